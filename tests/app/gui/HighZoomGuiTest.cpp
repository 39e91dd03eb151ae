// Zooming in step by step in the running frame, read from the screen: once the view shows a
// part of the image, the picture fills the whole view at every step (no band of background
// where the image goes on), and the position the status bar reads under the pointer is the
// image pixel the screen shows there. A colour and a black-and-white picture of odd width.
#include <gtest/gtest.h>
#include <wx/statusbr.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/Display.h"
#include "app/ViewGeometry.h"
#include "app/gui/EngineHostGui.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "engine/EngineHost.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/NavigatorCheck.h"

namespace {

struct Rgb {
  unsigned char r, g, b;
  bool operator==(const Rgb&) const = default;
};

// A picture as the test defines it, pixel by pixel, and how ImageMagick stores it.
struct Picture {
  const char* name;
  int width, height;
  std::function<Rgb(int, int)> at;
  const char* store;  // convert's options from the PPM to the file
  const char* file;
  uint16_t kind;
};

// Red x, green y (modulo 256), blue 60: every pixel tells where it lies.
Rgb Coordinates(int x, int y) { return {static_cast<unsigned char>(x & 0xFF), static_cast<unsigned char>(y & 0xFF), 60}; }
// Black on a slant, so no two neighbours along a row or a column are both black.
Rgb Slant(int x, int y) {
  const unsigned char v = (x + 2 * y) % 3 == 0 ? 0 : 255;
  return {v, v, v};
}

const Picture kPictures[] = {
    {"colour", 801, 577, Coordinates, "-depth 8 -compress none", "colour.tif", IK_RGB},
    {"black-and-white", 601, 433, Slant, "-type Bilevel -compress Group4", "bilevel.tif", IK_BW},
};

class HighZoom : public orbtest::SizedFrameFixture {
 protected:
  COrbalonDoc* Open(const Picture& p) {
    const std::string ppm = Path(std::string(p.name) + ".ppm"), file = Path(p.file);
    {
      std::ofstream out(ppm, std::ios::binary);
      out << "P6\n" << p.width << " " << p.height << "\n255\n";
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
          const Rgb c = p.at(x, y);
          out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
        }
    }
    if (std::system(("convert '" + ppm + "' " + p.store + " '" + file + "'").c_str()) != 0) {
      ADD_FAILURE() << "convert could not write " << file;
      return nullptr;
    }
    wxEventLoopGuarantor loop;
    COrbalonDoc* doc = OpenSilently(file);
    if (doc) doc->SetDiscardChanges(true);
    // The frame lays the new view out (its scroll bars take their room) before the first zoom.
    orbtest::PumpUntil([] { return false; }, 150);
    return doc;
  }
  orbtest::Ppm Screen(COrbalonDoc* doc, const std::string& tag) {
    COrbalonCanvas* canvas = doc->View()->Canvas();
    canvas->Refresh(false);
    canvas->Update();
    return orbtest::ScreenOfWindow(*canvas, files_.path(), tag);
  }
  orbtest::Ppm Composed(COrbalonDoc* doc) {
    const wxImage painted = doc->View()->Canvas()->Snapshot();
    orbtest::Ppm p{painted.GetWidth(), painted.GetHeight(), {}};
    p.rgb.assign(painted.GetData(), painted.GetData() + static_cast<size_t>(p.width) * p.height * 3);
    return p;
  }
  // The position the status bar says with the pointer over `p` of the view (the view's own
  // handler of a pointer move; a moved X pointer brings the same call a moment later).
  bool ReadoutAt(COrbalonDoc* doc, wxPoint p, int* x, int* y) {
    wxStatusBar* bar = frame_->GetStatusBar();
    bar->SetStatusText("", 1);
    doc->View()->OnMouseMove(orb::Point{p.x, p.y}, false);
    const std::string said = bar->GetStatusText(1).ToStdString();
    const size_t at = said.find("x=");
    return at != std::string::npos && std::sscanf(said.c_str() + at, "x=%d, y=%d", x, y) == 2;
  }
};

