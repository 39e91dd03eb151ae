#include "app/batch/BatchEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "app/Document.h"
#include "app/MessageText.h"
#include "common/LanguageModule.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "engine/SharedRoutines.h"
#include "engine/filters/FilterChain.h"
#include "platform/Files.h"
#include "tools/ApplyPipeline.h"
#include "tools/transform/PaletteConvert.h"
#include "tools/transform/Rotate90.h"

namespace orb::batch {
namespace {

constexpr int kMsgCannotOpen = 201;
constexpr int kMsgNoRoom = 33018;
constexpr int kMsgLogNotAFile = 35235;
constexpr int kMsgEntryEmpty = 36811;
constexpr int kMsgSourceMissing = 36812;  // "%s": the image
constexpr int kMsgBatchFileChanged = 36831;

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

void Log(IBatchLog* log, const std::string& text) {
  if (log) log->Write(text);
}

// The new version a palette conversion or a quarter turn made after `working` in its chain;
// null when it failed (nothing changed). `threshold` is the run's record (a black and white
// result's kind depends on it); `texts` go into the new version's TIFF.
ImageState* Kept(const tools::ApplyOutcome& r) {
  return r.result == tools::ApplyResult::Applied ? r.working : nullptr;
}
ImageState* ConvertPalette(ImageState* working, const SettingsStore& settings, int mode) {
  return Kept(tools::ConvertToPalette(working, settings.threshold, settings.TiffTexts(), mode));
}
ImageState* Turn(ImageState* working, const SettingsStore& settings, int direction) {
  return Kept(tools::TurnImage(working, settings.threshold, settings.TiffTexts(), direction));
}

// A scheduled batch's file is being worked on: nobody is there to answer a box.
bool g_unattended = false;
struct Unattended {
  explicit Unattended(bool on) : saved(g_unattended) { g_unattended = on; }
  ~Unattended() { g_unattended = saved; }
  Unattended(const Unattended&) = delete;
  Unattended& operator=(const Unattended&) = delete;
  bool saved;
};

// What the program's other work says while a batch lets its messages through: a box, as
// without the batch, but on the standard error while nobody is there to answer one (the
// box would hold up the program's end after the run).
void SayElsewhere(INotifier* to, int id, MessageIcon icon, const std::vector<MessageArg>& args) {
  if (g_unattended || !to) {
    std::fprintf(stderr, "orbalon: %s\n", FormatMessageText(LoadString(id), args).c_str());
  } else {
    to->ShowMessage(id, icon, args);
  }
}
void SayElsewhere(INotifier* to, std::string_view text, std::string_view caption, MessageIcon icon) {
  if (g_unattended || !to) {
    std::fprintf(stderr, "orbalon: %.*s\n", static_cast<int>(text.size()), text.data());
  } else {
    to->ShowText(text, caption, icon);
  }
}

// While a batch writes its log, what the streams would say in a message box goes into the
// log instead: an unattended batch never stops on a dialog. What the program's other work
// says while the batch lets its messages through (a notice of the start-up, a handed-over
// file) is not the batch's and stays out of its log.
class LogNotifier final : public INotifier, public IMessagePump {
 public:
  explicit LogNotifier(IBatchLog* log) : log_(log), saved_(Host().notifier), savedPump_(Host().pump) {
    if (!log_) return;
    Host().notifier = this;
    if (savedPump_) Host().pump = this;
  }
  ~LogNotifier() override {
    if (!log_) return;
    Host().notifier = saved_;
    Host().pump = savedPump_;
  }
  LogNotifier(const LogNotifier&) = delete;
  LogNotifier& operator=(const LogNotifier&) = delete;
  void ShowMessage(int id, MessageIcon icon, const std::vector<MessageArg>& args) override {
    if (pumping_) return SayElsewhere(saved_, id, icon, args);
    if (id == kMsgNoRoom || id == kMsgSaveDiskFull) return;  // the engine writes its own line for a full disk
    Log(log_, "\tERROR: " + FormatMessageText(LoadString(id), args) + "\r\n");
  }
  void ShowText(std::string_view text, std::string_view caption, MessageIcon icon) override {
    if (pumping_) return SayElsewhere(saved_, text, caption, icon);
    Log(log_, "\tERROR: " + std::string(text) + "\r\n");
  }
  void PumpMessages() override {
    // Only the batch's own thread dispatches the program's messages.
    if (std::this_thread::get_id() != owner_) return savedPump_->PumpMessages();
    pumping_ = true;
    savedPump_->PumpMessages();
    pumping_ = false;
  }

