// JPEG through libjpeg-turbo, straight on the file descriptor, one scanline at a time.
#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/imagemill/CodecThreads.h"
#include "platform/imagemill/JpegIo.h"
#include "platform/imagemill/MillInternal.h"
#include "platform/imagemill/OrderedWork.h"

namespace mill {

namespace {

constexpr size_t kBuf = 64 * 1024;
constexpr JDIMENSION kJpegMax = 65500;
constexpr long kMaxDecodeMemory = 1024L << 20;

struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool warned;
  bool dataRanOut;  // the entropy decoder needed bits where a marker stood
};

void ErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
  longjmp(e->jump, 1);
}
void Silent(j_common_ptr, int) {}
// Notes when the scan's data ran out: from there the decoder makes up its coefficients
// (zeros, a grey picture) until a restart marker, if one comes, sets it right again.
void WatchDataEnd(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) reinterpret_cast<ErrorMgr*>(cinfo->err)->dataRanOut = true;
}
void Warned(j_common_ptr cinfo, int level) {
  if (level < 0) reinterpret_cast<ErrorMgr*>(cinfo->err)->warned = true;
}

// libjpeg's errors end in a longjmp to e.jump; its messages go to `message`.
jpeg_error_mgr* Errors(ErrorMgr& e, void (*message)(j_common_ptr, int)) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = ErrorExit;
  e.pub.emit_message = message;
  return &e.pub;
}

struct FdSource {
  jpeg_source_mgr pub;
  int fd;
  uint64_t pos;
  uint64_t end;
  bool truncated;
  JOCTET buf[kBuf];
};

void SrcInit(j_decompress_ptr) {}
boolean SrcFill(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<FdSource*>(cinfo->src);
  ssize_t r = 0;
  if (s->pos < s->end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBuf, s->end - s->pos));
    r = ::pread(s->fd, s->buf, want, static_cast<off_t>(s->pos));
  }
  if (r <= 0) {
    // A truncated file: end it with an EOI, so that the decoder ends its row of blocks.
    s->buf[0] = 0xFF;
    s->buf[1] = JPEG_EOI;
    r = 2;
    // Data missing before the last row is a damaged file; a missing end marker alone is not.
    if (cinfo->global_state != 0 && cinfo->output_scanline < cinfo->output_height) s->truncated = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
  } else {
    s->pos += static_cast<uint64_t>(r);
  }
  s->pub.next_input_byte = s->buf;
  s->pub.bytes_in_buffer = static_cast<size_t>(r);
  return TRUE;
}
void SrcSkip(j_decompress_ptr cinfo, long n) {
  auto* s = reinterpret_cast<FdSource*>(cinfo->src);
  if (n <= 0) return;
  auto un = static_cast<size_t>(n);
  if (un <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += un;
    s->pub.bytes_in_buffer -= un;
    return;
  }
  un -= s->pub.bytes_in_buffer;
  s->pub.bytes_in_buffer = 0;
  s->pos += un;
}
void SrcTerm(j_decompress_ptr) {}

// Runs the decoder; the parts between setjmp and the library calls hold no objects with
// destructors, so a longjmp out of libjpeg skips nothing.
struct JpegReadState {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  FdSource* src = nullptr;
  std::vector<uint8_t> row;
  std::vector<uint8_t> cmykRow;  // CMYK files: the decoded row before it becomes RGB
  bool created = false;
  ImageDesc desc;
};

// CMYK ink to RGB light: each channel is what its ink and the black ink leave of white.
// Files with an Adobe marker store the inks inverted (0 is full ink), as Adobe writes them.
void CmykToRgb(const uint8_t* cmyk, uint8_t* rgb, size_t pixels, bool inverted) {
  for (size_t x = 0; x < pixels; ++x, cmyk += 4, rgb += 3) {
    const uint32_t k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<uint8_t>((v * k + 127) / 255);
    }
  }
}

