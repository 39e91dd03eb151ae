// The library's entry points: format detection, the callback plumbing shared by every
// codec, the push interface and the settings of the next write.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/imagemill/MillInternal.h"
#include "platform/imagemill/imagemill.h"

namespace mill {
namespace {

enum class FileType { Unknown, Tiff, Jpeg, Png, Jp2, Pdf, Bmp };

// The checks run from the longest signatures to the two-byte BMP one. A file under 4 bytes is
// never read, and at most its first 16 bytes are compared (n is the smaller of the size and 16).
FileType Detect(int fd) {
  uint8_t m[16] = {};
  const int64_t size = FileSize(fd);
  if (size < 4) return FileType::Unknown;
  const size_t n = size < 16 ? static_cast<size_t>(size) : 16;
  if (!ReadAt(fd, 0, m, n)) return FileType::Unknown;
  if ((m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0) ||
      (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43)))
    return FileType::Tiff;
  if (m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) return FileType::Jpeg;
  if (m[0] == 0x89 && m[1] == 'P' && m[2] == 'N' && m[3] == 'G') return FileType::Png;
  // The JPEG 2000 signature box needs 12 bytes, so a shorter file skips it; the next line catches
  // a bare codestream by its leading markers, as ReadJp2 tells raw files apart by the first two
  // bytes.
  if (n >= 12 && std::memcmp(m, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) return FileType::Jp2;
  if (m[0] == 0xFF && m[1] == 0x4F && m[2] == 0xFF && m[3] == 0x51) return FileType::Jp2;
  if (m[0] == 'B' && m[1] == 'M') return FileType::Bmp;
  // PDF: the header may follow some garbage within the first kilobyte.
  char head[1024];
  // A file shorter than a kilobyte is scanned whole; the loop stops once fewer than five bytes
  // remain, so "%PDF-" is only found complete.
  const size_t hn = size < 1024 ? static_cast<size_t>(size) : 1024;
  if (ReadAt(fd, 0, head, hn)) {
    for (size_t i = 0; i + 5 <= hn; ++i)
      if (std::memcmp(head + i, "%PDF-", 5) == 0) return FileType::Pdf;
  }
  return FileType::Unknown;
}

// Hands a reader's output to the caller's callbacks.
class CallbackSink : public ReadSink {
 public:
  // Turns each ImageDesc into the caller's bitmap header and palette, and checks that rows arrive
  // once each, in order, before they reach the caller.
  CallbackSink(IM_LINESCALLBACK lines, IM_HEADERCALLBACK header, IM_WAITCALLBACK wait, void* user)
      : lines_(lines), header_(header), wait_(wait), user_(user) {}

  int Header(const ImageDesc& d) override {
    if (int rc = CheckDesc(d); rc != IM_OK) return rc;
    IM_BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = d.width;
    h.biHeight = d.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(d.bitsPerPixel);
    const uint64_t image = static_cast<uint64_t>(d.RowBytes()) * static_cast<uint64_t>(d.height);
    // A size that does not fit in 32 bits is reported as 0: a 60000 x 60000 colour image needs at
    // least 180000 bytes a row, about 10.8 GB in all, so it goes out as 0.
    h.biSizeImage = image > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(image);
    h.biXPelsPerMeter = d.xPelsPerMeter;
    h.biYPelsPerMeter = d.yPelsPerMeter;
    h.biClrUsed = static_cast<uint32_t>(d.colors.size());
    IM_RGBQUAD table[256] = {};
    for (size_t i = 0; i < d.colors.size() && i < 256; ++i) table[i] = d.colors[i];
    // The caller hears of grey only for 8-bit images; other depths always pass 0.
    int grey = d.grey && d.bitsPerPixel == 8 ? 1 : 0;
    // Set bits of a bilevel image travel as white.
    invert_ = d.bitsPerPixel == 1 && OneBitSetIsDark(d.colors);
    // The palette is swapped to match the bits inverted in Row, so each pixel keeps its colour.
    if (invert_) std::swap(table[0], table[1]);
    headerDone_ = true;
    // The row count restarts here, so the checks in Row count from the last header given.
    rows_ = 0;
    height_ = d.height;
    rowBytes_ = d.RowBytes();
    // Without a header callback the header still counts as given, and rows may follow.
    if (!header_) return IM_OK;
    const int rc = header_(user_, &h, table, &grey);
    // Only negative callback results are errors; any value of zero or above counts as IM_OK.
    return rc < 0 ? rc : IM_OK;
  }

