// Scans of the simulated sheet read to the end of the medium in every read mode, and the
// raw reader's carry, limits, sense mapping and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/scanner_library/TrennicFixture.h"

namespace orb::test {
namespace {

// Reads scans of the simulated sheet through CTrennic and compares the bytes with what the
// simulator sent, transformed as each read mode requires. Window builds a window whose composition
// follows its bit depth. Delivered renders every line the scanner will send for the current
// window, and ReadToEnd drains the scan in whole-line reads. Most tests therefore build the
// expected stream from Delivered and compare it with ReadToEnd's result. Other tests use the
// simulator's fault hooks, its command log and the fixture's clock to check transfer splitting,
// waiting on empty reads, the mapping of sense data to results, and a StopScan sent from another
// thread. Each scan needs SetWindow and then StartScan before any read.
WindowDescriptorType Window(int res, int bits, int ulx, int uly, int width, int length,
                            int flags = 131) {
  WindowDescriptorType w{};
  w.XResolution = w.YResolution = res;
  w.UpperLeftX = ulx;
  w.UpperLeftY = uly;
  w.Width = width;
  w.Length = length;
  w.Threshold = 128;
  // Composition 5 for 24 bits, 0 for 1 bit and 2 for any other depth.
  w.ImageComposition = bits == 24 ? 5 : bits == 1 ? 0 : 2;
  w.BitsPerPixel = bits;
  w.Flags = flags;
  return w;
}

class ScanReadTest : public TrennicFixture {
 protected:
  // Everything the scanner will deliver for the window just set, line by line.
  std::vector<std::vector<uint8_t>> Delivered() {
    // Depends on the window the simulator holds, so it is called after SetWindow and StartScan and
    // before the window changes.
    std::vector<std::vector<uint8_t>> lines;
    for (int i = 0; i < sim().DeliveredLineCount(); ++i) lines.push_back(sim().RenderDeliveredLine(i));
    return lines;
  }
  // Reads whole lines of `lineBytes`, `linesPerRead` at a time, until the end of the medium.
  std::vector<uint8_t> ReadToEnd(int lineBytes, int linesPerRead, ReadCompleteType* last = nullptr) {
    // One block of linesPerRead lines is reused for each read. Only its first ReturnedBytes are
    // appended, so a short final read adds just what came back.
    std::vector<uint8_t> all, block(static_cast<size_t>(lineBytes) * linesPerRead);
    for (int guard = 0; guard < 100000; ++guard) {
      DataTransferType rec{lineBytes * linesPerRead, block.data(), 0};
      ReadCompleteType r = t().ReadData(&rec);
      all.insert(all.end(), block.begin(), block.begin() + rec.ReturnedBytes);
      // Bytes returned together with the ending result are appended before the loop stops.
      if (r != READ_COMPLETE) {
        if (last) *last = r;
        break;
      }
    }
    return all;
  }
};

TEST_F(ScanReadTest, PlainScanDeliversExactlyWhatTheScannerRendered) {
  for (int bits : {24, 8, 1}) {
    // A 192 x 120 window at 200 dpi, starting 200 and 150 pixels in, read in 8-line blocks at each
    // depth.
    ASSERT_TRUE(t().SetWindow(Window(200, bits, 200, 150, 192, 120), 0, false));
    ASSERT_TRUE(t().StartScan());
    auto lines = Delivered();
    ASSERT_EQ(lines.size(), 120u);
    // Bytes per line: 192 * 3 = 576 for colour, 192 for grey, 192 / 8 = 24 for 1 bit.
    const int lineBytes = bits == 24 ? 576 : bits == 8 ? 192 : 24;
    ReadCompleteType last = READ_COMPLETE;
    auto got = ReadToEnd(lineBytes, 8, &last);
    EXPECT_EQ(last, READ_END_OF_MEDIUM);
    std::vector<uint8_t> want;
    for (auto& l : lines) want.insert(want.end(), l.begin(), l.end());
    EXPECT_EQ(got, want) << bits;
  }
  // The colour blocks really are in the picture: 200 dpi pixel (300, 200) is at
  // 1.5 inch, 1 inch: 0.5 inch into the paper both ways, inside the first block.
  ASSERT_TRUE(t().SetWindow(Window(200, 24, 0, 0, 400, 320), 0, false));
  ASSERT_TRUE(t().StartScan());
  auto all = ReadToEnd(1200, 8);
  ASSERT_EQ(all.size(), 1200u * 320);
  // Row 200 of a 400-pixel line, column 300, 3 bytes a pixel: (200 * 400 + 300) * 3 = 240900.
  const size_t p = (200 * 400 + 300) * 3;
  EXPECT_EQ(all[p], sim::BlockColors()[0].r);
  EXPECT_EQ(all[p + 1], sim::BlockColors()[0].g);
  EXPECT_EQ(all[p + 2], sim::BlockColors()[0].b);
}

TEST_F(ScanReadTest, InterpolatedModesWidenEachLine) {
  for (int res : {800, 600}) {
    // Both widths come from the same 384 scanner pixels, as the size check below shows. The
    // expected line is Widen's output, whose size must equal the window width in pixels.
    const int width = res == 800 ? 768 : 576;
    ASSERT_TRUE(t().SetWindow(Window(res, 24, res, res, width, 64), 0, false));
    ASSERT_EQ(t().GetReadMode(), 1);
    ASSERT_TRUE(t().StartScan());
    auto lines = Delivered();
    ASSERT_EQ(lines.size(), 64u);
    ASSERT_EQ(lines[0].size(), 3u * 384);
    std::vector<uint8_t> want;
    for (auto& l : lines) {
      auto w = Widen(l, res == 800);
      ASSERT_EQ(w.size(), 3u * width);
      want.insert(want.end(), w.begin(), w.end());
    }
    ReadCompleteType last = READ_COMPLETE;
    auto got = ReadToEnd(3 * width, 8, &last);
    EXPECT_EQ(last, READ_END_OF_MEDIUM);
    EXPECT_EQ(got, want) << res;
  }
}

// The pixel inserted after a line's last one repeats it whole: an odd level keeps its low
// bit (halving both halves would give 2 x (p / 2)).
TEST_F(ScanReadTest, InsertedPixelAtTheLineEndRepeatsTheLastPixel) {
  for (int res : {800, 600}) {
    const int width = res == 800 ? 768 : 576;  // 384 scanner pixels: 768 doubled, 576 by 3-for-2
    ASSERT_TRUE(t().SetWindow(Window(res, 24, res, res, width, 64), 0, false));
    ASSERT_TRUE(t().StartScan());
    auto lines = Delivered();
    ReadCompleteType last = READ_COMPLETE;
    auto got = ReadToEnd(3 * width, 8, &last);
    ASSERT_EQ(got.size(), 3u * width * lines.size());
    int oddLevels = 0;
    for (size_t y = 0; y < lines.size(); ++y) {
      // Takes the last pixel of each delivered line and of each output line, 3 bytes back from the
      // end, and compares them channel by channel.
      const uint8_t* in = lines[y].data() + lines[y].size() - 3;
      const uint8_t* out = got.data() + 3 * width * (y + 1) - 3;
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out[c], in[c]) << res << " line " << y << " channel " << c;
        // Counts odd levels, so the test fails if the sheet never gives a level where repeating
        // the pixel and halving it would differ.
        oddLevels += in[c] & 1;
      }
    }
    EXPECT_GT(oddLevels, 0) << "the sheet gave no odd level to test with";
  }
}

