// TIFF through libtiff, on the caller's file descriptor, row by row in bounded memory.
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/Files.h"
#include "platform/imagemill/CodecThreads.h"
#include "platform/imagemill/MillInternal.h"
#include "platform/imagemill/OrderedWork.h"
#include "platform/imagemill/TiffIo.h"
#include "platform/imagemill/TiffStrips.h"

namespace mill {

// ---------------------------------------------------------------- file access

namespace {

struct FdCursor {
  int fd;
  uint64_t pos;
  // A raw strip whose bytes come from another file (TiffFile::CopyNextWriteFrom).
  const void* copyMarker = nullptr;
  size_t copyBytes = 0;
  int copyFd = -1;
  uint64_t copyOffset = 0;
  // The copy not made yet: `pendingBytes` of `pendingFd` from `pendingFrom` to `pendingTo`.
  int pendingFd = -1;
  uint64_t pendingFrom = 0, pendingTo = 0, pendingBytes = 0;
  bool copyFailed = false;
  // The file's size, asked of the system once and then kept as the writes go (libtiff asks
  // for it before every strip it places, thousands of times for a long image); -1 until
  // asked. Only this cursor writes to the file while it is open.
  int64_t size = -1;
};

void Grew(FdCursor* c, uint64_t end) {
  if (c->size >= 0) c->size = std::max(c->size, static_cast<int64_t>(end));
}

bool FlushPending(FdCursor* c) {
  if (c->pendingBytes == 0) return !c->copyFailed;
  const auto n = static_cast<int64_t>(c->pendingBytes);
  if (orb::CopyFileBytes(c->pendingFd, c->pendingFrom, c->fd, c->pendingTo, c->pendingBytes) != n) {
    c->copyFailed = true;
    c->size = -1;  // some of it may have been copied: the system says how far
  } else {
    Grew(c, c->pendingTo + c->pendingBytes);
  }
  c->pendingBytes = 0;
  return !c->copyFailed;
}

// The file's size with the pending copy made.
int64_t LogicalSize(FdCursor* c) {
  if (c->size < 0) c->size = FileSize(c->fd);
  const int64_t s = c->size;
  if (s < 0 || c->pendingBytes == 0) return s;
  return std::max<int64_t>(s, static_cast<int64_t>(c->pendingTo + c->pendingBytes));
}

tmsize_t ProcRead(thandle_t h, void* buf, tmsize_t n) {
  auto* c = static_cast<FdCursor*>(h);
  if (n <= 0) return 0;
  if (!FlushPending(c)) return -1;
  tmsize_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(c->fd, static_cast<uint8_t*>(buf) + done,
                              static_cast<size_t>(n - done), static_cast<off_t>(c->pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
    c->pos += static_cast<uint64_t>(r);
  }
  return done;
}

tmsize_t ProcWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* c = static_cast<FdCursor*>(h);
  if (n <= 0) return 0;
  if (c->copyFailed) return -1;
  if (c->copyMarker && buf == c->copyMarker && static_cast<size_t>(n) == c->copyBytes) {
    c->copyMarker = nullptr;
    const bool continues = c->pendingBytes > 0 && c->pendingFd == c->copyFd &&
                           c->pendingFrom + c->pendingBytes == c->copyOffset && c->pendingTo + c->pendingBytes == c->pos;
    if (!continues) {
      if (!FlushPending(c)) return -1;
      c->pendingFd = c->copyFd;
      c->pendingFrom = c->copyOffset;
      c->pendingTo = c->pos;
    }
    c->pendingBytes += static_cast<uint64_t>(n);
  } else if (!FlushPending(c) || !WriteAt(c->fd, c->pos, buf, static_cast<size_t>(n))) {
    c->size = -1;
    return -1;
  } else {
    Grew(c, c->pos + static_cast<uint64_t>(n));
  }
  c->pos += static_cast<uint64_t>(n);
  return n;
}

toff_t ProcSeek(thandle_t h, toff_t off, int whence) {
  auto* c = static_cast<FdCursor*>(h);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(c->pos);
  else if (whence == SEEK_END) base = LogicalSize(c);
  const int64_t target = base + static_cast<int64_t>(off);
  if (target < 0) return static_cast<toff_t>(-1);
  c->pos = static_cast<uint64_t>(target);
  return c->pos;
}

int ProcClose(thandle_t) { return 0; }  // the caller owns the descriptor

toff_t ProcSize(thandle_t h) {
  const int64_t s = LogicalSize(static_cast<FdCursor*>(h));
  return s < 0 ? 0 : static_cast<toff_t>(s);
}

int ProcMap(thandle_t, void**, toff_t*) { return 0; }
void ProcUnmap(thandle_t, void*, toff_t) {}

int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Warnings of the decoders are damage they worked around; the rest (unknown tags and the
// like) are not.
int WarningHandler(TIFF*, void* user, const char* module, const char*, va_list) {
  static constexpr const char* kDecoders[] = {"Fax", "JPEGLib", "JPEGDecode", "LZWDecode",
                                              "PackBitsDecode", "ZIPDecode", "DumpModeDecode"};
  if (module && user)
    for (const char* d : kDecoders)
      if (std::strncmp(module, d, std::strlen(d)) == 0) static_cast<TiffFile*>(user)->MarkDamaged();
  return 1;
}

}  // namespace

TiffFile::TiffFile(int fd, const char* mode) : cursor_(new FdCursor{fd, 0}) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, WarningHandler, this);
  // No single allocation of a hostile file may take more than this.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 512 * 1024 * 1024);
  tif_ = TIFFClientOpenExt("imagemill", mode, static_cast<thandle_t>(cursor_), ProcRead,
                           ProcWrite, ProcSeek, ProcClose, ProcSize, ProcMap, ProcUnmap, opts);
  TIFFOpenOptionsFree(opts);
}

TiffFile::~TiffFile() { Close(); delete static_cast<FdCursor*>(cursor_); }

void TiffFile::CopyNextWriteFrom(const void* marker, size_t bytes, int fd, uint64_t offset) {
  auto* c = static_cast<FdCursor*>(cursor_);
  c->copyMarker = marker;
  c->copyBytes = bytes;
  c->copyFd = fd;
  c->copyOffset = offset;
}

bool TiffFile::FlushCopies() { return FlushPending(static_cast<FdCursor*>(cursor_)); }

bool TiffFile::Close() {
  if (!tif_) return true;
  const bool copied = FlushCopies();
  const bool ok = (TIFFFlush(tif_) != 0 || TIFFGetMode(tif_) == O_RDONLY) && copied;
  TIFFClose(tif_);
  tif_ = nullptr;
  return ok;
}

// ---------------------------------------------------------------- reading

namespace {

// Copies `nbits` bits from the start of src to dst at a byte boundary.
void CopyBitsAligned(uint8_t* dst, const uint8_t* src, size_t nbits) {
  const size_t whole = nbits / 8;
  std::memcpy(dst, src, whole);
  const size_t rest = nbits % 8;
  if (rest) {
    const uint8_t mask = static_cast<uint8_t>(0xFF00 >> rest);
    dst[whole] = static_cast<uint8_t>((dst[whole] & ~mask) | (src[whole] & mask));
  }
}

// Samples of one row, contiguous (one plane) or separate (one plane a sample).
struct RowPlanes {
  std::vector<std::vector<uint8_t>> planes;
  uint16_t spp = 1;
  uint16_t bps = 8;
  bool separate = false;

