// PDF holding one image: JPEG (DCTDecode) or Group 4 (CCITTFaxDecode /K -1), encoded into
// a temporary file and then written out around it; read back with qpdf (also Group 3,
// Flate-compressed and uncompressed grey or RGB images).
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/imagemill/JpegIo.h"
#include "platform/imagemill/MillInternal.h"
#include "platform/imagemill/TiffIo.h"

namespace mill {

namespace {

// Little-endian stores (this file stays C++17: see CMakeLists.txt).
void PutLE16(uint8_t* p, uint16_t v) {
  // Stores the low byte first: 0x1234 is written as 34 12.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Byte i takes bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// WritePdf compares the page's longer side with this to decide whether a UserUnit is needed.
constexpr double kMaxPagePoints = 14400.0;  // 200 inches: the largest page side without UserUnit

// Rounds to three decimals before formatting in fixed notation, so 612.34567 prints as "612.346"
// and 612.0 as "612".
std::string Num(double v) {
  char buf[64];
  // Locale-independent, shortest exact form.
  auto r = std::to_chars(buf, buf + sizeof buf, std::round(v * 1000.0) / 1000.0, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Copies what qpdf hands out into a descriptor.
class ToFd : public Pipeline {
 public:
  // Each write lands at the next offset from 0, and size() is the byte count so far. A failed
  // write throws because write() has no result to report.
  explicit ToFd(int fd) : Pipeline("imagemill temp", nullptr), fd_(fd) {}
  void write(unsigned char const* data, size_t len) override {
    if (!WriteAt(fd_, pos_, data, len)) throw std::runtime_error("temporary write failed");
    pos_ += len;
  }
  // Nothing is buffered here: every byte is already in the descriptor when write returns.
  void finish() override {}
  uint64_t size() const { return pos_; }

 private:
  int fd_;
  uint64_t pos_ = 0;
};

// Encodes the rows into a temporary file, as a JPEG stream or as a single-strip Group 4 TIFF.
// Finish then writes the PDF and copies the encoded bytes into its image stream.
class PdfWriter : public ImageWriter {
 public:
  // Compression code 3 selects Group 4; any other code takes the JPEG path.
  PdfWriter(uint32_t compression, WriteSettings s) : g4_(compression == 3), s_(std::move(s)) {}

  int Begin(int fd, const ImageDesc& d) override {
    fd_ = fd;
    d_ = d;
    if (!temp_.ok()) return IM_ERR_IO;
    if (g4_) {
      if (d.bitsPerPixel != 1) return IM_ERR_UNSUPPORTED;
      // Group 4 data code set bits as black.
      invert_ = !OneBitSetIsDark(d.colors);
      ImageDesc e = d;
      e.colors = {IM_RGBQUAD{255, 255, 255, 0}, IM_RGBQUAD{0, 0, 0, 0}};
      // The TIFF is written into the temporary file only to get libtiff's Group 4 coder. Its strip
      // is later cut out as a bare fax stream.
      tiff_ = std::make_unique<TiffFile>(temp_.fd(), "w");
      TIFF* tif = tiff_->tif();
      if (!tif) return IM_ERR_IO;
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(d.width));
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(d.height));
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      // With every row in one strip, Finish finds a single contiguous run of coded data to copy.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(d.height));  // one stream
      // memcpy in Row copies RowBytes and libtiff reads a scanline, so the buffer is sized to the
      // larger of the two.
      line_.resize(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), static_cast<tmsize_t>(d.RowBytes()))));
      return IM_OK;
    }
    // The JPEG path takes only 24-bit colour or 8-bit grey.
    if (!(d.bitsPerPixel == 24 || (d.bitsPerPixel == 8 && d.grey))) return IM_ERR_UNSUPPORTED;
    jpeg_ = MakeJpegWriter(s_);
    return jpeg_->Begin(temp_.fd(), d);
  }

