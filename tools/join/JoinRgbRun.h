// What the join's scale and turn share: a colour item read line by line and a new colour
// version of another size written through the version writer as the item's own raw image
// file, appended to the item's chain. Unless it is kept, the new record and its file go.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/VersionWriter.h"

namespace orb::join {

class RgbRun {
 public:
  RgbRun(ImageState* source, int readMode);
  ~RgbRun();
  RgbRun(const RgbRun&) = delete;
  RgbRun& operator=(const RgbRun&) = delete;

  // Describes the result (`width` x `height` colour), opens its file and the source's read.
  bool Open(int32_t width, int32_t height);
  LineReader* Reader() const { return reader_.get(); }
  // One line of the result (3 x width bytes).
  bool Write(const uint8_t* line) { return out_.Write(line, 1) == 0; }
  int64_t Written() const { return out_.Written(); }
  // Ends the run: the new record when every line reached its file, else null.
  ImageState* Keep(uint32_t operation);

 private:
  void CloseReader();

  ImageState* source_;
  int readMode_;
  VersionWriter out_;
  std::unique_ptr<LineReader> reader_;
  bool readerOpen_ = false;
};

}  // namespace orb::join
