// The other tools tab in the running main frame: after layout every Browse button of the
// outside editor and indexer pages lies wholly inside its page and inside the tab, at no
// less than its own size; the split line over a fresh scan is drawn with the names of both
// pages beside it in the toolkit's font, and nothing else.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/docmdi.h>
#include <wx/image.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/FrameRules.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "common/AppGlobals.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "scanning/ScannerEntryPoints.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ToolTable.h"
#include "tools/ToolViewHooks.h"
#include "tools/gui/ToolPage.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tools/transform/Split.h"

namespace {

using namespace orb::tools;

constexpr int kBrowseProgram = 1019;
constexpr int kBrowseProject = 1322;

using orbtest::InsideClientArea;

class OtherToolsTab : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    EditorSettings = orb::EditorRecord();
    IndexSettings = orb::IndexRecord();
    AcceptAs2ImagesSettings = {};
    orb::SetScanningEntryPoints({});
    StartFrame();
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    AcceptAs2ImagesSettings = {};
    ScanSettings = orb::ScanSettingsRecord();
  }
  COtherToolsPropPage* OpenOtherTools() {
    frame_->ViewSheet()->SetActivePage(orb::kPageOtherTools);
    orbtest::PumpUntil([] { return false; }, 20);
    return dynamic_cast<COtherToolsPropPage*>(frame_->ViewSheet()->GetPage(orb::kPageOtherTools));
  }
};

TEST_F(OtherToolsTab, BrowseButtonsLieInsideTheirPages) {
  COtherToolsPropPage* tab = OpenOtherTools();
  ASSERT_TRUE(tab);
  struct Case {
    int tool;
    int browse;
  } cases[] = {{kToolEditor, kBrowseProgram}, {kToolIndex, kBrowseProgram}, {kToolIndex, kBrowseProject}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tool) + " " + std::to_string(c.browse));
    if (tab->ActiveTool() != c.tool) tab->OnToolButton(c.tool);
    orbtest::PumpUntil([] { return false; }, 20);
    CToolPage* page = tab->Page(c.tool);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->IsShownOnScreen());
    auto* browse = dynamic_cast<wxButton*>(page->FindWindow(c.browse));
    ASSERT_TRUE(browse);
    EXPECT_TRUE(orbtest::InsideClientArea(browse, page));
    EXPECT_TRUE(orbtest::InsideClientArea(browse, tab));
    // Never squeezed below the size the button asks for.
    EXPECT_GE(browse->GetSize().x, browse->GetBestSize().x);
    EXPECT_GE(browse->GetSize().y, browse->GetBestSize().y);
    // The path edit beside it keeps room to show a path.
    auto* edit = dynamic_cast<wxTextCtrl*>(page->FindWindow(browse->GetId() == kBrowseProgram ? 1291 : 1292));
    ASSERT_TRUE(edit);
    EXPECT_TRUE(orbtest::InsideClientArea(edit, page));
    EXPECT_GE(edit->GetSize().x, 3 * edit->GetCharWidth());
  }
}

