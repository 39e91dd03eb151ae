// Read streams over files only the imaging library decodes: the decoder thread, its
// hand-over of lines, the raw image file it fills, and the GUI-thread opening.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>

#include "engine/ReadWrite/LineReader.h"
#include "tests/common/HangGuard.h"
#include "tests/engine/streams/StreamTestUtil.h"
#include "engine/VersionViews.h"

using streams_test::EncodeFile;
using streams_test::FakeDisplay;
using streams_test::FakeNotifier;
using streams_test::FakePump;
using streams_test::FileSizeLimit;
using streams_test::HostScope;
using streams_test::Line;
using streams_test::MakeImage;
using streams_test::Probe;
using streams_test::TempDir;

namespace {

// Source files of `kind` in `code`, their lines made by Line().
std::string MakeSource(const TempDir& dir, uint16_t kind, int32_t w, int32_t h, uint32_t code,
                       const std::string& name) {
  // The model only supplies the lines: EncodeFile writes them in `code`, and the record is freed
  // before the path is returned. EXPECT rather than ASSERT because a function returning a value
  // cannot use ASSERT, so a failed encode still yields the path and the test fails later.
  ImageState* model = MakeImage(kind, w, h);
  std::string path = dir.File(name);
  EXPECT_EQ(EncodeFile(path, code, *model), IM_OK);
  orb::FreeImageChain(model);
  return path;
}

// Counts the entries in `dir` whose names begin with "Qel". The tests point the temp files folder
// at `dir`, so after a stopped or failed decode this count must be 0: nothing was left behind.
size_t CountTif(const TempDir& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    if (e.path().filename().string().rfind("Qel", 0) == 0) ++n;
  }
  return n;
}

struct Shape {
  uint16_t kind;
  int32_t width;
  int32_t height;
  uint32_t code;
};
// The test's name shows the shape, not the record's bytes (its padding is not set).
void PrintTo(const Shape& s, std::ostream* os) {
  *os << "kind " << s.kind << ' ' << s.width << 'x' << s.height << " format " << s.code;
}

class DecodeRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(DecodeRoundTrip, DecodesOnceIntoARawFileThatLaterStreamsRead) {
  HostScope host;
  TempDir dir;
  // Raw files made during decoding land in `dir` and vanish with it. The folder is reset to "" at
  // the end so later tests are unaffected.
  orb::SetTempFilesFolder(dir.path());
  const Shape s = GetParam();
  std::string src = MakeSource(dir, s.kind, s.width, s.height, s.code, "src.img");
  ImageState* img = Probe(src);
  ASSERT_EQ(img->kind, s.kind);
  ASSERT_EQ(img->width, s.width);
  ASSERT_EQ(img->height, s.height);
  ImageState* model = MakeImage(s.kind, s.width, s.height);

  // One stored line in bytes, so each comparison with Line() covers the whole line.
  std::vector<uint8_t> got(static_cast<size_t>(img->storedLineWidth));
  {
    LineReader r(img);
    ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
    for (int32_t y = 0; y < s.height; ++y) {
      ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1) << y;
      ASSERT_EQ(got, Line(*model, y)) << "line " << y;
    }
    // After the last line: end of data, at once and every time.
    EXPECT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 0);
    EXPECT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 0);
    // `failed` is read with load(), so the test thread can read it while the stream's other thread
    // may set it.
    EXPECT_FALSE(r.failed.load()) << r.lastError;
    EXPECT_EQ(CloseReadStream(&r), 1);
  }
  // After a complete decode the form is 2 and a raw path is recorded. The stopped and failed
  // decodes below leave it at 1.
  EXPECT_EQ(img->sourceForm, 2u);
  ASSERT_FALSE(img->file.RawPath().empty());
  EXPECT_EQ(img->file.fd(), kNoFile);

  // The raw image file holds every line, the last partial block included.
  LineReader again(img);
  ASSERT_EQ(OpenReadStream(&again, kReadByNumber), kReadOpenOk);
  // Going from the last line up reads by number in an order no decoder delivers, so only the raw
  // file can serve it.
  for (int32_t y = s.height - 1; y >= 0; --y) {
    ASSERT_EQ(ReadLines(&again, got.data(), kReadByNumber, y), 1);
    ASSERT_EQ(got, Line(*model, y)) << "raw line " << y;
  }
  CloseReadStream(&again);

  // The record owns its raw file: freeing the record removes it.
  const std::string raw = img->file.RawPath();
  orb::FreeImageChain(img);
  EXPECT_FALSE(std::filesystem::exists(raw));
  orb::FreeImageChain(model);
  orb::SetTempFilesFolder("");
}

