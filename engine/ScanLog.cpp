/*
 * Appends scan entries and totals reports to the CR LF text log in the data folder. It also keeps
 * the binary totals record that counts scans between reports. AppendScanLog counts each scan on a
 * copy of the totals and hands the copy back only once the entry is on disk. WriteScanLogTotals
 * reports the counts and then starts a new period. Neither function saves the totals file; the
 * changed record reaches disk only through SaveScanLogTotals.
 */
#include "engine/ScanLog.h"

#include "engine/SettingsRanges.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/Settings.h"
#include "engine/SharedRoutines.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace orb {

namespace {

using ranges::FiniteWithin;
using ranges::Reset;
using ranges::Within;

// A damaged totals file must not reach a report: a field out of range counts from zero again.
std::vector<std::string> KeepScanLogTotalsInRange(ScanLogTotalsRecord& t) {
  // Reset gathers the names of the fields it put back, which the function returns.
  Reset r;
  r.Check("TotalArea", t.TotalArea, 0.0, FiniteWithin(t.TotalArea, 0.0, 1e15));
  for (int32_t* count : {&t.Scans, &t.Rgb, &t.Grey, &t.Colour256, &t.Colour16, &t.Bilevel, &t.Edited}) {
    r.Check("Count", *count, int32_t{0}, *count >= 0);
  }
  // The saved scans are counted as all scans less the rejected ones.
  r.Check("Rejected", t.Rejected, int32_t{0}, Within(t.Rejected, 0, t.Scans));
  return r.reset;
}

constexpr const char* kEol = "\r\n";

// The frame written above the first entry and below every totals report.
std::string Frame() {
  // Every frame line is 102 characters wide: two rows of stars, then two rows of a star, 100
  // spaces and a star.
  std::string stars(102, '*');
  std::string framed = "*" + std::string(100, ' ') + "*";
  return stars + kEol + stars + kEol + framed + kEol + framed + kEol;
}

// Square feet for inches and pixels, square metres for centimetres.
const char* AreaUnitWord(int32_t lengthUnit) { return lengthUnit == 1 ? "meters" : "feet"; }

std::string TwoDigits(int64_t v) {
  char buf[32];
  // Values of 100 or more print in full, so a scan of 125 hours shows "125".
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

}  // namespace

// The offsets are those listed in the header, little-endian, filling exactly kSize bytes. Decode
// reads them back without any checks; LoadScanLogTotals does the range checks.
void ScanLogTotalsRecord::Encode(uint8_t* out) const {
  PutF64LE(out + 0, TotalArea);
  PutI32LE(out + 8, Scans);
  PutI32LE(out + 12, Rejected);
  PutI32LE(out + 16, Rgb);
  PutI32LE(out + 20, Grey);
  PutI32LE(out + 24, Colour256);
  PutI32LE(out + 28, Colour16);
  PutI32LE(out + 32, Bilevel);
  PutI32LE(out + 36, Edited);
  PutI64LE(out + 40, PeriodStart);
  PutI64LE(out + 48, LastReport);
}

void ScanLogTotalsRecord::Decode(const uint8_t* in) {
  TotalArea = GetF64LE(in + 0);
  Scans = GetI32LE(in + 8);
  Rejected = GetI32LE(in + 12);
  Rgb = GetI32LE(in + 16);
  Grey = GetI32LE(in + 20);
  Colour256 = GetI32LE(in + 24);
  Colour16 = GetI32LE(in + 28);
  Bilevel = GetI32LE(in + 32);
  Edited = GetI32LE(in + 36);
  PeriodStart = GetI64LE(in + 40);
  LastReport = GetI64LE(in + 48);
}

// Kinds 4 and 10 share a word. For an unnamed kind the entry's size line ends in ", " with nothing
// after it.
const char* ScanLogKindWord(uint32_t kind) {
  switch (kind) {
    case 0: return "RGB";
    case 1: return "256 color";
    case 2: return "16 color";
    case 3: return "Grayscale";
    case 5: return "Grayscale (Greenscale)";
    case 4:
    case 10: return "Black and white";
    case 6: return "Black and white (Greenscale)";
    case 7: return "Black and white (Separates)";
    default: return "";
  }
}

}  // namespace orb

// The range check runs whether or not a file was read, so the values already in `totals` are held
// in range as well. With no data folder, nothing is read or checked.
int LoadScanLogTotals(orb::ScanLogTotalsRecord& totals) {
  if (g_szDataFolder.empty()) return 0;
  if (auto bytes = orb::ReadFileBytes(orb::DataFile(orb::kScanLogTotalsFile),
                                      orb::ScanLogTotalsRecord::kSize)) {
    orb::ApplyFilePrefix(totals, *bytes);
  }
  orb::KeepScanLogTotalsInRange(totals);
  return 0;
}

SettingsWrite SaveScanLogTotals(const orb::ScanLogTotalsRecord& totals) {
  uint8_t bytes[orb::ScanLogTotalsRecord::kSize];
  totals.Encode(bytes);
  return orb::WriteDataFile(orb::kScanLogTotalsFile, bytes, sizeof bytes) ? SettingsWrite::Written : SettingsWrite::Failed;
}

