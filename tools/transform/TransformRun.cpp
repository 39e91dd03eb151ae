/*
 * Implements what the geometry and colour tools share: tests on pixel kinds, the white value and
 * result kind, SourceLines over the engine's read stream, NewVersion over the version writer,
 * progress and cancel helpers, and the run of a transform on the active image. SourceLines keeps
 * its own count of delivered lines, which Next's height check, SkipTo and Pass all rely on.
 * NewVersion's calls go Begin, StartOutput, then Write or Space and Commit, then Keep. Each writer
 * failure becomes the write-failed message.
 */
#include "tools/transform/TransformRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "engine/EngineHost.h"
#include "engine/SharedRoutines.h"
#include "engine/ToolSettings.h"
#include "platform/Files.h"

namespace orb::tools {
int32_t StreamPixelBytes(int kind) { return kind == IK_RGB ? 3 : 1; }
bool IsBilevelKind(int kind) { return kind == IK_BW || kind == IK_BW_FROM_GREEN; }
bool IsPaletteKind(int kind) { return kind == IK_PALETTE256 || kind == IK_PALETTE16; }

uint8_t WhiteIndex(const ImageState& image) {
  if (!IsPaletteKind(image.kind)) return 255;
  const int colours = image.kind == IK_PALETTE16 ? 16 : 256;
  // White, else the brightest colour: an index past the palette's colours would draw black.
  int best = colours - 1, bestSum = -1;
  // Scans from the last index down, so the highest white index wins, and the strict comparison
  // keeps the highest index among equally bright colours: with indexes 3 and 15 both at
  // 250,250,250, 15 is taken first and 3 never exceeds it.
  for (int i = colours - 1; i >= 0; --i) {
    const PaletteEntry& e = image.palette[static_cast<size_t>(i)];
    const int sum = (e.red & 0xFF) + (e.green & 0xFF) + (e.blue & 0xFF);
    if (sum == 3 * 255) return static_cast<uint8_t>(i);
    if (sum > bestSum) best = i, bestSum = sum;
  }
  return static_cast<uint8_t>(best);
}

ImageKind GeometryResultKind(const ImageState& source, const BWThresholdRecord& threshold, bool* keptGrey) {
  if (keptGrey) *keptGrey = false;
  if (!IsBilevelKind(source.kind)) return source.kind;
  // Grey is kept only for a version in state VS_NORMAL with the software threshold set or
  // thresholding type 2.
  const bool grey =
      source.state == VS_NORMAL && (threshold.SoftwareThreshold != 0 || threshold.ThresholdingType == 2);
  if (keptGrey) *keptGrey = grey;
  return grey ? IK_BW_SAVED_AS_4 : IK_BW;
}

// ----- SourceLines

bool SourceLines::Open() {
  reader_ = std::make_unique<LineReader>(source_);
  // open_ is set before the open's result is known, so Close and the destructor close the stream
  // even when opening failed.
  open_ = true;
  return OpenReadStream(reader_.get(), kReadSequential) == kReadOpenOk;
}

bool SourceLines::Next(uint8_t* line) {
  // Stops at the image's height whatever the stream could still deliver.
  if (!open_ || read_ >= source_->height) return false;
  if (ReadLines(reader_.get(), line, kReadSequential, 0) != 1) return false;
  ++read_;
  return true;
}

bool SourceLines::SkipTo(int64_t y, uint8_t* line) {
  while (read_ <= y) {
    if (!Next(line)) return false;
  }
  return true;
}

int32_t SourceLines::Held() const { return open_ ? HeldLines(reader_.get()) : 0; }

bool SourceLines::LinesInFile(int64_t count, int* fd, uint64_t* offset) const {
  int64_t lines = 0;
  return open_ && NextLinesInFile(reader_.get(), fd, offset, &lines) && lines >= count;
}

void SourceLines::Pass(int32_t count) {
  if (!open_ || count <= 0) return;
  PassLines(reader_.get(), count);
  // Counting passed lines keeps Next's height check and SkipTo in step after lines were taken
  // straight from the file.
  read_ += count;
}

void SourceLines::Close() {
  if (!open_) return;
  CloseReadStream(reader_.get());
  reader_.reset();
  open_ = false;
}

// ----- NewVersion

ApplyResult NewVersion::Fail(int msg, const std::string& arg) {
  Notify(msg, MessageIcon::Error, {MessageArg{arg}});
  return ApplyResult::Failed;
}

ApplyResult NewVersion::FailWrite() {
  // Names the version's file, or the temp files folder when the writer has no path yet.
  return Fail(kMsgApplyWriteFailed, Path().empty() ? TempFilesFolder() : Path());
}

ApplyResult NewVersion::Begin(const VersionShape& shape) {
  if (shape.width <= 0 || shape.height <= 0) return ApplyResult::NoImage;
  if (!writer_.Describe(orb::VersionShape{shape.kind, shape.width, shape.height})) return ApplyResult::NoImage;
  // The new version's lines are written as they are: nothing is left to threshold.
  Image()->thresholdPending = 0;
  // Kept for StartOutput, where 0 asks the writer for the version's own size.
  spaceNeeded_ = shape.spaceNeeded;
  return ApplyResult::Applied;
}

ApplyResult NewVersion::StartOutput() {
  return OpenVersion(writer_, spaceNeeded_ ? spaceNeeded_ : orb::VersionWriter::kItsOwnSize);
}

ApplyResult NewVersion::Write(const uint8_t* lines, int32_t count) {
  return writer_.Write(lines, count) == 0 ? ApplyResult::Applied : FailWrite();
}

ApplyResult NewVersion::Commit(int32_t count) {
  return writer_.Commit(count) == 0 ? ApplyResult::Applied : FailWrite();
}

ApplyResult NewVersion::Keep(uint32_t lastOperation) {
  return writer_.Keep(lastOperation) ? ApplyResult::Applied : FailWrite();
}

// ----- helpers

RunProgress::RunProgress(const ApplyProgressFactory& factory, int captionId, int lines) {
  // Without a factory p_ stays null and Step does nothing.
  if (factory) p_ = factory(captionId, lines);
}

bool PumpAndCheckCancel() {
  PumpMessages();
  return IsCancelled();
}

bool TryAllocate(std::vector<uint8_t>& v, size_t bytes, uint8_t fill) {
  try {
    v.assign(bytes, fill);
    return true;
  } catch (const std::bad_alloc&) {
    // Leaves the buffer empty, so callers see no part-filled buffer.
    v.clear();
    return false;
  }
}

}  // namespace orb::tools

