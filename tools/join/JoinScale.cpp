#include "tools/join/JoinScale.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/SharedRoutines.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/resample/Resampler.h"
#include "tools/join/JoinRgbRun.h"

namespace orb::join {
namespace {

struct ResamplerGuard {
  ResamplerState st;
  ResamplerGuard() { ResamplerInit(&st); }
  ~ResamplerGuard() { ResamplerFree(&st); }
};

class ScaleRun {
 public:
  ScaleRun(ImageState* source, int32_t width, int32_t height)
      : src_(source), width_(width), height_(height), run_(source, kReadSequential) {}
  ImageState* Run();

 private:
  bool Rows();
  bool Emit(const uint8_t* lines, int32_t lineBytes, int32_t count);

  ImageState* src_;
  int32_t width_, height_;
  RgbRun run_;
  std::vector<uint8_t> line_;  // the last line written, at the result's width
};

// Lines of the resampler at its own width, made the result's width (the resampler's
// truncation may give a column less: the last one is repeated) and never more lines than
// the result has.
bool ScaleRun::Emit(const uint8_t* lines, int32_t lineBytes, int32_t count) {
  const size_t have = std::min(static_cast<size_t>(std::max(lineBytes, 0)), line_.size());
  for (int32_t i = 0; i < count && run_.Written() < height_; ++i) {
    const uint8_t* l = lines + static_cast<size_t>(i) * static_cast<size_t>(lineBytes);
    std::memcpy(line_.data(), l, have);
    for (size_t at = have; at + 3 <= line_.size() && have >= 3; at += 3) std::memcpy(&line_[at], &line_[have - 3], 3);
    if (!run_.Write(line_.data())) return false;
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
    if (ReadLines(run_.Reader(), in.data(), kReadSequential, 0) != 1) return false;
    ResamplerProcessRows(&rs.st, in.data(), &got, &bytes, &count);
    if (!Emit(got, bytes, count)) return false;
  }
  do {
    ResamplerFlush(&rs.st, &got, &bytes, &count);
    if (!Emit(got, bytes, count)) return false;
  } while (count > 0);
  // The resampler's rounding may leave the last line owed: it repeats the one before.
  while (run_.Written() > 0 && run_.Written() < height_) {
    if (!run_.Write(line_.data())) return false;
  }
  return run_.Written() == height_;
}

ImageState* ScaleRun::Run() {
  bool ok = false;
  try {
    ok = run_.Open(width_, height_) && Rows();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // A run not kept takes its record and raw image file with it.
  return ok ? run_.Keep(src_->operationCode) : nullptr;
}

}  // namespace

ImageState* ScaleRgbRecord(ImageState* source, int32_t width, int32_t height) {
  if (!source || source->kind != IK_RGB || source->width <= 0 || source->height <= 0 || width <= 0 || height <= 0)
    return nullptr;
  ScaleRun run(source, width, height);
  return run.Run();
}

}  // namespace orb::join
