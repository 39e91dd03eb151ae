// The tool pages and the image view together in the program's main frame, driven with the
// pointer: the despeckle page measures specks with a right-button band, the crop
// rectangle and the deskew line take presses only while their tab is chosen, a new image
// starts with fresh tool geometry, and the pages follow the scan state.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>
#include <wx/menu.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/testing.h>
#include <wx/radiobut.h>
#include <wx/tooltip.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/LupeView.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "common/gui/WndWithToolTip.h"
#include "tests/common/ProgramRecords.h"
#include "tools/gui/join/JoinImagesTools.h"
#include "tests/tools/join/JoinTestUtil.h"
#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ToolTable.h"
#include "tools/ToolViewHooks.h"
#include "tools/gui/FilterPages.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tools/gui/ColorClassTools.h"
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
    orbtest::PumpUntil([&] { return orbtest::Shown(view->GetDocument()->WorkingImage()).bitmaps[2] != nullptr; });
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
  const wxPoint a(orbtest::Shown(s).clientRect.left + 200, orbtest::Shown(s).clientRect.top + 150);
  // The band's far corner: the first client point 5 image pixels right and 12 down, by the
  // view's own conversion.
  auto farCorner = [&] {
    const orbtest::LiveContext ctx{s};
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
  ASSERT_TRUE(orb::ShowingViewTool(orb::ViewToolRole::Despeckle, orbtest::ContextOf(s)));
  const PixelRect shown = orbtest::Shown(s).region;
  orbtest::DragPointer(view->Canvas(), a, farCorner(), wxMOUSE_BTN_RIGHT);
  EXPECT_EQ(DespeckleSettings.SpeckWidth, 12);
  auto* slider = dynamic_cast<wxSlider*>(page->FindWindow(1183));
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->GetValue(), 12) << "the page shows the new size";
  EXPECT_EQ(orbtest::Shown(s).region.left, shown.left) << "the band does not zoom";
  EXPECT_EQ(orbtest::Shown(s).region.right, shown.right);
  EXPECT_EQ(ViewDragMode.load(), 0);
  Screen("despeckle-band.png");

  // On another tab the page is off screen: the right button zooms out again.
  frame_->ViewSheet()->SetActivePage(2);
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_FALSE(orb::ShowingViewTool(orb::ViewToolRole::Despeckle, orbtest::ContextOf(s)));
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
  const orbtest::LiveContext ctx{s};
  ASSERT_TRUE(crop->Hooks().IsShowing(ctx));
  const CropRect r0 = crop->Hooks().Current(ctx.Region());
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
  const PixelRect region = orbtest::Shown(s).region;
  const Point again = ctx.ToClient(Point{r1.x + r1.w / 2, r1.y + r1.h / 2});
  orbtest::DragPointer(view->Canvas(), wxPoint(again.x, again.y), wxPoint(again.x + 60, again.y + 30));
  EXPECT_EQ(crop->Hooks().Rectangle().x, r1.x);
  EXPECT_EQ(crop->Hooks().Rectangle().y, r1.y);
  EXPECT_LT(orbtest::Shown(s).region.right - orbtest::Shown(s).region.left, region.right - region.left)
      << "zoomed to the band instead";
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
  const orbtest::LiveContext ctx{s};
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

