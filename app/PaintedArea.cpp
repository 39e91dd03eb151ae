/*
 * Finds the part of a composed RGB picture that must be drawn pixel by pixel. It clips `picture`
 * to the image, then compares each row's margins with a row filled with the background colour. A
 * single differing pixel outside the clipped rectangle makes the whole image the answer.
 */
#include "app/PaintedArea.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orb {

Rect PaintedArea(const uint8_t* rgb, int32_t width, int32_t height, size_t stride, Rect picture,
                 const uint8_t background[3]) {
  const Rect whole{0, 0, std::max(width, 0), std::max(height, 0)};
  if (!rgb || width <= 0 || height <= 0) return whole;
  Rect inside{std::clamp(picture.left, 0, width), std::clamp(picture.top, 0, height),
              std::clamp(picture.right, 0, width), std::clamp(picture.bottom, 0, height)};
  // An inverted or zero-sized clip becomes the empty rectangle, so every row is then compared
  // across its full width; e.g. left 50 and right 30 after clipping gives an empty `inside`.
  if (inside.right <= inside.left || inside.bottom <= inside.top) inside = Rect{};
  // One row of the background to compare the margins with, a row segment at a time.
  std::vector<uint8_t> plain(static_cast<size_t>(width) * 3);
  for (int32_t x = 0; x < width; ++x) std::memcpy(plain.data() + static_cast<size_t>(x) * 3, background, 3);
  const auto isPlain = [&](const uint8_t* row, int32_t from, int32_t to) {
    // A range with `to <= from` counts as plain, so a picture touching the image's edge leaves
    // nothing to compare on that side.
    return to <= from || std::memcmp(row + static_cast<size_t>(from) * 3, plain.data(), static_cast<size_t>(to - from) * 3) == 0;
  };
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rgb + static_cast<size_t>(y) * stride;
    const bool crossesPicture = y >= inside.top && y < inside.bottom;
    const bool plainRow = crossesPicture ? isPlain(row, 0, inside.left) && isPlain(row, inside.right, width)
                                         : isPlain(row, 0, width);
    if (!plainRow) return whole;
  }
  return inside;
}

}  // namespace orb
