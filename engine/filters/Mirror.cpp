/*
 * Mirrors bands of whole lines in place. MirrorInit records the kind; MirrorRows uses it to pick a
 * reverser, by whole 3-byte pixels for kind 0 or by bytes for the others, and runs that over each
 * line's pixel bytes.
 */
#include "engine/filters/Mirror.h"

#include <algorithm>
#include <utility>

MirrorState* MirrorInit(MirrorState* state, int32_t kind) {
  if (state == nullptr) return nullptr;
  state->kind = kind;
  return state;
}

void ReverseLineBytes(uint8_t* line, size_t n) {
  for (size_t i = 0; i < n / 2; ++i) std::swap(line[i], line[n - 1 - i]);
}

void MirrorRgbLine(uint8_t* line, size_t n) {
  size_t pixels = n / 3;
  for (size_t i = 0; i < pixels / 2; ++i) {
    uint8_t* a = line + 3 * i;
    // b is a's mirror pixel: for n = 9 and i = 0, b is line + 6, the last pixel.
    uint8_t* b = line + (n - 3 - 3 * i);
    std::swap(a[0], b[0]);
    std::swap(a[1], b[1]);
    std::swap(a[2], b[2]);
  }
}

void MirrorRows(MirrorState* state, uint8_t* band, size_t length, size_t lineBytes) {
  if (state == nullptr || band == nullptr || lineBytes == 0) return;
  size_t lines = length / lineBytes;
  void (*fn)(uint8_t*, size_t) = nullptr;
  size_t pixelBytes = 1;
  switch (state->kind) {
    case 0:
      fn = MirrorRgbLine;
      pixelBytes = 3;
      break;
    case 1: case 2: case 3: case 4: case 5: case 6: case 10:
      fn = ReverseLineBytes;
      break;
    default:
      return;
  }
  // The pixels' own bytes: a padded line keeps its padding at its end.
  const size_t used = state->pixels > 0 ? std::min(state->pixels * pixelBytes, lineBytes) : lineBytes;
  // For kind 0 with pixels = 5 and lineBytes = 16, used is 15, so byte 15 stays where it is.
  for (size_t l = 0; l < lines; ++l) fn(band + l * lineBytes, used);
}

// Nothing to release, since MirrorInit allocates nothing.
void MirrorFree(MirrorState*) {}
