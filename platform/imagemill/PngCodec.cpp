// PNG through libpng, one row at a time (interlaced files, which libpng can only hand out
// whole, are read in memory up to a limit). Written with libpng's header and our own
// image data: the rows are deflated in independent blocks on several threads, and a
// private chunk says where the blocks start, so that reading such a file inflates them on
// several threads too; every other file is read by libpng alone.
#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Bytes.h"
#include "platform/imagemill/CodecThreads.h"
#include "platform/imagemill/MillInternal.h"
#include "platform/imagemill/OrderedWork.h"

namespace mill {

namespace {

constexpr size_t kInterlacedLimit = size_t{512} << 20;

struct PngIo {
  int fd;
  uint64_t pos;
  bool failed;
  // Reading goes through a buffer of its own, so that libpng may ask for the image data in
  // small pieces (a file cut short then loses only its last piece) without a system call
  // for each.
  uint8_t* buf = nullptr;
  size_t bufSize = 0;
  uint64_t bufStart = 0;
  size_t bufLen = 0;
};
// libpng's pieces of image data: a file cut short loses at most its last piece (of a small
// file, 1 KB was half of what it held).
constexpr size_t kIdatPiece = 256;
constexpr size_t kReadBuffer = size_t{256} << 10;

// A private chunk after the image data says where each deflate block of the zlib stream
// starts, so that the blocks can be inflated on several threads. Ancillary (a reader that
// does not know it passes over it), private, and unsafe to copy: an editor that rewrites
// the image data drops it, so it never describes data it does not belong to. Its contents,
// big-endian as the rest of PNG: a version byte, the block size in bytes of the inflated
// stream (rows with their filter bytes), the block count, then each block's offset in the
// zlib stream in 8 bytes (the first block starts after the stream's two bytes of header).
constexpr char kIndexType[] = "zbIX";
constexpr uint8_t kIndexVersion = 1;
constexpr size_t kIndexHead = 9;
// libpng refuses chunks over 8,000,000 bytes by default: an image of more blocks (over
// 128 GB) goes without the chunk, read as one stream.
constexpr size_t kIndexMaxBlocks = (size_t{4} << 20) / 8;

void PutU64BE(uint8_t* p, uint64_t v) {
  orb::PutU32BE(p, static_cast<uint32_t>(v >> 32));
  orb::PutU32BE(p + 4, static_cast<uint32_t>(v));
}
uint64_t GetU64BE(const uint8_t* p) { return (uint64_t{orb::GetU32BE(p)} << 32) | orb::GetU32BE(p + 4); }

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (!io->buf || n > io->bufSize) {
    if (!ReadAt(io->fd, io->pos, data, n)) png_error(png, "short read");
    io->pos += n;
    return;
  }
  if (io->pos < io->bufStart || io->pos + n > io->bufStart + io->bufLen) {
    // Refill from the position asked for: as much as the file still holds.
    size_t got = 0;
    while (got < io->bufSize) {
      const ssize_t r = ::pread(io->fd, io->buf + got, io->bufSize - got, static_cast<off_t>(io->pos + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    io->bufStart = io->pos;
    io->bufLen = got;
    if (got < n) png_error(png, "short read");
  }
  std::memcpy(data, io->buf + (io->pos - io->bufStart), n);
  io->pos += n;
}

void PngWrite(png_structp png, png_bytep data, size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (!WriteAt(io->fd, io->pos, data, n)) {
    io->failed = true;
    png_error(png, "write failed");
  }
  io->pos += n;
}
void PngFlush(png_structp) {}

struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngIo io{};
  ImageDesc desc;
  std::vector<uint8_t> row;    // as libpng delivers it
  std::vector<uint8_t> out;    // in the library's layout
  std::vector<uint8_t> whole;  // interlaced images only
  std::vector<uint8_t> readBuffer;
  bool repackNibbles = false;
  int alphaChannels = 0;  // 2 (grey, alpha) or 4 (RGBA) when transparency is composited
  bool interlaced = false;  // the file's rows come in seven passes
  // How far the decode got, for a file that ends early: whether the passes of an interlaced
  // image began to fill it (kept here, not in a local, as libpng's errors jump back).
  bool passesBegun = false;
  int passes = 1;
  size_t libRow = 0;  // as libpng delivers a row
  ~PngReadState() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

int Emit(PngReadState& st, ReadSink& sink, uint8_t* src, int32_t y) {
  uint8_t* o = src;
  if (st.alphaChannels) {
    const size_t colours = static_cast<size_t>(st.alphaChannels - 1);
    const size_t n = static_cast<size_t>(st.desc.width);
    for (size_t x = 0; x < n; ++x) {
      const uint8_t* p = src + x * (colours + 1);
      for (size_t c = 0; c < colours; ++c) st.out[x * colours + c] = OverWhite(p[c], p[colours]);
    }
    o = st.out.data();
  } else if (st.repackNibbles) {
    std::fill(st.out.begin(), st.out.end(), 0);
    for (int32_t x = 0; x < st.desc.width; ++x)
      st.out[static_cast<size_t>(x) >> 1] |= static_cast<uint8_t>((src[x] & 15) << ((x & 1) ? 0 : 4));
    o = st.out.data();
  }
  return sink.Row(o, y, st.desc.RowBytes());
}

// A file cut short (or damaged) after its header: the rows that could be read went out and
// the read stops there, saying the file is damaged; the caller decides what the rest is (a
// header that claims a million rows must not cost a million rows of nothing). Only an
// interlaced image, whose passes fill the whole picture at once in memory, goes out whole
// with what arrived of it.
int EndCutImage(PngReadState& st, ReadSink& sink) {
  if (st.passesBegun) {
    const ImageDesc& d = st.desc;
    for (int32_t y = 0; y < d.height; ++y)
      if (int rc = Emit(st, sink, st.whole.data() + static_cast<size_t>(y) * st.libRow, y); rc != IM_OK) return rc;
  }
  return IM_ERR_CORRUPT;
}

// Whether the file is long enough for the image data its header claims, deflated at best: the
// rows with their filter bytes, or for an interlaced image at least its pixels' bytes.
bool FileCanHoldImage(const PngReadState& st, uint32_t w, uint32_t h, int depth, int color) {
  const int64_t size = FileSize(st.io.fd);
  if (size < 0) return false;
  const uint64_t channels = color == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                            : color == PNG_COLOR_TYPE_RGB    ? 3
                            : color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
  const uint64_t bits = uint64_t{w} * channels * static_cast<uint64_t>(depth);
  const uint64_t rowBytes = st.interlaced ? bits / 8 : (bits + 7) / 8 + 1;
  return FileCanHoldRows(static_cast<uint64_t>(size), kMostInflatedFromOne, h, rowBytes);
}

// The header chunks, up to the image data: the description of the image, checked against
// the library's limits and the file's length, and the transforms libpng applies to its rows.
// Nothing is allocated for the rows yet (StartRows). No object with a destructor lives
// between setjmp and the libpng calls.
int ReadInfo(PngReadState& st) {
  png_structp png = st.png;
  png_infop info = st.info;
  if (setjmp(png_jmpbuf(png))) return IM_ERR_CORRUPT;
  st.io.buf = st.readBuffer.data();
  st.io.bufSize = st.readBuffer.size();
  png_set_read_fn(png, &st.io, PngRead);
  png_set_compression_buffer_size(png, kIdatPiece);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 16u << 20);
  // The image data's zlib checksum goes unchecked: each IDAT chunk's CRC, which libpng
  // still checks, guards the same bytes before they are inflated, and the checksum over
  // the inflated data took a tenth of the decoding thread's time.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  st.interlaced = interlace != PNG_INTERLACE_NONE;
  if (!FileCanHoldImage(st, w, h, depth, color)) return IM_ERR_CORRUPT;
  ImageDesc& d = st.desc;
  d.width = static_cast<int32_t>(w);
  d.height = static_cast<int32_t>(h);
  if (depth == 16) png_set_scale_16(png);  // rounded, not cut
  const bool keyed = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (keyed && color != PNG_COLOR_TYPE_PALETTE) {
    // A transparent colour key becomes an alpha channel, composited below.
    png_set_tRNS_to_alpha(png);
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    color |= PNG_COLOR_MASK_ALPHA;
    depth = 8;
  }
  if (color & PNG_COLOR_MASK_ALPHA) st.alphaChannels = (color & PNG_COLOR_MASK_COLOR) ? 4 : 2;
  switch (color) {
    case PNG_COLOR_TYPE_PALETTE: {
      png_colorp pal = nullptr;
      int n = 0;
      if (!png_get_PLTE(png, info, &pal, &n) || !pal) return IM_ERR_CORRUPT;
      if (depth == 8) {
        d.bitsPerPixel = 8;
        d.colors.assign(256, IM_RGBQUAD{0, 0, 0, 0});
      } else {
        d.bitsPerPixel = 4;
        d.colors.assign(16, IM_RGBQUAD{0, 0, 0, 0});
        if (depth != 4) {
          png_set_packing(png);
          st.repackNibbles = true;
        }
      }
      png_bytep alpha = nullptr;
      int alphas = 0;
      if (keyed) png_get_tRNS(png, info, &alpha, &alphas, nullptr);
      for (int i = 0; i < n && static_cast<size_t>(i) < d.colors.size(); ++i) {
        const uint32_t a = alpha && i < alphas ? alpha[i] : 255;
        d.colors[static_cast<size_t>(i)] =
            IM_RGBQUAD{OverWhite(pal[i].blue, a), OverWhite(pal[i].green, a), OverWhite(pal[i].red, a), 0};
      }
      break;
    }
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      if (depth == 1 && color == PNG_COLOR_TYPE_GRAY) {
        d.bitsPerPixel = 1;
        d.colors = GreyTable(2);
      } else {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        d.bitsPerPixel = 8;
        d.grey = true;
        d.colors = GreyTable(256);
      }
      break;
    default:
      d.bitsPerPixel = 24;
      break;
  }
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx <= 0x7FFFFFFF &&
      ry <= 0x7FFFFFFF) {
    d.xPelsPerMeter = static_cast<int32_t>(rx);
    d.yPelsPerMeter = static_cast<int32_t>(ry);
  }
  return CheckDesc(d);
}

// libpng's row buffers, made once the caller took the header.
int StartRows(PngReadState& st) {
  png_structp png = st.png;
  if (setjmp(png_jmpbuf(png))) return IM_ERR_CORRUPT;
  st.passes = png_set_interlace_handling(png);
  png_read_update_info(png, st.info);
  st.libRow = png_get_rowbytes(png, st.info);
  const ImageDesc& d = st.desc;
  if (st.libRow < (st.repackNibbles ? static_cast<size_t>(d.width) : d.RowBytes())) return IM_ERR_CORRUPT;
  return IM_OK;
}

// No object with a destructor lives between setjmp and the libpng calls.
int DecodePng(PngReadState& st, ReadSink& sink) {
  if (int rc = ReadInfo(st); rc != IM_OK) return rc;
  // The caller hears of the image before a buffer is made for its rows, and may refuse it.
  if (int rc = sink.Header(st.desc); rc != IM_OK) return rc;
  if (st.interlaced && static_cast<uint64_t>(st.desc.RowBytes()) * static_cast<uint64_t>(st.desc.height) >
                           kInterlacedLimit)
    return IM_ERR_UNSUPPORTED;
  if (int rc = StartRows(st); rc != IM_OK) return rc;
  png_structp png = st.png;
  if (setjmp(png_jmpbuf(png))) return EndCutImage(st, sink);
  const ImageDesc& d = st.desc;
  const auto h = static_cast<png_uint_32>(d.height);
  const int passes = st.passes;
  const size_t libRow = st.libRow;
  st.out.resize(d.RowBytes());
  if (passes > 1) {
    const uint64_t total = static_cast<uint64_t>(libRow) * h;
    if (total > kInterlacedLimit) return IM_ERR_UNSUPPORTED;
    st.whole.resize(static_cast<size_t>(total));
    st.passesBegun = true;
    for (int p = 0; p < passes; ++p)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, st.whole.data() + y * libRow, nullptr);
    st.passesBegun = false;
    for (png_uint_32 y = 0; y < h; ++y)
      if (int rc = Emit(st, sink, st.whole.data() + y * libRow, static_cast<int32_t>(y)); rc != IM_OK) return rc;
  } else {
    st.row.resize(libRow);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, st.row.data(), nullptr);
      if (int rc = Emit(st, sink, st.row.data(), static_cast<int32_t>(y)); rc != IM_OK) return rc;
    }
  }
  png_read_end(png, nullptr);
  return IM_OK;
}


