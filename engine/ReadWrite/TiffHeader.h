// The program's own reader of plain uncompressed TIFF files (the raw image file header is
// RawImageHeader's), and the probe that prepares any image file for reading.
//
// The own reader accepts only what it can read exactly as one run of stored lines from
// the first strip on; everything else (compression, tiles, separate planes, other sample
// layouts, bit order 2, damaged directories, zero resolution denominators) is refused so
// that the imaging library reads the file instead.
#pragma once

#include <cstdint>

#include "engine/ImageState.h"
#include "engine/ReadWrite/TiffEntry.h"

struct LineReader;

// True when the image's open file starts with "II" 42 or "MM" 0 42.
bool IsTiffFile(LineReader* reader);
// Fills the reader's image from the header and first directory of its open file:
// 0 the program reads the pixel lines itself, -1 it cannot (the imaging library must).
int ReadTiffHeader(LineReader* reader);
// Prepares the reader's image (source path set) for reading: 0 readable (source form 0 or
// 1 set), -1 not (message 201 when `showMessage`), -2 its header names a size beyond what
// a read may take (a damaged header, or an image too large for the program).
int ProbeImageFile(LineReader* reader, bool showMessage);
// A lines callback that stops every decode at its first row.
int StopAtFirstLine(void* user, uint8_t* line, int row, int bytes);

namespace orb {

// Internal output format code for a kind read directly from a file of the given byte
// order; 0 when the kind has none.
uint32_t InternalFormatFor(uint16_t kind, bool bigEndian);

}  // namespace orb