// Every tool button stays where it is whatever image is open (none, colour, grey, black and
// white): the rows never move under the pointer. The Colours button is offered for colour
// images only, disabled otherwise; a click on Join, aimed where it stood without an image,
// opens Join.
TEST_F(OtherToolsTab, EveryButtonKeepsItsPlaceAndOnlyWhatAppliesIsEnabled) {
  frame_->SetSize(1280, 800);
  ScanSettings.PaperEndDetection = 1;
  COtherToolsPropPage* tab = OpenOtherTools();
  ASSERT_TRUE(tab);
  tab->OnSetActive();
  orbtest::PumpUntil([] { return false; }, 20);
  const int tools[] = {kToolEditor, kToolIndex, kToolColorClass, kToolJoin, kToolSplit};
  auto places = [&] {
    std::vector<wxRect> r;
    for (int id : tools) r.push_back(tab->Button(id) && tab->Button(id)->IsShown() ? tab->Button(id)->GetScreenRect() : wxRect());
    return r;
  };
  ASSERT_TRUE(tab->Button(kToolColorClass));
  const std::vector<wxRect> before = places();
  for (const wxRect& r : before) ASSERT_FALSE(r.IsEmpty());
  struct Case {
    const char* kind;
    const char* make;
    bool colours;
  } const cases[] = {{"colour", "-size 61x43 plasma: -depth 8", true},
                     {"grey", "-size 61x43 gradient:white-black -colorspace Gray -depth 8", false},
                     {"black and white", "-size 61x43 pattern:checkerboard -monochrome", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = (files_.path() / (std::string(c.kind) + ".tif")).string();
    ASSERT_EQ(std::system(("convert " + std::string(c.make) + " '" + path + "'").c_str()), 0);
    COrbalonDoc* doc = OpenSilently(path);
    ASSERT_TRUE(doc);
    orbtest::PumpUntil([] { return false; }, 30);
    EXPECT_EQ(places(), before);
    EXPECT_EQ(tab->Button(kToolColorClass)->IsEnabled(), c.colours);
    std::printf("%s: Colours %s at %d,%d; Join at %d,%d\n", c.kind, c.colours ? "enabled" : "disabled",
                before[2].x, before[2].y, before[3].x, before[3].y);
    if (std::string(c.kind) == "grey") {
      // The pointer where Join stood without an image: it is Join that opens.
      wxUIActionSimulator sim;
      const wxPoint at = before[3].GetPosition() + wxPoint(before[3].width / 2, before[3].height / 2);
      sim.MouseMove(at);
      orbtest::PumpUntil([] { return false; }, 30);
      sim.MouseClick();
      EXPECT_TRUE(orbtest::PumpUntil([&] { return tab->ActiveTool() == kToolJoin; }, 2000)) << tab->ActiveTool();
    }
    doc->SetDiscardChanges(true);
    manager_->CloseDocument(doc, true);
    orbtest::PumpUntil([] { return false; }, 30);
  }
}

// At 1280 x 800 with an image open, the tools tab is shorter than most of its pages: the
// whole tab scrolls (its tool buttons with the page, not the page alone), and scrolled down
// every page shows its Apply button inside the part of the tab on the screen.
TEST_F(OtherToolsTab, EveryToolPagesApplyComesIntoSightWithTheWholeTabScrolling) {
  frame_->SetSize(1280, 800);
  const std::string path = (files_.path() / "page.tif").string();
  ASSERT_EQ(std::system(("convert -size 301x203 gradient:white-black -colorspace Gray -depth 8 '" + path + "'").c_str()), 0);
  COrbalonDoc* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  doc->SetDiscardChanges(true);
  frame_->ViewSheet()->SetActivePage(orb::kPageTools);
  orbtest::PumpUntil([] { return false; }, 30);
  auto* tab = dynamic_cast<CToolHostPage*>(frame_->ViewSheet()->GetPage(orb::kPageTools));
  ASSERT_TRUE(tab);
  for (int tool : {kToolDeskew, kToolDespeckle, kToolCrop, kToolBrightCont, kToolBWPoint, kToolPalette, kToolSharpen,
                   kToolGamma, kToolDescreen, kToolRotate90, kToolMirror, kToolInvert, kToolReduceRes, kToolThreshold}) {
    SCOPED_TRACE(tool);
    if (tab->ActiveTool() != tool) tab->OnToolButton(tool);
    orbtest::PumpUntil([] { return false; }, 30);
    CToolPage* page = tab->Page(tool);
    if (!page) continue;
    wxWindow* apply = page->FindWindow(wxID_OK);
    if (!apply) continue;
    auto* scrolled = wxDynamicCast(page->GetParent(), wxScrolledWindow);
    ASSERT_TRUE(scrolled);
    // The tool buttons scroll with the page.
    ASSERT_TRUE(tab->Button(tool));
    EXPECT_EQ(tab->Button(tool)->GetParent(), scrolled);
    int unitX = 0, unitY = 0;
    scrolled->GetScrollPixelsPerUnit(&unitX, &unitY);
    const wxRect seen = scrolled->GetScreenRect().Intersect(frame_->GetScreenRect());
    if (!seen.Contains(apply->GetScreenRect()) && unitY > 0) {
      const int below = apply->GetScreenRect().GetBottom() - seen.GetBottom();
      int x = 0, y = 0;
      scrolled->GetViewStart(&x, &y);
      scrolled->Scroll(0, y + (below + unitY + 4) / unitY);
      orbtest::PumpUntil([] { return false; }, 30);
    }
    const wxRect at = apply->GetScreenRect();
    std::printf("tool %d: Apply at %d,%d; the tab shows %d,%d %dx%d\n", tool, at.x, at.y, seen.x, seen.y, seen.width,
                seen.height);
    EXPECT_TRUE(seen.Contains(at));
    scrolled->Scroll(0, 0);
  }
}

// Pixels that differ between two pictures inside [left, right) x [top, bottom).
int Differing(const wxImage& a, const wxImage& b, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, a.GetHeight()); ++y)
    for (int x = std::max(left, 0); x < std::min(right, a.GetWidth()); ++x)
      n += a.GetRed(x, y) != b.GetRed(x, y) || a.GetGreen(x, y) != b.GetGreen(x, y) || a.GetBlue(x, y) != b.GetBlue(x, y);
  return n;
}

