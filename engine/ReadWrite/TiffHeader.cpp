#include "engine/ReadWrite/TiffHeader.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/StreamFiles.h"
#include "engine/ReadWrite/TiffTags.h"
#include "platform/Bytes.h"
#include "platform/imagemill/imagemill.h"

namespace {

constexpr int kMsgCannotRead = 201;

using orb::tiff::Tag;
using orb::tiff::Type;
constexpr uint16_t kShort = +Type::Short, kLong = +Type::Long, kRational = +Type::Rational;

// The whole n bytes at `at`, or false.
bool PRead(int fd, uint64_t at, void* buf, size_t n) {
  return orb::rw::ReadAt(fd, buf, n, at) == static_cast<int64_t>(n);
}

// Reads a file in the byte order of its header.
struct Endian {
  bool big = false;
  uint16_t U16(const uint8_t* p) const { return big ? orb::GetU16BE(p) : orb::GetU16LE(p); }
  uint32_t U32(const uint8_t* p) const { return big ? orb::GetU32BE(p) : orb::GetU32LE(p); }
};

// Reads `count` SHORT or LONG values of an entry (inline or at its offset), in chunks.
// `visit` returns false to stop; the function returns false when the values lie outside
// the file or a read fails.
template <typename Visit>
bool ForEachValue(int fd, uint64_t fileSize, const Endian& en, uint16_t type, uint32_t count,
                  uint64_t arrayAt, Visit visit) {
  const uint32_t size = type == kShort ? 2 : 4;
  if (arrayAt + static_cast<uint64_t>(size) * count > fileSize) return false;
  std::vector<uint8_t> buf(4096);
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = std::min<uint32_t>(count - done, static_cast<uint32_t>(buf.size() / size));
    if (!PRead(fd, arrayAt + static_cast<uint64_t>(done) * size, buf.data(), static_cast<size_t>(n) * size)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = size == 2 ? en.U16(&buf[static_cast<size_t>(i) * 2]) : en.U32(&buf[static_cast<size_t>(i) * 4]);
      if (!visit(done + i, v)) return true;
    }
    done += n;
  }
  return true;
}

}  // namespace

namespace orb {

uint32_t InternalFormatFor(uint16_t kind, bool bigEndian) {
  uint32_t le = 0;
  switch (kind) {
    case IK_RGB: le = OF_RAW_RGB_LE; break;
    case IK_CMYK32: le = OF_RAW_CMYK_LE; break;
    case IK_PALETTE256: le = OF_RAW_PAL256_LE; break;
    case IK_PALETTE16: le = OF_RAW_PAL16_LE; break;
    case IK_GREY: case IK_GREY_FROM_GREEN: le = OF_RAW_GREY_LE; break;
    case IK_BW: case IK_BW_FROM_GREEN: le = OF_RAW_BW_LE; break;
    default: return 0;
  }
  return bigEndian ? le + 1 : le;
}

}  // namespace orb

bool IsTiffFile(LineReader* reader) {
  if (!reader || !reader->image || reader->image->file.fd() < 0) return false;
  const int fd = reader->image->file.fd();
  ::lseek(fd, 0, SEEK_SET);
  uint8_t m[4];
  if (!PRead(fd, 0, m, 4)) return false;
  const uint32_t word = orb::GetU32LE(m);
  return word == orb::tiff::kMagicLittleEndian || word == orb::tiff::kMagicBigEndian;
}

