/*
 * Implements the shared routines with locale-free number formatting and parsing through to_chars
 * and from_chars, and file-name work on the last '/' and the last '.' of a path. Scale and
 * rectangle arithmetic runs in double or int64 and ends in ClampToInt32, so overflowing input
 * saturates instead of wrapping. Disk checks use statvfs and temporary names use mkstemps.
 */
#include "engine/SharedRoutines.h"

#include <sys/statvfs.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/PaletteFile.h"
#include "platform/Folders.h"
#include "platform/TempNames.h"

namespace orb {

namespace {

// NaN gives 0, 3e9 gives INT32_MAX and -2.7 gives -2.
int32_t ClampToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);  // truncates toward zero
}

// Where the file name's stem ends: the start of its extension, or the end of the path.
size_t StemEnd(const std::string& path, size_t nameStart) {
  // A dot before nameStart belongs to a folder: for "/a.b/c", dot 2 < nameStart 5, so the stem
  // runs to the end.
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) return path.size();
  return dot;
}

size_t NameStart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string FormatFixed(double value, int width, int precision) {
  char buf[512];
  // If to_chars fails for lack of room, the text falls back to "0"; FormatFixed(1.5, 5, 2) gives "
  // 1.50".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  std::string s = res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
  if (width > 0 && s.size() < static_cast<size_t>(width))
    s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

int32_t PixelsPerMetre(int32_t dpi) {
  // A damaged dpi such as 2147483647 gives about 8.5e10, which the clamp holds at INT32_MAX.
  const double ppm = std::trunc(static_cast<double>(dpi) * 39.37);
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::clamp(ppm, kMin, kMax));
}

double ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The sign is taken here because from_chars rejects '+'. A second sign ("+-5", "--5") gives 0
  // rather than letting from_chars read the '-'.
  if (i >= text.size() || text[i] == '+' || text[i] == '-') return 0.0;
  double v = 0.0;
  auto res = std::from_chars(text.data() + i, text.data() + text.size(), v,
                             std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves v alone; tell huge from tiny by the exponent's sign.
    std::string_view rest = text.substr(i, static_cast<size_t>(res.ptr - (text.data() + i)));
    size_t e = rest.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-';
    // "1e999" gives infinity and "1e-999" gives 0.
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (res.ec != std::errc()) {
    // Text with no number, such as "abc", gives 0.
    return 0.0;
  }
  return negative ? -v : v;
}


SplitName SplitFileName(std::string_view path) {
  SplitName s;
  size_t slash = path.rfind('/');
  size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  s.folder = std::string(path.substr(0, fileStart));
  std::string_view file = path.substr(fileStart);
  size_t dot = file.rfind('.');
  // "/a/b.c.tif" splits into "/a/", "b.c", ".tif"; ".profile" is all name, because a dot at
  // position 0 starts no extension.
  if (dot == std::string_view::npos || dot == 0) {
    s.name = std::string(file);
  } else {
    s.name = std::string(file.substr(0, dot));
    s.ext = std::string(file.substr(dot));
  }
  return s;
}

}  // namespace orb

bool HasFreeDiskSpace(const char* path, uint64_t needed) {
  // An empty or null path is measured at ".".
  auto available = orb::AvailableDiskBytes(path && *path ? std::string(path) : std::string("."));
  return orb::IsMoreThanNeeded(available, needed);
}

bool DiskFullAt(const std::string& folder) {
  struct statvfs v {};
  if (folder.empty() || ::statvfs(folder.c_str(), &v) != 0 || (v.f_flag & ST_RDONLY) != 0) return false;
  // Blocks free to unprivileged users times fragment size: 255 blocks of 4096 bytes (1044480) is
  // under 1 MiB (1048576), so the disk counts as full.
  return static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize) < (uint64_t{1} << 20);
}

bool MakeTempTiffName(const std::string& folder, std::string& dest) {
  dest.clear();
  std::string pattern = orb::JoinPath(folder.empty() ? std::string(".") : folder, "Qel" + orb::OwnerMark() + "XXXXXX.tif");
  orb::NoteTemporary(pattern);
  // The suffix length 4 keeps ".tif" at the end while the six X's before it are replaced.
  int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(pattern.c_str());
  // `dest` is only set on success; a failure leaves it cleared.
  dest = pattern;
  return true;
}

void IncrementFileNumber(std::string& path) {
  size_t nameStart = orb::NameStart(path);
  size_t end = orb::StemEnd(path, nameStart);
  // Walks left from the stem end: "a0099" turns 9 to 0, 9 to 0, then 0 to 1 and stops, giving
  // "a0100". For "a9999" every digit wraps and the loop ends at nameStart.
  for (size_t i = end; i > nameStart; --i) {
    char& c = path[i - 1];
    if (c < '0' || c > '9') return;
    if (c != '9') {
      ++c;
      return;
    }
    c = '0';
  }
}

