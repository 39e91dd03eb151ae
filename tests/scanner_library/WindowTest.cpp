// SET WINDOW: the read mode chosen and the exact window block sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scanner_library/TrennicFixture.h"

namespace orb::test {
namespace {

// Builds a descriptor whose brightness 5, threshold 128 and vendor bytes are fixed, so cases
// differ only in resolution, depth, geometry, flags and option. A yres of 0 makes Y take the X
// resolution. The composition follows the depth: 24 bits gives 5, 1 bit gives 0, any other depth
// gives 2.
WindowDescriptorType Window(int res, int bits, int ulx, int uly, int width, int length,
                            int flags = 131, int option = 0, int yres = 0) {
  WindowDescriptorType w{};
  w.XResolution = res;
  w.YResolution = yres ? yres : res;
  w.UpperLeftX = ulx;
  w.UpperLeftY = uly;
  w.Width = width;
  w.Length = length;
  w.Brightness = 5;
  w.Threshold = 128;
  w.ImageComposition = bits == 24 ? 5 : bits == 1 ? 0 : 2;
  w.BitsPerPixel = bits;
  w.Flags = flags;
  w.Option = option;
  w.Vendor[4] = 48;
  w.VendorLast = 2;
  return w;
}

// Builds the expected 56-byte SET WINDOW data from 16-bit big-endian fields (0x30 at 6, the
// resolutions at 10 and 12) and 32-bit big-endian position and size at 14 to 29, with the
// descriptor's other bytes copied as given. Only resolution and geometry take the per-case values,
// so a match shows the library rewrote just those for the chosen read mode.
std::vector<uint8_t> Block(const WindowDescriptorType& w, int xr, int yr, int ulx, int uly,
                           int width, int length) {
  std::vector<uint8_t> b(56, 0);
  auto be16 = [&](int at, int v) { b[at] = uint8_t(v >> 8); b[at + 1] = uint8_t(v); };
  // Writes the most significant byte first, from an unsigned copy; for example 384 at offset 22
  // fills bytes 22 to 25 with 0, 0, 1, 128.
  auto be32 = [&](int at, int v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (24 - 8 * i)); };
  be16(6, 0x30);
  be16(10, xr);
  be16(12, yr);
  be32(14, ulx);
  be32(18, uly);
  be32(22, width);
  be32(26, length);
  b[30] = uint8_t(w.Brightness);
  b[31] = uint8_t(w.Threshold);
  b[33] = uint8_t(w.ImageComposition);
  b[34] = uint8_t(w.BitsPerPixel);
  b[37] = uint8_t(w.Flags);
  b[40] = uint8_t(w.Option);
  for (int i = 0; i < 6; ++i) b[48 + i] = uint8_t(w.Vendor[i]);
  b[55] = uint8_t(w.VendorLast);
  return b;
}

// The mode is what GetReadMode must report after SetWindow, and the six ints are the values that
// Block expects in the data sent.
struct ModeCase {
  const char* name;
  WindowDescriptorType window;
  int mode;
  int xr, yr, ulx, uly, width, length;  // what the scanner is asked for
};

// Optical 400 dpi (TR6729).
std::vector<ModeCase> Cases() {
  std::vector<ModeCase> c;
  // Doubling at 800 on a 400 dpi scanner halves only X (800 to 400, 40 to 20, 768 to 384), while Y
  // keeps 800, 100 and 400.
  c.push_back({"24-bit 800: pixel doubling", Window(800, 24, 40, 100, 768, 400), 1, 400, 800, 20, 100, 384, 400});
  // 3-for-2 maps X by 400/600: width 576 becomes 384, and the left edge 40 becomes 26 (26.67
  // truncated).
  c.push_back({"24-bit 600: 3-for-2", Window(600, 24, 40, 100, 576, 300), 1, 400, 600, 26, 100, 384, 300});
  {
    // 500 dpi: down-scaled through 600. Y: trunc(trunc(100 / 5) x 600 / 100) = 120, the
    // length trunc(trunc(250 / 5) x 6) = 300; X at 400: trunc(trunc(40 / 5) x 4) = 32,
    // width trunc(480 x 400 / 500) = 384, a multiple of 12.
    c.push_back({"24-bit 500: down-scaled via 600", Window(500, 24, 40, 100, 480, 250), 2, 400, 600, 32, 120, 384, 300});
    // Non-colour at 500: X at 600 too, width rounded up to 16: trunc(trunc(490/5)*6) = 588 -> 592.
    c.push_back({"8-bit 500: down-scaled at 600", Window(500, 8, 40, 100, 490, 250), 2, 600, 600, 48, 120, 592, 300});
  }
  {
    // 1000 dpi: factors 960 / trunc(960 / 2.5) = 2.5 and 500 / trunc(500 / 2.5) = 2.5.
    c.push_back({"24-bit 1000: large scale", Window(1000, 24, 50, 100, 960, 500), 3, 400, 400, 20, 40, 384, 200});
    // Factors that are not exactly 2.5: 1001 / trunc(1001/2.5) = 1001/400.
    const double xf = 1001.0 / 400, yf = 333.0 / 133;
    // The quotients are truncated as in the descriptions: xf is 2.5025, so 77/xf gives 30 and
    // 91/yf (yf about 2.5038) gives 36. The sizes add 0.005 before dividing, so 1001.005/xf gives
    // 400 and 333.005/yf gives 133 rather than falling just short of the whole number.
    c.push_back({"8-bit 1000 odd sizes", Window(1000, 8, 77, 91, 1001, 333), 3, 400, 400, int(77 / xf), int(91 / yf),
                 int((1001 + 0.005) / xf), int((333 + 0.005) / yf)});
  }
  // 8-bit and 1-bit windows above the optical resolution go out unchanged in mode 0.
  c.push_back({"8-bit 800: the scanner does it", Window(800, 8, 40, 100, 768, 400), 0, 800, 800, 40, 100, 768, 400});
  c.push_back({"1-bit 800 option 0: the scanner does it", Window(800, 1, 40, 100, 768, 400), 0, 800, 800, 40, 100, 768, 400});
  // With flag 8 (139 against the default 131), mode 4 halves every value, rounding up: 41 to 21,
  // 101 to 51, 769 to 385, 401 to 201.
  c.push_back({"1-bit 800 flag 8: replicated", Window(800, 1, 41, 101, 769, 401, 139), 4, 400, 400, 21, 51, 385, 201});
  // Here only the length is halved, rounding up (401 to 201), and X is sent as given.
  c.push_back({"8-bit 300 flag 8: half lines", Window(300, 8, 40, 90, 600, 401, 139), 3, 300, 300, 40, 90, 600, 201});
  // The top moves from 90 to 120 at 300 and at 150 dpi, but stays at 90 at 100 dpi.
  c.push_back({"8-bit 300 plain: band-scaled top", Window(300, 8, 40, 90, 600, 400), 0, 300, 300, 40, 120, 600, 400});
  c.push_back({"8-bit 150 plain: quarter band", Window(150, 8, 40, 90, 600, 400), 0, 150, 150, 40, 120, 600, 400});
  c.push_back({"8-bit 100: on a band limit", Window(100, 8, 40, 90, 600, 400), 0, 100, 100, 40, 90, 600, 400});
  // Unequal X and Y both at or above the optical resolution still go out in mode 0, with Y at 400.
  c.push_back({"X 800 Y 400: the scanner does it", Window(800, 8, 40, 100, 768, 400, 131, 0, 400), 0, 800, 400, 40, 100, 768, 400});
  return c;
}

class WindowTest : public TrennicFixture {};

// The log is cleared per case, so each case sees exactly its own single 0x24 command. Byte 8 of
// the 10-byte CDB carries the transfer length of 56.
TEST_F(WindowTest, ReadModeAndWindowBlockAtOptical400) {
  ASSERT_EQ(t().ScannerInfoOpticalResolution(), 400);
  for (const auto& c : Cases()) {
    sim().ClearLog();
    ASSERT_TRUE(t().SetWindow(c.window, 0, false)) << c.name;
    EXPECT_EQ(t().GetReadMode(), c.mode) << c.name;
    auto log = sim().LogOf(0x24);
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].cdb, Bytes({0x24, 0, 0, 0, 0, 0, 0, 0, 56, 0})) << c.name;
    EXPECT_EQ(log[0].dataOut, Block(c.window, c.xr, c.yr, c.ulx, c.uly, c.width, c.length)) << c.name;
  }
}

