// Whether a file just written holds the lines that were handed to its writer: the lines are
// summed up as they go out, and the file is decoded again by the imaging library and summed
// up the same way. A file that reads back otherwise (lines that were not what the format
// stores, a writer that lost them) is a failed write, never a saved one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ImageState.h"

namespace orb {

// A running digest of lines of one byte a sample (three for RGB) as the streams hand them:
// black and white 0 or 255, palettes as indexes.
class LinesDigest {
 public:
  void Add(const uint8_t* line, size_t bytes);
  uint64_t Value() const { return hash_; }
  int64_t Lines() const { return lines_; }

 private:
  uint64_t hash_ = 14695981039346656037ull;
  int64_t lines_ = 0;
};

// Whether `format` gives back exactly the pixels written (JPEG in any container does not).
bool ReadsBackExactly(uint32_t format);

// Whether the file at `path` decodes to lines `width` pixels wide that have `digest`, as
// many and each `lineBytes` bytes, as they were handed to the writer.
bool FileHoldsLines(const std::string& path, int32_t width, size_t lineBytes, const LinesDigest& digest);

}  // namespace orb
