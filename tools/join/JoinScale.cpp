#include "tools/join/JoinScale.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/SharedRoutines.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/resample/Resampler.h"
#include "platform/Files.h"

namespace orb::join {
namespace {

struct ResamplerGuard {
  ResamplerState st;
  ResamplerGuard() { ResamplerInit(&st); }
  ~ResamplerGuard() { ResamplerFree(&st); }
};

class ScaleRun {
 public:
  ScaleRun(ImageState* source, int32_t width, int32_t height) : src_(source), width_(width), height_(height) {}
  ~ScaleRun() { Close(false); }
  ImageState* Run();

 private:
  bool Open();
  bool Rows();
  bool Emit(const uint8_t* lines, int32_t lineBytes, int32_t count);
  bool Close(bool keep);

  ImageState* src_;
  int32_t width_, height_;
  ImageState* out_ = nullptr;
  std::unique_ptr<LineReader> reader_;
  std::unique_ptr<LineWriter> writer_;
  bool readerOpen_ = false;
  bool writerOpen_ = false;
  std::vector<uint8_t> line_;  // the last line written, at the result's width
  int32_t written_ = 0;
};

bool ScaleRun::Open() {
  std::string path;
  if (!MakeTempTiffName(TempFilesFolder(), path)) return false;
  out_ = PushImageState(src_);
  if (!out_) return false;
  ImageState& n = *out_;
  SetRawImageFile(out_, path);
  n.sourceForm = SF_RAW_FILE;
  n.width = width_;
  n.height = height_;
  n.kind = IK_RGB;
  n.bitsPerSample = 8;
  n.samplesPerPixel = 3;
  n.bitsPerPixel = 24;
  n.storedLineWidth = 3 * width_;
  n.outputFormat = OF_RAW_RGB_LE;
  n.rowOrder = 0;
  n.region = PixelRect{0, 0, width_ - 1, height_ - 1};
  n.bitmaps = {};
  n.fileHandle = OpenSharedFile(path, O_RDWR | O_CREAT | O_TRUNC);
  if (n.fileHandle < 0) return false;
  reader_ = std::make_unique<LineReader>(src_);
  if (OpenReadStream(reader_.get(), kReadSequential) != kReadOpenOk) return false;
  readerOpen_ = true;
  writer_ = std::make_unique<LineWriter>(out_);
  if (StartImageOutput(writer_.get()) != 0 || OpenWriteStream(writer_.get()) != 0) return false;
  writerOpen_ = true;
  return true;
}

// Lines of the resampler at its own width, made the result's width (the resampler's
// truncation may give a column less: the last one is repeated) and never more lines than
// the result has.
bool ScaleRun::Emit(const uint8_t* lines, int32_t lineBytes, int32_t count) {
  const size_t have = std::min(static_cast<size_t>(std::max(lineBytes, 0)), line_.size());
  for (int32_t i = 0; i < count && written_ < height_; ++i) {
    const uint8_t* l = lines + static_cast<size_t>(i) * static_cast<size_t>(lineBytes);
    std::memcpy(line_.data(), l, have);
    for (size_t at = have; at + 3 <= line_.size() && have >= 3; at += 3) std::memcpy(&line_[at], &line_[have - 3], 3);
    if (WriteLines(writer_.get(), line_.data(), static_cast<int64_t>(line_.size())) != 0) return false;
    ++written_;
  }
  return true;
}

bool ScaleRun::Rows() {
  ResamplerGuard rs;
  ResamplerSetScale(&rs.st, static_cast<double>(width_) / src_->width, static_cast<double>(height_) / src_->height);
  ResamplerSetSizes(&rs.st, src_->height, 3, src_->width);
  if (!ResamplerPrepare(&rs.st)) return false;
  line_.assign(static_cast<size_t>(width_) * 3, 255);
  std::vector<uint8_t> in(static_cast<size_t>(src_->width) * 3);
  unsigned char* got = nullptr;
  int32_t bytes = 0, count = 0;
  for (int32_t y = 0; y < src_->height; ++y) {
    if ((y & 15) == 0) PumpMessages();
    if (IsCancelled()) return false;
    if (ReadLines(reader_.get(), in.data(), kReadSequential, 0) != 1) return false;
    ResamplerProcessRows(&rs.st, in.data(), &got, &bytes, &count);
    if (!Emit(got, bytes, count)) return false;
  }
  do {
    ResamplerFlush(&rs.st, &got, &bytes, &count);
    if (!Emit(got, bytes, count)) return false;
  } while (count > 0);
  // The resampler's rounding may leave the last line owed: it repeats the one before.
  while (written_ > 0 && written_ < height_) {
    if (WriteLines(writer_.get(), line_.data(), static_cast<int64_t>(line_.size())) != 0) return false;
    ++written_;
  }
  return written_ == height_;
}

bool ScaleRun::Close(bool keep) {
  if (writerOpen_) {
    if (CloseWriteStream(writer_.get()) != 0) keep = false;
    writerOpen_ = false;
  }
  if (readerOpen_) {
    CloseReadStream(reader_.get());
    readerOpen_ = false;
  }
  if (out_ && out_->fileHandle >= 0) {
    ::close(out_->fileHandle);
    out_->fileHandle = kNoFile;
  }
  if (out_ && !keep) FreeImageState(out_);  // its raw image file goes with it
  if (!keep) out_ = nullptr;
  return keep;
}

ImageState* ScaleRun::Run() {
  bool ok = false;
  try {
    ok = Open() && Rows();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  ok = Close(ok);
  ImageState* result = ok ? out_ : nullptr;
  out_ = nullptr;
  return result;
}

}  // namespace

ImageState* ScaleRgbRecord(ImageState* source, int32_t width, int32_t height) {
  if (!source || source->kind != IK_RGB || source->width <= 0 || source->height <= 0 || width <= 0 || height <= 0)
    return nullptr;
  ScaleRun run(source, width, height);
  return run.Run();
}

}  // namespace orb::join
