// Points and rectangles of the views, in client or image pixels.
//
// Edge meaning, one per type: orb::Rect's right and bottom are exclusive (one past the last
// column and row inside it, so its width is right - left); PixelRect's are inclusive.
#pragma once

#include <cstdint>

// A rectangle of pixels. Both edges are inclusive: right and bottom are the last column
// and row inside it, so the rectangle of a whole W x H image is {0, 0, W - 1, H - 1} and
// its width is right - left + 1.
struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

namespace orb {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Right and bottom exclusive: the rectangle of a whole W x H area is {0, 0, W, H}.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

}  // namespace orb