// Each of the geometry the pages keep for an image starts afresh on a new image: the crop
// rectangle covers the new one, the deskew line lies a quarter of its width in from its
// sides at its middle height with angle 0, and the colours page's marked areas are gone.
TEST_F(ToolViewWiring, ANewImageStartsWithFreshCropRectangleDeskewLineAndColourAreas) {
  COrbalonView* first = OpenPicture("first.tif", 1600, 1000);
  ASSERT_TRUE(first);
  ImageState* a = Image(first);
  CToolHostPage* tools = ToolsTab();
  ASSERT_TRUE(OpenTool(1, tools, kToolCrop));
  auto* crop = dynamic_cast<CCropTools*>(tools->Page(kToolCrop));
  ASSERT_TRUE(crop);
  const orbtest::LiveContext ca{a};
  const CropRect r0 = crop->Hooks().Current(ca.Region());
  const Point inside = ca.ToClient(Point{r0.x + r0.w / 2, r0.y + r0.h / 2});
  orbtest::DragPointer(first->Canvas(), wxPoint(inside.x, inside.y), wxPoint(inside.x + 80, inside.y + 50));
  const CropRect moved = crop->Hooks().Rectangle();
  ASSERT_GT(moved.x, r0.x) << "the rectangle was dragged on the first image";

  ASSERT_TRUE(OpenTool(1, tools, kToolDeskew));
  auto* deskew = dynamic_cast<CDeskewTools*>(tools->Page(kToolDeskew));
  ASSERT_TRUE(deskew);
  const LinePoint b0 = deskew->Hooks().B();
  const Point end = ca.ToClient(Point{b0.x, b0.y});
  orbtest::DragPointer(first->Canvas(), wxPoint(end.x, end.y), wxPoint(end.x, end.y + 60));
  ASSERT_GT(deskew->Hooks().Angle().angle, 0.0) << "the line was dragged on the first image";

  CToolHostPage* other = OtherTab();
  ASSERT_TRUE(other);
  ASSERT_TRUE(OpenTool(2, other, kToolColorClass));
  auto* colours = dynamic_cast<CColorClassTools*>(other->Page(kToolColorClass));
  ASSERT_TRUE(colours) << "no colours page (classification control not loaded?)";
  wxWindow* addArea = colours->FindWindow(CColorClassTools::kAddArea);
  ASSERT_TRUE(addArea && addArea->IsEnabled());
  ASSERT_TRUE(Click(addArea, [&] { return colours->Areas().All().size() == 1; }));

  // A second image, of another size, opened while the first stays open.
  COrbalonView* second = OpenPicture("second.tif", 900, 1300);
  ASSERT_TRUE(second);
  ImageState* b = Image(second);
  ASSERT_NE(a, b);
  EXPECT_TRUE(colours->Areas().All().empty()) << "the first image's areas went with it";
  EXPECT_TRUE(crop->Hooks().Rectangle().Empty()) << "the rectangle starts afresh";
  const CropRect rb = crop->Hooks().Current(orbtest::ContextOf(b).Region());
  EXPECT_LE(rb.x + rb.w, b->width);
  EXPECT_LE(rb.y + rb.h, b->height);
  const PixelRect g = orbtest::Shown(b).region;
  const int32_t w = g.right - g.left, h = g.bottom - g.top;
  EXPECT_EQ(deskew->Hooks().A().x, g.left + w / 4);
  EXPECT_EQ(deskew->Hooks().A().y, g.top + h / 2);
  EXPECT_EQ(deskew->Hooks().B().x, g.right - w / 4);
  EXPECT_EQ(deskew->Hooks().B().y, g.top + h / 2);
  EXPECT_EQ(deskew->Hooks().Angle().angle, 0.0);
  auto* angle = dynamic_cast<wxTextCtrl*>(deskew->FindWindow(1075));
  ASSERT_TRUE(angle);
  EXPECT_EQ(angle->GetValue(), "0.00") << "the page shows the new line's angle";
  Screen("new-image-fresh-line.png");
}