namespace {

// An entry's 12 bytes as little-endian words.
TiffEntry EntryFrom(const uint8_t* b) {
  TiffEntry e;
  e.tag = orb::GetU16LE(b);
  e.type = orb::GetU16LE(b + 2);
  e.count = orb::GetU32LE(b + 4);
  e.value = orb::GetU32LE(b + 8);
  return e;
}

// The first directory of a file whose 8-byte header has been checked.
struct TiffDirectory {
  int fd = -1;
  uint64_t fileSize = 0;
  Endian en;
  uint64_t at = 0;       // file offset of the directory's entry count
  uint32_t entries = 0;
};

// What the directory's entries say, before it is checked against the reader's limits.
struct TiffFields {
  int64_t width = -1, height = -1;
  uint32_t bitsPerSample = 1, samples = 1, photometric = PM_WHITE_IS_ZERO, orientation = 0, planar = 1;
  uint32_t rowsPerStrip = 0xFFFFFFFFu;
  uint32_t stripCount = 0;
  uint16_t stripType = kLong;
  uint64_t stripOffsetsPos = 0, stripByteCountsPos = 0;
  bool several = false, fillOrder2 = false;
  uint64_t xResOffset = 0, yResOffset = 0;
  uint32_t resUnit = 2;  // inch
  uint64_t mapOffset = 0;
  uint32_t mapCount = 0;
  uint16_t mapType = 0;
};

// How the accepted pixels are held.
struct TiffLayout {
  uint16_t kind = 0;
  int32_t stored = 0;           // stored line width, one byte a sample
  uint32_t bitsPerPixel = 0;
  uint64_t bytesPerLine = 0;    // bytes of one line in the file
  bool clearsRegion = false;
};

bool OpenDirectory(int fd, TiffDirectory* d) {
  const int64_t size = orb::rw::FileSize(fd);
  if (size < 8) return false;
  d->fd = fd;
  d->fileSize = static_cast<uint64_t>(size);
  uint8_t head[8];
  if (!PRead(fd, 0, head, 8)) return false;
  d->en.big = head[0] == 'M' && head[1] == 'M';
  d->at = d->en.U32(head + 4);
  if (d->at < 8 || d->at + 2 > d->fileSize) return false;
  uint8_t cnt[2];
  if (!PRead(fd, d->at, cnt, 2)) return false;
  d->entries = d->en.U16(cnt);
  // The whole directory, with its next-directory word, must lie inside the file.
  if (d->entries == 0 || d->at + 2 + uint64_t{orb::tiff::kEntryBytes} * d->entries + 4 > d->fileSize) return false;
  return true;
}

// True when every one of the entry's SHORT values is `want`.
bool AllShortsAre(const TiffDirectory& d, const TiffEntry& e, uint32_t want) {
  bool all = true;
  if (e.type != kShort || !ForEachValue(d.fd, d.fileSize, d.en, kShort, e.count, e.value, [&](uint32_t, uint32_t v) {
        all = all && v == want;
        return all;
      }))
    return false;
  return all;
}

// Takes one entry into `f`; false for an entry the reader does not take.
bool TakeEntry(const TiffDirectory& d, const TiffEntry& e, uint64_t valuePos, TiffFields* f) {
  const uint32_t value = (e.type == kShort && e.count == 1) ? (e.value & 0xFFFFu) : e.value;
  const bool shortOrLong = e.type == kShort || e.type == kLong;
  // Values that fit the field (one LONG, or up to two SHORTs) stand in it.
  const bool inField = TiffTypeSize(e.type) * static_cast<uint64_t>(e.count) <= 4;
  switch (static_cast<Tag>(e.tag)) {
    case Tag::ImageWidth:
      f->width = value;
      return shortOrLong;
    case Tag::ImageLength:
      f->height = value;
      return shortOrLong;
    case Tag::BitsPerSample:
      if (e.count == 1) {
        f->bitsPerSample = value;
        return true;
      }
      // Every sample must be 8 bits: a 16-bit colour file read as 8 bits would be garbage.
      if ((e.count != 3 && e.count != 4) || !AllShortsAre(d, e, 8)) return false;
      f->bitsPerSample = 8;
      return true;
    case Tag::Compression:
      return value == orb::tiff::kCompressionNone;
    case Tag::Photometric:
      f->photometric = value;
      return true;
    case Tag::FillOrder:
      f->fillOrder2 = value == orb::tiff::kFillOrderLsbFirst;
      return true;
    case Tag::StripOffsets:
      if (!shortOrLong || e.count == 0) return false;
      f->stripType = e.type;
      f->stripCount = e.count;
      f->stripOffsetsPos = inField ? valuePos : e.value;
      f->several = e.count > 1;
      return true;
    case Tag::Orientation:
      f->orientation = value;
      return true;
    case Tag::SamplesPerPixel:
      f->samples = value;
      return value == 1 || value == 3 || value == 4;
    case Tag::RowsPerStrip:
      f->rowsPerStrip = value;
      return true;
    case Tag::StripByteCounts:
      f->stripByteCountsPos = inField ? valuePos : e.value;
      return true;
    case Tag::XResolution:
      f->xResOffset = e.value;
      return e.type == kRational;
    case Tag::YResolution:
      f->yResOffset = e.value;
      return e.type == kRational;
    case Tag::PlanarConfig:
      f->planar = value;
      return true;
    case Tag::ResolutionUnit:
      f->resUnit = value;
      return true;
    case Tag::ColorMap:
      f->mapOffset = e.value;
      f->mapCount = e.count;
      f->mapType = e.type;
      return true;
    case Tag::TileWidth: case Tag::TileLength: case Tag::TileOffsets: case Tag::TileByteCounts:
      return false;  // tiles
    case Tag::ExtraSamples:
      return false;  // alpha and the like: the imaging library shows such an image on white
    case Tag::SampleFormat: {
      // Only unsigned integer samples.
      constexpr uint32_t kUnsigned = orb::tiff::kSampleFormatUnsigned;
      if (e.type != kShort) return false;
      if (e.count > 2) return AllShortsAre(d, e, kUnsigned);
      return (e.value & 0xFFFF) == kUnsigned && (e.count != 2 || (e.value >> 16) == kUnsigned);
    }
    case Tag::NewSubfileType:
      return true;  // a page's kind does not change how its pixels are read
    default:
      return true;  // a tag the reader does not use (the value came from the file)
  }
}

bool ReadEntries(const TiffDirectory& d, TiffFields* f) {
  // The whole directory in one read (it lies inside the file, as OpenDirectory checked):
  // a read an entry cost a page of many small files a dozen calls.
  const size_t bytes = size_t{orb::tiff::kEntryBytes} * d.entries;
  std::vector<uint8_t> all(bytes);
  if (!PRead(d.fd, d.at + 2, all.data(), bytes)) return false;
  for (uint32_t i = 0; i < d.entries; ++i) {
    TiffEntry e = EntryFrom(all.data() + size_t{orb::tiff::kEntryBytes} * i);
    if (d.en.big) SwapTiffEntryToHost(&e);
    const uint64_t valuePos = d.at + 2 + uint64_t{orb::tiff::kEntryBytes} * i + 8;
    if (!TakeEntry(d, e, valuePos, f)) return false;
  }
  return true;
}

// The kinds this reader holds itself; the others (16-bit palettes, 16-bit grey, alpha,
// other layouts) are left to the imaging library.
bool LayoutOf(const TiffFields& f, TiffLayout* l) {
  const auto w = static_cast<int32_t>(f.width);
  if (f.samples == 1 && f.bitsPerSample == 1 && f.photometric <= PM_BLACK_IS_ZERO) {
    *l = {IK_BW, w, 8, 0, false};
  } else if (f.samples == 1 && f.bitsPerSample == 8 && f.photometric == PM_BLACK_IS_ZERO) {
    // Grey with white as zero would come out inverted: only black-is-zero is read here.
    *l = {IK_GREY, w, 8, 0, false};
  } else if (f.samples == 1 && f.bitsPerSample == 4 && f.photometric == PM_PALETTE) {
    *l = {IK_PALETTE16, w + (w & 1), 8, 0, false};
  } else if (f.samples == 1 && f.bitsPerSample == 8 && f.photometric == PM_PALETTE) {
    *l = {IK_PALETTE256, w, 8, 0, false};
  } else if (f.samples == 3 && f.bitsPerSample == 8 && f.photometric == PM_RGB) {
    *l = {IK_RGB, 3 * w, 24, 0, false};
  } else if (f.samples == 4 && f.bitsPerSample == 8 && f.photometric == PM_SEPARATED) {
    *l = {IK_CMYK32, 4 * w, 32, 0, true};
  } else {
    return false;
  }
  l->bytesPerLine = l->kind == IK_BW ? (static_cast<uint64_t>(w) + 7) / 8
                    : l->kind == IK_PALETTE16 ? static_cast<uint64_t>(l->stored) / 2
                                              : static_cast<uint64_t>(l->stored);
  return true;
}

// The colour map of a palette image, 16-bit entries brought to 8 bits.
bool ReadPalette(const TiffDirectory& d, const TiffFields& f, uint16_t kind, std::array<PaletteEntry, 256>* palette) {
  const uint32_t entries = kind == IK_PALETTE256 ? 256 : 16;
  if (f.mapType != kShort || f.mapCount < 3 * entries || f.mapOffset == 0) return false;
  std::vector<uint16_t> map;
  map.reserve(3 * entries);
  if (!ForEachValue(d.fd, d.fileSize, d.en, kShort, f.mapCount, f.mapOffset, [&](uint32_t idx, uint32_t v) {
        if (idx >= 3 * entries) return false;
        map.push_back(static_cast<uint16_t>(v));
        return true;
      }))
    return false;
  if (map.size() != 3 * entries) return false;
  auto eight = [](uint16_t v) { return static_cast<uint16_t>((v > 255 ? v >> 8 : v) & 0xFF); };
  for (uint32_t i = 0; i < entries; ++i)
    (*palette)[i] = PaletteEntry{eight(map[i]), eight(map[entries + i]), eight(map[2 * entries + i])};
  return true;
}

// One resolution rational at `at` in dots per inch, held between 50 (below: 100) and the
// largest record value.
bool ReadDpi(const TiffDirectory& d, uint64_t at, uint32_t unit, int32_t* dpi) {
  if (at < 1 || at + 8 > d.fileSize) return false;
  uint8_t rat[8];
  if (!PRead(d.fd, at, rat, 8)) return false;
  const uint32_t num = d.en.U32(rat), den = d.en.U32(rat + 4);
  if (den == 0) return false;
  uint64_t v = num / den;
  if (unit == orb::tiff::kResolutionUnitCm) v = static_cast<uint64_t>(static_cast<double>(num) / den * 2.54);
  if (v < 50 || v > 0x7FFFFFFF) v = v < 50 ? 100 : 0x7FFFFFFF;
  *dpi = static_cast<int32_t>(v);
  return true;
}

// The two resolutions; a file that gives only one has it both ways.
bool ReadResolution(const TiffDirectory& d, const TiffFields& f, int32_t* xDpi, int32_t* yDpi) {
  const uint64_t xAt = f.xResOffset ? f.xResOffset : f.yResOffset;
  const uint64_t yAt = f.yResOffset ? f.yResOffset : f.xResOffset;
  return ReadDpi(d, xAt, f.resUnit, xDpi) && ReadDpi(d, yAt, f.resUnit, yDpi);
}

// The first strip's offset; several strips must follow one another without gaps.
bool FirstStrip(const TiffDirectory& d, const TiffFields& f, uint64_t bytesPerLine, uint64_t* first) {
  *first = 0;
  if (f.several) {
    if (f.rowsPerStrip < 1 || f.rowsPerStrip == 0xFFFFFFFFu) return false;
    const uint64_t strips = (static_cast<uint64_t>(f.height) + f.rowsPerStrip - 1) / f.rowsPerStrip;
    if (f.stripCount < strips) return false;
    const uint64_t stripBytes = static_cast<uint64_t>(f.rowsPerStrip) * bytesPerLine;
    bool contiguous = true;
    if (!ForEachValue(d.fd, d.fileSize, d.en, f.stripType, static_cast<uint32_t>(strips), f.stripOffsetsPos,
                      [&](uint32_t idx, uint32_t v) {
                        if (idx == 0) *first = v;
                        else if (v != *first + idx * stripBytes) contiguous = false;
                        return contiguous;
                      }))
      return false;
    if (!contiguous) return false;
  } else {
    uint8_t b[4];
    if (!PRead(d.fd, f.stripOffsetsPos, b, 4)) return false;
    *first = f.stripType == kShort ? d.en.U16(b) : d.en.U32(b);
  }
  return *first >= 8 && *first + bytesPerLine * static_cast<uint64_t>(f.height) <= d.fileSize;
}

}  // namespace