TEST_F(ScanReadTest, DownScaledModeDropsRepeatedLinesAndPicksNearestPixels) {
  ASSERT_TRUE(t().SetWindow(Window(500, 24, 500, 500, 480, 100), 0, false));
  ASSERT_EQ(t().GetReadMode(), 2);
  ASSERT_TRUE(t().StartScan());
  auto lines = Delivered();  // 400 dpi across, 600 dpi down
  ASSERT_EQ(lines[0].size(), 3u * 384);
  std::vector<uint8_t> want;
  int lastEmitted = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i * 8333 / 10000);
    if (number == lastEmitted) continue;
    lastEmitted = number;
    auto wide = Widen(lines[i], false);  // 400 -> 600
    for (int j = 0; j < 480; ++j) {
      // Each of the 480 output pixels takes the widened pixel at j * 1.2 (600 / 500). For j = 0 to
      // 5 that picks 0, 1, 2, 3, 4, 6, and j = 479 picks 574.
      const int e = j * 12000 / 10000;
      want.insert(want.end(), wide.begin() + 3 * e, wide.begin() + 3 * e + 3);
    }
  }
  ReadCompleteType last = READ_COMPLETE;
  // 480 pixels * 3 = 1440 bytes a line, read 4 lines at a time.
  auto got = ReadToEnd(3 * 480, 4, &last);
  EXPECT_EQ(last, READ_END_OF_MEDIUM);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
  // 1 bit, the same way on packed bits.
  ASSERT_TRUE(t().SetWindow(Window(500, 1, 0, 500, 480, 50), 0, false));
  ASSERT_EQ(t().GetReadMode(), 2);
  ASSERT_TRUE(t().StartScan());
  lines = Delivered();
  want.clear();
  lastEmitted = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i * 8333 / 10000);
    if (number == lastEmitted) continue;
    lastEmitted = number;
    // 60 bytes hold 480 packed bits. Bit e is taken straight from the delivered line, with no
    // widening, and set at bit j, most significant bit first.
    std::vector<uint8_t> out(60, 0);
    for (int j = 0; j < 480; ++j) {
      const int e = j * 12000 / 10000;
      if (lines[i][e / 8] & (0x80 >> (e % 8))) out[j / 8] |= uint8_t(0x80 >> (j % 8));
    }
    want.insert(want.end(), out.begin(), out.end());
  }
  got = ReadToEnd(60, 8);
  EXPECT_EQ(got, want);
}