void IncrementFileNumber(char* path) {
  if (!path) return;
  std::string s(path);
  IncrementFileNumber(s);
  // No NUL is copied; the original terminator stays in place because the length is unchanged.
  std::memcpy(path, s.data(), s.size());  // same length: digits only changed
}

void StripNumberedSuffix(std::string& path) {
  size_t nameStart = orb::NameStart(path);
  size_t end = orb::StemEnd(path, nameStart);
  // The search starts at the file name, so a "_[" in a folder is not found; one in the extension
  // is ignored by the check below.
  size_t mark = path.find("_[", nameStart);
  if (mark == std::string::npos || mark >= end) return;
  path.erase(mark, end - mark);
}

bool MakeNumberedName(std::string& path, int32_t colourMode, const std::string& palettePath) {
  // Nothing is changed before the palette count is known to be positive.
  if (colourMode != 7) return false;
  int outputs = orb::ReadPaletteOutputCount(palettePath);
  if (outputs <= 0) return false;
  // Stripping first keeps repeated calls from stacking suffixes: "scan_[1 - 4].tif" with 6 outputs
  // becomes "scan_[1 - 6].tif".
  StripNumberedSuffix(path);
  size_t end = orb::StemEnd(path, orb::NameStart(path));
  path.insert(end, "_[1 - " + std::to_string(outputs) + "]");
  return true;
}

void CutAtChar(char ch, char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  // The loop stops at index 1, so position 0 is never cut.
  if (n < 2) return;
  for (size_t i = n - 1; i >= 1; --i)
    if (text[i] == ch) text[i] = '\0';
}

void CutAtChar(char ch, std::string& text) {
  // The length is taken up to the first NUL, so on a string already cut only its first item is
  // scanned.
  size_t n = std::strlen(text.c_str());
  if (n < 2) return;
  for (size_t i = n - 1; i >= 1; --i)
    if (text[i] == ch) text[i] = '\0';
}

int32_t ParseLength(std::string_view text, int32_t dpi, int32_t unit) {
  double v = orb::ParseDecimal(text);
  double pixels;
  if (unit == 0 || unit == 1) {
    if (dpi <= 0) return 0;
    // "2.54" in unit 1 at 300 dpi gives 300.5, truncated to 300. Below zero the +0.5 rounds up
    // instead: -1.7 becomes trunc(-1.2) = -1.
    pixels = (unit == 0 ? v : v / 2.54) * dpi + 0.5;
  } else {
    pixels = v + 0.5;
  }
  return orb::ClampToInt32(pixels);
}

std::string FormatLength(int32_t unit, int64_t pixels, int32_t dpi) {
  if ((unit == 0 || unit == 1) && dpi <= 0) unit = 2;
  switch (unit) {
    // 600 px at 300 dpi gives " 2.00\" " in inches and " 5.08cm" in centimetres.
    case 0: return orb::FormatFixed(static_cast<double>(pixels) / dpi, 5, 2) + "\"";
    case 1: return orb::FormatFixed(static_cast<double>(pixels) / dpi * 2.54, 5, 2) + "cm";
    case 2: return std::to_string(pixels) + "px";
    default: return {};
  }
}

int32_t ComputeFitScale(int32_t w1, int32_t h1, int32_t w2, int32_t h2, bool* horizontalLarger) {
  // The products are taken in double, so w1 × 10000 cannot overflow int32. 800×600 into 400×400
  // gives x 20000 and y 15000, so the scale is 20000 and horizontalLarger is true.
  int32_t x = w2 == 0 ? 0 : orb::ClampToInt32(w1 * 10000.0 / w2);
  int32_t y = h2 == 0 ? 0 : orb::ClampToInt32(10000.0 * h1 / h2);
  if (horizontalLarger) *horizontalLarger = x > y;
  return std::max(x, y);
}

int32_t ComputeScale(int32_t a, int32_t b) {
  if (b == 0) return 1;
  // Example: 1 over 20000 is 0.5, which truncates to 0 and is returned as 1, so the result is
  // never 0.
  int32_t s = orb::ClampToInt32(a * 10000.0 / b);
  return s == 0 ? 1 : s;
}

void CentreViewportOrigin(orb::Rect& rect, orb::Point* viewportOrigin, int32_t imageWidth,
                          int32_t imageHeight, bool vertical) {
  if (vertical) {
    // rect.bottom is taken as the height available. With bottom 500 and height 300, top =
    // trunc(100.5) = 100; with bottom 501 the spare pixel goes above (top 101).
    rect.top = orb::ClampToInt32((static_cast<double>(rect.bottom) - imageHeight) * 0.5 + 0.5);
    rect.bottom = rect.top + imageHeight;
    rect.left = 0;
    if (viewportOrigin) *viewportOrigin = {0, rect.top};
  } else {
    rect.left = orb::ClampToInt32((static_cast<double>(rect.right) - imageWidth) * 0.5 + 0.5);
    rect.right = rect.left + imageWidth;
    rect.top = 0;
    if (viewportOrigin) *viewportOrigin = {rect.left, 0};
  }
}

