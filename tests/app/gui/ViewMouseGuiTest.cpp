// Pointing at the image in the running toolkit: the rubber band zooms, clicks zoom, the
// status bar reads the pixel under the pointer, drag-to-scroll moves the picture, a tool
// page gets its drags and paints its overlay, the magnifier enlarges and the navigator
// moves the view.
#include <gtest/gtest.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Document.h"
#include "app/ViewGeometry.h"
#include "engine/ReadWrite/LineReader.h"
#include "app/ViewInteraction.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/AppGlobals.h"
#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "tests/app/doc_test_util.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ToolViewHooks.h"

namespace {

namespace fs = std::filesystem;
using orb::Point;

// Every pixel tells where it lies: red x, green y (both modulo 256), blue 60.
doctest::Pattern Coordinates(int32_t w, int32_t h) {
  // Builds a 24-bit pattern where channel 0 (red) is x & 0xFF, channel 1 (green) is y & 0xFF and
  // every other channel (blue) is 60. For example, pixel (300, 5) comes out as red 44, green 5,
  // blue 60.
  return {w, h, 24, false, [](int32_t x, int32_t y, int c) {
            return static_cast<uint8_t>(c == 0 ? x & 0xFF : c == 1 ? y & 0xFF : 60);
          }};
}

// Fixture for driving the view with a coordinates picture in a 1200x900 main frame.
class ViewMouse : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    // ViewDragMode is global and several tests check that it is back to 0 after a drag, so each
    // test starts from 0.
    ViewDragMode = 0;
    StartFrame({.size = wxSize(1200, 900)});
  }
  // Opens a coordinates picture and returns its view, drawn.
  COrbalonView* OpenPicture(int32_t w = 1600, int32_t h = 1000) {
    // EXPECT rather than ASSERT: a failed write leaves the open to fail, and the caller's
    // ASSERT_TRUE on the returned view stops the test.
    EXPECT_TRUE(doctest::WritePattern(Path("p.tif"), OF_TIFF, Coordinates(w, h)));
    auto* doc = OpenSilently(Path("p.tif"));
    if (!doc) return nullptr;
    COrbalonView* view = doc->View();
    // Waits until the shown state holds a third bitmap, which the helper treats as a finished
    // draw.
    orbtest::PumpUntil([&] { return orbtest::Shown(view->GetDocument()->WorkingImage()).bitmaps[2] != nullptr; });
    view->Canvas()->Snapshot();  // the drawing rectangle and zoom of a paint
    // A predicate that never holds makes PumpUntil pump for its whole limit, so pending paint and
    // size events settle before the test reads geometry.
    orbtest::PumpUntil([] { return false; }, 20);
    return view;
  }
  // The document's working image, whose shown state every test reads.
  static ImageState* Image(COrbalonView* v) { return v->GetDocument()->WorkingImage(); }
};

// Drags a 200x120 client-pixel band with real pointer events and checks that the view zooms to
// cover it.
TEST_F(ViewMouse, RubberBandDragZoomsToTheDraggedRectangle) {
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  const orbtest::LiveContext ctx{s};
  const orb::Rect drawing = orbtest::Shown(s).clientRect;
  const wxPoint a(drawing.left + 40, drawing.top + 30), b(drawing.left + 240, drawing.top + 150);
  // The image rectangle under the band, by the view's own conversion rule.
  const int64_t z = orbtest::Shown(s).fitScale;
  // fitScale is image pixels per client pixel times 10000. With z = 20000, a point 40 client
  // pixels right of drawing.left maps to region.left + 80.
  const int32_t left = static_cast<int32_t>((a.x - drawing.left) * z / 10000) + orbtest::Shown(s).region.left;
  const int32_t top = static_cast<int32_t>((a.y - drawing.top) * z / 10000) + orbtest::Shown(s).region.top;
  const int32_t right = static_cast<int32_t>((b.x - drawing.left) * z / 10000) + orbtest::Shown(s).region.left;
  const int32_t bottom = static_cast<int32_t>((b.y - drawing.top) * z / 10000) + orbtest::Shown(s).region.top;
  orbtest::DragPointer(view->Canvas(), a, b);
  // The whole 1600-wide picture is shown before the drag, so a narrower region means the zoom took
  // effect.
  ASSERT_TRUE(orbtest::PumpUntil([&] { return orbtest::Shown(s).region.right - orbtest::Shown(s).region.left < 1600; }));
  // The view shows that rectangle, grown along one side to the window's shape.
  EXPECT_LE(orbtest::Shown(s).region.left, left);
  EXPECT_LE(orbtest::Shown(s).region.top, top);
  EXPECT_GE(orbtest::Shown(s).region.right, right);
  EXPECT_GE(orbtest::Shown(s).region.bottom, bottom);
  EXPECT_NEAR((orbtest::Shown(s).region.left + orbtest::Shown(s).region.right) / 2, (left + right) / 2, 2);
  EXPECT_NEAR((orbtest::Shown(s).region.top + orbtest::Shown(s).region.bottom) / 2, (top + bottom) / 2, 2);
  // The drag mode must be cleared once the button is released.
  EXPECT_EQ(ViewDragMode.load(), 0);
  (void)ctx;
}

