// The tool pages and the image view together in the program's main frame, driven with the
// pointer: the despeckle page measures specks with a right-button band, the crop
// rectangle and the deskew line take presses only while their tab is chosen, a new image
// starts with fresh tool geometry, and the pages follow the scan state.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ToolTable.h"
#include "tools/ToolViewHooks.h"
#include "tools/gui/FilterPages.h"
#include "tools/gui/ToolsPropPages.h"
#include "tools/gui/transform/TransformPages.h"

namespace {

using namespace orb::tools;
using orb::Point;

class ToolViewWiring : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    ViewDragMode = 0;
    DespeckleSettings = {};
    DespeckleSettings.SpeckWidth = 5;
    StartFrame({.size = wxSize(1200, 900)});
  }

  // A colour picture made by ImageMagick, opened and drawn; its view.
  COrbalonView* OpenPicture(const std::string& name, int w = 1600, int h = 1000, bool bilevel = false) {
    const std::string path = Path(name);
    const std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " gradient:red-blue " +
                            (bilevel ? "-colorspace gray -threshold 50% -depth 1 -type bilevel" : "-depth 8") +
                            " -compress none '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return nullptr;
    COrbalonDoc* doc = OpenSilently(path);
    if (!doc) return nullptr;
    COrbalonView* view = doc->View();
    orbtest::PumpUntil([&] { return view->GetDocument()->WorkingImage()->bitmaps[2] != nullptr; });
    view->Canvas()->Snapshot();  // the drawing rectangle and zoom of a paint
    orbtest::PumpUntil([] { return false; }, 20);
    return view;
  }
  static ImageState* Image(COrbalonView* v) { return v->GetDocument()->WorkingImage(); }

  CToolHostPage* ToolsTab() { return dynamic_cast<CToolHostPage*>(frame_->ViewSheet()->GetPage(1)); }
  CToolHostPage* OtherTab() { return dynamic_cast<CToolHostPage*>(frame_->ViewSheet()->GetPage(2)); }

  // Clicks the middle of `w` with the simulated pointer and waits until `done` holds.
  static bool Click(wxWindow* w, const std::function<bool()>& done, int button = wxMOUSE_BTN_LEFT) {
    wxUIActionSimulator sim;
    const wxRect r = w->GetScreenRect();
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    orbtest::PumpUntil([] { return false; }, 10);
    sim.MouseClick(button);
    return orbtest::PumpUntil(done);
  }

  // Opens a tool on a tab by clicking its button.
  bool OpenTool(int tab, CToolHostPage* host, int toolId) {
    frame_->ViewSheet()->SetActivePage(tab);
    orbtest::PumpUntil([] { return false; }, 20);
    wxToggleButton* b = host->Button(toolId);
    if (!b || !b->IsShownOnScreen()) return false;
    return Click(b, [&] { return host->ActiveTool() == toolId; });
  }

  // Whole-screen picture for the report, when ORB_SCREENSHOT_DIR names a folder.
  static void Screen(const std::string& name) {
    if (const char* dir = std::getenv("ORB_SCREENSHOT_DIR")) {
      orbtest::PumpUntil([] { return false; }, 50);
      std::system(("import -window root '" + std::string(dir) + "/" + name + "'").c_str());
    }
  }
};

TEST_F(ToolViewWiring, RightBandOverTheImageSetsTheSpeckSizeWhileTheDespecklePageShows) {
  COrbalonView* view = OpenPicture("specks.tif", 1600, 1000, true);
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  // About one image pixel a screen pixel.
  view->UpdateView(orb::kHintActualSize);
  view->Canvas()->Snapshot();
  const wxPoint a(s->clientRect.left + 200, s->clientRect.top + 150);
  // The band's far corner: the first client point 5 image pixels right and 12 down, by the
  // view's own conversion.
  auto farCorner = [&] {
    const orb::ViewContext ctx{s};
    const Point start = ctx.ToImage(Point{a.x, a.y});
    wxPoint b = a;
    while (ctx.ToImage(Point{b.x, a.y}).x - start.x < 5) ++b.x;
    while (ctx.ToImage(Point{a.x, b.y}).y - start.y < 12) ++b.y;
    return b;
  };

  // Without the page the right button zooms out and sets nothing.
  orbtest::DragPointer(view->Canvas(), a, farCorner(), wxMOUSE_BTN_RIGHT);
  EXPECT_EQ(DespeckleSettings.SpeckWidth, 5);

  view->UpdateView(orb::kHintActualSize);
  view->Canvas()->Snapshot();
  CToolHostPage* tools = ToolsTab();
  ASSERT_TRUE(tools);
  ASSERT_TRUE(OpenTool(1, tools, kToolDespeckle)) << "kind " << static_cast<int>(s->kind) << " shown "
      << tools->Button(kToolDespeckle)->IsShown() << " on screen " << tools->Button(kToolDespeckle)->IsShownOnScreen()
      << " attached " << (tools->AttachedImage() == s) << " active " << tools->ActiveTool();
  auto* page = dynamic_cast<CDespeckleTools*>(tools->Page(kToolDespeckle));
  ASSERT_TRUE(page);
  ASSERT_TRUE(orb::ShowingViewTool(orb::ViewToolRole::Despeckle, orb::ViewContext{s}));
  const PixelRect shown = s->region;
  orbtest::DragPointer(view->Canvas(), a, farCorner(), wxMOUSE_BTN_RIGHT);
  EXPECT_EQ(DespeckleSettings.SpeckWidth, 12);
  auto* slider = dynamic_cast<wxSlider*>(page->FindWindow(1183));
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->GetValue(), 12) << "the page shows the new size";
  EXPECT_EQ(s->region.left, shown.left) << "the band does not zoom";
  EXPECT_EQ(s->region.right, shown.right);
  EXPECT_EQ(ViewDragMode.load(), 0);
  Screen("despeckle-band.png");

  // On another tab the page is off screen: the right button zooms out again.
  frame_->ViewSheet()->SetActivePage(2);
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_FALSE(orb::ShowingViewTool(orb::ViewToolRole::Despeckle, orb::ViewContext{s}));
  orbtest::DragPointer(view->Canvas(), a, a + wxPoint(30, 40), wxMOUSE_BTN_RIGHT);
  EXPECT_EQ(DespeckleSettings.SpeckWidth, 12);
}