// Width 1, 13, 5, 8191 and 4097 lines end partway through a byte when packed: 13 bilevel pixels
// take 2 bytes, 8191 take 1024. Grey 1024×512 is 524,288 bytes; 1024×300 is 307,200.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DecodeRoundTrip,
    ::testing::Values(Shape{IK_BW, 1, 9, OF_TIFF_PACKBITS}, Shape{IK_BW, 13, 31, OF_TIFF_G4},
                      Shape{IK_PALETTE16, 5, 7, OF_TIFF_PACKBITS},
                      Shape{IK_PALETTE16, 1, 4, OF_PNG}, Shape{IK_PALETTE256, 19, 23, OF_PNG},
                      Shape{IK_GREY, 1024, 512, OF_TIFF_PACKBITS},  // 2 blocks exactly
                      Shape{IK_GREY, 1024, 300, OF_PNG},            // a partial last block
                      Shape{IK_RGB, 33, 20, OF_PNG}, Shape{IK_RGB, 7, 5, OF_BMP},
                      // Lines handed over in several blocks of about 1 MB, a partial one last.
                      Shape{IK_GREY, 1001, 2500, OF_PNG}, Shape{IK_RGB, 1001, 1100, OF_TIFF_PACKBITS},
                      Shape{IK_BW, 8191, 1100, OF_TIFF_G4}, Shape{IK_PALETTE16, 4097, 600, OF_TIFF_PACKBITS}));

TEST(DecodeStream, RandomAccessIsRefusedButTheStreamStillReads) {
  HostScope host;
  TempDir dir;
  orb::SetTempFilesFolder(dir.path());
  ImageState* img = Probe(MakeSource(dir, IK_GREY, 8, 3, OF_PNG, "g.png"));
  ImageState* model = MakeImage(IK_GREY, 8, 3);
  LineReader r(img);
  // The file is not decoded yet, so no raw file exists to seek in. The open still succeeds, with a
  // different code.
  EXPECT_EQ(OpenReadStream(&r, kReadByNumber), kReadOpenNoRandomAccess);
  std::vector<uint8_t> got(8);
  ASSERT_EQ(ReadLines(&r, got.data(), kReadByNumber, 2), 1);
  EXPECT_EQ(got, Line(*model, 0));  // the decode form delivers the next line
  CloseReadStream(&r);
  orb::FreeImageChain(img);
  orb::FreeImageChain(model);
  orb::SetTempFilesFolder("");
}

TEST(DecodeStream, ClosingWhileTheDecoderRunsStopsItAndDropsTheUnfinishedRawFile) {
  HostScope host;
  TempDir dir;
  orb::SetTempFilesFolder(dir.path());
  ImageState* img = Probe(MakeSource(dir, IK_GREY, 2000, 3000, OF_PNG, "big.png"));
  // Rounds take 0, 5 and 10 lines before closing. Reusing `img` checks that each close returns the
  // record to form 1, ready for a fresh decode. The source holds 6,000,000 bytes of lines, far
  // more than 10 lines.
  for (int round = 0; round < 3; ++round) {
    LineReader r(img);
    ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
    std::vector<uint8_t> got(2000);
    for (int y = 0; y < 5 * round; ++y) ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
    // The decoder hands over one line at a time and waits for it to be taken: a close that
    // did not stop it would wait for ever.
    orbtest::EndsWithin("closing a stream whose decoder runs", [&] { EXPECT_EQ(CloseReadStream(&r), 1); });
    EXPECT_EQ(img->sourceForm, 1u);
    EXPECT_TRUE(img->file.RawPath().empty());
    EXPECT_EQ(CountTif(dir), 0u);
  }
  // Destroying a reader whose stream is open does the same.
  {
    LineReader r(img);
    ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
  }
  EXPECT_EQ(img->sourceForm, 1u);
  EXPECT_EQ(CountTif(dir), 0u);
  orb::FreeImageChain(img);
  orb::SetTempFilesFolder("");
}

