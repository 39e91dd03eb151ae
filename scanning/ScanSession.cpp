#include "scanning/ScanSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/AppGlobals.h"
#include "common/LanguageModule.h"
#include "engine/AppStatus.h"
#include "engine/ImageState.h"
#include "engine/PaletteFile.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/ScanOutput.h"
#include "engine/SharedRoutines.h"
#include "engine/ToolSettings.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "engine/quantise/Quantise.h"
#include "platform/Files.h"
#include "platform/TempNames.h"
#include "scanning/ResolutionList.h"

namespace orb {
namespace {

// The filters of a plan's bits.
FilterSet FiltersOf(uint32_t bits) {
  static constexpr std::pair<InScanFilter, FilterKind> kMap[] = {
      {kFilterNoiseRemoval, FilterKind::NoiseRemoval}, {kFilterSharpen, FilterKind::Sharpen},
      {kFilterMirror, FilterKind::Mirror},             {kFilterToneCurve, FilterKind::ToneCurve},
      {kFilterBrightCont, FilterKind::BrightCont},     {kFilterBWPoint, FilterKind::BWPoint},
      {kFilterInvert, FilterKind::Invert},             {kFilterThreshold, FilterKind::Threshold},
      {kFilterDespeckle, FilterKind::Despeckle},
  };
  FilterSet set;
  for (const auto& [bit, kind] : kMap)
    if (bits & bit) set.Add(kind);
  return set;
}

// The record a writer works from: a copy of the scan's record taken before the scan runs. The
// writer's thread reads it and the writer notes its file and offsets in it, while the display
// draws from the scan's own record on its thread; what the scan's record must learn from the
// writer is handed over at the end (RecordChange).
std::unique_ptr<ImageState> WriterRecord(const ImageState& image) {
  std::unique_ptr<ImageState> copy = DetachedCopy(image);
  // The raw image file's name stays as the scan's record has it (the claim on it does not).
  copy->file.NameRaw(image.file.RawPath());
  return copy;
}

// What the scan's record takes over from a closed writer's record.
std::function<void(ImageState&)> TakeOverFrom(const ImageState& writer) {
  const uint64_t offset = writer.dataOffset;
  return [offset](ImageState& image) {
    image.file.Close();
    image.dataOffset = offset;
  };
}

// The output through the library's scan output writer.
class LibrarySink final : public ScanLineSink {
 public:
  LibrarySink(std::unique_ptr<ImageState> own, std::unique_ptr<LineWriter> w)
      : own_(std::move(own)), w_(std::move(w)) {}
  ~LibrarySink() override {
    if (!closed_) {
      ReleaseScanOutput(w_.get());
      CloseScanOutput(w_.get());
    }
  }
  void Write(const uint8_t* lines, int count, int lineBytes) override {
    WriteScanLines(w_.get(), lines, int64_t{count} * lineBytes);
  }
  void Release() override { ReleaseScanOutput(w_.get()); }
  bool Close(int32_t) override {
    closed_ = true;
    return CloseScanOutput(w_.get()) == 0;
  }
  bool ByLibrary() const override { return true; }
  std::function<void(ImageState&)> RecordChange() const override { return TakeOverFrom(*own_); }

 private:
  std::unique_ptr<ImageState> own_;  // declared first: the writer refers to it
  std::unique_ptr<LineWriter> w_;
  bool closed_ = false;
};

// An uncompressed TIFF written through a write stream: the plain output or the working copy.
// The output is written into a file beside its target and renamed over the target once it is
// complete, so a scan that fails never leaves a broken file under the user's name.
class StreamSink final : public ScanLineSink {
 public:
  StreamSink(std::unique_ptr<ImageState> own, std::unique_ptr<LineWriter> w,
             std::string filePath, std::string finalPath, int32_t plannedHeight, int32_t lineBytes)
      : own_(std::move(own)), image_(own_.get()), w_(std::move(w)), filePath_(std::move(filePath)),
        finalPath_(std::move(finalPath)), planned_(plannedHeight), lineBytes_(lineBytes) {}
  ~StreamSink() override {
    if (!closed_) {
      failed_ = true;  // never completed: nothing is kept under the user's name
      Close(0);
    }
  }
  void Write(const uint8_t* lines, int count, int lineBytes) override {
    if (WriteLines(w_.get(), lines, int64_t{count} * lineBytes) != 0) failed_ = true;
  }
  void Release() override {}
  bool Close(int32_t lines) override {
    if (closed_) return !failed_;
    closed_ = true;
    if (CloseWriteStream(w_.get()) != 0) failed_ = true;
    if (lines <= 0 && !finalPath_.empty()) failed_ = true;  // no image to keep
    // Only a file that takes the user's name must reach the disk: the working copy is a
    // temporary file, worth nothing after a crash, and flushing it would only take the
    // disk's time from the output.
    if (image_->file.IsOpen() && !finalPath_.empty() && ::fsync(image_->file.fd()) != 0) failed_ = true;
    image_->file.Close();
    // A file cut short was closed by the library at the lines it got: its length and strip
    // table say so.
    if (!finalPath_.empty()) {
      if (!failed_ && ::rename(filePath_.c_str(), finalPath_.c_str()) != 0) failed_ = true;
      if (failed_) ::unlink(filePath_.c_str());
    }
    return !failed_;
  }
  bool ByLibrary() const override { return false; }
  // The document reads its raw image from this file: where its lines start.
  std::function<void(ImageState&)> RecordChange() const override { return TakeOverFrom(*image_); }

