#include "tools/join/JoinRgbRun.h"

#include "engine/SharedRoutines.h"

namespace orb::join {

// An item's scaled or turned copy is the join's working material, read back into the joined
// image and never a file of the user's: it carries no TIFF texts.
RgbRun::RgbRun(ImageState* source, int readMode)
    : source_(source), readMode_(readMode), out_(source, VersionPlace::Chain, VersionFile::RawFile, TiffTexts{}) {}

RgbRun::~RgbRun() { CloseReader(); }

bool RgbRun::Open(int32_t width, int32_t height) {
  if (!out_.Describe(VersionShape{IK_RGB, width, height})) return false;
  if (out_.Open(TempFilesFolder(), 0) != VersionOpen::Opened) return false;
  reader_ = std::make_unique<LineReader>(source_);
  if (OpenReadStream(reader_.get(), readMode_) != kReadOpenOk) return false;
  readerOpen_ = true;
  return true;
}

void RgbRun::CloseReader() {
  if (readerOpen_) CloseReadStream(reader_.get());
  readerOpen_ = false;
  reader_.reset();
}

ImageState* RgbRun::Keep(uint32_t operation) {
  CloseReader();
  return out_.Keep(operation) ? out_.Image() : nullptr;
}

}  // namespace orb::join
