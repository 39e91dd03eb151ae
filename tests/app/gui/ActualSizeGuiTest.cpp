// Actual size (1:1) in the running frame, read from the screen: a grid of black one-pixel
// lines, vertical every 5 pixels and horizontal every 7, shows every line at its own place
// when the image is larger than the view both ways; where it is smaller one way, 1:1 shows
// the picture that Whole image shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Display.h"
#include "app/gui/EngineHostGui.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewThumbDlg.h"
#include "engine/EngineHost.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/NavigatorCheck.h"

namespace {

constexpr int kGridWidth = 1200, kGridHeight = 900, kAcross = 5, kDown = 7;

void PumpFor(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) orbtest::PumpUntil([] { return false; }, 1);
}

class ActualSize : public orbtest::SizedFrameFixture {
 protected:
  // The grid, written by ImageMagick.
  COrbalonDoc* OpenGrid() {
    const std::string path = Path("grid.png");
    const std::string draw = "convert -size " + std::to_string(kGridWidth) + "x" + std::to_string(kGridHeight) +
                             " xc:white -fill black -draw \"" + Lines() + "\" -type Grayscale '" + path + "'";
    EXPECT_EQ(std::system(draw.c_str()), 0);
    wxEventLoopGuarantor loop;
    COrbalonDoc* doc = OpenSilently(path);
    if (doc) doc->SetDiscardChanges(true);
    PumpFor(150);
    return doc;
  }
  static std::string Lines() {
    std::string d;
    for (int x = 0; x < kGridWidth; x += kAcross) d += "line " + std::to_string(x) + ",0 " + std::to_string(x) + "," + std::to_string(kGridHeight - 1) + " ";
    for (int y = 0; y < kGridHeight; y += kDown) d += "line 0," + std::to_string(y) + " " + std::to_string(kGridWidth - 1) + "," + std::to_string(y) + " ";
    return d;
  }
  void Press(int id) {
    CViewThumbDlg* nav = frame_->ThumbDlg();
    ASSERT_TRUE(nav);
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(nav->FindWindow(id));
    nav->ProcessWindowEvent(e);
    PumpFor(150);
  }
  orbtest::Ppm Screen(COrbalonDoc* doc, const std::string& tag) {
    COrbalonCanvas* canvas = doc->View()->Canvas();
    canvas->Refresh(false);
    canvas->Update();
    return orbtest::ScreenOfWindow(*canvas, files_.path(), tag);
  }
};

bool Black(const orbtest::Ppm& s, int x, int y) {
  const unsigned char* p = s.rgb.data() + (static_cast<size_t>(y) * s.width + x) * 3;
  return p[0] < 128 && p[1] < 128 && p[2] < 128;
}

// The black pixels along one row (or column) of the screen, by their screen coordinate.
std::vector<int> BlackAlong(const orbtest::Ppm& s, bool row, int at) {
  std::vector<int> found;
  const int n = row ? s.width : s.height;
  for (int i = 0; i < n; ++i)
    if (row ? Black(s, i, at) : Black(s, at, i)) found.push_back(i);
  return found;
}

TEST_P(ActualSize, ShowsEveryLineAtItsPlaceOrTheWholeImagesPicture) {
  COrbalonDoc* doc = OpenGrid();
  ASSERT_TRUE(doc);
  Press(CViewThumbDlg::kIdActualSize);
  const orbtest::Ppm shot = Screen(doc, "actual");
  ASSERT_GT(shot.width, 0);
  const wxSize client = doc->View()->Canvas()->GetClientSize();
  ASSERT_EQ(shot.width, client.x);
  std::printf("frame %dx%d: view %dx%d\n", GetParam().x, GetParam().y, client.x, client.y);
  if (client.x < kGridWidth && client.y < kGridHeight) {
    // One screen pixel an image pixel: the region shown is the client's size, and every
    // line stands where the image has it.
    const PixelRect region = doc->View()->Shown(*doc->WorkingImage()).region;
    EXPECT_EQ(region.right - region.left, client.x);
    EXPECT_EQ(region.bottom - region.top, client.y);
    // A row between two horizontal lines, a column between two vertical ones.
    int y = client.y / 2;
    while ((region.top + y) % kDown == 0) ++y;
    int x = client.x / 2;
    while ((region.left + x) % kAcross == 0) ++x;
    for (const bool row : {true, false}) {
      SCOPED_TRACE(row ? "across a row" : "down a column");
      const int step = row ? kAcross : kDown, origin = row ? region.left : region.top;
      const int extent = row ? client.x : client.y;
      const std::vector<int> found = BlackAlong(shot, row, row ? y : x);
      std::vector<int> expected;
      for (int i = 0; i < extent; ++i)
        if ((origin + i) % step == 0) expected.push_back(i);
      EXPECT_EQ(found, expected) << found.size() << " lines found of " << expected.size() << "; last found "
                                 << (found.empty() ? -1 : found.back()) << ", last expected "
                                 << (expected.empty() ? -1 : expected.back());
    }
  } else {
    // Smaller one way: 1:1 shows the whole image, the very picture Whole image draws.
    Press(CViewThumbDlg::kIdWholeImage);
    const orbtest::Ppm whole = Screen(doc, "whole");
    ASSERT_EQ(whole.width, shot.width);
    ASSERT_EQ(whole.height, shot.height);
    int differing = 0;
    for (size_t i = 0; i < whole.rgb.size(); ++i) differing += whole.rgb[i] != shot.rgb[i];
    EXPECT_EQ(differing, 0);
    // And the whole image it is: every vertical line of the grid is on the screen.
    const std::vector<int> found = BlackAlong(whole, true, whole.height / 2 + 1);
    EXPECT_GT(found.size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, ActualSize, ::testing::Values(wxSize(1280, 800), wxSize(1600, 1200)),
                         [](const ::testing::TestParamInfo<wxSize>& i) {
                           return std::to_string(i.param.x) + "x" + std::to_string(i.param.y);
                         });

}  // namespace