// What the decoder hands out for the file's colour space (its out_color_space), and the
// image that makes; IM_OK or why it is refused.
int Describe(jpeg_decompress_struct& c, const ImageDesc* override, ImageDesc& d) {
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
      c.out_color_space = JCS_GRAYSCALE;
      d.bitsPerPixel = 8;
      d.grey = true;
      d.colors = GreyTable(256);
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      // Read as CMYK (libjpeg turns YCCK into CMYK) and handed out as RGB.
      c.out_color_space = JCS_CMYK;
      d.bitsPerPixel = 24;
      break;
    default:
      c.out_color_space = JCS_RGB;
      d.bitsPerPixel = 24;
      break;
  }
  // Progressive and multi-scan files keep every coefficient in memory: cap it, so that a
  // huge one is refused rather than exhausting the machine.
  c.mem->max_memory_to_use = kMaxDecodeMemory;
  // The size is known from the frame header: the caller sees it before anything large
  // is allocated.
  d.width = static_cast<int32_t>(c.image_width);
  d.height = static_cast<int32_t>(c.image_height);
  if (override) {
    d.xPelsPerMeter = override->xPelsPerMeter;
    d.yPelsPerMeter = override->yPelsPerMeter;
  } else if (c.density_unit == 1) {
    d.xPelsPerMeter = DpiToPpm(c.X_density);
    d.yPelsPerMeter = DpiToPpm(c.Y_density);
  } else if (c.density_unit == 2) {
    d.xPelsPerMeter = c.X_density * 100;
    d.yPelsPerMeter = c.Y_density * 100;
  }
  return CheckDesc(d);
}

int DecodeJpeg(JpegReadState& st, int fd, uint64_t offset, uint64_t end, ReadSink& sink,
               const ImageDesc* override) {
  st.cinfo.err = Errors(st.err, WatchDataEnd);
  st.err.dataRanOut = false;
  if (setjmp(st.err.jump)) return IM_ERR_CORRUPT;
  jpeg_create_decompress(&st.cinfo);
  st.created = true;
  st.cinfo.src = &st.src->pub;
  st.src->pub.init_source = SrcInit;
  st.src->pub.fill_input_buffer = SrcFill;
  st.src->pub.skip_input_data = SrcSkip;
  st.src->pub.resync_to_restart = jpeg_resync_to_restart;
  st.src->pub.term_source = SrcTerm;
  st.src->pub.bytes_in_buffer = 0;
  st.src->pub.next_input_byte = nullptr;
  st.src->fd = fd;
  st.src->pos = offset;
  st.src->end = end;
  st.src->truncated = false;
  if (jpeg_read_header(&st.cinfo, TRUE) != JPEG_HEADER_OK) return IM_ERR_CORRUPT;
  ImageDesc& d = st.desc;
  if (int rc = Describe(st.cinfo, override, d); rc != IM_OK) return rc;
  if (int rc = sink.Header(d); rc != IM_OK) return rc;
  jpeg_start_decompress(&st.cinfo);
  const bool cmyk = st.cinfo.out_color_space == JCS_CMYK;
  const int components = cmyk ? 4 : d.bitsPerPixel / 8;
  if (static_cast<int32_t>(st.cinfo.output_width) != d.width ||
      static_cast<int32_t>(st.cinfo.output_height) != d.height ||
      static_cast<int>(st.cinfo.output_components) != components)
    return IM_ERR_CORRUPT;
  st.row.resize(d.RowBytes());
  if (cmyk) st.cmykRow.resize(static_cast<size_t>(d.width) * 4);
  const bool inverted = st.cinfo.saw_Adobe_marker != 0;
  // A file of several scans was read whole before its first row: what arrived of it is
  // the picture. A single scan decodes as its data come: once they ran out for good (the
  // end of the image, or of the file, where more rows were due) the rows would be made up
  // (grey, to the height its header claims), and the read stops there.
  const bool readWhole = jpeg_has_multiple_scans(&st.cinfo) != 0;
  while (st.cinfo.output_scanline < st.cinfo.output_height) {
    JSAMPROW p = cmyk ? st.cmykRow.data() : st.row.data();
    const int32_t y = static_cast<int32_t>(st.cinfo.output_scanline);
    if (jpeg_read_scanlines(&st.cinfo, &p, 1) != 1) return IM_ERR_CORRUPT;
    if (!readWhole && st.err.dataRanOut && st.cinfo.unread_marker == JPEG_EOI) return IM_ERR_CORRUPT;
    if (cmyk) CmykToRgb(st.cmykRow.data(), st.row.data(), static_cast<size_t>(d.width), inverted);
    if (int rc = sink.Row(st.row.data(), y, st.row.size()); rc != IM_OK) return rc;
  }
  jpeg_finish_decompress(&st.cinfo);
  return st.src->truncated ? IM_ERR_CORRUPT : IM_OK;
}