  uint32_t Sample(uint32_t x, uint16_t s) const {
    const uint8_t* p;
    uint64_t index;
    if (separate) {
      p = planes[s].data();
      index = x;
    } else {
      p = planes[0].data();
      index = static_cast<uint64_t>(x) * spp + s;
    }
    switch (bps) {
      case 8: return p[index];
      case 16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * index, 2);
        return v;
      }
      default: {
        const uint64_t bit = index * bps;
        const uint32_t byte = p[bit / 8];
        const uint32_t shift = static_cast<uint32_t>(8 - bps - bit % 8);
        return (byte >> shift) & ((1u << bps) - 1);
      }
    }
  }
  // The sample scaled to 8 bits.
  uint8_t Sample8(uint32_t x, uint16_t s) const {
    const uint32_t v = Sample(x, s);
    switch (bps) {
      case 1: return v ? 255 : 0;
      case 2: return static_cast<uint8_t>(v * 85);
      case 4: return static_cast<uint8_t>(v * 17);
      case 8: return static_cast<uint8_t>(v);
      default: return static_cast<uint8_t>((v + 128) / 257);  // 16 bits, rounded
    }
  }
};

// The strips of a contiguous PackBits or JPEG TIFF decoded several at once on worker
// threads, apart from libtiff (its handle serves one thread): each worker reads a strip's
// bytes and decodes them, and the strips are taken back in order, a few in flight. A
// strip the workers cannot decode cleanly (damaged, or coded in a way libtiff reads
// otherwise) is not taken: the reader then goes on through libtiff from that strip, which
// says what is wrong as it always did.
class StripDecoders {
 public:
  struct Job {
    uint32_t strip = 0;
    uint32_t rows = 0;
    uint64_t offset = 0, bytes = 0;
    std::vector<uint8_t> raw, out;
  };

  // Null when the file is not of that kind, or one thread is all there is.
  static std::unique_ptr<StripDecoders> For(TIFF* tif, uint16_t compression, uint16_t photometric, uint16_t spp,
                                            uint16_t bps, bool jpegYcc, uint32_t width, uint32_t height,
                                            uint64_t rowBytes) {
    if (compression != COMPRESSION_PACKBITS && compression != COMPRESSION_JPEG) return nullptr;
    if (TIFFIsTiled(tif)) return nullptr;
    const int threads = CodecThreads("IMAGEMILL_TIFF_THREADS");
    uint32_t rps = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (threads < 2 || rps == 0 || rps >= height) return nullptr;
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != rowBytes) return nullptr;
    const uint64_t stripBytes = uint64_t{rps} * rowBytes;
    if (stripBytes > (uint64_t{16} << 20)) return nullptr;
    if (TIFFNumberOfStrips(tif) != (height + rps - 1) / rps) return nullptr;
    auto d = std::unique_ptr<StripDecoders>(new StripDecoders(tif, height, rps, rowBytes));
    d->jpeg_ = compression == COMPRESSION_JPEG;
    if (d->jpeg_) {
      if (bps != 8) return nullptr;
      JpegStripForm& f = d->form_;
      f.width = width;
      f.components = spp;
      if (spp == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        f.colour = JpegStripColour::Grey;
      } else if (spp == 3 && jpegYcc) {
        f.colour = JpegStripColour::YCbCr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &f.hSampling, &f.vSampling);
      } else if (spp == 3 && photometric == PHOTOMETRIC_RGB) {
        f.colour = JpegStripColour::Rgb;
      } else {
        return nullptr;
      }
      uint32_t n = 0;
      void* tables = nullptr;
      if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &n, &tables) && tables && n > 0)
        d->tables_.assign(static_cast<const uint8_t*>(tables), static_cast<const uint8_t*>(tables) + n);
    }
    // Decoded strips and their bytes in flight: about 48 MB at most.
    const size_t slots = std::clamp<size_t>((48u << 20) / (2 * stripBytes), 2, static_cast<size_t>(threads) + 2);
    StripDecoders* self = d.get();
    d->work_ = std::make_unique<OrderedWork<Job>>(std::min<int>(threads, static_cast<int>(slots)), slots,
                                                  [self](Job& j) { return self->Decode(j); });
    return d;
  }

  uint32_t rowsPerStrip() const { return rps_; }

  // The decoded rows of strip `s` (asked in order 0, 1, 2 ...), valid until the next call;
  // null when the workers could not decode it.
  const uint8_t* Strip(uint32_t s) {
    if (holding_) work_->Release();
    holding_ = false;
    while (!work_->Full() && nextGive_ < strips_) Give();
    if (!work_->Pending()) return nullptr;
    bool ok = false;
    Job& j = work_->Oldest(&ok);
    holding_ = true;
    return ok && j.strip == s ? j.out.data() : nullptr;
  }

 private:
  StripDecoders(TIFF* tif, uint32_t height, uint32_t rps, uint64_t rowBytes)
      : tif_(tif), fd_(static_cast<FdCursor*>(TIFFClientdata(tif))->fd), height_(height), rps_(rps),
        strips_((height + rps - 1) / rps), rowBytes_(rowBytes), fileSize_(FileSize(fd_)) {}

  void Give() {
    Job& j = work_->Next();
    j.strip = nextGive_++;
    j.rows = std::min(rps_, height_ - j.strip * rps_);
    j.offset = TIFFGetStrileOffset(tif_, j.strip);
    j.bytes = TIFFGetStrileByteCount(tif_, j.strip);
    work_->Give();
  }

  bool Decode(Job& j) const {
    if (j.bytes == 0 || fileSize_ < 0 || j.offset > static_cast<uint64_t>(fileSize_) ||
        j.bytes > static_cast<uint64_t>(fileSize_) - j.offset || j.bytes > (uint64_t{256} << 20))
      return false;
    j.raw.resize(static_cast<size_t>(j.bytes));
    if (!ReadAt(fd_, j.offset, j.raw.data(), j.raw.size())) return false;
    const size_t want = static_cast<size_t>(j.rows * rowBytes_);
    j.out.resize(want);
    if (!jpeg_) return PackBitsDecode(j.raw.data(), j.raw.size(), j.out.data(), want);
    JpegStripForm f = form_;
    f.rows = j.rows;
    return JpegDecodeStrip(tables_.data(), tables_.size(), j.raw.data(), j.raw.size(), f, j.out.data());
  }

  TIFF* tif_;
  int fd_;
  uint32_t height_, rps_, strips_;
  uint64_t rowBytes_;
  int64_t fileSize_;
  bool jpeg_ = false;
  JpegStripForm form_;
  std::vector<uint8_t> tables_;
  uint32_t nextGive_ = 0;
  bool holding_ = false;
  // Last, so that its workers end before the rest goes.
  std::unique_ptr<OrderedWork<Job>> work_;
};