// Refused windows must set the library's error code.
TEST_F(WindowTest, UnsupportedWindowsAreRefused) {
  // 1 bit above the optical resolution with an option: no read mode for it, refused as an
  // argument the library does not take.
  EXPECT_FALSE(t().SetWindow(Window(800, 1, 0, 0, 768, 400, 131, 1), 0, false));
  // With a 1-bit window above the optical resolution and option 1, no read mode applies.
  EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_INVALID_ARGUMENT);
  // X != Y past the optical resolution: no read mode for it, error type 5.
  for (int y : {600, 800, 1000}) {
    sim().ClearLog();
    // X at 300 with Y at 600, 800 or 1000 is refused before any command is sent.
    EXPECT_FALSE(t().SetWindow(Window(300, 24, 0, 0, 768, 400, 131, 0, y), 0, false)) << y;
    EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_WINDOW_XY_MISMATCH);
    EXPECT_EQ(sim().CommandCount(), 0u);
  }
  // Nonsense sizes never reach the scanner.
  EXPECT_FALSE(t().SetWindow(Window(0, 8, 0, 0, 768, 400), 0, false));
  // A zero resolution or a zero width is refused, and no command reaches the scanner.
  EXPECT_FALSE(t().SetWindow(Window(300, 8, 0, 0, 0, 400), 0, false));
  EXPECT_EQ(sim().CommandCount(), 0u);
}