TEST_F(ViewMouse, ClickZoomsInAboutThePointAndRightClickZoomsOut) {
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  const PixelRect before = orbtest::Shown(s).region;
  const Point p{orbtest::Shown(s).clientRect.left + 100, orbtest::Shown(s).clientRect.top + 80};
  // The target is converted before the click, because the mapping changes once the view zooms.
  const Point target = orbtest::ContextOf(s).ToImage(p);
  // The handlers are called directly, with no pump, so the checks that follow rely on the region
  // being updated before the calls return.
  view->OnLButtonDown(p);
  view->OnLButtonUp(p);
  const int32_t w = orbtest::Shown(s).region.right - orbtest::Shown(s).region.left,
                h = orbtest::Shown(s).region.bottom - orbtest::Shown(s).region.top;
  // Zoomed in (then fitted to the window's shape): a smaller part of the image.
  EXPECT_LT(w, before.right - before.left);
  EXPECT_LT(h, before.bottom - before.top);
  // Centred on the clicked pixel as far as the image's edges allow.
  EXPECT_LE(orbtest::Shown(s).region.left, target.x);
  EXPECT_GE(orbtest::Shown(s).region.right, target.x);
  // A right button release zooms out again, so the shown width grows past the zoomed width w.
  view->OnRButtonUp(p);
  EXPECT_GT(orbtest::Shown(s).region.right - orbtest::Shown(s).region.left, w);
}

// A band only 30 client pixels wide and zero pixels tall must leave the view where it was.
TEST_F(ViewMouse, TinyBandChangesNothing) {
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  view->UpdateView(orb::kHintZoomIn);
  view->UpdateView(orb::kHintZoomIn);
  view->Canvas()->Snapshot();
  const PixelRect before = orbtest::Shown(s).region;
  // The two zoom-ins must enlarge the picture, so the band spans fewer image pixels than client
  // pixels.
  ASSERT_LT(orbtest::Shown(s).fitScale, 10000) << "enlarged: a client pixel is less than an image pixel";
  const Point a{orbtest::Shown(s).clientRect.left + 50, orbtest::Shown(s).clientRect.top + 50};
  view->OnLButtonDown(a);
  view->OnMouseMove(Point{a.x + 30, a.y}, true);
  view->OnLButtonUp(Point{a.x + 30, a.y});
  EXPECT_EQ(orbtest::Shown(s).region.left, before.left);
  EXPECT_EQ(orbtest::Shown(s).region.right, before.right);
  EXPECT_EQ(orbtest::Shown(s).region.top, before.top);
}