int ReadTiffHeader(LineReader* reader) {
  if (!reader || !reader->image || reader->image->file.fd() < 0) return -1;
  ImageState& image = *reader->image;
  image.fillOrder2 = 0;
  TiffDirectory d;
  if (!OpenDirectory(image.file.fd(), &d)) return -1;
  TiffFields f;
  if (!ReadEntries(d, &f)) return -1;
  if (f.width < 1 || f.height < 1 || f.width > 0x3FFFFFFF || f.height > 0x7FFFFFFF || f.stripCount == 0) return -1;
  if (f.fillOrder2) return -1;  // bits from the least significant: the library reverses them
  if (f.samples < 1) f.samples = 1;
  if (f.bitsPerSample < 1) f.bitsPerSample = 1;
  if (f.planar == orb::tiff::kPlanarSeparate && f.samples > 1) return -1;

  TiffLayout l;
  if (!LayoutOf(f, &l)) return -1;
  std::array<PaletteEntry, 256> palette = image.palette;
  if ((l.kind == IK_PALETTE16 || l.kind == IK_PALETTE256) && !ReadPalette(d, f, l.kind, &palette)) return -1;
  int32_t xDpi = 0, yDpi = 0;
  const bool namesNone = f.xResOffset == 0 && f.yResOffset == 0;
  if (!(namesNone && reader->resolutionOptional) && !ReadResolution(d, f, &xDpi, &yDpi)) return -1;
  uint64_t first = 0;
  if (!FirstStrip(d, f, l.bytesPerLine, &first)) return -1;

  // Accepted: the pixels are described by the file alone.
  orb::PixelDescription found;
  found.kind = static_cast<ImageKind>(l.kind);
  found.width = static_cast<int32_t>(f.width);
  found.height = static_cast<int32_t>(f.height);
  found.storedLineWidth = l.stored;
  found.bitsPerSample = f.bitsPerSample;
  found.samplesPerPixel = f.samples;
  found.bitsPerPixel = l.bitsPerPixel;
  found.photometric = static_cast<Photometric>(f.photometric);
  found.rowOrder = 0;
  found.xDpi = xDpi;
  found.yDpi = yDpi;
  found.palette = palette;
  image.Description() = found;
  image.palette2 = image.palette;
  image.blockWidth = static_cast<uint32_t>(f.width);
  image.blockHeight = static_cast<uint32_t>(f.height);
  if (f.several && f.rowsPerStrip < static_cast<uint64_t>(f.height)) image.blockHeight = f.rowsPerStrip;
  image.orientation = f.orientation;
  image.outputFormat = orb::InternalFormatFor(l.kind, d.en.big);
  image.stripOffsetsPos = f.stripOffsetsPos;
  image.severalStrips = f.several ? 1 : 0;
  image.stripCount = f.stripCount;
  image.stripByteCountsPos = f.stripByteCountsPos;
  image.dataOffset = first;
  if (l.clearsRegion) reader->regionFlag = 0;
  return 0;
}

