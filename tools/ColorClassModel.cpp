/*
 * Handles the colour-class tools: it decides which of them are enabled, reads a colour count and a
 * palette path typed by the user, loads and saves palette files, and keeps the rectangular class
 * areas with their hit testing and dragging. It also feeds RGB lines into the tint control's
 * histogram, converts the working image to a palette image, and splits an image into one black and
 * white TIFF per colour class. Lines are read in order through WholeImageLines, and PixelColours
 * turns each stored pixel into R, G, B. ClassOf maps that colour to a class through the palette
 * file's lookup table. Each long loop clears the process-wide cancel flag first and checks it on
 * every line.
 */
#include "tools/ColorClassModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "color_control/TintwellInterface.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/Settings.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "platform/Files.h"
#include "tools/ToolTable.h"

namespace orb::tools {
namespace fs = std::filesystem;

namespace {

// Returns the string without its leading and trailing whitespace; a string of only whitespace
// gives an empty one.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The colour of a stored pixel of the working image: R, G, B bytes, or a palette index.
struct PixelColours {
  // The image whose palette gives an index's colour when the pixels are not RGB.
  const ImageState& image;
  bool rgb;
  // For RGB, pixel x is the three bytes at 3x. Otherwise the byte is a palette index, and palette
  // components wider than a byte are capped at 255.
  void At(const uint8_t* line, int32_t x, uint8_t& r, uint8_t& g, uint8_t& b) const {
    if (rgb) {
      r = line[3 * x];
      g = line[3 * x + 1];
      b = line[3 * x + 2];
      return;
    }
    const PaletteEntry& e = image.palette[line[x]];
    r = static_cast<uint8_t>(std::min<uint16_t>(e.red, 255));
    g = static_cast<uint8_t>(std::min<uint16_t>(e.green, 255));
    b = static_cast<uint8_t>(std::min<uint16_t>(e.blue, 255));
  }
};

// Reads the image's lines in order from its top.
class WholeImageLines {
 public:
  // The line buffer holds at least 3 × width bytes, enough for an RGB line even when the stored
  // width is smaller; it is sized only when the stream opened.
  explicit WholeImageLines(ImageState* image) : m_reader(image) {
    m_open = OpenReadStream(&m_reader, kReadSequential) == kReadOpenOk;
    if (m_open) m_line.resize(static_cast<size_t>(std::max(SourceLineBytes(*image), 3 * image->width)));
  }
  ~WholeImageLines() {
    if (m_open) CloseReadStream(&m_reader);
  }
  bool Open() const { return m_open; }
  // Returns the same buffer on every call, so a line is valid only until the next call. Returns
  // null when the reader does not deliver exactly one line.
  const uint8_t* Next() {
    return ReadLines(&m_reader, m_line.data(), kReadSequential, 0) == 1 ? m_line.data() : nullptr;
  }

 private:
  LineReader m_reader;
  bool m_open = false;
  std::vector<uint8_t> m_line;
};

}  // namespace

// ----- enabling -------------------------------------------------------------------------

ColorClassEnabling ColorClassEnablingFor(bool pathSet, bool scanning, int kind) {
  // Editing depends only on a path being set. While scanning, or with no image (a negative kind),
  // every other tool stays off.
  ColorClassEnabling e;
  e.edit = pathSet;
  if (scanning || kind < 0) return e;
  // Classifying and adding areas need RGB; applying, making the default palette and separating
  // also accept palette images, but only with a path.
  e.classify = e.addArea = kind == IK_RGB;
  e.apply = e.defaultPal = e.separate = pathSet && (kind == IK_RGB || kind == IK_PALETTE256 || kind == IK_PALETTE16);
  return e;
}

// Reads an optional sign and the leading digits and ignores the rest. Accumulation stops once the
// value reaches 100000, so a long run of digits cannot overflow. The result is clamped to 1..256:
// "  300x" gives 256, "-5" gives 1, "" gives 1, "12abc" gives 12.
int32_t ParseNumberOfColours(const std::string& text) {
  const std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  int64_t v = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && v < 100000) v = v * 10 + (t[i++] - '0');
  if (negative) v = -v;
  return static_cast<int32_t>(std::clamp<int64_t>(v, 1, 256));
}

// ----- the palette path ------------------------------------------------------------------