TEST_F(ViewMouse, StatusBarShowsTheColourAndPositionUnderThePointer) {
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  const wxPoint p(orbtest::Shown(s).clientRect.left + 37, orbtest::Shown(s).clientRect.top + 21);
  wxUIActionSimulator sim;
  // A real pointer move at screen coordinates, so the status bar is updated through the toolkit's
  // own motion events.
  sim.MouseMove(view->Canvas()->ClientToScreen(p));
  wxStatusBar* bar = frame_->GetStatusBar();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return bar->GetStatusText(1).Contains("x="); }));
  const Point image = orbtest::ContextOf(s).ToImage(Point{p.x, p.y});
  // The exact format the view writes, for example "Position (x=57, y=33)" for image pixel (57,
  // 33).
  const std::string position = "Position (x=" + std::to_string(image.x) + ", y=" + std::to_string(image.y) + ")";
  EXPECT_EQ(bar->GetStatusText(1).ToStdString(), position);
  // The painted pixel: the display's reduction of the picture around that point.
  const wxImage shot = view->Canvas()->Snapshot();
  const std::string colour = "RGB (" + std::to_string(shot.GetRed(p.x, p.y)) + "," +
                             std::to_string(shot.GetGreen(p.x, p.y)) + "," + std::to_string(shot.GetBlue(p.x, p.y)) + ")";
  EXPECT_EQ(bar->GetStatusText(2).ToStdString(), colour);
  // Blue is 60 in every source pixel, so the reduction cannot change it.
  EXPECT_EQ(shot.GetBlue(p.x, p.y), 60);
  // Red is only near x & 0xFF, because the reduction blends neighbouring columns whose red values
  // differ by one per pixel.
  EXPECT_NEAR(shot.GetRed(p.x, p.y), image.x & 0xFF, 8);
}

TEST_F(ViewMouse, DragToScrollMovesThePictureByWholeImagePixelsAndAClickZooms) {
  // Turns a left drag into scrolling instead of a rubber band.
  MiscSettings.DragScroll = 1;
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  view->UpdateView(orb::kHintZoomIn);
  view->Canvas()->Snapshot();
  const PixelRect before = orbtest::Shown(s).region;
  const int64_t zoom = orbtest::Shown(s).fitScale;
  const Point a{orbtest::Shown(s).clientRect.left + 200, orbtest::Shown(s).clientRect.top + 150};
  view->OnLButtonDown(a);
  view->OnMouseMove(Point{a.x - 40, a.y - 20}, true);
  view->OnLButtonUp(Point{a.x - 40, a.y - 20});
  // Dragging the pointer left and up moves the region right and down by the client distance in
  // image pixels, truncated. At zoom 5000, 40 client pixels give 20 image pixels.
  EXPECT_EQ(orbtest::Shown(s).region.left - before.left, static_cast<int32_t>(40 * zoom / 10000));
  EXPECT_EQ(orbtest::Shown(s).region.top - before.top, static_cast<int32_t>(20 * zoom / 10000));
  EXPECT_EQ(orbtest::Shown(s).region.right - orbtest::Shown(s).region.left, before.right - before.left)
      << "scrolling keeps the size";
  // A click without movement still zooms in.
  const int32_t w = orbtest::Shown(s).region.right - orbtest::Shown(s).region.left;
  // Down and up at the same point, with no movement, falls back to the click zoom.
  view->OnLButtonDown(a);
  view->OnLButtonUp(a);
  EXPECT_LT(orbtest::Shown(s).region.right - orbtest::Shown(s).region.left, w);
}

// A page that owns a rectangle of the image: grabs it inside, moves it, paints its frame.
class RectanglePage : public orb::IToolViewHooks {
 public:
  orb::Rect area{100, 100, 600, 400};
  Point grabbed;
  int ups = 0;
  bool IsShowing(const orb::ViewContext&) const override { return true; }
  // Asks for the move cursor only over the rectangle, judged in image coordinates.
  uint16_t HitTest(const orb::ViewContext& v, Point p) override {
    return Inside(v.ToImage(p)) ? orb::cursor::SizeAll : orb::cursor::None;
  }
  // Records where the drag starts and claims it only if that point lies inside the rectangle.
  uint16_t OnButtonDown(const orb::ViewContext& v, Point p) override {
    grabbed = v.ToImage(p);
    return Inside(grabbed) ? orb::drag::Move : orb::drag::None;
  }
  // Shifts the rectangle by the image distance since the last call and then moves grabbed, so each
  // call adds only the new step. Moving from (300,200) to (325,210) shifts it by 25 and 10.
  void OnDrag(const orb::ViewContext& v, uint16_t, Point p) override {
    const Point now = v.ToImage(p);
    area = orb::Rect{area.left + now.x - grabbed.x, area.top + now.y - grabbed.y, area.right + now.x - grabbed.x,
                     area.bottom + now.y - grabbed.y};
    grabbed = now;
  }
  void OnButtonUp(const orb::ViewContext&, uint16_t, Point) override { ++ups; }
  // Converts both corners to client coordinates and inverts a 2-pixel frame along them.
  void Paint(const orb::ViewContext& v, orb::ViewCanvas& canvas) override {
    const Point a = v.ToClient(Point{area.left, area.top}), b = v.ToClient(Point{area.right, area.bottom});
    canvas.InvertFrame(orb::Rect{a.x, a.y, b.x, b.y}, 2);
  }

