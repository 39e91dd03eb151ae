// Whole TIFF strips coded and decoded on any thread (see TiffStrips.h).
#include "platform/imagemill/TiffStrips.h"

#include "platform/imagemill/JpegIo.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mill {

namespace {

// Where a literal run from `i` ends: the first position before `limit` where three equal
// bytes begin (a repeat run), or `limit`. Sixteen positions a step where the processor
// compares sixteen bytes at once (a position whose byte equals both the next two), else
// eight on a little-endian machine: a byte of (x ^ y) | (x ^ z) is zero where the byte and
// its next two are equal.
size_t LiteralEnd(const uint8_t* src, size_t n, size_t i, size_t limit) {
  size_t k = i;
#if defined(__SSE2__)
  while (k < limit && k + 18 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 2));
    const auto three = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, y), _mm_cmpeq_epi8(x, z))));
    if (three != 0) return std::min(limit, k + static_cast<size_t>(std::countr_zero(three)));
    k += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    while (k < limit && k + 10 <= n) {
      uint64_t x, y, z;
      std::memcpy(&x, src + k, 8);
      std::memcpy(&y, src + k + 1, 8);
      std::memcpy(&z, src + k + 2, 8);
      const uint64_t t = (x ^ y) | (x ^ z);
      // The lowest flagged byte is the first zero byte (flags above it may be false).
      const uint64_t zero = (t - kOnes) & ~t & kHighs;
      if (zero != 0) return std::min(limit, k + static_cast<size_t>(std::countr_zero(zero) >> 3));
      k += 8;
    }
  }
  while (k < limit && !(k + 2 < n && src[k] == src[k + 1] && src[k] == src[k + 2])) ++k;
  return std::min(k, limit);
}

}  // namespace

size_t PackBitsRow(const uint8_t* src, size_t n, uint8_t* out) {
  uint8_t* o = out;
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && j - i < 128 && src[j] == src[i]) ++j;
    if (j - i >= 3) {
      *o++ = static_cast<uint8_t>(257 - (j - i));
      *o++ = src[i];
      i = j;
      continue;
    }
    const size_t k = LiteralEnd(src, n, i, std::min(n, i + 128));
    *o++ = static_cast<uint8_t>(k - i - 1);
    std::memcpy(o, src + i, k - i);
    o += k - i;
    i = k;
  }
  return static_cast<size_t>(o - out);
}

void PackBitsRow(const uint8_t* src, size_t n, StripBytes& out) {
  // Room for the longest coding first, then the rest is cut off.
  const size_t start = out.size();
  out.resize(start + PackBitsBound(n));
  out.resize(start + PackBitsRow(src, n, out.data() + start));
}

bool PackBitsDecode(const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
  size_t in = 0, at = 0;
  while (at < want) {
    if (in >= n) return false;
    const int code = static_cast<int8_t>(src[in++]);
    if (code >= 0) {
      const size_t len = static_cast<size_t>(code) + 1;
      if (len > n - in || len > want - at) return false;
      std::memcpy(dst + at, src + in, len);
      in += len;
      at += len;
    } else if (code != -128) {  // -128 is no operation
      const size_t len = static_cast<size_t>(1 - code);
      if (in >= n || len > want - at) return false;
      std::memset(dst + at, src[in++], len);
      at += len;
    }
  }
  return true;
}

namespace {

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool warned;
};

void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Level -1 is a warning: damage the decoder worked around.
void Message(j_common_ptr cinfo, int level) {
  if (level < 0) reinterpret_cast<JpegError*>(cinfo->err)->warned = true;
}

struct Coder {
  jpeg_compress_struct cinfo;
  JpegError err;
  JpegVectorDest<StripBytes> dest;
  StripBytes* out;
};

struct Decoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
};

// The rows of a band of samples, for libjpeg's row calls.
constexpr int kBatch = 16;

// The parts between setjmp and the library calls hold no objects with destructors, so a
// longjmp out of libjpeg skips nothing.
// The settings of a TIFF's JPEG strips, as libtiff makes them.
void SetUp(Coder& c, uint32_t width, uint32_t rows, int components, int quality) {
  jpeg_create_compress(&c.cinfo);
  UseVectorDest(&c.cinfo, c.dest, *c.out);
  c.cinfo.image_width = width;
  c.cinfo.image_height = rows;
  c.cinfo.input_components = components;
  c.cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_colorspace(&c.cinfo, components == 3 ? JCS_YCbCr : JCS_GRAYSCALE);
  if (components == 3) {
    c.cinfo.comp_info[0].h_samp_factor = 2;
    c.cinfo.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i) c.cinfo.comp_info[i].h_samp_factor = c.cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_set_quality(&c.cinfo, std::clamp(quality, 1, 100), FALSE);
  c.cinfo.write_JFIF_header = FALSE;
  c.cinfo.write_Adobe_marker = FALSE;
  c.cinfo.optimize_coding = FALSE;
}