// Passing true as the third argument sets bytes 42 to 45 of the window the simulated scanner kept
// to 1, and leaves bytes 46 and 47 at 0.
TEST_F(WindowTest, StitchAlignFlagAndCameraStitchByte) {
  auto w = Window(300, 8, 40, 0, 600, 400);
  ASSERT_TRUE(t().SetWindow(w, 0, true));
  auto b = sim().Window().raw;
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 42, b.begin() + 46), Bytes({1, 1, 1, 1}));
  EXPECT_EQ(b[46], 0);
  EXPECT_EQ(b[47], 0);
}

TEST_F(WindowTest, SetWindowFailureCopiesTheErrorTriple) {
  // The first 0x24 command fails with sense key 5, code 0x26, qualifier 0. The library reports a
  // SCSI error and packs code and qualifier as 0x2600.
  sim().FailCommand(1, {0x05, 0x26, 0x00}, 0x24);
  EXPECT_FALSE(t().SetWindow(Window(300, 8, 40, 0, 600, 400), 0, false));
  EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_SCSI_ERROR);
  EXPECT_EQ(t().GetLastTrennicScsiError(), 0x2600);
}

// StartScan sends one SCAN (0x1B) with transfer length 1 and a single window byte 0, after which
// the simulation reports scanning.
TEST_F(WindowTest, StartScanSendsScanWithOneWindow) {
  ASSERT_TRUE(t().SetWindow(Window(300, 8, 40, 0, 600, 400), 0, false));
  sim().ClearLog();
  ASSERT_TRUE(t().StartScan());
  auto log = sim().Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cdb, Bytes({0x1B, 0, 0, 0, 1, 0}));
  EXPECT_EQ(log[0].dataOut, Bytes({0}));
  EXPECT_TRUE(sim().Scanning());
}

}  // namespace
}  // namespace orb::test