// The settings every band of a file is coded with: those of one sequential stream of the
// whole image, with a restart marker after every row of MCUs, so that the bands coded
// apart splice into that stream.
void Configure(jpeg_compress_struct& c, const ImageDesc& d, uint32_t rows, int quality) {
  c.image_width = static_cast<JDIMENSION>(d.width);
  c.image_height = rows;
  c.input_components = d.bitsPerPixel == 24 ? 3 : 1;
  c.in_color_space = d.bitsPerPixel == 24 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, std::clamp(quality, 1, 100), TRUE);
  // The standard Huffman tables: every band must code with the same ones.
  c.optimize_coding = FALSE;
  c.restart_in_rows = 1;
  c.density_unit = 1;
  c.X_density = static_cast<UINT16>(std::clamp<double>(std::round(PpmToDpi(d.xPelsPerMeter)), 1, 65535));
  c.Y_density = static_cast<UINT16>(std::clamp<double>(std::round(PpmToDpi(d.yPelsPerMeter)), 1, 65535));
}

// Where a whole JPEG stream's scan data begin (after its first SOS segment), and where its
// frame header's height is; 0 when the stream is not laid out so.
size_t ScanDataStart(const std::vector<uint8_t>& s, size_t* heightAt) {
  size_t at = 2;
  while (at + 4 <= s.size() && s[at] == 0xFF) {
    const uint8_t m = s[at + 1];
    const size_t len = (size_t{s[at + 2]} << 8) | s[at + 3];
    if (m == 0xC0 || m == 0xC1) *heightAt = at + 5;
    at += 2 + len;
    if (m == 0xDA) return at <= s.size() ? at : 0;
  }
  return 0;
}

struct Band {
  std::vector<uint8_t> pixels;
  uint32_t rows = 0;
  std::vector<uint8_t> coded;  // the band as a JPEG stream of its own
  size_t dataAt = 0;           // where its scan data begin
  size_t heightAt = 0;         // where its frame header's height is
};

bool EncodeBand(Band& b, const ImageDesc& d, int quality) {
  jpeg_compress_struct c{};
  ErrorMgr err{};
  JpegVectorDest<std::vector<uint8_t>> dest{};
  c.err = Errors(err, Silent);
  bool ok = false;
  // The parts between setjmp and the library calls hold no objects with destructors, so a
  // longjmp out of libjpeg skips nothing.
  if (setjmp(err.jump) == 0) {
    jpeg_create_compress(&c);
    UseVectorDest(&c, dest, b.coded);
    Configure(c, d, b.rows, quality);
    jpeg_start_compress(&c, TRUE);
    const size_t stride = d.RowBytes();
    constexpr uint32_t kBatch = 16;
    JSAMPROW p[kBatch];
    while (c.next_scanline < b.rows) {
      const uint32_t y = c.next_scanline;
      const uint32_t n = std::min(kBatch, b.rows - y);
      for (uint32_t i = 0; i < n; ++i) p[i] = b.pixels.data() + (y + i) * stride;
      jpeg_write_scanlines(&c, p, n);
    }
    jpeg_finish_compress(&c);
    ok = true;
  }
  jpeg_destroy_compress(&c);
  if (!ok) return false;
  b.heightAt = 0;
  b.dataAt = ScanDataStart(b.coded, &b.heightAt);
  // The scan data end with the EOI marker.
  return b.dataAt != 0 && b.heightAt != 0 && b.coded.size() >= b.dataAt + 2;
}

// The image is coded in bands of eight rows of MCUs (or a multiple), several at once on
// workers: each band is a JPEG stream of its own with the file's tables and a restart marker
// after each row of MCUs. Their scan data, joined by the restart markers between them, are
// the scan data of the whole image coded in one stream with the same settings (the coder
// starts afresh at every restart marker), so the file is one standard baseline JPEG. The
// rows go into the next band's slot as they come; a few bands are in flight, never the
// whole image. IMAGEMILL_JPEG_THREADS sets the thread count (1: every band on the calling
// thread).
class JpegWriter : public ImageWriter {
 public:
  explicit JpegWriter(WriteSettings s) : s_(std::move(s)) {}