// The parts between setjmp and the library calls hold no objects with destructors, so a
// longjmp out of libjpeg skips nothing.
bool Encode(Coder& c, const uint8_t* pixels, uint32_t width, uint32_t rows, int components, int quality) {
  if (setjmp(c.err.jump)) return false;
  SetUp(c, width, rows, components, quality);
  // The tables are the file's (its JPEGTables field): the strip is the abbreviated stream.
  jpeg_suppress_tables(&c.cinfo, TRUE);
  jpeg_start_compress(&c.cinfo, FALSE);
  const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(components);
  JSAMPROW p[kBatch];
  while (c.cinfo.next_scanline < rows) {
    const uint32_t y = c.cinfo.next_scanline;
    const uint32_t n = std::min<uint32_t>(kBatch, rows - y);
    for (uint32_t i = 0; i < n; ++i) p[i] = const_cast<JSAMPROW>(pixels + (y + i) * stride);
    jpeg_write_scanlines(&c.cinfo, p, n);
  }
  jpeg_finish_compress(&c.cinfo);
  return true;
}

// The tables alone: the luminance ones, and the chrominance ones for colour.
bool Tables(Coder& c, int components, int quality) {
  if (setjmp(c.err.jump)) return false;
  SetUp(c, 16, 16, components, quality);
  jpeg_suppress_tables(&c.cinfo, TRUE);
  for (int i = 0; i < (components == 3 ? 2 : 1); ++i) {
    c.cinfo.quant_tbl_ptrs[i]->sent_table = FALSE;
    c.cinfo.dc_huff_tbl_ptrs[i]->sent_table = FALSE;
    c.cinfo.ac_huff_tbl_ptrs[i]->sent_table = FALSE;
  }
  jpeg_write_tables(&c.cinfo);
  return true;
}

bool Decode(Decoder& d, const uint8_t* tables, size_t tablesBytes, const uint8_t* data, size_t bytes,
            const JpegStripForm& f, uint8_t* out) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  if (tables && tablesBytes > 0) {
    jpeg_mem_src(&d.cinfo, tables, static_cast<unsigned long>(tablesBytes));
    if (jpeg_read_header(&d.cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) return false;
  }
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(bytes));
  if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) return false;
  jpeg_decompress_struct& c = d.cinfo;
  if (c.image_width != f.width || c.image_height != f.rows || c.num_components != f.components ||
      c.data_precision != 8)
    return false;
  if (f.colour == JpegStripColour::YCbCr) {
    if (c.comp_info[0].h_samp_factor != f.hSampling || c.comp_info[0].v_samp_factor != f.vSampling) return false;
    for (int i = 1; i < 3; ++i)
      if (c.comp_info[i].h_samp_factor != 1 || c.comp_info[i].v_samp_factor != 1) return false;
    c.jpeg_color_space = JCS_YCbCr;
    c.out_color_space = JCS_RGB;
  } else {
    // As stored, no colour conversion (as libtiff decodes such strips).
    c.jpeg_color_space = JCS_UNKNOWN;
    c.out_color_space = JCS_UNKNOWN;
  }
  jpeg_start_decompress(&c);
  if (c.output_components != f.components || c.output_width != f.width) return false;
  const size_t stride = static_cast<size_t>(f.width) * static_cast<size_t>(f.components);
  JSAMPROW p[kBatch];
  while (c.output_scanline < c.output_height) {
    const uint32_t y = c.output_scanline;
    const uint32_t n = std::min<uint32_t>(kBatch, c.output_height - y);
    for (uint32_t i = 0; i < n; ++i) p[i] = out + (y + i) * stride;
    if (jpeg_read_scanlines(&c, p, n) == 0) return false;
  }
  jpeg_finish_decompress(&c);
  return !d.err.warned;
}

}  // namespace

namespace {
void Prepare(Coder& c, StripBytes& out) {
  c.cinfo.err = jpeg_std_error(&c.err.pub);
  c.err.pub.error_exit = ErrorExit;
  c.err.pub.emit_message = Message;
  c.out = &out;
}
}  // namespace

bool JpegEncodeStrip(const uint8_t* pixels, uint32_t width, uint32_t rows, int components, int quality,
                     StripBytes& out) {
  Coder c{};
  Prepare(c, out);
  const bool ok = Encode(c, pixels, width, rows, components, quality);
  jpeg_destroy_compress(&c.cinfo);
  return ok;
}

bool JpegStripTables(int components, int quality, StripBytes& out) {
  Coder c{};
  Prepare(c, out);
  const bool ok = Tables(c, components, quality);
  jpeg_destroy_compress(&c.cinfo);
  return ok;
}

bool JpegDecodeStrip(const uint8_t* tables, size_t tablesBytes, const uint8_t* data, size_t bytes,
                     const JpegStripForm& form, uint8_t* out) {
  Decoder d{};
  d.cinfo.err = jpeg_std_error(&d.err.pub);
  d.err.pub.error_exit = ErrorExit;
  d.err.pub.emit_message = Message;
  const bool ok = Decode(d, tables, tablesBytes, data, bytes, form, out);
  jpeg_destroy_decompress(&d.cinfo);
  return ok;
}

}  // namespace mill