  int Row(uint8_t* row, int32_t index, size_t bytes) override {
    // The codecs deliver every row once, in order; anything else is a fault of ours and
    // must not reach the caller as a row it did not expect.
    if (!headerDone_ || index != rows_ || index >= height_ || bytes != rowBytes_)
      return IM_ERR_CORRUPT;
    ++rows_;
    // The inversion is done in place, in the codec's own row buffer.
    if (invert_)
      for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    const int rc = lines_(user_, row, index, static_cast<int>(bytes));
    return rc < 0 ? rc : IM_OK;
  }

  int Wait() override {
    if (!wait_) return IM_OK;
    const int rc = wait_(user_);
    return rc < 0 ? rc : IM_OK;
  }

  // IM_ReadByCallbackWaiting uses this to turn a decode that reported success but gave too few
  // rows into IM_ERR_CORRUPT.
  bool Complete() const { return headerDone_ && rows_ == height_; }

 private:
  IM_LINESCALLBACK lines_;
  IM_HEADERCALLBACK header_;
  IM_WAITCALLBACK wait_;
  void* user_;
  bool headerDone_ = false;
  bool invert_ = false;
  int32_t rows_ = 0;
  int32_t height_ = 0;
  size_t rowBytes_ = 0;
};

// Lives in ctx->state from a successful WriteStart until IM_WriteEnd deletes it. `ended` is set by
// a stop, and `error` keeps the first failure, which every later push returns.
struct PushState {
  std::unique_ptr<ImageWriter> writer;
  ImageDesc desc;
  int32_t rows = 0;
  bool ended = false;
  int error = IM_OK;
};

// A null pointer gives an empty string, and at most 4096 characters are taken, so an unterminated
// text is never read past that.
std::string Bounded(const char* text) {
  if (!text) return {};
  return std::string(text, strnlen(text, 4096));
}

}  // namespace

// The profile a write names, read before anything is written: a write asked to carry a
// profile never ends without it. IM_ERR_IO when the file cannot be read, IM_ERR_PARAM when
// it is no profile's size.
int ReadIccProfile(const char* text, std::vector<uint8_t>* out) {
  const std::string path = Bounded(text);
  // No path means no profile: `out` is left as it was and the write goes on.
  if (path.empty()) return IM_OK;
  // Never a pipe or a device, and no more read than a profile may hold.
  constexpr size_t kIccLimit = size_t{16} << 20;
  std::optional<std::vector<uint8_t>> profile = orb::ReadFileBytes(path, kIccLimit);
  if (!profile) return IM_ERR_IO;
  // A file of at most 128 bytes is rejected, since an ICC header alone takes 128. So is one that
  // reaches the read limit, because it may have been cut short there.
  if (profile->size() <= 128 || profile->size() >= kIccLimit) return IM_ERR_PARAM;
  *out = std::move(*profile);
  return IM_OK;
}

// A write's own options over the defaults: IM_OK, IM_ERR_PARAM when a value is out of its
// range, or the profile's failure.
int SettingsFromOptions(const IM_WRITEOPTIONS* o, WriteSettings* s) {
  *s = WriteSettings{};
  // The defaults were set just above, so a null options pointer gives a plain write.
  if (!o) return IM_OK;
  // Zero means "keep the default"; any other value must lie in 1..most.
  const auto inRange = [](int v, int most) { return v == 0 || (v >= 1 && v <= most); };
  if (!inRange(o->jpegQuality, 100) || !inRange(o->jp2Quality, 1000) ||
      !inRange(o->tiffJpegQuality, 100) || o->threads < 0)
    return IM_ERR_PARAM;
  // Zero threads is passed on as is; CodecThreads treats it as no limit.
  s->threads = o->threads;
  if (o->jpegQuality) s->jpegQuality = o->jpegQuality;
  if (o->jp2Quality) s->jp2Quality = o->jp2Quality;
  if (o->tiffJpegQuality) s->tiffJpegQuality = o->tiffJpegQuality;
  s->copyright = Bounded(o->copyright);
  s->artist = Bounded(o->artist);
  return ReadIccProfile(o->iccProfile, &s->iccProfile);
}

}  // namespace mill

using mill::ImageDesc;