void FitRectToAspect(orb::Rect& rect, const orb::Rect& reference, int32_t widthLimit,
                     int32_t heightLimit) {
  bool horizontal = false;
  // The side with the larger ratio keeps its extent; the other side is recomputed from the
  // reference.
  int64_t s = ComputeFitScale(rect.Width(), rect.Height(), reference.right, reference.bottom,
                              &horizontal);
  // The other side's extent at the same scale, rounded to the nearest pixel (an odd
  // reference keeps its last pixel), about the rectangle's centre.
  auto resize = [s](int32_t& lo, int32_t& hi, int32_t reference) {
    // For a rect of 200×100 and a reference of 400×400, s is 5000 and horizontal is true, so the
    // height becomes (400 × 5000 + 5000) / 10000 = 200. Centred on 0..100, that gives -50..150.
    const int64_t extent = (static_cast<int64_t>(reference) * s + 5000) / 10000;
    const int64_t from = (static_cast<int64_t>(lo) + hi - extent) / 2;
    lo = static_cast<int32_t>(std::clamp<int64_t>(from, INT32_MIN, INT32_MAX));
    hi = static_cast<int32_t>(std::clamp<int64_t>(from + extent, INT32_MIN, INT32_MAX));
  };
  if (horizontal) {
    resize(rect.top, rect.bottom, reference.bottom);
  } else {
    resize(rect.left, rect.right, reference.right);
  }
  auto keepInside = [](int32_t& lo, int32_t& hi, int32_t limit) {
    // A rect off the low edge is shifted in, so -50..150 becomes 0..200. A rect longer than the
    // limit is finally clipped to 0..limit.
    if (lo < 0) {
      hi -= lo;
      lo = 0;
    }
    if (hi > limit) {
      lo -= hi - limit;
      hi = limit;
    }
    lo = std::max(lo, 0);
    hi = std::min(hi, limit);
  };
  keepInside(rect.top, rect.bottom, heightLimit);
  keepInside(rect.left, rect.right, widthLimit);
}

void BuildGammaTable12To8(uint8_t* table, double gamma) {
  if (!table) return;
  // The table must hold 4096 entries.
  if (gamma == 0.0 || !std::isfinite(gamma)) gamma = 1.0;
  double inv = 1.0 / gamma;
  double top = std::pow(4095.0, inv);
  for (int i = 0; i < 4096; ++i) {
    // Entry 0 is 0. Entry 4095 computes to 256 and is held at 255. With gamma 2, entry 1024 is 32
    // × 256 / 63.99, which truncates to 128.
    double v = std::pow(static_cast<double>(i), inv) * 256.0 / top;
    v = std::min(255.0, v);
    table[i] = static_cast<uint8_t>(std::isnan(v) || v < 0 ? 0 : v);
  }
}

orb::Point EvalBezierPoint(const orb::Point* p, double t) {
  double u = 1.0 - t;
  double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
  double x = b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x;
  double y = b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y;
  // The weights sum to 1, so t 0 gives p[0] and t 1 gives p[3]. The +0.5 before truncation rounds
  // -2.3 to -1.
  return {orb::ClampToInt32(x + 0.5), orb::ClampToInt32(y + 0.5)};
}

void EvalBezierPoint(const orb::Point* points4, double t, orb::Point* dest) {
  if (dest) *dest = EvalBezierPoint(points4, t);
}

int GetDirectionCode(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The step from (0, 0) to (5, -3) fails test 1 and passes test 2, so it gives 2.
  if (x1 >= x2 && y1 > y2) return 1;
  if (x1 < x2 && y1 >= y2) return 2;
  if (x1 <= x2 && y1 < y2) return 3;
  if (x1 > x2 && y1 <= y2) return 4;
  return 0;
}

orb::WaitResult WaitForSemaphoreOrWarn(orb::Event& event, int sourceLine) {
  orb::WaitResult r = event.Wait();
  // Any result other than Signaled is reported, not just a closed event.
  if (r != orb::WaitResult::Signaled)
    std::fprintf(stderr, "orbalon: wait at line %d ended without a signal\n", sourceLine);
  return r;
}

std::string FormatTimeStamp(std::time_t t) {
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
  struct tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  // The range check keeps the name tables from being indexed out of bounds.
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return {};
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%s, %s %d, %lld, %02d:%02d:%02d", kDays[tm.tm_wday],
                        kMonths[tm.tm_mon], tm.tm_mday, static_cast<long long>(tm.tm_year) + 1900,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n < 0) return {};
  // snprintf returns the length it would have written, so the copy is capped at the 127 characters
  // the buffer holds.
  return std::string(buf, std::min<size_t>(static_cast<size_t>(n), 127));
}