 private:
  IBatchLog* log_;
  INotifier* saved_;
  IMessagePump* savedPump_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<bool> pumping_{false};
};

bool ToneKind(int k) { return k >= IK_RGB && k <= IK_GREY; }
bool DetailKind(int k) { return k == IK_RGB || k == IK_GREY; }

const char* KindWord(int k) {
  switch (k) {
    case IK_RGB: return "colour";
    case IK_PALETTE256:
    case IK_PALETTE16: return "palette";
    case IK_GREY:
    case IK_GREY_FROM_GREEN: return "grey";
    default: return "black and white";
  }
}

// An operation the batch file asks for that the image's kind does not take: said, never
// skipped in silence.
void NotApplied(IBatchLog* log, const char* operation, int kind) {
  Log(log, Printf("\t%s: not applied: it does not apply to a %s image\r\n", operation, KindWord(kind)));
}

// A palette of greys only (an 8-bit grey BMP stores its greys so, in any order): its
// pixels are greys, so the operations of grey images apply to it once it is grey.
bool GreyPalette(const ImageState& image) {
  if (image.kind != IK_PALETTE256 && image.kind != IK_PALETTE16) return false;
  const size_t n = image.kind == IK_PALETTE16 ? 16 : 256;
  for (size_t i = 0; i < n; ++i) {
    const PaletteEntry& e = image.palette[i];
    if (e.red != e.green || e.green != e.blue) return false;
  }
  return true;
}

// The recipe asks for an operation grey images take and palette images do not.
bool WantsGrey(const Recipe& r) {
  return r.noise || r.sharpen || (r.threshold && r.palette && r.paletteValues.ConvertTo == 4);
}

const char* PaletteWord(uint32_t mode) {
  switch (mode) {
    case 0: return "RGB";
    case 1: return "256 Colors";
    case 2: return "16 Colors";
    case 3: return "Grayscale";
    default: return "Black and White";
  }
}

// The values of `section` the batch file gave out of range, and what is used instead.
void LogCorrected(IBatchLog* log, const Recipe& r, std::string_view section) {
  for (const auto& [where, said] : r.corrected)
    if (where == section) Log(log, Printf("\t%s: %s\r\n", where.c_str(), said.c_str()));
}

// The filters of one pass for a source of `kind`, with their log lines, in the log's order.
tools::ApplyPlan PlanPass(const Recipe& r, int kind, FilterSettings* fs, IBatchLog* log) {
  tools::ApplyPlan plan;
  plan.kindRule = tools::KindRule::Keep;
  FilterSet& on = plan.filters;
  const bool threshold = r.threshold && r.palette && r.paletteValues.ConvertTo == 4 && kind == IK_GREY;
  // A grey image thresholded here is black and white from then on, so despeckle, which
  // acts on black and white only, follows it in the same pass.
  if (r.threshold && !(r.palette && r.paletteValues.ConvertTo == 4))
    Log(log, "\tBinaryThreshold: not applied: it applies only with [Palette] ConvertTo=4 (Black and White)\r\n");
  if (r.despeckle && (kind == IK_BW || threshold)) {
    LogCorrected(log, r, "BinaryDespeckle");
    on.Add(FilterKind::Despeckle);
    fs->despeckle = r.despeckleValues;
    Log(log, Printf("\tBinaryDespeckle: SpeckWidth = %d, SpeckHeight = %d\r\n", r.despeckleValues.SpeckWidth,
                    r.despeckleValues.SpeckHeight));
  } else if (r.despeckle) {
    NotApplied(log, "BinaryDespeckle", kind);
  }
  if (r.threshold && r.palette && r.paletteValues.ConvertTo == 4 && !threshold) NotApplied(log, "BinaryThreshold", kind);
  if (threshold) {
    LogCorrected(log, r, "BinaryThreshold");
    on.Add(FilterKind::Threshold);
    fs->threshold = r.thresholdValues;
    plan.resultKind = IK_BW;
    const auto& t = r.thresholdValues;
    Log(log, Printf("\tBinaryThreshold: ThresholdingType = %d, AdaptiveWindowSize = %d, AdaptiveDynamic = %d, "
                    "FixedThreshhold = %d\r\n",
                    t.ThresholdingType, t.AdaptiveWindowSize, t.AdaptiveDynamic, t.FixedThreshhold));
  }
  if (r.invert) {
    on.Add(FilterKind::Invert);
    fs->invert.enabled = 1;
    Log(log, "\tInverting:\r\n");
  }
  if (r.mirror) {
    on.Add(FilterKind::Mirror);
    fs->mirror.enabled = 1;
    Log(log, "\tMirroring:\r\n");
  }
  if (r.gamma && ToneKind(kind)) {
    on.Add(FilterKind::ToneCurve);
    fs->toneCurve = r.gammaValues;
    Log(log, "\tApplying Gamma");
  }
  if (r.bwPoint && ToneKind(kind)) {
    on.Add(FilterKind::BWPoint);
    fs->bwPoint = r.bwPointValues;
    LogCorrected(log, r, "WhiteBlackPoint");
    Log(log, Printf("\tWhiteBlackPoint: White = %d, Black = %d\r\n", r.bwPointValues.White, r.bwPointValues.Black));
  }
  if (r.brightCont && ToneKind(kind)) {
    on.Add(FilterKind::BrightCont);
    fs->brightCont = r.brightContValues;
    LogCorrected(log, r, "BrightnessContrast");
    Log(log, Printf("\tBrightnessContrast: Brightness = %d, Contrast = %d\r\n", r.brightContValues.Brightness,
                    r.brightContValues.Contrast));
  }
  for (const auto& [asked, name] : {std::pair{r.gamma, "Gamma"}, std::pair{r.bwPoint, "WhiteBlackPoint"},
                                  std::pair{r.brightCont, "BrightnessContrast"}}) {
    if (asked && !ToneKind(kind)) NotApplied(log, name, kind);
  }
  if (r.sharpen && !DetailKind(kind)) NotApplied(log, "SharpenBlur", kind);
  if (r.sharpen && DetailKind(kind)) {
    on.Add(FilterKind::Sharpen);
    fs->sharpen = r.sharpenValues;
    LogCorrected(log, r, "SharpenBlur");
    Log(log, Printf("\tSharpenBlur: %s level %d\r\n", r.sharpenValues.Level < 0 ? "Blurring" : "Sharpening",
                    r.sharpenValues.Level));
  }
  if (r.noise && !DetailKind(kind)) NotApplied(log, "NoiseRemoval", kind);
  if (r.noise && DetailKind(kind)) {
    const int level = r.noiseValues.Level;
    if (level < 1) {
      // No median window is named: the filter is left out rather than guessed.
      Log(log, Printf("\tNoiseRemoval: level %d names no window, not applied\r\n", level));
    } else {
      on.Add(FilterKind::NoiseRemoval);
      fs->noise = r.noiseValues;
      fs->noise.Level = level > 3 ? 3 : level;
      Log(log, Printf("\tNoiseRemoval: %s\r\n", level == 1 ? "3 x 3" : level == 2 ? "5 x 5" : "7 x 7"));
    }
  }
  return plan;
}

// Reads back what was written, as the next program to open it would: the file opens with
// the result's size and every one of its lines decodes. A header alone says nothing of the
// lines after it, and the source is deleted on this word.
bool ReadsBack(const std::string& path, const ImageState& expected) {
  ImageState* back = NewImageState();
  back->sourcePath = path;
  back->state = VS_OPENED;
  bool ok;
  {
    LineReader probe(back);
    ok = ProbeImageFile(&probe, false) == 0 && back->width == expected.width && back->height == expected.height &&
         back->storedLineWidth > 0;
  }
  if (ok) {
    LineReader reader(back);
    std::vector<uint8_t> line;
    try {
      line.resize(static_cast<size_t>(back->storedLineWidth));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    ok = ok && OpenReadStream(&reader, kReadSequential) == kReadOpenOk;
    for (int32_t y = 0; ok && y < back->height; ++y) ok = ReadLines(&reader, line.data(), kReadSequential, 0) == 1;
    CloseReadStream(&reader);
    // Only once the decoder has ended does it say what it made of the whole file: a file
    // cut short still gives every line (filled in) but is damaged.
    ok = ok && !reader.failed.load();
  }
  FreeImageChain(back);
  return ok;
}

// The source's own format for the result: its recorded format when the result's kind
// allows it, else the first format of the same container that does (a file the imaging
// library decodes records none). Nullopt when the container cannot hold the result.
std::optional<uint32_t> SourceFormat(const ImageState& first, const ImageState& working) {
  if (first.outputFormat >= OF_RAW_RGB_LE) return OF_TIFF;  // a TIFF the program reads itself
  if (IsOutputFormatAllowed(working.kind, first.outputFormat)) return first.outputFormat;
  const uint32_t container = ImageFormatByContent(first.sourcePath);
  if (container == 0) return std::nullopt;
  for (uint32_t f : AllowedOutputFormats(working.kind)) {
    if (OutputContainer(f) == container) return f;
  }
  return std::nullopt;
}

}  // namespace

// ----- log ---------------------------------------------------------------------------------

FileBatchLog::FileBatchLog(const std::string& path) {
  // Not blocking: a pipe at the name would wait here for a reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    refused_ = errno == ELOOP || errno == ENXIO;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refused_ = true;
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);
  file_ = ::fdopen(fd, "ab");
  if (!file_) ::close(fd);
}
FileBatchLog::~FileBatchLog() {
  if (file_) std::fclose(file_);
}
void FileBatchLog::Write(std::string_view text) {
  if (file_) std::fwrite(text.data(), 1, text.size(), file_);
}

std::string LogStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m/%d/%y - %H:%M:%S", &tm);
  return buf;
}


