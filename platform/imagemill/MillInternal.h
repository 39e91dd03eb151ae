// Shared pieces of the imaging library's codecs (not part of its public interface).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/imagemill/imagemill.h"

namespace mill {

// A decoded or to-be-encoded image, in the library's row layout (see imagemill.h).
struct ImageDesc {
  int32_t width = 0;
  int32_t height = 0;
  int bitsPerPixel = 0;  // 1, 4, 8, 24 or 32
  bool grey = false;     // 8-bit grey (also: 1-bit with no meaningful table)
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  std::vector<IM_RGBQUAD> colors;  // 2, 16 or 256 entries for 1, 4, 8 bits

  size_t RowBytes() const {
    return (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 7) / 8;
  }
};

// Largest row the library handles: 256 MB (a colour row of 89 million pixels, 3.7 km at
// 600 dpi). Anything wider is a damaged or hostile file, not a scan.
inline constexpr size_t kMaxRowBytes = size_t{256} << 20;

// Where a reader delivers the image.
class ReadSink {
 public:
  virtual ~ReadSink() = default;
  // 0 to go on, else the code that stops the read.
  virtual int Header(const ImageDesc& desc) = 0;
  // 0 to go on, else the code that stops the read (IM_STOPPED).
  virtual int Row(uint8_t* row, int32_t index, size_t bytes) = 0;
  // Asked now and then on the reading thread while a decoder works a long way without a
  // row: 0 to go on, else the code that stops the read (IM_STOPPED).
  virtual int Wait() { return IM_OK; }
};

// Hands on the rows from `from` on; the header has been given. A decoder that found damage
// part way reads the file again from the start through it.
class FromRow : public ReadSink {
 public:
  FromRow(ReadSink& to, int32_t from) : to_(to), from_(from) {}
  int Header(const ImageDesc&) override { return IM_OK; }
  int Row(uint8_t* row, int32_t index, size_t bytes) override {
    return index < from_ ? IM_OK : to_.Row(row, index, bytes);
  }
  int Wait() override { return to_.Wait(); }

 private:
  ReadSink& to_;
  int32_t from_;
};

// Settings of one write: its own options over the defaults.
struct WriteSettings {
  int jpegQuality = 75;
  int jp2Quality = 1000;  // lossless unless asked
  int tiffJpegQuality = 75;
  // The ICC profile's bytes, read when the write began (empty: none).
  std::vector<uint8_t> iccProfile;
  std::string copyright;
  std::string artist;
  int threads = 0;  // most threads the coding takes; 0: the codec's own count
};

// Push-style writer of one image.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  virtual int Begin(int fd, const ImageDesc& desc) = 0;
  // One row of desc.RowBytes() bytes, top first.
  virtual int Row(const uint8_t* row) = 0;
  // `count` rows laid one after the other; a writer that can take them whole (without a
  // copy per row) overrides it.
  virtual int Rows(const uint8_t* rows, uint32_t count, size_t rowBytes) {
    for (uint32_t i = 0; i < count; ++i)
      if (int rc = Row(rows + static_cast<size_t>(i) * rowBytes); rc != IM_OK) return rc;
    return IM_OK;
  }
  // `count` rows of `rowBytes` stored one after the other in the file `fd` from `offset`;
  // an uncompressed writer copies them from file to file, others read them in pieces.
  virtual int RowsFrom(int fd, uint64_t offset, uint32_t count, size_t rowBytes);
  // `complete` is false when the image ended early; what was written is kept.
  virtual int Finish(bool complete) = 0;
  // Where the pixel data start (uncompressed TIFF only).
  virtual uint32_t DataOffset() const { return 0; }
};

std::unique_ptr<ImageWriter> MakeWriter(uint32_t format, const WriteSettings& settings,
                                        int* error);
// A writer of an image whose rows may stop before its height (IM_OPEN_LENGTH): the file is
// the rows that came, in `format`.
std::unique_ptr<ImageWriter> MakeOpenLengthWriter(uint32_t format, const WriteSettings& settings,
                                                  int* error);

// Readers: each decodes the file open on fd (from offset 0) into the sink.
int ReadTiff(int fd, ReadSink& sink);
int ReadJpeg(int fd, ReadSink& sink);
// A JPEG whose restart markers fall between rows of MCUs (as this library writes them) is
// decoded in bands on several threads (IMAGEMILL_JPEG_THREADS, 1: not so); any other
// through ReadAhead(ReadJpeg).
int ReadJpegFile(int fd, ReadSink& sink);
int ReadPng(int fd, ReadSink& sink);
// A PNG file this library wrote, its image data inflated in blocks on several threads
// (the chunk after the image data says where they start); any other through ReadAhead(ReadPng).
int ReadPngFile(int fd, ReadSink& sink);
int ReadJp2(int fd, ReadSink& sink);
// PDF: through the PDF module (below), loaded on the first call; without it,
// IM_ERR_UNSUPPORTED and a null writer.
int ReadPdf(int fd, ReadSink& sink);
int ReadBmp(int fd, ReadSink& sink);

// Runs `read` on a thread of its own, ahead of the caller: the sink gets the header and the
// rows on the calling thread, in order, as `read` hands them, while the next rows decode
// (a few megabytes of rows in between). The result is the code that stopped the read, or
// the reader's. IMAGEMILL_READ_AHEAD_THREADS=1 reads on the calling thread alone.
int ReadAhead(int (*read)(int, ReadSink&), int fd, ReadSink& sink);

