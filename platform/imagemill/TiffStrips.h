// Coding and decoding of whole TIFF strips apart from libtiff, so that several strips are
// worked on at once (libtiff's handle serves one thread): the strips go in and out through
// its raw strip calls. Each call is self-contained and safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/PageAllocator.h"

namespace mill {

// A strip's bytes, in pages of their own (see PageAllocator): strips in flight are taken
// and given back by whichever thread codes them.
using StripBytes = std::vector<uint8_t, orb::PageAllocator<uint8_t>>;

// The most bytes PackBits codes `n` bytes into: a header for every 128 literal bytes (a
// literal run ends early only where a repeat run, which saves a byte or more, begins).
constexpr size_t PackBitsBound(size_t n) { return n + n / 128 + 2; }

// PackBits of one row (runs never cross rows, as TIFF readers expect), appended to `out`.
void PackBitsRow(const uint8_t* src, size_t n, StripBytes& out);
// The same written at `out`, which has room for PackBitsBound(n) bytes; the bytes written.
size_t PackBitsRow(const uint8_t* src, size_t n, uint8_t* out);

// Decodes PackBits data into exactly `want` bytes. False when the data end before that or
// a run passes it (damage libtiff reports: the caller lets libtiff read that strip).
bool PackBitsDecode(const uint8_t* src, size_t n, uint8_t* dst, size_t want);

// How the samples of a JPEG strip are stored, as the TIFF's photometric tag says.
enum class JpegStripColour { Grey, Rgb, YCbCr };

// One strip coded as libtiff codes a TIFF's JPEG strip: an abbreviated JPEG stream (its
// tables are the file's, JpegStripTables), no JFIF marker, colour as YCbCr with 2 x 2
// chroma subsampling, the standard Huffman tables. `rows` rows of `width` pixels, 1 or 3
// bytes each. False on failure.
bool JpegEncodeStrip(const uint8_t* pixels, uint32_t width, uint32_t rows, int components, int quality,
                     StripBytes& out);
// The tables of those strips, for the TIFF's JPEGTables field, as libtiff makes them.
bool JpegStripTables(int components, int quality, StripBytes& out);

// What a JPEG strip must be to decode apart: its size, samples and, for YCbCr, the
// subsampling the TIFF declares.
struct JpegStripForm {
  uint32_t width = 0;
  uint32_t rows = 0;
  int components = 3;
  JpegStripColour colour = JpegStripColour::YCbCr;
  uint16_t hSampling = 2, vSampling = 2;
};

// Decodes one strip (after the TIFF's shared tables, when it has any) into rows of 8-bit
// samples, RGB for colour. False on any damage or anything libtiff would decode another
// way (the caller lets libtiff read that strip, and it says what is wrong).
bool JpegDecodeStrip(const uint8_t* tables, size_t tablesBytes, const uint8_t* data, size_t bytes,
                     const JpegStripForm& form, uint8_t* out);

}  // namespace mill
