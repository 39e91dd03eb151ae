// Read streams over stored files (the raw image file or a plain TIFF read directly).
#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "engine/ReadWrite/LineReader.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "tests/engine/streams/StreamTestUtil.h"
#include "engine/VersionViews.h"

using streams_test::HostScope;
using streams_test::Line;
using streams_test::MakeImage;
using streams_test::SleeperClock;
using streams_test::TempDir;
using streams_test::WriteAllBytes;

namespace {

// The raw files start with a filler header of this many bytes; `dataOffset` is set to it, so the
// reader must skip exactly this much before the first line.
constexpr uint64_t kHeader = 186;

// The stored (file) form of a line, packed the way files hold it; written out by hand
// here so that the stream's own packing is not used to check itself.
std::vector<uint8_t> Stored(const ImageState& img, const std::vector<uint8_t>& line) {
  // Packs a line into its file form independently of the stream, so the stream's unpacking is
  // checked against bytes built another way.
  std::vector<uint8_t> out;
  // Both bilevel kinds pack 8 pixels a byte, the first pixel in the top bit; a width of 9 takes (9
  // + 7) / 8 = 2 bytes, with the last 7 bits left clear.
  if (img.kind == IK_BW || img.kind == IK_BW_FROM_GREEN) {
    out.assign((line.size() + 7) / 8, 0);
    for (size_t x = 0; x < line.size(); ++x) {
      bool white = line[x] != 0;
      // Photometric 1 sets a bit for a white pixel; any other value sets it for a black one, so
      // the same line gives complementary bytes.
      bool bit = img.photometric == 1 ? white : !white;
      if (bit) out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
    }
  } else if (img.kind == IK_PALETTE16) {
    // Two 16-colour indices a byte, the first in the high nibble: indices 3 and 10 give 0x3A.
    for (size_t x = 0; x < line.size(); x += 2) {
      out.push_back(static_cast<uint8_t>((line[x] << 4) | line[x + 1]));
    }
  } else {
    // Every other kind is stored as the line is, a byte per sample.
    out = line;
  }
  return out;
}

// Writes a raw image file of `img` (a header of kHeader bytes, then the lines).
void WriteRaw(ImageState* img, const std::string& path, int32_t lines = -1) {
  // A negative count means the whole height; a smaller count gives a short file for the tests of
  // files that end early or are still growing.
  if (lines < 0) lines = img->height;
  std::vector<uint8_t> bytes(kHeader, 0x11);
  for (int32_t y = 0; y < lines; ++y) {
    auto s = Stored(*img, Line(*img, y));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  WriteAllBytes(path, bytes);
  // These three fields make the reader take its lines from `path`, starting right after the
  // header.
  img->sourceForm = SF_RAW_FILE;
  img->file.NameRaw(path);
  img->dataOffset = kHeader;
}

// One parameter case of the stored-read test: the image kind and its size.
struct Shape {
  uint16_t kind;
  int32_t width;
  int32_t height;
};
// The test's name shows the shape, not the record's bytes (its padding is not set).
void PrintTo(const Shape& s, std::ostream* os) { *os << "kind " << s.kind << ' ' << s.width << 'x' << s.height; }

class StoredReadTest : public ::testing::TestWithParam<Shape> {};

// Reads every line in order with one reader, then lines by number with a second, comparing each
// with the unpacked test line.
TEST_P(StoredReadTest, DeliversEveryLineInOrderAndByNumber) {
  HostScope host;
  TempDir dir;
  const Shape s = GetParam();
  ImageState* img = MakeImage(s.kind, s.width, s.height);
  WriteRaw(img, dir.File("raw.tif"));

  LineReader seq(img);
  ASSERT_EQ(OpenReadStream(&seq, kReadSequential), kReadOpenOk);
  // The stream hands out lines `storedLineWidth` bytes long that equal `Line` whole, so packed
  // kinds come out expanded, not as the file's bytes.
  std::vector<uint8_t> got(static_cast<size_t>(img->storedLineWidth));
  for (int32_t y = 0; y < s.height; ++y) {
    ASSERT_EQ(ReadLines(&seq, got.data(), kReadSequential, 0), 1);
    ASSERT_EQ(got, Line(*img, y)) << "line " << y;
  }
  // Closing returns 1 and gives up the descriptor, so the by-number reader below opens the file
  // afresh.
  EXPECT_EQ(CloseReadStream(&seq), 1);
  EXPECT_EQ(img->file.fd(), kNoFile);

  LineReader rnd(img);
  ASSERT_EQ(OpenReadStream(&rnd, kReadByNumber), kReadOpenOk);
  // The last line, then the first, then the middle: a reader that could only move forward would
  // fail here.
  for (int32_t y : {s.height - 1, 0, s.height / 2}) {
    ASSERT_EQ(ReadLines(&rnd, got.data(), kReadByNumber, y), 1);
    EXPECT_EQ(got, Line(*img, y)) << "line " << y;
  }
  CloseReadStream(&rnd);
  orb::FreeImageChain(img);
}

// Widths of 1, 9 and 13 leave bilevel lines ending part-way through a byte, and odd widths do the
// same for 16 colours.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StoredReadTest,
    ::testing::Values(Shape{IK_RGB, 7, 5}, Shape{IK_PALETTE256, 9, 4}, Shape{IK_GREY, 1, 3},
                      Shape{IK_BW, 1, 6}, Shape{IK_BW, 9, 5}, Shape{IK_BW, 13, 4},
                      Shape{IK_BW_FROM_GREEN, 16, 3}, Shape{IK_PALETTE16, 5, 4},
                      Shape{IK_PALETTE16, 1, 3}, Shape{IK_PALETTE16, 8, 2},
                      // Several 256 KB blocks, with lines crossing block ends.
                      Shape{IK_RGB, 1001, 300}, Shape{IK_BW, 4099, 700},
                      // A line wider than the block buffer.
                      Shape{IK_RGB, 100000, 3}));

TEST(StoredRead, BilevelExpandsByPhotometricAndOneBytePerPixelLinesPassAsStored) {
  HostScope host;
  TempDir dir;
  ImageState* img = MakeImage(IK_BW, 9, 1);
  // Bits 1010 0000 1: photometric 1 (black is zero) reads set bits as white.
  std::vector<uint8_t> file(kHeader, 0);
  file.push_back(0xA0);
  file.push_back(0x80);
  WriteAllBytes(dir.File("bw.tif"), file);
  img->sourceForm = SF_RAW_FILE;
  img->file.NameRaw(dir.File("bw.tif"));
  img->dataOffset = kHeader;
  std::vector<uint8_t> got(9);
  for (uint32_t photometric : {1u, 0u}) {
    img->photometric = static_cast<Photometric>(photometric);
    LineReader r(img);
    ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
    ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
    const uint8_t w = photometric == 1 ? 255 : 0, b = 255 - w;
    // 0xA0 is 1010 0000, giving pixels one to eight as white, black, white, then five blacks; the
    // top bit of 0x80 gives the ninth, white.
    EXPECT_EQ(got, (std::vector<uint8_t>{w, b, w, b, b, b, b, b, w})) << photometric;
  }
  // With this flag set, the reader passes the 9 file bytes through untouched (values 7, 1, 2 and 3
  // included) instead of unpacking bits.
  img->linesOneBytePerPixel = 1;
  std::vector<uint8_t> bytes(kHeader, 0);
  for (uint8_t v : {0, 255, 7, 0, 255, 255, 1, 2, 3}) bytes.push_back(v);
  WriteAllBytes(dir.File("bw.tif"), bytes);
  LineReader r(img);
  ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
  ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 255, 7, 0, 255, 255, 1, 2, 3}));
  CloseReadStream(&r);
  orb::FreeImageChain(img);
}

