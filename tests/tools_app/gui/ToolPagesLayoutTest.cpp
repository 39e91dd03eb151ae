// The tool pages of both tool tabs in the program's main frame at 1280 x 800 and
// 1600 x 1200: every control of every page lies inside its page and within the tab's
// width, each label shows its whole text, no window of the tabs shows the general "no
// help" tip, and the tool buttons keep their places while tools are chosen, closed and
// switched on.
#include <gtest/gtest.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <map>
#include <string>
#include <vector>

#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "common/LanguageModule.h"
#include "common/ToolTipText.h"
#include "common/gui/WndWithToolTip.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "scanning/ScannerEntryPoints.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolPage.h"
#include "tools/gui/sheet/ToolsPropPages.h"

namespace {

using namespace orb::tools;

constexpr int kToolsTab = 1, kOtherTab = 2;
const int kToolsTabTools[] = {kToolDeskew, kToolDespeckle, kToolCrop,    kToolBrightCont, kToolBWPoint,
                              kToolPalette, kToolSharpen,  kToolGamma,   kToolDescreen,   kToolRotate90,
                              kToolMirror,  kToolInvert,   kToolReduceRes, kToolThreshold};
const int kOtherTabTools[] = {kToolEditor, kToolIndex, kToolColorClass, kToolJoin, kToolSplit};

std::string SizeName(const wxSize& s) { return std::to_string(s.x) + "x" + std::to_string(s.y); }

class ToolPagesLayout : public orbtest::MainFrameFixture, public ::testing::WithParamInterface<wxSize> {
 protected:
  void SetUp() override {
    orb::SetScanningEntryPoints({});
    StartFrame({.size = GetParam()});
    // Join and split are offered while the scanner senses the paper's end.
    ScanSettings.PaperEndDetection = 1;
    const std::string path = Path("page.tif");
    ASSERT_EQ(std::system(("convert -size 601x401 -seed 4 plasma: -depth 8 -compress none '" + path + "'").c_str()), 0);
    doc_ = OpenSilently(path);
    ASSERT_TRUE(doc_);
    orbtest::PumpUntil([&] { return orbtest::Shown(doc_->WorkingImage()).bitmaps[2] != nullptr; });
    ASSERT_EQ(frame_->GetSize(), GetParam());
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    ScanSettings = orb::ScanSettingsRecord();
  }

  CToolHostPage* Tab(int index) {
    frame_->ViewSheet()->SetActivePage(index);
    orbtest::PumpUntil([] { return false; }, 20);
    auto* host = dynamic_cast<CToolHostPage*>(frame_->ViewSheet()->GetPage(index));
    if (auto* other = dynamic_cast<COtherToolsPropPage*>(host)) other->OnSetActive();
    orbtest::PumpUntil([] { return false; }, 20);
    return host;
  }

  // Shows the page of `tool` on `host` (whether or not the image offers its button).
  static CToolPage* Show(CToolHostPage* host, int tool) {
    if (host->ActiveTool() != tool) host->OnToolButton(tool);
    orbtest::PumpUntil([] { return false; }, 20);
    return host->Page(tool);
  }

  // Whole-screen picture for the report, when ORB_SCREENSHOT_DIR names a folder.
  static void Screen(const std::string& name) {
    if (const char* dir = std::getenv("ORB_SCREENSHOT_DIR")) {
      orbtest::PumpUntil([] { return false; }, 30);
      std::system(("import -window root '" + std::string(dir) + "/" + name + "'").c_str());
    }
  }

  // Every shown control under `w`.
  static void Controls(wxWindow* w, std::vector<wxWindow*>* out) {
    for (wxWindow* child : w->GetChildren()) {
      if (!child->IsShown()) continue;
      if (dynamic_cast<wxControl*>(child)) out->push_back(child);
      Controls(child, out);
    }
  }

  // The screen rectangles of the tab's shown tool buttons.
  static std::map<int, wxRect> ButtonPlaces(CToolHostPage* host, const int* tools, size_t n) {
    std::map<int, wxRect> places;
    for (size_t i = 0; i < n; ++i) {
      wxToggleButton* b = host->Button(tools[i]);
      if (b && b->IsShown()) places[tools[i]] = b->GetScreenRect();
    }
    return places;
  }

