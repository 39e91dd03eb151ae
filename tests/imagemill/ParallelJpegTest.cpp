// JPEG files coded and decoded in bands of rows of MCUs on several threads. The file is one
// standard baseline JPEG with a restart marker after every row of MCUs: outside readers
// read it as the same pixels as one sequential stream with the same tables and quality.
// Reading such a file in bands gives what an outside reader gives; other files, and
// damaged ones, read as the plain decoder reads them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include "tests/common/ProcessUtil.h"
#include "tests/imagemill/MillTestUtil.h"

using namespace milltest;

namespace {

// The image coded by libjpeg in one sequential stream: its defaults at quality 75, and the
// restart markers asked (none by default); with `metadata`, EXIF, ICC and comment segments
// of 60 KB each come before the scan.
bool WriteSequential(const std::string& path, const Image& im, int restartRows = 0, int restartMcus = 0,
                     bool metadata = false) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  const bool grey = im.h.biBitCount == 8;
  c.image_width = static_cast<JDIMENSION>(im.h.biWidth);
  c.image_height = static_cast<JDIMENSION>(im.h.biHeight);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  c.restart_in_rows = restartRows;
  c.restart_interval = static_cast<unsigned>(restartMcus);
  jpeg_start_compress(&c, TRUE);
  if (metadata) {
    std::vector<JOCTET> junk(60000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<JOCTET>(i * 131 + 7);
    for (int marker : {JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_COM})
      jpeg_write_marker(&c, marker, junk.data(), static_cast<unsigned>(junk.size()));
  }
  for (const auto& row : im.rows) {
    JSAMPROW p = const_cast<JSAMPROW>(row.data());
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// What the file's markers say, read here apart from the library: the restart interval in
// MCUs, the restart markers in the scan, whether they run RST0 ... RST7 in turn, and
// whether the file ends with EOI right after the scan.
struct Markers {
  unsigned interval = 0;
  unsigned restarts = 0;
  bool inTurn = true;
  bool endsWithEoi = false;
};
Markers ReadMarkers(const std::vector<uint8_t>& b) {
  Markers m;
  size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const unsigned len = (unsigned{b[at + 2]} << 8) | b[at + 3];
    if (b[at + 1] == 0xDD) m.interval = (unsigned{b[at + 4]} << 8) | b[at + 5];
    const bool sos = b[at + 1] == 0xDA;
    at += 2 + len;
    if (sos) break;
  }
  for (; at + 1 < b.size(); ++at) {
    if (b[at] != 0xFF || b[at + 1] == 0x00 || b[at + 1] == 0xFF) continue;
    const uint8_t code = b[at + 1];
    if (code >= 0xD0 && code <= 0xD7) {
      if (code != 0xD0 + (m.restarts & 7)) m.inTurn = false;
      ++m.restarts;
    } else {
      m.endsWithEoi = code == 0xD9 && at + 2 == b.size();
      break;
    }
  }
  return m;
}

// Odd widths; heights that end inside a row of MCUs (16 rows for colour, 8 for grey) and
// inside a band; images of one band, of several, and narrow ones whose bands hold many rows.
const KindSize kCases[] = {
    {Kind::Rgb, 1001, 997},  {Kind::Grey, 3001, 1003}, {Kind::Rgb, 333, 301}, {Kind::Rgb, 17, 5},
    {Kind::Grey, 7, 9001},   {Kind::Rgb, 23, 4099},    {Kind::Grey, 4001, 77}, {Kind::Rgb, 2999, 2049},
};

// Written on four threads: a standard JPEG with a restart marker after every row of MCUs,
// read by ImageMagick as exactly the pixels of libjpeg's one sequential stream of the image
// at the same quality; the same bytes on one thread.
TEST(ParallelJpeg, EveryKindCodesAsOneSequentialStream) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  for (const KindSize& c : kCases) {
    SCOPED_TRACE(Name(c));
    const Image src = MakeImage(c.kind, c.width, c.height);
    const std::string ours = dir.File("ours.jpg"), one = dir.File("one.jpg"), seq = dir.File("seq.jpg");
    {
      EnvScope threads("IMAGEMILL_JPEG_THREADS", "4");
      ASSERT_EQ(WriteImage(ours, 2, src), IM_OK);
    }
    {
      EnvScope threads("IMAGEMILL_JPEG_THREADS", "1");
      ASSERT_EQ(WriteImage(one, 2, src), IM_OK);
    }
    ASSERT_TRUE(WriteSequential(seq, src));
    const std::vector<uint8_t> bytes = Bytes(ours);
    EXPECT_TRUE(bytes == Bytes(one));
    const bool grey = c.kind == Kind::Grey;
    const unsigned mcu = grey ? 8 : 16;
    const Markers m = ReadMarkers(bytes);
    EXPECT_EQ(m.interval, (static_cast<unsigned>(c.width) + mcu - 1) / mcu);
    EXPECT_EQ(m.restarts, (static_cast<unsigned>(c.height) + mcu - 1) / mcu - 1);
    EXPECT_TRUE(m.inTurn);
    EXPECT_TRUE(m.endsWithEoi);
    const std::string expected = MagickRgb(seq);
    ASSERT_EQ(expected.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3);
    EXPECT_TRUE(MagickRgb(ours) == expected);
  }
}

// Read on four threads: our own files (in bands, on workers), libjpeg's files with restart
// markers every row or two of MCUs (in bands), every 64 rows of MCUs (in bands where that
// is not too many rows), every seven MCUs, and without any (the plain decoder): the rows
// ImageMagick decodes, exactly.
TEST(ParallelJpeg, FilesReadAsImageMagickReadsThem) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  EnvScope threads("IMAGEMILL_JPEG_THREADS", "4");
  for (const KindSize& c : kCases) {
    const Image src = MakeImage(c.kind, c.width, c.height);
    struct File {
      const char* what;
      int restartRows, restartMcus;
      bool ours, metadata;
    };
    const File files[] = {{"ours", 0, 0, true, false},
                          {"restart every 2 rows", 2, 0, false, false},
                          {"restart every row, metadata before the scan", 1, 0, false, true},
                          {"restart every 7 MCUs", 0, 7, false, false},
                          {"restart every 64 rows", 64, 0, false, false},
                          {"no restarts", 0, 0, false, false}};
    for (const File& f : files) {
      SCOPED_TRACE(Name(c) + ", " + f.what);
      const std::string path = dir.File("in.jpg");
      if (f.ours) ASSERT_EQ(WriteImage(path, 2, src), IM_OK);
      else ASSERT_TRUE(WriteSequential(path, src, f.restartRows, f.restartMcus, f.metadata));
      ReadCtx r;
      ASSERT_EQ(ReadCountingThreads(path, &r), IM_OK);
      EXPECT_TRUE(r.order);
      EXPECT_EQ(r.headerCalls, 1);
      EXPECT_TRUE(RgbOf(r.im) == MagickRgb(path));
      // The bands' workers are up with the first row (beside the caller); the plain
      // decoder runs on one thread of its own. An image of one band or of one interval
      // takes the plain way.
      const int mcu = c.kind == Kind::Grey ? 8 : 16;
      const int perRow = (c.width + mcu - 1) / mcu, mcuRows = (c.height + mcu - 1) / mcu;
      const int interval = f.ours ? perRow : f.restartRows ? f.restartRows * perRow : f.restartMcus;
      // Intervals of more than 8 MB of rows are left to the plain decoder.
      const long intervalBytes = static_cast<long>(interval / perRow) * mcu * static_cast<long>(src.RowBytes());
      const bool bands = interval > 0 && interval % perRow == 0 && mcuRows > interval / perRow &&
                         intervalBytes <= (8L << 20);
      if (bands) EXPECT_GE(g_threadsAtFirstRow, 3);
      else EXPECT_LE(g_threadsAtFirstRow, 2);
    }
  }
}