TEST_F(ScanReadTest, DownScaledRequestOfPartLinesIsRefused) {
  ASSERT_TRUE(t().SetWindow(Window(500, 24, 0, 0, 480, 100), 0, false));
  ASSERT_TRUE(t().StartScan());
  std::vector<uint8_t> buf(3 * 480 * 2);
  // One and a half lines is 1440 * 3 / 2 = 2160 bytes. The buffer holds two lines, so the refusal
  // concerns whole lines, not space.
  DataTransferType rec{3 * 480 * 3 / 2, buf.data(), 0};
  sim().ClearLog();
  EXPECT_EQ(t().ReadData(&rec), READ_NOT_WHOLE_LINES);
  EXPECT_EQ(rec.ReturnedBytes, 0);
  EXPECT_EQ(sim().LogOf(0x28).size(), 0u);
}

TEST_F(ScanReadTest, LargeScaleModeEnlargesBothWays) {
  ASSERT_TRUE(t().SetWindow(Window(1000, 24, 1000, 1000, 960, 500), 0, false));
  ASSERT_EQ(t().GetReadMode(), 3);
  ASSERT_TRUE(t().StartScan());
  // The scanner sends 200 lines for the 500-line window at 1000 dpi, so the library enlarges lines
  // by 5 / 2.
  const int input = sim().DeliveredLineCount();
  ASSERT_EQ(input, 200);
  ReadCompleteType last = READ_COMPLETE;
  auto got = ReadToEnd(3 * 960, 8, &last);
  EXPECT_EQ(last, READ_END_OF_MEDIUM);
  // Each line brings 2 or 3 lines, alternately, the last one too: the window's 500 lines.
  const size_t lines = got.size() / (3 * 960);
  // The stream must end on a whole 2880-byte line.
  EXPECT_EQ(got.size() % (3 * 960), 0u);
  // Each input line gives 2 or 3 lines in turn: 200 / 2 * (2 + 3) = 500.
  EXPECT_EQ(lines, static_cast<size_t>(input / 2 * 5));
  EXPECT_EQ(lines, 500u);
  // Inside the first colour block (0.25..0.75 inch into the paper both ways) the colour is
  // kept: the window starts 1 inch in and 1 inch down, 0.5 inch into the paper.
  const auto block = sim::BlockColors()[0];
  // Samples two rows and two columns of the enlarged image, allowing one level either way.
  for (int y : {50, 150}) {
    for (int x : {400, 500}) {
      const size_t p = (static_cast<size_t>(y) * 960 + x) * 3;
      EXPECT_NEAR(got[p], block.r, 1) << x << "," << y;
      EXPECT_NEAR(got[p + 1], block.g, 1);
      EXPECT_NEAR(got[p + 2], block.b, 1);
    }
  }
}

TEST_F(ScanReadTest, HalfLineModeInsertsMeanLines) {
  // Flags 139 with 8 bits at 300 dpi selects read mode 3, checked next. The window is 101 lines of
  // 600 bytes.
  ASSERT_TRUE(t().SetWindow(Window(300, 8, 0, 300, 600, 101, 139), 0, false));
  ASSERT_EQ(t().GetReadMode(), 3);
  ASSERT_TRUE(t().StartScan());
  auto lines = Delivered();
  // The scanner sends (101 + 1) / 2 = 51 lines.
  ASSERT_EQ(lines.size(), 51u);
  std::vector<uint8_t> want;
  for (size_t i = 1; i < lines.size(); ++i) {
    want.insert(want.end(), lines[i - 1].begin(), lines[i - 1].end());
    // The inserted line is the mean of a line and the next, with each value halved before adding.
    // Two odd levels therefore lose a level: 201 and 203 give 100 + 101 = 201.
    for (size_t x = 0; x < 600; ++x) want.push_back(uint8_t((lines[i - 1][x] >> 1) + (lines[i][x] >> 1)));
  }
  // The last line has no next one to pair with: it stands for the window's last line too
  // (101 lines, of which the scanner sent 51).
  want.insert(want.end(), lines.back().begin(), lines.back().end());
  // Three lines per read is odd, so a scanner line and its mean line get split across reads.
  auto got = ReadToEnd(600, 3);
  // 50 pairs of a line and a mean line, plus the last scanner line, make 101 lines of 600 bytes.
  EXPECT_EQ(got.size(), 101u * 600);
  EXPECT_EQ(got, want);
}