// ---- Files whose image data come in independent deflate blocks, read on several threads ----

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Blocks the road takes: bounded, so that the blocks in flight stay a few MB.
constexpr uint32_t kMinBlock = 64u << 10;
constexpr uint32_t kMaxBlock = 16u << 20;
// Chunks after the image data that the road checks itself (text, time); longer ones, and
// anything libpng would not pass over quietly, are left to libpng.
constexpr uint32_t kMaxTailChunk = 1u << 20;

// An IDAT chunk: where its data lie in the file and in the zlib stream.
struct IdatSpan {
  uint64_t file = 0;
  uint64_t z = 0;
  uint32_t length = 0;
};

// What the chunks' headers say, read before libpng reads the file.
struct PngLayout {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colour = 0, compression = 0, filter = 0, interlace = 0;
  bool transparency = false;
  std::vector<IdatSpan> idat;
  uint64_t zSize = 0;  // the zlib stream's, the IDAT chunks' data together
  uint32_t blockSize = 0;
  std::vector<uint64_t> starts;  // each block's offset in the zlib stream
  size_t rowBytes = 0;           // a row's, without its filter byte
  size_t bpp = 1;                // bytes a pixel, at least one: the filters' distance
  uint64_t rawSize = 0;          // the inflated stream's: rows with their filter bytes
};