TEST_F(OtherToolsTab, TheLineAndBothNamesAreDrawn) {
  const std::string path = (files_.path() / "Scan.tif").string();
  ASSERT_EQ(std::system(("convert -size 600x400 xc:gray85 -depth 8 -compress none '" + path + "'").c_str()), 0);
  auto* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  orbtest::PumpUntil([] { return false; }, 20);
  // As a scan fresh from a scanner that senses the paper's end.
  ImageState* image = doc->WorkingImage();
  image->state = VS_NORMAL;
  ScanSettings.PaperEndDetection = 1;
  auto* hooks = dynamic_cast<SplitHooks*>(orb::RegisteredViewTool(orb::ViewToolRole::Split));
  ASSERT_TRUE(hooks);
  hooks->SetOrientation(kSplitVertical);
  hooks->CenterSplitLine(*image);
  COrbalonCanvas* canvas = doc->View()->Canvas();

  AcceptAs2ImagesSettings.enabled = 0;
  const wxImage plain = canvas->Snapshot();
  AcceptAs2ImagesSettings.enabled = 1;
  ASSERT_TRUE(hooks->IsShowing(orbtest::ContextOf(image)));
  const wxImage split = canvas->Snapshot();
  ASSERT_TRUE(plain.IsOk() && split.IsOk());
  const orbtest::LiveContext view{image};
  const orb::Rect d = view.Drawing();
  ASSERT_GT(d.Width(), 100);
  const int lineX = view.ToClient(orb::Point{hooks->Position(), 0}).x;
  const int lineHeight = canvas->GetCharHeight();
  ASSERT_GT(lineHeight, 4);
  // The dashed line in its column.
  EXPECT_GT(Differing(plain, split, lineX, d.top, lineX + 1, d.bottom), d.Height() / 3);
  // A name on each side, at the picture's top, 10 pixels clear of the line.
  EXPECT_GT(Differing(plain, split, d.left, d.top, lineX - 10, d.top + lineHeight), 20);
  EXPECT_GT(Differing(plain, split, lineX + 10, d.top, d.right, d.top + lineHeight), 20);
  EXPECT_EQ(Differing(plain, split, lineX - 10, d.top, lineX, d.bottom), 0);
  EXPECT_EQ(Differing(plain, split, lineX + 1, d.top, lineX + 10, d.bottom), 0);
  // Nothing below the names but the line, nothing outside the picture.
  const int below = d.top + lineHeight + 2;
  EXPECT_EQ(Differing(plain, split, d.left, below, lineX, d.bottom), 0);
  EXPECT_EQ(Differing(plain, split, lineX + 1, below, d.right, d.bottom), 0);
  EXPECT_EQ(Differing(plain, split, 0, 0, split.GetWidth(), d.top), 0);

  // A horizontal line: the names over and under it.
  hooks->SetOrientation(kSplitHorizontal);
  hooks->CenterSplitLine(*image);
  const wxImage across = canvas->Snapshot();
  const int lineY = view.ToClient(orb::Point{0, hooks->Position()}).y;
  EXPECT_GT(Differing(plain, across, d.left, lineY - 5 - lineHeight, d.right, lineY - 5), 20);
  EXPECT_GT(Differing(plain, across, d.left, lineY + 5, d.right, lineY + 5 + lineHeight), 20);
  EXPECT_EQ(Differing(plain, across, d.left, d.top, d.right, lineY - 5 - lineHeight - 2), 0);
  if (const char* shots = std::getenv("ORB_TEST_SHOTS")) {
    split.SaveFile(wxString::FromUTF8(std::string(shots) + "/split-vertical.png"), wxBITMAP_TYPE_PNG);
    across.SaveFile(wxString::FromUTF8(std::string(shots) + "/split-horizontal.png"), wxBITMAP_TYPE_PNG);
  }
}

}  // namespace