 private:
  bool Inside(Point p) const { return p.x >= area.left && p.x < area.right && p.y >= area.top && p.y < area.bottom; }
};

TEST_F(ViewMouse, AShowingToolPageTakesTheDragInsteadOfTheRubberBand) {
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  RectanglePage page;
  // Installs the page in the Crop role for as long as scope lives.
  orb::ScopedViewTool scope(orb::ViewToolRole::Crop, &page);
  const orbtest::LiveContext ctx{s};
  // Image point (300,200) lies inside the page's 100..600 by 100..400 rectangle, so the page
  // claims the drag.
  const Point inside = ctx.ToClient(Point{300, 200});
  const PixelRect region = orbtest::Shown(s).region;
  orbtest::DragPointer(view->Canvas(), wxPoint(inside.x, inside.y), wxPoint(inside.x + 50, inside.y + 20));
  // Exactly one release reaches the page, and the unchanged width shows that the rubber band never
  // ran.
  EXPECT_EQ(page.ups, 1);
  EXPECT_GT(page.area.left, 100) << "the rectangle moved";
  EXPECT_EQ(orbtest::Shown(s).region.right - orbtest::Shown(s).region.left, region.right - region.left) << "no zoom";
  // The overlay inverts the picture along the rectangle's edge.
  const wxImage shot = view->Canvas()->Snapshot();
  const Point corner = ctx.ToClient(Point{page.area.left, page.area.top});
  const Point mid = ctx.ToClient(Point{(page.area.left + page.area.right) / 2, (page.area.top + page.area.bottom) / 2});
  // Blue 60 inverted becomes 195, so a value above 150 means the corner was painted by the frame.
  EXPECT_GT(shot.GetBlue(corner.x, corner.y), 150) << "blue 60 inverted";
  // The frame is only 2 pixels wide, so the rectangle's middle keeps the picture's blue.
  EXPECT_EQ(shot.GetBlue(mid.x, mid.y), 60);
  EXPECT_EQ(view->CursorId(), orb::cursor::SizeAll) << "the pointer rests on the rectangle it moved";
}

// Diameter 120 at zoom 2 covers 60 image pixels, so the lens starts 30 image pixels before the
// centre pixel.
TEST_F(ViewMouse, MagnifierShowsTheImageEnlargedUnderItsCentre) {
  MiscSettings.MagnifierDiameter = 120;
  MiscSettings.MagnifierZoom = 2;
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  CLupeView* lupe = view->Lupe();
  ASSERT_TRUE(lupe);
  MiscSettings.MagnifierShown = 1;
  const Point centre{orbtest::Shown(s).clientRect.left + 300, orbtest::Shown(s).clientRect.top + 200};
  lupe->SetCentre(centre.x, centre.y);
  view->OnShowMagnifier();
  orbtest::PumpUntil([] { return false; }, 20);
  ASSERT_TRUE(lupe->IsShown());
  const wxImage shot = view->Canvas()->Snapshot();
  KeepScreenshot(shot, "view-magnifier.png");
  const Point c = orbtest::ContextOf(s).ToImage(centre);
  // Lens pixel (i, j) of its square shows image pixel (c - 30 + i / 2, c - 30 + j / 2).
  const orb::Rect box = lupe->Box();
  for (const Point& k : {Point{60, 60}, Point{40, 70}, Point{80, 50}, Point{61, 61}}) {
    // Integer halving makes lens pixels 60 and 61 show the same image pixel, which checks the 2x
    // enlargement. Red and green are compared exactly, so the lens shows source pixels without
    // reduction.
    const int32_t ix = c.x - 30 + k.x / 2, iy = c.y - 30 + k.y / 2;
    EXPECT_EQ(shot.GetRed(box.left + k.x, box.top + k.y), ix & 0xFF) << k.x << "," << k.y;
    EXPECT_EQ(shot.GetGreen(box.left + k.x, box.top + k.y), iy & 0xFF) << k.x << "," << k.y;
  }
}

