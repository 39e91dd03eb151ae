// The main frame with an image at the smallest screen the program supports and at a large
// one: every control of the view sheet's presets, settings and connection pages lies wholly
// inside its page and inside what the sheet shows, each label at no less than its own size;
// and no window anywhere in the frame (scan sheet, view sheet, thumbnail dialog) shows the
// general "no help" tip in either tooltip mode: a control has its own text or none, and a
// field's label shows the field's.
#include <gtest/gtest.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/FrameRules.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/LanguageModule.h"
#include "common/ToolTipText.h"
#include "common/gui/WndWithToolTip.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "scanning/ScannerEntryPoints.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace {

using orbtest::InsideClientArea;
using orbtest::ShownControls;

class FrameLayout : public orbtest::MainFrameFixture, public ::testing::WithParamInterface<wxSize> {
 protected:
  void SetUp() override {
    orb::SetScanningEntryPoints({});
    ASSERT_NO_FATAL_FAILURE(StartFrame({.size = GetParam()}));
    // An odd-sized colour image, as a user opens one.
    const std::string path = Path("page.png");
    ASSERT_EQ(std::system(("convert -size 601x401 -seed 4 plasma: -depth 8 '" + path + "'").c_str()), 0);
    doc_ = OpenSilently(path);
    ASSERT_TRUE(doc_);
    doc_->SetDiscardChanges(true);
    orbtest::PumpUntil([&] { return orbtest::Shown(doc_->WorkingImage()).bitmaps[2] != nullptr; });
    ASSERT_EQ(frame_->GetSize(), GetParam());
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    MiscSettings = orb::MiscSettingsRecord();
  }
  COrbalonDoc* doc_ = nullptr;
};

TEST_P(FrameLayout, EveryControlOfTheViewSheetsOwnPagesIsWholeAndInView) {
  CViewPropSheet* sheet = frame_->ViewSheet();
  ASSERT_TRUE(sheet);
  for (int index : {orb::kPagePresets, orb::kPageSettings, orb::kPageConnection}) {
    SCOPED_TRACE("page " + std::to_string(index));
    sheet->SetActivePage(index);
    orbtest::PumpUntil([] { return false; }, 30);
    wxWindow* page = sheet->GetPage(index);
    ASSERT_TRUE(page && page->IsShownOnScreen());
    // A page may scroll up and down in its tab, never sideways.
    wxWindow* shown = sheet->GetTabControl()->GetCurrentPage();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(InsideClientArea(shown, sheet));
    std::vector<wxWindow*> controls;
    ShownControls(page, &controls);
    ASSERT_GT(controls.size(), 1u);
    for (wxWindow* c : controls) {
      SCOPED_TRACE(orbtest::DescribeWindow(c));
      EXPECT_TRUE(InsideClientArea(c, page));
      EXPECT_TRUE(InsideClientArea(c, shown, dynamic_cast<wxScrolledWindow*>(shown) != nullptr));
      EXPECT_TRUE(InsideClientArea(c, sheet, true));
      if (dynamic_cast<wxStaticText*>(c)) {
        EXPECT_GE(c->GetSize().x, c->GetBestSize().x);
        EXPECT_GE(c->GetSize().y, c->GetBestSize().y);
      }
    }
    for (const std::string& s : orbtest::SqueezedControls(page)) ADD_FAILURE() << "squeezed: " << s;
  }
}

TEST_P(FrameLayout, NoWindowOfTheFrameShowsTheGeneralTip) {
  const wxString general = wxString::FromUTF8(orb::LoadString(orb::kToolTipFallbackId));
  ASSERT_FALSE(general.empty());
  // Every page of both sheets made and shown once, as a user's clicks make them.
  for (int i = 0; i < frame_->ViewSheet()->GetPageCount(); ++i) frame_->ViewSheet()->SetActivePage(i);
  for (size_t i = 0; i < frame_->ScanSheet()->GetTabControl()->GetPageCount(); ++i)
    frame_->ScanSheet()->GetTabControl()->SetSelection(i);
  orbtest::PumpUntil([] { return false; }, 30);
  for (int mode : {1, 2}) {
    MiscSettings.TooltipMode = mode;
    orb::gui::ReapplyToolTips(mode);
    std::vector<std::string> faults;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
      const wxString tip = w->GetToolTipText();
      if (!tip.empty() && tip.StartsWith(general.BeforeLast('.'))) faults.push_back(orbtest::DescribeWindow(w));
      for (wxWindow* child : w->GetChildren()) walk(child);
    };
    walk(frame_->ScanSheet());
    walk(frame_->ViewSheet());
    if (frame_->ThumbDlg()) walk(frame_->ThumbDlg());
    for (const std::string& f : faults) ADD_FAILURE() << "mode " << mode << ": " << f;
    // The custom area's labels show their fields' tips, not another text of the same id.
    CScanToolsPropPage* scan = CScanToolsPropPage::Current();
    ASSERT_TRUE(scan);
    using namespace orb::page_ids;
    for (auto [label, field] : {std::pair{kWidthLabel, kWidth}, std::pair{kLengthLabel, kLength},
                                std::pair{kLeftLabel, kLeft}, std::pair{kTopLabel, kTop}}) {
      ASSERT_TRUE(scan->ControlWindow(label) && scan->ControlWindow(field)) << label;
      EXPECT_FALSE(scan->ControlWindow(field)->GetToolTipText().empty()) << field;
      EXPECT_EQ(scan->ControlWindow(label)->GetToolTipText(), scan->ControlWindow(field)->GetToolTipText()) << label;
    }
  }
  MiscSettings.TooltipMode = orb::MiscSettingsRecord().TooltipMode;
  orb::gui::ReapplyToolTips(MiscSettings.TooltipMode);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameLayout, ::testing::Values(wxSize(1280, 800), wxSize(1600, 1200)),
                         [](const ::testing::TestParamInfo<wxSize>& info) {
                           return std::to_string(info.param.x) + "x" + std::to_string(info.param.y);
                         });

}  // namespace
