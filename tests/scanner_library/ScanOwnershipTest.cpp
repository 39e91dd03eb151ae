// What a client may count on between its calls: a scan ends with the object that started
// it, the scanner refuses what it cannot do, every failing call leaves its last error, and a
// scaled read mode never calls a part of a request complete.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/scanner_library/TrennicFixture.h"

namespace orb::test {
namespace {

// Checks what a client of CTrennic can rely on between calls, using the simulated scanner.
// GreyWindow builds a valid 8-bit grey window that each test alters, and ReadAll drains a started
// scan in 8-line blocks. Each test compares a call with what the simulator saw: its command log,
// cleared just before the step under test, and its Scanning state. This shows that a refused call
// sent nothing, and that destroying an object stops the scan or leaves it alone. Every failing
// call is followed by a check of GetLastTrennicError, and scanner refusals also by a check of
// GetLastTrennicScsiError.
WindowDescriptorType GreyWindow(int res = 200, int width = 192, int length = 192) {
  WindowDescriptorType w{};
  w.XResolution = w.YResolution = res;
  w.UpperLeftX = w.UpperLeftY = 200;
  w.Width = width;
  w.Length = length;
  w.Threshold = 128;
  w.ImageComposition = 2;
  w.BitsPerPixel = 8;
  w.Flags = 131;
  return w;
}

class ScanOwnershipTest : public TrennicFixture {
 protected:
  // Reads whole lines until the scan ends; the bytes read.
  static long ReadAll(CTrennic& scanner, int lineBytes, ReadCompleteType* last) {
    // The block holds 8 whole lines, so each ReadData asks for whole lines only; the scaled read
    // modes refuse a request for part of a line.
    std::vector<unsigned char> block(static_cast<size_t>(lineBytes) * 8);
    long bytes = 0;
    // The guard caps the loop at 100000 reads, so a scan that never ends fails the test instead of
    // hanging it.
    for (int guard = 0; guard < 100000; ++guard) {
      DataTransferType rec{static_cast<int32_t>(block.size()), block.data(), 0};
      *last = scanner.ReadData(&rec);
      // Bytes that come back with the ending result are counted before the loop stops.
      bytes += rec.ReturnedBytes;
      // Stops at the first result other than READ_COMPLETE, which *last keeps for the caller.
      if (*last != READ_COMPLETE) break;
    }
    return bytes;
  }
};

TEST_F(ScanOwnershipTest, DestroyingTheObjectMidScanStopsTheScanAndTheNextObjectScansAfresh) {
  // 2000 lines is far more than one 8-line read, so the scan is still running when the object is
  // destroyed.
  ASSERT_TRUE(t().SetWindow(GreyWindow(200, 192, 2000), 0, false));
  ASSERT_TRUE(t().StartScan());
  std::vector<unsigned char> block(192 * 8);
  DataTransferType rec{192 * 8, block.data(), 0};
  ASSERT_EQ(t().ReadData(&rec), READ_COMPLETE);
  ASSERT_TRUE(sim().Scanning());
  // A second SCAN, refused, leaves the first one the object's to stop.
  ASSERT_FALSE(t().StartScan());
  // Destroying the fixture's object while a scan is under way must end that scan in the simulator.
  trennic_.reset();
  EXPECT_FALSE(sim().Scanning()) << "the scan outlived its object";
  // A new object opens the same simulator and must scan a 192 x 192 window from the start: 192 *
  // 192 = 36864 bytes, then the end of the medium.
  CTrennic next;
  DeviceInfoType info{};
  ASSERT_TRUE(next.Open(info));
  ASSERT_TRUE(next.SetWindow(GreyWindow(), 0, false)) << next.GetLastTrennicScsiError();
  ASSERT_TRUE(next.StartScan());
  ReadCompleteType last = READ_FAILED;
  EXPECT_EQ(ReadAll(next, 192, &last), 192L * 192);
  EXPECT_EQ(last, READ_END_OF_MEDIUM);
}

TEST_F(ScanOwnershipTest, AnObjectWhoseScanEndedSendsNoStopWhenDestroyed) {
  ASSERT_TRUE(t().SetWindow(GreyWindow(), 0, false));
  ASSERT_TRUE(t().StartScan());
  ReadCompleteType last = READ_FAILED;
  ReadAll(t(), 192, &last);
  ASSERT_EQ(last, READ_END_OF_MEDIUM);
  // Clearing the log here leaves only the commands sent by the destructor to inspect.
  sim().ClearLog();
  trennic_.reset();
  EXPECT_TRUE(sim().LogOf(0x2A).empty());  // no SEND: the scanner had ended the scan itself
}

TEST_F(ScanOwnershipTest, ASecondScanWhileOneRunsIsOutOfSequence) {
  ASSERT_TRUE(t().SetWindow(GreyWindow(200, 192, 2000), 0, false));
  ASSERT_TRUE(t().StartScan());
  // The scanner itself refuses the second scan, so the library reports a SCSI error and keeps its
  // sense code.
  EXPECT_FALSE(t().StartScan());
  EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_SCSI_ERROR);
  EXPECT_EQ(t().GetLastTrennicScsiError(), 0x2C00);
  // Once the scan is stopped, a new window and scan are accepted, so the refusal leaves no lasting
  // state.
  ASSERT_TRUE(t().StopScan());
  ASSERT_TRUE(t().SetWindow(GreyWindow(), 0, false));
  EXPECT_TRUE(t().StartScan());
}

// The simulated TR6729 scans 21600 pixels at 400 dpi: 54 inches.
TEST_F(ScanOwnershipTest, WindowsBeyondTheModelAreRefusedAsTheScannerDoes) {
  // Offsets and widths are at the window's 200 dpi, so 54 inches is 54 * 200 = 10800 pixels. An
  // offset of 10800 starts at the edge and is refused, while offset 0 with width 10800 fits
  // exactly.
  const struct {
    const char* name;
    std::function<void(WindowDescriptorType&)> change;
    bool refused;
  } cases[] = {
      {"a 1,000,000-pixel width", [](WindowDescriptorType& w) { w.Width = 1000000; }, true},
      {"image composition 9", [](WindowDescriptorType& w) { w.ImageComposition = 9; }, true},
      {"an X offset past the 54-inch width", [](WindowDescriptorType& w) { w.UpperLeftX = 54 * 200; }, true},
      {"the whole 54-inch width", [](WindowDescriptorType& w) { w.UpperLeftX = 0, w.Width = 54 * 200; }, false},
      {"a window running over the edge (clipped)", [](WindowDescriptorType& w) { w.UpperLeftX = 50 * 200, w.Width = 8 * 200; }, false},
      {"a negative X offset", [](WindowDescriptorType& w) { w.UpperLeftX = -1; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowDescriptorType w = GreyWindow();
    c.change(w);
    // SetWindow must return the opposite of refused. Only refused cases are checked for their
    // error, which must be the scanner's SCSI refusal.
    EXPECT_EQ(t().SetWindow(w, 0, false), !c.refused);
    if (c.refused) {
      EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_SCSI_ERROR);
      EXPECT_EQ(t().GetLastTrennicScsiError(), 0x2600);
    }
  }
}

TEST_F(ScanOwnershipTest, EveryFailingCallLeavesItsLastError) {
  // Each call gets a new, never-opened object, so the error read after it can only come from that
  // call.
  CTrennic closed;
  std::vector<unsigned char> buffer(4096);
  DataTransferType rec{192, buffer.data(), 0};
  EXPECT_FALSE(closed.SetWindow(GreyWindow(), 0, false));
  EXPECT_EQ(closed.GetLastTrennicError(), TRENNIC_NO_SCANNER);
  CTrennic closed2;
  EXPECT_FALSE(closed2.StartScan());
  EXPECT_EQ(closed2.GetLastTrennicError(), TRENNIC_NO_SCANNER);
  CTrennic closed3;
  EXPECT_EQ(closed3.ReadData(&rec), READ_FAILED);
  EXPECT_EQ(closed3.GetLastTrennicError(), TRENNIC_NO_SCANNER);
  CTrennic closed4;
  EXPECT_FALSE(closed4.StopScan());
  EXPECT_EQ(closed4.GetLastTrennicError(), TRENNIC_NO_SCANNER);

  const struct {
    const char* name;
    std::function<void(WindowDescriptorType&)> change;
  } windows[] = {
      {"X resolution 0", [](WindowDescriptorType& w) { w.XResolution = 0; }},
      {"Y resolution 0", [](WindowDescriptorType& w) { w.YResolution = 0; }},
      {"width 0", [](WindowDescriptorType& w) { w.Width = 0; }},
      {"width -5", [](WindowDescriptorType& w) { w.Width = -5; }},
      {"length 0", [](WindowDescriptorType& w) { w.Length = 0; }},
      {"length -1", [](WindowDescriptorType& w) { w.Length = -1; }},
      {"1 bit at 1000 dpi with option 1",
       [](WindowDescriptorType& w) {
         w.XResolution = w.YResolution = 1000;
         w.BitsPerPixel = 1;
         w.ImageComposition = 0;
         w.Option = 1;
       }},
      {"4 bits in the half-line mode",
       [](WindowDescriptorType& w) {
         w.BitsPerPixel = 4;
         w.Flags = 139;
       }},
  };
  for (const auto& c : windows) {
    SCOPED_TRACE(c.name);
    WindowDescriptorType w = GreyWindow();
    c.change(w);
    // The log is cleared for each case, so the check of logged 0x24 commands sees only this case's
    // traffic.
    sim().ClearLog();
    EXPECT_FALSE(t().SetWindow(w, 0, false));
    // The library refuses these windows itself with TRENNIC_INVALID_ARGUMENT, unlike the SCSI
    // refusals of the model limits.
    EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_INVALID_ARGUMENT);
    EXPECT_TRUE(sim().LogOf(0x24).empty()) << "refused before anything was sent";
  }
  // The open fixture object still checks its arguments: a record with no buffer and a null tone
  // table are both refused.
  rec.Buffer = nullptr;
  EXPECT_EQ(t().ReadData(&rec), READ_FAILED);
  EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_INVALID_ARGUMENT);
  EXPECT_FALSE(t().LoadTrcTable(nullptr));
  EXPECT_EQ(t().GetLastTrennicError(), TRENNIC_INVALID_ARGUMENT);
}

