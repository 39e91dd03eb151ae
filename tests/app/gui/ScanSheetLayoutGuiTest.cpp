// The scan sheet in the running main frame at the smallest screen the program supports and
// at a large one, in each scan state: on every page every shown control lies wholly inside
// its page and inside what the sheet shows (the sheet never scrolls sideways), no two
// controls overlap and none is squeezed below the size it needs; a field of the scan output
// page that takes the focus leaves Scan (Stop), Accept and Reject in view.
#include <gtest/gtest.h>
#include <wx/control.h>
#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/gui/MainFrame.h"
#include "common/AppGlobals.h"
#include "common/ResourceIds.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/ScannerEntryPoints.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "platform/sim/SimKelvane.h"

namespace {

using namespace orb::page_ids;
using orbtest::InsideClientArea;
using orbtest::ShownControls;

struct ScreenCase {
  int width, height;
  bool kelvane;  // a Kelvane scanner attached (its page shows fewer controls in the first row)
};
void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << (c.kelvane ? " kelvane" : "");
}

class ScanSheetLayout : public orbtest::MainFrameFixture, public ::testing::WithParamInterface<ScreenCase> {
 protected:
  void SetUp() override {
    orb::SetScanningEntryPoints({});
    if (GetParam().kelvane)
      kelvane_ = std::make_unique<orb::sim::ScopedKelvaneWia>(
          std::make_shared<orb::sim::SimKelvane>(orb::sim::KelvaneConfigFor(1, "Kelvane Bn Scanner", 4)));
    ASSERT_NO_FATAL_FAILURE(StartFrame({.size = wxSize(GetParam().width, GetParam().height)}));
    if (GetParam().kelvane) {
      ASSERT_EQ(g_bScannerPresent.load(), 1);
      ASSERT_EQ(ScanSettings.ScannerType, 80);
    }
    sheet_ = frame_->ScanSheet();
    ASSERT_TRUE(sheet_);
    page_ = CScanToolsPropPage::Current();
    ASSERT_TRUE(page_);
    // A custom size shows the most fields: the width, length and offset boxes; the output
    // name is as long as a first start's.
    ScanSettings.SizeMode = 2;
    const std::filesystem::path images = data_.path() / "Documents" / "Orbalon" / "images";
    std::filesystem::create_directories(images);
    orb::SetTextField(ScanSettings.OutputFileName, (images / "Scan-0001.tif").string());
    SetScanState(orb::ScanState::Idle);
  }
  void TearDown() override {
    AppStatus = 0;
    MainFrameFixture::TearDown();
    kelvane_.reset();
    orb::SetScanningEntryPoints({});
  }
  // Paper size instead of a custom size: the page's first row is at its shortest.
  void ChoosePaperSize() {
    ScanSettings.SizeMode = 1;
    page_->OnSetActive();
    orbtest::PumpUntil([] { return false; }, 30);
  }
  // The output name's field shows the whole name.
  void ExpectWholeName() {
    auto* name = dynamic_cast<wxTextCtrl*>(page_->ControlWindow(kFileName));
    ASSERT_TRUE(name && name->IsShownOnScreen());
    const int needs = name->GetSizeFromTextSize(name->GetTextExtent(name->GetValue()).x).x;
    EXPECT_GE(name->GetSize().x, needs) << name->GetValue().utf8_string() << ": " << name->GetSize().x << " of "
                                        << needs << " px";
  }
  void SetScanState(orb::ScanState state) {
    orb::SetScanState(state);
    page_->OnSetActive();
    orbtest::PumpUntil([] { return false; }, 30);
  }
  void ChoosePage(int index) {
    sheet_->GetTabControl()->SetSelection(static_cast<size_t>(index));
    orbtest::PumpUntil([] { return false; }, 30);
  }
  // Whatever the page, the sheet shows it whole without a sideways scroll. Returns the
  // lowest bottom edge of its controls on the screen.
  int ExpectPageFits(int index) {
    SCOPED_TRACE("page " + std::to_string(index));
    wxWindow* page = sheet_->GetPage(index);
    EXPECT_TRUE(page && page->IsShownOnScreen());
    if (!page) return 0;
    int x = -1, y = -1;
    sheet_->GetViewStart(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_LE(sheet_->GetVirtualSize().x, sheet_->GetClientSize().x);
    std::vector<wxWindow*> controls;
    ShownControls(page, &controls);
    EXPECT_GT(controls.size(), 3u);
    int lowest = 0;
    for (wxWindow* c : controls) {
      lowest = std::max(lowest, c->GetScreenRect().GetBottom());
      EXPECT_TRUE(InsideClientArea(c, page)) << orbtest::DescribeWindow(c);
      EXPECT_TRUE(InsideClientArea(c, sheet_)) << orbtest::DescribeWindow(c);
    }
    for (size_t i = 0; i < controls.size(); ++i) {
      for (size_t j = i + 1; j < controls.size(); ++j) {
        EXPECT_FALSE(controls[i]->GetScreenRect().Intersects(controls[j]->GetScreenRect()))
            << orbtest::DescribeWindow(controls[i]) << " overlaps " << orbtest::DescribeWindow(controls[j]);
      }
    }
    for (const std::string& s : orbtest::SqueezedControls(page)) ADD_FAILURE() << "squeezed: " << s;
    return lowest;
  }

  CScanPropSheet* sheet_ = nullptr;
  CScanToolsPropPage* page_ = nullptr;
  std::unique_ptr<orb::sim::ScopedKelvaneWia> kelvane_;
};

TEST_P(ScanSheetLayout, EveryControlOfEveryPageIsWholeAndInView) {
  ASSERT_TRUE(page_->ControlWindow(kWidth)->IsShownOnScreen());
  for (orb::ScanState state : {orb::ScanState::Idle, orb::ScanState::Scanning, orb::ScanState::DecisionPending}) {
    SCOPED_TRACE("scan state " + std::to_string(static_cast<int>(state)));
    ChoosePage(CScanPropSheet::kScanOutput);
    SetScanState(state);
    int lowest = 0;
    for (int i = 0; i < CScanPropSheet::kPageCount; ++i) {
      ChoosePage(i);
      lowest = std::max(lowest, ExpectPageFits(i));
    }
    // The sheet is no taller than its tallest page needs: the documents keep the rest.
    const int below = sheet_->ClientToScreen(wxPoint(0, sheet_->GetClientSize().y)).y - lowest;
    EXPECT_LE(below, 2 * sheet_->GetCharHeight());
    ChoosePage(CScanPropSheet::kScanOutput);
    ExpectWholeName();
  }
  // With a paper size the first row is shortest: the name still shows whole and every
  // control of the page stays whole and apart.
  ChoosePage(CScanPropSheet::kScanOutput);
  SetScanState(orb::ScanState::Idle);
  ChoosePaperSize();
  ExpectPageFits(CScanPropSheet::kScanOutput);
  ExpectWholeName();
  if (const char* dir = std::getenv("ORB_SCREENSHOT_DIR")) {
    const ScreenCase c = GetParam();
    const std::string name = std::string(dir) + "/scan-page-" + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + (c.kelvane ? "-kelvane" : "-none") + ".png";
    (void)std::system(("import -window root '" + name + "'").c_str());
  }
}

TEST_P(ScanSheetLayout, AFieldTakingTheFocusLeavesTheScanButtonsInView) {
  wxUIActionSimulator sim;
  for (orb::ScanState state : {orb::ScanState::Idle, orb::ScanState::DecisionPending}) {
    SCOPED_TRACE("scan state " + std::to_string(static_cast<int>(state)));
    ChoosePage(CScanPropSheet::kScanOutput);
    SetScanState(state);
    std::vector<int> buttons = {kScan};
    if (state == orb::ScanState::DecisionPending) buttons = {kScan, kAccept, kReject};
    for (int field : {kFileName, kWidth, kLength, kResolution}) {
      wxWindow* edit = page_->ControlWindow(field);
      ASSERT_TRUE(edit);
      if (!edit->IsShownOnScreen() || !edit->IsEnabled()) continue;
      SCOPED_TRACE("field " + std::to_string(field));
      // As a click gives it: without a window manager the keys go to the window under the pointer.
      sim.MouseMove(edit->GetScreenRect().GetPosition() + wxPoint(4, 4));
      frame_->Raise();
      edit->SetFocus();
      ASSERT_TRUE(orbtest::PumpUntil([&] {
        const wxWindow* f = wxWindow::FindFocus();
        return f && (f == edit || f->GetParent() == edit);
      }, 500));
      orbtest::PumpUntil([] { return false; }, 20);
      int x = -1, y = -1;
      sheet_->GetViewStart(&x, &y);
      EXPECT_EQ(x, 0);
      EXPECT_EQ(y, 0);
      EXPECT_TRUE(InsideClientArea(edit, sheet_));
      for (int id : buttons) {
        wxWindow* button = page_->ControlWindow(id);
        ASSERT_TRUE(button);
        // A Kelvane scanner's page offers Accept and Reject in place of Scan while a scan waits.
        if (GetParam().kelvane && !button->IsShown()) continue;
        ASSERT_TRUE(button->IsShownOnScreen()) << id;
        EXPECT_TRUE(InsideClientArea(button, sheet_)) << id;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScanSheetLayout,
                         ::testing::Values(ScreenCase{1280, 800, false}, ScreenCase{1600, 1200, false},
                                           ScreenCase{1280, 800, true}, ScreenCase{1600, 1200, true}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  (info.param.kelvane ? "Kelvane" : "");
                         });

}  // namespace