// Delivers the decoded rows of a TIFF one after another.
class TiffRowReader {
 public:
  TiffRowReader(TIFF* tif, uint32_t width, uint32_t height, uint16_t spp, uint16_t bps,
                bool separate)
      : tif_(tif), width_(width), height_(height), separate_(separate) {
    rows_.spp = spp;
    rows_.bps = bps;
    rows_.separate = separate;
    tiled_ = TIFFIsTiled(tif) != 0;
  }

  int Init() {
    const uint16_t planes = separate_ ? rows_.spp : 1;
    const uint64_t samplesPerRow = separate_ ? width_ : static_cast<uint64_t>(width_) * rows_.spp;
    rowBytes_ = (samplesPerRow * rows_.bps + 7) / 8;
    rows_.planes.assign(planes, std::vector<uint8_t>());
    if (tiled_) {
      uint32_t tw = 0, th = 0;
      if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th) ||
          tw == 0 || th == 0)
        return IM_ERR_CORRUPT;
      tw_ = tw;
      th_ = th;
      const tmsize_t tileSize = TIFFTileSize(tif_);
      if (tileSize <= 0) return IM_ERR_CORRUPT;
      const uint64_t across = (width_ + tw - 1) / tw;
      const uint64_t tileRowBytes = separate_ ? (static_cast<uint64_t>(tw) * rows_.bps + 7) / 8
                                              : (static_cast<uint64_t>(tw) * rows_.spp * rows_.bps + 7) / 8;
      bandStride_ = across * tileRowBytes;
      // A band holds the image's rows of a tile row: never more than the image has.
      const uint64_t bandRows = std::min(th, height_);
      const uint64_t band = bandStride_ * bandRows * planes;
      if (band > (uint64_t{256} << 20)) return IM_ERR_UNSUPPORTED;
      tile_.resize(static_cast<size_t>(tileSize));
      band_.assign(planes, std::vector<uint8_t>(static_cast<size_t>(bandStride_ * bandRows)));
      tileRowBytes_ = tileRowBytes;
    } else if (separate_) {
      // Separate planes are read strip by strip so that no strip is decoded twice.
      uint32_t rps = height_;
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rps);
      if (rps == 0 || rps > height_) rps = height_;
      rps_ = rps;
      const uint64_t need = rowBytes_ * rps * planes;
      if (need > (uint64_t{256} << 20)) return IM_ERR_UNSUPPORTED;
      band_.assign(planes, std::vector<uint8_t>(static_cast<size_t>(rowBytes_ * rps)));
    } else {
      const tmsize_t sl = TIFFScanlineSize(tif_);
      if (sl <= 0 || static_cast<uint64_t>(sl) < rowBytes_) return IM_ERR_CORRUPT;
      scan_.resize(static_cast<size_t>(sl));
    }
    for (auto& p : rows_.planes) p.resize(static_cast<size_t>(rowBytes_) + 8);
    return IM_OK;
  }

  // Contiguous strips: decoded on several threads (see StripDecoders).
  void UseStripDecoders(std::unique_ptr<StripDecoders> d) {
    if (tiled_ || separate_ || !d) return;
    decoders_ = std::move(d);
    rps_ = decoders_->rowsPerStrip();
  }

  // Decodes row y (called with y = 0, 1, 2 ...).
  int Next(uint32_t y) {
    if (tiled_) return NextTiled(y);
    if (separate_) return NextSeparateStrip(y);
    if (decoders_) {
      if (y % rps_ == 0) {
        decoded_ = decoders_->Strip(y / rps_);
        // From here on through libtiff, which decodes the strip as it can and says why.
        if (!decoded_) decoders_.reset();
      }
      if (decoders_) {
        std::memcpy(rows_.planes[0].data(), decoded_ + (y % rps_) * rowBytes_, static_cast<size_t>(rowBytes_));
        return IM_OK;
      }
    }
    if (TIFFReadScanline(tif_, scan_.data(), y, 0) < 0) return IM_ERR_CORRUPT;
    std::memcpy(rows_.planes[0].data(), scan_.data(), static_cast<size_t>(rowBytes_));
    return IM_OK;
  }

  const RowPlanes& rows() const { return rows_; }

 private:
  int NextSeparateStrip(uint32_t y) {
    if (y % rps_ == 0) {
      const uint32_t n = std::min(rps_, height_ - y);
      for (uint16_t s = 0; s < rows_.spp; ++s) {
        const uint32_t strip = TIFFComputeStrip(tif_, y, s);
        const tmsize_t want = static_cast<tmsize_t>(rowBytes_ * n);
        if (TIFFReadEncodedStrip(tif_, strip, band_[s].data(), want) < want) return IM_ERR_CORRUPT;
      }
    }
    const size_t off = static_cast<size_t>(rowBytes_ * (y % rps_));
    for (uint16_t s = 0; s < rows_.spp; ++s)
      std::memcpy(rows_.planes[s].data(), band_[s].data() + off, static_cast<size_t>(rowBytes_));
    return IM_OK;
  }

  int NextTiled(uint32_t y) {
    const uint16_t planes = separate_ ? rows_.spp : 1;
    if (y % th_ == 0) {
      const uint32_t ty = y;
      const uint64_t rowsHere = std::min<uint64_t>(th_, height_ - ty);
      for (uint16_t s = 0; s < planes; ++s) {
        for (uint32_t tx = 0; tx < width_; tx += tw_) {
          if (TIFFReadTile(tif_, tile_.data(), tx, ty, 0, s) < 0) return IM_ERR_CORRUPT;
          const uint64_t col = tx / tw_;
          for (uint64_t r = 0; r < rowsHere; ++r)
            std::memcpy(band_[s].data() + r * bandStride_ + col * tileRowBytes_,
                        tile_.data() + r * tileRowBytes_, static_cast<size_t>(tileRowBytes_));
        }
      }
    }
    const uint64_t r = y % th_;
    const uint64_t bitsPerRow = (separate_ ? 1u : rows_.spp) * static_cast<uint64_t>(rows_.bps) * width_;
    for (uint16_t s = 0; s < planes; ++s)
      CopyBitsAligned(rows_.planes[s].data(), band_[s].data() + r * bandStride_, static_cast<size_t>(bitsPerRow));
    return IM_OK;
  }

  TIFF* tif_;
  uint32_t width_, height_;
  bool separate_;
  bool tiled_ = false;
  uint64_t rowBytes_ = 0;
  RowPlanes rows_;
  std::vector<uint8_t> scan_;
  std::vector<uint8_t> tile_;
  std::vector<std::vector<uint8_t>> band_;
  uint32_t tw_ = 0, th_ = 0, rps_ = 0;
  uint64_t bandStride_ = 0, tileRowBytes_ = 0;
  const uint8_t* decoded_ = nullptr;
  std::unique_ptr<StripDecoders> decoders_;
};

void ResolutionOf(TIFF* tif, ImageDesc& d) {
  float xr = 0, yr = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr)) xr = 0;
  if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) yr = xr;
  auto toPpm = [unit](float r) -> int32_t {
    if (!(r > 0) || r > 1e6f) return 0;
    if (unit == RESUNIT_CENTIMETER) return static_cast<int32_t>(r * 100.0f + 0.5f);
    if (unit == RESUNIT_INCH) return DpiToPpm(r);
    return 0;
  };
  d.xPelsPerMeter = toPpm(xr);
  d.yPelsPerMeter = toPpm(yr);
}