// ----- one file ------------------------------------------------------------------------------

bool ProbeBatchSource(ImageState* first, const std::string& path, IBatchLog* log) {
  // An entry that names nothing, or a file that is not there, is said as such.
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (log) {
      log->Write("\tERROR: Unable to open or determine the format of this image\r\n");
      log->Write(path.empty() ? "\tThis entry of the batch file is empty: it names no image\r\n"
                              : "\tThe image does not exist\r\n");
    } else if (path.empty()) {
      Notify(kMsgEntryEmpty, MessageIcon::Exclamation);
    } else {
      Notify(kMsgSourceMissing, MessageIcon::Exclamation, {MessageArg{path}});
    }
    return false;
  }
  first->sourcePath = path;
  first->state = VS_OPENED;
  int probed;
  {
    LineReader reader(first);
    probed = ProbeImageFile(&reader, false);
  }
  if (probed == -2) {
    // As the frame says it: what is wrong is the size the header claims.
    if (log)
      log->Write("\tERROR: The image is damaged, or its header names a size beyond what the program can read\r\n");
    else
      Notify(kMsgClaimedSizeBeyondReach, MessageIcon::Exclamation, {MessageArg{path}});
    return false;
  }
  if (probed != 0 || first->width <= 0 || first->height <= 0) {
    if (log) {
      log->Write("\tERROR: Unable to open or determine the format of this image\r\n");
    } else {
      NotifyText(Printf("ERROR: Unable to open or determine the format of %s", path.c_str()), "",
                 MessageIcon::Exclamation);
    }
    return false;
  }
  // Four inks are read for showing only: no filter, conversion or writer takes them, so
  // the file is refused here with that reason rather than by the first write that fails.
  if (first->kind == IK_CMYK32) {
    if (log) {
      log->Write("\tERROR: The image is in CMYK (four inks), which a batch cannot process; it was left as it was\r\n");
    } else {
      NotifyText(Printf("ERROR: %s is in CMYK (four inks), which a batch cannot process; it was left as it was",
                        path.c_str()),
                 "", MessageIcon::Exclamation);
    }
    return false;
  }
  return true;
}