// The tooltip mode chosen with the pointer on the general settings page reaches the tool
// tabs and the thumbnail dialog at once: none, the first line, the whole text of the
// language module's string of the control.
TEST_F(ToolViewWiring, TheTooltipModeReachesEveryPageAtOnce) {
  frame_->ViewSheet()->SetActivePage(3);
  orbtest::PumpUntil([] { return false; }, 20);
  wxWindow* settings = frame_->ViewSheet()->GetPage(3);
  ASSERT_TRUE(settings);
  CToolHostPage* tools = ToolsTab();
  ASSERT_TRUE(tools);
  wxWindow* deskewButton = tools->Button(kToolDeskew);
  wxWindow* zoomIn = frame_->ThumbDlg()->FindWindow(CViewThumbDlg::kIdZoomIn);
  ASSERT_TRUE(deskewButton && zoomIn);
  const std::string deskewText = orb::LoadString(kToolDeskew);
  ASSERT_NE(deskewText.find('\n'), std::string::npos) << "the string has two lines";
  struct Case {
    int radio;
    int mode;
    std::string deskewTip;
  };
  const Case cases[] = {
      {1113, 0, ""},
      {1115, 2, deskewText},
      {1114, 1, deskewText.substr(0, deskewText.find('\n'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    auto* radio = dynamic_cast<wxRadioButton*>(settings->FindWindow(c.radio));
    ASSERT_TRUE(radio && radio->IsShownOnScreen());
    ASSERT_TRUE(Click(radio, [&] { return MiscSettings.TooltipMode == c.mode; }));
    EXPECT_EQ(std::string(deskewButton->GetToolTipText().utf8_str()), c.deskewTip);
    EXPECT_EQ(zoomIn->GetToolTipText().empty(), c.mode == 0);
  }
}

// The pick and merge cursors the classification control asks for (its dialog's Pick and
// Area buttons, pressed with the pointer) stand over the image the pointer is on, not over
// the tool page.
TEST_F(ToolViewWiring, PickAndMergeCursorsShowOverTheImage) {
  const std::string path = Path("pick.tif");
  ASSERT_EQ(std::system(("convert -size 300x900 -seed 3 plasma: -depth 8 -compress none '" + path + "'").c_str()), 0);
  COrbalonDoc* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  COrbalonView* view = doc->View();
  orbtest::PumpUntil([&] { return orbtest::Shown(doc->WorkingImage()).bitmaps[2] != nullptr; });
  COrbalonCanvas* canvas = view->Canvas();
  canvas->Snapshot();
  CToolHostPage* other = OtherTab();
  ASSERT_TRUE(OpenTool(2, other, kToolColorClass));
  auto* colours = dynamic_cast<CColorClassTools*>(other->Page(kToolColorClass));
  ASSERT_TRUE(colours) << "no colours page (classification control not loaded?)";
  ColorClassSettings.NumColors = 4;
  colours->UpdateControls();
  auto dialog = [] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (w->GetLabel() == "Color Classification" && !w->IsBeingDeleted() && w->IsShown()) return w;
    }
    return static_cast<wxWindow*>(nullptr);
  };
  ASSERT_TRUE(Click(colours->FindWindow(CColorClassTools::kClassify), [&] { return dialog() != nullptr; }));
  wxWindow* dlg = dialog();
  orbtest::PumpUntil([] { return false; }, 40);

  // The shape of a window's cursor, by the toolkit's own numbering of the X cursor font
  // (the toolkit's library is in the process already).
  using CursorTypeFn = int (*)(void*);
  auto typeOf = reinterpret_cast<CursorTypeFn>(dlsym(RTLD_DEFAULT, "gdk_cursor_get_cursor_type"));
  ASSERT_TRUE(typeOf);
  auto cursorType = [typeOf](wxWindow* w) {
    const wxCursor c = w->GetCursor();
    return c.IsOk() ? typeOf(static_cast<void*>(c.GetCursor())) : -1;
  };
  constexpr int kTarget = 128, kSprayCan = 124;  // the X cursor font's target and spray can
  const orb::Rect drawing = orbtest::ContextOf(doc->WorkingImage()).Drawing();
  const wxRect covered = dlg->GetScreenRect();
  // A point of the canvas the dialog leaves free, on the picture or beside it.
  auto freePoint = [&](bool onPicture) {
    const wxSize cs = canvas->GetClientSize();
    for (int y = 20; y < cs.y - 20; y += 10) {
      for (int x = 5; x < cs.x - 5; x += 10) {
        const bool inside = x > drawing.left + 5 && x < drawing.right - 5 && y > drawing.top + 5 && y < drawing.bottom - 5;
        const bool outside = x < drawing.left - 10 || x > drawing.right + 10;
        if ((onPicture ? inside : outside) && !covered.Contains(canvas->ClientToScreen(wxPoint(x, y)))) {
          return wxPoint(x, y);
        }
      }
    }
    return wxPoint(-1, -1);
  };
  struct Case {
    int button;  // the dialog's toggle
    bool onPicture;
    int shape;
    const char* shot;
  };
  const Case cases[] = {{240, true, kTarget, "pick-cursor.png"}, {241, false, kSprayCan, "merge-cursor.png"}};
  const int pageCursor = cursorType(colours);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    wxWindow* toggle = dlg->FindWindow(c.button);
    ASSERT_TRUE(toggle);
    const orb::StatusBit bit = c.button == 240 ? orb::StatusBit::ColourPickRequested : orb::StatusBit::AreaMergeRequested;
    ASSERT_TRUE(Click(toggle, [&] { return orb::HasStatus(bit); }));
    const wxPoint at = freePoint(c.onPicture);
    ASSERT_GE(at.x, 0) << "the dialog covers the canvas";
    // The pointer moves over the canvas.
    int moves = 0;
    auto count = [&moves](wxMouseEvent& e) {
      ++moves;
      e.Skip();
    };
    canvas->Bind(wxEVT_MOTION, count);
    wxUIActionSimulator sim;
    sim.MouseMove(canvas->ClientToScreen(at));
    orbtest::PumpUntil([&] { return moves > 0; }, 2000);
    sim.MouseMove(canvas->ClientToScreen(at + wxPoint(3, 3)));
    orbtest::PumpUntil([&] { return moves > 1; }, 2000);
    canvas->Unbind(wxEVT_MOTION, count);
    EXPECT_EQ(cursorType(canvas), c.shape);
    EXPECT_EQ(cursorType(colours), pageCursor) << "the page keeps its cursor";
    Screen(c.shot);
  }
}