PathCheck CheckPalettePath(const std::string& typed, const std::string& outputName) {
  PathCheck c;
  std::string path = Trim(typed);
  if (path.empty()) return c;
  // A bare file name is placed in the output name's folder. With an empty output name, or one with
  // no folder, the current directory is used instead: "a.pal" with "/scans/x.tif" gives
  // "/scans/a.pal".
  if (path.find('/') == std::string::npos) {
    const fs::path folder = fs::path(outputName.empty() ? std::string("Scan-0001.tif") : outputName).parent_path();
    path = (folder.empty() ? fs::current_path() : folder) / path;
  }
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  // A parent that is not an existing directory, including one whose check fails, is reported
  // missing. A path that is itself a folder is rejected, and any other path is stored whether or
  // not the file exists yet.
  if (!parent.empty() && !fs::is_directory(parent, ec)) {
    c.result = PathCheck::FolderMissing;
    return c;
  }
  if (fs::is_directory(path, ec)) {
    c.result = PathCheck::IsFolder;
    return c;
  }
  c.result = PathCheck::Stored;
  c.path = path;
  return c;
}

// ----- palette files ----------------------------------------------------------------------

bool LoadPalette(const std::string& path, PaletteFile& file, bool quiet) {
  // An empty path fails without a load attempt; the message names the path unless `quiet`.
  if (!path.empty() && LoadPaletteFile(path, file)) return true;
  if (!quiet) Notify(kMsgPaletteUnreadable, MessageIcon::Exclamation, {MessageArg{path}});
  return false;
}

// An empty path counts as no output colours.
int PaletteOutputColours(const std::string& path) { return path.empty() ? 0 : ReadPaletteOutputCount(path); }

bool SaveReportedPalette(const std::string& path, const ReportedPalette& reported) {
  // Rejects colour counts outside 1..256 and any table that is not 65536 entries. The file is
  // built on the heap, and N and M both store the count minus one.
  if (reported.colours < 1 || reported.colours > 256 || reported.lut.size() != 65536) return false;
  auto file = std::make_unique<PaletteFile>();
  file->Header = 2;
  file->N = file->M = static_cast<uint8_t>(reported.colours - 1);
  std::memcpy(file->Lookup, reported.lut.data(), 65536);
  std::memcpy(file->Palette, reported.palette.data(), 768);
  std::memcpy(file->OutputPalette, reported.palette.data(), 768);
  // Used colours map to themselves; unused slots map to 0.
  for (uint32_t i = 0; i < 256; ++i) file->Map[i] = static_cast<uint8_t>(i < reported.colours ? i : 0);
  // A table entry beyond the colours would make a file that no load accepts.
  for (uint8_t& cell : file->Lookup) cell = static_cast<uint8_t>(std::min<uint32_t>(cell, reported.colours - 1));
  return SavePaletteFile(path, *file);
}

bool MakeDefaultScanPalette(ScanSettingsRecord& scan, const std::string& path) {
  auto file = std::make_unique<PaletteFile>();
  if (!LoadPalette(path, *file)) return false;
  // A file of at most 16 output colours (M of 15 or less) becomes the 16-colour scan palette, any
  // other the 256-colour one.
  const bool sixteen = file->M + 1 <= 16;
  return sixteen ? SetTextField(scan.Palette16File, path) : SetTextField(scan.Palette256File, path);
}

// ----- areas --------------------------------------------------------------------------

void ClassAreas::Add(const PixelRect& region) {
  const int32_t w = region.right - region.left, h = region.bottom - region.top;
  // The new area is the middle half of the region, at least 3 pixels each way: region 0..100 ×
  // 0..40 gives left 25, top 10, width 50, height 20. It becomes the current area.
  m_areas.push_back(ClassArea{region.left + w / 4, region.top + h / 4, std::max(w / 2, 3), std::max(h / 2, 3), 0, 0});
  m_current = static_cast<int>(m_areas.size()) - 1;
}

void ClassAreas::RemoveCurrent() {
  if (m_current < 0 || m_current >= static_cast<int>(m_areas.size())) return;
  m_areas.erase(m_areas.begin() + m_current);
  // After removal the previous area becomes current, or the first one when the first was removed,
  // or none (-1) when the list is empty.
  m_current = m_areas.empty() ? -1 : std::max(m_current - 1, 0);
}

void ClassAreas::Clear() {
  m_areas.clear();
  m_current = -1;
}