// Samples a photometric interpretation can mean: its colour channels and at most two more
// (alpha and the like). A bilevel image has one sample; thousands are a damaged or hostile
// file that would make every row enormous.
bool SamplesFit(uint16_t photometric, uint16_t bps, uint16_t spp) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return bps == 1 ? spp == 1 : spp <= 3;
    case PHOTOMETRIC_PALETTE:
      return spp == 1;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return spp >= 3 && spp <= 5;
    case PHOTOMETRIC_SEPARATED:
      return spp <= 8;
    default:
      return spp <= 8;
  }
}

// How many decoded bytes one stored byte can at most become under a compression.
uint64_t MostBytesFromOne(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // a 2-byte run gives 128 bytes
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return 1024;   // a block of 64 samples costs at least 2 bits
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return kMostInflatedFromOne;
    case COMPRESSION_LZW: return 4096;      // a 12-bit code stands for at most ~4000 bytes
    default: return uint64_t{1} << 20;
  }
}

// The decoded image must fit in what its file can hold, so that no work is done for rows
// a small file merely claims: a fax line costs at least one bit, any other code its ratio.
bool FileCanHold(TIFF* tif, uint16_t compression, uint32_t h, uint16_t spp, bool separate) {
  const uint64_t fileBytes = static_cast<uint64_t>(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
  switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return static_cast<uint64_t>(h) * (separate ? spp : 1) <= 8 * fileBytes + 8;
    default:
      break;
  }
  const uint64_t decoded =
      TIFFIsTiled(tif) ? static_cast<uint64_t>(TIFFTileSize64(tif)) * TIFFNumberOfTiles(tif)
                       : static_cast<uint64_t>(TIFFScanlineSize64(tif)) * h * (separate ? spp : 1);
  const uint64_t most = MostBytesFromOne(compression);
  const uint64_t limit = fileBytes > UINT64_MAX / most ? UINT64_MAX : fileBytes * most;
  // A little room for codecs that end a strip with a few bytes less than they decode.
  return decoded <= limit + (compression == COMPRESSION_NONE ? 0 : 4096);
}

// A tile may be declared far wider or taller than the image (libtiff takes it, and decodes
// and buffers whole tiles): what lies beyond the image is allowed only a little memory, so
// that a small file cannot make the reader take gigabytes for rows and columns it has not.
bool TileFitsImage(TIFF* tif, uint32_t w, uint32_t h, uint16_t spp, uint16_t bps, bool separate) {
  if (!TIFFIsTiled(tif)) return true;
  uint32_t tw = 0, th = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 || th == 0)
    return false;
  const uint64_t full = static_cast<uint64_t>(TIFFTileSize64(tif));
  const uint64_t samples = uint64_t{std::min(tw, w)} * (separate ? 1 : spp);
  const uint64_t inside = (samples * bps + 7) / 8 * std::min(th, h);
  constexpr uint64_t kMostBeyond = uint64_t{16} << 20;
  return full > 0 && full <= inside + kMostBeyond;
}

// An alpha channel among the extra samples: which sample it is and how its colours hold it.
struct TiffAlpha {
  uint16_t sample = 0;  // 0: none (sample 0 is always a colour)
  bool associated = false;  // the colours are already multiplied by it
};

// Extra samples come after the colour channels; the first says whether it is alpha. One of
// no stated meaning is not taken as alpha.
TiffAlpha AlphaOf(TIFF* tif, uint16_t spp) {
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || !kinds || count == 0 || count >= spp) return {};
  if (kinds[0] != EXTRASAMPLE_ASSOCALPHA && kinds[0] != EXTRASAMPLE_UNASSALPHA) return {};
  return {static_cast<uint16_t>(spp - count), kinds[0] == EXTRASAMPLE_ASSOCALPHA};
}

// A transparent image comes out on white paper, as a PNG does: light values (grey, red,
// green, blue) become white where transparent; inks (CMYK) fade to none. Worked out at the
// samples' own precision (16 bits too) and only then brought to 8 bits, so that the result
// is within a level of the exact one. `inverted`: the colour samples store white as 0.
void PutOnWhite(uint8_t* o, uint32_t w, uint16_t channels, bool inks, bool inverted, const RowPlanes& rp,
                const TiffAlpha& alpha) {
  const uint64_t most = (uint64_t{1} << rp.bps) - 1;
  for (uint32_t x = 0; x < w; ++x) {
    const uint64_t a = rp.Sample(x, alpha.sample);
    for (uint16_t c = 0; c < channels; ++c) {
      uint64_t v = rp.Sample(x, c);
      if (inverted) v = most - v;
      uint64_t shown;
      if (inks) shown = alpha.associated ? v : (v * a + most / 2) / most;
      else if (alpha.associated) shown = std::min(most, v + (most - std::min(a, most)));
      else shown = (v * a + most * (most - a) + most / 2) / most;
      o[static_cast<size_t>(x) * channels + c] = static_cast<uint8_t>((shown * 255 + most / 2) / most);
    }
  }
}

// Anything the direct path does not cover, through libtiff's RGBA conversion.
int ReadTiffRgba(TIFF* tif, uint32_t w, uint32_t h, ReadSink& sink) {
  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif, emsg)) return IM_ERR_UNSUPPORTED;
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 0, emsg)) return IM_ERR_UNSUPPORTED;
  struct End {
    TIFFRGBAImage* i;
    ~End() { TIFFRGBAImageEnd(i); }
  } end{&img};
  img.req_orientation = ORIENTATION_TOPLEFT;
  ImageDesc d;
  d.width = static_cast<int32_t>(w);
  d.height = static_cast<int32_t>(h);
  d.bitsPerPixel = 24;
  ResolutionOf(tif, d);
  if (int rc = sink.Header(d); rc != IM_OK) return rc;
  uint32_t band = 64;
  uint32_t rps = 0;
  if (!TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps) && rps > 0 && rps <= 1024)
    band = rps;
  if (static_cast<uint64_t>(band) * w > (uint64_t{1} << 27)) band = 1;
  std::vector<uint32_t> raster(static_cast<size_t>(band) * w);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (uint32_t y = 0; y < h; y += band) {
    const uint32_t n = std::min(band, h - y);
    img.row_offset = static_cast<int>(y);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.data(), w, n)) return IM_ERR_CORRUPT;
    for (uint32_t r = 0; r < n; ++r) {
      const uint32_t* src = raster.data() + static_cast<size_t>(r) * w;
      // libtiff hands out colours multiplied by their alpha (255 where there is none).
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t a = TIFFGetA(src[x]);
        row[3 * x] = PremultipliedOverWhite(TIFFGetR(src[x]), a);
        row[3 * x + 1] = PremultipliedOverWhite(TIFFGetG(src[x]), a);
        row[3 * x + 2] = PremultipliedOverWhite(TIFFGetB(src[x]), a);
      }
      if (int rc = sink.Row(row.data(), static_cast<int32_t>(y + r), row.size()); rc != IM_OK) return rc;
    }
  }
  return IM_OK;
}

}  // namespace

