/*
 * Writes the joined image to disk. JoinRun checks that the output is not one of the items and that
 * its folder has room, and in two-point alignment with two items it turns item 1 first. It then
 * reads each item's newest record line by line and composes every output line on a white
 * background. Lines go to a temporary TIFF beside the target, which replaces the target only after
 * every line is written and the file is closed and flushed; any failure unlinks it instead. In
 * seam mode FindSeamWidth measures, per line, how many pixels repeat across the seam, and
 * CopySeamLine leaves that many out.
 */
#include "tools/join/JoinOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "platform/Files.h"

namespace orb::join {
namespace {

namespace fs = std::filesystem;

// Most pixels compared on each side of the seam; FindSeamWidth's window arrays have this length.
constexpr int32_t kSeamWindow = 128;
// How far a measured seam width may stray from the expected one before the expected one replaces
// it; also the expected width below which the first line takes it outright.
constexpr int32_t kSeamSlack = 64;

// Brightness of pixel x in a packed 3-byte line, as the sum of its bytes (0 to 765).
int32_t PixelSum(const uint8_t* line, int32_t x) {
  const uint8_t* p = line + static_cast<size_t>(x) * 3;
  return p[0] + p[1] + p[2];
}

// Two existing paths are compared by identity, so links and other spellings of one file match;
// when either is missing, as a new output is, the normalized paths are compared instead.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// A bare file name lies in the current folder, hence "." rather than an empty path.
std::string FolderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// One item during the join: its newest record, read by line number.
struct ItemStream {
  ImageState* image = nullptr;
  std::unique_ptr<LineReader> reader;
  std::vector<uint8_t> line;
  bool open = false;
};

// One join from check to rename; it holds references to the model and options, so it lives only
// inside WriteJoinedImage.
class JoinRun {
 public:
  JoinRun(JoinModel& model, const JoinOptions& options, IJoinProgress* progress)
      : model_(model), options_(options), progress_(progress) {}
  ~JoinRun() { Close(); }
  JoinReport Run();

 private:
  JoinResult Check();
  JoinResult Open();
  JoinResult Lines();
  void ComposeLine(int32_t y, uint8_t* out, int32_t& seamStored);
  bool Close();
  JoinResult Fail(int msg, const std::string& arg) {
    Notify(msg, MessageIcon::Error, {MessageArg{arg}});
    return JoinResult::Failed;
  }