// A half-line window the sheet fills hands over exactly its length, however the caller
// splits its reads, and then the end of the medium: the last line the scanner sends stands
// for the window's last two lines (one when the length is odd).
TEST_F(ScanReadTest, HalfLineWindowHandsOverItsWholeLength) {
  struct Case {
    int bits, length, linesPerRead;
  };
  // Covers odd and even lengths, lengths of 1 and 2, and reads from 1 line up to the whole window,
  // across the three depths.
  const Case cases[] = {{24, 1500, 8}, {24, 1501, 1}, {8, 100, 3}, {8, 101, 7}, {1, 64, 64}, {1, 33, 5}, {8, 1, 1}, {8, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.length) + " lines, " +
                 std::to_string(c.linesPerRead) + " a read");
    const int width = 333;
    // For 333 pixels: 999 bytes for colour, 333 for grey, and (333 + 7) / 8 = 42 for 1 bit, whose
    // last byte holds only 5 pixels.
    const int lineBytes = c.bits == 24 ? 3 * width : c.bits == 1 ? (width + 7) / 8 : width;
    ASSERT_TRUE(t().SetWindow(Window(300, c.bits, 0, 0, width, c.length, 139), 0, false));
    ASSERT_EQ(t().GetReadMode(), 3);
    ASSERT_TRUE(t().StartScan());
    const auto lines = Delivered();
    // The scanner sends one line for every two, rounded up: a 1501-line window comes from 751
    // lines, a 1-line window from 1.
    ASSERT_EQ(lines.size(), static_cast<size_t>((c.length + 1) / 2));
    ReadCompleteType last = READ_COMPLETE;
    const auto got = ReadToEnd(lineBytes, c.linesPerRead, &last);
    EXPECT_EQ(last, READ_END_OF_MEDIUM);
    ASSERT_EQ(got.size(), static_cast<size_t>(c.length) * lineBytes);
    // The window's last line is the scanner's last line as it sent it.
    EXPECT_TRUE(std::equal(lines.back().begin(), lines.back().end(), got.end() - lineBytes));
    // StopScan still succeeds after the end of the medium, and the next case's SetWindow and
    // StartScan must then work.
    EXPECT_TRUE(t().StopScan());
  }
}

TEST_F(ScanReadTest, ReplicatedModeDoublesBitsAndLines) {
  // 640 pixels at 800 dpi in 1 bit with flags 139 selects read mode 4, over 81 lines.
  ASSERT_TRUE(t().SetWindow(Window(800, 1, 800, 800, 640, 81, 139), 0, false));
  ASSERT_EQ(t().GetReadMode(), 4);
  ASSERT_TRUE(t().StartScan());
  auto lines = Delivered();
  ASSERT_EQ(lines.size(), 41u);
  // The scanner sends 41 lines of 40 bytes (320 pixels), half the width and about half the length.
  ASSERT_EQ(lines[0].size(), 40u);
  std::vector<uint8_t> want;
  for (auto& l : lines) {
    std::vector<uint8_t> d(80, 0);
    // Output pixel x repeats scanner pixel x / 2, doubling each bit into an 80-byte line, and each
    // line is appended twice.
    for (int x = 0; x < 640; ++x)
      if (l[static_cast<size_t>(x / 2 / 8)] & (0x80 >> ((x / 2) % 8))) d[x / 8] |= uint8_t(0x80 >> (x % 8));
    want.insert(want.end(), d.begin(), d.end());
    want.insert(want.end(), d.begin(), d.end());
  }
  // An odd number of lines per read: the second copy is owed across reads. The window's 81
  // lines end on the first copy of the scanner's last line.
  want.resize(81 * 80);
  auto got = ReadToEnd(80, 3);
  EXPECT_EQ(got, want);
}

