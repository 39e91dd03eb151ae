#include "engine/ReadWrite/TiffEntry.h"

#include "engine/ReadWrite/TiffTags.h"

namespace {

using orb::tiff::Type;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// The value field holds the values themselves when they fit, else their offset. Values of
// two bytes are swapped in place one by one, an offset or a four-byte value as one word.
void SwapValueField(TiffEntry* e) {
  const uint64_t total = static_cast<uint64_t>(TiffTypeSize(e->type)) * e->count;
  const uint32_t size = TiffTypeSize(e->type);
  if (size == 0) return;
  if (total > 4) {
    e->value = Swap32(e->value);
  } else if (size == 2) {
    e->value = static_cast<uint32_t>(Swap16(static_cast<uint16_t>(e->value))) |
               (static_cast<uint32_t>(Swap16(static_cast<uint16_t>(e->value >> 16))) << 16);
  } else if (size == 4) {
    e->value = Swap32(e->value);
  }
}

}  // namespace

uint32_t TiffTypeSize(uint16_t type) {
  switch (static_cast<Type>(type)) {
    case Type::Byte: case Type::Ascii: case Type::SByte: case Type::Undefined: return 1;
    case Type::Short: case Type::SShort: return 2;
    case Type::Long: case Type::SLong: case Type::Float: case Type::Ifd: return 4;
    case Type::Rational: case Type::SRational: case Type::Double: return 8;
  }
  return 0;
}

void SwapTiffEntryToHost(TiffEntry* e) {
  e->tag = Swap16(e->tag);
  e->type = Swap16(e->type);
  e->count = Swap32(e->count);
  SwapValueField(e);  // by the host type and count
}

void SwapTiffEntryToBigEndian(TiffEntry* e) {
  SwapValueField(e);  // by the host type and count, before they are swapped
  e->tag = Swap16(e->tag);
  e->type = Swap16(e->type);
  e->count = Swap32(e->count);
}
