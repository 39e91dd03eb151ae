// Line mirroring: reverses whole lines left to right, in place.
//
//   MirrorState st;  MirrorInit(&st, kind);
//   MirrorRows(&st, band, length, lineBytes);   // length / lineBytes whole lines
//   MirrorFree(&st);
//
// Kind 0 reverses the 3-byte pixels keeping each pixel's bytes in order; kinds 1-6 and 10
// reverse the bytes; any other kind is left unchanged. With `pixels` set, only the first
// `pixels` pixels of each line are reversed and the padding after them stays in place.
#pragma once

#include <cstddef>
#include <cstdint>

struct MirrorState {
  int32_t kind = 0;
  size_t pixels = 0;  // pixels of a line; 0: the whole line
};

MirrorState* MirrorInit(MirrorState* state, int32_t kind);
void MirrorRows(MirrorState* state, uint8_t* band, size_t length, size_t lineBytes);
void MirrorFree(MirrorState* state);
void ReverseLineBytes(uint8_t* line, size_t n);
void MirrorRgbLine(uint8_t* line, size_t n);
