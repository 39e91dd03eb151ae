// What a version's pixels are: their kind, size, depth, colour interpretation, line order,
// resolution and the palette they index. Every version of an image owns one; it is read,
// copied, compared and reset as one value, so a new version is described whole (the
// version writer, a file's header as read) and never left with fields of the one it was
// copied from. The horizontal and vertical resolutions are kept apart: a file may give
// them differently, and the header written for a version carries what it was given.
//
// Nothing here says where the pixels are (see ImageFile) or how they are shown.
#pragma once

#include <array>
#include <cstdint>

// Kind of image. Codes 8 and 9 exist only while a file is read.
enum ImageKind : uint16_t {
  IK_RGB = 0,                  // three bytes a pixel, R, G, B
  IK_PALETTE256 = 1,           // one palette index a byte
  IK_PALETTE16 = 2,            // 16-colour palette
  IK_GREY = 3,                 // 8-bit grey
  IK_BW = 4,                   // black and white
  IK_GREY_FROM_GREEN = 5,      // grey taken from the green channel
  IK_BW_FROM_GREEN = 6,        // black and white taken from the green channel
  IK_BW_SEPARATES = 7,         // black and white, separates
  IK_CMYK32 = 8,               // four samples of 8 bits (photometric 5), read only
  IK_PALETTE16BIT = 9,         // 16-bit palette, read only
  IK_BW_SAVED_AS_4 = 10,       // black and white, saved as kind 4
};

// Photometric interpretation (the TIFF values): how a sample's value reads as a colour.
// The read streams expand black and white lines by it.
enum Photometric : uint32_t {
  PM_WHITE_IS_ZERO = 0,
  PM_BLACK_IS_ZERO = 1,
  PM_RGB = 2,
  PM_PALETTE = 3,
  PM_SEPARATED = 5,  // four samples, CMYK
};

struct PaletteEntry {
  uint16_t red = 0;
  uint16_t green = 0;
  uint16_t blue = 0;
  bool operator==(const PaletteEntry&) const = default;
};

namespace orb {

struct PixelDescription {
  ImageKind kind = IK_RGB;
  int32_t width = 0;
  int32_t height = 0;
  // Samples per line as the streams count them (see orb::StoredLineWidthFor).
  int32_t storedLineWidth = 0;
  uint32_t bitsPerSample = 0;
  uint32_t samplesPerPixel = 0;
  uint32_t bitsPerPixel = 0;  // 8, 16, 24 or 32 after reading
  // The read streams expand black and white lines by it.
  Photometric photometric = PM_WHITE_IS_ZERO;
  uint8_t rowOrder = 0;  // 0: top line first
  int32_t xDpi = 0;
  int32_t yDpi = 0;
  std::array<PaletteEntry, 256> palette{};

  // Lines of the same kind, size and stored width: a stream opened for one reads the other.
  bool SameLines(const PixelDescription& o) const {
    return kind == o.kind && width == o.width && height == o.height && storedLineWidth == o.storedLineWidth;
  }
  bool operator==(const PixelDescription&) const = default;
};

}  // namespace orb
