// The navigator after scans with a simulated Kelvane scanner in the running main frame (over
// the network, as a network scanner is used): what it paints is the written file reduced
// (ImageMagick reduces the file), at the file's proportions, for a scan to the paper's end,
// a page longer than the sheet, a stopped scan and an ordinary page; at whole-image zoom its
// frame lies on the picture's edges.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/gui/MainFrame.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/sim/SimKelvane.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "scanning/kelvane/KelvaneScanControl.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/NavigatorCheck.h"
#include "tests/kelvane/NetworkScanner.h"

namespace {

using namespace orb::page_ids;

struct Case {
  const char* name;
  int colourMode;  // 0 colour, 3 grey
  int sizeMode;    // 0 automatic (to the paper's end), 2 custom
  int width;       // custom size, hundredths of an inch
  int length;
  int sheetInches;  // the sheet's length
  bool stop;        // Stop pressed while the sheet arrives
};

class KelvaneNavigator : public orbtest::FrameScanFixture, public ::testing::WithParamInterface<Case> {
 protected:
  std::unique_ptr<orb::sim::SimKelvaneServer> server_;
};

// Blocks of a few inches in steps of grey (colour: each channel its own step), so that a
// picture at another scale or shifted differs from the file in whole blocks.
uint8_t BlockSheet(int64_t line, int64_t index, int bytesPerPixel) {
  const int64_t px = index / bytesPerPixel, channel = index % bytesPerPixel;
  return static_cast<uint8_t>(((line / 350) * 5 + (px / 270) * 3 + channel * 2) % 7 * 36 + 20);
}

TEST_P(KelvaneNavigator, ShowsTheWrittenFileAfterTheScan) {
  const Case& c = GetParam();
  auto config = orb::sim::KelvaneConfigFor(2, "KelvaneRu Scanner", 21);
  const int bytesPerPixel = c.colourMode == 0 ? 3 : 1;
  config.sheet = [bytesPerPixel](int64_t line, int64_t index) { return BlockSheet(line, index, bytesPerPixel); };
  config.paperLengthPixels = config.opticalDpi * c.sheetInches;
  if (c.stop) config.linesPerSecond = 300;
  std::atomic<int> reads{0};
  config.afterEscape = [&reads](int32_t code) {
    if (code == orb::kelvane::kEscReadData) ++reads;
  };
  auto sim = std::make_shared<orb::sim::SimKelvane>(config);
  server_ = orb::kelvane::test::ServeOnNetwork(sim);
  ASSERT_TRUE(server_->Running()) << server_->Error();
  ASSERT_TRUE(StartFrame(true));
  wxTheApp->ProcessPendingEvents();  // the factory settings come before the test's own
  ASSERT_TRUE(frame_->KelvaneFamily());

  const std::string out = (data_.path() / "Scan-0001.tif").string();
  orb::SetTextField(ScanSettings.OutputFileName, out);
  ScanSettings.ColourMode = c.colourMode;
  const auto& names = orb::FormatNamesForKind(c.colourMode == 0 ? 0 : 3);
  const int tiff = static_cast<int>(std::find(names.begin(), names.end(), "tif-uncompressed") - names.begin());
  (c.colourMode == 0 ? ScanSettings.FormatIndexRgb : ScanSettings.FormatIndexGrey) = tiff;
  ScanSettings.OutputIsPlainTiff = 1;
  ScanSettings.SizeMode = c.sizeMode;
  ScanSettings.CustomWidth = c.width;
  ScanSettings.CustomLength = c.length;
  ScanSettings.ResolutionIndex = 0;
  orb::SetTextField(ScanSettings.ResolutionText, "100 dpi");
  CScanToolsPropPage* page = CScanToolsPropPage::Current();
  ASSERT_TRUE(page);
  page->PressButton(c.sizeMode == 0 ? kSizeAuto : kSizeCustom);
  ScanSettings.SizeMode = c.sizeMode;
  page->OnSetActive();
  page->PressButton(kScan);
  if (c.stop) {
    ASSERT_TRUE(orbtest::PumpUntil([&] { return reads.load() >= 4; }, 30000));
    ASSERT_EQ(AppStatus.load() & 3, 1);
    page->PressButton(kScan);  // the page's Scan button stops a running scan
  }
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 60000)) << AppStatus.load();
  if (c.stop) {
    EXPECT_TRUE(frame_->KelvaneControl().LastResult().cut);
  }
  CViewThumbDlg* thumbs = frame_->ThumbDlg();
  ASSERT_TRUE(thumbs && thumbs->Navigator());
  orbtest::PumpUntil([] { return false; }, 100);

  Screenshot(std::string("kelvane-navigator-") + c.name + ".png", 20);
  orbtest::ExpectNavigatorShowsTheFile(*thumbs, out, data_.path(), c.name);

  page->PressButton(kReject);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(
    Scans, KelvaneNavigator,
    ::testing::Values(
        // Automatic: the 36 x 48 inch sheet to its end (3600 x 4800 at 100 dpi).
        Case{"openGrey", 3, 0, 0, 0, 48, false},
        // An ordinary page of 848 x 1100 pixels.
        Case{"pageColour", 0, 2, 848, 1100, 48, false},
        // A page longer than a 10-inch sheet: the uncompressed TIFF is padded to the page.
        Case{"paddedGrey", 3, 2, 1200, 1500, 10, false},
        // Stopped while the sheet arrives.
        Case{"stoppedColour", 0, 2, 800, 3000, 48, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
