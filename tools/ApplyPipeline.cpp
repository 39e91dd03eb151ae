#include "tools/ApplyPipeline.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/SharedRoutines.h"
#include "engine/ToolSettings.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "engine/resample/WorkerPool.h"
#include "platform/Files.h"
#include "tools/ToolTable.h"

namespace orb::tools {
namespace {

constexpr size_t kStripBytes = size_t{1} << 20;
constexpr int32_t kMaxStripLines = 256;

constexpr int kCaptionMirror = 33019;
constexpr int kCaptionInvert = 33028;
constexpr int kCaptionSharpen = 33032;
constexpr int kCaptionBlur = 33034;
constexpr int kCaptionNoise = 33036;
constexpr int kCaptionDespeckle = 33038;

bool IsBilevelKind(int kind) { return kind == IK_BW || kind == IK_BW_FROM_GREEN; }

// A black and white version of a scan that the program thresholds itself stays grey (kind
// 10) and is thresholded on its way out; any other becomes plain black and white.
bool KeepsGreyForThreshold(const ImageState& n, const BWThresholdRecord& threshold) {
  return n.state == VS_NORMAL && (threshold.SoftwareThreshold != 0 || threshold.ThresholdingType == 2);
}

// Sets the new version's kind and tells whether its lines are to be thresholded first.
bool ApplyKindRule(const ApplyPlan& plan, const ImageState& source, ImageState& n,
                   const BWThresholdRecord& threshold) {
  const bool bilevelSource = IsBilevelKind(source.kind) || source.kind == IK_BW_SAVED_AS_4;
  if (plan.kindRule == KindRule::Keep) return false;
  if (plan.kindRule == KindRule::Bilevel && !IsBilevelKind(source.kind)) return false;
  if (plan.kindRule == KindRule::Despeckle && !bilevelSource) return false;
  const bool grey = KeepsGreyForThreshold(n, threshold);
  // The negative of a scan thresholded here at a level is the negative of the black and
  // white it shows, not of its grey (inverted grey thresholded at the same level moves every
  // pixel near the level): the grey is thresholded first and the result is plain black and
  // white. A diffused scan keeps its grey: its negative is the diffusion of the negative grey.
  if (grey && threshold.ThresholdingType != 2 && plan.filter == FilterKind::Invert && plan.filters.Empty()) {
    n.kind = IK_BW;
    return true;
  }
  n.kind = grey ? IK_BW_SAVED_AS_4 : IK_BW;
  if (grey) n.edited = 1;
  return grey && plan.kindRule == KindRule::Despeckle;
}

// Black and white lines of one byte a pixel turned to their negative.
void NegateBilevel(uint8_t* lines, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) lines[i] = lines[i] ? 0 : 255;
}

class NullProgress final : public IApplyProgress {
 public:
  void Step(int) override {}
};

// One run: owns what it opens and undoes it unless it is kept.
class ApplyRun {
 public:
  ApplyRun(ImageState* source, const ApplyPlan& plan, const FilterSettings& settings, const TiffTexts& texts,
           const LineTransform* transform = nullptr)
      : source_(source), plan_(plan), settings_(settings), transform_(transform),
        out_(source, VersionPlace::Chain, VersionFile::OwnTiff, texts) {}
  ~ApplyRun() { CloseReader(); }

  ApplyOutcome Run(const ApplyProgressFactory& progress);

 private:
  ApplyResult Prepare();
  ApplyResult Stream(IApplyProgress& progress);
  ApplyResult StreamTransform(IApplyProgress& progress);
  bool OpenStreams();
  ApplyResult WriteOut(const uint8_t* lines, int32_t count, IApplyProgress& progress);
  bool HasWriteSpace();
  ApplyResult CommitInPlace(uint8_t* lines, int32_t skip, int32_t count, IApplyProgress& progress);
  void CloseReader();
  ApplyResult Fail(int msg, const std::string& arg) {
    Notify(msg, MessageIcon::Error, {MessageArg{arg}});
    return ApplyResult::Failed;
  }