  JoinModel& model_;
  const JoinOptions& options_;
  IJoinProgress* progress_;
  Rect extent_;
  std::vector<ItemStream> streams_;
  ImageState output_;
  std::string tempPath_;
  std::unique_ptr<LineWriter> writer_;
  bool writerOpen_ = false;
  int readFailed_ = -1;  // the item whose line could not be read
};

JoinResult JoinRun::Check() {
  for (const JoinItem& item : model_.items) {
    if (SameFile(item.image->sourcePath, options_.outputPath)) {
      Notify(kMsgJoinOutputIsItem, MessageIcon::Error, {MessageArg{options_.outputPath}});
      return JoinResult::OutputIsItem;
    }
  }
  extent_ = model_.OutputExtent(options_.cropToItems);
  if (IsEmpty(extent_)) return Fail(kMsgJoinWriteFailed, options_.outputPath);
  // Raw RGB size in 64 bits: 2000 x 1000 pixels needs 6,000,000 bytes.
  const uint64_t needed = static_cast<uint64_t>(extent_.Height()) * 3u * static_cast<uint64_t>(extent_.Width());
  if (!HasFreeDiskSpace(FolderOf(options_.outputPath), needed)) {
    Notify(kMsgJoinNoRoom, MessageIcon::Error);
    CancelFlag = 1;
    return JoinResult::NoRoom;
  }
  return JoinResult::Written;
}

JoinResult JoinRun::Open() {
  streams_.resize(model_.items.size());
  for (size_t i = 0; i < streams_.size(); ++i) {
    ItemStream& s = streams_[i];
    // The newest record carries any rotation or resampling made since the file was added.
    s.image = model_.items[i].Newest();
    s.reader = std::make_unique<LineReader>(s.image);
    if (OpenReadStream(s.reader.get(), kReadByNumber) != kReadOpenOk) {
      return Fail(kMsgJoinReadFailed, s.image->sourcePath);
    }
    // Set at once, so Close releases this reader even if a later item fails to open.
    s.open = true;
    s.line.assign(static_cast<size_t>(std::max(s.image->storedLineWidth, 3 * s.image->width)), 255);
  }
  // Beside the target, so that the finished file is renamed over it and a failure never
  // leaves a half-written image under the user's name.
  if (!MakeTempTiffName(FolderOf(options_.outputPath), tempPath_)) return Fail(kMsgJoinWriteFailed, options_.outputPath);
  output_.Description() = OwnTiffDescription(CanvasResolution(model_.canvas), IK_RGB, extent_.Width(), extent_.Height());
  output_.state = VS_OPENED;
  output_.outputFormat = OF_RAW_RGB_LE;
  output_.sourcePath = tempPath_;
  // O_EXCL makes creation fail rather than reuse an existing file of that name.
  output_.file.Adopt(OpenSharedFile(tempPath_, O_RDWR | O_CREAT | O_EXCL));
  if (output_.file.fd() < 0) return Fail(kMsgJoinWriteFailed, options_.outputPath);
  writer_ = std::make_unique<LineWriter>(&output_);
  writer_->tiffTexts = options_.texts;
  if (StartImageOutput(writer_.get()) != 0 || OpenWriteStream(writer_.get()) != 0) {
    return Fail(kMsgJoinWriteFailed, options_.outputPath);
  }
  writerOpen_ = true;
  return JoinResult::Written;
}

void JoinRun::ComposeLine(int32_t y, uint8_t* out, int32_t& seamStored) {
  const bool seam = model_.Mode() == kModeSeam;
  // The horizontal distance between A0 and B0 is the width expected to repeat across the seam.
  const int32_t expected = std::abs(model_.points[kA0].x - model_.points[kB0].x);
  // Items are copied in order, so where they overlap a later item covers an earlier one.
  for (size_t i = 0; i < streams_.size(); ++i) {
    const JoinItem& item = model_.items[i];
    const Rect t = item.Trimmed();
    // Rows outside the trimmed rectangle, or past the image's own height, keep the line's white
    // background.
    if (y < t.top || y >= t.bottom) continue;
    ItemStream& s = streams_[i];
    const int32_t row = y - item.rect.top;
    if (row < 0 || row >= s.image->height) continue;
    if (ReadLines(s.reader.get(), s.line.data(), kReadByNumber, row) != 1) {
      readFailed_ = static_cast<int>(i);
      // Stops this line; Lines reports the item through readFailed_.
      return;
    }
    // The item's own pixels, one to one, within its rectangle.
    const int32_t width = std::min(s.image->width, item.rect.Width());
    // from and to are the item columns kept after trimming; outX is where column `from` lands in
    // the output line, negative when it lies left of the extent.
    const int32_t from = item.trim.left;
    const int32_t to = width - item.trim.right;
    const int32_t outX = item.rect.left + item.trim.left - extent_.left;
    if (seam) {
      // Seam in the item's own columns. The gap before it is left out, so the rest of the line
      // shifts left and its last gap pixels stay white.
      const int32_t seamX = model_.points[kA1].x - item.rect.left;
      const int32_t gap = FindSeamWidth(s.line.data(), width, seamX, expected, seamStored);
      CopySeamLine(s.line.data(), from, to, seamX, gap, out, outX, extent_.Width());
    } else {
      // With the seam at `to` and no gap, the whole trimmed span is copied.
      CopySeamLine(s.line.data(), from, to, to, 0, out, outX, extent_.Width());
    }
  }
}

JoinResult JoinRun::Lines() {
  std::vector<uint8_t> out(static_cast<size_t>(extent_.Width()) * 3);
  // Each join finds its seam afresh.
  int32_t seamStored = 0;
  for (int32_t y = extent_.top; y < extent_.bottom; ++y) {
    // Keeps the interface responsive and lets a cancel take effect between lines; Run then unlinks
    // the temporary file.
    PumpMessages();
    if (IsCancelled()) return JoinResult::Cancelled;
    std::fill(out.begin(), out.end(), uint8_t{255});
    ComposeLine(y, out.data(), seamStored);
    if (readFailed_ >= 0) return Fail(kMsgJoinReadFailed, streams_[static_cast<size_t>(readFailed_)].image->sourcePath);
    if (WriteLines(writer_.get(), out.data(), static_cast<int64_t>(out.size())) != 0) {
      return Fail(kMsgJoinWriteFailed, options_.outputPath);
    }
    if (progress_) progress_->Step();
  }
  return JoinResult::Written;
}

// Can run twice (from Run, then the destructor) because each part clears its flag. Returns false
// when the write stream, the flush or the file close failed; the flush is skipped once something
// has already failed.
bool JoinRun::Close() {
  bool ok = true;
  if (writerOpen_) {
    ok = CloseWriteStream(writer_.get()) == 0;
    writerOpen_ = false;
  }
  writer_.reset();
  if (output_.file.IsOpen()) {
    if (ok && ::fsync(output_.file.fd()) != 0) ok = false;
    if (!output_.file.Close()) ok = false;
  }
  for (ItemStream& s : streams_) {
    if (!s.open) continue;
    CloseReadStream(s.reader.get());
    s.open = false;
  }
  streams_.clear();
  return ok;
}

JoinReport JoinRun::Run() {
  JoinReport report;
  // Cleared so that a cancel left from an earlier run does not stop this one.
  CancelFlag = 0;
  report.result = Check();
  if (report.result != JoinResult::Written) return report;
  // Turning item 1 changes its frame, so the extent is computed again below; the disk check used
  // the extent from before the turn.
  if (model_.Mode() == kModeAlign && model_.items.size() == 2 && !model_.RotateItems()) {
    report.result = IsCancelled() ? JoinResult::Cancelled : Fail(kMsgJoinWriteFailed, options_.outputPath);
    return report;
  }
  extent_ = model_.OutputExtent(options_.cropToItems);
  // Allocation failures of the buffers end the join as a write failure.
  try {
    report.result = IsEmpty(extent_) ? Fail(kMsgJoinWriteFailed, options_.outputPath) : Open();
    if (report.result == JoinResult::Written) report.result = Lines();
  } catch (const std::bad_alloc&) {
    report.result = Fail(kMsgJoinWriteFailed, options_.outputPath);
  }
  const bool closed = Close();
  if (report.result == JoinResult::Written && !closed) report.result = Fail(kMsgJoinWriteFailed, options_.outputPath);
  // The temporary file takes the target's name only after a clean close.
  if (report.result == JoinResult::Written && !ReplaceWithFlushedFile(tempPath_, options_.outputPath)) {
    report.result = Fail(kMsgJoinWriteFailed, options_.outputPath);
  }
  if (report.result != JoinResult::Written) {
    // Any failure after the temporary name was made removes that file, so no partial output
    // remains.
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    return report;
  }
  report.width = extent_.Width();
  report.height = extent_.Height();
  // Only now, with the output complete under its name, do the sources go.
  for (JoinItem& item : model_.items) {
    if (options_.deleteSources && !SameFile(item.image->sourcePath, options_.outputPath)) {
      ::unlink(item.image->sourcePath.c_str());
    }
  }
  // The items' later records and files go with them, and the page starts empty.
  model_.Clear();
  return report;
}

}  // namespace

// Compares the n pixels left of the seam with the n right of it at each shift k, keeping the shift
// with the least mean difference of byte sums. g = n - k is the distance at which the right side
// repeats the left, which is the width to drop. For example, seam 300 in a 1000-pixel line gives n
// = 128, and a best k of 28 gives g = 100. On ties the smaller k, and so the wider gap, wins.
int32_t FindSeamWidth(const uint8_t* line, int32_t width, int32_t seam, int32_t expected, int32_t& stored) {
  // The windows stay inside the line: near an end they shrink to what lies there.
  const int32_t n = std::min({kSeamWindow, seam, width - seam});
  int32_t g = expected;
  if (n >= 2) {
    int32_t left[kSeamWindow];
    int32_t right[kSeamWindow];
    for (int32_t i = 0; i < n; ++i) {
      left[i] = PixelSum(line, seam - n + i);
      right[i] = PixelSum(line, seam + i);
    }
    double best = 9999999.0;
    int32_t bestK = 0;
    for (int32_t k = 0; k < n; ++k) {
      int64_t sum = 0;
      for (int32_t c = k; c < n; ++c) sum += std::abs(left[c] - right[c - k]);
      const double cost = static_cast<double>(sum) / (n - k);
      if (cost < best) {
        best = cost;
        bestK = k;
      }
    }
    g = n - bestK;
  }
  // A width more than kSeamSlack from the expected one counts as a mismatch. The first line
  // (stored 0) takes the expected width outright when that is under kSeamSlack. Later lines may
  // differ from the previous line by at most one pixel: with stored 100 and g 104, g becomes 100.
  if (g < expected - kSeamSlack || g > expected + kSeamSlack) g = expected;
  if (stored == 0) {
    if (expected < kSeamSlack) g = expected;
  } else if (std::abs(g - stored) > 1) {
    g = stored;
  }
  stored = g;
  return g;
}

// Copies item columns [from, to) to the output and leaves out the gap columns just before the
// seam. For example, from 0, to 10, seam 6 and gap 2 copies columns 0 to 3 and then 6 to 9 into
// eight adjacent output pixels.
void CopySeamLine(const uint8_t* line, int32_t from, int32_t to, int32_t seam, int32_t gap, uint8_t* out,
                  int32_t outX, int32_t outWidth) {
  from = std::max(from, 0);
  if (to <= from) return;
  auto put = [&](int32_t a, int32_t b) {
    // Item pixels [a, b) to the output from outX on, inside the output line.
    int32_t skip = std::max(0, -outX);
    // Skips whatever lies left of the output line and stops at its right end.
    const int32_t n = std::min(b - a - skip, outWidth - std::max(outX, 0));
    if (b > a && n > 0) {
      std::copy_n(line + static_cast<size_t>(a + skip) * 3, static_cast<size_t>(n) * 3,
                  out + static_cast<size_t>(std::max(outX, 0)) * 3);
    }
    // Advanced by the full span even when clipped, so the second part lands right after the first.
    outX += std::max(0, b - a);
  };
  const int32_t leftEnd = std::clamp(seam - std::max(gap, 0), from, to);
  put(from, leftEnd);
  put(std::clamp(seam, from, to), to);
}

// Without items or a canvas nothing is written and a default report is returned.
JoinReport WriteJoinedImage(JoinModel& model, const JoinOptions& options, IJoinProgress* progress) {
  if (model.items.empty() || !model.canvas.exists) return JoinReport{};
  JoinRun run(model, options, progress);
  return run.Run();
}

}  // namespace orb::join