TEST_F(ToolViewWiring, CropRectangleTakesPressesOnlyWhileItsTabIsChosen) {
  COrbalonView* view = OpenPicture("crop.tif");
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  CToolHostPage* tools = ToolsTab();
  ASSERT_TRUE(tools);
  ASSERT_TRUE(OpenTool(1, tools, kToolCrop));
  auto* crop = dynamic_cast<CCropTools*>(tools->Page(kToolCrop));
  ASSERT_TRUE(crop);
  const orb::ViewContext ctx{s};
  ASSERT_TRUE(crop->Hooks().IsShowing(ctx));
  const CropRect r0 = crop->Hooks().Current(*s);
  // The inside of the rectangle, on screen.
  const Point inside = ctx.ToClient(Point{r0.x + r0.w / 2, r0.y + r0.h / 2});
  orbtest::DragPointer(view->Canvas(), wxPoint(inside.x, inside.y), wxPoint(inside.x + 60, inside.y + 30));
  const CropRect r1 = crop->Hooks().Rectangle();
  EXPECT_GT(r1.x, r0.x) << "the rectangle followed the pointer";
  EXPECT_GT(r1.y, r0.y);
  Screen("crop-shown.png");

  // The other tools tab chosen: the tools tab's pages are off screen, the rectangle is
  // neither drawn nor grabbed; the same drag is the view's own rubber band.
  frame_->ViewSheet()->SetActivePage(2);
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_FALSE(crop->Hooks().IsShowing(ctx));
  const PixelRect region = s->region;
  const Point again = ctx.ToClient(Point{r1.x + r1.w / 2, r1.y + r1.h / 2});
  orbtest::DragPointer(view->Canvas(), wxPoint(again.x, again.y), wxPoint(again.x + 60, again.y + 30));
  EXPECT_EQ(crop->Hooks().Rectangle().x, r1.x);
  EXPECT_EQ(crop->Hooks().Rectangle().y, r1.y);
  EXPECT_LT(s->region.right - s->region.left, region.right - region.left) << "zoomed to the band instead";
  Screen("crop-hidden-tab.png");

  // Back on the tools tab the rectangle takes presses again.
  frame_->ViewSheet()->SetActivePage(1);
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_TRUE(crop->Hooks().IsShowing(ctx));
}

TEST_F(ToolViewWiring, DeskewLineTakesPressesOnlyWhileItsTabIsChosen) {
  COrbalonView* view = OpenPicture("deskew.tif");
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  CToolHostPage* tools = ToolsTab();
  ASSERT_TRUE(OpenTool(1, tools, kToolDeskew));
  auto* deskew = dynamic_cast<CDeskewTools*>(tools->Page(kToolDeskew));
  ASSERT_TRUE(deskew);
  const orb::ViewContext ctx{s};
  ASSERT_TRUE(deskew->Hooks().IsShowing(ctx));
  const LinePoint b0 = deskew->Hooks().B();
  const Point end = ctx.ToClient(Point{b0.x, b0.y});
  orbtest::DragPointer(view->Canvas(), wxPoint(end.x, end.y), wxPoint(end.x, end.y + 40));
  const LinePoint b1 = deskew->Hooks().B();
  EXPECT_GT(b1.y, b0.y) << "the line's end followed the pointer";
  EXPECT_GT(deskew->Hooks().Angle().angle, 0.0);

  frame_->ViewSheet()->SetActivePage(3);
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_FALSE(deskew->Hooks().IsShowing(ctx));
  const Point moved = ctx.ToClient(Point{b1.x, b1.y});
  orbtest::DragPointer(view->Canvas(), wxPoint(moved.x, moved.y), wxPoint(moved.x, moved.y + 40));
  EXPECT_EQ(deskew->Hooks().B().y, b1.y);
}

}  // namespace