// Writers.
std::unique_ptr<ImageWriter> MakeTiffWriter(uint32_t compression, const WriteSettings& s);
// A PackBits (1) or JPEG (4) TIFF of open length, written as its rows come (its strips are
// independent, so the file ends at any strip); null for other compressions.
std::unique_ptr<ImageWriter> MakeOpenTiffWriter(uint32_t compression, const WriteSettings& s);
std::unique_ptr<ImageWriter> MakeJpegWriter(const WriteSettings& s);
std::unique_ptr<ImageWriter> MakePngWriter(const WriteSettings& s);
std::unique_ptr<ImageWriter> MakeJp2Writer(const WriteSettings& s);
std::unique_ptr<ImageWriter> MakePdfWriter(uint32_t compression, const WriteSettings& s);
std::unique_ptr<ImageWriter> MakeBmpWriter(const WriteSettings& s);

// The PDF codec is a module of its own, libimagemill_pdf.so in this library's module folder, opened on
// the first PDF read or write (IMAGEMILL_PDF_MODULE names another file). Its PDF library
// and that library's cryptography libraries added some 2 ms to the start of every process
// that loads this library, and most never touch a PDF. The module hands over its calls
// through one C symbol, kPdfModuleEntry.
struct PdfCodecCalls {
  // What the module was built against: a module of another build is refused rather than
  // called with objects of another layout.
  int abi;
  size_t settingsSize;
  size_t descSize;
  int (*read)(int fd, ReadSink& sink);
  std::unique_ptr<ImageWriter> (*makeWriter)(uint32_t compression, const WriteSettings& s);
};
inline constexpr int kPdfModuleAbi = 1;
inline constexpr const char* kPdfModuleFile = "libimagemill_pdf.so";
inline constexpr const char* kPdfModuleEntry = "imagemill_pdf_calls";
extern "C" IM_EXPORT const PdfCodecCalls* imagemill_pdf_calls();  // defined in the module

// ---- helpers ----

// After a TIFF write closed with fewer rows than planned: the strip table lists only the
// strips that hold `rows`. False when the directory is not as written.
bool TrimTiffStripTable(int fd, uint32_t rows, uint32_t rowsPerStrip);
// A BigTIFF of one image whose whole file stays below `limit` (and 4 GB) becomes a classic
// TIFF (its strips unmoved, its directory rewritten); a classic TIFF or one that does not
// fit is left as it is. False when the file is not a TIFF as written or cannot be changed.
bool ClassicTiffWhenItFits(int fd, uint64_t limit);

// Whole-buffer positional I/O; false on error or short transfer.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t n);
bool WriteAt(int fd, uint64_t offset, const void* buf, size_t n);
bool WriteAll(int fd, const void* buf, size_t n);
int64_t FileSize(int fd);

// Once per process: lets the allocator keep freed working memory for the next tile or strip
// instead of handing it back to the system (see MillUtil.cpp).
void KeepFreedMemory();

// A stdio stream on a duplicate of fd, positioned at `offset`; closing it leaves fd open.
FILE* DupStream(int fd, const char* mode, uint64_t offset);

// An unlinked temporary file (removed by the system when closed).
class TempFile {
 public:
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Colour tables.
std::vector<IM_RGBQUAD> GreyTable(int entries);
bool IsGreyRamp(const std::vector<IM_RGBQUAD>& colors);
// For a 1-bit image: true when entry 0 is brighter than entry 1 (set bits are dark).
bool OneBitSetIsDark(const std::vector<IM_RGBQUAD>& colors);

// Held within 32 bits: a damaged file's resolution must not overflow the conversion.
inline int32_t DpiToPpm(double dpi) {
  const double ppm = dpi * 39.37 + 0.5;
  if (!(ppm >= 0)) return 0;  // negative or not a number
  return ppm >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(ppm);
}
inline double PpmToDpi(int32_t ppm) { return ppm / 39.37; }

// Reads and writes a TIFF file's numbers of n bytes in its byte order ("II" or "MM").
struct TiffByteOrder {
  bool big = false;  // "MM"
  uint64_t Get(const uint8_t* p, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{p[big ? n - 1 - i : i]} << (8 * i);
    return v;
  }
  void Put(uint8_t* p, uint64_t v, int n) const {
    for (int i = 0; i < n; ++i) p[big ? n - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// A scanned document lies on white paper: what is transparent shows white. `v` is a light
// value (255 white) and `a` its opacity; OverWhite takes the value as it is (unassociated
// alpha), PremultipliedOverWhite one already multiplied by its opacity (associated alpha).
inline uint8_t OverWhite(uint32_t v, uint32_t a) {
  return static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
}
inline uint8_t PremultipliedOverWhite(uint32_t v, uint32_t a) {
  const uint32_t out = v + (255 - (a > 255 ? 255 : a));
  return static_cast<uint8_t>(out > 255 ? 255 : out);
}

// Sanity limits on a described image; IM_OK or an error code.
int CheckDesc(const ImageDesc& d);

// Most bytes one byte of deflate data inflates to (deflate's own limit is 1032).
inline constexpr uint64_t kMostInflatedFromOne = 1100;
// Whether `rows` rows of `rowBytes` decoded bytes can come from `fileBytes` bytes of data
// that decode to at most `ratio` bytes each (plus `slack`): a header that claims more is
// lying about a file that cannot hold it, and is refused before anything is allocated.
inline bool FileCanHoldRows(uint64_t fileBytes, uint64_t ratio, uint64_t rows, uint64_t rowBytes,
                            uint64_t slack = 4096) {
  const uint64_t most = fileBytes > (UINT64_MAX - slack) / ratio ? UINT64_MAX : fileBytes * ratio + slack;
  return rowBytes == 0 || rows <= most / rowBytes;
}

}  // namespace mill