Rgb ScreenAt(const orbtest::Ppm& s, int x, int y) {
  const unsigned char* p = s.rgb.data() + (static_cast<size_t>(y) * s.width + x) * 3;
  return {p[0], p[1], p[2]};
}

int BackgroundPixels(const orbtest::Ppm& s) {
  const Rgb background{orb::kViewBackground[0], orb::kViewBackground[1], orb::kViewBackground[2]};
  int n = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) n += ScreenAt(s, x, y) == background;
  return n;
}

TEST_P(HighZoom, ThePictureFillsTheViewAndThePointerReadsThePixelShownUnderIt) {
  for (const Picture& picture : kPictures) {
    SCOPED_TRACE(picture.name);
    COrbalonDoc* doc = Open(picture);
    ASSERT_TRUE(doc);
    ImageState* image = doc->WorkingImage();
    ASSERT_EQ(image->kind, picture.kind);
    COrbalonView* view = doc->View();
    int zoomedSteps = 0;
    for (int step = 1; step <= 7; ++step) {
      const PixelRect before = view->Shown(*image).region;
      view->UpdateView(orb::kHintZoomIn);
      orbtest::PumpUntil([] { return false; }, 30);
      const PixelRect region = view->Shown(*image).region;
      if (region.right - region.left >= before.right - before.left) break;  // as far in as it goes
      const bool part = region.left > 0 && region.top > 0 && region.right < picture.width - 1 &&
                        region.bottom < picture.height - 1;
      if (!part) continue;
      ++zoomedSteps;
      // The screen at the two highest zooms (over 30 screen pixels an image pixel), where the
      // pointer is tried too; below them the picture the view sends to it, which is quicker.
      const bool high = step >= 6;
      const orbtest::Ppm shot = high ? Screen(doc, std::string(picture.name) + std::to_string(step)) : Composed(doc);
      const wxSize client = view->Canvas()->GetClientSize();
      ASSERT_EQ(shot.width, client.x);
      ASSERT_EQ(shot.height, client.y);
      std::printf("%s step %d: region %dx%d at %d,%d in a view of %dx%d (%.1f screen pixels an image pixel)\n",
                  picture.name, step, region.right - region.left, region.bottom - region.top, region.left, region.top,
                  client.x, client.y, 10000.0 / view->Shown(*image).fitScale);
      EXPECT_EQ(BackgroundPixels(shot), 0) << "step " << step;
      // The corners, the edges' middles and the centre of the view.
      if (!high) continue;
      const int w = client.x, h = client.y;
      for (const wxPoint p : {wxPoint(1, 1), wxPoint(w - 2, 1), wxPoint(1, h - 2), wxPoint(w - 2, h - 2),
                              wxPoint(w / 2, 0), wxPoint(w / 2, h - 1), wxPoint(0, h / 2), wxPoint(w - 1, h / 2),
                              wxPoint(w / 2, h / 2)}) {
        int x = -1, y = -1;
        if (!ReadoutAt(doc, p, &x, &y)) { ADD_FAILURE() << "no readout at " << p.x << "," << p.y; continue; }
        ASSERT_TRUE(x >= 0 && y >= 0 && x < picture.width && y < picture.height) << x << "," << y;
        const Rgb seen = ScreenAt(shot, p.x, p.y), expected = picture.at(x, y);
        EXPECT_EQ(seen, expected) << "step " << step << ", the screen at " << p.x << "," << p.y << " shows "
                                  << int(seen.r) << "," << int(seen.g) << "," << int(seen.b) << "; the readout says "
                                  << x << "," << y << ", which is " << int(expected.r) << "," << int(expected.g)
                                  << "," << int(expected.b);
      }
    }
    EXPECT_GE(zoomedSteps, 4);
    EXPECT_LT(view->Shown(*image).fitScale, 10000 / 20) << "zoomed in past 20 screen pixels an image pixel";
    manager_->CloseDocuments(true);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, HighZoom, ::testing::Values(wxSize(1280, 800)),
                         [](const ::testing::TestParamInfo<wxSize>& i) {
                           return std::to_string(i.param.x) + "x" + std::to_string(i.param.y);
                         });

}  // namespace