TEST(DecodeStream, ADamagedFileEndsTheLinesAndIsReportedAsAFailure) {
  HostScope host;
  TempDir dir;
  orb::SetTempFilesFolder(dir.path());
  std::string src = MakeSource(dir, IK_RGB, 300, 400, OF_PNG, "cut.png");
  // Halving the file cuts into the image data. Probe below still reports 400 lines, as it only
  // reads the header.
  std::filesystem::resize_file(src, std::filesystem::file_size(src) / 2);
  ImageState* img = Probe(src);
  ASSERT_EQ(img->height, 400);
  LineReader r(img);
  ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
  // What could be read comes out, the rest of the picture white (as for a cut JPEG), and
  // the stream says it failed: no reader takes the file for a whole one.
  std::vector<uint8_t> got(900);
  int lines = 0;
  while (lines <= 400 && ReadLines(&r, got.data(), kReadSequential, 0) == 1) ++lines;
  EXPECT_LE(lines, 400);
  EXPECT_EQ(got, std::vector<uint8_t>(900, 255));  // the last line is past what was read
  EXPECT_TRUE(r.failed.load());
  EXPECT_FALSE(r.lastError.empty());
  // Once the stream has failed, further reads give end of data.
  EXPECT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 0);
  CloseReadStream(&r);
  EXPECT_EQ(img->sourceForm, 1u);
  EXPECT_EQ(CountTif(dir), 0u);
  orb::FreeImageChain(img);
  orb::SetTempFilesFolder("");
}

TEST(DecodeStream, ARawFileThatCannotBeWrittenFailsTheStream) {
  HostScope host;
  TempDir dir;
  orb::SetTempFilesFolder(dir.path());
  ImageState* img = Probe(MakeSource(dir, IK_GREY, 1000, 2000, OF_PNG, "g.png"));
  LineReader r(img);
  int lines = 0;
  {
    // 600,000 bytes against 2,000,000 bytes of lines (1000×2000): writing the raw file fails about
    // a third of the way in. The limit is held over the open and every read, so the stream's
    // writes fall under it.
    FileSizeLimit limit(600 * 1000);
    ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
    std::vector<uint8_t> got(1000);
    while (lines <= 2000 && ReadLines(&r, got.data(), kReadSequential, 0) == 1) ++lines;
  }
  EXPECT_LT(lines, 2000);
  EXPECT_TRUE(r.failed.load());
  CloseReadStream(&r);
  EXPECT_EQ(img->sourceForm, 1u);
  orb::FreeImageChain(img);
  orb::SetTempFilesFolder("");
}

// The size the file claims is what is wrong: the message names it (36830), not a disk to
// clear (33018).
TEST(DecodeStream, NoRoomForTheRawFileIsRefusedWithTheClaimedSize) {
  FakeNotifier notifier;
  HostScope host(&notifier);
  TempDir dir;
  orb::SetTempFilesFolder(dir.path());
  ImageState* img = Probe(MakeSource(dir, IK_GREY, 10, 10, OF_PNG, "g.png"));
  // Claims about 2 PB: more than any disk holds.
  img->width = 1'000'000;
  img->height = 2'000'000'000;
  img->storedLineWidth = 1'000'000;
  LineReader r(img);
  EXPECT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenFailed);
  EXPECT_EQ(notifier.ids, std::vector<int>{36830});
  EXPECT_EQ(CountTif(dir), 0u);
  orb::FreeImageChain(img);
  orb::SetTempFilesFolder("");
}