// The join canvas's right-button menu, in the running frame with the join page of the other
// tools tab: no toolkit assertion, and the menu over the selected item carries every
// context command of the canvas; chosen with its keys, nudge moves the item one pixel,
// clear selection clears it and the alignment point goes to the item's middle.
class JoinMenu : public ToolViewWiring {
 protected:
  void SetUp() override {
    JoinImagesSettings = orb::JoinImagesRecord();
    JoinImagesSettings.canvasWidth = JoinImagesSettings.canvasHeight = 1000;
    ToolViewWiring::SetUp();
    previous_ = wxSetAssertHandler(&JoinMenu::RecordAssert);
    Asserts().clear();
  }
  void TearDown() override {
    wxSetAssertHandler(previous_);
    ToolViewWiring::TearDown();
  }
  static std::vector<std::string>& Asserts() {
    static std::vector<std::string> seen;
    return seen;
  }
  static void RecordAssert(const wxString&, int, const wxString&, const wxString& cond, const wxString& msg) {
    Asserts().push_back(std::string((cond + ": " + msg).utf8_str()));
  }
  // Right-clicks `at` on `canvas`; when the menu opens its item ids are kept and `key` is
  // typed into it.
  std::vector<int> RightClickAndType(wxWindow* canvas, wxPoint at, char key) {
    std::vector<int> ids;
    bool opened = false;
    auto onOpen = [&](wxMenuEvent& e) {
      if (wxMenu* m = e.GetMenu(); m && !opened) {
        opened = true;
        for (wxMenuItem* item : m->GetMenuItems()) {
          if (!item->IsSeparator()) ids.push_back(orb::res::CommandFromWx(item->GetId()));
        }
        canvas->CallAfter([key] {
          wxUIActionSimulator sim;
          sim.Char(key);
        });
      }
      e.Skip();
    };
    canvas->Bind(wxEVT_MENU_OPEN, onOpen);
    orbtest::DragPointer(canvas, at, at, wxMOUSE_BTN_RIGHT);
    orbtest::PumpUntil([&] { return opened; }, 2000);
    orbtest::PumpUntil([] { return false; }, 30);
    canvas->Unbind(wxEVT_MENU_OPEN, onOpen);
    return ids;
  }
  wxAssertHandler_t previous_ = nullptr;
};

TEST_F(JoinMenu, CanvasMenuCarriesEveryContextCommandWithoutAssertions) {
  // The join tool offered from the View menu, chosen with the keyboard as a user does.
  wxUIActionSimulator sim;
  sim.MouseMove(frame_->ClientToScreen(wxPoint(600, 400)));
  orbtest::PumpUntil([] { return false; }, 20);
  sim.Char('v', wxMOD_ALT);
  orbtest::PumpUntil([] { return false; }, 50);
  sim.Char('j');
  ASSERT_TRUE(orbtest::PumpUntil([] { return ScanSettings.PaperEndDetection == 1; }, 3000));
  auto* other = dynamic_cast<COtherToolsPropPage*>(OtherTab());
  ASSERT_TRUE(other);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return frame_->ViewSheet()->GetActiveIndex() == 2; }));
  EXPECT_TRUE(other->Button(kToolJoin)->IsShownOnScreen());
  EXPECT_TRUE(other->Button(kToolSplit)->IsShownOnScreen());
  Screen("join-split-offered.png");

  ASSERT_TRUE(OpenTool(2, other, kToolJoin));
  auto* join = dynamic_cast<CJoinImagesTools*>(other->Page(kToolJoin));
  ASSERT_TRUE(join);
  wxWindow* make = join->FindWindow(CJoinImagesTools::kMakeCanvas);
  ASSERT_TRUE(make);
  ASSERT_TRUE(Click(make, [&] { return join->CanvasImage() != nullptr; }));
  ImageState* canvasImage = join->CanvasImage();
  ASSERT_TRUE(join->AddImage(jointest::WriteTiff(Path("a.tif"), jointest::Noise(301, 201, 1))));
  orb::join::JoinModel& m = join->Model();
  ASSERT_EQ(m.items.size(), 1u);
  ASSERT_EQ(m.selected, 0);
  COrbalonView* view = nullptr;
  for (wxDocument* d : manager_->GetDocumentsVector()) {
    auto* doc = dynamic_cast<COrbalonDoc*>(d);
    if (doc && doc->WorkingImage() == canvasImage) view = doc->View();
  }
  ASSERT_TRUE(view);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return orbtest::Shown(canvasImage).fitScale > 0; }));
  const orbtest::LiveContext ctx{canvasImage};
  auto middle = [&] {
    const orb::Rect r = m.items[0].rect;
    const Point p = ctx.ToClient(Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return wxPoint(p.x, p.y);
  };

  // Over the selected item in alignment mode: nudge right with its key.
  const orb::Rect before = m.items[0].rect;
  const std::vector<int> ids = RightClickAndType(view->Canvas(), middle(), 'r');
  for (int command : {40019, 157, 158, 159, 160, 161, 162, 40017}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), command), ids.end()) << "menu lacks " << command;
  }
  EXPECT_EQ(m.items[0].rect.left, before.left + 1);
  EXPECT_EQ(m.items[0].rect.top, before.top);

  // Clear the selection from the menu.
  RightClickAndType(view->Canvas(), middle(), 'c');
  EXPECT_EQ(m.selected, -1);

  // Over an item that is not selected: the first alignment point to its middle.
  m.points[0] = {};
  const std::vector<int> other2 = RightClickAndType(view->Canvas(), middle(), 'f');
  EXPECT_NE(std::find(other2.begin(), other2.end(), 40018), other2.end());
  const orb::Rect v = m.items[0].visible;
  EXPECT_EQ(m.points[0].x, v.left + v.Width() / 2);
  EXPECT_EQ(m.points[0].y, v.top + v.Height() / 2);
  Screen("join-menu-done.png");
  EXPECT_TRUE(Asserts().empty()) << Asserts().front();
}