ImageState* OpenBatchSource(const std::string& path, IBatchLog* log) {
  ImageState* first = NewImageState();
  if (!ProbeBatchSource(first, path, log)) {
    FreeImageChain(first);
    return nullptr;
  }
  return first;
}

RecipeResult ApplyRecipe(ImageState* first, const Recipe& recipe, const SettingsStore& settings, IBatchLog* log,
                         const tools::ApplyProgressFactory& progress) {
  RecipeResult out;
  out.working = first;
  const int kind = first->kind;
  LogNotifier quiet(log);
  int passKind = kind;
  if (WantsGrey(recipe) && GreyPalette(*first)) {
    Log(log, "\tThe image's palette holds only greys: it is processed as a grey image\r\n");
    ImageState* grey = ConvertPalette(first, settings, tools::kToGrey);
    if (grey) {
      out.working = grey;
      passKind = grey->kind;
    } else {
      Log(log, "\tERROR: The image could not be made grey\r\n");
      out.error = true;
    }
  }
  // Every filter the pass switches on takes its values from the batch file (PlanPass): the
  // program's settings take no part, whatever the tool pages show meanwhile.
  FilterSettings fs;
  const tools::ApplyPlan plan = PlanPass(recipe, passKind, &fs, log);
  if (!plan.filters.Empty()) {
    const tools::ApplyOutcome r = tools::RunApplyPipeline(out.working, plan, fs, settings.TiffTexts(), progress);
    switch (r.result) {
      case tools::ApplyResult::Applied:
        out.working = r.working;
        if (progress) out.drawn = r.working;
        break;
      case tools::ApplyResult::NoRoom:
        Log(log, "\tERROR: Insufficient disk space to complete processing on this image.\r\n");
        if (!log) Notify(kMsgNoRoom, MessageIcon::Error);
        out.error = out.cancelled = out.noRoom = true;
        return out;
      case tools::ApplyResult::Cancelled:
        // Said by the caller, who knows whether Esc or the end signal stopped the pass.
        out.cancelled = true;
        return out;
      case tools::ApplyResult::NoImage:
      case tools::ApplyResult::Failed:
        out.error = out.cancelled = true;
        return out;
    }
  }
  if (recipe.palette && (recipe.paletteValues.ConvertTo >= 1 && recipe.paletteValues.ConvertTo <= 3) && kind != IK_RGB)
    NotApplied(log, "Palette", kind);
  if (recipe.palette && kind == IK_RGB && recipe.paletteValues.ConvertTo >= 1 && recipe.paletteValues.ConvertTo <= 3) {
    Log(log, Printf("\tPalette: Converting to %s\r\n", PaletteWord(recipe.paletteValues.ConvertTo)));
    ImageState* n = ConvertPalette(out.working, settings, static_cast<int>(recipe.paletteValues.ConvertTo));
    if (n) {
      out.working = n;
    } else {
      Log(log, "\tERROR: The palette conversion could not be done\r\n");
      out.error = true;
    }
  }
  if (recipe.rotate) {
    Log(log, Printf("\tRotate: 90 degrees %s\r\n", recipe.rotateValues.Direction == 0 ? "Left" : "Right"));
    ImageState* n = Turn(out.working, settings, recipe.rotateValues.Direction);
    if (n) {
      out.working = n;
    } else {
      Log(log, "\tERROR: The rotation could not be done\r\n");
      out.error = true;
    }
  }
  return out;
}