  int Begin(int fd, const ImageDesc& d) override {
    if (!(d.bitsPerPixel == 24 || (d.bitsPerPixel == 8 && d.grey))) return IM_ERR_UNSUPPORTED;
    if (static_cast<uint32_t>(d.width) > kJpegMax || static_cast<uint32_t>(d.height) > kJpegMax)
      return IM_ERR_TOO_LARGE;
    d_ = d;
    fd_ = fd;
    // Colour is coded with 2 x 2 chroma subsampling (MCUs of 16 rows), grey in MCUs of 8.
    // A band of eight rows of MCUs keeps the restart markers' numbers (modulo 8) the
    // band's own; narrow images take several such rows a band.
    const uint32_t mcuRows = d.bitsPerPixel == 24 ? 16 : 8;
    const size_t rb = d.RowBytes();
    const uint32_t eights = static_cast<uint32_t>(std::max<size_t>(1, (size_t{1} << 20) / (8 * mcuRows * rb)));
    bandRows_ = 8 * mcuRows * std::min<uint32_t>(eights, 64);
    const int threads = CodecThreads("IMAGEMILL_JPEG_THREADS", s_.threads);
    // Rows and coded bytes of every band in flight: about 48 MB at most.
    const size_t bandBytes = static_cast<size_t>(bandRows_) * rb;
    const size_t slots = std::clamp<size_t>((48u << 20) / bandBytes, 2, static_cast<size_t>(threads) + 2);
    const ImageDesc desc = d_;
    const int quality = s_.jpegQuality;
    bands_ = std::make_unique<OrderedWork<Band>>(threads < 2 ? 0 : std::min<int>(threads, static_cast<int>(slots)),
                                                 slots, [desc, quality](Band& b) { return EncodeBand(b, desc, quality); });
    return IM_OK;
  }

  int Row(const uint8_t* row) override {
    if (!bands_ || failed_) return IM_ERR_IO;
    Band& b = bands_->Next();
    const size_t rb = d_.RowBytes();
    if (inBand_ == 0) b.pixels.resize(static_cast<size_t>(bandRows_) * rb);
    std::memcpy(b.pixels.data() + inBand_ * rb, row, rb);
    if (++inBand_ == bandRows_) return Give();
    return IM_OK;
  }

  int Finish(bool complete) override {
    if (!bands_) return IM_ERR_IO;
    // An image that ended early keeps the rows coded so far (the file lacks its end).
    int rc = failed_ ? IM_ERR_IO : IM_OK;
    if (rc == IM_OK && inBand_ > 0) rc = Give();
    while (rc == IM_OK && bands_->Pending()) rc = WriteOldest();
    if (rc == IM_OK && complete) {
      static const uint8_t eoi[2] = {0xFF, JPEG_EOI};
      if (!WriteAll(fd_, eoi, 2)) rc = IM_ERR_IO;
    }
    bands_.reset();
    return rc;
  }

 private:
  int Give() {
    bands_->Next().rows = inBand_;
    inBand_ = 0;
    bands_->Give();
    while (bands_->Full())
      if (int rc = WriteOldest(); rc != IM_OK) return rc;
    return IM_OK;
  }

  // The oldest band's scan data, after the file's header (the first band's, with the
  // image's height) or the restart marker that ends the band before.
  int WriteOldest() {
    bool ok = false;
    Band& b = bands_->Oldest(&ok);
    int rc = ok ? IM_OK : IM_ERR_MEMORY;
    if (rc == IM_OK) {
      if (written_ == 0) {
        b.coded[b.heightAt] = static_cast<uint8_t>(d_.height >> 8);
        b.coded[b.heightAt + 1] = static_cast<uint8_t>(d_.height);
        if (!WriteAll(fd_, b.coded.data(), b.dataAt)) rc = IM_ERR_IO;
      } else {
        // The marker after the band before's last row of MCUs; the bands hold multiples
        // of eight, so it is always RST7.
        static const uint8_t rst7[2] = {0xFF, JPEG_RST0 + 7};
        if (!WriteAll(fd_, rst7, 2)) rc = IM_ERR_IO;
      }
      if (rc == IM_OK && !WriteAll(fd_, b.coded.data() + b.dataAt, b.coded.size() - b.dataAt - 2)) rc = IM_ERR_IO;
      written_ += b.rows;
    }
    bands_->Release();
    if (rc != IM_OK) failed_ = true;
    return rc;
  }

