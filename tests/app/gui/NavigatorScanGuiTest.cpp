// The navigator after scans with the simulated SCSI scanner, in the running main
// frame: what it paints is the written file reduced (ImageMagick reduces the file), at the
// file's proportions, whether the scan ran to the paper's end, was padded to the planned
// page, cut at the sheet's end or stopped; the screen shows what it composes; at
// whole-image zoom its frame lies on the picture's edges.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/sim/SimAttach.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/ScsiScanControl.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/NavigatorCheck.h"

namespace {

using namespace orb::page_ids;

struct Case {
  const char* name;
  int colourMode;  // 0 colour, 3 grey
  int sizeMode;    // 0 automatic width (to the paper's end), 2 custom
  int width;       // custom width, hundredths of an inch
  int length;      // custom length, hundredths of an inch
  const char* format;
  bool stop;       // Stop pressed while the sheet arrives
};

class NavigatorScan : public orbtest::FrameScanFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void DetachScanner() override { scanner_.reset(); }

  // The frame over a scanner holding a sheet of `widthIn` x `lengthIn` inches.
  CScanToolsPropPage* StartOverSheet(int widthIn, int lengthIn, double linesPerSecond) {
    orb::sim::SimScannerConfig config;
    config.sheet.paperWidth = widthIn * 1200;
    config.sheet.paperLength = lengthIn * 1200;
    scanner_.emplace(config);
    scanner_->scanner().InsertPaper();
    scanner_->scanner().SetReadPace(linesPerSecond);
    if (!StartFrame(true)) return nullptr;
    // The factory settings a new scanner loads come by a posted message, before the test's own.
    wxTheApp->ProcessPendingEvents();
    return CScanToolsPropPage::Current();
  }

  static void Choose(const Case& c, const std::string& out) {
    orb::SetTextField(ScanSettings.OutputFileName, out);
    ScanSettings.ColourMode = c.colourMode;
    ScanSettings.SizeMode = c.sizeMode;
    ScanSettings.CustomWidth = c.width;
    ScanSettings.CustomLength = c.length;
    ScanSettings.MaxWidth = 2000;
    ScanSettings.PaperEndDetection = 0;
    orb::SetTextField(ScanSettings.ResolutionText, "100 dpi");
    ScanSettings.ResolutionIndex = 0;
    const int kind = c.colourMode == 0 ? 0 : 3;
    const auto& names = orb::FormatNamesForKind(kind);
    const int index = static_cast<int>(std::find(names.begin(), names.end(), std::string(c.format)) - names.begin());
    ASSERT_LT(index, static_cast<int>(names.size())) << c.format;
    (c.colourMode == 0 ? ScanSettings.FormatIndexRgb : ScanSettings.FormatIndexGrey) = index;
  }

  std::optional<orb::sim::ScopedStiScanner> scanner_;
};

TEST_P(NavigatorScan, ShowsTheWrittenFileAfterTheScan) {
  const Case& c = GetParam();
  // A portrait sheet 7 x 13 inches on the scanner; the scan is 100 dpi.
  CScanToolsPropPage* page = StartOverSheet(7, 13, c.stop ? 300 : 0);
  ASSERT_TRUE(frame_ && page);
  MiscSettings.LengthUnit = 0;
  const std::string out = (data_.path() / (std::string("Scan-0001.") + (c.format == std::string("png") ? "png" : c.format == std::string("jpg") ? "jpg" : "tif"))).string();
  Choose(c, out);
  page->OnSetActive();
  page->PressButton(kScan);
  if (c.stop) {
    ASSERT_TRUE(orbtest::PumpUntil([&] { return frame_->ScsiControl().LinesReceived() > 400; }, 30000));
    page->PressButton(kScan);  // the Scan button stops a running scan
  }
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 60000)) << AppStatus.load();
  CViewThumbDlg* thumbs = frame_->ThumbDlg();
  ASSERT_TRUE(thumbs && thumbs->Navigator());
  orbtest::PumpUntil([] { return false; }, 100);

  // The document as it waits for the decision is the file the scan wrote.
  Screenshot(std::string("navigator-") + c.name + ".png", 20);
  orbtest::ExpectNavigatorShowsTheFile(*thumbs, out, data_.path(), c.name);

  page->PressButton(kReject);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(
    Scans, NavigatorScan,
    ::testing::Values(
        // To the paper's end: automatic width, the length known only when the sheet ends.
        Case{"openGrey", 3, 0, 0, 0, "tif-uncompressed", false},
        Case{"openColour", 0, 0, 0, 0, "tif-uncompressed", false},
        // A page longer than the sheet: the uncompressed TIFF is padded to the page.
        Case{"paddedGrey", 3, 2, 803, 1500, "tif-uncompressed", false},
        Case{"paddedColour", 0, 2, 641, 1500, "tif-uncompressed", false},
        // A page ending on the sheet, in a format that keeps the lines that came.
        Case{"wholeColour", 0, 2, 851, 1100, "png", false},
        Case{"cutAtTheSheetsEndJpeg", 0, 2, 850, 1500, "jpg", false},
        // Stopped while the sheet arrives.
        Case{"stoppedGrey", 3, 2, 701, 1200, "png", true},
        Case{"stoppedColour", 0, 2, 577, 1200, "tif-uncompressed", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