// Damaged files: cut short, scan data overwritten (a stray marker, a restart marker out of
// turn, bytes of noise), the header cut: no crash, and the rows and the result are those
// of the plain decoder on one thread, which says the file is damaged where it is cut.
TEST(ParallelJpeg, DamagedFilesReadAsThePlainDecoderReadsThem) {
  TempDir dir;
  const Image src = MakeImage(Kind::Rgb, 1001, 997);
  const std::string good = dir.File("good.jpg");
  {
    EnvScope threads("IMAGEMILL_JPEG_THREADS", "4");
    ASSERT_EQ(WriteImage(good, 2, src), IM_OK);
  }
  const std::vector<uint8_t> bytes = Bytes(good);
  // Where the n-th restart marker is.
  auto restart = [&](unsigned n) {
    size_t at = 0;
    for (unsigned seen = 0; at + 1 < bytes.size(); ++at)
      if (bytes[at] == 0xFF && bytes[at + 1] >= 0xD0 && bytes[at + 1] <= 0xD7 && seen++ == n) break;
    return at;
  };
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    bool cut;
  };
  const Damage damages[] = {
      {"cut in the scan", [](std::vector<uint8_t>& b) { b.erase(b.begin() + static_cast<long>(b.size() / 2), b.end()); }, true},
      {"cut before the end marker", [](std::vector<uint8_t>& b) { b.erase(b.end() - 2, b.end()); }, false},
      {"cut in the header", [](std::vector<uint8_t>& b) { b.erase(b.begin() + 300, b.end()); }, true},
      {"a stray marker",
       [&](std::vector<uint8_t>& b) {
         b[restart(20) + 40] = 0xFF;
         b[restart(20) + 41] = 0xC4;
       },
       false},
      {"a restart marker out of turn", [&](std::vector<uint8_t>& b) { b[restart(33) + 1] = 0xD0 + 5; }, false},
      {"noise in an interval",
       [&](std::vector<uint8_t>& b) {
         for (size_t i = restart(40) + 10; i < restart(40) + 200; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
       },
       false},
      {"a restart marker missing", [&](std::vector<uint8_t>& b) { b[restart(50) + 1] = 0x00; }, false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> b = bytes;
    d.apply(b);
    const std::string path = dir.File("damaged.jpg");
    ASSERT_TRUE(PutBytes(path, b));
    ReadCtx plain, bands;
    const int rcPlain = ReadImageWith("IMAGEMILL_JPEG_THREADS", "1", path, &plain);
    const int rcBands = ReadImageWith("IMAGEMILL_JPEG_THREADS", "4", path, &bands);
    EXPECT_EQ(rcBands, rcPlain);
    if (d.cut) {
      EXPECT_EQ(rcBands, IM_ERR_CORRUPT);
    }
    EXPECT_TRUE(bands.order);
    EXPECT_LE(bands.headerCalls, 1);
    EXPECT_EQ(bands.im.rows.size(), plain.im.rows.size());
    EXPECT_TRUE(bands.im.rows == plain.im.rows);
  }
}

// A write that meets a full disk half-way says so; the caller stopping on a row ends the
// write with what was coded, and the workers end with it.
TEST(ParallelJpeg, AFullDiskOrAStopEndsTheWrite) {
  TempDir dir;
  const Image src = MakeImage(Kind::Rgb, 2001, 1999);
  EnvScope threads("IMAGEMILL_JPEG_THREADS", "4");
  {
    orbtest::FileSizeLimit full(20000);
    EXPECT_EQ(WriteImage(dir.File("full.jpg"), 2, src), IM_ERR_IO);
  }
  WriteCtx stop{&src};
  stop.stopAtRow = 700;
  EXPECT_EQ(WriteImage(dir.File("stop.jpg"), 2, src, &stop), IM_STOPPED);
}

}  // namespace