extern "C" {

IM_EXPORT int IM_Init(void) {
  mill::KeepFreedMemory();
  return IM_OK;
}

// The codes are the container codes MakeWriter switches on (PDF 4, JPEG 2000 5), not the enum's
// order. A negative descriptor or an unknown type gives 0.
IM_EXPORT int IM_DetectFormat(int fd) {
  if (fd < 0) return 0;
  switch (mill::Detect(fd)) {
    case mill::FileType::Tiff: return 1;
    case mill::FileType::Jpeg: return 2;
    case mill::FileType::Png: return 3;
    case mill::FileType::Pdf: return 4;
    case mill::FileType::Jp2: return 5;
    case mill::FileType::Bmp: return 6;
    case mill::FileType::Unknown: break;
  }
  return 0;
}

IM_EXPORT int IM_ReadByCallback(int fd, IM_LINESCALLBACK lines, IM_HEADERCALLBACK header,
                                void* user) {
  return IM_ReadByCallbackWaiting(fd, lines, header, nullptr, user);
}

IM_EXPORT int IM_ReadByCallbackWaiting(int fd, IM_LINESCALLBACK lines, IM_HEADERCALLBACK header,
                                       IM_WAITCALLBACK wait, void* user) {
  // The lines callback is required; the header callback is optional (CallbackSink checks it).
  if (fd < 0 || !lines) return IM_ERR_PARAM;
  mill::KeepFreedMemory();
  try {
    mill::CallbackSink sink(lines, header, wait, user);
    int rc = IM_ERR_FORMAT;
    switch (mill::Detect(fd)) {
      case mill::FileType::Tiff: rc = mill::ReadTiff(fd, sink); break;
      // The decoder runs ahead on a thread of its own while the caller takes the rows.
      case mill::FileType::Jpeg: rc = mill::ReadJpegFile(fd, sink); break;
      case mill::FileType::Png: rc = mill::ReadPngFile(fd, sink); break;
      case mill::FileType::Jp2: rc = mill::ReadJp2(fd, sink); break;
      case mill::FileType::Pdf: rc = mill::ReadPdf(fd, sink); break;
      case mill::FileType::Bmp: rc = mill::ReadBmp(fd, sink); break;
      // An unknown file returns before any decoder runs, so the completeness check is skipped.
      case mill::FileType::Unknown: return IM_ERR_FORMAT;
    }
    if (rc == IM_OK && !sink.Complete()) rc = IM_ERR_CORRUPT;
    return rc;
  } catch (const std::bad_alloc&) {
    return IM_ERR_MEMORY;
  } catch (...) {
    // Any other exception from a decoder is reported as a damaged file.
    return IM_ERR_CORRUPT;
  }
}

}  // extern "C"