  WriteSettings s_;
  ImageDesc d_;
  int fd_ = -1;
  uint32_t bandRows_ = 0;
  uint32_t inBand_ = 0;
  uint32_t written_ = 0;
  bool failed_ = false;
  // Last, so that its workers end before the rest goes.
  std::unique_ptr<OrderedWork<Band>> bands_;
};


// ---- Reading a file whose restart markers fall between rows of MCUs, in bands ----

// The file's bytes, read a window at a time.
class FileWindow {
 public:
  FileWindow(int fd, uint64_t end) : fd_(fd), end_(end), buf_(kWindow) {}
  // The bytes from `at` on (at least `n`, n <= the window) and how many there are; null
  // when the file ends before.
  const uint8_t* At(uint64_t at, size_t n, size_t* avail) {
    if (at < pos_ || at + n > pos_ + len_) {
      if (at >= end_) return nullptr;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, end_ - at));
      if (want < n || !ReadAt(fd_, at, buf_.data(), want)) return nullptr;
      pos_ = at;
      len_ = want;
    }
    *avail = static_cast<size_t>(pos_ + len_ - at);
    return buf_.data() + (at - pos_);
  }

 private:
  static constexpr size_t kWindow = size_t{1} << 20;
  int fd_;
  uint64_t end_;
  std::vector<uint8_t> buf_;
  uint64_t pos_ = 0;
  size_t len_ = 0;
};

// How a file's one scan is laid out in restart intervals of whole rows of MCUs.
struct ScanLayout {
  std::vector<uint8_t> header;  // from SOI to the end of the SOS segment, without metadata
  size_t heightAt = 0;          // the frame header's height in it
  uint64_t dataAt = 0;          // where the scan's data begin in the file
  uint32_t intervals = 0;       // restart intervals in the scan
  uint32_t intervalRows = 0;    // the image rows of one
  bool context = false;         // chroma upsampled across rows: a band needs its neighbours' rows
  ImageDesc desc;
};

constexpr uint64_t kMaxHeader = uint64_t{16} << 20;
constexpr uint64_t kMaxIntervalBytes = uint64_t{8} << 20;

// The header's segments up to the end of the first SOS segment, all but those that do not
// change how the scan decodes (metadata: EXIF, ICC profiles, comments), which would
// otherwise go into every band; false on anything but a sequential Huffman-coded frame.
bool ReadHeaderBytes(FileWindow& w, ScanLayout& l) {
  size_t avail = 0;
  const uint8_t* p = w.At(0, 2, &avail);
  if (!p || p[0] != 0xFF || p[1] != 0xD8) return false;
  l.header.assign(p, p + 2);
  uint64_t at = 2;
  for (;;) {
    p = w.At(at, 4, &avail);
    if (!p || p[0] != 0xFF) return false;
    const uint8_t m = p[1];
    if (m == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (m == 0x01 || m == 0xD8 || m == 0xD9 || (m >= 0xD0 && m <= 0xD7)) return false;
    if (m >= 0xC2 && m <= 0xCF && m != 0xC4) return false;  // progressive, lossless, arithmetic
    const size_t len = (size_t{p[2]} << 8) | p[3];
    if (len < 2) return false;
    // JFIF (APP0) and Adobe (APP14) say how the colour is coded; the other APPn and COM
    // segments do not.
    const bool keep = !((m >= 0xE1 && m <= 0xED) || m == 0xEF || m == 0xFE);
    if (keep) {
      p = w.At(at, 2 + len, &avail);
      if (!p) return false;
      if (m == 0xC0 || m == 0xC1) l.heightAt = l.header.size() + 5;
      l.header.insert(l.header.end(), p, p + 2 + len);
    }
    at += 2 + len;
    if (at > kMaxHeader) return false;
    if (m == 0xDA) break;
  }
  l.dataAt = at;
  return l.heightAt != 0 && l.heightAt + 2 <= l.header.size();
}

// libjpeg's reading of the header: one interleaved baseline scan of grey or colour, with a
// restart interval of whole rows of MCUs.
bool InspectHeader(ScanLayout& l) {
  jpeg_decompress_struct c{};
  ErrorMgr err{};
  c.err = Errors(err, Silent);
  bool ok = false;
  // The parts between setjmp and the library calls hold no objects with destructors.
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, l.header.data(), static_cast<unsigned long>(l.header.size()));
    ok = jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK && !c.progressive_mode && !c.arith_code &&
         c.data_precision == 8 && c.restart_interval > 0 && (c.num_components == 1 || c.num_components == 3) &&
         c.comps_in_scan == c.num_components && Describe(c, nullptr, l.desc) == IM_OK &&
         c.out_color_space != JCS_CMYK;
    if (ok) {
      // A scan of one component goes block by block; an interleaved one by MCUs.
      const bool one = c.num_components == 1;
      const uint32_t mcuW = one ? 8u : 8u * static_cast<uint32_t>(c.max_h_samp_factor);
      const uint32_t mcuH = one ? 8u : 8u * static_cast<uint32_t>(c.max_v_samp_factor);
      const uint32_t perRow = (c.image_width + mcuW - 1) / mcuW;
      const uint32_t mcuRows = (c.image_height + mcuH - 1) / mcuH;
      ok = perRow > 0 && c.restart_interval % perRow == 0;
      if (ok) {
        const uint32_t k = c.restart_interval / perRow;
        l.intervalRows = k * mcuH;
        l.intervals = (mcuRows + k - 1) / k;
        for (int i = 0; i < c.num_components && !one; ++i)
          if (c.comp_info[i].v_samp_factor != c.max_v_samp_factor) l.context = true;
      }
    }
  }
  jpeg_destroy_decompress(&c);
  return ok;
}