// Diameter 0 and zoom 3 stand for a damaged settings file. The test expects a 300-pixel lens and
// zoom 1 after showing it.
TEST_F(ViewMouse, MagnifierZoomCyclesOnRightClicksAndDamagedSettingsFallBack) {
  MiscSettings.MagnifierDiameter = 0;      // a damaged settings file
  MiscSettings.MagnifierZoom = 3;
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  CLupeView* lupe = view->Lupe();
  MiscSettings.MagnifierShown = 1;
  lupe->SetCentre(300, 250);
  view->OnShowMagnifier();
  EXPECT_EQ(lupe->Box().Width(), 300);
  EXPECT_EQ(MiscSettings.MagnifierZoom, 1);
  const Point centre{300, 250};
  // Each right click on the lens steps the zoom through 1, 2, 4 and back to 1.
  for (int expect : {2, 4, 1, 2}) {
    view->OnRButtonDown(centre);
    view->OnRButtonUp(centre);
    EXPECT_EQ(MiscSettings.MagnifierZoom, expect);
  }
  EXPECT_EQ(lupe->GetCentre(), centre) << "re-rendered where it stands";
}

// Checks that dragging inside the lens moves it and dragging its rim resizes it.
TEST_F(ViewMouse, MagnifierMovesByDragAndResizesByItsRim) {
  MiscSettings.MagnifierDiameter = 200;
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  CLupeView* lupe = view->Lupe();
  MiscSettings.MagnifierShown = 1;
  lupe->SetCentre(300, 250);
  view->OnShowMagnifier();
  // Drag from inside the lens: it follows the pointer.
  view->OnLButtonDown(Point{310, 250});
  view->OnMouseMove(Point{360, 280}, true);
  view->OnMouseMove(Point{400, 300}, true);
  view->OnLButtonUp(Point{400, 300});
  EXPECT_EQ(lupe->GetCentre(), (Point{400, 300}));
  EXPECT_EQ(lupe->Box(), orb::LensBox(Point{400, 300}, 200));
  EXPECT_EQ(ViewDragMode.load(), 0);
  // Grab the rim at the right and pull it out to 101 pixels from the centre.
  view->OnMouseMove(Point{496, 300}, false);
  ASSERT_TRUE(lupe->OverRim());
  view->OnLButtonDown(Point{496, 300});
  EXPECT_EQ(ViewDragMode.load(), orb::drag::MagnifierRim);
  view->OnMouseMove(Point{501, 300}, true);
  view->OnLButtonUp(Point{501, 300});
  // The rim drag stores the new diameter in the settings, and the lens box takes the same width.
  EXPECT_EQ(MiscSettings.MagnifierDiameter, 204);
  EXPECT_EQ(lupe->Box().Width(), 204);
  EXPECT_EQ(ViewDragMode.load(), 0);
}

TEST_F(ViewMouse, DraggingTheNavigatorFrameScrollsTheView) {
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  CViewThumbDlg* thumb = frame_->ThumbDlg();
  ASSERT_TRUE(thumb && thumb->Navigator());
  // Refreshes the thumbnail, then zooms in so the navigator frame is narrower than the thumbnail
  // and can be dragged.
  thumb->OnRefreshThumbnail();
  thumb->OnZoomIn();
  orbtest::PumpUntil([] { return false; }, 20);
  CMapImage* map = thumb->Navigator();
  map->Compose();
  const orb::Rect frame = map->Frame();
  const orb::Rect t = map->ThumbRect();
  ASSERT_GT(t.Width(), 0);
  ASSERT_LT(frame.Width(), t.Width());
  const PixelRect before = orbtest::Shown(s).region;
  const wxPoint grab((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2);
  // A right-button drag of the navigator frame, 12 pixels right and 6 pixels down.
  orbtest::DragPointer(map, grab, grab + wxPoint(12, 6), wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return orbtest::Shown(s).region.left != before.left; }));
  // 12 navigator pixels are 12 x W / T-width image pixels.
  const int32_t expectDx = static_cast<int32_t>(12LL * s->width / t.Width());
  EXPECT_NEAR(orbtest::Shown(s).region.left - before.left, expectDx, s->width / t.Width() + 2);
  EXPECT_GT(orbtest::Shown(s).region.top, before.top);
  KeepScreenshot(wxImage(map->Compose()), "navigator.png");
}

