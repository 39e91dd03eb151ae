// JPEG decoding of a byte range of a file (a whole JPEG file, or a JPEG stream inside
// another), and JPEG coding into memory.
#pragma once

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <vector>

#include "platform/imagemill/MillInternal.h"

namespace mill {

// Decodes the JPEG data in [offset, end) of fd. With `resolution` set, its pixels per metre
// replace those of the JPEG data.
int ReadJpegRange(int fd, uint64_t offset, uint64_t end, ReadSink& sink, const ImageDesc* resolution);

// A libjpeg destination that grows `out` as the coder fills it, `out` holding exactly the
// stream at the end; out of memory ends the coding through libjpeg's error exit.
struct JpegVectorDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
};
void UseVectorDest(j_compress_ptr cinfo, JpegVectorDest& dest, std::vector<uint8_t>& out);

}  // namespace mill