bool IsType(const uint8_t* at, const char* type) { return std::memcmp(at, type, 4) == 0; }

// The chunk at `at` (its length field) read whole, type, data and CRC; false when it cannot
// be read or its CRC is wrong.
bool ReadChunk(int fd, uint64_t at, uint32_t length, std::vector<uint8_t>& b) {
  b.resize(size_t{length} + 8);
  if (!ReadAt(fd, at + 4, b.data(), b.size())) return false;
  return crc32_z(crc32(0L, Z_NULL, 0), b.data(), size_t{length} + 4) == orb::GetU32BE(b.data() + length + 4);
}

bool ReadIndex(int fd, uint64_t at, uint32_t length, PngLayout& l) {
  if (length < kIndexHead || length > kIndexHead + 8 * kIndexMaxBlocks) return false;
  std::vector<uint8_t> b;
  if (!ReadChunk(fd, at, length, b)) return false;
  const uint8_t* d = b.data() + 4;
  if (d[0] != kIndexVersion) return false;
  l.blockSize = orb::GetU32BE(d + 1);
  const uint32_t count = orb::GetU32BE(d + 5);
  if (length != kIndexHead + 8 * uint64_t{count}) return false;
  l.starts.resize(count);
  for (uint32_t i = 0; i < count; ++i) l.starts[i] = GetU64BE(d + kIndexHead + 8 * size_t{i});
  return true;
}

// Whether the last chunk before IEND, at the file's end, is a block index of at most
// `maxBlocks` blocks, as this library writes it: one read, so that other programs' files
// (of tens of thousands of IDAT chunks) are not walked.
bool EndsWithIndex(int fd, uint64_t maxBlocks) {
  const int64_t size = FileSize(fd);
  if (size <= 0) return false;
  const uint64_t fileSize = static_cast<uint64_t>(size);
  const uint64_t maxLength = kIndexHead + 8 * std::min<uint64_t>(maxBlocks, kIndexMaxBlocks);
  std::vector<uint8_t> tail(static_cast<size_t>(std::min(fileSize, maxLength + 24)));
  if (tail.size() < 24 || !ReadAt(fd, fileSize - tail.size(), tail.data(), tail.size())) return false;
  const size_t iend = tail.size() - 12;
  if (orb::GetU32BE(&tail[iend]) != 0 || !IsType(&tail[iend + 4], "IEND")) return false;
  for (size_t length = kIndexHead + 8; length <= maxLength && length + 12 <= iend; length += 8) {
    const size_t at = iend - 12 - length;
    if (orb::GetU32BE(&tail[at]) == length && IsType(&tail[at + 4], kIndexType)) return true;
  }
  return false;
}