uint16_t ClassAreas::HitTest(Point p, bool select) {
  // Searches from the last added area, so where areas overlap the newest one wins. A point up to 2
  // pixels outside an edge still counts as a hit.
  for (int i = static_cast<int>(m_areas.size()) - 1; i >= 0; --i) {
    const ClassArea& a = m_areas[static_cast<size_t>(i)];
    const int32_t l = a.left, t = a.top, r = a.left + a.width, b = a.top + a.height;
    if (p.x < l - 2 || p.x > r + 2 || p.y < t - 2 || p.y > b + 2) continue;
    // Corner handles reach from 2 pixels outside to 9 inside; side handles 5 either side
    // of the middle.
    auto nearEdge = [](int32_t v, int32_t edge, bool low) { return low ? v <= edge + 9 : v >= edge - 9; };
    const bool nearL = nearEdge(p.x, l, true), nearR = nearEdge(p.x, r, false);
    const bool nearT = nearEdge(p.y, t, true), nearB = nearEdge(p.y, b, false);
    uint16_t c = kCursorAreaInside;
    // Corners take precedence over sides. A point near an edge but away from its middle gets the
    // inside cursor, which moves the area.
    if ((nearL && nearT) || (nearR && nearB)) c = kCursorAreaNWSE;
    else if ((nearL && nearB) || (nearR && nearT)) c = kCursorAreaNESW;
    else if ((nearT || nearB) && std::abs(p.x - (l + r) / 2) <= 5) c = kCursorAreaNS;
    else if ((nearL || nearR) && std::abs(p.y - (t + b) / 2) <= 5) c = kCursorAreaWE;
    // The hit area becomes current only when `select` is set; a miss never changes the selection.
    if (select) m_current = i;
    return c;
  }
  return kCursorAreaNone;
}

void ClassAreas::Drag(uint16_t grip, int32_t dx, int32_t dy, int32_t imageWidth, int32_t imageHeight) {
  if (m_current < 0 || m_current >= static_cast<int>(m_areas.size())) return;
  ClassArea& a = m_areas[static_cast<size_t>(m_current)];
  // A move keeps the whole area inside the image; the max with 0 pins at 0 an area larger than the
  // image.
  if (grip == kCursorAreaInside) {
    a.left = std::clamp(a.left + dx, 0, std::max(imageWidth - a.width, 0));
    a.top = std::clamp(a.top + dy, 0, std::max(imageHeight - a.height, 0));
    return;
  }
  int32_t l = a.left, t = a.top, r = a.left + a.width, b = a.top + a.height;
  const bool horizontal = grip != kCursorAreaNS, vertical = grip != kCursorAreaWE;
  // Which edges a grip moves: the corner cursors do not say which corner, so the edge
  // nearer the drag's direction follows it.
  if (horizontal) (dx < 0 ? l : r) += dx;
  if (vertical) (dy < 0 ? t : b) += dy;
  // The edges are clamped to the image and kept at least 3 pixels apart. For example, l = 5
  // dragged by dx = -10 becomes 0. extra1 and extra2 are carried over unchanged.
  l = std::clamp(l, 0, imageWidth - 3);
  t = std::clamp(t, 0, imageHeight - 3);
  r = std::clamp(r, l + 3, imageWidth);
  b = std::clamp(b, t + 3, imageHeight);
  a = ClassArea{l, t, r - l, b - t, a.extra1, a.extra2};
}

// ----- classification --------------------------------------------------------------------

bool FeedHistogram(ImageState* image, const std::vector<ClassArea>& areas, _DTintwell& control,
                   const std::function<void(int lines)>& step) {
  // Works only on RGB images. It returns false on cancel, on a stream that did not open, or on a
  // missing line. Without areas every whole line is fed; with areas, each line is fed once for
  // each area that covers it, so overlaps count twice.
  if (!image || image->kind != IK_RGB || image->width <= 0) return false;
  CancelFlag = 0;
  WholeImageLines lines(image);
  if (!lines.Open()) return false;
  for (int32_t y = 0; y < image->height; ++y) {
    PumpMessages();
    if (IsCancelled()) return false;
    const uint8_t* line = lines.Next();
    if (!line) return false;
    if (areas.empty()) {
      control.BuildHistogram(line, image->width, 1);
    } else {
      for (const ClassArea& a : areas) {
        if (y < a.top || y >= a.top + a.height) continue;
        // The area's columns are clipped to the image, so an area reaching past the right edge
        // feeds only its part inside.
        const int32_t left = std::clamp(a.left, 0, image->width);
        const int32_t width = std::clamp(a.width, 0, image->width - left);
        if (width > 0) control.BuildHistogram(line + 3 * static_cast<size_t>(left), width, 1);
      }
    }
    if (step) step(1);
  }
  return true;
}

// ----- applying ------------------------------------------------------------------------