TEST(StoredRead, StartsAtTheRowAskedForAndReadsThePlainSourceOfForm0) {
  orb::VersionViews views;  // the view showing the image
  HostScope host;
  TempDir dir;
  ImageState* img = MakeImage(IK_GREY, 4, 6);
  WriteRaw(img, dir.File("plain.tif"));
  // For this form the reader opens `sourcePath`; the raw name now points at a file that does not
  // exist, so a successful open shows the plain source was used.
  img->sourceForm = SF_OWN_TIFF;
  img->sourcePath = img->file.RawPath();
  img->file.NameRaw(dir.File("nothing-here.tif"));
  views.Of(*img).region.top = 4;  // what a view shows does not steer the stream
  LineReader r(img);
  ASSERT_EQ(OpenReadStream(&r, kReadSequential, RowsFrom(2)), kReadOpenOk);
  std::vector<uint8_t> got(4);
  ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
  EXPECT_EQ(got, Line(*img, 2));
  // By default the whole image, from its top.
  ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
  ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
  EXPECT_EQ(got, Line(*img, 0));
  CloseReadStream(&r);
  orb::FreeImageChain(img);
}

TEST(StoredRead, AScannedBilevelImageThresholdedByTheScanIsReadFromItsOutputFile) {
  HostScope host;
  TempDir dir;
  ImageState* img = MakeImage(IK_BW, 8, 1);
  img->state = VS_NORMAL;
  // Both files have a 4-byte header; the data byte of out.tif starts with a set bit and that of
  // raw.tif with a clear one, so `got[0]` tells which file was read.
  WriteAllBytes(dir.File("out.tif"), {0, 0, 0, 0, 0xF0});
  WriteAllBytes(dir.File("raw.tif"), {0, 0, 0, 0, 0x0F});
  img->sourcePath = dir.File("out.tif");
  img->file.NameRaw(dir.File("raw.tif"));
  img->sourceForm = SF_RAW_FILE;
  img->dataOffset = 4;
  // `BWThresholdSettings` is global, so it is saved here and put back at the end for the tests
  // that follow.
  const auto saved = BWThresholdSettings;
  std::vector<uint8_t> got(8);
  for (int thresholdOn : {1, 0}) {
    img->thresholdDuringScan = static_cast<uint8_t>(thresholdOn);
    // The threshold tool as set now (the opposite) does not choose the file.
    BWThresholdSettings.SoftwareThreshold = static_cast<uint8_t>(!thresholdOn);
    BWThresholdSettings.ThresholdingType = thresholdOn ? 0 : 2;
    LineReader r(img);
    ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
    ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
    EXPECT_EQ(got[0], thresholdOn ? 255 : 0) << thresholdOn;
  }
  BWThresholdSettings = saved;
  orb::FreeImageChain(img);
}