// Walks the chunks by their headers: the image header, the IDAT chunks (one run of them),
// the block index after them, and what follows up to IEND, which must be whole and what
// libpng passes over quietly (it is not read by libpng when the blocks are inflated here).
bool WalkChunks(int fd, PngLayout& l) {
  uint8_t head[33];
  if (!ReadAt(fd, 0, head, sizeof head) || std::memcmp(head, kSignature, 8) != 0 ||
      orb::GetU32BE(head + 8) != 13 || !IsType(head + 12, "IHDR"))
    return false;
  l.width = orb::GetU32BE(head + 16);
  l.height = orb::GetU32BE(head + 20);
  l.depth = head[24];
  l.colour = head[25];
  l.compression = head[26];
  l.filter = head[27];
  l.interlace = head[28];
  // The most blocks the image's rows can fill.
  const uint64_t maxBlocks = uint64_t{l.height} * (uint64_t{l.width} * 3 + 1) / kMinBlock + 1;
  if (!EndsWithIndex(fd, maxBlocks)) return false;
  // IDAT chunks may be smaller than blocks; not without bound (24 bytes each are listed).
  const uint64_t maxSpans = uint64_t{l.height} * (uint64_t{l.width} * 3 + 1) / 4096 + 64;
  bool afterIdat = false, index = false;
  std::vector<uint8_t> chunk;
  for (uint64_t at = sizeof head;;) {
    uint8_t h[8];
    if (!ReadAt(fd, at, h, sizeof h)) return false;
    const uint32_t length = orb::GetU32BE(h);
    if (length > 0x7FFFFFFF) return false;
    const uint8_t* type = h + 4;
    if (IsType(type, "IDAT")) {
      if (afterIdat || l.idat.size() >= maxSpans) return false;
      l.idat.push_back(IdatSpan{at + 8, l.zSize, length});
      l.zSize += length;
    } else if (l.idat.empty()) {
      if (IsType(type, "tRNS")) l.transparency = true;
      if (IsType(type, "IEND")) return false;
    } else {
      afterIdat = true;
      if (IsType(type, "IEND")) return index && length == 0 && ReadChunk(fd, at, 0, chunk);
      if (IsType(type, kIndexType)) {
        if (index || !ReadIndex(fd, at, length, l)) return false;
        index = true;
      } else if (!(type[0] & 0x20) || length > kMaxTailChunk || !ReadChunk(fd, at, length, chunk)) {
        return false;
      }
    }
    at += uint64_t{length} + 12;
  }
}

// Whether the file is of a kind this library writes, and its index fits its image data:
// a block count that covers the inflated stream, offsets rising inside the stream (the
// last block ends four bytes before its end, the checksum), blocks and chunks of bounded
// size, and the zlib header of a 32 KB window and no dictionary.
bool IndexFits(int fd, PngLayout& l) {
  const bool kind = (l.colour == 2 && l.depth == 8) || (l.colour == 0 && (l.depth == 8 || l.depth == 1)) ||
                    (l.colour == 3 && (l.depth == 8 || l.depth == 4));
  if (!kind || l.compression != 0 || l.filter != 0 || l.interlace != 0 || l.transparency) return false;
  if (l.width == 0 || l.height == 0 || l.width > 0x7FFFFFFF || l.height > 0x7FFFFFFF) return false;
  const uint64_t channels = l.colour == 2 ? 3 : 1;
  l.rowBytes = static_cast<size_t>((uint64_t{l.width} * channels * l.depth + 7) / 8);
  l.bpp = static_cast<size_t>(std::max<uint64_t>(1, channels * l.depth / 8));
  l.rawSize = uint64_t{l.height} * (l.rowBytes + 1);
  if (l.blockSize < kMinBlock || l.blockSize > kMaxBlock) return false;
  if (l.starts.size() != (l.rawSize + l.blockSize - 1) / l.blockSize) return false;
  if (l.zSize < 7 || l.starts.empty() || l.starts[0] != 2) return false;
  const uint64_t maxCoded = uint64_t{l.blockSize} + l.blockSize / 8 + 1024;
  for (size_t k = 0; k < l.starts.size(); ++k) {
    const uint64_t end = k + 1 < l.starts.size() ? l.starts[k + 1] : l.zSize - 4;
    if (end <= l.starts[k] || end - l.starts[k] > maxCoded) return false;
  }
  for (const IdatSpan& s : l.idat)
    if (s.length > 2 * maxCoded) return false;
  uint8_t z[2];
  if (l.idat[0].length < 2 || !ReadAt(fd, l.idat[0].file, z, 2)) return false;
  return z[0] == 0x78 && (z[1] & 0x20) == 0 && (z[0] * 256u + z[1]) % 31 == 0;
}

// A raw inflater kept by a slot from one block to the next.
struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() = default;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool Reset() {
    if (ready) return inflateReset(&z) == Z_OK;
    ready = inflateInit2(&z, -15) == Z_OK;
    return ready;
  }
};

// One block: its part of the zlib stream, its size inflated, the chunks its bytes lie in
// and those whose CRC it checks (the chunks that start in its part of the stream, so that
// every chunk is checked once, before any row from it goes out).
struct InflateJob {
  uint64_t zFrom = 0, zTo = 0;
  size_t size = 0;
  bool last = false;
  size_t spanFrom = 0, spanTo = 0;    // read from the file
  size_t checkFrom = 0, checkTo = 0;  // their CRC checked
  std::vector<uint8_t> file;          // the chunks as read, headers and CRCs with them
  std::vector<uint8_t> out;
  Inflater inflater;
};

void PlanBlock(const PngLayout& l, size_t k, InflateJob& j) {
  const size_t count = l.starts.size();
  j.zFrom = l.starts[k];
  j.last = k + 1 == count;
  j.zTo = j.last ? l.zSize - 4 : l.starts[k + 1];
  j.size = static_cast<size_t>(std::min<uint64_t>(l.blockSize, l.rawSize - uint64_t{l.blockSize} * k));
  auto firstFrom = [&](uint64_t z) {  // the first chunk that starts at z or later
    return static_cast<size_t>(std::lower_bound(l.idat.begin(), l.idat.end(), z,
                                                [](const IdatSpan& s, uint64_t v) { return s.z < v; }) -
                               l.idat.begin());
  };
  const size_t dataFrom = static_cast<size_t>(
      std::upper_bound(l.idat.begin(), l.idat.end(), j.zFrom,
                       [](uint64_t v, const IdatSpan& s) { return v < s.z + s.length; }) -
      l.idat.begin());
  const size_t dataTo = firstFrom(j.zTo);
  j.checkFrom = firstFrom(k == 0 ? 0 : j.zFrom);
  j.checkTo = j.last ? l.idat.size() : dataTo;
  j.spanFrom = std::min(dataFrom, j.checkFrom);
  j.spanTo = std::max(dataTo, j.checkTo);
}