ApplyOutcome ConvertToPaletteImage(ImageState* working, const PaletteFile& file, const TiffTexts& texts,
                                   const ApplyProgressFactory& progress) {
  if (!working) return {ApplyResult::NoImage, working};
  const bool rgb = working->kind == IK_RGB;
  // More than 16 output colours makes a 256-colour image, otherwise a 16-colour one. Palette slots
  // beyond the outputs get a default entry.
  const int outputs = file.M + 1;
  LineTransform t;
  t.prepare = [&file, outputs](const ImageState&, ImageState& made) {
    made.kind = outputs > 16 ? IK_PALETTE256 : IK_PALETTE16;
    for (size_t i = 0; i < 256; ++i) {
      const bool used = static_cast<int>(i) < outputs;
      PaletteEntry e;
      if (used) e = PaletteEntry{file.OutputPalette[3 * i], file.OutputPalette[3 * i + 1], file.OutputPalette[3 * i + 2]};
      // Both palettes are set, so the new version's working palette holds its own colours.
      made.palette[i] = made.palette2[i] = e;
    }
    made.edited = 1;
  };
  const int32_t width = working->width;
  // Uses the same kind choice as `prepare`. Padding bytes past the width are zeroed.
  const int32_t outStride = StoredLineWidthFor(outputs > 16 ? IK_PALETTE256 : IK_PALETTE16, width);
  const int32_t inStride = SourceLineBytes(*working);
  PixelColours colours{*working, rgb};
  // The captures by reference stay valid because RunLineTransform runs the whole transform before
  // this function returns.
  t.convert = [&file, &colours, width, inStride, outStride](const uint8_t* in, int32_t count, uint8_t* out) {
    for (int32_t y = 0; y < count; ++y) {
      const uint8_t* src = in + static_cast<size_t>(y) * static_cast<size_t>(inStride);
      uint8_t* dst = out + static_cast<size_t>(y) * static_cast<size_t>(outStride);
      for (int32_t x = 0; x < width; ++x) {
        uint8_t r, g, b;
        colours.At(src, x, r, g, b);
        dst[x] = ClassOf(file.Lookup, r, g, b);
      }
      if (outStride > width) std::memset(dst + width, 0, static_cast<size_t>(outStride - width));
    }
  };
  // Only the plan's caption and operation code matter here: a run with a transform sets the kind
  // through `prepare` and builds no filter.
  return RunLineTransform(working, ApplyPlan{FilterKind::Invert, kStrConverting, kOpPalette, KindRule::Keep}, t,
                          texts, progress);
}

// Names `stem_k` for k = 1..colours in the source's folder, e.g. "/d/scan.png" with 3 colours
// gives /d/scan_1.tif to /d/scan_3.tif. A .tif or .tiff extension is kept with its case.
std::vector<std::string> SeparationTargets(const std::string& source, int colours) {
  const fs::path p(source);
  std::string ext = p.extension().string();
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The separations are TIFF files: a source of another format lends its name, not its
  // extension.
  if (lower != ".tif" && lower != ".tiff") ext = ".tif";
  std::vector<std::string> out;
  for (int k = 1; k <= colours; ++k)
    out.push_back((p.parent_path() / (p.stem().string() + "_" + std::to_string(k) + ext)).string());
  return out;
}

namespace {

// One separation image being written into its temporary.
struct Separation {
  std::string target, temp;
  ImageState* record = nullptr;
  std::unique_ptr<LineWriter> writer;
  bool open = false;
  // Closes any open stream and frees the record. The temporary is unlinked unless `temp` was
  // cleared, so any early return removes the partly written files.
  ~Separation() {
    if (open) CloseWriteStream(writer.get());
    writer.reset();
    if (record) {
      record->file.Close();
      orb::FreeImageChain(record);
    }
    if (!temp.empty()) ::unlink(temp.c_str());
  }
  // Creates a temporary in the target's folder and a black and white own-TIFF record at the
  // source's size. A false return leaves the clean-up to the destructor.
  bool Start(const ImageState& source, const TiffTexts& texts) {
    const std::string folder = fs::path(target).parent_path().string();
    if (!MakeTempTiffName(folder, temp)) return false;
    record = orb::NewImageState();
    record->Description() = OwnTiffDescription(source.Description(), IK_BW, source.width, source.height);
    record->outputFormat = OwnTiffFormat(IK_BW);
    record->sourcePath = temp;
    record->file.Adopt(OpenSharedFile(temp, O_RDWR | O_CREAT | O_TRUNC));
    if (record->file.fd() < 0) return false;
    writer = std::make_unique<LineWriter>(record);
    writer->tiffTexts = texts;
    open = StartImageOutput(writer.get()) == 0 && OpenWriteStream(writer.get()) == 0;
    return open;
  }
  bool Finish() {
    // Cleared before closing, so the destructor never closes the stream a second time; the file is
    // closed whatever the result.
    open = false;
    const bool closed = CloseWriteStream(writer.get()) == 0;
    record->file.Close();
    return closed;
  }
};

}  // namespace