// A band of restart intervals as a JPEG stream of its own, and its decoded rows.
struct ReadBand {
  std::vector<uint8_t> in;
  int32_t first = 0;  // the image row of its first row handed out
  uint32_t skip = 0;  // rows decoded before that, the band before's (for the chroma)
  uint32_t rows = 0;  // rows handed out
  std::vector<uint8_t> out;
  std::vector<uint8_t> scratch;  // one row decoded only for the chroma around the band
};

// False on any damage the decoder met (the caller then reads the file on one thread).
bool DecodeBand(ReadBand& b, size_t rowBytes) {
  jpeg_decompress_struct c{};
  ErrorMgr err{};
  c.err = Errors(err, Warned);
  b.out.resize(static_cast<size_t>(b.rows) * rowBytes);
  b.scratch.resize(rowBytes);
  bool ok = false;
  // The parts between setjmp and the library calls hold no objects with destructors.
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, b.in.data(), static_cast<unsigned long>(b.in.size()));
    ImageDesc d;
    if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK && Describe(c, nullptr, d) == IM_OK && d.RowBytes() == rowBytes) {
      jpeg_start_decompress(&c);
      constexpr uint32_t kBatch = 16;
      JSAMPROW p[kBatch];
      bool short_read = false;
      while (c.output_scanline < c.output_height && !short_read) {
        const uint32_t y = c.output_scanline;
        const uint32_t n = std::min(kBatch, c.output_height - y);
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t r = y + i;
          p[i] = r >= b.skip && r - b.skip < b.rows ? b.out.data() + (r - b.skip) * rowBytes : b.scratch.data();
        }
        short_read = jpeg_read_scanlines(&c, p, n) == 0;
      }
      if (!short_read) {
        jpeg_finish_decompress(&c);
        ok = !err.warned && c.output_height >= b.skip + b.rows;
      }
    }
  }
  jpeg_destroy_decompress(&c);
  return ok;
}