namespace {

// Whether a write into `folder` that failed failed for want of room: its disk, not
// mounted read-only, has less than a megabyte left (a missing or read-only folder is no
// full disk).
bool DiskFullAt(const std::string& folder) {
  struct statvfs v {};
  if (folder.empty() || ::statvfs(folder.c_str(), &v) != 0 || (v.f_flag & ST_RDONLY) != 0) return false;
  return static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize) < (uint64_t{1} << 20);
}

FailCause WriteFailure(bool noRoom, const std::string& folder) {
  return noRoom || DiskFullAt(folder) ? FailCause::DiskFull : FailCause::NotWritten;
}

// Whether the source was read to its end without damage: an uncompressed TIFF holds all
// its lines; a file the imaging library decodes was decoded whole once (its raw image file
// took over) or decodes whole now.
bool SourceReadWhole(const ImageState& first) {
  switch (first.sourceForm) {
    case SF_OWN_TIFF: {
      std::error_code ec;
      const uintmax_t size = std::filesystem::file_size(first.sourcePath, ec);
      const uint64_t lines = static_cast<uint64_t>(first.height) * static_cast<uint64_t>(StoredLineBytes(first));
      return !ec && size >= first.dataOffset + lines;
    }
    case SF_LIBRARY:
      return ReadsBack(first.sourcePath, first);
    case SF_RAW_FILE:
      break;
  }
  return true;
}

}  // namespace

std::vector<LoggedResult> ReadLoggedResults(const std::string& logPath) {
  std::vector<LoggedResult> found;
  // Not a regular file (a pipe, a device): nothing is read, nothing is known.
  const std::optional<std::string> text = ReadTextFile(logPath);
  if (!text) return found;
  static constexpr std::string_view kProcessing = ", Processing ", kSaved = "\tImage saved as ";
  std::string source;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kSaved)) {
      if (!source.empty()) found.push_back({std::string(line.substr(kSaved.size())), source});
    } else if (!line.starts_with("\t")) {
      // A file's header: "date - time, Processing path"; anything else ends what is known
      // of the file before it.
      const size_t p = line.find(kProcessing);
      source = p == std::string_view::npos ? std::string() : std::string(line.substr(p + kProcessing.size()));
    }
  }
  return found;
}

namespace {

// What is at `path` (its link, not what it points to, as a name on disk is taken by a
// link too): null when nothing is.
const struct stat* LookAt(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st) == 0 ? st : nullptr;
}

// Why a result of `source` may not be written at `path` (No: it may). The run's names are
// asked of its sets; only `path` itself is looked at on disk (once, and once more through
// a link). `listed` (when given) says whether path names a result or source of the run,
// there or not.
NameTaken TakenBy(const std::string& path, const std::string& source, const TakenNames& taken,
                  bool* listed = nullptr) {
  struct stat link {}, target {};
  const struct stat* there = LookAt(path, &link);
  const struct stat* file = there && S_ISLNK(there->st_mode) && ::stat(path.c_str(), &target) == 0 ? &target : there;
  const bool exists = there != nullptr;
  const bool written = taken.written().Holds(path, file);
  const bool isSource = !written && taken.sources().Holds(path, file);
  if (listed) *listed = written || isSource;
  if (written) return exists ? NameTaken::Written : NameTaken::No;
  if (isSource) return exists ? NameTaken::Source : NameTaken::No;
  if (!exists || taken.EarlierResultOf(path, source)) return NameTaken::No;
  return NameTaken::OtherFile;
}

// The log's word on a result that did not take its name.
std::string NotSavedAsLine(const std::string& wanted, NameTaken why) {
  const char* because = why == NameTaken::Written ? "this run saved the result of another image there"
                        : why == NameTaken::Source ? "it is an image of this batch file"
                                                   : "a file of that name is there that this batch file did not write; "
                                                     "it was left as it was";
  return Printf("\tNot saved as %s: %s\r\n", wanted.c_str(), because);
}

void DeleteSourceIfSafe(const std::string& source, const ImageState& working, bool error, EntryReport* rep,
                        IBatchLog* log) {
  // The source goes only when the result stands on its own: written, read back, and not
  // the source's own file.
  if (rep->damaged) {
    Log(log, "\tOriginal image NOT deleted: it is damaged\r\n");
  } else if (error) {
    Log(log, "\tOriginal image NOT deleted\r\n");
  } else if (IsSameFile(rep->output, source)) {
    Log(log, "\tOriginal image NOT deleted: the result was saved over it\r\n");
  } else if (!ReadsBack(rep->output, working)) {
    Log(log, "\tOriginal image NOT deleted: the result could not be read back\r\n");
  } else if (::unlink(source.c_str()) != 0) {
    Log(log, "\tOriginal image NOT deleted: it could not be removed\r\n");
  } else {
    rep->sourceDeleted = true;
    Log(log, "\tOriginal image deleted\r\n");
  }
}

}  // namespace

namespace {

// A name as the sets keep it: absolute and plain, so that "a/../b" and "b" are one name.
std::string PlainName(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  return (p.is_absolute() ? p : std::filesystem::absolute(p, ec)).lexically_normal().string();
}

}  // namespace