namespace mill {
namespace {

// The header callback fills in the header, palette and grey flag before anything is made. A
// negative height (rows top-down) is taken by its size.
int WriteByCallback(int fd, uint32_t format, IM_LINESCALLBACK lines, IM_HEADERCALLBACK header,
                    void* user, const WriteSettings& settings) {
  if (fd < 0 || !lines || !header) return IM_ERR_PARAM;
  try {
    IM_BITMAPINFOHEADER h{};
    IM_RGBQUAD table[256] = {};
    int grey = 0;
    if (int rc = header(user, &h, table, &grey); rc < 0) return rc;
    ImageDesc d;
    d.width = h.biWidth;
    d.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    d.bitsPerPixel = h.biBitCount;
    d.xPelsPerMeter = h.biXPelsPerMeter;
    d.yPelsPerMeter = h.biYPelsPerMeter;
    d.grey = grey != 0 && d.bitsPerPixel == 8;
    // The palette is read as 2, 16 or 256 entries by depth. Grey 8-bit images get a made grey
    // table, and 24-bit images get none.
    if (d.bitsPerPixel == 1 || d.bitsPerPixel == 4 || (d.bitsPerPixel == 8 && !d.grey))
      d.colors.assign(table, table + (1 << d.bitsPerPixel));
    else if (d.bitsPerPixel == 8)
      d.colors = mill::GreyTable(256);
    if (int rc = mill::CheckDesc(d); rc != IM_OK) return rc;

    int err = IM_OK;
    const bool open = (format & IM_OPEN_LENGTH) != 0;
    // The open-length flag is taken off, so both writer factories see only the container and
    // compression.
    format &= ~IM_OPEN_LENGTH;
    auto writer = open ? mill::MakeOpenLengthWriter(format, settings, &err)
                       : mill::MakeWriter(format, settings, &err);
    if (!writer) return err;
    if (int rc = writer->Begin(fd, d); rc != IM_OK) {
      // Finish(false) is called even when Begin fails, so the writer frees what it had made.
      writer->Finish(false);
      return rc;
    }
    // Rows are asked in the header's layout whatever the format: packed at 1 and 4 bits.
    const size_t rowBytes = d.RowBytes();
    std::vector<uint8_t> ask(rowBytes);
    for (int32_t y = 0; y < d.height; ++y) {
      // Each row is cleared first, so bytes the callback leaves unset come out as zero rather than
      // as the last row's bytes.
      std::fill(ask.begin(), ask.end(), 0);
      if (lines(user, ask.data(), y, static_cast<int>(rowBytes)) < 0) {
        // A writer that finishes the rows it has (open length) may still fail doing so.
        const int rc = writer->Finish(false);
        // A stop by the callback returns IM_STOPPED, unless an open-length writer failed for a
        // real reason while finishing the rows it had.
        return open && rc != IM_OK && rc != IM_STOPPED ? rc : IM_STOPPED;
      }
      const uint8_t* row = ask.data();
      if (int rc = writer->Row(row); rc != IM_OK) {
        writer->Finish(false);
        return rc;
      }
    }
    return writer->Finish(true);
  } catch (const std::bad_alloc&) {
    return IM_ERR_MEMORY;
  } catch (...) {
    return IM_ERR_IO;
  }
}

int WriteStart(int fd, IM_WRITECONTEXT* ctx, const WriteSettings& settings) {
  if (!ctx) return IM_ERR_PARAM;
  // The context is cleared before any check, so a failed start never leaves a state that
  // IM_WriteNext or IM_WriteEnd would use.
  ctx->state = nullptr;
  ctx->dataOffset = 0;
  if (fd < 0) return IM_ERR_PARAM;
  try {
    auto st = std::make_unique<mill::PushState>();
    ImageDesc& d = st->desc;
    d.width = ctx->header.biWidth;
    d.height = ctx->header.biHeight < 0 ? -ctx->header.biHeight : ctx->header.biHeight;
    d.bitsPerPixel = ctx->header.biBitCount;
    d.xPelsPerMeter = ctx->header.biXPelsPerMeter;
    d.yPelsPerMeter = ctx->header.biYPelsPerMeter;
    d.grey = ctx->grey != 0 && d.bitsPerPixel == 8;
    if (d.bitsPerPixel == 1) {
      d.colors.assign(ctx->colors, ctx->colors + 2);
    } else if (d.bitsPerPixel == 4 || (d.bitsPerPixel == 8 && !d.grey)) {
      d.colors.assign(ctx->colors, ctx->colors + (1 << d.bitsPerPixel));
    } else if (d.bitsPerPixel == 8) {
      d.colors = mill::GreyTable(256);
    }
    if (int rc = mill::CheckDesc(d); rc != IM_OK) return rc;
    int err = IM_OK;
    const bool open = (ctx->format & IM_OPEN_LENGTH) != 0;
    const uint32_t code = ctx->format & ~IM_OPEN_LENGTH;
    // Format code 0 means container 1 with compression 0, which MakeWriter makes as a plain TIFF.
    const uint32_t format = code == 0 ? 1u : code;
    st->writer = open ? mill::MakeOpenLengthWriter(format, settings, &err) : mill::MakeWriter(format, settings, &err);
    if (!st->writer) return err;
    if (int rc = st->writer->Begin(fd, d); rc != IM_OK) {
      st->writer->Finish(false);
      return rc;
    }
    ctx->dataOffset = st->writer->DataOffset();
    // Ownership passes to the context here; IM_WriteEnd takes it back and deletes it.
    ctx->state = st.release();
    return IM_OK;
  } catch (const std::bad_alloc&) {
    return IM_ERR_MEMORY;
  } catch (...) {
    return IM_ERR_IO;
  }
}

}  // namespace
}  // namespace mill