// The file's scan, cut at its restart markers into bands of whole rows of MCUs, each given
// to a worker as a JPEG stream of its own (the file's header with the band's height, and
// its intervals with their markers numbered afresh); the rows come back in order. Colour
// whose chroma is upsampled across rows decodes each band with the interval before and
// after it, whose rows are dropped, so that every row is what one decoder of the whole
// file makes of it. Any damage (a marker out of place, the file cut short, a warning of
// the decoder) ends the bands: the file is then decoded on one thread from the start, the
// rows already handed out passed over, so the rows and the result are a plain read's.
int ReadBands(int fd, uint64_t size, FileWindow& w, ScanLayout& l, ReadSink& sink, int threads) {
  if (int rc = sink.Header(l.desc); rc != IM_OK) return rc;
  const size_t rb = l.desc.RowBytes();
  const auto height = static_cast<uint32_t>(l.desc.height);
  const uint32_t ir = l.intervalRows;
  // About 128 rows a band (1 MB at least for narrow images); the rows and coded bytes of
  // every band in flight about 64 MB (a few bands more than threads, so that the workers
  // keep going while the caller takes a band's rows).
  uint32_t per = std::max<uint32_t>(1, 128 / ir);
  per = std::max<uint32_t>(per, static_cast<uint32_t>((size_t{1} << 20) / (static_cast<size_t>(ir) * rb)));
  per = std::min(per, l.intervals);
  const size_t bandBytes = static_cast<size_t>(per + 2) * ir * rb;
  const size_t slots = std::clamp<size_t>((64u << 20) / bandBytes, 2, static_cast<size_t>(threads) + 2);
  OrderedWork<ReadBand> work(std::min<int>(threads, static_cast<int>(slots)), slots,
                             [rb](ReadBand& b) { return DecodeBand(b, rb); });

  int32_t next = 0;  // the first row not handed out
  bool failed = false;
  auto deliver = [&]() {
    bool ok = false;
    ReadBand& b = work.Oldest(&ok);
    int rc = IM_OK;
    if (!ok) failed = true;
    for (uint32_t r = 0; ok && rc == IM_OK && r < b.rows; ++r) {
      rc = sink.Row(b.out.data() + r * rb, b.first + static_cast<int32_t>(r), rb);
      if (rc == IM_OK) next = b.first + static_cast<int32_t>(r) + 1;
    }
    work.Release();
    return rc;
  };

  // A band's stream: the header, then its intervals with RST0, RST1 ... between them.
  struct Stream {
    std::vector<uint8_t> bytes;
    uint32_t from = 0, to = 0;  // the intervals in it
    uint32_t segments = 0;
    int32_t first = 0;
    uint32_t skip = 0, rows = 0;
  };
  auto start = [&](Stream& s, uint32_t from, uint32_t bandFrom, uint32_t bandTo) {
    s.bytes.assign(l.header.begin(), l.header.end());
    s.from = from;
    s.segments = 0;
    s.first = static_cast<int32_t>(bandFrom * ir);
    s.skip = (bandFrom - from) * ir;
    s.rows = std::min(height, bandTo * ir) - bandFrom * ir;
    s.to = l.context && bandTo < l.intervals ? bandTo + 1 : bandTo;
  };
  auto add = [&](Stream& s, const std::vector<uint8_t>& seg) {
    if (s.segments > 0) {
      s.bytes.push_back(0xFF);
      s.bytes.push_back(static_cast<uint8_t>(JPEG_RST0 + ((s.segments - 1) & 7)));
    }
    s.bytes.insert(s.bytes.end(), seg.begin(), seg.end());
    ++s.segments;
  };
  // A stream with all its intervals goes to a worker; the oldest band is handed out when
  // every slot is in flight.
  auto give = [&](Stream& s) {
    s.bytes.push_back(0xFF);
    s.bytes.push_back(JPEG_EOI);
    const uint32_t streamRows = std::min(height, s.to * ir) - s.from * ir;
    s.bytes[l.heightAt] = static_cast<uint8_t>(streamRows >> 8);
    s.bytes[l.heightAt + 1] = static_cast<uint8_t>(streamRows);
    ReadBand& b = work.Next();
    std::swap(b.in, s.bytes);
    b.first = s.first;
    b.skip = s.skip;
    b.rows = s.rows;
    work.Give();
    int rc = IM_OK;
    while (rc == IM_OK && !failed && work.Full()) rc = deliver();
    return rc;
  };

  Stream cur, pending;
  bool havePending = false;
  uint32_t bandFrom = 0, bandTo = per;
  start(cur, 0, 0, bandTo);
  std::vector<uint8_t> seg;
  // An interval's data far larger than its rows: its restart marker is missing (damage).
  const size_t segLimit = std::max<size_t>(size_t{4} << 20, 2 * static_cast<size_t>(ir) * rb);
  uint64_t at = l.dataAt;
  uint32_t interval = 0;
  bool irregular = false, ended = false;
  int rc = IM_OK;
  while (rc == IM_OK && !ended && !irregular && !failed) {
    size_t avail = 0;
    const uint8_t* p = w.At(at, 1, &avail);
    if (!p) {
      irregular = true;
      break;
    }
    if (seg.size() > segLimit) {
      irregular = true;
      break;
    }
    const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, avail));
    if (!ff) {
      seg.insert(seg.end(), p, p + avail);
      at += avail;
      continue;
    }
    seg.insert(seg.end(), p, ff);
    at += static_cast<uint64_t>(ff - p);
    const uint8_t* q = w.At(at, 2, &avail);
    if (!q) {
      irregular = true;
      break;
    }
    const uint8_t m = q[1];
    if (m == 0x00) {  // a stuffed 0xFF of the data
      seg.push_back(0xFF);
      seg.push_back(0x00);
      at += 2;
      continue;
    }
    if (m == 0xFF) {  // fill before a marker
      at += 1;
      continue;
    }
    if (m >= JPEG_RST0 && m <= JPEG_RST0 + 7) {
      irregular = m != JPEG_RST0 + (interval & 7) || interval + 1 >= l.intervals;
    } else {
      irregular = m != JPEG_EOI || interval + 1 != l.intervals;
      ended = true;
    }
    if (irregular) break;
    at += 2;
    // The interval is whole: the band before takes it as its last context, its own band
    // as its next.
    if (havePending) {
      add(pending, seg);
      havePending = false;
      if ((rc = give(pending)) != IM_OK || failed) break;
    }
    add(cur, seg);
    if (interval + 1 == bandTo) {
      if (cur.to > bandTo) {
        std::swap(cur, pending);
        havePending = true;
      } else if ((rc = give(cur)) != IM_OK || failed) {
        break;
      }
      bandFrom = bandTo;
      bandTo = std::min(l.intervals, bandTo + per);
      if (bandFrom < l.intervals) {
        start(cur, l.context ? bandFrom - 1 : bandFrom, bandFrom, bandTo);
        if (l.context) add(cur, seg);
      }
    }
    seg.clear();
    ++interval;
  }
  while (rc == IM_OK && !failed && work.Pending()) rc = deliver();
  if (rc != IM_OK) return rc;
  if (!irregular && !failed && next == l.desc.height) return IM_OK;
  // Damage: the plain decoder says what it makes of the file from the first row not out.
  FromRow rest(sink, next);
  return ReadJpegRange(fd, 0, size, rest, nullptr);
}

}  // namespace