  ImageState* source_;
  ApplyPlan plan_;
  FilterSettings settings_;
  const LineTransform* transform_;
  VersionWriter out_;
  ImageState* new_ = nullptr;
  std::unique_ptr<LineReader> reader_;
  bool thresholdFirst_ = false;
  bool readerOpen_ = false;
};

// The new version is described whole (kind, palette) before its file is opened.
ApplyResult ApplyRun::Prepare() {
  if (!out_.Describe(VersionShape{source_->kind, source_->width, source_->height})) return ApplyResult::NoImage;
  new_ = out_.Image();
  if (transform_) {
    transform_->prepare(*source_, *new_);
  } else {
    thresholdFirst_ = ApplyKindRule(plan_, *source_, *new_, settings_.threshold);
    if (plan_.resultKind >= 0) new_->kind = static_cast<ImageKind>(plan_.resultKind);
  }
  out_.FollowKind();
  return ApplyResult::Applied;
}

ApplyOutcome ApplyRun::Run(const ApplyProgressFactory& progress) {
  ApplyResult r = Prepare();
  if (r != ApplyResult::Applied) return {r, source_};
  std::unique_ptr<IApplyProgress> p = progress ? progress(plan_.captionId, new_->height) : nullptr;
  NullProgress none;
  r = transform_ ? StreamTransform(p ? *p : none) : Stream(p ? *p : none);
  CloseReader();
  if (r == ApplyResult::Applied && !out_.Keep(plan_.lastOperation)) r = Fail(kMsgApplyWriteFailed, out_.Path());
  if (r != ApplyResult::Applied) return {r, source_};
  return {ApplyResult::Applied, new_};
}

ApplyResult ApplyRun::Stream(IApplyProgress& progress) {
  const size_t lineBytes = static_cast<size_t>(new_->storedLineWidth);
  const int32_t strip = StripLines(lineBytes);
  FilterSet on = plan_.filters.Empty() ? FilterSet{plan_.filter} : plan_.filters;
  if (thresholdFirst_) on.Add(FilterKind::Threshold);
  const int32_t filterKind = plan_.resultKind >= 0 ? source_->kind : new_->kind;
  FilterTarget target{filterKind, lineBytes, new_->palette.data(), lineBytes * static_cast<size_t>(strip),
                      new_->width};
  const bool palette = new_->kind == IK_PALETTE256 || new_->kind == IK_PALETTE16;
  // A palette image's filters remap its own colours once (the working palette may hold the
  // display's previews of the pending filters); those are the new version's own colours.
  if (palette) new_->palette = new_->palette2;
  // The negative of a scan thresholded here is taken of its thresholded lines: the tools'
  // order would invert the grey before the threshold.
  const bool negateAfter = thresholdFirst_ && plan_.filter == FilterKind::Invert && plan_.filters.Empty();
  if (negateAfter) on = FilterSet{FilterKind::Threshold};
  FilterChain chain = BuildFilterChain(ChainPurpose::Tool, on, settings_, target);
  if (!chain.Complete()) {
    Notify(kStrFiltersUnmade, MessageIcon::Error);
    return ApplyResult::Failed;
  }
  if (palette) {
    chain.ApplyToPalette();
    new_->palette2 = new_->palette;
  }
  // The description is complete: the file's header is written from it.
  const ApplyResult opened = OpenVersion(out_, VersionWriter::kItsOwnSize);
  if (opened != ApplyResult::Applied) return opened;
  progress.Begin(new_);  // the new version's colours are its own from here on

  reader_ = std::make_unique<LineReader>(source_);
  if (OpenReadStream(reader_.get(), kReadSequential) != kReadOpenOk) return Fail(kMsgApplyReadFailed, source_->sourcePath);
  readerOpen_ = true;

  // Lines the write stream takes as they are are read, filtered and left in its own buffer;
  // the others go through one band, made once for the whole run.
  const bool inPlace = SourceLineBytes(*source_) == static_cast<int32_t>(lineBytes) && HasWriteSpace();
  std::vector<uint8_t> band;
  try {
    if (!inPlace) band.resize(lineBytes * static_cast<size_t>(strip));
  } catch (const std::bad_alloc&) {
    return Fail(kMsgApplyWriteFailed, out_.Path());
  }
  const int delay = chain.Delay();
  // The process's pool, made once; its threads sleep between strips and between runs.
  WorkerPool* pool = nullptr;
  if (LinesApart(chain, filterKind)) {
    try {
      pool = SharedWorkerPool();
    } catch (const std::exception&) {
      pool = nullptr;  // no threads: this one does it all
    }
  }
  int64_t read = 0;
  while (read < new_->height) {
    PumpMessages();
    if (IsCancelled()) return ApplyResult::Cancelled;
    int32_t room = strip;
    uint8_t* lines = inPlace ? out_.Space(&room) : band.data();
    if (!lines || room <= 0) return Fail(kMsgApplyWriteFailed, out_.Path());
    const int32_t n = static_cast<int32_t>(std::min<int64_t>({strip, room, new_->height - read}));
    if (ReadLineRun(reader_.get(), lines, n, lineBytes) != n) return Fail(kMsgApplyReadFailed, source_->sourcePath);
    ProcessInParts(chain, pool, lines, static_cast<size_t>(n), lineBytes);
    if (negateAfter) NegateBilevel(lines, static_cast<size_t>(n) * lineBytes);
    // Band line j carries stream line read + j - delay: the first `delay` lines of the
    // stream bring nothing out yet.
    const int64_t skip = std::clamp<int64_t>(delay - read, 0, n);
    read += n;
    const ApplyResult w = inPlace ? CommitInPlace(lines, static_cast<int32_t>(skip), n, progress)
                                  : WriteOut(lines + skip * lineBytes, static_cast<int32_t>(n - skip), progress);
    if (w != ApplyResult::Applied) return w;
  }
  if (delay > 0) {
    std::vector<uint8_t> rest(static_cast<size_t>(delay) * lineBytes);
    const int64_t got = chain.Flush(rest.data(), rest.size());
    if (got < 0) return Fail(kMsgApplyWriteFailed, out_.Path());
    if (negateAfter) NegateBilevel(rest.data(), static_cast<size_t>(got) * lineBytes);
    return WriteOut(rest.data(), static_cast<int32_t>(got), progress);
  }
  return ApplyResult::Applied;
}

bool ApplyRun::OpenStreams() {
  if (OpenVersion(out_, VersionWriter::kItsOwnSize) != ApplyResult::Applied) return false;
  reader_ = std::make_unique<LineReader>(source_);
  if (OpenReadStream(reader_.get(), kReadSequential) != kReadOpenOk) {
    Fail(kMsgApplyReadFailed, source_->sourcePath);
    return false;
  }
  readerOpen_ = true;
  return true;
}

ApplyResult ApplyRun::StreamTransform(IApplyProgress& progress) {
  const size_t inBytes = static_cast<size_t>(SourceLineBytes(*source_));
  const size_t outBytes = static_cast<size_t>(new_->storedLineWidth);
  const int32_t strip = StripLines(std::max(inBytes, outBytes));
  if (!OpenStreams()) return ApplyResult::Failed;
  progress.Begin(new_);
  std::vector<uint8_t> in, out;
  try {
    in.resize(inBytes * static_cast<size_t>(strip));
    out.resize(outBytes * static_cast<size_t>(strip));
  } catch (const std::bad_alloc&) {
    return Fail(kMsgApplyWriteFailed, out_.Path());
  }
  for (int64_t done = 0; done < new_->height;) {
    PumpMessages();
    if (IsCancelled()) return ApplyResult::Cancelled;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(strip, new_->height - done));
    if (ReadLineRun(reader_.get(), in.data(), n, inBytes) != n) return Fail(kMsgApplyReadFailed, source_->sourcePath);
    transform_->convert(in.data(), n, out.data());
    done += n;
    const ApplyResult w = WriteOut(out.data(), n, progress);
    if (w != ApplyResult::Applied) return w;
  }
  return ApplyResult::Applied;
}