// The entry is counted on a copy, so a failed append leaves `counted` as it was.
bool AppendScanLog(orb::ScanLogTotalsRecord& counted, const orb::MiscSettingsRecord& settings,
                   const std::string& outputFile, int32_t width,
                   int32_t length, int32_t dpi, uint8_t rejected, uint32_t imageKind, uint8_t edited,
                   int64_t scanSeconds) {
  if (!settings.ScanLogEnabled || g_szDataFolder.empty()) return false;
  const std::string path = orb::DataFile(orb::kScanLogFile);
  const std::time_t now = orb::DefaultClock().WallTime();
  const int32_t unit = settings.LengthUnit;
  orb::ScanLogTotalsRecord totals = counted;

  std::string text;
  // A missing or empty log gets the frame first, and the counting period restarts at this first
  // entry.
  if (orb::FileSize(path).value_or(0) == 0) {
    text += orb::Frame();
    totals.PeriodStart = now;
  }
  text += FormatTimeStamp(now) + orb::kEol;
  text += "\t" + outputFile + orb::kEol;

  text += "\t" + FormatLength(unit, width, dpi) + " x " + FormatLength(unit, length, dpi) +
          " @ " + std::to_string(dpi) + "dpi, " + orb::ScanLogKindWord(imageKind) + orb::kEol;
  // The same kind numbers as ScanLogKindWord. Kinds it has no word for are logged but counted in
  // no kind total.
  switch (imageKind) {
    case 0: ++totals.Rgb; break;
    case 1: ++totals.Colour256; break;
    case 2: ++totals.Colour16; break;
    case 3:
    case 5: ++totals.Grey; break;
    case 4:
    case 6:
    case 7:
    case 10: ++totals.Bilevel; break;
    default: break;
  }

  // Without a resolution there is no physical size to log.
  double area = 0.0;
  // Pixels over dpi give inches, and over 12 give feet; one dpi serves both sides. For example,
  // 3600 x 4800 at 100 dpi is 3 x 4 ft, which is 12 square feet. With unit 1 this becomes 12 x
  // 0.0929 = 1.1148 square metres.
  if (dpi > 0) area = (static_cast<double>(width) / dpi / 12.0) * (static_cast<double>(length) / dpi / 12.0);
  if (unit == 1) area *= 0.0929;
  totals.TotalArea += area;

  // A negative time logs as 00:00:00. 3725 seconds logs as 01:02:05.
  int64_t d = scanSeconds < 0 ? 0 : scanSeconds;
  text += "\tArea = " + orb::FormatFixed(area, 5, 2) + " square " + orb::AreaUnitWord(unit) +
          ", Scantime = " + orb::TwoDigits(d / 3600) + ":" + orb::TwoDigits(d / 60 % 60) + ":" +
          orb::TwoDigits(d % 60) + ", Status = ";
  if (rejected) {
    text += "Rejected";
    ++totals.Rejected;
  } else {
    text += "Saved";
  }
  if (edited) {
    text += ", Edited post scan";
    ++totals.Edited;
  }
  text += orb::kEol;
  text += orb::kEol;
  // Rejected scans are counted too, which is why the report gives saved scans as Scans less
  // Rejected.
  ++totals.Scans;

  std::string error;
  if (!orb::AppendToFile(path, text, &error)) {
    std::fprintf(stderr, "orbalon: %s\n", error.c_str());
    return false;
  }
  counted = totals;
  return true;
}

// With a missing or empty log there is nothing to report, so an empty file is made, false is
// returned and the counts stay.
bool WriteScanLogTotals(orb::ScanLogTotalsRecord& totals, const orb::MiscSettingsRecord& settings) {
  if (g_szDataFolder.empty()) return false;
  const std::string path = orb::DataFile(orb::kScanLogFile);
  if (orb::FileSize(path).value_or(0) == 0) {
    orb::AppendToFile(path, "");  // an empty log is created, as any use of it does
    return false;
  }
  const std::time_t now = orb::DefaultClock().WallTime();
  const auto& t = totals;
  const char* unitWord = orb::AreaUnitWord(settings.LengthUnit);

  // A period start in the future reports zero time. 90061 seconds reads as 1 day, 1 hour, 1
  // minute.
  int64_t elapsed = static_cast<int64_t>(now) - t.PeriodStart;
  if (elapsed < 0) elapsed = 0;
  std::string text = orb::kEol;
  text += "Totals for " + FormatTimeStamp(static_cast<std::time_t>(t.PeriodStart)) +
          " through " + orb::kEol;
  text += "           " + FormatTimeStamp(now) + " (" + std::to_string(elapsed / 86400) +
          " days, " + std::to_string(elapsed % 86400 / 3600) + " hours, " +
          std::to_string(elapsed % 3600 / 60) + " minutes elapsed)" + orb::kEol;
  const std::string indent(15, ' ');
  auto line = [&](const std::string& s) { text += indent + s + orb::kEol; };
  line(std::string("Total square ") + unitWord + ": " + orb::FormatFixed(t.TotalArea, 6, 2));
  line("Total saved scans: " + std::to_string(t.Scans - t.Rejected));
  line("Total rejected scans: " + std::to_string(t.Rejected));
  line("Total scans: " + std::to_string(t.Scans));
  line("Total RGB scans: " + std::to_string(t.Rgb));
  line("Total 256 color scans: " + std::to_string(t.Colour256));
  line("Total 16 color scans: " + std::to_string(t.Colour16));
  line("Total Grayscale scans: " + std::to_string(t.Grey));
  line("Total Black and white scans: " + std::to_string(t.Bilevel));
  line("Total edited post scan: " + std::to_string(t.Edited));
  text += orb::kEol;
  text += orb::kEol;
  text += orb::Frame();

  std::string error;
  if (!orb::AppendToFile(path, text, &error)) {
    std::fprintf(stderr, "orbalon: %s\n", error.c_str());
    return false;
  }
  // Every count goes to zero, and so does LastReport; only PeriodStart takes the report's time.
  totals = orb::ScanLogTotalsRecord();
  totals.PeriodStart = now;
  return true;
}