FileSet::FileSet(const std::vector<std::string>& paths) {
  names_.reserve(paths.size());
  for (const std::string& p : paths) Add(p);
}

void FileSet::Add(const std::string& path) {
  if (path.empty()) return;
  names_.insert(PlainName(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) ids_.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

bool FileSet::Holds(const std::string& path, const struct stat* there) const {
  if (path.empty()) return false;
  if (there && ids_.count({static_cast<uint64_t>(there->st_dev), static_cast<uint64_t>(there->st_ino)}) != 0)
    return true;
  return names_.count(PlainName(path)) != 0;
}

TakenNames::TakenNames(const std::vector<std::string>& written, const std::vector<std::string>& sources,
                       const std::vector<LoggedResult>& earlier)
    : written_(written), sources_(sources) {
  for (const LoggedResult& r : earlier) earlier_[r.source].push_back(r.output);
}

bool TakenNames::EarlierResultOf(const std::string& path, const std::string& source) const {
  const auto it = earlier_.find(source);
  if (it == earlier_.end()) return false;
  for (const std::string& output : it->second) {
    if (output == path || IsSameFile(output, path)) return true;
  }
  return false;
}

std::string FreeResultName(const std::string& wanted, const std::string& source, const TakenNames& taken,
                           NameTaken* why) {
  if (why) *why = NameTaken::No;
  // Saving over the file's own source is what the batch was asked to do.
  if (wanted == source || IsSameFile(wanted, source)) return wanted;
  const NameTaken first = TakenBy(wanted, source, taken);
  if (why) *why = first;
  if (first == NameTaken::No) return wanted;
  const std::filesystem::path w(wanted);
  const std::string stem = (w.parent_path() / w.stem()).string(), ext = w.extension().string();
  for (int n = 2;; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n) + ext;
    // A numbered name goes over no file but this source's own earlier result, and never
    // takes the name of an image of the list, there or not.
    bool listed = false;
    if (TakenBy(candidate, source, taken, &listed) == NameTaken::No && !listed) return candidate;
  }
}

EntryReport SaveBatchResult(ImageState* first, ImageState* working, const EngineGeneral& g, bool error,
                            const SettingsStore& settings, IBatchLog* log, const TakenNames* taken) {
  EntryReport rep;
  rep.source = first->sourcePath;
  LogNotifier quiet(log);
  // A source read short gives a result of what could be read: it is said, and the source
  // stays (never saved over nor deleted).
  rep.damaged = !SourceReadWhole(*first);
  if (rep.damaged) {
    Log(log, "\tERROR: The image is damaged: the result shows what could be read of it\r\n");
    error = true;
  }
  const bool saveAs = !g.location.empty() || !g.format.empty();
  if (!saveAs) {
    if (rep.damaged) {
      Log(log, "\tThe damaged image was left as it was: not saved over\r\n");
      rep.outcome = EntryOutcome::Failed;
      rep.cause = FailCause::Damaged;
      return rep;
    }
    // Over the source, in its own format where the result's kind allows it.
    const std::optional<uint32_t> own = SourceFormat(*first, *working);
    if (!own) {
      Log(log, "\tERROR: The result cannot be saved in its source's format; the source was left as it was\r\n");
      rep.outcome = EntryOutcome::Failed;
      rep.cause = FailCause::NotWritten;
      return rep;
    }
    const SaveResult r = WriteImageLines(first, working, *own, first->sourcePath, false, {}, nullptr, nullptr, settings);
    rep.output = first->sourcePath;
    if (r == SaveResult::Saved) {
      rep.outcome = EntryOutcome::SavedOver;
      Log(log, Printf("\tImage saved as %s\r\n", rep.output.c_str()));
    } else if (r == SaveResult::Cancelled) {
      rep.outcome = EntryOutcome::Cancelled;  // the caller says by what
    } else {
      rep.outcome = EntryOutcome::Failed;
      rep.cause = WriteFailure(r == SaveResult::NoRoom, std::filesystem::path(first->sourcePath).parent_path().string());
      Log(log, rep.cause == FailCause::DiskFull
                   ? Printf("\tERROR: The disk is full: the image could not be saved over %s; it was left as it was\r\n",
                            rep.output.c_str())
                   : std::string("\tERROR: The image could not be saved\r\n"));
    }
    return rep;
  }
  const std::filesystem::path src(first->sourcePath);
  const std::filesystem::path folder = g.location.empty() ? src.parent_path() : std::filesystem::path(g.location);
  std::string ext = src.extension().string();
  uint32_t format = 0;
  if (!g.format.empty()) {
    // The kind of the result decides: a grey source thresholded in the pass is black and
    // white and may go to Group 4.
    std::optional<uint32_t> f = SaveAsFormatFor(working->kind == IK_BW_SAVED_AS_4 ? IK_BW : working->kind, g.format);
    if (f) {
      format = *f;
      ext = "." + g.format.substr(0, 3);
    } else {
      Log(log, Printf("\tSaveAsType: %s is an invalid save as format for this image\r\n", g.format.c_str()));
      error = true;
    }
  }
  if (format == 0) {
    const std::optional<uint32_t> own = SourceFormat(*first, *working);
    if (!own) {
      Log(log, "\tERROR: The result cannot be saved in its source's format\r\n");
      if (g.deleteOriginals) Log(log, "\tOriginal image NOT deleted\r\n");
      rep.outcome = EntryOutcome::Failed;
      rep.cause = FailCause::NotWritten;
      return rep;
    }
    format = *own;
  }
  rep.output = (folder / (src.stem().string() + ext)).string();
  // Two sources of one name (from two folders, or of two types into one) never share a
  // result, nor does a result go over a source still to come or a file the batch did not
  // write.
  const std::string wanted = rep.output;
  NameTaken why = NameTaken::No;
  // Both sides name a set (a temporary on one side would copy the run's sets at every file).
  static const TakenNames kNoneTaken;
  rep.output = FreeResultName(rep.output, first->sourcePath, taken ? *taken : kNoneTaken, &why);
  const SaveResult r = WriteImageLines(first, working, format, rep.output, false, {}, nullptr, nullptr, settings);
  if (r == SaveResult::Cancelled) {
    // Nothing was written and the source stays: the caller says what stopped the save.
    rep.outcome = EntryOutcome::Cancelled;
    return rep;
  }
  if (r != SaveResult::Saved) {
    rep.outcome = EntryOutcome::Failed;
    rep.cause = WriteFailure(r == SaveResult::NoRoom, folder.string());
    Log(log, Printf(rep.cause == FailCause::DiskFull ? "\tERROR: The disk is full: the image could not be saved as %s\r\n"
                                                     : "\tERROR: Unable to save the image as %s\r\n",
                    rep.output.c_str()));
    if (g.deleteOriginals) Log(log, "\tOriginal image NOT deleted\r\n");
    return rep;
  }
  Log(log, Printf("\tImage saved as %s\r\n", rep.output.c_str()));
  if (rep.damaged) Log(log, "\tThe saved image holds only what could be read of the damaged source\r\n");
  rep.outcome = EntryOutcome::SavedAs;
  if (g.deleteOriginals) DeleteSourceIfSafe(first->sourcePath, *working, error, &rep, log);
  if (why != NameTaken::No) Log(log, NotSavedAsLine(wanted, why));
  return rep;
}

namespace {

EntryReport Stopped(IBatchLog* log, const char* line = "\tStopped: the program is ending; the image was left as it was\r\n") {
  Log(log, line);
  EntryReport rep;
  rep.outcome = EntryOutcome::Stopped;
  return rep;
}

// The image of one entry: the view's document, which owns its chain and is closed at the
// end, or without a view a chain of the entry's own, freed at the end.
class EntryImage {
 public:
  EntryImage(IBatchView* view, const std::string& source)
      : view_(view), shown_(view ? view->Open(source) : nullptr),
        own_(shown_ ? nullptr : NewImageState(), &FreeImageChain) {}
  ~EntryImage() {
    if (shown_) view_->Close();
  }
  EntryImage(const EntryImage&) = delete;
  EntryImage& operator=(const EntryImage&) = delete;
  ImageState* First() const { return shown_ ? shown_ : own_.get(); }
  bool Shown() const { return shown_ != nullptr; }

 private:
  IBatchView* view_;
  ImageState* shown_;  // the document's
  std::unique_ptr<ImageState, void (*)(ImageState*)> own_;
};

}  // namespace

EntryReport ProcessBatchEntry(const std::string& source, const EngineGeneral& g, const Recipe& recipe,
                              const SettingsStore& settings,
                              IBatchLog* log, IBatchView* view, const TakenNames* taken) {
  EntryReport rep;
  rep.source = source;
  const Unattended unattended(g.scheduled);
  // Shown in a document of its own when there is a view (the document owns the chain),
  // else in a chain of the entry's own; either goes on every way out.
  const EntryImage image(view, source);
  ImageState* const first = image.First();
  const bool shown = image.Shown();
  // Opening the document lets the program's messages through: an end signal among them.
  if (view && view->Stopping()) {
    rep = Stopped(log);
    rep.source = source;
    return rep;
  }
  if (!ProbeBatchSource(first, source, log)) {
    rep.outcome = EntryOutcome::Unreadable;
    rep.cause = FailCause::Unreadable;
    return rep;
  }
  const RecipeResult r =
      ApplyRecipe(first, recipe, settings, log, shown ? view->Progress() : tools::ApplyProgressFactory{});
  if (shown) view->Show(r.cancelled ? first : r.working, !r.cancelled && r.working == r.drawn);
  if (view && view->Stopping()) {
    rep = Stopped(log);
  } else if (r.cancelled) {
    // A pass that failed is a failure with its cause; Esc is the user's.
    rep.outcome = r.error ? EntryOutcome::Failed : EntryOutcome::Cancelled;
    if (!r.error) Log(log, "\tCancelled: the image was left as it was\r\n");
    if (r.error) rep.cause = WriteFailure(r.noRoom, TempFilesFolder());
  } else if (g.hold) {
    rep.outcome = EntryOutcome::Held;
  } else {
    rep = SaveBatchResult(first, r.working, g, r.error, settings, log, taken);
    // A save stops on the end signal as on Esc: nothing was written, the source stays.
    if (rep.outcome == EntryOutcome::Cancelled) {
      if (view && view->Stopping()) {
        rep = Stopped(log, "\tStopped while saving: the program is ending; nothing was saved and the image was left "
                           "as it was\r\n");
      } else {
        Log(log, "\tCancelled while saving: nothing was saved and the image was left as it was\r\n");
      }
    }
  }
  rep.source = source;
  // Every later version's file is the engine's own temporary.
  for (ImageState* s = first->next; s; s = s->next) {
    if (!s->sourcePath.empty()) ::unlink(s->sourcePath.c_str());
    if (!s->file.RawPath().empty()) ::unlink(s->file.RawPath().c_str());
  }
  return rep;
}

namespace {

std::unique_ptr<FileBatchLog> OpenRunLog(const std::string& batchPath, const EngineGeneral& g, int index) {
  if (!g.log) return nullptr;
  const std::string logPath = LogPathFor(batchPath);
  auto log = std::make_unique<FileBatchLog>(logPath);
  // Said once, at the batch's first file; the batch runs on without its log.
  if (log->Refused() && index == 0) Notify(kMsgLogNotAFile, MessageIcon::Exclamation, {MessageArg{logPath}});
  if (!log->IsOpen()) log.reset();
  return log;
}

}  // namespace

const BatchReading& RunReading(RunOutputs& run, const std::string& batchPath) {
  if (!run.reading || run.reading->Path() != batchPath) run.reading = BatchReading::Of(batchPath);
  return *run.reading;
}

EntryReport RunBatchStep(const std::string& batchPath, int index, const SettingsStore& settings, IBatchView* view,
                         RunOutputs* outputs) {
  EntryReport rep;
  // A step on its own knows of no result of the run before it, but of the list and the log.
  RunOutputs alone;
  RunOutputs* run = outputs ? outputs : &alone;
  const BatchReading& batch = RunReading(*run, batchPath);
  const EngineGeneral g = ReadEngineGeneral(batch);
  const std::optional<std::string> source = ReadFileEntry(batch, index);
  if (!source) return rep;  // End: nothing is logged
  // The run's names, once: what the log says earlier runs wrote (read before this run adds
  // to it) and the list as the run read it.
  if (!run->taken) run->taken.emplace(run->written, ReadFileList(batch), ReadLoggedResults(LogPathFor(batchPath)));
  const TakenNames& taken = *run->taken;
  std::unique_ptr<FileBatchLog> log = OpenRunLog(batchPath, g, index);
  if (log) log->Write(Printf("%s, Processing %s\r\n", LogStamp().c_str(), source->c_str()));
  if (log && !run->changeLogged && batch.FileChanged()) {
    Log(log.get(), "\t" + LoadString(kMsgBatchFileChanged) + "\r\n");
    run->changeLogged = true;
  }
  rep = ProcessBatchEntry(*source, g, ReadRecipe(batch), settings, log.get(), view, &taken);
  if (rep.outcome == EntryOutcome::SavedAs || rep.outcome == EntryOutcome::SavedOver) {
    run->written.push_back(rep.output);
    run->taken->AddWritten(rep.output);
  }
  if (log) log->Write("\r\n");
  return rep;
}

void LogRunStopped(const BatchReading& batch, int index) {
  const EngineGeneral g = ReadEngineGeneral(batch);
  const std::optional<std::string> source = ReadFileEntry(batch, index);
  if (!source) return;
  std::unique_ptr<FileBatchLog> log = OpenRunLog(batch.Path(), g, index);
  if (log) {
    log->Write(Printf("%s, Stopped before %s: the program is ending; this image and the ones after it were left "
                      "as they were\r\n\r\n",
                      LogStamp().c_str(), source->c_str()));
  }
}

BatchSummary RunBatch(const std::string& batchPath, const SettingsStore& settings) {
  BatchSummary s;
  RunOutputs outputs;
  for (int i = 0;; ++i) {
    const EntryReport r = RunBatchStep(batchPath, i, settings, nullptr, &outputs);
    if (r.outcome == EntryOutcome::End) break;
    ++s.files;
    if (r.damaged && r.outcome == EntryOutcome::SavedAs) ++s.damaged;
    else if (r.outcome == EntryOutcome::SavedAs || r.outcome == EntryOutcome::SavedOver) ++s.saved;
    else ++s.skipped;
    if (r.outcome == EntryOutcome::Failed || r.outcome == EntryOutcome::Unreadable) ++s.failed;
  }
  return s;
}

}  // namespace orb::batch