namespace {

int ReadTiffDirectory(TIFF* tif, ReadSink& sink) {
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
    return IM_ERR_CORRUPT;
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return IM_ERR_CORRUPT;
  uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT, photometric = 0, inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : (bps == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  if (spp == 0 || bps == 0) return IM_ERR_CORRUPT;
  if (!TIFFIsCODECConfigured(compression)) return IM_ERR_UNSUPPORTED;
  if (!SamplesFit(photometric, bps, spp)) return IM_ERR_CORRUPT;
  if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) return IM_ERR_UNSUPPORTED;

  const bool separate = planar == PLANARCONFIG_SEPARATE;
  const bool bpsOk = bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16;
  bool jpegYcc = false;
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && !separate && bps == 8 &&
      spp == 3) {
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    jpegYcc = true;
  }

  enum class Out { None, Bilevel, Grey, Palette, Rgb, Cmyk } out = Out::None;
  if (compression == COMPRESSION_OJPEG || !bpsOk) {
    out = Out::None;
  } else if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) {
    out = bps == 1 ? Out::Bilevel : Out::Grey;
  } else if (photometric == PHOTOMETRIC_PALETTE && spp == 1 && bps <= 8) {
    out = Out::Palette;
  } else if ((photometric == PHOTOMETRIC_RGB || jpegYcc) && spp >= 3 && bps >= 8) {
    out = Out::Rgb;
  } else if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && spp >= 4 && bps >= 8) {
    out = Out::Cmyk;
  }
  if (!TileFitsImage(tif, w, h, spp, bps, separate)) return IM_ERR_TOO_LARGE;
  if (out == Out::None) {
    if (!FileCanHold(tif, compression, h, spp, separate)) return IM_ERR_CORRUPT;
    return ReadTiffRgba(tif, w, h, sink);
  }

  ImageDesc d;
  d.width = static_cast<int32_t>(w);
  d.height = static_cast<int32_t>(h);
  ResolutionOf(tif, d);
  const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
  switch (out) {
    case Out::Bilevel:
      d.bitsPerPixel = 1;
      d.colors = GreyTable(2);
      break;
    case Out::Grey:
      d.bitsPerPixel = 8;
      d.grey = true;
      d.colors = GreyTable(256);
      break;
    case Out::Palette: {
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return IM_ERR_CORRUPT;
      const size_t n = size_t{1} << bps;
      // Some writers store 8-bit values in the 16-bit map.
      bool eightBit = true;
      for (size_t i = 0; i < n; ++i)
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
      d.bitsPerPixel = bps == 8 ? 8 : 4;
      d.colors.assign(bps == 8 ? 256 : 16, IM_RGBQUAD{0, 0, 0, 0});
      for (size_t i = 0; i < n; ++i) {
        auto c = [eightBit](uint16_t v) { return static_cast<uint8_t>(eightBit ? v : (v + 128u) / 257u); };
        d.colors[i] = IM_RGBQUAD{c(b[i]), c(g[i]), c(r[i]), 0};
      }
      break;
    }
    case Out::Rgb:
      d.bitsPerPixel = 24;
      break;
    case Out::Cmyk:
      d.bitsPerPixel = 32;
      break;
    case Out::None:
      break;
  }
  const uint16_t readSpp = jpegYcc ? 3 : spp;
  const TiffAlpha alpha = out == Out::Grey || out == Out::Rgb || out == Out::Cmyk ? AlphaOf(tif, readSpp) : TiffAlpha{};
  // Nothing is allocated for a file that cannot hold what it claims.
  if (int rc = CheckDesc(d); rc != IM_OK) return rc;
  if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) > 2 * kMaxRowBytes) return IM_ERR_TOO_LARGE;
  if (!FileCanHold(tif, compression, h, spp, separate)) return IM_ERR_CORRUPT;
  TiffRowReader reader(tif, w, h, readSpp, bps, separate);
  if (int rc = reader.Init(); rc != IM_OK) return rc;
  if (!separate)
    reader.UseStripDecoders(StripDecoders::For(tif, compression, photometric, readSpp, bps, jpegYcc, w, h,
                                               (static_cast<uint64_t>(w) * readSpp * bps + 7) / 8));
  if (int rc = sink.Header(d); rc != IM_OK) return rc;

  std::vector<uint8_t> row(d.RowBytes() + 8);
  const RowPlanes& rp = reader.rows();
  for (uint32_t y = 0; y < h; ++y) {
    if (int rc = reader.Next(y); rc != IM_OK) return rc;
    uint8_t* o = row.data();
    switch (out) {
      case Out::Bilevel:
        if (spp == 1) {
          std::memcpy(o, rp.planes[0].data(), d.RowBytes());
        } else {
          std::fill(row.begin(), row.end(), 0);
          for (uint32_t x = 0; x < w; ++x)
            if (rp.Sample(x, 0)) o[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        if (invert)
          for (size_t i = 0; i < d.RowBytes(); ++i) o[i] = static_cast<uint8_t>(~o[i]);
        break;
      case Out::Grey:
        if (spp == 1 && bps == 8) std::memcpy(o, rp.planes[0].data(), w);
        else
          for (uint32_t x = 0; x < w; ++x) o[x] = rp.Sample8(x, 0);
        if (invert)
          for (uint32_t x = 0; x < w; ++x) o[x] = static_cast<uint8_t>(255 - o[x]);
        if (alpha.sample) PutOnWhite(o, w, 1, false, invert, rp, alpha);
        break;
      case Out::Palette:
        if (bps == 8) {
          std::memcpy(o, rp.planes[0].data(), w);
        } else if (bps == 4) {
          std::memcpy(o, rp.planes[0].data(), d.RowBytes());
        } else {
          std::fill(row.begin(), row.end(), 0);
          for (uint32_t x = 0; x < w; ++x)
            o[x >> 1] |= static_cast<uint8_t>((rp.Sample(x, 0) & 15) << ((x & 1) ? 0 : 4));
        }
        break;
      case Out::Rgb:
        if (!separate && readSpp == 3 && bps == 8) std::memcpy(o, rp.planes[0].data(), size_t{3} * w);
        else
          for (uint32_t x = 0; x < w; ++x)
            for (uint16_t s = 0; s < 3; ++s) o[3 * x + s] = rp.Sample8(x, s);
        if (alpha.sample) PutOnWhite(o, w, 3, false, false, rp, alpha);
        break;
      case Out::Cmyk:
        for (uint32_t x = 0; x < w; ++x)
          for (uint16_t s = 0; s < 4; ++s) o[4 * x + s] = rp.Sample8(x, s);
        if (alpha.sample) PutOnWhite(o, w, 4, true, false, rp, alpha);
        break;
      case Out::None:
        break;
    }
    if (int rc = sink.Row(o, static_cast<int32_t>(y), d.RowBytes()); rc != IM_OK) return rc;
  }
  return IM_OK;
}

}  // namespace