  int Row(const uint8_t* row) override {
    // The count goes up before the row is coded, so rows_-1 is this row's index for
    // TIFFWriteScanline.
    if (rows_ >= d_.height) return IM_ERR_PARAM;
    ++rows_;
    if (jpeg_) return jpeg_->Row(row);
    if (!tiff_ || !tiff_->tif()) return IM_ERR_IO;
    std::memcpy(line_.data(), row, d_.RowBytes());
    // With a palette of {black, white}, set bits are light and get flipped: byte 0xF0 is stored as
    // 0x0F.
    if (invert_)
      for (size_t i = 0; i < d_.RowBytes(); ++i) line_[i] = static_cast<uint8_t>(~line_[i]);
    if (TIFFWriteScanline(tiff_->tif(), line_.data(), static_cast<uint32_t>(rows_ - 1), 0) < 0) return IM_ERR_IO;
    return IM_OK;
  }

  int Finish(bool complete) override {
    if (!jpeg_ && !tiff_) return IM_ERR_IO;
    if (!complete) {
      // A PDF image cannot end early: the missing rows are written white.
      std::vector<uint8_t> white(d_.RowBytes(), 0);
      // For 8 and 24 bits 0xFF is white. For 1 bit, 0xFF is used when the set bit is the lighter
      // entry, and 0x00 otherwise. Row still applies invert_ afterwards.
      const bool whiteIsSet = d_.bitsPerPixel != 1 || !OneBitSetIsDark(d_.colors);
      std::fill(white.begin(), white.end(), whiteIsSet ? 0xFF : 0x00);
      // Row rejects rows past the height, so padding stops exactly at d_.height.
      while (rows_ < d_.height)
        if (int rc = Row(white.data()); rc != IM_OK) return rc;
    }
    uint64_t offset = 0, length = 0;
    if (jpeg_) {
      if (int rc = jpeg_->Finish(true); rc != IM_OK) return rc;
      jpeg_.reset();
      // The JPEG writer fills the temporary file from offset 0, so its size is the length of the
      // stream.
      const int64_t size = FileSize(temp_.fd());
      if (size <= 0) return IM_ERR_IO;
      length = static_cast<uint64_t>(size);
    } else {
      if (!tiff_->Close()) return IM_ERR_IO;
      tiff_.reset();
      // The TIFF is reopened for reading to learn where libtiff put the coded strip and how long
      // it is.
      TiffFile back(temp_.fd(), "rm");
      if (!back.tif()) return IM_ERR_IO;
      uint64_t* offs = nullptr;
      uint64_t* counts = nullptr;
      // ROWSPERSTRIP equal to the height should give one strip; anything else is treated as an I/O
      // failure.
      if (!TIFFGetField(back.tif(), TIFFTAG_STRIPOFFSETS, &offs) ||
          !TIFFGetField(back.tif(), TIFFTAG_STRIPBYTECOUNTS, &counts) || !offs || !counts ||
          TIFFNumberOfStrips(back.tif()) != 1)
        return IM_ERR_IO;
      offset = offs[0];
      length = counts[0];
    }
    // WritePdf signals write failures by throwing runtime_error, which becomes IM_ERR_IO here;
    // bad_alloc becomes IM_ERR_MEMORY.
    try {
      return WritePdf(offset, length);
    } catch (const std::bad_alloc&) {
      return IM_ERR_MEMORY;
    } catch (...) {
      return IM_ERR_IO;
    }
  }