bool SeparateByColour(ImageState* working, const PaletteFile& file, const TiffTexts& texts,
                      const std::function<bool(const std::string& target)>& replace,
                      const std::function<void(int lines)>& step, std::vector<std::string>* written) {
  // Cleared first, so after any failure `written` is empty.
  if (written) written->clear();
  if (!working || working->width <= 0) return false;
  const int colours = file.M + 1;
  // Named from the document's own file: a later version (a palette conversion, any tool's
  // result) holds its pixels in a temporary file whose name is no name for the user's files.
  const ImageChain* chain = ImageChain::Of(working);
  // Falls back to the working version when there is no chain or its first version has no path.
  const ImageState* own = chain && chain->First() && !chain->First()->sourcePath.empty() ? chain->First() : working;
  const std::vector<std::string> targets = SeparationTargets(own->sourcePath, colours);
  std::error_code ec;
  for (const std::string& t : targets) {
    // An existing target needs the `replace` callback's consent. A refusal, or no callback, stops
    // the run before any file is made.
    if (fs::exists(t, ec) && !(replace && replace(t))) return false;
  }
  CancelFlag = 0;
  std::vector<std::unique_ptr<Separation>> out;
  for (const std::string& t : targets) {
    out.push_back(std::make_unique<Separation>());
    out.back()->target = t;
    // Every temporary is opened before the first line is read, so a failure here costs no reading.
    if (!out.back()->Start(*working, texts)) {
      Notify(kMsgApplyWriteFailed, MessageIcon::Error, {MessageArg{t}});
      return false;
    }
  }
  WholeImageLines lines(working);
  if (!lines.Open()) {
    Notify(kMsgApplyReadFailed, MessageIcon::Error, {MessageArg{working->sourcePath}});
    return false;
  }
  PixelColours pixel{*working, working->kind == IK_RGB};
  const auto width = static_cast<size_t>(working->width);
  // All separations share one kind and width, so one line buffer, sized from the first, serves
  // each of them.
  std::vector<uint8_t> classes(width), bw(static_cast<size_t>(out.front()->record->storedLineWidth));
  for (int32_t y = 0; y < working->height; ++y) {
    PumpMessages();
    if (IsCancelled()) return false;
    const uint8_t* line = lines.Next();
    if (!line) {
      Notify(kMsgApplyReadFailed, MessageIcon::Error, {MessageArg{working->sourcePath}});
      return false;
    }
    for (size_t x = 0; x < width; ++x) {
      uint8_t r, g, b;
      pixel.At(line, static_cast<int32_t>(x), r, g, b);
      classes[x] = ClassOf(file.Lookup, r, g, b);
    }
    // For each class k, a pixel of class k is written black (0) and every other pixel white (255).
    // Pixels whose class is `colours` or more are white in every separation.
    for (int k = 0; k < colours; ++k) {
      std::fill(bw.begin(), bw.end(), uint8_t{255});
      for (size_t x = 0; x < width; ++x) {
        if (classes[x] == k) bw[x] = 0;
      }
      Separation& s = *out[static_cast<size_t>(k)];
      if (WriteLines(s.writer.get(), bw.data(), static_cast<int64_t>(bw.size())) != 0) {
        Notify(kMsgApplyWriteFailed, MessageIcon::Error, {MessageArg{s.target}});
        return false;
      }
    }
    if (step) step(1);
  }
  // Every separation is closed before any target is touched.
  for (auto& s : out) {
    if (!s->Finish()) {
      Notify(kMsgApplyWriteFailed, MessageIcon::Error, {MessageArg{s->target}});
      return false;
    }
  }
  // Every image is whole: only now do the targets change.
  for (auto& s : out) {
    if (!ReplaceWithFlushedFile(s->temp, s->target)) {
      Notify(kMsgApplyWriteFailed, MessageIcon::Error, {MessageArg{s->target}});
      return false;
    }
    // The temporary is now the target, so the destructor must not unlink it.
    s->temp.clear();
  }
  if (written) *written = targets;
  return true;
}

}  // namespace orb::tools