TEST(StoredRead, PastTheEndOfAFinishedFileLinesComeOutWhiteWithoutWaiting) {
  HostScope host;
  TempDir dir;
  ImageState* img = MakeImage(IK_GREY, 5, 4);
  WriteRaw(img, dir.File("short.tif"), 2);  // two of four lines
  // The fake clock counts sleeps; no scan is marked as running here, so zero sleeps shows the
  // reader gave white lines without waiting for more data.
  SleeperClock clock;
  LineReader r(img);
  r.clock = &clock;
  ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
  std::vector<uint8_t> got(5);
  for (int y = 0; y < 2; ++y) ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
  for (int y = 2; y < 4; ++y) {
    ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1);
    EXPECT_EQ(got, std::vector<uint8_t>(5, 255));
  }
  // A by-number read past the file's end is also white.
  ASSERT_EQ(ReadLines(&r, got.data(), kReadByNumber, 3), 1);
  EXPECT_EQ(got, std::vector<uint8_t>(5, 255));
  EXPECT_EQ(clock.sleeps.load(), 0);
  CloseReadStream(&r);
  orb::FreeImageChain(img);
}

TEST(StoredRead, FollowsAFileThatARunningScanStillAppendsTo) {
  HostScope host;
  TempDir dir;
  // 200 KB lines: the file needs to grow past one 256 KB block twice.
  ImageState* img = MakeImage(IK_RGB, 70000, 6);
  const std::string path = dir.File("growing.tif");
  WriteRaw(img, path, 1);
  // Marking a scan as running tells the reader that a short file may still grow, so it sleeps and
  // retries instead of filling with white.
  AppStatus.store(orb::Bits(orb::ScanState::Scanning));

  // The "scan": a thread that appends one more line each time the stream sleeps, and
  // tells the sleeper when the line is in the file.
  orb::Event appendNow(orb::Event::Reset::Auto, false);
  // Auto-reset events hand over one line per sleep between the reading thread and the scan thread.
  orb::Event appended(orb::Event::Reset::Auto, false);
  std::thread scan([&] {
    for (int32_t y = 1; y < img->height; ++y) {
      if (appendNow.Wait() != orb::WaitResult::Signaled) return;
      std::ofstream f(path, std::ios::binary | std::ios::app);
      auto s = Line(*img, y);
      f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
      f.close();
      appended.Set();
    }
  });
  SleeperClock clock;
  int linesInFile = 1;
  // Runs on the reading thread inside each sleep: it lets the scan thread append one line and
  // waits until that line is in the file, so each retry finds one more line; once all 6 lines are
  // there it does nothing.
  clock.onSleep = [&](int) {
    if (linesInFile >= img->height) return;
    appendNow.Set();
    appended.Wait();
    ++linesInFile;
  };
  LineReader r(img);
  r.clock = &clock;
  ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
  std::vector<uint8_t> got(static_cast<size_t>(img->storedLineWidth));
  for (int32_t y = 0; y < img->height; ++y) {
    ASSERT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 1) << y;
    ASSERT_EQ(got, Line(*img, y)) << y;
  }
  EXPECT_GT(clock.sleeps.load(), 0);
  // At least one sleep was needed, and no more than one per line, since each sleep adds a line.
  EXPECT_LE(clock.sleeps.load(), img->height);
  // Closing the event makes a `Wait` that is still pending return something other than Signaled,
  // so the scan thread leaves its loop and can be joined.
  appendNow.Close();
  scan.join();
  CloseReadStream(&r);
  orb::FreeImageChain(img);
}

