// What of a composed view picture has to be sent to the screen pixel by pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Geometry.h"

namespace orb {

// The part of the 24-bit picture `rgb` (width x height, `stride` bytes a row) that must be
// drawn from its pixels: `picture` (clipped to the picture) when every pixel outside it is
// `background`, which the screen can then fill as plain colour; otherwise the whole of it
// (something, a rubber band or a label, was drawn outside `picture`).
Rect PaintedArea(const uint8_t* rgb, int32_t width, int32_t height, size_t stride, Rect picture,
                 const uint8_t background[3]);

}  // namespace orb