TEST_F(ScanReadTest, OddRequestIsReadEvenAndTheSurplusByteCarried) {
  // 101 grey pixels a line is an odd number of bytes, so a one-line request is odd.
  ASSERT_TRUE(t().SetWindow(Window(200, 8, 0, 0, 101, 50), 0, false));
  ASSERT_TRUE(t().StartScan());
  auto lines = Delivered();
  std::vector<uint8_t> stream;
  for (auto& l : lines) stream.insert(stream.end(), l.begin(), l.end());
  sim().ClearLog();
  // The caller's buffer is exactly 101 bytes: nothing may land beyond it.
  auto buf = std::make_unique<uint8_t[]>(101);
  DataTransferType rec{101, buf.get(), 0};
  // The first READ asks for 102 bytes: 101 go to the caller and the extra byte is carried to the
  // next call.
  ASSERT_EQ(t().ReadData(&rec), READ_COMPLETE);
  EXPECT_EQ(rec.ReturnedBytes, 101);
  EXPECT_EQ(std::vector<uint8_t>(buf.get(), buf.get() + 101), std::vector<uint8_t>(stream.begin(), stream.begin() + 101));
  // After the carried byte the second request needs 100 more, an even count, so it reads exactly
  // 100.
  ASSERT_EQ(t().ReadData(&rec), READ_COMPLETE);
  EXPECT_EQ(std::vector<uint8_t>(buf.get(), buf.get() + 101), std::vector<uint8_t>(stream.begin() + 101, stream.begin() + 202));
  auto reads = sim().LogOf(0x28);
  ASSERT_EQ(reads.size(), 2u);
  // Byte 8 is the low byte of the 24-bit transfer length in bytes 6 to 8, which the next test
  // reads whole.
  EXPECT_EQ(reads[0].cdb[8], 102);
  EXPECT_EQ(reads[1].cdb[8], 100);
}

TEST_F(ScanReadTest, LargeRequestsAreSplitIntoTransfersOfAtMost65532) {
  // 1000 colour pixels are 3000 bytes a line and 300000 bytes in all, so the 150000-byte request
  // stays inside the scan.
  ASSERT_TRUE(t().SetWindow(Window(200, 24, 0, 0, 1000, 100), 0, false));
  ASSERT_TRUE(t().StartScan());
  sim().ClearLog();
  std::vector<uint8_t> buf(150000);
  DataTransferType rec{150000, buf.data(), 0};
  ASSERT_EQ(t().ReadData(&rec), READ_COMPLETE);
  auto reads = sim().LogOf(0x28);
  // 150000 splits as 65532 + 65532 + 18936.
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].cdb[6] << 16 | reads[0].cdb[7] << 8 | reads[0].cdb[8], 65532);
  EXPECT_EQ(reads[2].cdb[6] << 16 | reads[2].cdb[7] << 8 | reads[2].cdb[8], 150000 - 2 * 65532);
}

TEST_F(ScanReadTest, ShortReadsAreCountedByTheirResidue) {
  ASSERT_TRUE(t().SetWindow(Window(200, 8, 0, 0, 300, 40), 0, false));
  ASSERT_TRUE(t().StartScan());
  auto lines = Delivered();
  // With the simulator's short reads turned on, the bytes the library counts for each READ must
  // still rebuild the exact stream.
  sim().ShortReads(700);
  auto got = ReadToEnd(300, 8);
  std::vector<uint8_t> want;
  for (auto& l : lines) want.insert(want.end(), l.begin(), l.end());
  EXPECT_EQ(got, want);
}

TEST_F(ScanReadTest, EmptyReadLimitSleepsFromTheTenthAndGivesUpAtFifteen) {
  ASSERT_TRUE(t().SetWindow(Window(200, 8, 0, 0, 100, 40), 0, false));
  ASSERT_TRUE(t().StartScan());
  // 100 empty reads is more than the limit, so the read gives up with READ_NO_DATA.
  sim().EmptyReads(100);
  sim().ClearLog();
  std::vector<uint8_t> buf(800);
  DataTransferType rec{800, buf.data(), 0};
  EXPECT_EQ(t().ReadData(&rec), READ_NO_DATA);
  // 15 READ commands, with a sleep at each one from the tenth on: 6 sleeps of 50 ms, 300 ms in
  // all.
  EXPECT_EQ(sim().LogOf(0x28).size(), 15u);
  EXPECT_EQ(clock_.SleepCount(), 6);
  EXPECT_EQ(clock_.TotalSleptMs(), 300);
}