TEST(StoredRead, AScanThatStopsDeliveringEndsAfter25ReadsOneSecondApart) {
  HostScope host;
  TempDir dir;
  // One line of eight is written, 100 KB of the 800 KB the image needs.
  ImageState* img = MakeImage(IK_GREY, 100000, 8);  // 800 KB, far more than is there
  WriteRaw(img, dir.File("stalled.tif"), 1);
  AppStatus.store(orb::Bits(orb::ScanState::Scanning));
  SleeperClock clock;
  LineReader r(img);
  r.clock = &clock;
  // 25 reads one second apart have 24 sleeps between them, so the fake clock ends at 24 × 1000 ms
  // before the open gives up.
  EXPECT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenGrowingShort);
  EXPECT_EQ(clock.sleeps.load(), 24);
  EXPECT_EQ(clock.NowMs(), 24 * 1000);

  // Opened while the file held enough, a read that needs more fails the same way.
  WriteRaw(img, dir.File("stalled.tif"), 3);
  SleeperClock clock2;
  LineReader r2(img);
  r2.clock = &clock2;
  ASSERT_EQ(OpenReadStream(&r2, kReadSequential), kReadOpenOk);
  std::vector<uint8_t> got(static_cast<size_t>(img->storedLineWidth));
  for (int y = 0; y < 3; ++y) ASSERT_EQ(ReadLines(&r2, got.data(), kReadSequential, 0), 1);
  EXPECT_EQ(clock2.sleeps.load(), 0);
  EXPECT_EQ(ReadLines(&r2, got.data(), kReadSequential, 0), 0);
  EXPECT_EQ(clock2.sleeps.load(), 24);
  CloseReadStream(&r);
  CloseReadStream(&r2);
  orb::FreeImageChain(img);
}