extern "C" {

IM_EXPORT int IM_WriteByCallback(int fd, uint32_t format, IM_LINESCALLBACK lines,
                                 IM_HEADERCALLBACK header, void* user) {
  return mill::WriteByCallback(fd, format, lines, header, user, mill::WriteSettings{});
}

IM_EXPORT int IM_WriteByCallbackWith(int fd, uint32_t format, IM_LINESCALLBACK lines,
                                     IM_HEADERCALLBACK header, void* user,
                                     const IM_WRITEOPTIONS* options) {
  mill::WriteSettings settings;
  if (const int r = mill::SettingsFromOptions(options, &settings); r != IM_OK) return r;
  return mill::WriteByCallback(fd, format, lines, header, user, settings);
}

IM_EXPORT int IM_WriteStart(int fd, IM_WRITECONTEXT* ctx) {
  return mill::WriteStart(fd, ctx, mill::WriteSettings{});
}

IM_EXPORT int IM_WriteStartWith(int fd, IM_WRITECONTEXT* ctx, const IM_WRITEOPTIONS* options) {
  mill::WriteSettings settings;
  if (const int r = mill::SettingsFromOptions(options, &settings); r != IM_OK) {
    // The state is cleared, so later calls on this context get IM_ERR_PARAM and not a stale
    // pointer.
    if (ctx) ctx->state = nullptr;
    return r;
  }
  return mill::WriteStart(fd, ctx, settings);
}

IM_EXPORT int IM_WriteNext(IM_WRITECONTEXT* ctx, const uint8_t* line, int flag) {
  if (!ctx || !ctx->state) return IM_ERR_PARAM;
  auto* st = static_cast<mill::PushState*>(ctx->state);
  // A stop flag or a null line only marks the end. Rows pushed after that are refused, and
  // IM_WriteEnd then finishes the image as incomplete.
  if (flag == IM_STOPPED || !line) {
    st->ended = true;
    return IM_OK;
  }
  if (st->ended || st->error != IM_OK) return st->error != IM_OK ? st->error : IM_ERR_PARAM;
  // A row past the height is refused without being kept as the state's error, so earlier rows
  // still finish normally.
  if (st->rows >= st->desc.height) return IM_ERR_PARAM;
  try {
    const int rc = st->writer->Row(line);
    if (rc != IM_OK) st->error = rc;
    else ++st->rows;
    return rc;
  } catch (...) {
    st->error = IM_ERR_IO;
    return IM_ERR_IO;
  }
}

extern "C++" {
namespace {
// Several rows at once, as row by row: the rows that fit the height are written (by
// `write`, given how many), the first beyond it refused.
template <class Write>
int PushRows(IM_WRITECONTEXT* ctx, int32_t count, int32_t rowBytes, Write write) {
  auto* st = static_cast<mill::PushState*>(ctx->state);
  if (st->ended || st->error != IM_OK) return st->error != IM_OK ? st->error : IM_ERR_PARAM;
  // The row length must equal the layout's own row size, as in CallbackSink::Row.
  if (rowBytes < 0 || static_cast<size_t>(rowBytes) != st->desc.RowBytes()) return IM_ERR_PARAM;
  // For example, with height 100, 95 rows written and a count of 10: 5 rows are written, and
  // IM_ERR_PARAM says the other 5 were refused. A count of 0 returns IM_OK.
  const int32_t fit = std::min(count, st->desc.height - st->rows);
  try {
    if (fit > 0) {
      const int rc = write(*st->writer, static_cast<uint32_t>(fit), static_cast<size_t>(rowBytes));
      if (rc != IM_OK) {
        st->error = rc;
        return rc;
      }
      st->rows += fit;
    }
    return fit < count ? IM_ERR_PARAM : IM_OK;
  } catch (...) {
    st->error = IM_ERR_IO;
    return IM_ERR_IO;
  }
}
}  // namespace
}  // extern "C++"

// `rows` holds `count` rows, one after another, each `rowBytes` long.
IM_EXPORT int IM_WriteRows(IM_WRITECONTEXT* ctx, const uint8_t* rows, int32_t count, int32_t rowBytes) {
  if (!ctx || !ctx->state || !rows || count < 0) return IM_ERR_PARAM;
  return PushRows(ctx, count, rowBytes,
                  [&](auto& writer, uint32_t fit, size_t bytes) { return writer.Rows(rows, fit, bytes); });
}

// The writer reads the rows itself from `fd`, starting at `offset`, instead of from memory.
IM_EXPORT int IM_WriteRowsFrom(IM_WRITECONTEXT* ctx, int fd, uint64_t offset, int32_t count, int32_t rowBytes) {
  if (!ctx || !ctx->state || fd < 0 || count < 0) return IM_ERR_PARAM;
  return PushRows(ctx, count, rowBytes, [&](auto& writer, uint32_t fit, size_t bytes) {
    return writer.RowsFrom(fd, offset, fit, bytes);
  });
}

IM_EXPORT int IM_WriteEnd(IM_WRITECONTEXT* ctx) {
  if (!ctx || !ctx->state) return IM_ERR_PARAM;
  // The state is taken back and the context cleared before finishing, so a second IM_WriteEnd is
  // refused and the state is freed even if Finish throws.
  std::unique_ptr<mill::PushState> st(static_cast<mill::PushState*>(ctx->state));
  ctx->state = nullptr;
  try {
    const bool complete = st->rows == st->desc.height && st->error == IM_OK;
    const int rc = st->writer->Finish(complete);
    if (st->error != IM_OK) return st->error;
    // A kept error wins over all else. An incomplete image whose finish succeeded returns
    // IM_STOPPED, and a failed finish returns its own code.
    return complete ? rc : (rc == IM_OK ? IM_STOPPED : rc);
  } catch (...) {
    return IM_ERR_IO;
  }
}

}  // extern "C"