int ReadJpegRange(int fd, uint64_t offset, uint64_t end, ReadSink& sink, const ImageDesc* resolution) {
  auto st = std::make_unique<JpegReadState>();
  auto src = std::make_unique<FdSource>();
  st->src = src.get();
  const int rc = DecodeJpeg(*st, fd, offset, end, sink, resolution);
  if (st->created) jpeg_destroy_decompress(&st->cinfo);
  return rc;
}

int ReadJpeg(int fd, ReadSink& sink) {
  const int64_t size = FileSize(fd);
  if (size <= 0) return IM_ERR_CORRUPT;
  return ReadJpegRange(fd, 0, static_cast<uint64_t>(size), sink, nullptr);
}

int ReadJpegFile(int fd, ReadSink& sink) {
  const int threads = CodecThreads("IMAGEMILL_JPEG_THREADS");
  const int64_t size = FileSize(fd);
  if (threads >= 2 && size > 0) {
    auto w = std::make_unique<FileWindow>(fd, static_cast<uint64_t>(size));
    auto l = std::make_unique<ScanLayout>();
    // Intervals of more than a few MB of rows would hold too many rows in flight.
    if (ReadHeaderBytes(*w, *l) && InspectHeader(*l) && l->intervals > 1 &&
        static_cast<uint64_t>(l->intervalRows) * l->desc.RowBytes() <= kMaxIntervalBytes)
      return ReadBands(fd, static_cast<uint64_t>(size), *w, *l, sink, threads);
  }
  // Anything else decodes in one stream, ahead of the caller on a thread of its own.
  return ReadAhead(ReadJpeg, fd, sink);
}

std::unique_ptr<ImageWriter> MakeJpegWriter(const WriteSettings& s) {
  return std::make_unique<JpegWriter>(s);
}

}  // namespace mill
