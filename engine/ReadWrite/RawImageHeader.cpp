/*
 * Builds and writes the uncompressed TIFF header that goes in front of a raw image file's lines.
 * RawFor maps an output format code to the kind, photometric value, colour-map size and byte order
 * the header declares. RawLayout turns that into the byte positions of the directory, its
 * next-directory word, the two resolution rationals and the colour map, ending at the data offset.
 * WriteRawImageHeader fills a zeroed buffer of that size and writes it at offset 0. It also
 * records in the image where the length, rows-per-strip and strip-size values sit, so the stream
 * writer can fill them in once the line count is known.
 */
#include "engine/ReadWrite/RawImageHeader.h"

#include <unistd.h>

#include <vector>

#include "engine/ReadWrite/StreamFiles.h"
#include "engine/ReadWrite/TiffEntry.h"
#include "engine/ReadWrite/TiffTags.h"
#include "platform/Bytes.h"

namespace {

using orb::tiff::Tag;
using orb::tiff::Type;
constexpr uint16_t kShort = +Type::Short, kLong = +Type::Long, kRational = +Type::Rational;

struct Raw {
  uint16_t kind;
  uint32_t photometric;
  int colours;  // colour map entries, 0 for none
  // True for the big-endian codes; it selects the 'MM' byte-order mark and big-endian words.
  bool big;
  // Only the raw codes force a block height of 256 lines.
  bool setsBlockHeight;
};

// What the raw header writer does for an output format code.
Raw RawFor(const ImageState& s) {
  switch (s.outputFormat) {
    case OF_RAW_RGB_LE: case OF_RAW_RGB_BE: return {IK_RGB, PM_RGB, 0, s.outputFormat == OF_RAW_RGB_BE, true};
    case OF_RAW_PAL256_LE: case OF_RAW_PAL256_BE: return {IK_PALETTE256, PM_PALETTE, 256, s.outputFormat == OF_RAW_PAL256_BE, true};
    case OF_RAW_PAL16_LE: case OF_RAW_PAL16_BE: return {IK_PALETTE16, PM_PALETTE, 16, s.outputFormat == OF_RAW_PAL16_BE, true};
    case OF_RAW_GREY_LE: case OF_RAW_GREY_BE: return {IK_GREY, PM_BLACK_IS_ZERO, 0, s.outputFormat == OF_RAW_GREY_BE, true};
    case OF_RAW_BW_LE: case OF_RAW_BW_BE: return {IK_BW, PM_BLACK_IS_ZERO, 0, s.outputFormat == OF_RAW_BW_BE, true};
    // Other codes keep the record's own kind and photometric value, and get a little-endian header
    // with no colour map.
    default: return {s.kind, s.photometric, 0, false, false};  // 32-bit pair and any other code
  }
}

// Byte positions of the raw image file header: the directory right after the 8-byte file
// header, then its next-directory word, the two resolutions and the colour map.
struct RawLayout {
  static constexpr uint32_t kDirAt = 8;
  static constexpr uint32_t kEntriesAt = kDirAt + 2;
  uint32_t entries;  // directory entries
  uint32_t colours;  // colour map entries
  explicit RawLayout(const Raw& raw)
      : entries(raw.colours ? 14 : 13), colours(static_cast<uint32_t>(raw.colours)) {}
  static constexpr uint32_t EntryAt(uint32_t i) { return kEntriesAt + orb::tiff::kEntryBytes * i; }
  // The value word follows the 2-byte tag, the 2-byte type and the 4-byte count.
  static constexpr uint32_t ValueAt(uint32_t i) { return EntryAt(i) + 8; }
  uint32_t NextDirAt() const { return EntryAt(entries); }
  uint32_t XResAt() const { return NextDirAt() + 4; }
  uint32_t YResAt() const { return XResAt() + 8; }
  uint32_t MapAt() const { return YResAt() + 8; }
  // Each colour entry takes three 16-bit values, so 256 colours add 1536 bytes and 16 colours add
  // 96.
  uint32_t DataAt() const { return MapAt() + 6 * colours; }
};

}  // namespace

namespace orb {

// Only the output format matters here: a default record goes through RawFor, so any non-raw code
// is sized as a 13-entry header without a map.
uint32_t RawImageHeaderSize(uint32_t outputFormat) {
  ImageState s;
  s.outputFormat = outputFormat;
  return RawLayout(RawFor(s)).DataAt();
}

}  // namespace orb

