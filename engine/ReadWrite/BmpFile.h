// Pictures in memory written as Windows BMP files, at the depth the caller asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ImageState.h"

namespace orb {

// A picture in memory as SaveBitmapAsBmpFile reads it: `height` rows of `width` pixels,
// `stride` bytes apart, the top row first unless `bottomUp`. 24 bits a pixel as R, G, B,
// or 8 bits a pixel as indexes into `colours` (256 entries).
struct BitmapPixels {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bitsPerPixel = 0;
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  bool bottomUp = false;
  const ColourBytes* colours = nullptr;
  int32_t xDpi = 0;  // 0: no resolution is written
  int32_t yDpi = 0;
};

}  // namespace orb

// Writes `bitmap` as an uncompressed Windows BMP at `path` with 1, 4, 8 or 24 bits a pixel:
// the 40-byte info header, a colour table of 2^bits entries (none at 24 bits), rows of
// ((bits x width + 31) / 32) x 4 bytes from the bottom row up. An 8-bit bitmap written at
// 8 bits keeps its table and indexes; otherwise the table is the default one of the
// depth (black and white; the 16 standard colours; the 6 x 6 x 6 colour cube followed by
// 40 greys) and every pixel takes its nearest table colour. The file is written beside `path` and
// renamed over it: false (and any older file left as it was) when it cannot be created or
// written, or for a bitmap or depth this cannot write.
bool SaveBitmapAsBmpFile(const orb::BitmapPixels& bitmap, const std::string& path,
                         int bitsPerPixel);