TEST(ReadHeaderCallback, FillsGeometryKindAndResolution) {
  orb::VersionViews views;  // the view showing the image
  struct Case {
    uint16_t bits;
    int grey;
    int32_t ppm;
    uint16_t kind;
    int32_t slw;
    int32_t dpi;
    uint32_t photometric;
    bool regionFlag;
  };
  // In each row, 7×5 pixels at `bits` with `ppm` pixels per metre give the expected kind, stored
  // line width, dpi and photometric. 11811 ppm gives 300 dpi and 1968 gives 50, but 1900 (about
  // 48) gives 100, as 0 does. regionFlag starts at 1 and is cleared only for 16 and 32 bits.
  const Case cases[] = {
      {1, 0, 11811, IK_BW, 7, 300, 1, true},          {4, 0, 0, IK_PALETTE16, 8, 100, 3, true},
      {8, 1, 1968, IK_GREY, 7, 50, 1, true},          {8, 0, 1900, IK_PALETTE256, 7, 100, 3, true},
      {16, 0, 23622, IK_PALETTE16BIT, 14, 600, 3, false}, {24, 0, 3937, IK_RGB, 21, 100, 2, true},
      {32, 0, 3937, IK_CMYK32, 28, 100, 5, false},
  };
  for (const Case& c : cases) {
    ImageState* img = orb::NewImageState();
    LineReader r(img);
    r.regionFlag = 1;
    IM_BITMAPINFOHEADER h{40, 7, 5, 1, c.bits, 0, 0, c.ppm, c.ppm, 0, 0};
    std::vector<IM_RGBQUAD> table(256);
    // Each entry is {i, 255 - i, 9, 0}. The checks below show the first member becomes blue and
    // the third red: entry 3 gives red 9, green 252, blue 3.
    for (int i = 0; i < 256; ++i) table[i] = IM_RGBQUAD{uint8_t(i), uint8_t(255 - i), 9, 0};
    int grey = c.grey;
    ASSERT_EQ(ReadHeaderCallback(&r, &h, table.data(), &grey), 0) << c.bits;
    EXPECT_EQ(img->kind, c.kind) << c.bits;
    EXPECT_EQ(img->storedLineWidth, c.slw) << c.bits;
    EXPECT_EQ(img->xDpi, c.dpi) << c.bits;
    EXPECT_EQ(img->yDpi, c.dpi) << c.bits;
    EXPECT_EQ(img->photometric, c.photometric) << c.bits;
    EXPECT_EQ(r.regionFlag != 0, c.regionFlag) << c.bits;
    // The region is inclusive: width 7 gives right 6, height 5 gives bottom 4.
    EXPECT_EQ(views.Of(*img).region.right, 6);
    EXPECT_EQ(views.Of(*img).region.bottom, 4);
    if (c.kind == IK_PALETTE256) {
      EXPECT_EQ(img->palette[3].red, 9);
      EXPECT_EQ(img->palette[3].green, 252);
      EXPECT_EQ(img->palette[3].blue, 3);
      EXPECT_EQ(img->palette2[3].blue, 3);
    }
    orb::FreeImageChain(img);
  }
  // A header the streams cannot carry stops the read.
  ImageState* img = orb::NewImageState();
  LineReader r(img);
  // Bit count 2 matches no case above.
  IM_BITMAPINFOHEADER bad{40, 7, 5, 1, 2, 0, 0, 0, 0, 0, 0};
  int grey = 0;
  EXPECT_LT(ReadHeaderCallback(&r, &bad, nullptr, &grey), 0);
  // Width 0.
  IM_BITMAPINFOHEADER empty{40, 0, 5, 1, 8, 0, 0, 0, 0, 0, 0};
  EXPECT_LT(ReadHeaderCallback(&r, &empty, nullptr, &grey), 0);
  orb::FreeImageChain(img);
}