int64_t WriteRawImageHeader(ImageState& s) {
  if (s.file.fd() < 0) return -1;
  s.fillOrder2 = 0;
  const Raw raw = RawFor(s);
  if (raw.setsBlockHeight) s.blockHeight = 256;
  s.stripCount = 1;
  const RawLayout at(raw);
  const uint32_t xresAt = at.XResAt(), yresAt = at.YResAt(), mapAt = at.MapAt();
  const uint32_t dataOffset = at.DataAt();
  // Bits per sample come from the record's kind, not from the raw code: black-and-white kinds give
  // 1 bit and 16-colour palettes give 4 bits.
  const uint16_t bps = (s.kind == IK_BW || s.kind == IK_BW_FROM_GREEN) ? 1
                       : s.kind == IK_PALETTE16                       ? 4
                                                                      : static_cast<uint16_t>(s.bitsPerSample);
  std::vector<TiffEntry> entries = {
      {+Tag::NewSubfileType, kLong, 1, 0},
      {+Tag::ImageWidth, kLong, 1, static_cast<uint32_t>(s.width)},
      {+Tag::ImageLength, kLong, 1, static_cast<uint32_t>(s.height)},
      {+Tag::BitsPerSample, kShort, 1, bps},
      {+Tag::Compression, kShort, 1, orb::tiff::kCompressionNone},
      {+Tag::Photometric, kShort, 1, raw.photometric & 0xFFFF},
      {+Tag::StripOffsets, kLong, 1, dataOffset},
      {+Tag::Orientation, kShort, 1, orb::tiff::kOrientationUnset},
      {+Tag::SamplesPerPixel, kShort, 1, s.samplesPerPixel & 0xFFFF},
      {+Tag::RowsPerStrip, kLong, 1, static_cast<uint32_t>(s.height)},
      {+Tag::StripByteCounts, kLong, 1, 0},
      {+Tag::XResolution, kRational, 1, xresAt},
      {+Tag::YResolution, kRational, 1, yresAt},
  };
  // TIFF wants directory entries sorted by tag, and ColorMap has the largest tag here, so it is
  // appended last. Its 3 × colours shorts do not fit in the value word, which therefore holds the
  // map's offset.
  if (raw.colours) entries.push_back({+Tag::ColorMap, kShort, 3u * static_cast<uint32_t>(raw.colours), mapAt});

  std::vector<uint8_t> h(dataOffset, 0);
  h[0] = h[1] = raw.big ? 'M' : 'I';
  auto put16 = [&](size_t at, uint16_t v) { raw.big ? orb::PutU16BE(&h[at], v) : orb::PutU16LE(&h[at], v); };
  auto put32 = [&](size_t at, uint32_t v) { raw.big ? orb::PutU32BE(&h[at], v) : orb::PutU32LE(&h[at], v); };
  put16(2, orb::tiff::kVersion);
  // The first directory starts right after this 8-byte file header.
  put32(4, RawLayout::kDirAt);
  put16(RawLayout::kDirAt, static_cast<uint16_t>(at.entries));
  for (size_t i = 0; i < entries.size(); ++i) {
    TiffEntry e = entries[i];
    // For big-endian files the entry is swapped beforehand, so the fixed little-endian stores
    // below give big-endian bytes; using put16 or put32 here would swap twice.
    if (raw.big) SwapTiffEntryToBigEndian(&e);
    // The entry's words as they now stand are stored little-endian (host order).
    uint8_t* p = &h[RawLayout::EntryAt(static_cast<uint32_t>(i))];
    orb::PutU16LE(p, e.tag);
    orb::PutU16LE(p + 2, e.type);
    orb::PutU32LE(p + 4, e.count);
    orb::PutU32LE(p + 8, e.value);
  }
  // Zero ends the directory chain, so the file holds a single image.
  put32(at.NextDirAt(), 0);
  // Only xDpi is used, cut to 16 bits, and both resolutions are written as that number over 1.
  const auto res = static_cast<uint32_t>(s.xDpi) & 0xFFFFu;
  put32(xresAt, res);
  put32(xresAt + 4, 1);
  put32(yresAt, res);
  put32(yresAt + 4, 1);
  // The colour map goes out in the machine's order whatever the header says.
  for (int i = 0; i < raw.colours; ++i) {
    const auto c = static_cast<size_t>(raw.colours);
    // The map holds all the reds, then all the greens, then all the blues, each block 2 × colours
    // bytes. With 16 colours, entry 3 has red at mapAt+6, green at mapAt+38 and blue at mapAt+70.
    orb::PutU16LE(&h[mapAt + 2 * i], s.palette[static_cast<size_t>(i)].red);
    orb::PutU16LE(&h[mapAt + 2 * (c + static_cast<size_t>(i))], s.palette[static_cast<size_t>(i)].green);
    orb::PutU16LE(&h[mapAt + 2 * (2 * c + static_cast<size_t>(i))], s.palette[static_cast<size_t>(i)].blue);
  }
  // Where the stream writer completes the length, rows per strip and strip size at the end.
  auto valueAt = [&](Tag t) -> uint64_t {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].tag == +t) return RawLayout::ValueAt(static_cast<uint32_t>(i));
    // Not reached for the three tags asked for below, which are always in the list.
    return 0;
  };
  s.lengthValuePos = valueAt(Tag::ImageLength);
  s.rowsPerStripValuePos = valueAt(Tag::RowsPerStrip);
  s.stripByteCountsPos = valueAt(Tag::StripByteCounts);
  // There is one strip, and its offset is already fixed, so it needs no later fill-in.
  s.stripOffsetsPos = 0;
  s.severalStrips = 0;
  s.dataOffset = dataOffset;
  const int fd = s.file.fd();
  if (!orb::rw::WriteAt(fd, h.data(), h.size(), 0)) return -1;
  ::lseek(fd, static_cast<off_t>(dataOffset), SEEK_SET);
  return dataOffset;
}
