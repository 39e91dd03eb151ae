// The raw image file header: the uncompressed TIFF header in front of the lines a decode
// stores in a raw image file. It needs only the image's record, so the read streams that
// fill raw image files and the TIFF reader that reads them back stay apart.
#pragma once

#include <cstdint>

#include "engine/ImageState.h"

// Writes the raw image file header into the image's open (new, empty) file and records
// the data offset and value positions; returns the file's size, or -1 when the image has
// no open file or writing failed.
int64_t WriteRawImageHeader(ImageState& image);

namespace orb {

// Size in bytes of the raw image file header for an output format code.
uint32_t RawImageHeaderSize(uint32_t outputFormat);

}  // namespace orb