TEST_F(ViewMouse, NavigatorBandOfTwoPixelsChangesNothing) {
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  CViewThumbDlg* thumb = frame_->ThumbDlg();
  thumb->OnRefreshThumbnail();
  CMapImage* map = thumb->Navigator();
  map->Compose();
  const orb::Rect t = map->ThumbRect();
  const PixelRect before = orbtest::Shown(s).region;
  // A band only 2 pixels wide on the navigator is ignored.
  orbtest::DragPointer(map, wxPoint(t.left + 10, t.top + 10), wxPoint(t.left + 12, t.top + 40));
  EXPECT_EQ(orbtest::Shown(s).region.left, before.left);
  EXPECT_EQ(orbtest::Shown(s).region.right, before.right);
  // A 30x20 band on the navigator zooms the view to it.
  orbtest::DragPointer(map, wxPoint(t.left + 10, t.top + 10), wxPoint(t.left + 40, t.top + 30));
  ASSERT_TRUE(orbtest::PumpUntil(
      [&] { return orbtest::Shown(s).region.right - orbtest::Shown(s).region.left < before.right - before.left; }));
}

// With no document open the view buttons return without doing anything and leave AppStatus at 0.
TEST_F(ViewMouse, ViewButtonsWithoutADocumentDoNothingAndZoomWithOne) {
  CViewThumbDlg* thumb = frame_->ThumbDlg();
  thumb->OnZoomIn();  // nothing open: no crash, nothing to do
  thumb->OnWholeImage();
  EXPECT_EQ(AppStatus.load(), 0u);
  // A picture wide enough that its width fills the view when fitted, whatever height the
  // sheets above leave the view: zooming in then halves the width shown.
  COrbalonView* view = OpenPicture(1600, 500);
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  const int32_t w = orbtest::Shown(s).region.right - orbtest::Shown(s).region.left;
  thumb->OnZoomIn();
  // A 1600x500 picture is fitted by its width, so one zoom-in shows about half of it.
  EXPECT_NEAR(orbtest::Shown(s).region.right - orbtest::Shown(s).region.left, w / 2, 2);
  thumb->OnWholeImage();
  EXPECT_EQ(orbtest::Shown(s).region.right - orbtest::Shown(s).region.left, 1600);
  // The DisplayField status bit must be clear after the zoom buttons.
  EXPECT_EQ(AppStatus.load() & orb::Bits(orb::StatusBit::DisplayField), 0u);
}

TEST_F(ViewMouse, MouseIsIgnoredWhileTheProgramIsBusy) {
  COrbalonView* view = OpenPicture();
  ASSERT_TRUE(view);
  ImageState* s = Image(view);
  const PixelRect before = orbtest::Shown(s).region;
  // Marks the program as busy opening a file. Clicks made in this state must change neither the
  // zoom nor the drag mode.
  orb::SetStatus(orb::StatusBit::Opening);
  const Point p{orbtest::Shown(s).clientRect.left + 100, orbtest::Shown(s).clientRect.top + 80};
  view->OnLButtonDown(p);
  view->OnLButtonUp(p);
  // The busy bit is global, so it is cleared before any check, so that it does not outlast this
  // test.
  orb::ClearStatus(orb::StatusBit::Opening);
  EXPECT_EQ(orbtest::Shown(s).region.right - orbtest::Shown(s).region.left, before.right - before.left);
  EXPECT_EQ(ViewDragMode.load(), 0);
}

}  // namespace