bool ApplyRun::HasWriteSpace() {
  int32_t room = 0;
  return out_.Space(&room) != nullptr;
}

// `count` lines filtered in the write stream's buffer at `lines`, of which the first `skip`
// carry nothing yet (a delayed filter's start): the others move up over them.
ApplyResult ApplyRun::CommitInPlace(uint8_t* lines, int32_t skip, int32_t count, IApplyProgress& progress) {
  const size_t lb = static_cast<size_t>(new_->storedLineWidth);
  int32_t keep = count - skip;
  if (keep <= 0) return ApplyResult::Applied;
  if (skip > 0) std::memmove(lines, lines + static_cast<size_t>(skip) * lb, static_cast<size_t>(keep) * lb);
  // Never more lines than the image has, as WriteOut.
  keep = static_cast<int32_t>(std::min<int64_t>(keep, new_->height - out_.Written()));
  progress.Lines(lines, keep);
  if (out_.Commit(keep) != 0) return Fail(kMsgApplyWriteFailed, out_.Path());
  progress.Step(keep);
  return ApplyResult::Applied;
}

ApplyResult ApplyRun::WriteOut(const uint8_t* lines, int32_t count, IApplyProgress& progress) {
  // Never more lines than the image has (a filter handing out extra lines would make a
  // taller file than its header says).
  count = static_cast<int32_t>(std::min<int64_t>(count, new_->height - out_.Written()));
  if (count <= 0) return ApplyResult::Applied;
  progress.Lines(lines, count);
  if (out_.Write(lines, count) != 0) return Fail(kMsgApplyWriteFailed, out_.Path());
  progress.Step(count);
  return ApplyResult::Applied;
}