// 40020, from the canvas's menu: the deskew line lies across the view again (angle 0) and
// the tools tab is chosen.
TEST_F(JoinMenu, ResetDeskewLineFromTheMenuShowsTheToolsPage) {
  ScanSettings.PaperEndDetection = 1;
  CToolHostPage* other = OtherTab();
  ASSERT_TRUE(OpenTool(2, other, kToolJoin));
  auto* join = dynamic_cast<CJoinImagesTools*>(other->Page(kToolJoin));
  ASSERT_TRUE(join);
  ASSERT_TRUE(Click(join->FindWindow(CJoinImagesTools::kMakeCanvas), [&] { return join->CanvasImage() != nullptr; }));
  ImageState* canvasImage = join->CanvasImage();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return orbtest::Shown(canvasImage).fitScale > 0; }));
  CToolHostPage* tools = ToolsTab();
  auto* deskew = dynamic_cast<CDeskewTools*>(tools->Page(kToolDeskew));
  ASSERT_TRUE(deskew);
  deskew->Hooks().SetLine({10, 10}, {300, 200});
  deskew->Hooks().SetAngle({30.0, 0});
  frame_->ViewSheet()->SetActivePage(2);
  orbtest::PumpUntil([] { return false; }, 20);
  COrbalonView* view = nullptr;
  for (wxDocument* d : manager_->GetDocumentsVector()) {
    auto* doc = dynamic_cast<COrbalonDoc*>(d);
    if (doc && doc->WorkingImage() == canvasImage) view = doc->View();
  }
  ASSERT_TRUE(view);
  // Over the empty canvas of a join: the free-placement menu has the entry too.
  ASSERT_TRUE(join->AddImage(jointest::WriteTiff(Path("b.tif"), jointest::Noise(201, 151, 2))));
  const orb::Rect r = join->Model().items[0].rect;
  const orbtest::LiveContext ctx{canvasImage};
  const Point mid = ctx.ToClient(Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  const std::vector<int> ids = RightClickAndType(view->Canvas(), wxPoint(mid.x, mid.y), 'k');
  EXPECT_NE(std::find(ids.begin(), ids.end(), 40020), ids.end());
  const PixelRect g = orbtest::Shown(canvasImage).region;
  const int32_t w = g.right - g.left, h = g.bottom - g.top;
  EXPECT_EQ(deskew->Hooks().A().x, g.left + w / 4);
  EXPECT_EQ(deskew->Hooks().A().y, g.top + h / 2);
  EXPECT_EQ(deskew->Hooks().B().x, g.right - w / 4);
  EXPECT_EQ(deskew->Hooks().Angle().angle, 0.0);
  EXPECT_EQ(frame_->ViewSheet()->GetActiveIndex(), 1) << "the tools tab is chosen";
  Screen("reset-deskew-line.png");
  EXPECT_TRUE(Asserts().empty()) << Asserts().front();
}