TEST_F(ScanReadTest, EmptyReadLimitGrowsForModelsThatStartFarDown) {
  sim::SimScannerConfig cfg;
  cfg.product = "HALD24";  // device type 36, optical 600
  cfg.opticalDpi = 600;
  cfg.pixelsAtOptical = 21600;
  Attach(cfg);
  // Fractional speed 2 and a window starting 1500 lines down at 600 dpi raise the empty-read
  // limit.
  ASSERT_TRUE(t().SetFractionalSpeed(2));
  ASSERT_TRUE(t().SetWindow(Window(600, 8, 0, 1500, 100, 40), 0, false));
  ASSERT_TRUE(t().StartScan());
  sim().EmptyReads(1000);
  sim().ClearLog();
  std::vector<uint8_t> buf(800);
  DataTransferType rec{800, buf.data(), 0};
  EXPECT_EQ(t().ReadData(&rec), READ_NO_DATA);
  // Limit = whole inches down * speed * 20 + 10. With integer division 1500 / 600 = 2, this gives
  // 2 * 2 * 20 + 10 = 90 READ commands.
  EXPECT_EQ(sim().LogOf(0x28).size(), static_cast<size_t>(1500 / 600 * 2 * 20 + 10));
}

TEST_F(ScanReadTest, EmptyReadsBelowTheLimitAreWaitedOut) {
  ASSERT_TRUE(t().SetWindow(Window(200, 8, 0, 0, 100, 40), 0, false));
  ASSERT_TRUE(t().StartScan());
  auto first = sim().RenderDeliveredLine(0);
  // 12 empty reads stay under the 15-read limit, so the first line arrives after sleeps at the
  // 10th, 11th and 12th.
  sim().EmptyReads(12);
  std::vector<uint8_t> buf(100);
  DataTransferType rec{100, buf.data(), 0};
  EXPECT_EQ(t().ReadData(&rec), READ_COMPLETE);
  EXPECT_EQ(buf, first);
  EXPECT_EQ(clock_.SleepCount(), 3);
}

TEST_F(ScanReadTest, SenseMapsToReadResults) {
  struct Case {
    const char* name;
    std::function<void(sim::SimScanner&)> fault;
    ReadCompleteType expect;
    int returnedLines;
  };
  const Case cases[] = {
      {"read error at line 5", [](sim::SimScanner& s) { s.FailReadAtLine(5); }, READ_MEDIUM_ERROR, 5},
      {"other sense", [](sim::SimScanner& s) { s.FailCommand(1, {0x04, 0x44, 0x00}, 0x28); }, READ_FAILED, 0},
      {"end of medium at once", [](sim::SimScanner&) {}, READ_COMPLETE, 8},
  };
  // Each case sets a new window and scan, applies its fault after StartScan, reads 8 lines of 100
  // bytes and stops the scan before the next case.
  for (const auto& c : cases) {
    ASSERT_TRUE(t().SetWindow(Window(200, 8, 0, 0, 100, 40), 0, false));
    ASSERT_TRUE(t().StartScan());
    c.fault(sim());
    std::vector<uint8_t> buf(800);
    DataTransferType rec{800, buf.data(), 0};
    EXPECT_EQ(t().ReadData(&rec), c.expect) << c.name;
    EXPECT_EQ(rec.ReturnedBytes, c.returnedLines * 100) << c.name;
    EXPECT_TRUE(t().StopScan());
  }
  // The last case succeeds, yet the SCSI error recorded by the earlier failing cases remains, so
  // successful calls do not reset the last error.
  EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_SCSI_ERROR);
}

TEST_F(ScanReadTest, LinesArrivingWithTheEndOfMediumAreDelivered) {
  // 43 lines to the end; reads of 8 lines: the last read brings 3 lines and the end.
  ASSERT_TRUE(t().SetWindow(Window(200, 8, 0, 0, 100, 43), 0, false));
  ASSERT_TRUE(t().StartScan());
  auto lines = Delivered();
  std::vector<uint8_t> buf(800);
  int total = 0;
  ReadCompleteType r;
  do {
    DataTransferType rec{800, buf.data(), 0};
    r = t().ReadData(&rec);
    if (r == READ_END_OF_MEDIUM) {
      EXPECT_EQ(rec.ReturnedBytes, 300);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 100), lines[40]);
    }
    total += rec.ReturnedBytes;
  } while (r == READ_COMPLETE);
  EXPECT_EQ(r, READ_END_OF_MEDIUM);
  EXPECT_EQ(total, 4300);
}