TEST(StoredRead, MissingFileFailsToOpenAndReadsNothing) {
  HostScope host;
  TempDir dir;
  ImageState* img = MakeImage(IK_GREY, 4, 4);
  img->sourceForm = SF_RAW_FILE;
  img->file.NameRaw(dir.File("gone.tif"));
  LineReader r(img);
  // The open fails, the read returns 0 with `lastError` set, and closing still returns 1.
  EXPECT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenFailed);
  std::vector<uint8_t> got(4);
  EXPECT_EQ(ReadLines(&r, got.data(), kReadSequential, 0), 0);
  EXPECT_FALSE(r.lastError.empty());
  EXPECT_EQ(CloseReadStream(&r), 1);
  orb::FreeImageChain(img);
}

TEST(StoredRead, AFailingReadIsReportedAndFailsTheOpening) {
  // Collects the texts the host would show the user, so the test can count the messages.
  streams_test::FakeNotifier notifier;
  HostScope host(&notifier);
  TempDir dir;
  ImageState* img = MakeImage(IK_GREY, 4, 4);
  img->sourceForm = SF_RAW_FILE;
  // A folder (as any file that is not a regular file) is refused at its opening, unread.
  img->file.NameRaw(dir.path());
  LineReader folder(img);
  EXPECT_EQ(OpenReadStream(&folder, kReadSequential), kReadOpenFailed);
  // Refusing a folder shows the user no message.
  EXPECT_EQ(notifier.texts.size(), 0u);
  CloseReadStream(&folder);
  LineReader folderByNumber(img);
  EXPECT_EQ(OpenReadStream(&folderByNumber, kReadByNumber), kReadOpenFailed);
  CloseReadStream(&folderByNumber);
  // A regular file that opens but whose reads fail: this process's memory file at the
  // unmapped address 0.
  img->file.NameRaw("/proc/self/mem");
  LineReader r(img);
  EXPECT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenFailed);
  ASSERT_EQ(notifier.texts.size(), 1u);
  EXPECT_EQ(notifier.texts[0],
            "The resorce of your system is not enough, please free your c: space,and try again!");
  CloseReadStream(&r);
  LineReader byNumber(img);
  // Opening by number succeeds where the sequential open failed; only the read by number then
  // returns 0.
  ASSERT_EQ(OpenReadStream(&byNumber, kReadByNumber), kReadOpenOk);
  std::vector<uint8_t> got(4);
  EXPECT_EQ(ReadLines(&byNumber, got.data(), kReadByNumber, 1), 0);
  CloseReadStream(&byNumber);
  orb::FreeImageChain(img);
}

TEST(StoredRead, OffsetsBeyond4GBAreReachedByLineNumber) {
  HostScope host;
  TempDir dir;
  // A sparse raw file of 5 GiB.
  ImageState* img = MakeImage(IK_GREY, 65536, 82000);  // 82000 x 64 KiB = 5.0 GiB
  const std::string path = dir.File("big.tif");
  {
    // Only the header is written here; the seek below skips over a hole, so the file takes little
    // disk.
    std::ofstream f(path, std::ios::binary);
    f.write(std::string(kHeader, '\0').data(), kHeader);
  }
  const uint64_t line = 81999;
  // 186 + 81999 × 65,536 = 5,373,886,650, above 4,294,967,296, so an offset held in 32 bits would
  // wrap to another place.
  const uint64_t pos = kHeader + line * 65536ull;
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(pos));
    std::vector<char> marker(65536, 'x');
    // The first byte differs from the rest, so an offset off by even one byte shows in `got[0]` or
    // `got[1]`.
    marker[0] = 'A';
    f.write(marker.data(), static_cast<std::streamsize>(marker.size()));
  }
  img->sourceForm = SF_RAW_FILE;
  img->file.NameRaw(path);
  img->dataOffset = kHeader;
  LineReader r(img);
  ASSERT_EQ(OpenReadStream(&r, kReadByNumber), kReadOpenOk);
  std::vector<uint8_t> got(65536);
  ASSERT_EQ(ReadLines(&r, got.data(), kReadByNumber, static_cast<int>(line)), 1);
  EXPECT_EQ(got[0], 'A');
  EXPECT_EQ(got[1], 'x');
  CloseReadStream(&r);
  orb::FreeImageChain(img);
}

}  // namespace