// A plain test without the fixture: with no simulated scanner attached, Open fails and records
// TRENNIC_NO_SCANNER.
TEST(OpenWithoutScanner, RecordsThatNoScannerWasFound) {
  CTrennic scanner;
  DeviceInfoType info{};
  ASSERT_FALSE(scanner.Open(info));
  EXPECT_EQ(scanner.GetLastTrennicError(), TRENNIC_NO_SCANNER);
}

// One and a half lines in each scaled mode: refused before anything is read, and the scan
// then delivers its whole window.
TEST_F(ScanOwnershipTest, ScaledModesRefuseAPartLineAndReadNothing) {
  // Each case gives the read mode its settings must select and the bytes in one output line: 192 *
  // 3 for colour, 192 for grey, 192 / 8 = 24 for 1 bit.
  const struct {
    const char* name;
    int mode, dpi, bits, composition, flags, lineBytes;
  } modes[] = {
      {"interpolated, 800 dpi colour", 1, 800, 24, 5, 131, 192 * 3},
      {"interpolated, 600 dpi colour", 1, 600, 24, 5, 131, 192 * 3},
      {"large scale, 1000 dpi grey", 3, 1000, 8, 2, 131, 192},
      {"large scale, 1000 dpi 1 bit", 3, 1000, 1, 0, 131, 192 / 8},
      {"half lines, 200 dpi colour", 3, 200, 24, 5, 139, 192 * 3},
      {"replicated, 800 dpi 1 bit", 4, 800, 1, 0, 139, 192 / 8},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    WindowDescriptorType w = GreyWindow(m.dpi, 192, 40);
    w.BitsPerPixel = m.bits;
    w.ImageComposition = m.composition;
    w.Flags = m.flags;
    ASSERT_TRUE(t().SetWindow(w, 0, false));
    ASSERT_EQ(t().GetReadMode(), m.mode);
    ASSERT_TRUE(t().StartScan());
    // The log is cleared after StartScan, so only reads made for the part-line request would show.
    sim().ClearLog();
    std::vector<unsigned char> block(static_cast<size_t>(m.lineBytes) * 2);
    // One and a half lines, for example 576 + 288 = 864 bytes for colour. ReturnedBytes starts at
    // 7 so that its reset to 0 can be seen.
    DataTransferType part{m.lineBytes + m.lineBytes / 2, block.data(), 7};
    EXPECT_EQ(t().ReadData(&part), READ_NOT_WHOLE_LINES);
    EXPECT_EQ(part.ReturnedBytes, 0);
    EXPECT_TRUE(sim().LogOf(0x28).empty()) << "nothing is read for a part line";
    ReadCompleteType last = READ_FAILED;
    // The refused request must have consumed nothing: all 40 lines still arrive, followed by the
    // end of the medium.
    EXPECT_EQ(ReadAll(t(), m.lineBytes, &last), 40L * m.lineBytes);
    EXPECT_EQ(last, READ_END_OF_MEDIUM);
  }
}

}  // namespace
}  // namespace orb::test