// Every control of the tool tabs, their tool pages, the join, split and colours pages has a
// tip of its own in the language module: none shows the general "no help" text, and no two
// controls of one page share a text.
TEST_F(ToolViewWiring, EveryControlOfTheToolPagesHasItsOwnTip) {
  MiscSettings.TooltipMode = 2;
  orb::gui::ReapplyToolTips(2);
  const std::string general = orb::LoadString(33008);
  ASSERT_FALSE(general.empty());
  std::vector<std::string> faults;
  auto check = [&](wxWindow* page, const std::string& name) {
    std::map<std::string, int> seen;
    for (wxWindow* child : page->GetChildren()) {
      const int id = child->GetId();
      // Unnamed windows (labels, sizer boxes) carry no tip; the tool frame holds the pages.
      if (id <= 0 || dynamic_cast<wxStaticText*>(child) || dynamic_cast<CToolPage*>(child)) continue;
      if (id == 1060 || id == 1007) continue;
      const std::string tip(child->GetToolTipText().utf8_str());
      const std::string label(child->GetLabel().utf8_str());
      if (tip.empty() || tip == general) {
        faults.push_back(name + ": control " + std::to_string(id) + " \"" + label + "\" has no tip");
      } else if (auto [it, fresh] = seen.emplace(tip, id); !fresh) {
        faults.push_back(name + ": controls " + std::to_string(it->second) + " and " + std::to_string(id) +
                         " share \"" + tip + "\"");
      }
    }
  };
  // The pages the checks are about are there (a missing page would pass unseen).
  for (int id : {kToolColorClass, kToolJoin, kToolSplit}) ASSERT_TRUE(OtherTab()->Page(id)) << id;
  for (CToolHostPage* host : {ToolsTab(), OtherTab()}) {
    ASSERT_TRUE(host);
    check(host, "host");
    for (int id : {kToolDeskew, kToolDespeckle, kToolCrop, kToolBrightCont, kToolBWPoint, kToolPalette, kToolSharpen,
                   kToolGamma, kToolDescreen, kToolRotate90, kToolMirror, kToolInvert, kToolReduceRes, kToolThreshold,
                   kToolEditor, kToolIndex, kToolColorClass, kToolJoin, kToolSplit}) {
      if (CToolPage* page = host->Page(id)) check(page, "tool " + std::to_string(id));
    }
  }
  for (const std::string& f : faults) ADD_FAILURE() << f;
  EXPECT_TRUE(faults.empty()) << faults.size() << " controls";

  // Controls whose ids other windows use for another purpose (the scan page's browse for
  // the output file, the layout toggle, the adaptive threshold) say what they do here.
  struct Shared {
    CToolHostPage* host;
    int tool;
    int control;
  };
  const Shared shared[] = {{OtherTab(), kToolJoin, CJoinImagesTools::kAdd},
                           {OtherTab(), kToolJoin, CJoinImagesTools::kMakeCanvas},
                           {OtherTab(), kToolEditor, 1019},
                           {ToolsTab(), kToolDeskew, 1079}};
  for (const Shared& c : shared) {
    wxWindow* w = c.host->Page(c.tool)->FindWindow(c.control);
    ASSERT_TRUE(w) << c.control;
    const std::string tip(w->GetToolTipText().utf8_str());
    EXPECT_FALSE(tip.empty()) << c.control;
    EXPECT_NE(tip, orb::LoadString(c.control)) << "tool " << c.tool << " control " << c.control;
  }
}

// An opened file's picture stands in the navigator from the start (no edit needed): its
// middle has ImageMagick's colour of the file's middle.
TEST_F(ToolViewWiring, NavigatorShowsAnOpenedFileAtOnce) {
  COrbalonView* view = OpenPicture("nav.tif", 1200, 800);
  ASSERT_TRUE(view);
  CMapImage* nav = frame_->ThumbDlg()->Navigator();
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->Image(), Image(view));
  const wxImage shot = nav->Compose();
  const orb::Rect t = nav->ThumbRect();
  ASSERT_GT(t.Width(), 10);
  const int cx = (t.left + t.right) / 2, cy = (t.top + t.bottom) / 2;
  const std::string want = orbtest::Shell("convert '" + Path("nav.tif") + "' -format '%[fx:int(255*p{600,400}.r)] %[fx:int(255*p{600,400}.g)] %[fx:int(255*p{600,400}.b)]' info:");
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(want.c_str(), "%d %d %d", &r, &g, &b), 3) << want;
  // (The reduced picture's middle row lies a little off the file's: the colours are near.)
  EXPECT_NEAR(shot.GetRed(cx, cy), r, 40);
  EXPECT_NEAR(shot.GetGreen(cx, cy), g, 40);
  EXPECT_NEAR(shot.GetBlue(cx, cy), b, 40);
  Screen("navigator-opened.png");
}