// On a worker: reads the block's chunks, checks their CRCs, and inflates the block alone.
// It must inflate to exactly its size from exactly its bytes, ending where the next block
// begins (after a whole deflate block, on a byte boundary), the last one the stream.
bool InflateBlock(int fd, const PngLayout& l, InflateJob& j) {
  if (j.spanFrom >= j.spanTo) return false;
  const uint64_t base = l.idat[j.spanFrom].file - 8;
  const IdatSpan& end = l.idat[j.spanTo - 1];
  j.file.resize(static_cast<size_t>(end.file + end.length + 4 - base));
  if (!ReadAt(fd, base, j.file.data(), j.file.size())) return false;
  for (size_t c = j.checkFrom; c < j.checkTo; ++c) {
    const uint8_t* data = j.file.data() + (l.idat[c].file - base);
    const size_t n = l.idat[c].length;
    if (crc32_z(crc32(0L, Z_NULL, 0), data - 4, n + 4) != orb::GetU32BE(data + n)) return false;
  }
  if (!j.inflater.Reset()) return false;
  z_stream& z = j.inflater.z;
  j.out.resize(j.size + 1);  // room for one byte too many, to see it
  z.next_out = j.out.data();
  z.avail_out = static_cast<uInt>(j.out.size());
  int rc = Z_OK;
  for (size_t c = j.spanFrom; c < j.spanTo && rc == Z_OK; ++c) {
    const IdatSpan& s = l.idat[c];
    const uint64_t from = std::max(s.z, j.zFrom), to = std::min(s.z + s.length, j.zTo);
    if (from >= to) continue;
    z.next_in = j.file.data() + (s.file - base) + (from - s.z);
    z.avail_in = static_cast<uInt>(to - from);
    rc = inflate(&z, Z_NO_FLUSH);
  }
  if (z.total_in != j.zTo - j.zFrom || z.total_out != j.size) return false;
  if (j.last) return rc == Z_STREAM_END;
  // Waiting for the next block's header, no bit of this byte left over, not after the last.
  return rc == Z_OK && (z.data_type & (7 | 64 | 128 | 256)) == 128;
}

// Undoes a row's filter in place, as the PNG format defines the five: `prior` is the
// row above, unfiltered (zeros above the first), `bpp` the bytes of a pixel (at least one).
bool Unfilter(uint8_t type, uint8_t* row, const uint8_t* prior, size_t n, size_t bpp) {
  switch (type) {
    case 0:  // None
      return true;
    case 1:  // Sub
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:  // Up
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:  // Average
      for (size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<uint8_t>(row[i] + (left + prior[i]) / 2);
      }
      return true;
    case 4:  // Paeth
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<uint8_t>(row[i] + pred);
      }
      return true;
    default:
      return false;
  }
}

// The inflated stream's rows, unfiltered and handed to the sink in order: a row that lies in
// one block straight from it, a row across blocks put together first.
class RowJoiner {
 public:
  RowJoiner(PngReadState& st, ReadSink& sink, const PngLayout& l)
      : st_(st), sink_(sink), rowBytes_(l.rowBytes), stride_(l.rowBytes + 1), bpp_(l.bpp),
        part_(stride_), spare_(stride_), zeros_(stride_, 0) {
    prior_ = zeros_.data();
    // libpng hands out the bits after a row's last pixel as zeros, whatever the file holds.
    if (const unsigned used = static_cast<unsigned>((uint64_t{l.width} * l.depth) & 7))
      lastByteMask_ = static_cast<uint8_t>(0xFF << (8 - used));
  }

  // The sink's code when it stopped the read; IM_OK otherwise (Damaged() says whether a row
  // had a filter of no known type).
  int Take(uint8_t* p, size_t n) {
    while (n > 0 && !damaged_) {
      if (have_ == 0 && n >= stride_) {
        if (int rc = Row(p); rc != IM_OK) return rc;
        p += stride_;
        n -= stride_;
        continue;
      }
      const size_t take = std::min(stride_ - have_, n);
      std::memcpy(part_.data() + have_, p, take);
      have_ += take;
      p += take;
      n -= take;
      if (have_ < stride_) break;
      have_ = 0;
      if (int rc = Row(part_.data()); rc != IM_OK) return rc;
      std::swap(part_, spare_);  // the row just made stays, in spare_, for the next one
    }
    return IM_OK;
  }

  // Before a block's bytes go back to its slot: the row above the next one is kept when it
  // lies in them and the next row's filter looks at it.
  void Keep(const uint8_t* block, size_t n) {
    if (prior_ < block || prior_ >= block + n) return;
    const bool needed = have_ == 0 || part_[0] >= 2;
    if (needed) std::memcpy(spare_.data() + 1, prior_, rowBytes_);
    prior_ = needed ? spare_.data() + 1 : nullptr;
  }

  bool Damaged() const { return damaged_; }
  int32_t Next() const { return y_; }

 private:
  int Row(uint8_t* filtered) {
    if (y_ >= st_.desc.height || !Unfilter(filtered[0], filtered + 1, prior_, rowBytes_, bpp_)) {
      damaged_ = true;
      return IM_OK;
    }
    prior_ = filtered + 1;
    // The bits are the next row's filter's all the same: put back once the row went out.
    uint8_t& last = filtered[rowBytes_];
    const uint8_t kept = last;
    last &= lastByteMask_;
    const int rc = Emit(st_, sink_, filtered + 1, y_);
    last = kept;
    if (rc == IM_OK) ++y_;
    return rc;
  }