void ApplyRun::CloseReader() {
  if (readerOpen_) {
    CloseReadStream(reader_.get());
    readerOpen_ = false;
  }
  reader_.reset();
}

}  // namespace

ApplyResult OpenVersion(VersionWriter& writer, uint64_t needed) {
  switch (writer.Open(TempFilesFolder(), needed)) {
    case VersionOpen::Opened:
      return ApplyResult::Applied;
    case VersionOpen::NoRoom:
      Notify(kMsgApplyNoRoom, MessageIcon::Error);
      CancelFlag = 1;
      return ApplyResult::NoRoom;
    case VersionOpen::NoName:
      Notify(kMsgApplyWriteFailed, MessageIcon::Error, {MessageArg{TempFilesFolder()}});
      return ApplyResult::Failed;
    case VersionOpen::Failed:
      break;
  }
  Notify(kMsgApplyWriteFailed, MessageIcon::Error, {MessageArg{writer.Path()}});
  return ApplyResult::Failed;
}

int32_t SourceLineBytes(const ImageState& image) {
  // A record whose stored line width was never set still reads whole lines.
  return std::max({image.storedLineWidth, StoredLineWidthFor(image.kind, image.width), 1});
}

int32_t StripLines(size_t lineBytes) {
  if (lineBytes == 0) return 1;
  return static_cast<int32_t>(std::clamp<size_t>(kStripBytes / lineBytes, 1, kMaxStripLines));
}

ApplyPlan InvertApply() { return {FilterKind::Invert, kCaptionInvert, kOpInvert, KindRule::Bilevel}; }
ApplyPlan MirrorApply() { return {FilterKind::Mirror, kCaptionMirror, kOpMirror, KindRule::Bilevel}; }
ApplyPlan NoiseRemovalApply() { return {FilterKind::NoiseRemoval, kCaptionNoise, kOpNoiseRemoval, KindRule::Keep}; }
ApplyPlan SharpenApply(int32_t level) {
  return level > 0 ? ApplyPlan{FilterKind::Sharpen, kCaptionSharpen, kOpSharpen, KindRule::Keep}
                   : ApplyPlan{FilterKind::Sharpen, kCaptionBlur, kOpBlur, KindRule::Keep};
}
ApplyPlan DespeckleApply() {
  return {FilterKind::Despeckle, kCaptionDespeckle, kOpDespeckle, KindRule::Despeckle};
}

ApplyOutcome RunApplyPipeline(ImageState* working, const ApplyPlan& plan, const FilterSettings& settings,
                              const TiffTexts& texts, const ApplyProgressFactory& progress) {
  if (!working || working->width <= 0 || working->height <= 0) return {ApplyResult::NoImage, working};
  CancelFlag = 0;
  ApplyRun run(working, plan, settings, texts);
  return run.Run(progress);
}

ApplyOutcome RunLineTransform(ImageState* working, const ApplyPlan& plan, const LineTransform& transform,
                              const TiffTexts& texts, const ApplyProgressFactory& progress) {
  if (!working || working->width <= 0 || working->height <= 0) return {ApplyResult::NoImage, working};
  CancelFlag = 0;
  // A line transform makes no filter: the run is given no settings to make them from.
  ApplyRun run(working, plan, FilterSettings{}, texts, &transform);
  return run.Run(progress);
}

}  // namespace orb::tools