#include "tools/ToolDocumentHost.h"

namespace orb::tools {

int ApplyTransformToActive(ToolDocumentHost& h, const TransformFn& fn, const RegionMap& region) {
  ToolDocumentHost* host = &h;
  ImageState* source = host->ActiveImage();
  if (!source) return -1;
  const PixelRect old = host->RegionShown(*source);
  ApplyProgressFactory progress = [host](int caption, int lines) { return host->MakeProgress(caption, lines); };
  // Cleared before the run so that an earlier Esc does not stop this one.
  CancelFlag = 0;
  ApplyOutcome out = fn(source, progress);
  // Returns before any view update: nothing changed.
  if (out.result == ApplyResult::NoImage || out.result == ApplyResult::NoRoom) return -1;
  // Cancelled and failed runs keep the working image but still refresh view, title and thumbnail.
  if (out.result == ApplyResult::Applied) host->SetWorkingImage(out.working);
  host->ImageChanged();
  host->UpdateView(kViewHintWholeImage);
  // The view watching the source goes on showing what it showed, and shows the result's
  // part mapped from it.
  const bool mapped = out.result == ApplyResult::Applied && region;
  source->viewers.Tell(RegionKept{old, mapped ? out.working : nullptr, mapped ? region : RegionMap{}});
  host->UpdateView(kViewHintRedraw);
  return 0;
}

}  // namespace orb::tools