TEST_F(ScanReadTest, EndOfMediumComesAfterThePaperAndTheRunOn) {
  sim::SimScannerConfig cfg;
  cfg.sheet.paperTop = 0;
  cfg.sheet.paperLength = 1200;  // one inch of paper
  Attach(cfg);
  ASSERT_TRUE(t().SetPostEndOfMediaRunOn(250));  // a quarter inch more
  // Length 0xFFFFFF is long enough that only the end of the paper, plus the run-on, ends the scan.
  ASSERT_TRUE(t().SetWindow(Window(100, 8, 0, 0, 100, 0xFFFFFF), 0, false));
  ASSERT_TRUE(t().StartScan());
  ReadCompleteType last = READ_COMPLETE;
  auto got = ReadToEnd(100, 8, &last);
  EXPECT_EQ(last, READ_END_OF_MEDIUM);
  // 1.25 inches at 100 dpi is 125 lines of 100 bytes.
  EXPECT_EQ(got.size(), 125u * 100);
}

TEST_F(ScanReadTest, ReadWithoutOpenOrRecordFails) {
  CTrennic closed;
  std::vector<uint8_t> buf(10);
  // ReturnedBytes starts at 7 so the failing call can be seen to reset it to 0.
  DataTransferType rec{10, buf.data(), 7};
  EXPECT_EQ(closed.ReadData(&rec), READ_FAILED);
  EXPECT_EQ(rec.ReturnedBytes, 0);
  EXPECT_EQ(t().ReadData(nullptr), READ_FAILED);
  DataTransferType noBuffer{10, nullptr, 0};
  EXPECT_EQ(t().ReadData(&noBuffer), READ_FAILED);
}

TEST_F(ScanReadTest, StopScanFromAnotherThreadEndsAPendingRead) {
  ASSERT_TRUE(t().SetWindow(Window(200, 8, 0, 0, 100, 400), 0, false));
  ASSERT_TRUE(t().StartScan());
  sim().StallReads(true);
  // Written by the reader thread and read here, hence atomic; -1 means ReadData has not returned
  // yet.
  std::atomic<int> result{-1};
  std::vector<uint8_t> buf(800);
  std::thread reader([&] {
    DataTransferType rec{800, buf.data(), 0};
    result = t().ReadData(&rec);
  });
  while (sim().StalledReads() == 0) std::this_thread::yield();
  EXPECT_EQ(result.load(), -1);
  EXPECT_TRUE(t().StopScan());
  reader.join();
  // Once the stop arrives, the pending read returns READ_END_OF_MEDIUM rather than a failure.
  EXPECT_EQ(result.load(), READ_END_OF_MEDIUM);
  // The stop went out as SEND(10) parameter 0 while the read was pending.
  auto sends = sim().LogOf(0x2A);
  ASSERT_FALSE(sends.empty());
  EXPECT_EQ(sends.back().cdb, Bytes({0x2A, 0, 1, 0, 0, 0, 0, 0, 1, 0}));
}

TEST_F(ScanReadTest, PaletteGreyAndThresholdedSheetsFollowTheTables) {
  // A colour table that maps every cell to its red level / 8: the scanner's palette
  // indices follow the uploaded table.
  std::vector<unsigned char> table(65536);
  // i >> 11 keeps the top 5 bits of the 16-bit index, values 0 to 31.
  for (int i = 0; i < 65536; ++i) table[static_cast<size_t>(i)] = static_cast<unsigned char>(i >> 11);
  ASSERT_TRUE(t().LoadColorTranslationTable(table.data()));
  auto w = Window(100, 8, 100, 100, 100, 20);
  // Composition 3 at 8 bits gives one byte per pixel: 100 bytes a line, 2000 for 20 lines.
  w.ImageComposition = 3;
  ASSERT_TRUE(t().SetWindow(w, 0, false));
  ASSERT_TRUE(t().StartScan());
  auto got = ReadToEnd(100, 4);
  ASSERT_EQ(got.size(), 2000u);
  const auto block = sim::BlockColors()[0];
  // Pixel (40, 15) at 100 dpi: 1.4 in, 1.15 in -> paper (0.4, 0.65) -> first block.
  EXPECT_EQ(got[15 * 100 + 40], block.r >> 3);
  // A tone table inverting grey is applied by the scanner.
  std::vector<unsigned char> trc(4097);
  trc[0] = 0;
  // Entries 1 to 4096 fall from 255 to 0, one level every 16 entries, and entry 0 is 0.
  for (int k = 1; k < 4097; ++k) trc[static_cast<size_t>(k)] = static_cast<unsigned char>(255 - (k - 1) / 16);
  ASSERT_TRUE(t().LoadTrcTable(trc.data()));
  ASSERT_TRUE(t().SetWindow(Window(100, 8, 0, 0, 100, 20), 0, false));
  ASSERT_TRUE(t().StartScan());
  got = ReadToEnd(100, 4);
  EXPECT_EQ(got[0], 255 - 40);  // backing grey 40, inverted
}

}  // namespace
}  // namespace orb::test