  PngReadState& st_;
  ReadSink& sink_;
  const size_t rowBytes_, stride_, bpp_;
  std::vector<uint8_t> part_, spare_, zeros_;
  size_t have_ = 0;  // bytes of the row being put together, in part_
  const uint8_t* prior_ = nullptr;
  int32_t y_ = 0;
  bool damaged_ = false;
  uint8_t lastByteMask_ = 0xFF;
};

// libpng reads the header (so the description, palette and resolution are the other road's),
// workers inflate the blocks, and this thread unfilters the rows and hands them out. Any
// damage ends the blocks: libpng then reads the file from the start, the rows already
// handed out passed over, so the rows and the result are those of libpng's road.
int ReadBlocks(int fd, const PngLayout& l, ReadSink& sink, int threads) {
  PngReadState st;
  st.io = PngIo{fd, 0, false, nullptr, 0, 0, 0};
  st.readBuffer.resize(size_t{64} << 10);
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!st.png) return IM_ERR_MEMORY;
  st.info = png_create_info_struct(st.png);
  if (!st.info) return IM_ERR_MEMORY;
  if (int rc = ReadInfo(st); rc != IM_OK) return rc;
  // The kinds the index is written for go out as libpng would give them, untransformed.
  const bool plain = !st.interlaced && st.alphaChannels == 0 && !st.repackNibbles &&
                     st.desc.RowBytes() == l.rowBytes && st.desc.width == static_cast<int32_t>(l.width) &&
                     st.desc.height == static_cast<int32_t>(l.height);
  if (!plain) return ReadAhead(ReadPng, fd, sink);
  if (int rc = sink.Header(st.desc); rc != IM_OK) return rc;
  int32_t next = 0;
  {
    // A few blocks a worker in flight, their buffers about 64 MB at most.
    const size_t perSlot = 2 * size_t{l.blockSize} + (l.blockSize >> 2);
    const size_t slots = std::clamp<size_t>((size_t{64} << 20) / perSlot, 2, static_cast<size_t>(threads) * 3);
    OrderedWork<InflateJob> work(std::min<int>(threads, static_cast<int>(slots)), slots,
                                 [fd, &l](InflateJob& j) { return InflateBlock(fd, l, j); });
    RowJoiner rows(st, sink, l);
    bool failed = false;
    auto deliver = [&] {
      bool ok = false;
      InflateJob& j = work.Oldest(&ok);
      int rc = IM_OK;
      if (ok) rc = rows.Take(j.out.data(), j.size);
      failed = !ok || rows.Damaged();
      // A block that failed holds nothing to keep (its buffer may never have been filled).
      if (ok) rows.Keep(j.out.data(), j.size);
      work.Release();
      return rc;
    };
    int rc = IM_OK;
    for (size_t k = 0; k < l.starts.size() && rc == IM_OK && !failed;) {
      if (work.Full()) {
        rc = deliver();
        continue;
      }
      PlanBlock(l, k++, work.Next());
      work.Give();
    }
    while (rc == IM_OK && !failed && work.Pending()) rc = deliver();
    if (rc != IM_OK) return rc;
    next = rows.Next();
    if (!failed && next == st.desc.height) return IM_OK;
  }
  FromRow rest(sink, next);
  return ReadPng(fd, rest);
}

// The zlib stream of a PNG file's image data, deflated in blocks on several threads. Every
// block is raw deflate data of its own, without the data before it as dictionary, ending on
// a byte boundary (a full flush), so the blocks join into one stream that any inflater reads
// and, as the file says where each block starts (IndexChunk), a reader can inflate them on
// several threads too. Deflating is nearly all the time of writing a PNG, inflating of
// reading one. Blocks have a fixed size, so the file is the same with any number of threads.
class ParallelDeflate {
 public:
  static constexpr size_t kBlock = size_t{256} << 10;
  // What comes out, in order, on the thread that adds the data; false stops the stream.
  using Out = bool (*)(void* user, const uint8_t* data, size_t n);

