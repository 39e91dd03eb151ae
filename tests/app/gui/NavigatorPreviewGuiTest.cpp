// The navigator in the running frame: it shows the image as its version holds it, whether a
// preview of a tool is pending or not and whenever it took its picture (the view shows the
// preview); its frame moved to a corner with the right button lies on the picture as a
// frame, with no line of another colour along its edge.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <string>

#include "app/ViewGeometry.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewThumbDlg.h"
#include "engine/ImageState.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace {

class NavigatorShows : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override { StartFrame(orbtest::MainFrameSetup{.size = wxSize(1280, 800)}); }
  COrbalonDoc* Open(const std::string& name, const std::string& make) {
    const std::string path = Path(name);
    EXPECT_EQ(std::system(("convert " + make + " '" + path + "'").c_str()), 0);
    wxEventLoopGuarantor loop;
    COrbalonDoc* doc = OpenSilently(path);
    if (doc) doc->SetDiscardChanges(true);
    orbtest::PumpUntil([] { return false; }, 50);
    return doc;
  }
  CMapImage* Map() { return frame_->ThumbDlg() ? frame_->ThumbDlg()->Navigator() : nullptr; }
};

// The red of the pixel at the centre of `r` in `img`.
int RedAt(const wxImage& img, const orb::Rect& r) { return img.GetRed((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// A colour page of grey 125 with a pending brightness preview: the view shows the preview,
// the navigator the page's own 125, whether it had its picture before the preview came (as
// after an open) or took it while the preview was pending (as after Save As, or Undo back
// to a version). Moving the preview changes the view, never the navigator.
TEST_F(NavigatorShows, ThePagesOwnPixelsWhateverPreviewIsPending) {
  struct Case {
    const char* when;
    bool pictureDropped;
  } const cases[] = {{"picture taken before the preview", false}, {"picture taken while it is pending", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    COrbalonDoc* doc = Open(std::string(c.pictureDropped ? "b" : "a") + ".tif", "-size 301x203 xc:'rgb(125,125,125)' -type TrueColor -depth 8");
    ASSERT_TRUE(doc);
    CMapImage* map = Map();
    ASSERT_TRUE(map);
    ImageState* w = doc->WorkingImage();
    COrbalonView* view = doc->View();
    if (c.pictureDropped) view->Shown(*w).bitmaps[0].reset();  // as a new version's view state starts
    w->brightnessPending = 1;
    for (int brightness : {21, 20, -50}) {
      SCOPED_TRACE(brightness);
      settings_.brightCont.Brightness = brightness;
      settings_.brightCont.enabled = 1;
      view->UpdateView(orb::kHintRedraw);
      orbtest::PumpUntil([] { return false; }, 30);
      const wxImage nav = map->Compose();
      ASSERT_GT(map->ThumbRect().Width(), 16);
      EXPECT_EQ(RedAt(nav, map->ThumbRect()), 125);
      const wxImage shown = view->Canvas()->Snapshot();
      const int centre = shown.GetRed(shown.GetWidth() / 2, shown.GetHeight() / 2);
      if (brightness > 0) EXPECT_GT(centre, 125);
      else EXPECT_LT(centre, 125);
    }
    w->brightnessPending = 0;
    settings_.brightCont = orb::BrightContRecord();
    manager_->CloseDocument(doc, true);
    orbtest::PumpUntil([] { return false; }, 30);
  }
}

// The frame of a view zoomed in, dragged with the right button past the navigator's top
// left corner: it stops at the picture's corner, and along its top edge, as along the
// others, lies the frame's colour over the picture (white under it becomes red), no line of
// another colour. For every kind of image, at an odd size.
TEST_F(NavigatorShows, AFrameDraggedToTheCornerShowsNoLineOfAnotherColour) {
  const struct {
    const char* kind;
    const char* make;
  } kinds[] = {{"colour", "-size 601x433 xc:white -type TrueColor -depth 8"},
               {"grey", "-size 601x433 xc:white -colorspace Gray -depth 8"},
               {"bilevel", "-size 601x433 xc:white -monochrome"},
               {"palette", "-size 601x433 xc:white -type Palette -colors 16"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    COrbalonDoc* doc = Open(std::string(k.kind) + ".tif", k.make);
    ASSERT_TRUE(doc);
    CMapImage* map = Map();
    ASSERT_TRUE(map);
    doc->View()->UpdateView(orb::kHintZoomIn);
    doc->View()->UpdateView(orb::kHintZoomIn);
    orbtest::PumpUntil([] { return false; }, 50);
    map->Refresh();
    map->Update();
    map->Compose();
    const orb::Rect thumb = map->ThumbRect(), before = map->Frame();
    ASSERT_GT(thumb.Width(), 40);
    ASSERT_LT(before.Width(), thumb.Width());
    wxUIActionSimulator sim;
    const wxPoint from = map->ClientToScreen(wxPoint((before.left + before.right) / 2, (before.top + before.bottom) / 2));
    sim.MouseMove(from);
    orbtest::PumpUntil([] { return false; }, 20);
    sim.MouseDown(wxMOUSE_BTN_RIGHT);
    orbtest::PumpUntil([] { return false; }, 20);
    for (int step = 1; step <= 4; ++step) {
      sim.MouseMove(from - wxPoint(step * thumb.Width() / 2, step * thumb.Height() / 2));
      orbtest::PumpUntil([] { return false; }, 20);
    }
    sim.MouseUp(wxMOUSE_BTN_RIGHT);
    orbtest::PumpUntil([] { return false; }, 100);
    const wxImage nav = map->Compose();
    const orb::Rect frame = map->Frame();
    std::printf("%s: thumbnail %d,%d-%d,%d, frame %d,%d-%d,%d\n", k.kind, thumb.left, thumb.top, thumb.right,
                thumb.bottom, frame.left, frame.top, frame.right, frame.bottom);
    EXPECT_NEAR(frame.left, thumb.left, 1);
    EXPECT_NEAR(frame.top, thumb.top, 1);
    // Along every edge of the frame, white under it shows as the frame's red.
    int other = 0;
    for (int x = frame.left + 1; x < frame.right - 1; ++x) {
      for (int y : {frame.top, frame.top + 1, frame.bottom - 1}) {
        const bool red = nav.GetRed(x, y) == 255 && nav.GetGreen(x, y) == 0 && nav.GetBlue(x, y) == 0;
        other += !red;
      }
    }
    for (int y = frame.top + 1; y < frame.bottom - 1; ++y) {
      for (int x : {frame.left, frame.right - 1}) {
        const bool red = nav.GetRed(x, y) == 255 && nav.GetGreen(x, y) == 0 && nav.GetBlue(x, y) == 0;
        other += !red;
      }
    }
    EXPECT_EQ(other, 0);
    manager_->CloseDocument(doc, true);
    orbtest::PumpUntil([] { return false; }, 30);
  }
}

}  // namespace