int ReadTiffFile(TiffFile& file, ReadSink& sink) {
  const int rc = ReadTiffDirectory(file.tif(), sink);
  return rc == IM_OK && file.damaged() ? IM_ERR_CORRUPT : rc;
}

int ReadTiff(int fd, ReadSink& sink) {
  TiffFile file(fd, "rm");
  if (!file.tif()) return IM_ERR_CORRUPT;
  return ReadTiffFile(file, sink);
}

// ---------------------------------------------------------------- writing

namespace {

// Files whose pixels could pass this size are written as BigTIFF: 4 GB, less than the room
// classic offsets leave. IMAGEMILL_BIGTIFF_ABOVE (bytes) lowers it, so that tests can see
// the switch without writing gigabytes.
uint64_t BigTiffThreshold() {
  uint64_t limit = uint64_t{1} << 32;
  if (const char* env = std::getenv("IMAGEMILL_BIGTIFF_ABOVE")) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(env, &end, 10);
    if (end != env && v > 0 && v < limit) limit = v;
  }
  return limit;
}

class TiffWriter : public ImageWriter {
 public:
  // `open`: the image may end before its height (IM_OPEN_LENGTH); PackBits and JPEG only.
  TiffWriter(uint32_t compression, WriteSettings s, bool open = false)
      : compression_(compression), s_(std::move(s)), open_(open) {}