 private:
  // The file around the image is small and written here directly, the image data copied
  // from the temporary file in chunks: memory stays flat whatever the image's size (a
  // general PDF writer keeps each stream in memory while it writes it).
  int WritePdf(uint64_t offset, uint64_t length) {
    // Without a resolution the image is taken at 72 dpi, one pixel per point. A missing vertical
    // resolution copies the horizontal one.
    const double xdpi = d_.xPelsPerMeter > 0 ? PpmToDpi(d_.xPelsPerMeter) : 72.0;
    const double ydpi = d_.yPelsPerMeter > 0 ? PpmToDpi(d_.yPelsPerMeter) : xdpi;
    // For example, 2550 pixels at 300 dpi is 8.5 inches, which is 612 points.
    const double wpt = d_.width / xdpi * 72.0;
    const double hpt = d_.height / ydpi * 72.0;
    // Past 200 inches a side the page is given in larger units.
    const double unit = std::max(1.0, std::ceil(std::max(wpt, hpt) / kMaxPagePoints));
    const double bw = wpt / unit, bh = hpt / unit;

    // offsets records each object's starting byte for the xref table. Objects are numbered by the
    // order they are written, so the fixed references 2 0 R to 5 0 R depend on this sequence.
    uint64_t pos = 0;
    std::vector<uint64_t> offsets;
    auto put = [&](const std::string& text) {
      if (!WriteAt(fd_, pos, text.data(), text.size())) throw std::runtime_error("write");
      pos += text.size();
    };
    auto object = [&](const std::string& body) {
      offsets.push_back(pos);
      put(std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    // The UserUnit page key needs PDF 1.6; otherwise 1.4 is declared.
    put(unit > 1.0 ? "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 " + Num(bw) + " " + Num(bh) + " ]" +
           (unit > 1.0 ? " /UserUnit " + Num(unit) : std::string()) +
           " /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    // The image space is a unit square, so this matrix scales it to exactly fill the page box.
    const std::string content = "q " + Num(bw) + " 0 0 " + Num(bh) + " 0 0 cm /Im0 Do Q\n";
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    // The encoded data is already complete in the temporary file, so its Length is known before
    // the stream starts.
    std::string image = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(d_.width) +
                        " /Height " + std::to_string(d_.height) + " /ColorSpace " +
                        (d_.bitsPerPixel == 24 ? "/DeviceRGB" : "/DeviceGray") + " /BitsPerComponent " +
                        (g4_ ? "1" : "8");
    if (g4_) {
      // /K -1 declares pure two-dimensional Group 4 coding. Columns and Rows repeat the image size
      // for the decoder.
      image += " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(d_.width) +
               " /Rows " + std::to_string(d_.height) + " /BlackIs1 false >>";
    } else {
      image += " /Filter /DCTDecode";
    }
    image += " /Length " + std::to_string(length) + " >>\nstream\n";
    // Object 5 is written by hand rather than through object(), because its body is streamed in
    // pieces.
    offsets.push_back(pos);
    put("5 0 obj\n" + image);
    // The data is copied in 256 KB pieces, reading from the strip's offset in the temporary file.
    std::vector<uint8_t> buf(256 * 1024);
    for (uint64_t done = 0; done < length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
      if (!ReadAt(temp_.fd(), offset + done, buf.data(), n) || !WriteAt(fd_, pos, buf.data(), n)) return IM_ERR_IO;
      pos += n;
      done += n;
    }
    put("\nendstream\nendobj\n");
    const uint64_t xref = pos;
    // Entry 0 is the free-list head. Each "%010llu 00000 n \n" line is exactly 20 bytes, as the
    // xref format needs.
    std::string table = "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (uint64_t o : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(o));
      table += line;
    }
    // Size counts the free entry too: 6 for the five objects here.
    table += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
             std::to_string(xref) + "\n%%EOF\n";
    put(table);
    return IM_OK;
  }

  // True for Group 4 output; false for JPEG.
  bool g4_;
  WriteSettings s_;
  int fd_ = -1;
  ImageDesc d_;
  TempFile temp_;
  std::unique_ptr<ImageWriter> jpeg_;
  std::unique_ptr<TiffFile> tiff_;
  std::vector<uint8_t> line_;
  // Set when the caller's set bits are the light colour, which Group 4 data must code as black.
  bool invert_ = false;
  // Counts both the rows given and any white rows added by Finish.
  int32_t rows_ = 0;
};

// A one-strip TIFF around fax data, so that libtiff decodes it.
bool WrapFax(int tfd, uint64_t dataLen, int32_t w, int32_t h, int k, bool whiteIsOne,
             double xdpi, double ydpi) {
  // Header, then the data at offset 8, then the directory.
  uint8_t head[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // Rounds the data's end up to an even offset for the directory; for example, 1001 bytes of data
  // gives 8+1001 = 1009, so the directory starts at 1010.
  const uint64_t dirAt = (8 + dataLen + 1) & ~uint64_t{1};
  // Classic TIFF offsets are 32 bits, so the directory and the rationals after it must fit below
  // this.
  if (dirAt > 0xFFFFFFF0u) return false;
  PutLE32(head + 4, static_cast<uint32_t>(dirAt));
  if (!WriteAt(tfd, 0, head, 8)) return false;
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // The rationals follow the directory: 2 count bytes, 12 entries of 12 bytes and a 4-byte
  // next-directory link. With dirAt 1010, they start at 1160.
  const uint32_t ratAt = static_cast<uint32_t>(dirAt) + 2 + 12 * 12 + 4;
  // Types 3, 4 and 5 are SHORT, LONG and RATIONAL. Compression is 4 when k<0 and 3 otherwise. The
  // last entry is tag 296 with SHORT 2 when k<0; otherwise it is tag 292, a LONG of 1 when k>0 and
  // 0 when k is 0.
  std::vector<E> e = {
      {256, 4, 1, static_cast<uint32_t>(w)},
      {257, 4, 1, static_cast<uint32_t>(h)},
      {258, 3, 1, 1},
      {259, 3, 1, static_cast<uint32_t>(k < 0 ? 4 : 3)},
      {262, 3, 1, whiteIsOne ? 1u : 0u},
      {273, 4, 1, 8},
      {277, 3, 1, 1},
      {278, 4, 1, static_cast<uint32_t>(h)},
      {279, 4, 1, static_cast<uint32_t>(dataLen)},
      {282, 5, 1, ratAt},
      {283, 5, 1, ratAt + 8},
      {k < 0 ? uint16_t{296} : uint16_t{292}, static_cast<uint16_t>(k < 0 ? 3 : 4), 1,
       k < 0 ? 2u : (k > 0 ? 1u : 0u)},
  };
  // TIFF readers expect directory entries in ascending tag order.
  std::sort(e.begin(), e.end(), [](const E& a, const E& b) { return a.tag < b.tag; });
  std::vector<uint8_t> dir(2 + 12 * e.size() + 4 + 16, 0);
  PutLE16(dir.data(), static_cast<uint16_t>(e.size()));
  for (size_t i = 0; i < e.size(); ++i) {
    uint8_t* p = dir.data() + 2 + 12 * i;
    PutLE16(p, e[i].tag);
    PutLE16(p + 2, e[i].type);
    PutLE32(p + 4, e[i].count);
    // A SHORT sits in the first two bytes of the value field; the vector's zero fill covers the
    // rest.
    if (e[i].type == 3) PutLE16(p + 8, static_cast<uint16_t>(e[i].value));
    else PutLE32(p + 8, e[i].value);
  }
  uint8_t* r = dir.data() + 2 + 12 * e.size() + 4;
  // Each resolution is stored as dpi*100 over 100, so 300 dpi becomes 30000/100.
  PutLE32(r, static_cast<uint32_t>(std::lround(xdpi * 100)));
  PutLE32(r + 4, 100);
  PutLE32(r + 8, static_cast<uint32_t>(std::lround(ydpi * 100)));
  PutLE32(r + 12, 100);
  return WriteAt(tfd, dirAt, dir.data(), dir.size());
}

// Some converters (tiff2pdf with strip JPEG data) leave a second start-of-image marker
// between the tables and the frame. Returns where the data to decode start, after moving
// the header segments over a stray marker: -1 when the data are not JPEG at all.
int64_t SkipStraySoi(int fd, uint64_t size) {
  // Only the first megabyte is scanned for header segments.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, 1u << 20)));
  if (head.size() < 4 || !ReadAt(fd, 0, head.data(), head.size())) return -1;
  if (head[0] != 0xFF || head[1] != 0xD8) return -1;
  size_t i = 2;
  // Each segment's two-byte big-endian length counts itself, so the next marker is 2 + length
  // bytes on.
  while (i + 4 <= head.size()) {
    // A byte that starts no marker ends the walk, leaving the data as they are.
    if (head[i] != 0xFF) return 0;
    const uint8_t m = head[i + 1];
    // Copying bytes 0 to i up to offset 2 overwrites the stray marker. From offset 2 the stream
    // then reads SOI, the tables and the frame.
    if (m == 0xD8) {
      // Shift SOI and everything before the stray marker up by two bytes.
      std::vector<uint8_t> moved(head.begin(), head.begin() + static_cast<long>(i));
      if (!WriteAt(fd, 2, moved.data(), moved.size())) return -1;
      return 2;
    }
    // Once the scan (0xDA) or the image end (0xD9) is reached, no stray marker can follow.
    if (m == 0xDA || m == 0xD9) return 0;
    i += 2 + ((static_cast<size_t>(head[i + 2]) << 8) | head[i + 3]);
  }
  return 0;
}

// Missing keys and values that are not numbers both give the fallback.
double NumberOf(QPDFObjectHandle o, double fallback) {
  if (o.isInteger()) return static_cast<double>(o.getIntValue());
  if (o.isReal()) return o.getNumericValue();
  return fallback;
}

// Raw samples (grey or RGB, 1 or 8 bits) after qpdf has removed generic filters.
int ReadSamples(int tfd, uint64_t size, const ImageDesc& d, int bpc, int comps, ReadSink& sink) {
  // Rows are rounded up to whole bytes: a 1700-pixel 1-bit row takes 213 bytes.
  const uint64_t rowBytes = (static_cast<uint64_t>(d.width) * static_cast<uint64_t>(bpc) * static_cast<uint64_t>(comps) + 7) / 8;
  // A short stream is rejected before the sink sees a header.
  if (rowBytes * static_cast<uint64_t>(d.height) > size) return IM_ERR_CORRUPT;
  if (int rc = sink.Header(d); rc != IM_OK) return rc;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int32_t y = 0; y < d.height; ++y) {
    // Rows are packed back to back, so row y starts at y*rowBytes.
    if (!ReadAt(tfd, rowBytes * static_cast<uint64_t>(y), row.data(), row.size())) return IM_ERR_CORRUPT;
    if (int rc = sink.Row(row.data(), y, row.size()); rc != IM_OK) return rc;
  }
  return IM_OK;
}

// Opens the PDF with qpdf and takes one image from the first page. Its stream bytes go to a
// temporary file, then its filter decides the decoder: the JPEG reader, libtiff on a wrapped fax
// stream, or plain samples.
int ReadPdfImpl(int fd, ReadSink& sink) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  FILE* f = DupStream(fd, "rb", 0);
  if (!f) return IM_ERR_IO;
  // The third argument hands the FILE to qpdf to close.
  pdf.processFile("imagemill input", f, true);
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (pages.empty()) return IM_ERR_CORRUPT;
  QPDFPageObjectHelper page = pages.front();
  QPDFObjectHandle image;
  // getImages is keyed by resource name, so this takes the image first in name order.
  for (auto& [name, obj] : page.getImages()) {
    image = obj;
    break;
  }
  if (!image.isInitialized() || !image.isStream()) return IM_ERR_UNSUPPORTED;
  QPDFObjectHandle dict = image.getDict();
  const long long w = dict.getKey("/Width").isInteger() ? dict.getKey("/Width").getIntValue() : 0;
  const long long h = dict.getKey("/Height").isInteger() ? dict.getKey("/Height").getIntValue() : 0;
  // Both sides must fit the int32 fields of ImageDesc.
  if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return IM_ERR_CORRUPT;

  // Resolution from the page size (the image fills the page).
  QPDFObjectHandle mb = page.getAttribute("/MediaBox", false);
  double pw = 0, ph = 0;
  if (mb.isArray() && mb.getArrayNItems() == 4) {
    // The absolute difference accepts box corners given in either order.
    pw = std::fabs(NumberOf(mb.getArrayItem(2), 0) - NumberOf(mb.getArrayItem(0), 0));
    ph = std::fabs(NumberOf(mb.getArrayItem(3), 0) - NumberOf(mb.getArrayItem(1), 0));
  }
  const double unit = NumberOf(page.getObjectHandle().getKey("/UserUnit"), 1.0);
  ImageDesc d;
  d.width = static_cast<int32_t>(w);
  d.height = static_cast<int32_t>(h);
  double xdpi = 0, ydpi = 0;
  if (pw > 0 && ph > 0 && unit > 0) {
    // For example, 2550 pixels across a 612 pt box with unit 1 gives 2550 / 8.5 = 300 dpi.
    xdpi = w / (pw * unit / 72.0);
    ydpi = h / (ph * unit / 72.0);
    // Results that are not finite or are out of range are dropped to 0.
    if (!(xdpi > 0 && xdpi < 1e6)) xdpi = 0;
    if (!(ydpi > 0 && ydpi < 1e6)) ydpi = 0;
  }
  d.xPelsPerMeter = DpiToPpm(xdpi);
  d.yPelsPerMeter = DpiToPpm(ydpi);

  QPDFObjectHandle filter = dict.getKey("/Filter");
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  // A filter chain of one element is read as that filter alone, with its matching parameters.
  if (filter.isArray()) {
    if (filter.getArrayNItems() != 1) return IM_ERR_UNSUPPORTED;
    filter = filter.getArrayItem(0);
    if (parms.isArray()) parms = parms.getArrayNItems() > 0 ? parms.getArrayItem(0) : QPDFObjectHandle::newNull();
  }
  const std::string fname = filter.isName() ? filter.getName() : "";
  TempFile temp;
  if (!temp.ok()) return IM_ERR_IO;
  ToFd sinkPipe(temp.fd());
  // JPEG and fax data are taken as stored; qpdf decodes any other generic filter itself.
  const bool special = fname == "/DCTDecode" || fname == "/CCITTFaxDecode";
  bool filtered = false;
  if (!image.pipeStreamData(&sinkPipe, &filtered, 0, special ? qpdf_dl_none : qpdf_dl_generalized, true))
    return IM_ERR_CORRUPT;
  // If qpdf left a named filter in place, it could not decode it.
  if (!special && !fname.empty() && !filtered) return IM_ERR_UNSUPPORTED;
  const uint64_t size = sinkPipe.size();

  if (fname == "/DCTDecode") {
    const int64_t start = SkipStraySoi(temp.fd(), size);
    if (start < 0) return IM_ERR_CORRUPT;
    return ReadJpegRange(temp.fd(), static_cast<uint64_t>(start), size, sink, &d);
  }

  QPDFObjectHandle decode = dict.getKey("/Decode");
  // A Decode array such as [1 0] reverses the samples' meaning.
  const bool decodeInverted = decode.isArray() && decode.getArrayNItems() >= 2 &&
                              NumberOf(decode.getArrayItem(0), 0) > NumberOf(decode.getArrayItem(1), 1);
  if (fname == "/CCITTFaxDecode") {
    int k = 0;
    bool blackIs1 = false;
    // This is used when /Columns is absent.
    long long columns = 1728;
    if (parms.isDictionary()) {
      if (parms.getKey("/K").isInteger()) k = static_cast<int>(parms.getKey("/K").getIntValue());
      if (parms.getKey("/BlackIs1").isBool()) blackIs1 = parms.getKey("/BlackIs1").getBoolValue();
      if (parms.getKey("/Columns").isInteger()) columns = parms.getKey("/Columns").getIntValue();
      if (parms.getKey("/EncodedByteAlign").isBool() && parms.getKey("/EncodedByteAlign").getBoolValue())
        return IM_ERR_UNSUPPORTED;
    }
    // The wrapper states the width as the fax row length, so the two must agree.
    if (columns != w) return IM_ERR_UNSUPPORTED;
    // A set bit out of libtiff's fax decoder is a black run; it is white in the image when
    // BlackIs1 and an inverting Decode array do not cancel out.
    const bool whiteIsOne = blackIs1 != decodeInverted;
    // Move the data up by 8 bytes to make room for the TIFF header.
    TempFile wrapped;
    if (!wrapped.ok()) return IM_ERR_IO;
    std::vector<uint8_t> buf(256 * 1024);
    for (uint64_t done = 0; done < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
      if (!ReadAt(temp.fd(), done, buf.data(), n) || !WriteAt(wrapped.fd(), 8 + done, buf.data(), n))
        return IM_ERR_IO;
      done += n;
    }
    // When the resolution is unknown, 0.01 dpi is written, which becomes the rational 1/100.
    if (!WrapFax(wrapped.fd(), size, d.width, d.height, k, whiteIsOne,
                 xdpi > 0 ? xdpi : 0.01, ydpi > 0 ? ydpi : 0.01))
      return IM_ERR_IO;
    TiffFile t(wrapped.fd(), "rm");
    if (!t.tif()) return IM_ERR_CORRUPT;
    return ReadTiffFile(t, sink);
  }
  // What is left has been decoded by qpdf into plain samples; any other filter is refused.
  if (!fname.empty() && fname != "/FlateDecode" && fname != "/LZWDecode" && fname != "/RunLengthDecode" &&
      fname != "/ASCIIHexDecode" && fname != "/ASCII85Decode")
    return IM_ERR_UNSUPPORTED;
  // Samples left plain by qpdf.
  QPDFObjectHandle cs = dict.getKey("/ColorSpace");
  const std::string space = cs.isName() ? cs.getName() : "";
  // When /BitsPerComponent is absent, 8 bits are assumed.
  const long long bpc = dict.getKey("/BitsPerComponent").isInteger() ? dict.getKey("/BitsPerComponent").getIntValue() : 8;
  if (space == "/DeviceRGB" && bpc == 8) {
    d.bitsPerPixel = 24;
    return ReadSamples(temp.fd(), size, d, 8, 3, sink);
  }
  // A boolean /ImageMask key is read like grey.
  if ((space == "/DeviceGray" || dict.getKey("/ImageMask").isBool()) && (bpc == 8 || bpc == 1)) {
    d.bitsPerPixel = static_cast<int>(bpc);
    if (bpc == 8) {
      if (decodeInverted) return IM_ERR_UNSUPPORTED;
      d.grey = true;
      d.colors = GreyTable(256);
    } else {
      d.colors = GreyTable(2);
      // An inverted 1-bit image is handled by swapping the palette, so a 0 bit shows white.
      if (decodeInverted) std::swap(d.colors[0], d.colors[1]);
    }
    return ReadSamples(temp.fd(), size, d, static_cast<int>(bpc), 1, sink);
  }
  return IM_ERR_UNSUPPORTED;
}

// Exceptions from qpdf on a damaged file become IM_ERR_CORRUPT; bad_alloc becomes IM_ERR_MEMORY.
int ReadPdfFile(int fd, ReadSink& sink) {
  try {
    return ReadPdfImpl(fd, sink);
  } catch (const std::bad_alloc&) {
    return IM_ERR_MEMORY;
  } catch (...) {
    return IM_ERR_CORRUPT;
  }
}

std::unique_ptr<ImageWriter> NewPdfWriter(uint32_t compression, const WriteSettings& s) {
  return std::make_unique<PdfWriter>(compression, s);
}

}  // namespace

}  // namespace mill

// The module's one entry (see PdfCodecCalls).
extern "C" IM_EXPORT const mill::PdfCodecCalls* imagemill_pdf_calls() {
  // Built once, the table carries the ABI number and the sizes of WriteSettings and ImageDesc
  // alongside the reader and the writer factory.
  static const mill::PdfCodecCalls calls{mill::kPdfModuleAbi, sizeof(mill::WriteSettings),
                                         sizeof(mill::ImageDesc), mill::ReadPdfFile, mill::NewPdfWriter};
  return &calls;
}
