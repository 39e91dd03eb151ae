// Crop and deskew where a user meets them: the view tools tab of the running main frame, a
// real-size page (1001 x 1500 at 300 dpi), the OK button clicked with the pointer. The
// document title's size in inches follows the result, which is the rectangle chosen or the
// turned page's bounding box, not a column more; the result files are read back by
// ImageMagick and compared with its own crop, and their size in inches by identify.
#include <gtest/gtest.h>
#include <wx/docmdi.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "scanning/ScannerEntryPoints.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ToolTable.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tools/gui/transform/TransformPages.h"

namespace {

using namespace orb::tools;
using orbtest::Shell;

// Width and height in pixels and in inches, as identify reads them.
std::string SizeAndInches(const std::string& path) {
  return Shell("identify -units PixelsPerInch -format '%w %h %[fx:w/resolution.x] %[fx:h/resolution.y]' '" + path +
               "' 2>&1");
}

// `pixels` at 300 dpi in inches, as identify's %[fx:] prints a number.
std::string Inches(int pixels) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", pixels / 300.0);
  return s;
}

// The size as the title shows it: inches to two places, five wide.
wxString TitleSize(int w, int h) {
  return wxString::Format("%5.2f\" x %5.2f\"", w / 300.0, h / 300.0);
}

class CropDeskewFrame : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    orb::SetScanningEntryPoints({});
    StartFrame({.size = wxSize(1400, 1000)});
  }
  static void Click(wxWindow* w) {
    ASSERT_TRUE(w && w->IsShownOnScreen());
    wxUIActionSimulator sim;
    const wxRect r = w->GetScreenRect();
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    orbtest::PumpUntil([] { return false; }, 10);
    sim.MouseClick();
    orbtest::PumpUntil([] { return false; }, 20);
  }
  // The button's click as its window reports it (the deskew page's OK may lie below the part
  // of the tab on screen).
  static void Press(wxWindow* button) {
    ASSERT_TRUE(button);
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
    orbtest::PumpUntil([] { return false; }, 20);
  }
  // A 1001 x 1500 grey page at 300 dpi, opened; its title gives 3.34" x 5.00".
  COrbalonDoc* OpenPage(const std::string& name) {
    path_ = Path(name);
    EXPECT_EQ(std::system(("convert -size 1001x1500 -seed 9 plasma: -colorspace Gray -type Grayscale -depth 8 "
                           "-units PixelsPerInch -density 300 -compress none '" + path_ + "'").c_str()),
              0);
    COrbalonDoc* doc = OpenSilently(path_);
    orbtest::PumpUntil([] { return false; }, 30);
    if (doc) {
      EXPECT_NE(doc->GetTitle().Find(TitleSize(1001, 1500)), wxNOT_FOUND) << doc->GetTitle();
    }
    return doc;
  }
  template <class P>
  P* ShowTool(int tool) {
    frame_->ViewSheet()->SetActivePage(1);
    orbtest::PumpUntil([] { return false; }, 10);
    auto* tab = dynamic_cast<CViewToolsPropPage*>(frame_->ViewSheet()->GetPage(1));
    if (!tab) return nullptr;
    tab->OnToolButton(tool);
    orbtest::PumpUntil([] { return false; }, 10);
    return dynamic_cast<P*>(tab->Page(tool));
  }
  std::string path_;
};

// A rectangle 601 pixels wide from column 13 (neither on a byte's bit 0 nor a multiple of 8
// wide): the page becomes 601 x 901, 2.00" x 3.00", ImageMagick's crop of the same rectangle.
TEST_F(CropDeskewFrame, CropKeepsTheRectangleChosenAndItsSizeInInches) {
  COrbalonDoc* doc = OpenPage("page.tif");
  ASSERT_TRUE(doc);
  ImageState* const opened = doc->WorkingImage();
  auto* page = ShowTool<CCropTools>(kToolCrop);
  ASSERT_TRUE(page);
  page->Hooks().SetRectangle(CropRect{13, 7, 601, 901});
  Click(page->FindWindow(wxID_OK));
  ASSERT_TRUE(orbtest::PumpUntil([&] { return doc->WorkingImage() != opened; }));
  ImageState* const cut = doc->WorkingImage();
  EXPECT_EQ(cut->width, 601);
  EXPECT_EQ(cut->height, 901);
  EXPECT_NE(doc->GetTitle().Find(TitleSize(601, 901)), wxNOT_FOUND) << doc->GetTitle();
  EXPECT_EQ(SizeAndInches(cut->sourcePath), "601 901 " + Inches(601) + " " + Inches(901));
  EXPECT_TRUE(orbtest::Samples(cut->sourcePath, "gray") == orbtest::Samples(path_, "gray", "-crop 601x901+13+7 +repage"));
}

// A typed 90 is beyond the page's 45 degrees and is not taken: the angle shown goes back and
// OK changes nothing. A typed 1 turns the page into its bounding box, 1001 cos 1 + 1500 sin 1
// = 1027.03 by 1500 cos 1 + 1001 sin 1 = 1517.22 pixels: 1028 x 1518, 3.43" x 5.06".
TEST_F(CropDeskewFrame, DeskewByATypedAngleGivesTheBoundingBoxInInches) {
  COrbalonDoc* doc = OpenPage("tilted.tif");
  ASSERT_TRUE(doc);
  ImageState* const opened = doc->WorkingImage();
  auto* page = ShowTool<CDeskewTools>(kToolDeskew);
  ASSERT_TRUE(page);
  auto* edit = dynamic_cast<wxTextCtrl*>(page->FindWindow(1075));
  ASSERT_TRUE(edit);
  edit->SetValue("90");
  Press(page->FindWindow(wxID_OK));
  EXPECT_EQ(edit->GetValue(), "0.00");
  EXPECT_EQ(doc->WorkingImage(), opened);

  edit->SetValue("1");
  Press(page->FindWindow(wxID_OK));
  ASSERT_TRUE(orbtest::PumpUntil([&] { return doc->WorkingImage() != opened; }));
  ImageState* const turned = doc->WorkingImage();
  EXPECT_EQ(turned->width, 1028);
  EXPECT_EQ(turned->height, 1518);
  EXPECT_NE(doc->GetTitle().Find(TitleSize(1028, 1518)), wxNOT_FOUND) << doc->GetTitle();
  EXPECT_EQ(SizeAndInches(turned->sourcePath), "1028 1518 " + Inches(1028) + " " + Inches(1518));
  // Pixel for pixel ImageMagick's turn of the page by 1 degree clockwise onto that box laid
  // centred on the turned page (the nearest pixel under each pixel's centre). Turned
  // clockwise about it, the page's bottom-left corner, its (0, 1500), is the turned page's
  // leftmost point and lies 1500 cos 1 below its top: in the box, half the spare width in
  // and 1500 cos 1 plus half the spare height down.
  const double rad = M_PI / 180, c = std::cos(rad), s = std::sin(rad);
  const double spareW = 1028 - (1001 * c + 1500 * s), spareH = 1518 - (1500 * c + 1001 * s);
  char turn[300];
  std::snprintf(turn, sizeof turn,
                "-virtual-pixel white -filter point -interpolate nearest -define distort:viewport=1028x1518+0+0 "
                "-distort SRT '0,1500 1 1 %.17g,%.17g'",
                spareW / 2, 1500 * c + spareH / 2);
  EXPECT_TRUE(orbtest::Samples(turned->sourcePath, "gray") == orbtest::Samples(path_, "gray", turn));
}

}  // namespace