  int Begin(int fd, const ImageDesc& d) override {
    d_ = d;
    fd_ = fd;
    const bool bilevelOnly = compression_ == 2 || compression_ == 3;
    if (bilevelOnly && d.bitsPerPixel != 1) return IM_ERR_UNSUPPORTED;
    if (compression_ == 4 && !(d.bitsPerPixel == 24 || (d.bitsPerPixel == 8 && d.grey)))
      return IM_ERR_UNSUPPORTED;
    // Past 4 GB (with room for the directory and any growth of the compression) the
    // classic offsets overflow: switch to BigTIFF.
    const uint64_t raw = static_cast<uint64_t>(d.RowBytes()) * static_cast<uint64_t>(d.height);
    limit_ = BigTiffThreshold();
    big_ = raw + raw / 64 + (64u << 20) >= limit_;
    file_ = std::make_unique<TiffFile>(fd, big_ ? "w8" : "w");
    TIFF* tif = file_->tif();
    if (!tif) return IM_ERR_IO;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(d.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(d.height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    uint16_t comp = COMPRESSION_NONE;
    switch (compression_) {
      case 1: comp = COMPRESSION_PACKBITS; break;
      case 2: comp = COMPRESSION_CCITTFAX3; break;
      case 3: comp = COMPRESSION_CCITTFAX4; break;
      case 4: comp = COMPRESSION_JPEG; break;
      default: break;
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, comp);
    switch (d.bitsPerPixel) {
      case 1:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     OneBitSetIsDark(d.colors) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        break;
      case 4:
      case 8:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, d.bitsPerPixel);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        if (d.bitsPerPixel == 8 && d.grey) {
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        } else {
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
          const size_t n = size_t{1} << d.bitsPerPixel;
          map_.assign(3 * n, 0);
          for (size_t i = 0; i < n && i < d.colors.size(); ++i) {
            map_[i] = static_cast<uint16_t>(d.colors[i].rgbRed * 257);
            map_[n + i] = static_cast<uint16_t>(d.colors[i].rgbGreen * 257);
            map_[2 * n + i] = static_cast<uint16_t>(d.colors[i].rgbBlue * 257);
          }
          TIFFSetField(tif, TIFFTAG_COLORMAP, map_.data(), map_.data() + n, map_.data() + 2 * n);
        }
        break;
      case 24:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        break;
      case 32:
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        break;
      default:
        return IM_ERR_UNSUPPORTED;
    }
    if (comp == COMPRESSION_JPEG) {
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(s_.tiffJpegQuality, 1, 100));
      if (d.bitsPerPixel == 24) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      }
    }
    if (comp == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    if (d.xPelsPerMeter > 0 || d.yPelsPerMeter > 0) {
      const int32_t xp = d.xPelsPerMeter > 0 ? d.xPelsPerMeter : d.yPelsPerMeter;
      const int32_t yp = d.yPelsPerMeter > 0 ? d.yPelsPerMeter : d.xPelsPerMeter;
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(std::round(PpmToDpi(xp))));
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(std::round(PpmToDpi(yp))));
    }
    if (!s_.artist.empty()) TIFFSetField(tif, TIFFTAG_ARTIST, s_.artist.c_str());
    if (!s_.copyright.empty()) TIFFSetField(tif, TIFFTAG_COPYRIGHT, s_.copyright.c_str());
    if (!s_.iccProfile.empty() && d.bitsPerPixel == 24) {
      icc_ = s_.iccProfile;
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc_.size()), icc_.data());
    }
    // Strips of about 256 KB; PackBits strips of 1 MB, each one a job of the coding workers
    // (fewer hand-offs between threads). A JPEG strip is a JPEG stream of its own, whose
    // set-up (tables, colour conversion and sampling buffers of the whole width) costs as
    // much as coding a few rows: at least 16 rows (the MCU) and up to 128, about 1 MB of
    // pixels, so that a scan's output keeps many strips in flight within its memory (see
    // StartWorkers). Saving and reading such files took as long as with 4 MB strips.
    const size_t stripTarget = comp == COMPRESSION_PACKBITS ? (1u << 20) : (256u << 10);
    uint32_t rps = static_cast<uint32_t>(std::max<size_t>(1, stripTarget / std::max<size_t>(1, d.RowBytes())));
    if (comp == COMPRESSION_JPEG) {
      const size_t fit = (1u << 20) / std::max<size_t>(1, d.RowBytes());
      rps = static_cast<uint32_t>(std::clamp<size_t>(fit, 16, 128) / 16 * 16);
    }
    rps = std::min<uint32_t>(rps, static_cast<uint32_t>(d.height));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    stripRows_ = rps;
    // An image of open length starts as one strip long and grows a strip at a time as the
    // raw strips are written: its strip table is only ever the strips written, however
    // many rows it may come to.
    if (open_) TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rps);
    if (StartWorkers(tif, comp)) return IM_OK;
    // Open length needs raw strips: the coders' (JPEG) or the strip buffer's (PackBits).
    if (open_ && comp != COMPRESSION_PACKBITS) return IM_ERR_PARAM;
    if (comp == COMPRESSION_JPEG) {
      // libjpeg takes the rows one by one; a strip of 128 rows is never held whole.
      scratch_.resize(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), static_cast<tmsize_t>(d.RowBytes()))));
    } else {
      if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != d.RowBytes()) return IM_ERR_PARAM;
      // Rows gather in one strip buffer, made once, that libtiff codes (or, uncompressed,
      // writes as it is) in one call: no copy of every row into libtiff's own buffer.
      rowsPerStrip_ = rps;
      strip_ = orb::PageBuffer(static_cast<size_t>(rps) * d.RowBytes());
    }
    return IM_OK;
  }

  int Row(const uint8_t* row) override {
    if (!file_ || !file_->tif()) return IM_ERR_IO;
    const size_t rb = d_.RowBytes();
    if (coders_) {
      StripJob& job = coders_->Next();
      if (inStrip_ == 0) job.raw.resize(static_cast<size_t>(stripRows_) * rb);
      std::memcpy(job.raw.data() + static_cast<size_t>(inStrip_) * rb, row, rb);
      ++inStrip_;
      ++row_;
      if (inStrip_ == stripRows_ || row_ == static_cast<uint32_t>(d_.height)) return GiveStrip();
      return IM_OK;
    }
    if (!strip_.empty()) {
      std::memcpy(strip_.data() + static_cast<size_t>(inStrip_) * rb, row, rb);
      ++inStrip_;
      ++row_;
      if (inStrip_ == rowsPerStrip_ || row_ == static_cast<uint32_t>(d_.height)) return FlushStrip();
      return IM_OK;
    }
    std::memcpy(scratch_.data(), row, rb);
    if (TIFFWriteScanline(file_->tif(), scratch_.data(), row_, 0) < 0) return IM_ERR_IO;
    ++row_;
    return IM_OK;
  }

  // Uncompressed strips are written straight from the caller's rows: only rows that do not
  // fill a strip of their own wait in the strip buffer.
  int Rows(const uint8_t* rows, uint32_t count, size_t rowBytes) override {
    if (compression_ != 0 || strip_.empty() || rowBytes != d_.RowBytes())
      return ImageWriter::Rows(rows, count, rowBytes);
    if (!file_ || !file_->tif()) return IM_ERR_IO;
    const uint32_t height = static_cast<uint32_t>(d_.height);
    while (count > 0) {
      const uint32_t stripEnd = std::min(height, (row_ / rowsPerStrip_ + 1) * rowsPerStrip_);
      const uint32_t whole = stripEnd - row_;
      if (inStrip_ != 0 || count < whole) {
        if (int rc = Row(rows); rc != IM_OK) return rc;
        rows += rowBytes;
        --count;
        continue;
      }
      const tmsize_t n = static_cast<tmsize_t>(whole) * static_cast<tmsize_t>(rowBytes);
      // libtiff takes a non-const pointer but only writes the bytes out.
      if (TIFFWriteRawStrip(file_->tif(), row_ / rowsPerStrip_, const_cast<uint8_t*>(rows), n) != n)
        return IM_ERR_IO;
      row_ += whole;
      rows += static_cast<size_t>(n);
      count -= whole;
    }
    return IM_OK;
  }

  // Uncompressed whole strips go from the source file to this one inside the kernel;
  // rows that do not fill a strip of their own come through the strip buffer.
  int RowsFrom(int fd, uint64_t offset, uint32_t count, size_t rowBytes) override {
    if (compression_ != 0 || strip_.empty() || rowBytes != d_.RowBytes())
      return ImageWriter::RowsFrom(fd, offset, count, rowBytes);
    if (!file_ || !file_->tif()) return IM_ERR_IO;
    // The copies are made before `fd` goes back to the caller, whatever happened.
    const int rc = StripsFrom(fd, offset, count, rowBytes);
    const bool copied = file_->FlushCopies();
    return rc != IM_OK ? rc : copied ? IM_OK : IM_ERR_IO;
  }

 private:
  int StripsFrom(int fd, uint64_t offset, uint32_t count, size_t rowBytes) {
    const uint32_t height = static_cast<uint32_t>(d_.height);
    while (count > 0) {
      const uint32_t stripEnd = std::min(height, (row_ / rowsPerStrip_ + 1) * rowsPerStrip_);
      const uint32_t whole = stripEnd - row_;
      if (inStrip_ != 0 || count < whole) {
        scratch_.resize(rowBytes);
        if (!ReadAt(fd, offset, scratch_.data(), rowBytes)) return IM_ERR_IO;
        if (int rc = Row(scratch_.data()); rc != IM_OK) return rc;
        offset += rowBytes;
        --count;
        continue;
      }
      const tmsize_t n = static_cast<tmsize_t>(whole) * static_cast<tmsize_t>(rowBytes);
      // libtiff places the strip and hands its bytes to the write procedure, which copies
      // them from the source file in place of the marker's.
      file_->CopyNextWriteFrom(strip_.data(), static_cast<size_t>(n), fd, offset);
      const tmsize_t written = TIFFWriteRawStrip(file_->tif(), row_ / rowsPerStrip_, strip_.data(), n);
      file_->CopyNextWriteFrom(nullptr, 0, -1, 0);
      if (written != n) return IM_ERR_IO;
      row_ += whole;
      offset += static_cast<uint64_t>(n);
      count -= whole;
    }
    return IM_OK;
  }

 public:
  int Finish(bool complete) override {
    if (!file_) return IM_ERR_IO;
    int flushed = IM_ERR_IO;
    if (file_->tif()) flushed = coders_ ? DrainStrips() : FlushStrip();
    coders_.reset();
    if (open_) return FinishOpen(flushed);
    // An image ended early keeps the rows written and says so in its length, so that
    // the file stays a valid, shorter image.
    const bool shorter = !complete && file_->tif() && row_ > 0 && row_ < static_cast<uint32_t>(d_.height);
    if (shorter) TIFFSetField(file_->tif(), TIFFTAG_IMAGELENGTH, row_);
    bool ok = file_->tif() && file_->Close();
    file_.reset();
    if (ok && shorter) ok = TrimTiffStripTable(fd_, row_, stripRows_);
    // Planned past the limit but ended well inside it (an automatic-length scan): a file
    // that fits is a classic TIFF, which every reader takes.
    if (ok && big_) ok = ClassicTiffWhenItFits(fd_, limit_);
    return ok && flushed == IM_OK ? IM_OK : IM_ERR_IO;
  }

  uint32_t DataOffset() const override { return big_ ? 16 : 8; }

 private:
  // An image of open length is the rows that came; with none, the file stays empty.
  int FinishOpen(int flushed) {
    if (row_ == 0) {
      file_.reset();
      return ::ftruncate(fd_, 0) == 0 ? IM_STOPPED : IM_ERR_IO;
    }
    TIFFSetField(file_->tif(), TIFFTAG_IMAGELENGTH, row_);
    bool ok = file_->Close();
    file_.reset();
    if (ok && big_) ok = ClassicTiffWhenItFits(fd_, limit_);
    return ok && flushed == IM_OK ? IM_OK : IM_ERR_IO;
  }

  // A strip's rows and, once coded on a worker, its bytes.
  struct StripJob {
    StripBytes raw;
    uint32_t rows = 0;
    StripBytes coded;
    size_t codedBytes = 0;  // of `coded`, which may hold more room
  };

  // PackBits and JPEG strips are coded on several threads at once, apart from libtiff, and
  // written in order as raw strips: a few strips in flight, never the whole image. One
  // thread, or an image of one strip, keeps the plain way. IMAGEMILL_TIFF_THREADS sets the
  // count (1: the plain way).
  bool StartWorkers(TIFF* tif, uint16_t comp) {
    if (comp != COMPRESSION_PACKBITS && comp != COMPRESSION_JPEG) return false;
    // A PackBits write whose threads were limited (a scan's) codes each strip on the
    // writing thread as it fills: one thread codes a line in some 20 µs, far faster than a
    // scanner sends it, and handing the strips to coders cost a scan more than the coding
    // (0.74 of the scanner's pace against 0.86 this way, the file the same).
    if (comp == COMPRESSION_PACKBITS && s_.threads > 0) return false;
    // An image of open length in JPEG always takes this way (its strips must be raw), on
    // one worker if need be.
    int threads = CodecThreads("IMAGEMILL_TIFF_THREADS", s_.threads);
    if (!open_ && (threads < 2 || stripRows_ >= static_cast<uint32_t>(d_.height))) return false;
    const size_t stripBytes = static_cast<size_t>(stripRows_) * d_.RowBytes();
    // Rows and their coded bytes of every strip in flight: about 40 MB at most. Two strips
    // beyond the workers' keep them fed from a file. A write whose threads were limited (a
    // scan's TIFF-JPEG, whose rows come in bursts as the scanner sends them) takes the
    // whole budget: its few coders are busy most of the time, so a burst must wait in
    // strips, not hold the rows up (the scan went 7 % faster for it).
    const size_t most = s_.threads > 0 ? SIZE_MAX : static_cast<size_t>(threads) + 2;
    const size_t slots = std::clamp<size_t>((40u << 20) / (2 * stripBytes), 3, most);
    if (comp == COMPRESSION_JPEG) {
      // What the strips hold, said as libtiff says it when it codes them itself.
      if (!JpegStripTables(d_.bitsPerPixel == 24 ? 3 : 1, s_.tiffJpegQuality, jpegTables_)) return false;
      TIFFSetField(tif, TIFFTAG_JPEGTABLES, static_cast<uint32_t>(jpegTables_.size()), jpegTables_.data());
      if (d_.bitsPerPixel == 24) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        float refbw[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
        TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, refbw);
      }
    }
    const bool jpeg = comp == COMPRESSION_JPEG;
    const size_t rb = d_.RowBytes();
    const uint32_t width = static_cast<uint32_t>(d_.width);
    const int components = d_.bitsPerPixel == 24 ? 3 : 1;
    const int quality = s_.tiffJpegQuality;
    coders_ = std::make_unique<OrderedWork<StripJob>>(
        std::min<int>(threads, static_cast<int>(slots)), slots, [=](StripJob& job) {
          if (jpeg) {
            job.coded.clear();
            const bool ok = JpegEncodeStrip(job.raw.data(), width, job.rows, components, quality, job.coded);
            job.codedBytes = job.coded.size();
            return ok;
          }
          // The slot's room only ever grows, so that it is not cleared again for every row.
          const size_t room = job.rows * PackBitsBound(rb);
          if (job.coded.size() < room) job.coded.resize(room);
          size_t used = 0;
          for (uint32_t r = 0; r < job.rows; ++r)
            used += PackBitsRow(job.raw.data() + static_cast<size_t>(r) * rb, rb, job.coded.data() + used);
          job.codedBytes = used;
          return true;
        });
    return true;
  }

  // Hands the strip filled to the workers; when every slot is in flight, writes the oldest.
  int GiveStrip() {
    coders_->Next().rows = inStrip_;
    inStrip_ = 0;
    coders_->Give();
    while (coders_->Full())
      if (int rc = WriteOldestStrip(); rc != IM_OK) return rc;
    return IM_OK;
  }

  int WriteOldestStrip() {
    bool ok = false;
    StripJob& job = coders_->Oldest(&ok);
    const auto n = static_cast<tmsize_t>(job.codedBytes);
    const bool written = ok && TIFFWriteRawStrip(file_->tif(), stripsWritten_, job.coded.data(), n) == n;
    coders_->Release();
    ++stripsWritten_;
    return written ? IM_OK : (ok ? IM_ERR_IO : IM_ERR_MEMORY);
  }

  // The rows gathered (fewer than a strip at the image's end) and every strip in flight.
  int DrainStrips() {
    int rc = IM_OK;
    if (inStrip_ > 0) rc = GiveStrip();
    while (rc == IM_OK && coders_->Pending()) rc = WriteOldestStrip();
    return rc;
  }

  // Writes the rows gathered in the strip buffer (fewer than a strip at the image's end).
  int FlushStrip() {
    if (inStrip_ == 0) return IM_OK;
    if (compression_ == 1) {
      // PackBits is coded here (libtiff's coder takes three times as long) and the strip
      // written as it is.
      const uint32_t strip = (row_ - 1) / rowsPerStrip_;
      const size_t rb = d_.RowBytes();
      coded_.clear();
      for (uint32_t r = 0; r < inStrip_; ++r) PackBitsRow(strip_.data() + static_cast<size_t>(r) * rb, rb, coded_);
      inStrip_ = 0;
      const auto n = static_cast<tmsize_t>(coded_.size());
      return TIFFWriteRawStrip(file_->tif(), strip, coded_.data(), n) == n ? IM_OK : IM_ERR_IO;
    }
    const tmsize_t n = static_cast<tmsize_t>(inStrip_) * static_cast<tmsize_t>(d_.RowBytes());
    const uint32_t strip = (row_ - 1) / rowsPerStrip_;
    inStrip_ = 0;
    // Uncompressed rows go out as they are, without libtiff's copy into its own buffer.
    const tmsize_t written = compression_ == 0 ? TIFFWriteRawStrip(file_->tif(), strip, strip_.data(), n)
                                               : TIFFWriteEncodedStrip(file_->tif(), strip, strip_.data(), n);
    return written == n ? IM_OK : IM_ERR_IO;
  }

  uint32_t compression_;
  WriteSettings s_;
  bool open_ = false;
  ImageDesc d_;
  bool big_ = false;
  uint64_t limit_ = 0;  // where BigTIFF begins, as it stood at the start
  std::unique_ptr<TiffFile> file_;
  std::vector<uint16_t> map_;
  std::vector<uint8_t> icc_;
  std::vector<uint8_t> scratch_;  // TIFF with JPEG: one row
  // Other compressions: one strip of rows (a strip copied from file to file in the kernel
  // names its place without a byte of it touched).
  orb::PageBuffer strip_;
  StripBytes coded_;              // PackBits: the strip coded
  StripBytes jpegTables_;         // JPEG strips coded apart: the file's tables
  uint32_t rowsPerStrip_ = 0;
  uint32_t stripRows_ = 0;  // the file's rows per strip, whatever the compression
  int fd_ = -1;
  uint32_t inStrip_ = 0;
  uint32_t row_ = 0;
  uint32_t stripsWritten_ = 0;
  // Last, so that its workers end before the rest goes.
  std::unique_ptr<OrderedWork<StripJob>> coders_;
};

}  // namespace

std::unique_ptr<ImageWriter> MakeTiffWriter(uint32_t compression, const WriteSettings& s) {
  return std::make_unique<TiffWriter>(compression, s);
}

std::unique_ptr<ImageWriter> MakeOpenTiffWriter(uint32_t compression, const WriteSettings& s) {
  if (compression != 1 && compression != 4) return nullptr;
  return std::make_unique<TiffWriter>(compression, s, true);
}

}  // namespace mill
