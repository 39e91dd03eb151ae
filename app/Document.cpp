#include "app/Document.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "app/Display.h"
#include "common/LanguageModule.h"
#include "common/Messages.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/ScanOutput.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "engine/ReadWrite/WrittenCheck.h"
#include "engine/SettingsStore.h"
#include "engine/SharedRoutines.h"
#include "engine/ToolSettings.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "engine/filters/FilterChain.h"
#include "platform/Files.h"
#include "scanning/ScanPlan.h"
#include "scanning/ScanProgress.h"

namespace orb {
namespace {

constexpr int kMsgSaving = 33030;
constexpr int kMsgDecodeFailed = 201;
constexpr int kMsgDecodedDamaged = 202;
constexpr int kMsgNoSuchFile = 35230;
constexpr int kMsgNotAFile = 35231;
constexpr int kMsgCannotOpen = 35232;
constexpr int kMsgWriteFailed = 35201;
// Bytes of lines a save hands its output writer at a time (the writer's band).
constexpr size_t kSaveBandBytes = size_t{1} << 20;

inline int EffectiveKind(int kind) { return kind == IK_BW_SAVED_AS_4 ? IK_BW : kind; }

std::string FolderOf(const std::string& path) {
  std::filesystem::path p(path);
  std::string folder = p.parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

void RemoveFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

// ----- formats ---------------------------------------------------------------------------

const std::vector<uint32_t>& AllowedOutputFormats(int kind) {
  static const std::vector<uint32_t> kColour{OF_JPEG, OF_JPEG2000, OF_PDF_JPEG, OF_PNG, OF_TIFF,
                                             OF_TIFF_PACKBITS, OF_TIFF_JPEG, OF_BMP};
  static const std::vector<uint32_t> kPalette{OF_PNG, OF_TIFF, OF_TIFF_PACKBITS, OF_BMP};
  static const std::vector<uint32_t> kGrey{OF_JPEG, OF_PDF_JPEG, OF_PNG, OF_TIFF, OF_TIFF_PACKBITS, OF_BMP};
  static const std::vector<uint32_t> kBilevel{OF_PDF_G4, OF_TIFF, OF_TIFF_G3, OF_TIFF_G4, OF_TIFF_PACKBITS, OF_BMP};
  static const std::vector<uint32_t> kNone;
  switch (EffectiveKind(kind)) {
    case IK_RGB:
      return kColour;
    case IK_PALETTE256:
    case IK_PALETTE16:
      return kPalette;
    case IK_GREY:
    case IK_GREY_FROM_GREEN:
      return kGrey;
    case IK_BW:
    case IK_BW_FROM_GREEN:
      return kBilevel;
    default:
      return kNone;
  }
}

bool IsOutputFormatAllowed(int kind, uint32_t format) {
  const auto& list = AllowedOutputFormats(kind);
  return std::find(list.begin(), list.end(), format) != list.end();
}

const std::vector<SaveAsType>& SaveAsTypes(int kind) {
  static const std::vector<SaveAsType> kColour{
      {"JPEG (*.jpg, *.jpeg)", "*.jpg;*.jpeg", OF_JPEG, 1},
      {"JPEG 2000 (*.jp2)", "*.jp2", OF_JPEG2000, 6},
      {"PDF compressed jpg (*.pdf)", "*.pdf", OF_PDF_JPEG, 2},
      {"PNG (*.png)", "*.png", OF_PNG, 0},
      {"TIFF Uncompressed (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF, 0},
      {"TIFF Packbits (*.tif, *.tiff)", "*.tif; *.tiff", OF_TIFF_PACKBITS, 0},
      {"TIFF JPEG (*.tif, *.tiff)", "*.tif; *.tiff", OF_TIFF_JPEG, 0},
  };
  static const std::vector<SaveAsType> kPalette{
      {"PNG (*.png)", "*.png", OF_PNG, 0},
      {"TIFF Uncompressed (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF, 0},
      {"TIFF Packbits (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF_PACKBITS, 0},
  };
  static const std::vector<SaveAsType> kGrey{
      {"JPEG (*.jpg, *.jpeg)", "*.jpg;*.jpeg", OF_JPEG, 5},
      {"PDF compressed jpg (*.pdf)", "*.pdf", OF_PDF_JPEG, 4},
      {"PNG (*.png)", "*.png", OF_PNG, 0},
      {"TIFF Uncompressed (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF, 0},
      {"TIFF Packbits (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF_PACKBITS, 0},
  };
  static const std::vector<SaveAsType> kBilevel{
      {"PDF ccitt-g4 (*.pdf)", "*.pdf", OF_PDF_G4, 0},
      {"TIFF Uncompressed (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF, 0},
      {"TIFF Group 3 (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF_G3, 0},
      {"TIFF Group 4 (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF_G4, 0},
      {"TIFF Packbits (*.tif, *.tiff)", "*.tif;*.tiff", OF_TIFF_PACKBITS, 0},
  };
  static const std::vector<SaveAsType> kNone;
  switch (EffectiveKind(kind)) {
    case IK_RGB:
      return kColour;
    case IK_PALETTE256:
    case IK_PALETTE16:
      return kPalette;
    case IK_GREY:
    case IK_GREY_FROM_GREEN:
      return kGrey;
    case IK_BW:
    case IK_BW_FROM_GREEN:
      return kBilevel;
    default:
      return kNone;
  }
}

std::string SaveAsFilter(int kind) {
  const auto& types = SaveAsTypes(kind);
  if (types.empty()) return {};
  std::string text;
  for (const auto& t : types) text += t.label + "|" + t.patterns + "|";
  return text + "|";
}

int PreselectSaveAsType(const std::string& filter, const std::string& extension) {
  if (extension.empty()) return -1;
  int position = 0;
  size_t at = 0;
  while ((at = filter.find("(*.", at)) != std::string::npos) {
    ++position;
    const std::string window = filter.substr(at, 7);
    if (window.find(extension) != std::string::npos) return position;
    at += 3;
  }
  return -1;
}

std::string ExtensionOfTypeLabel(const std::string& label) {
  const size_t dot = label.find('.');
  if (dot == std::string::npos) return {};
  return label.substr(dot, 4);
}

std::string FileNameForType(const std::string& fileName, int kind, int position) {
  const auto& types = SaveAsTypes(kind);
  if (position < 1 || position > static_cast<int>(types.size())) return fileName;
  std::filesystem::path p(fileName);
  p.replace_extension(ExtensionOfTypeLabel(types[static_cast<size_t>(position - 1)].label));
  return p.string();
}

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extensions (with dot, lower case) that a type's patterns accept, e.g. ".jpg", ".jpeg".
std::vector<std::string> PatternExtensions(const std::string& patterns) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = patterns.find("*.", at)) != std::string::npos) {
    const size_t end = patterns.find(';', at);
    out.push_back(Lower(patterns.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1)));
    at += 2;
  }
  return out;
}

// An image file's extension asks for that format: one the kind cannot be saved in is
// refused, never turned into part of the name of a file of another format.
bool IsImageExtension(const std::string& ext) {
  static const char* const kKnown[] = {".jpg",  ".jpeg", ".jpe", ".jfif", ".jp2", ".j2k", ".jpx", ".jpf",
                                       ".pdf",  ".png",  ".tif", ".tiff", ".bmp", ".dib", ".gif", ".webp",
                                       ".pnm",  ".ppm",  ".pgm", ".pbm",  ".tga", ".pcx", ".psd", ".ico",
                                       ".heic", ".heif", ".avif", ".jxl"};
  return std::find(std::begin(kKnown), std::end(kKnown), ext) != std::end(kKnown);
}

}  // namespace

std::string SaveAsFileName(const std::string& chosen, int kind, int position) {
  const auto& types = SaveAsTypes(kind);
  if (position < 1 || position > static_cast<int>(types.size())) return chosen;
  const SaveAsType& type = types[static_cast<size_t>(position - 1)];
  const std::string wanted = ExtensionOfTypeLabel(type.label);
  std::filesystem::path p(chosen);
  const std::string ext = Lower(p.extension().string());
  const auto fitting = PatternExtensions(type.patterns);
  if (!ext.empty() && std::find(fitting.begin(), fitting.end(), ext) != fitting.end()) return chosen;
  if (ext.empty() || IsImageExtension(ext)) {
    p.replace_extension(wanted);
    return p.string();
  }
  return chosen + wanted;
}

std::optional<SaveAsChoice> ResolveSaveAs(int kind, const std::string& chosen, int filterIndex, int preselect) {
  const auto& types = SaveAsTypes(kind);
  const int count = static_cast<int>(types.size());
  if (count == 0) return std::nullopt;
  int position = filterIndex + 1;
  if (position < 1 || position > count) position = preselect >= 1 && preselect <= count ? preselect : 1;
  const std::string typed = std::filesystem::path(chosen).extension().string();
  const std::string ext = Lower(typed);
  auto takes = [&ext](const SaveAsType& t) {
    const auto fitting = PatternExtensions(t.patterns);
    return std::find(fitting.begin(), fitting.end(), ext) != fitting.end();
  };
  if (!ext.empty() && !takes(types[static_cast<size_t>(position - 1)])) {
    const auto named = std::find_if(types.begin(), types.end(), takes);
    if (named != types.end()) {
      position = static_cast<int>(named - types.begin()) + 1;
    } else if (IsImageExtension(ext)) {
      SaveAsChoice refused;
      refused.refusedExtension = typed;  // as the user wrote it
      return refused;
    }
  }
  const SaveAsType& type = types[static_cast<size_t>(position - 1)];
  return SaveAsChoice{SaveAsFileName(chosen, kind, position), type.format, type.qualityKind, position, {}};
}

std::string SaveAsStartFolder(const std::string& lastSaveAsPath, const std::string& sourcePath) {
  std::error_code ec;
  if (!lastSaveAsPath.empty()) {
    const std::filesystem::path folder = std::filesystem::path(lastSaveAsPath).parent_path();
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder.string();
  }
  return std::filesystem::path(sourcePath).parent_path().string();
}

// ----- decisions -------------------------------------------------------------------------

SavePlan PlanSave(const ImageState& f, const ImageState& w, bool sameFileSystem) {
  const bool bilevel = f.kind == IK_BW || f.kind == IK_BW_FROM_GREEN || w.kind == IK_BW_SAVED_AS_4;
  const bool ownReader = f.outputFormat >= OF_RAW_RGB_LE;
  SavePlan plan;
  if (!bilevel && ownReader && &w != &f && !w.edited && sameFileSystem) {
    plan.route = SaveRoute::Rename;
    plan.format = f.outputFormat;
    return plan;
  }
  if (ownReader) {
    plan.format = OF_TIFF;
  } else if (IsOutputFormatAllowed(w.kind, f.outputFormat)) {
    plan.format = f.outputFormat;
  } else {
    plan.route = SaveRoute::SaveAs;
    return plan;
  }
  plan.route = SaveRoute::ReEncode;
  return plan;
}

bool CloseAsks(const ImageState& f, const ImageState& w, bool discardChanges) {
  return (w.edited || &w != &f) && w.state != VS_NORMAL && !discardChanges;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {}, sb {};
  const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  std::error_code ec;
  return std::filesystem::absolute(a, ec).lexically_normal() == std::filesystem::absolute(b, ec).lexically_normal();
}

bool OnSameFileSystem(const std::string& a, const std::string& b) {
  auto devOf = [](const std::string& p, dev_t* dev) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 || ::stat(FolderOf(p).c_str(), &st) == 0) {
      *dev = st.st_dev;
      return true;
    }
    return false;
  };
  dev_t da = 0, db = 0;
  return devOf(a, &da) && devOf(b, &db) && da == db;
}

// ----- titles ----------------------------------------------------------------------------

std::string KindName(const std::string& kindNames, int kind) {
  kind = EffectiveKind(kind);
  if (kind < 0) return {};
  size_t start = 0;
  for (int i = 0; i < kind; ++i) {
    const size_t bar = kindNames.find('|', start);
    if (bar == std::string::npos) return {};
    start = bar + 1;
  }
  std::string entry = kindNames.substr(start, kindNames.find('|', start) - start);
  const size_t paren = entry.find('(');
  if (paren != std::string::npos) entry.resize(paren);
  return entry;
}

std::string DocumentTitleText(const ImageState& f, const ImageState& w, const std::string& kindNames,
                              int32_t unit, const std::string& unnamed) {
  const std::filesystem::path p(f.sourcePath);
  const std::string name = f.sourcePath.empty() ? unnamed : p.stem().string();
  const std::string ext = p.extension().string();
  const std::string width = FormatLength(unit, w.width, w.xDpi);
  // A scan that runs to the paper's end has no length until it ends.
  const std::string height =
      IsOpenLengthHeight(w.height, w.yDpi) ? LoadString(kStrToThePapersEnd) : FormatLength(unit, w.height, w.yDpi);
  const std::string text = name + ext + ":   " + width + " x " + height + "   " + KindName(kindNames, w.kind) +
                           "   " + std::to_string(w.xDpi) + " dpi";
  return "  " + text;
}

std::string MainWindowTitle(const std::string& appTitle, const std::string& documentTitle) {
  return appTitle + "  - " + documentTitle;
}

// ----- writing ---------------------------------------------------------------------------

namespace {

bool KeepsPalette(const ImageState& n) { return n.kind == IK_PALETTE256 || n.kind == IK_PALETTE16; }

// A palette output keeps its indexes: the tools' pending point filters remap the image's own
// colours (without the display's previews) once, into the new record's colour map, before
// the output starts. False when a filter could not be made. *remapped: a filter ran.
bool RemapPendingPalette(const ImageState& w, ImageState& n, const FilterSettings& filters, bool* remapped) {
  const FilterSet point = PendingPointFilters(w);
  n.palette = w.palette2;
  *remapped = !point.Empty();
  if (*remapped) {
    FilterChain chain =
        BuildFilterChain(ChainPurpose::Save, point, filters, FilterTarget{n.kind, 1, n.palette.data()});
    if (!chain.Complete()) return false;
    chain.ApplyToPalette();
  }
  n.palette2 = n.palette;
  return true;
}

// The pending filters of a save or copy of `w`: the threshold on the way out, and the
// point filters of the tools still pending unless the output keeps a palette (those went
// into its colour map).
FilterChain PendingSaveFilters(const ImageState* fileImage, const ImageState& w, const ImageState& n,
                               const FilterSettings& filters, std::array<PaletteEntry, 256>& palette) {
  FilterSet on;
  if (fileImage && ThresholdsOnTheWay(*fileImage, w)) on.Add(FilterKind::Threshold);
  if (!KeepsPalette(n)) {
    palette = w.palette;
    FilterSet point = PendingPointFilters(w);
    for (FilterKind k : {FilterKind::ToneCurve, FilterKind::BrightCont, FilterKind::BWPoint})
      if (point.Has(k)) on.Add(k);
  }
  // The converter works on pixels: a width, never less than one.
  const size_t width = static_cast<size_t>(std::max(w.width, 1));
  return BuildFilterChain(ChainPurpose::Save, on, filters, FilterTarget{w.kind, width, palette.data(), width});
}

}  // namespace

SaveResult WriteImageLines(const ImageState* fileImage, ImageState* w, uint32_t format, const std::string& target,
                           bool jpegClamp, const ProgressFactory& progress, ImageState** written,
                           bool* filtersApplied, const SettingsStore& settings) {
  if (filtersApplied) *filtersApplied = false;
  // One copy for the whole write: the colour map and the lines get the same values.
  const FilterSettings filters = settings.Filters();
  if (written) *written = nullptr;
  CancelFlag.store(0);
  // A side the format cannot hold is refused before anything is written; its message
  // gives the limit (a longer image is cut to it below, a wider one cannot be).
  int32_t width = w->width;
  if (CheckJpegSizeLimit(format, &width, true, false)) return SaveResult::Failed;
  // The new record: a standalone copy of the working version describing the new file.
  VersionWriter out(w, VersionPlace::Alone, VersionFile::Encoded, settings.TiffTexts(), settings.OutputQualities());
  if (!out.DescribeAsSource()) return SaveResult::Failed;
  ImageState* n = out.Image();
  if (jpegClamp) CheckJpegSizeLimit(format, &n->height, true, true);
  n->kind = static_cast<ImageKind>(EffectiveKind(w->kind));
  n->outputFormat = format;

  // The whole image is read from its top, whatever part of it the view shows.
  LineReader reader(w);
  const int opened = OpenReadStream(&reader, kReadSequential);
  std::vector<uint8_t> line;
  // The lines go to the output writer's thread a band at a time, not one by one.
  std::vector<uint8_t> band;
  int32_t bandLines = 1;
  FilterChain pending;
  std::array<PaletteEntry, 256> palette{};
  SaveResult result = SaveResult::Saved;
  // A save the document goes on from is read back before it counts as saved: the document
  // then shows and saves again what the file holds, so the file must hold what was shown.
  const bool verify = written && ReadsBackExactly(format);
  LinesDigest handed;
  try {
    line.assign(static_cast<size_t>(std::max(n->storedLineWidth, 1)), 255);
    bandLines = static_cast<int32_t>(std::clamp<size_t>(kSaveBandBytes / line.size(), 1,
                                                        static_cast<size_t>(std::max(n->height, 1))));
    band.resize(line.size() * static_cast<size_t>(bandLines));
  } catch (const std::bad_alloc&) {
    result = SaveResult::Failed;
  }
  if (result == SaveResult::Saved && opened != kReadOpenOk) result = SaveResult::Failed;
  // A save that would leave out a filter the image still owes is not the image shown.
  bool unmade = false;
  bool remapped = false;
  // The colour map is part of the description: it goes out with the output's start.
  if (result == SaveResult::Saved && KeepsPalette(*n) && !RemapPendingPalette(*w, *n, filters, &remapped)) {
    unmade = true;
    result = SaveResult::Failed;
  }
  // Saved over its own file, an image reached through a link is written through it (the
  // link stays); any other name a link holds is replaced, the file behind it untouched.
  const std::string dest = target == fileImage->sourcePath ? orb::ReplacementTarget(target) : target;
  // The file beside the target, its header from the record as described above.
  if (result == SaveResult::Saved && out.Open(FolderOf(dest), 0) != VersionOpen::Opened) result = SaveResult::Failed;
  int lag = 0;
  if (result == SaveResult::Saved) {
    pending = PendingSaveFilters(fileImage, *w, *n, filters, palette);
    unmade = !pending.Complete();
    if (unmade) result = SaveResult::Failed;
  }
  if (result == SaveResult::Saved) {
    lag = pending.PrimingLines();
    if (filtersApplied) *filtersApplied = !pending.Empty() || remapped;

    std::unique_ptr<ProgressReporter> bar = progress ? progress(kMsgSaving, w->height) : nullptr;
    const int32_t height = n->height;
    int32_t read = 0;
    // The threshold filter's look-ahead.
    for (int i = 0; i < lag && read < height; ++i) {
      if (ReadLines(&reader, line.data(), kReadSequential, 0) != 1) break;
      ++read;
      pending.Process(line.data(), line.size());
    }
    int32_t inBand = 0;
    for (int32_t i = lag; i < height + lag; ++i) {
      PumpMessages();
      if (CancelFlag.load()) {
        result = SaveResult::Cancelled;
        break;
      }
      if (read < height) {
        if (ReadLines(&reader, line.data(), kReadSequential, 0) != 1) {
          result = SaveResult::Failed;
          break;
        }
        ++read;
      }
      pending.Process(line.data(), line.size());
      if (verify) handed.Add(line.data(), line.size());
      std::memcpy(band.data() + static_cast<size_t>(inBand) * line.size(), line.data(), line.size());
      if (++inBand == bandLines || i == height + lag - 1) {
        if (out.Write(band.data(), inBand) != 0) {
          result = CancelFlag.load() ? SaveResult::Cancelled : SaveResult::Failed;
          break;
        }
        inBand = 0;
      }
      if (bar) bar->Step();
    }
  }
  CloseReadStream(&reader);
  std::unique_ptr<ImageState> kept;
  if (result == SaveResult::Saved) kept = out.Keep(0) ? out.Release() : nullptr;
  if (result == SaveResult::Saved && !kept) result = SaveResult::Failed;
  if (result == SaveResult::Saved && verify && !FileHoldsLines(out.Path(), n->width, line.size(), handed)) {
    RemoveFile(out.Path());
    result = SaveResult::Failed;
  }
  // The output was written straight into its temporary, unflushed: this is the save's one
  // flush of the data, its one rename into place and the folder's flush that keeps it.
  if (result == SaveResult::Saved && !orb::ReplaceWithFlushedFile(out.Path(), dest)) {
    RemoveFile(out.Path());
    result = SaveResult::Failed;
  }
  if (result != SaveResult::Saved) {
    // The writer removes its file and record as it goes.
    if (unmade)
      Notify(kStrFiltersUnmade, MessageIcon::Error);
    else if (result == SaveResult::Failed && DiskFullAt(FolderOf(dest)))
      Notify(kMsgSaveDiskFull, MessageIcon::Error, {MessageArg{target}});
    else if (result == SaveResult::Failed)
      Notify(kMsgWriteFailed, MessageIcon::Error, {MessageArg{target}});
    return result;
  }
  kept->sourcePath = target;
  if (written) *written = kept.release();
  return SaveResult::Saved;
}

// ----- the document ----------------------------------------------------------------------

ImageDocument::ImageDocument() {
  m_pImage = m_pFileImage = NewImageState();
}

ImageDocument::~ImageDocument() {
  FreeChainExcept(nullptr);
}

void ImageDocument::FreeChainExcept(ImageState* keep) {
  ImageState* f = m_pFileImage;
  if (!f) return;
  const std::string userFile = f->sourcePath;
  auto guarded = [&](const std::string& path) {
    if (path.empty()) return true;
    if (path == userFile || IsSameFile(path, userFile)) return true;
    if (keep && (path == keep->sourcePath || path == keep->file.RawPath() || IsSameFile(path, keep->sourcePath))) return true;
    return false;
  };
  // Later versions: their own files go with them (never the user's file).
  for (ImageState* r = f->next; r; r = r->next) {
    if (r == keep) continue;
    if (!guarded(r->sourcePath)) RemoveFile(r->sourcePath);
    if (!guarded(r->paletteFilePath)) RemoveFile(r->paletteFilePath);
  }
  if (f != keep && !guarded(f->paletteFilePath)) RemoveFile(f->paletteFilePath);
  // The kept record leaves the old chain first and starts a chain of its own; then what is
  // left of the old chain goes.
  ImageState* rest = f == keep ? f->next : f;
  std::unique_ptr<ImageState> kept = keep ? TakeImageState(keep) : nullptr;
  FreeImageChain(rest);
  m_pFileImage = m_pImage = StartImageChain(std::move(kept));
}

SaveResult ImageDocument::Save(const ProgressFactory& progress, const SettingsStore& settings) {
  ImageState* f = m_pFileImage;
  ImageState* w = m_pImage;
  const bool sameFs = w != f && OnSameFileSystem(f->sourcePath, w->sourcePath);
  SavePlan plan = PlanSave(*f, *w, sameFs);
  const bool ownReader = f->outputFormat >= OF_RAW_RGB_LE;
  ImageState* n = nullptr;
  bool filtered = false;
  bool renamed = false;
  if (plan.route == SaveRoute::Rename) {
    // The new version's file replaces the user's file in one step.
    if (!w->sourcePath.empty() && orb::ReplaceWithFlushedFile(w->sourcePath, orb::ReplacementTarget(f->sourcePath))) {
      renamed = true;
      n = w;
    } else {
      plan.route = SaveRoute::ReEncode;
      plan.format = OF_TIFF;
    }
  }
  if (!renamed) {
    const uint64_t needed = static_cast<uint64_t>(std::max(w->storedLineWidth, 0)) *
                            static_cast<uint64_t>(std::max(w->height, 0));
    if (!HasFreeDiskSpace(f->sourcePath, needed)) {
      Notify(kMsgSaveDiskFull, MessageIcon::Error, {MessageArg{f->sourcePath}});
      return SaveResult::NoRoom;
    }
    if (plan.route == SaveRoute::SaveAs) return SaveResult::NeedsSaveAs;
    SaveResult r = WriteImageLines(f, w, plan.format, f->sourcePath, false, progress, &n, &filtered, settings);
    if (r != SaveResult::Saved) return r;
  }

  // Where later reads find the pixels: the working version's raw image file when it holds
  // exactly what was saved; otherwise the saved file itself, so that after a save that ran
  // pending filters the document shows and saves again what was written.
  const bool bilevelScan = (f->kind == IK_BW || f->kind == IK_BW_FROM_GREEN || w->kind == IK_BW_SAVED_AS_4) &&
                           f->state == VS_NORMAL;
  const bool takeRaw = !renamed && !filtered && w->file.OwnsRaw() && !(ownReader && !bilevelScan);
  Adopt(n, f->sourcePath, takeRaw, filtered);
  return SaveResult::Saved;
}

void ImageDocument::Adopt(ImageState* n, const std::string& path, bool takeRaw, bool filtered) {
  ImageState* w = m_pImage;
  n->sourcePath = path;
  n->edited = n->thresholdPending = n->bwPointPending = n->brightnessPending = n->toneCurvePending = 0;
  n->operationCode = 0;
  if (n != w) n->lookupTable = w->lookupTable;
  if (takeRaw) {
    n->file.TakeRaw(w->file);
    n->sourceForm = SF_RAW_FILE;
  } else {
    if (n == w) n->file.DropRaw();
    LineReader probe(n);
    if (ProbeImageFile(&probe, false) != 0) n->sourceForm = SF_LIBRARY;
    CloseReadStream(&probe);
  }
  // The view keeps showing what it showed, with what it drew, now of the new record: the
  // view watching the old one hears it.
  w->viewers.Tell(RecordReplaced{n, filtered});
  if (n == w) w->sourcePath = path;
  FreeChainExcept(n);
  SendAppMessage(g_hThumbDlg.load(), WM_THUMB_REFRESH);
}

SaveResult ImageDocument::WriteCopy(uint32_t format, const std::string& path, const ProgressFactory& progress,
                                    const SettingsStore& settings) {
  return WriteImageLines(m_pFileImage, m_pImage, format, path, true, progress, nullptr, nullptr, settings);
}

SaveResult ImageDocument::SaveAs(uint32_t format, const std::string& path, const ProgressFactory& progress,
                                 const SettingsStore& settings) {
  ImageState* n = nullptr;
  bool filtered = false;
  const SaveResult r = WriteImageLines(m_pFileImage, m_pImage, format, path, true, progress, &n, &filtered, settings);
  if (r != SaveResult::Saved) return r;
  // Read back from the new file: its format may have changed the pixels (JPEG), and the
  // document shows and saves what the file holds.
  Adopt(n, path, false, filtered);
  return SaveResult::Saved;
}

// ----- opening ---------------------------------------------------------------------------

int OpenImageFileForReading(const std::string& path, int flags, bool report) {
  ReadRefusal why = ReadRefusal::None;
  const int fd = OpenForReading(path, flags, &why);
  if (fd >= 0 || !report) return fd;
  const int error = errno;
  if (why == ReadRefusal::Missing) {
    Notify(kMsgNoSuchFile, MessageIcon::Error, {MessageArg{path}});
  } else if (why == ReadRefusal::NotRegular) {
    Notify(kMsgNotAFile, MessageIcon::Error, {MessageArg{path}});
  } else {
    Notify(kMsgCannotOpen, MessageIcon::Error, {MessageArg{path}, MessageArg{std::string(std::strerror(error))}});
  }
  return -1;
}

uint32_t ImageFormatByContent(const std::string& path) {
  const int fd = OpenImageFileForReading(path, O_RDONLY, false);
  if (fd < 0) return 0;
  const int format = IM_DetectFormat(fd);
  ::close(fd);
  return format > 0 ? static_cast<uint32_t>(format) : 0;
}

OpenResult OpenImageIntoDocument(ImageState* w, const std::string& path, const std::function<void()>& updateTitle,
                                 std::shared_ptr<ViewState> shown, SettingsStore& settings) {
  LineReader reader(w);
  w->sourcePath = path;
  const int flags = IsScanning() ? O_RDWR : O_RDONLY;
  int fd = OpenImageFileForReading(path, flags, true);
  if (fd < 0) return OpenResult::CannotOpen;
  w->file.Adopt(fd);
  int own = -1;
  if (IsTiffFile(&reader)) own = ReadTiffHeader(&reader);
  w->file.Close();

  if (own == 0) {
    w->state = VS_OPENED;
    w->sourceForm = SF_OWN_TIFF;
    w->rowOrder = 0;
    w->viewers.Tell(PixelsRenewed{false});
    if (updateTitle) updateTitle();
    SetDisplayMode(StatusBit::FittedDisplay, StatusBit::Opening);
    CancelFlag.store(0);
    ProgressiveDisplay display(w, std::move(shown), settings);
    const ShowOutcome shown = FinishImageDisplay(&display);
    ClearStatus(StatusBit::DisplayField | StatusBit::Opening);
    if (shown != ShowOutcome::Done || CancelFlag.load()) return OpenResult::Cancelled;
    return OpenResult::Opened;
  }

  w->state = VS_OPENED;
  w->sourceForm = SF_RAW_FILE;
  w->rowOrder = 0;
  SetDisplayMode(StatusBit::FittedDisplay, StatusBit::Opening | StatusBit::DecodingOnGuiThread);
  CancelFlag.store(0);
  int result = IM_ERR_IO;
  fd = OpenImageFileForReading(path, O_RDONLY, false);
  if (fd >= 0) {
    reader.sourceHandle = fd;
    result = IM_ReadByCallbackWaiting(fd, ReadLinesCallback, ReadHeaderCallback, ReadWaitCallback, &reader);
    ::close(fd);
    reader.sourceHandle = -1;
  }
  ClearStatus(StatusBit::DecodingOnGuiThread | StatusBit::DisplayField | StatusBit::Opening);
  if (result == IM_OK && !reader.failed.load()) return OpenResult::Opened;
  if (result == IM_STOPPED && CancelFlag.load()) return OpenResult::Cancelled;
  // Damaged data: the decoder worked around them, or the data ended early and the decode
  // stopped there. The rows that arrived are the image's (its raw file, white past them),
  // so the user sees at once what could be read and is told; no row at all is no image.
  if (result == IM_ERR_CORRUPT && !reader.failed.load() && w->sourceForm == SF_RAW_FILE && w->height > 0 &&
      KeepDecodedRows(&reader) > 0 && !reader.failed.load()) {
    Notify(kMsgDecodedDamaged, MessageIcon::Exclamation, {MessageArg{path}});
    return OpenResult::Opened;
  }
  Notify(result == IM_ERR_TOO_LARGE ? kMsgClaimedSizeBeyondReach : kMsgDecodeFailed, MessageIcon::Error,
         {MessageArg{path}});
  return OpenResult::DecodeFailed;
}

}  // namespace orb