  COrbalonDoc* doc_ = nullptr;
};

// Each page whole: inside its page, within the tab's width, at no less than its own size.
TEST_P(ToolPagesLayout, EveryControlOfEveryToolPageIsWholeAndInPlace) {
  const std::string size = SizeName(GetParam());
  for (auto [tab, tools, n] : {std::tuple{kToolsTab, kToolsTabTools, std::size(kToolsTabTools)},
                               std::tuple{kOtherTab, kOtherTabTools, std::size(kOtherTabTools)}}) {
    CToolHostPage* host = Tab(tab);
    ASSERT_TRUE(host);
    for (size_t i = 0; i < n; ++i) {
      const int tool = tools[i];
      SCOPED_TRACE(size + " tool " + std::to_string(tool));
      CToolPage* page = Show(host, tool);
      if (!page) continue;  // a tool without a page of its own
      ASSERT_TRUE(page->IsShownOnScreen());
      Screen(size + "-" + std::to_string(tool) + ".png");
      EXPECT_TRUE(orbtest::InsideClientArea(page, host, true));
      std::vector<wxWindow*> controls;
      Controls(page, &controls);
      ASSERT_FALSE(controls.empty());
      for (wxWindow* c : controls) {
        SCOPED_TRACE(std::to_string(c->GetId()) + " '" + std::string(c->GetLabel().utf8_str()) + "'");
        EXPECT_TRUE(orbtest::InsideClientArea(c, page));
        EXPECT_TRUE(orbtest::InsideClientArea(c, host, true));
        if (dynamic_cast<wxStaticText*>(c)) {
          EXPECT_GE(c->GetSize().x, c->GetBestSize().x);
          EXPECT_GE(c->GetSize().y, c->GetBestSize().y);
        }
      }
      for (const std::string& s : orbtest::SqueezedControls(page)) ADD_FAILURE() << s;
      // A page taller than its frame scrolls: at the bottom its lowest control shows whole.
      auto* frame = dynamic_cast<wxScrolledWindow*>(page->GetParent());
      ASSERT_TRUE(frame);
      wxWindow* lowest = *std::max_element(controls.begin(), controls.end(), [](wxWindow* a, wxWindow* b) {
        return a->GetRect().GetBottom() < b->GetRect().GetBottom();
      });
      frame->Scroll(0, frame->GetVirtualSize().y);
      orbtest::PumpUntil([] { return false; }, 10);
      EXPECT_TRUE(orbtest::InsideClientArea(lowest, frame)) << "lowest control " << lowest->GetId();
      if (frame->GetViewStart().y > 0) Screen(size + "-" + std::to_string(tool) + "-scrolled.png");
      frame->Scroll(0, 0);
    }
  }
}

// No window of either tab, labels and frames included, shows the general "no help" tip: a
// control has its own text or none.
TEST_P(ToolPagesLayout, NoWindowOfTheToolTabsShowsTheGeneralTip) {
  for (int mode : {1, 2}) {
    MiscSettings.TooltipMode = mode;
    orb::gui::ReapplyToolTips(mode);
    const wxString general = wxString::FromUTF8(orb::LoadString(orb::kToolTipFallbackId));
    ASSERT_FALSE(general.empty());
    std::vector<std::string> faults;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
      const wxString tip = w->GetToolTipText();
      if (!tip.empty() && tip.StartsWith(general.BeforeLast('.')))
        faults.push_back(std::to_string(w->GetId()) + " " + wxString(w->GetClassInfo()->GetClassName()).utf8_string() + " '" +
                         w->GetLabel().utf8_string() + "'");
      for (wxWindow* child : w->GetChildren()) walk(child);
    };
    for (int tab : {kToolsTab, kOtherTab}) walk(Tab(tab));
    for (const std::string& f : faults) ADD_FAILURE() << "mode " << mode << ": " << f;
  }
  MiscSettings.TooltipMode = orb::MiscSettingsRecord().TooltipMode;
  orb::gui::ReapplyToolTips(MiscSettings.TooltipMode);
}

// The buttons stay where they are when clicked (a tool opened, another one, the open one
// closed) and when a tool is switched on (its button carries the mark).
TEST_P(ToolPagesLayout, ToolButtonsKeepTheirPlacesWhenClicked) {
  wxUIActionSimulator sim;
  for (auto [tab, tools, n] : {std::tuple{kToolsTab, kToolsTabTools, std::size(kToolsTabTools)},
                               std::tuple{kOtherTab, kOtherTabTools, std::size(kOtherTabTools)}}) {
    CToolHostPage* host = Tab(tab);
    ASSERT_TRUE(host);
    const std::map<int, wxRect> before = ButtonPlaces(host, tools, n);
    ASSERT_GT(before.size(), 2u);
    auto click = [&](int tool, int expectActive) {
      const wxRect r = host->Button(tool)->GetScreenRect();
      sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
      orbtest::PumpUntil([] { return false; }, 10);
      sim.MouseClick();
      return orbtest::PumpUntil([&] { return host->ActiveTool() == expectActive; });
    };
    for (const auto& [tool, place] : before) {
      SCOPED_TRACE(SizeName(GetParam()) + " after clicking " + std::to_string(tool));
      ASSERT_TRUE(click(tool, tool));
      orbtest::PumpUntil([] { return false; }, 10);
      EXPECT_EQ(ButtonPlaces(host, tools, n), before);
    }
    // The open tool's button closes it.
    const int last = before.rbegin()->first;
    ASSERT_TRUE(click(last, 0));
    EXPECT_EQ(ButtonPlaces(host, tools, n), before);
  }
  // A tool switched on: its button shows the mark in the same place.
  CToolHostPage* tools = Tab(kToolsTab);
  const std::map<int, wxRect> before = ButtonPlaces(tools, kToolsTabTools, std::size(kToolsTabTools));
  CToolPage* bright = Show(tools, kToolBrightCont);
  ASSERT_TRUE(bright);
  wxWindow* toggleWindow = bright->FindWindow(IDC_TOOL_ENABLE);
  ASSERT_TRUE(toggleWindow);
  const wxRect r = toggleWindow->GetScreenRect();
  sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
  orbtest::PumpUntil([] { return false; }, 10);
  sim.MouseClick();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return tools->ShowsEnabled(kToolBrightCont); }));
  orbtest::PumpUntil([] { return false; }, 10);
  EXPECT_EQ(ButtonPlaces(tools, kToolsTabTools, std::size(kToolsTabTools)), before);
  Screen(SizeName(GetParam()) + "-switched-on.png");
  BrightContSettings = orb::BrightContRecord();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ToolPagesLayout, ::testing::Values(wxSize(1280, 800), wxSize(1600, 1200)),
                         [](const ::testing::TestParamInfo<wxSize>& info) { return SizeName(info.param); });

}  // namespace