class GuiDecode : public ::testing::Test {
 protected:
  // `escAtPump` is the pump call at which Esc is reported. With 0 the read ends normally and the
  // pump runs 30 times. HostScope lives only for the read, but the fakes are fixture members, so
  // tests can inspect them after Run returns.
  void Run(int escAtPump, int* result) {
    orb::SetTempFilesFolder(dir.path());
    src = MakeSource(dir, IK_RGB, 40, 30, OF_PNG, "open.png");
    img = orb::NewImageState();
    img->sourcePath = src;
    // 40 RGB pixels give 120 bytes a row.
    display.rowBytes = 120;
    pump.escAtCall = escAtPump;
    HostScope host(&notifier, &display, &pump);
    AppStatus.store(0x20000110);
    img->sourceForm = SF_RAW_FILE;
    LineReader r(img);
    int fd = ::open(src.c_str(), O_RDONLY);
    *result = IM_ReadByCallback(fd, ReadLinesCallback, ReadHeaderCallback, &r);
    ::close(fd);
    orb::SetTempFilesFolder("");
  }
  TempDir dir;
  std::string src;
  ImageState* img = nullptr;
  FakeNotifier notifier;
  FakeDisplay display;
  FakePump pump;
};

TEST_F(GuiDecode, DrawsEveryRowAndLeavesTheImageReadableFromItsRawFile) {
  int result = 0;
  Run(0, &result);
  EXPECT_EQ(result, IM_OK);
  ImageState* model = MakeImage(IK_RGB, 40, 30);
  EXPECT_EQ(display.titles, 1);
  EXPECT_EQ(display.begun, 1);
  EXPECT_EQ(display.ended, 1);
  ASSERT_GE(display.steps.size(), 2u);
  EXPECT_EQ(display.steps.front(), orb::IDisplaySink::kStepStart);
  EXPECT_EQ(display.steps.back(), orb::IDisplaySink::kStepEnd);
  // Every one of the 30 rows reached the display in order, and the pump was called once for each
  // row.
  ASSERT_EQ(display.rowsSeen.size(), 30u);
  for (int y = 0; y < 30; ++y) EXPECT_EQ(display.rowsSeen[y], Line(*model, y)) << y;
  EXPECT_EQ(pump.calls, 30);
  // The raw file filled during display serves the later stream, read sequentially without decoding
  // again.
  EXPECT_EQ(img->sourceForm, 2u);
  EXPECT_EQ(img->file.fd(), kNoFile);
  LineReader r(img);
  ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
  std::vector<uint8_t> got(120);
  for (int y = 0; y < 30; ++y) {
    ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
    EXPECT_EQ(got, Line(*model, y));
  }
  CloseReadStream(&r);
  orb::FreeImageChain(img);
  orb::FreeImageChain(model);
}

TEST_F(GuiDecode, EscStopsTheDecodeAndKeepsWhatArrived) {
  int result = 0;
  Run(5, &result);
  EXPECT_EQ(result, IM_STOPPED);
  EXPECT_EQ(display.ended, 1);
  EXPECT_EQ(display.steps.back(), orb::IDisplaySink::kStepEnd);
  EXPECT_EQ(display.rowsSeen.size(), 5u);
  EXPECT_EQ(img->sourceForm, 2u);
  EXPECT_EQ(img->file.fd(), kNoFile);
  ImageState* model = MakeImage(IK_RGB, 40, 30);
  LineReader r(img);
  ASSERT_EQ(OpenReadStream(&r, kReadByNumber), kReadOpenOk);
  std::vector<uint8_t> got(120);
  ASSERT_EQ(ReadLines(&r, got.data(), kReadByNumber, 4), 1);
  EXPECT_EQ(got, Line(*model, 4));
  CloseReadStream(&r);
  orb::FreeImageChain(img);
  orb::FreeImageChain(model);
}

}  // namespace