int StopAtFirstLine(void*, uint8_t*, int, int) { return IM_STOPPED; }

int ProbeImageFile(LineReader* reader, bool showMessage) {
  if (!reader || !reader->image) return -1;
  ImageState& image = *reader->image;
  reader->regionFlag = 1;
  const bool scanning = orb::IsScanning();
  int fd = orb::OpenForReading(image.sourcePath, scanning ? O_RDWR : O_RDONLY);
  if (fd < 0) return -1;
  // The record's own descriptor (if any) waits aside while the file is probed.
  const int saved = image.file.Release();
  image.file.Adopt(fd);
  bool own = false;
  if (IsTiffFile(reader)) own = ReadTiffHeader(reader) == 0;
  image.file.Adopt(saved);
  bool ok = own;
  bool tooLarge = false;
  if (own) {
    image.sourceForm = SF_OWN_TIFF;
  } else {
    fd = orb::OpenForReading(image.sourcePath, O_RDONLY);
    if (fd >= 0) {
      image.rowOrder = 0;
      const int rc = IM_ReadByCallback(fd, StopAtFirstLine, ReadHeaderCallback, reader);
      ::close(fd);
      // The probe itself stops every decode at its first row: that stop means readable.
      if (rc == IM_OK || rc == IM_STOPPED) {
        image.sourceForm = SF_LIBRARY;
        ok = true;
      }
      tooLarge = rc == IM_ERR_TOO_LARGE;
    }
  }
  if (!ok) {
    if (showMessage) orb::Notify(kMsgCannotRead, orb::MessageIcon::Exclamation);
    return tooLarge ? -2 : -1;
  }
  return 0;
}