// The magnifier enlarges 1, 2 and 4 times (a right click on the lens steps the zoom): black
// and white stripes 8 image pixels wide, at one image pixel a screen pixel, come out 8, 16
// and 32 lens pixels wide.
TEST_F(ToolViewWiring, MagnifierEnlargesByItsZoom) {
  const std::string path = Path("stripes.tif");
  ASSERT_EQ(std::system(("convert -size 16x1 xc:black -fill white -draw 'rectangle 8,0 15,0' -write mpr:t +delete "
                         "-size 900x700 tile:mpr:t -type truecolor -depth 8 -compress none '" + path + "'").c_str()),
            0);
  COrbalonDoc* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  COrbalonView* view = doc->View();
  orbtest::PumpUntil([&] { return orbtest::Shown(doc->WorkingImage()).bitmaps[2] != nullptr; });
  view->UpdateView(orb::kHintActualSize);
  view->Canvas()->Snapshot();
  MiscSettings.MagnifierZoom = 1;
  MiscSettings.MagnifierDiameter = 200;
  wxWindow* lensButton = frame_->ThumbDlg()->FindWindow(CViewThumbDlg::kIdMagnifier);
  ASSERT_TRUE(lensButton && lensButton->IsShown());
  ASSERT_TRUE(Click(lensButton, [&] { return view->Lupe() && view->Lupe()->IsShown() && view->Lupe()->Content(); }));
  CLupeView* lens = view->Lupe();
  // The mean length of the runs of one colour along the content's middle row.
  auto meanRun = [&] {
    const orb::DisplayImagePtr& c = lens->Content();
    std::vector<uint8_t> row(static_cast<size_t>(c->width) * 3);
    {
      std::lock_guard<std::mutex> lock(c->lock);
      c->PictureRowRgb(c->height / 2, row.data());
    }
    int changes = 0, first = -1, last = -1;
    for (int x = 1; x < c->width; ++x) {
      if ((row[3 * x] > 127) != (row[3 * (x - 1)] > 127)) {
        ++changes;
        if (first < 0) first = x;
        last = x;
      }
    }
    return changes > 1 ? double(last - first) / (changes - 1) : double(c->width);
  };
  for (int zoom : {1, 2, 4}) {
    SCOPED_TRACE(zoom);
    ASSERT_EQ(MiscSettings.MagnifierZoom, zoom);
    EXPECT_NEAR(meanRun(), 8.0 * zoom, 0.5 * zoom);
    if (zoom == 4) Screen("magnifier-zoom4.png");
    // A right click on the lens steps to the next zoom.
    const orb::Rect box = lens->Box();
    const wxPoint mid((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    orbtest::DragPointer(view->Canvas(), mid, mid, wxMOUSE_BTN_RIGHT);
    orbtest::PumpUntil([] { return false; }, 20);
  }
}

// The save dialog of the palette: its title is kept, and it is answered with a path.
class PaletteSaveAnswer : public wxExpectModalBase<wxFileDialog, PaletteSaveAnswer> {
 public:
  PaletteSaveAnswer(const wxString& path, wxString* title) : m_path(path), m_title(title) {}

 protected:
  int OnInvoked(wxFileDialog* dlg) const override {
    *m_title = dlg->GetMessage();  // the dialog's title
    dlg->SetPath(m_path);
    return wxID_OK;
  }
  wxString GetDefaultDescription() const override { return "palette save dialog"; }

 private:
  wxString m_path;
  wxString* m_title;
};

// The colours page after Edit > Undo of a palette conversion (pressed as keys): the image
// is colour again, the page's button shows and Classify and Add area work. In the
// classification dialog a count typed without Enter is the one classified, the R, G and B
// boxes hold three digits, and the palette's save dialog says what it saves.
TEST_F(ToolViewWiring, ColoursPageAndDialogFollowTheImageAndTheTypedCount) {
  const std::string path = Path("map.tif");
  ASSERT_EQ(std::system(("convert -size 161x101 -seed 3 plasma: -depth 8 -compress none '" + path + "'").c_str()), 0);
  COrbalonDoc* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  orbtest::PumpUntil([&] { return orbtest::Shown(doc->WorkingImage()).bitmaps[2] != nullptr; });
  ColorClassSettings = {};
  ColorClassSettings.NumColors = 6;
  ColorClassSettings.notice = 0;
  CToolHostPage* other = OtherTab();
  ASSERT_TRUE(OpenTool(2, other, kToolColorClass));
  auto* colours = dynamic_cast<CColorClassTools*>(other->Page(kToolColorClass));
  ASSERT_TRUE(colours) << "no colours page (classification control not loaded?)";
  colours->UpdateControls();

  // A conversion to 256 colours from the palette page.
  CToolHostPage* tools = ToolsTab();
  ASSERT_TRUE(OpenTool(1, tools, kToolPalette));
  CToolPage* palette = tools->Page(kToolPalette);
  ASSERT_TRUE(Click(palette->FindWindow(1101), [] { return PaletteSettings.ConvertTo == 1; }));
  // Enter is the page's apply key (its apply button may lie below the sheet's edge).
  wxUIActionSimulator keys;
  keys.Char(WXK_RETURN);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return doc->WorkingImage()->kind == IK_PALETTE256; }, 5000))
      << "kind " << static_cast<int>(doc->WorkingImage()->kind);
  orbtest::PumpUntil([] { return false; }, 20);
  // The button keeps its place (nothing shifts under the pointer) but takes no palette image.
  EXPECT_TRUE(other->Button(kToolColorClass)->IsShown());
  EXPECT_FALSE(other->Button(kToolColorClass)->IsEnabled());

  // Edit > Undo with its keys.
  wxUIActionSimulator sim;
  sim.MouseMove(doc->View()->Canvas()->GetScreenRect().GetTopLeft() + wxPoint(50, 50));
  orbtest::PumpUntil([] { return false; }, 20);
  sim.Char('z', wxMOD_CONTROL);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return doc->WorkingImage()->kind == IK_RGB; }, 3000));
  orbtest::PumpUntil([] { return false; }, 20);
  frame_->ViewSheet()->SetActivePage(2);
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_TRUE(other->Button(kToolColorClass)->IsShown());
  EXPECT_TRUE(other->Button(kToolColorClass)->IsEnabled());
  EXPECT_TRUE(colours->FindWindow(CColorClassTools::kClassify)->IsEnabled());
  EXPECT_TRUE(colours->FindWindow(CColorClassTools::kAddArea)->IsEnabled());
  Screen("colours-after-undo.png");

  // Classify opens the dialog with 6 colours; 3 is typed and the dialog's Classify pressed.
  auto dialog = [] {
    for (wxWindow* w : wxTopLevelWindows) {
      if (w->GetLabel() == "Color Classification" && !w->IsBeingDeleted() && w->IsShown()) return w;
    }
    return static_cast<wxWindow*>(nullptr);
  };
  ASSERT_TRUE(Click(colours->FindWindow(CColorClassTools::kClassify), [&] { return dialog() != nullptr; }));
  wxWindow* dlg = dialog();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return colours->Reported().colours == 6; }, 3000));
  auto* count = dynamic_cast<wxTextCtrl*>(dlg->FindWindow(216));
  ASSERT_TRUE(count);
  ASSERT_TRUE(Click(count, [&] { return count->HasFocus(); }));
  count->SelectAll();
  sim.Char('3');
  ASSERT_TRUE(orbtest::PumpUntil([&] { return count->GetValue() == "3"; }));
  ASSERT_TRUE(Click(dlg->FindWindow(217), [&] { return colours->Reported().colours == 3; }))
      << "classified into " << colours->Reported().colours;
  for (int id : {2244, 2245, 2246}) {
    auto* box = dynamic_cast<wxTextCtrl*>(dlg->FindWindow(id));
    ASSERT_TRUE(box);
    EXPECT_GE(box->GetSize().x, box->GetSizeFromTextSize(box->GetTextExtent("255")).x) << id;
  }
  Screen("classification-typed-count.png");

  wxString title;
  PaletteSaveAnswer answer(wxString::FromUTF8(Path("three.apt")), &title);
  wxTEST_DIALOG(
      {
        auto* ok = wxDynamicCast(dlg->FindWindow(wxID_OK), wxButton);
        ASSERT_TRUE(ok);
        wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
        click.SetEventObject(ok);
        ok->ProcessWindowEvent(click);
      },
      answer);
  EXPECT_EQ(std::string(title.utf8_str()), orb::LoadString(35600));
  EXPECT_NE(title, wxFileSelectorPromptStr);
  ASSERT_TRUE(std::filesystem::exists(Path("three.apt")));
  EXPECT_EQ(orb::GetPathField(ColorClassSettings.PaletteFile), Path("three.apt"));
}

}  // namespace