  ParallelDeflate(int level, int threads, Out out, void* user) : level_(level), out_(out), user_(user) {
    threads_ = std::max(1, threads);
    maxInFlight_ = static_cast<size_t>(threads_) * 2;
    current_ = TakeJob();
    for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~ParallelDeflate() { Stop(); }
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // IM_OK, IM_ERR_IO when the output refused data, IM_ERR_MEMORY when zlib failed.
  int Add(const uint8_t* data, size_t n) {
    while (n > 0) {
      if (rc_ != IM_OK) return rc_;
      // A full block goes out only once more data follows, so the last block (deflated to
      // end the stream) is never empty.
      if (current_->in.size() == kBlock) Dispatch(false);
      const size_t take = std::min(kBlock - current_->in.size(), n);
      current_->in.insert(current_->in.end(), data, data + take);
      data += take;
      n -= take;
    }
    return rc_;
  }

  // Ends the stream: the last block, then the checksum of all the data.
  int Finish() {
    if (rc_ != IM_OK) return rc_;
    Dispatch(true);
    while (rc_ == IM_OK && !order_.empty()) WriteFront();
    if (rc_ != IM_OK) return rc_;
    uint8_t sum[4];
    orb::PutU32BE(sum, static_cast<uint32_t>(adler_));
    if (!out_(user_, sum, 4)) rc_ = IM_ERR_IO;
    return rc_;
  }

  // Where each block starts in the zlib stream (the first after its two bytes of header).
  const std::vector<uint64_t>& Starts() const { return starts_; }

  // The two bytes that open the stream (32 KB window, default level).
  static constexpr uint8_t kHeader[2] = {0x78, 0x9C};

 private:
  struct Job {
    std::vector<uint8_t> in;
    bool last = false;
    std::vector<uint8_t> out;
    uLong adler = 0;
    bool done = false;
    bool ok = false;
  };

  std::unique_ptr<Job> TakeJob() {
    std::unique_ptr<Job> j;
    if (!free_.empty()) {
      j = std::move(free_.back());
      free_.pop_back();
    } else {
      j = std::make_unique<Job>();
      j->in.reserve(kBlock);
    }
    j->in.clear();
    j->last = false;
    j->done = false;
    j->ok = false;
    return j;
  }

  void Dispatch(bool last) {
    current_->last = last;
    Job* j = current_.get();
    {
      std::lock_guard<std::mutex> lock(m_);
      order_.push_back(std::move(current_));
      pending_.push_back(j);
    }
    cv_.notify_all();
    current_ = TakeJob();
    while (rc_ == IM_OK && order_.size() >= maxInFlight_) WriteFront();
    // Whatever is ready goes out now, so that the output keeps pace.
    while (rc_ == IM_OK && !order_.empty() && FrontDone()) WriteFront();
  }

  bool FrontDone() {
    std::lock_guard<std::mutex> lock(m_);
    return order_.front()->done;
  }

  void WriteFront() {
    std::unique_ptr<Job> j;
    {
      std::unique_lock<std::mutex> lock(m_);
      done_.wait(lock, [&] { return order_.front()->done; });
      j = std::move(order_.front());
      order_.pop_front();
    }
    if (!j->ok) {
      rc_ = IM_ERR_MEMORY;
    } else {
      adler_ = adler32_combine(adler_, j->adler, static_cast<z_off_t>(j->in.size()));
      starts_.push_back(streamAt_);
      streamAt_ += j->out.size();
      if (!j->out.empty() && !out_(user_, j->out.data(), j->out.size())) rc_ = IM_ERR_IO;
    }
    free_.push_back(std::move(j));
  }

  void Work() {
    z_stream z{};
    const bool ready = deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
      Job* j = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return stop_ || !pending_.empty(); });
        if (pending_.empty()) break;
        j = pending_.front();
        pending_.pop_front();
      }
      const bool ok = ready && Deflate(z, *j);
      {
        std::lock_guard<std::mutex> lock(m_);
        j->ok = ok;
        j->done = true;
      }
      done_.notify_all();
    }
    if (ready) deflateEnd(&z);
  }

  static bool Deflate(z_stream& z, Job& j) {
    if (deflateReset(&z) != Z_OK) return false;
    const size_t n = j.in.size();
    j.adler = adler32(adler32(0L, Z_NULL, 0), j.in.data(), static_cast<uInt>(n));
    j.out.resize(deflateBound(&z, static_cast<uLong>(n)) + 64);
    z.next_in = j.in.data();
    z.avail_in = static_cast<uInt>(n);
    size_t used = 0;
    for (;;) {
      z.next_out = j.out.data() + used;
      z.avail_out = static_cast<uInt>(j.out.size() - used);
      const int rc = deflate(&z, j.last ? Z_FINISH : Z_FULL_FLUSH);
      used = j.out.size() - z.avail_out;
      if (rc == Z_STREAM_ERROR) return false;
      // A flush is complete when room is left over; the last block when the stream ended.
      if (j.last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
      j.out.resize(j.out.size() + j.out.size() / 2 + 64);
    }
    j.out.resize(used);
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      pending_.clear();
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  const int level_;
  Out out_;
  void* user_;
  int threads_ = 1;
  size_t maxInFlight_ = 2;
  int rc_ = IM_OK;
  uLong adler_ = 1;  // of no data
  uint64_t streamAt_ = sizeof kHeader;
  std::vector<uint64_t> starts_;
  std::unique_ptr<Job> current_;
  std::vector<std::unique_ptr<Job>> free_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable cv_;    // work for the workers
  std::condition_variable done_;  // a block finished
  std::deque<std::unique_ptr<Job>> order_;  // handed out, in stream order
  std::deque<Job*> pending_;                // not yet taken by a worker
  bool stop_ = false;
};

class PngWriter : public ImageWriter {
 public:
  explicit PngWriter(WriteSettings s) : s_(std::move(s)) {}
  ~PngWriter() override { Destroy(); }

  int Begin(int fd, const ImageDesc& d) override {
    if (d.bitsPerPixel == 32) return IM_ERR_UNSUPPORTED;
    d_ = d;
    io_ = PngIo{fd, 0, false, nullptr, 0, 0, 0};
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png_) return IM_ERR_MEMORY;
    info_ = png_create_info_struct(png_);
    if (!info_) return IM_ERR_MEMORY;
    invert_ = d.bitsPerPixel == 1 && OneBitSetIsDark(d.colors);
    if (d.bitsPerPixel == 4 || (d.bitsPerPixel == 8 && !d.grey)) {
      const size_t n = size_t{1} << d.bitsPerPixel;
      for (size_t i = 0; i < n; ++i)
        palette_[i] = png_color{d.colors[i].rgbRed, d.colors[i].rgbGreen, d.colors[i].rgbBlue};
    }
    line_.resize(d.RowBytes());
    return Guard([&] {
      png_set_write_fn(png_, &io_, PngWrite, PngFlush);
      png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
      int color = PNG_COLOR_TYPE_RGB, depth = 8;
      if (d_.bitsPerPixel == 1) {
        color = PNG_COLOR_TYPE_GRAY;
        depth = 1;
      } else if (d_.bitsPerPixel == 4) {
        color = PNG_COLOR_TYPE_PALETTE;
        depth = 4;
      } else if (d_.bitsPerPixel == 8) {
        color = d_.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
      }
      png_set_IHDR(png_, info_, static_cast<png_uint_32>(d_.width), static_cast<png_uint_32>(d_.height),
                   depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png_, info_, palette_, 1 << d_.bitsPerPixel);
      if (d_.xPelsPerMeter > 0 && d_.yPelsPerMeter > 0)
        png_set_pHYs(png_, info_, static_cast<png_uint_32>(d_.xPelsPerMeter),
                     static_cast<png_uint_32>(d_.yPelsPerMeter), PNG_RESOLUTION_METER);
      // No row filter, as libvips chooses by default: trying every filter on every row
      // made writing a third slower for files a few per cent smaller, and scans are mostly
      // paper and line art, where filtering gains least.
      png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
      png_write_info(png_, info_);
    });
  }

  int Row(const uint8_t* row) override {
    if (!png_) return IM_ERR_IO;
    if (!deflate_) {
      // libpng wrote the signature and the header chunks; the image data are ours.
      const int threads = CodecThreads("IMAGEMILL_PNG_THREADS", s_.threads);
      deflate_ = std::make_unique<ParallelDeflate>(kLevel, threads, &PngWriter::Idat, this);
    }
    static constexpr uint8_t kNoFilter = 0;
    if (int rc = deflate_->Add(&kNoFilter, 1); rc != IM_OK) return rc;
    if (!invert_) return deflate_->Add(row, line_.size());
    for (size_t i = 0; i < line_.size(); ++i) line_[i] = static_cast<uint8_t>(~row[i]);
    return deflate_->Add(line_.data(), line_.size());
  }

  int Finish(bool complete) override {
    int rc = IM_OK;
    if (png_ && complete) {
      if (!deflate_) rc = IM_ERR_PARAM;  // an image has at least one row
      if (rc == IM_OK) rc = deflate_->Finish();
      if (rc == IM_OK && !WriteIndex()) rc = IM_ERR_IO;
      if (rc == IM_OK && !Chunk("IEND", nullptr, 0, nullptr, 0)) rc = IM_ERR_IO;
    }
    Destroy();
    return rc;
  }

 private:
  template <typename F>
  int Guard(F&& f) {
    if (setjmp(png_jmpbuf(png_))) return io_.failed ? IM_ERR_IO : IM_ERR_PARAM;
    f();
    return IM_OK;
  }
  // zlib's default level, as libpng and libvips use.
  static constexpr int kLevel = 6;

  // One chunk: its length, type, `head` and `data` as its contents, and their CRC.
  bool Chunk(const char* type, const uint8_t* head, size_t headLen, const uint8_t* data, size_t n) {
    const size_t len = headLen + n;
    if (len > 0x7FFFFFFF) return false;
    uint8_t pre[8];
    orb::PutU32BE(pre, static_cast<uint32_t>(len));
    std::memcpy(pre + 4, type, 4);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, pre + 4, 4);
    if (headLen) crc = crc32(crc, head, static_cast<uInt>(headLen));
    if (n) crc = crc32_z(crc, data, n);
    uint8_t post[4];
    orb::PutU32BE(post, static_cast<uint32_t>(crc));
    const bool ok = WriteAt(io_.fd, io_.pos, pre, 8) && (!headLen || WriteAt(io_.fd, io_.pos + 8, head, headLen)) &&
                    (!n || WriteAt(io_.fd, io_.pos + 8 + headLen, data, n)) &&
                    WriteAt(io_.fd, io_.pos + 8 + len, post, 4);
    io_.pos += 12 + len;
    return ok;
  }

  bool WriteIndex() {
    const std::vector<uint64_t>& starts = deflate_->Starts();
    if (starts.size() > kIndexMaxBlocks) return true;
    std::vector<uint8_t> data(kIndexHead + 8 * starts.size());
    data[0] = kIndexVersion;
    orb::PutU32BE(&data[1], static_cast<uint32_t>(ParallelDeflate::kBlock));
    orb::PutU32BE(&data[5], static_cast<uint32_t>(starts.size()));
    for (size_t i = 0; i < starts.size(); ++i) PutU64BE(&data[kIndexHead + 8 * i], starts[i]);
    return Chunk(kIndexType, nullptr, 0, data.data(), data.size());
  }

  // Deflated data as they come, one IDAT chunk each; the first opens the zlib stream.
  static bool Idat(void* user, const uint8_t* data, size_t n) {
    auto* w = static_cast<PngWriter*>(user);
    const bool first = !w->idatStarted_;
    w->idatStarted_ = true;
    return w->Chunk("IDAT", first ? ParallelDeflate::kHeader : nullptr, first ? 2 : 0, data, n);
  }

  void Destroy() {
    deflate_.reset();
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    png_ = nullptr;
    info_ = nullptr;
  }

  WriteSettings s_;
  ImageDesc d_;
  PngIo io_{};
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_color palette_[256] = {};
  std::vector<uint8_t> line_;
  bool invert_ = false;
  std::unique_ptr<ParallelDeflate> deflate_;
  bool idatStarted_ = false;
};

}  // namespace

int ReadPng(int fd, ReadSink& sink) {
  PngReadState st;
  st.io = PngIo{fd, 0, false, nullptr, 0, 0, 0};
  st.readBuffer.resize(kReadBuffer);
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!st.png) return IM_ERR_MEMORY;
  st.info = png_create_info_struct(st.png);
  if (!st.info) return IM_ERR_MEMORY;
  return DecodePng(st, sink);
}

int ReadPngFile(int fd, ReadSink& sink) {
  const int threads = CodecThreads("IMAGEMILL_PNG_THREADS");
  if (threads >= 2) {
    auto layout = std::make_unique<PngLayout>();
    if (WalkChunks(fd, *layout) && IndexFits(fd, *layout)) return ReadBlocks(fd, *layout, sink, threads);
  }
  return ReadAhead(ReadPng, fd, sink);
}

std::unique_ptr<ImageWriter> MakePngWriter(const WriteSettings& s) {
  return std::make_unique<PngWriter>(s);
}

}  // namespace mill
