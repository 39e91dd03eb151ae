// One TIFF directory entry and its byte order: shared by the program's own TIFF reader and
// the raw image file header, which is written in the byte order of its output format.
#pragma once

#include <cstdint>

// One 12-byte directory entry, its fields loaded from the file as little-endian words.
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;  // the value field: a value that fits in 4 bytes, or an offset
};
static_assert(sizeof(TiffEntry) == 12);

// Bytes of one element of a TIFF field type; 0 for unknown types.
uint32_t TiffTypeSize(uint16_t type);
// Byte order of an entry read from a big-endian file into host order, and back.
void SwapTiffEntryToHost(TiffEntry* entry);
void SwapTiffEntryToBigEndian(TiffEntry* entry);
