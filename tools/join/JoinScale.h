// Bringing a join item to the canvas's resolution: its picture resampled to the size its
// frame has on the canvas, so that what the view draws and the join writes fill the frame.
#pragma once

#include <cstdint>

#include "engine/ImageState.h"

namespace orb::join {

// Resamples the RGB record `source` (Lanczos-3) to `width` x `height` into a new record
// appended to its chain, whose raw image file (in the temporary files folder) belongs to
// the record. Null when the result could not be written (nothing changed then).
ImageState* ScaleRgbRecord(ImageState* source, int32_t width, int32_t height);

}  // namespace orb::join