 private:
  std::unique_ptr<ImageState> own_;  // the writer's record
  ImageState* image_;
  std::unique_ptr<LineWriter> w_;
  std::string filePath_;
  std::string finalPath_;
  int32_t planned_;
  int32_t lineBytes_;
  bool closed_ = false;
  bool failed_ = false;
};

// Opens an uncompressed TIFF stream over `image` into a new file at `path`, carrying `texts`;
// a `durable` one is flushed as it grows (its sink flushes the rest when it closes it).
std::unique_ptr<LineWriter> OpenStream(ImageState* image, const std::string& path, bool durable,
                                       const TiffTexts& texts) {
  auto w = std::make_unique<LineWriter>(image);
  w->tiffTexts = texts;
  const int fd = OpenSharedFile(path, O_RDWR | O_CREAT | O_TRUNC);
  if (fd < 0) return nullptr;
  image->file.Adopt(fd);
  w->writeBehind = durable;
  // The library's output starts first: the stream's writer thread feeds it.
  if (StartImageOutput(w.get()) != 0 || OpenWriteStream(w.get()) != 0) {
    w.reset();
    image->file.Close();
    ::unlink(path.c_str());
    return nullptr;
  }
  return w;
}

// A name beside `target` for the file that becomes it.
std::string PartName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  orb::NoteTemporary(target);
  return target + ".part" + orb::OwnerMark() + std::to_string(++counter);
}

uint8_t LightestIndex(const ImageState& image, int entries) {
  int best = 0;
  long bestSum = -1;
  for (int i = 0; i < entries; ++i) {
    const auto& e = image.palette[i];
    const long sum = long{e.red} + e.green + e.blue;
    if (sum > bestSum) {
      bestSum = sum;
      best = i;
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

void DescribeScanImage(const ScanPlan& p, const std::string& outName, ImageState* image) {
  image->sourcePath = outName;
  image->xDpi = p.xDpi;
  image->yDpi = p.yDpi;
  image->paletteFilePath.clear();
  image->kind = static_cast<ImageKind>(p.colourMode);
  image->width = p.widthPx;
  image->height = p.heightPx;
  image->storedLineWidth = p.lineBytes;
  image->bitsPerSample = static_cast<uint32_t>(p.bitsPerSample);
  image->samplesPerPixel = static_cast<uint32_t>(p.samplesPerPixel);
  image->bitsPerPixel = static_cast<uint32_t>(p.bitsPerPixel);
  image->outputFormat = p.outputFormat;
  // Scanned lines are 0 black and 255 white (grey and black and white alike).
  image->photometric = p.colourMode == 0 ? PM_RGB : (p.paletteMode ? PM_PALETTE : PM_BLACK_IS_ZERO);
  // The working copy holds what the threshold gets: grey lines, one byte a pixel, when the
  // threshold is ours (kind 10, thresholded on the way); the scanner's own black and white
  // is written packed like any black and white file, and is read back unpacked.
  image->linesOneBytePerPixel = p.scannedGrey ? 1 : 0;
  image->thresholdDuringScan = p.scannedGrey ? 1 : 0;
  if (p.greyRampPalette) {
    SetGreyRamp(image);
    image->palette2 = image->palette;
  }
}

bool OpenScanSinks(ScanHost& host, ImageState* image, const ScanPlan& p, const std::string& outName,
                   ScanPipelineSetup& setup) {
  // Taken here, on the frame's thread: the writers' threads never see the store.
  const SettingsStore& settings = host.Settings();
  const TiffTexts texts = settings.TiffTexts();
  if (p.outputByLibrary) {
    auto own = WriterRecord(*image);
    auto w = std::make_unique<LineWriter>(own.get());
    w->qualities = settings.OutputQualities();
    w->tiffTexts = texts;
    // A scan may end before its window does (a stop, the end of the paper, a cut): the
    // file is finished at the lines that came, whatever the format.
    w->openLength = true;
    w->codingThreads = ScanPipeline::OutputCodingThreads();
    if (OpenScanOutput(w.get()) != 0) {
      host.ShowMessage(kStrOutputNotCreated, MessageIcon::Error, {outName});
      return false;
    }
    setup.output = std::make_unique<LibrarySink>(std::move(own), std::move(w));
  } else {
    const std::string part = PartName(outName);
    auto own = WriterRecord(*image);
    auto w = OpenStream(own.get(), part, true, texts);
    if (!w) {
      host.ShowMessage(kStrOutputNotCreated, MessageIcon::Error, {outName});
      return false;
    }
    setup.output = std::make_unique<StreamSink>(std::move(own), std::move(w), part, outName,
                                                p.heightPx, p.lineBytes);
  }

  // The working copy: the raw image the document works on.
  if (p.workingCopy) {
    std::string temp;
    bool made = MakeTempTiffName(WorkingFolder(settings.misc), temp);
    std::unique_ptr<LineWriter> w;
    auto copy = WriterRecord(*image);
    if (made) {
      copy->outputFormat = 1;
      copy->sourcePath = temp;
      copy->kind = static_cast<ImageKind>(p.workingCopyKind);
      w = OpenStream(copy.get(), temp, false, texts);
    }
    if (w) {
      SetRawImageFile(image, temp);
      image->sourceForm = SF_RAW_FILE;
      setup.workingCopy = std::make_unique<StreamSink>(std::move(copy), std::move(w), temp,
                                                       std::string(), p.heightPx, p.lineBytes);
    } else {
      host.ShowMessage(kStrTempCopyFailed, MessageIcon::Exclamation);
    }
  }

  return true;
}

FilterSet InScanFilterSet(uint32_t bits) { return FiltersOf(bits); }

bool SaveAutoPalette(CQuantise& quantiser, int32_t colourMode, uint8_t header) {
  const int colours = colourMode == 2 ? 16 : 256;
  auto pal = std::make_unique<PaletteFile>();
  int count = 0;
  std::vector<uint8_t> rgb(768, 0);
  const bool made = quantiser.MakePalette(colours, &count, pal->Lookup, rgb.data(), nullptr) == 1;
  count = std::clamp(count, 1, colours);
  pal->Header = header;
  pal->N = static_cast<uint8_t>(count - 1);
  std::memcpy(pal->Palette, rgb.data(), 768);
  pal->M = static_cast<uint8_t>(count - 1);
  for (int i = 0; i < 256; ++i) pal->Map[i] = static_cast<uint8_t>(i < count ? i : 0);
  std::memcpy(pal->OutputPalette, rgb.data(), 768);
  const std::string path = DataFolder() + (colourMode == 2 ? "/AutoPalette16.tmp" : "/AutoPalette256.tmp");
  return made && SavePaletteFile(path, *pal);
}

ScanPipelineSetup BasePipelineSetup(ScanHost& host, ImageState* image, const ScanPlan& p) {
  SettingsStore& settings = host.Settings();
  const ScanSettingsRecord& s = settings.scan;
  ScanPipelineSetup setup;
  setup.host = &host;
  setup.image = image;
  setup.lineBytes = p.lineBytes;
  setup.height = p.heightPx;
  setup.xDpi = p.xDpi;
  setup.yDpi = p.yDpi;
  setup.widthPx = p.widthPx;
  setup.kind = static_cast<uint16_t>(p.colourMode);
  setup.plainTiff = s.OutputIsPlainTiff != 0;
  setup.noPad = s.NoPadOutput != 0;
  // A white line of a palette scan is the palette's lightest colour.
  if (p.paletteMode) setup.whiteIndex = LightestIndex(*image, p.colourMode == 2 ? 16 : 256);
  // At the end an automatic-size scan's measured length (hundredths of an inch) goes to the
  // settings, on the frame's thread: the read thread only measures it.
  if (s.SizeMode == 0 && p.yDpi > 0) {
    const int32_t yDpi = p.yDpi;
    setup.onFinished = [&host, &settings, yDpi](const ScanResult& r) {
      const auto length = static_cast<int32_t>(r.linesReceived / (yDpi / 100.0));
      host.ChangeSettings([&settings, length] { settings.scan.CustomLength = length; });
    };
  }
  return setup;
}


// ----- the session --------------------------------------------------------------------

namespace {

// The working scan window the frame and the pre-scans read.
void SetWindowArea(_WINDOWSIZES& window, const ScanArea& a) {
  window = _WINDOWSIZES{};
  window.Width = a.width;
  window.Length = a.length;
  window.Left = a.left;
  window.Top = a.top;
}

}  // namespace

bool ScanSession::Abort(const PlanError& e) {
  host_.WaitCursor(false);
  if (e.stringId == kStrInvalidArgument)
    host_.ShowMessage(kStrInvalidArgumentText, e.icon, {e.detailId ? LoadString(e.detailId) : e.text});
  else if (e.stringId == kStrJpegTooHigh)
    host_.ShowMessage(kStrJpegTooHigh, MessageIcon::Exclamation, {std::string("JPEG"), int64_t{32767}});
  else if (e.stringId == kStrPaletteUnreadable || e.stringId == kStrColourTableRefused)
    host_.ShowMessage(e.stringId, e.icon, {e.text});  // the file, or the scanner's word
  else if (e.stringId != 0)
    host_.ShowMessage(e.stringId, e.icon, e.args);
  else if (!e.text.empty())
    host_.ShowText(e.text, "", e.icon);
  return false;
}

namespace {

// The existing files a scan by the host's settings would replace.
std::vector<std::string> ExistingOutputs(ScanHost& host, const SplitPageNames& split) {
  const ScanSettingsRecord& s = host.Settings().scan;
  const std::string outName = TextField(s.OutputFileName);
  std::vector<std::string> names{outName};
  // A scan split into two pages at its acceptance writes those pages' files too.
  if (s.PaperEndDetection == 1 && host.Settings().split.enabled == 1 && split) names = split(outName, s);
  std::erase_if(names, [](const std::string& n) { return n.empty() || ::access(n.c_str(), R_OK) != 0; });
  return names;
}

}  // namespace

bool ReplaceQuestion::Ask(ScanHost& host, const SplitPageNames& split) {
  agreed_.clear();
  for (const std::string& n : ExistingOutputs(host, split)) {
    if (!host.AskYesNo(kStrOverwrite, n)) {
      agreed_.clear();
      return false;
    }
    agreed_.push_back(n);
  }
  return true;
}

bool ScanSession::MayOverwrite() {
  for (const std::string& n : ExistingOutputs(host_, splitPageNames)) {
    if (std::find(agreedReplacements.begin(), agreedReplacements.end(), n) != agreedReplacements.end()) continue;
    if (!host_.AskYesNo(kStrOverwrite, n)) return false;
  }
  return true;
}

// Palette scans: the palette file, the tone filters on its colours, the table to the scanner.
bool ScanSession::LoadPalette(const ScanPlan& p, ImageState& image, std::vector<uint8_t>& lookup) {
  if (p.paletteIsAuto) image.paletteFilePath = p.paletteFile;
  auto pal = std::make_unique<PaletteFile>();
  if (!LoadPaletteFile(p.paletteFile, *pal, image.palette.data())) {
    // Scanning with a palette that was not read would give an image of unknown colours.
    return Abort(PlanError{kStrPaletteUnreadable, p.paletteFile});
  }
  lookup.assign(pal->Lookup, pal->Lookup + kLookupTableSize);
  FilterTarget target{p.colourMode, static_cast<size_t>(p.lineBytes), image.palette.data()};
  FilterChain chain = BuildFilterChain(ChainPurpose::PointPreview, InScanFilterSet(p.paletteFilters),
                                       host_.Settings().Filters(), target);
  if (!chain.Complete()) return Abort(PlanError{kStrScanFiltersUnmade, {}});
  chain.ApplyToPalette();
  image.palette2 = image.palette;
  return true;
}

bool ScanSession::Start(ImageState* image, std::unique_ptr<ScanPipeline>& pipeline) {
  if (!image) return false;
  // The start runs on the frame's thread and is the only part of a scan that reads or
  // changes the settings; the scan's threads get copies (the pipeline's set-up, the filters'
  // records) and hand back what they learn through ScanHost::ChangeSettings.
  SettingsStore& settings = host_.Settings();
  ScanSettingsRecord& s = settings.scan;
  const std::string outName = TextField(s.OutputFileName);
  if (!MayOverwrite()) return false;

  // The scan area.
  settings.scanWindow = _WINDOWSIZES{};
  std::optional<ScanArea> autoArea;
  if (s.SizeMode == 0) {
    autoArea = backend_.MeasureArea(s);
    if (!autoArea) return false;
    SetWindowArea(settings.scanWindow, *autoArea);
  }
  std::vector<std::string>& list = ResolutionList();
  ScanPlanInput in{s, ScanToolRecordsOf(settings), settings.paperSizes, list, autoArea, DataFolder()};
  PlanError error;
  const std::optional<ScanArea> area = ResolveScanArea(in, &error);
  if (!area) return Abort(error);
  SetWindowArea(settings.scanWindow, *area);

  if ((s.AutoPalette16 && s.ColourMode == 2) || (s.AutoPalette256 && s.ColourMode == 1)) {
    if (!backend_.PaletteScan(*area, s.ColourMode)) return false;
  }

  // The plan, and what it writes back to the settings.
  std::optional<ScanPlan> plan = backend_.Plan(in, &error);
  if (!plan) return Abort(error);
  ApplyPlanToSettings(*plan, s, settings.threshold);
  backend_.ApplyToSettings(s);
  if (plan->checkDiskSpace) {
    if (!host_.HasFreeSpace(outName, plan->outputBytes)) return Abort(PlanError{kStrNoSpaceOutput, {}});
    if (!host_.HasFreeSpace(WorkingFolder(settings.misc), plan->outputBytes)) return Abort(PlanError{kStrNoSpaceWorking, {}});
  }
  const ScanPlan& p = *plan;

  DescribeScanImage(p, outName, image);
  std::vector<uint8_t> lookup;
  if (p.paletteMode && !LoadPalette(p, *image, lookup)) return false;
  // The view watching the record shows the page to come whole (the start runs on the
  // frame's thread, where the views are).
  image->viewers.Tell(orb::PixelsRenewed{false});

  // The scanner's tables and parameters.
  host_.WaitCursor(true);
  if (!backend_.Configure(lookup, &error)) return Abort(error);
  CancelFlag.store(0);
  s.ScanStartTime = static_cast<int64_t>(host_.GetClock().WallTime());
  bool started = false;
  auto fail = [&](const PlanError& e) {
    backend_.Abandon(started);
    return Abort(e);
  };
  if (backend_.StartsBeforeSinks()) {
    if (!backend_.Start()) return fail(PlanError{});
    started = true;
  }

  // The pipeline: the family's reader, the in-scan filters in processing order, the sinks.
  ScanPipelineSetup setup = BasePipelineSetup(host_, image, p);
  backend_.CompleteSetup(setup, *image);
  {
    const int32_t blockLines = setup.linesPerBlock > 0 ? setup.linesPerBlock : ScanPipeline::kLinesPerBlock;
    const FilterSettings filters = settings.Filters();
    const FilterSet on = InScanFilterSet(p.inScanFilters);
    FilterTarget target{p.colourMode, static_cast<size_t>(p.lineBytes), nullptr,
                        static_cast<size_t>(blockLines) * static_cast<size_t>(p.lineBytes)};
    setup.toneChain = BuildFilterChain(ChainPurpose::ScanTone, on, filters, target, stageFactory);
    setup.bilevelChain = BuildFilterChain(ChainPurpose::ScanBilevel, on, filters, target, stageFactory);
  }
  // The scan would miss a filter the user switched on: it ends before its first line.
  if (!setup.toneChain.Complete() || !setup.bilevelChain.Complete())
    return fail(PlanError{kStrScanFiltersUnmade, {}});
  setup.trace = trace;

  SetDisplayMode(StatusBit::FittedDisplay);
  if (IDisplaySink* d = host_.Display()) {
    d->BeginProgressiveDisplay(image);
    d->DrawIncomingBand(IDisplaySink::kStepStart, nullptr, 0);
  }
  // A start that fails from here lets go of everything it made: writers and their files,
  // the working copy, filters and buffers; no thread runs.
  auto undo = [&] {
    setup = ScanPipelineSetup{};
    SetRawImageFile(image, std::string());
    if (IDisplaySink* d = host_.Display()) d->EndProgressiveDisplay();
  };
  if (!OpenScanSinks(host_, image, p, outName, setup)) {
    undo();
    return fail(PlanError{});
  }
  if (!started) {
    if (!backend_.Start()) {
      undo();
      return fail(PlanError{});
    }
    started = true;
  }
  pipeline = std::make_unique<ScanPipeline>(std::move(setup));
  pipeline->Start();
  host_.WaitCursor(false);
  return true;
}

}  // namespace orb