namespace orb::test {
namespace {

// A fixture with no helpers: the tests below set up their windows and read loops inline.
class ScanReadExtraTest : public TrennicFixture {};

TEST_F(ScanReadExtraTest, DownScaledFourBitPicksNibblesHighFirst) {
  WindowDescriptorType w{};
  w.XResolution = w.YResolution = 500;
  w.UpperLeftY = 500;
  w.Width = 480;
  w.Length = 40;
  w.ImageComposition = 2;
  w.BitsPerPixel = 4;
  w.Flags = 131;
  ASSERT_TRUE(t().SetWindow(w, 0, false));
  // A 480 x 40 window in 4-bit grey at 500 dpi selects read mode 2, the same mode as the 500 dpi
  // colour and 1-bit scans.
  ASSERT_EQ(t().GetReadMode(), 2);
  ASSERT_TRUE(t().StartScan());
  std::vector<std::vector<uint8_t>> lines;
  for (int i = 0; i < sim().DeliveredLineCount(); ++i) lines.push_back(sim().RenderDeliveredLine(i));
  std::vector<uint8_t> want;
  int lastEmitted = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines are dropped and pixels picked exactly as in the 500 dpi colour test, but straight from
    // the delivered line without widening.
    const int number = static_cast<int>(i * 8333 / 10000);
    if (number == lastEmitted) continue;
    lastEmitted = number;
    std::vector<uint8_t> out(240, 0);
    for (int j = 0; j < 480; ++j) {
      const int e = j * 12000 / 10000;
      // Pixel e sits in byte e / 2, in the high nibble when e is even; output pixel j is packed
      // the same way, high nibble first.
      const int v = (lines[i][e / 2] >> (e % 2 ? 0 : 4)) & 15;
      out[j / 2] |= uint8_t(v << (j % 2 ? 0 : 4));
    }
    want.insert(want.end(), out.begin(), out.end());
  }
  // 240 bytes a line, 8 lines a read.
  std::vector<uint8_t> got, block(240 * 8);
  for (;;) {
    DataTransferType rec{240 * 8, block.data(), 0};
    const ReadCompleteType r = t().ReadData(&rec);
    got.insert(got.end(), block.begin(), block.begin() + rec.ReturnedBytes);
    if (r != READ_COMPLETE) break;
  }
  EXPECT_EQ(got, want);
}

TEST_F(ScanReadExtraTest, ExportedInterpolatedReadWidensOneChunk) {
  WindowDescriptorType w{};
  w.XResolution = w.YResolution = 400;
  w.Width = 200;
  w.Length = 40;
  w.ImageComposition = 5;
  w.BitsPerPixel = 24;
  w.Flags = 131;
  ASSERT_TRUE(t().SetWindow(w, 0, false));
  ASSERT_TRUE(t().StartScan());
  const auto line = sim().RenderDeliveredLine(0);
  // 16 spare bytes of 0xEE after the 1200 requested show whether anything was written past the
  // request.
  std::vector<uint8_t> buf(1200 + 16, 0xEE);
  DataTransferType rec{1200, buf.data(), 0};
  // Called with 800 and false on 400 dpi data, ReadInterpolatedData must fill all 1200 bytes, 400
  // output pixels, from one 200-pixel scanner line.
  ASSERT_EQ(t().ReadInterpolatedData(&rec, 800, false), READ_COMPLETE);
  EXPECT_EQ(rec.ReturnedBytes, 1200);
  // The transfer length in bytes 7 and 8 of the last READ is 600: one 200-pixel colour line.
  EXPECT_EQ(sim().LogOf(0x28).back().cdb[8] | sim().LogOf(0x28).back().cdb[7] << 8, 600);
  // Pixel 0 copied, pixel 1 halfway to the next, pixel 2 the scanner's second pixel.
  EXPECT_EQ(buf[0], line[0]);
  // The in-between pixel halves each neighbour before adding, as the half-line mode does for its
  // mean lines.
  EXPECT_EQ(buf[3], (line[0] >> 1) + (line[3] >> 1));
  EXPECT_EQ(buf[6], line[3]);
  EXPECT_EQ(buf[1200], 0xEE);
}

}  // namespace
}  // namespace orb::test
