// How often and how much of a document's window is painted in the running frame: a file
// that opens is drawn a band at a time (the rows that came since the toolkit's last turn,
// not the whole window at every turn), and a window nobody changes is not painted again
// (neither by its scroll bars' fading nor by its title set again to the same text); what
// reaches the screen is the composed picture, its plain margins filled rather than sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/Display.h"
#include "app/gui/EngineHostGui.h"
#include "app/gui/OrbalonDoc.h"
#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/NavigatorCheck.h"

namespace {

// Lets the toolkit run for `ms` of real time (repaints come on its clock, not on events).
void PumpFor(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) orbtest::PumpUntil([] { return false; }, 1);
}

class ViewPaints : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    StartFrame(orbtest::MainFrameSetup{.size = wxSize(900, 700)});
    saved_ = orb::Host();
    // The program's own pump, which lets the toolkit run every few tens of milliseconds.
    orb::gui::InstallEngineHost();
  }
  void TearDown() override {
    orb::SetEngineHost(saved_);
    MainFrameFixture::TearDown();
  }
  COrbalonDoc* Open(const std::string& path) {
    wxEventLoopGuarantor loop;  // the program opens files from its running loop
    return OpenSilently(path);
  }
  orb::EngineHost saved_;
};

TEST_F(ViewPaints, AnOpeningFileIsDrawnABandAtATimeNotTheWholeWindowAtEveryTurn) {
  // LZW colour detail: the imaging library decodes it on the frame's thread, row by row,
  // for long enough that the toolkit runs many times meanwhile. A tile by ImageMagick,
  // stacked by vips (ImageMagick's default policy refuses a long image).
  const std::string tile = Path("tile.tif"), path = Path("tall.tif");
  ASSERT_EQ(std::system(("convert -seed 1 -size 1001x1000 plasma: -depth 8 '" + tile + "' && vips replicate '" + tile +
                         "' '" + path + "[compression=lzw]' 1 12").c_str()),
            0);
  const std::string info = orbtest::Shell("tiffinfo '" + path + "' 2>&1");
  ASSERT_NE(info.find("Image Width: 1001 Image Length: 12000"), std::string::npos) << info;
  ASSERT_NE(info.find("LZW"), std::string::npos) << info;
  COrbalonCanvas::ClearPainted();
  COrbalonDoc* doc = Open(path);
  ASSERT_NE(doc, nullptr);
  const COrbalonCanvas::PaintCounts p = COrbalonCanvas::Painted();
  const int clientHeight = doc->View()->Canvas()->GetClientSize().y;
  // Bands while the rows came, the whole window only when the picture was placed and once
  // it was whole; each row of the window painted about once by the bands (a row either side
  // of each band for the rounding of the scale).
  EXPECT_GE(p.bands, 2) << "whole " << p.whole;
  EXPECT_LE(p.whole, 6) << "bands " << p.bands;
  EXPECT_LE(p.bandRows, clientHeight + 4 * p.bands) << p.bands << " bands";
}

TEST_F(ViewPaints, AWindowNobodyChangesIsNotPaintedAgain) {
  const std::string path = Path("page.tif");
  ASSERT_EQ(std::system(("convert -size 1001x1500 gradient:white-black -colorspace Gray -depth 8 '" + path + "'").c_str()), 0);
  COrbalonDoc* doc = Open(path);
  ASSERT_NE(doc, nullptr);
  PumpFor(100);
  // The scroll bars' indicators do not fade in and out over the picture, which would
  // repaint it whole at every step of the fade.
  COrbalonCanvas::ClearPainted();
  PumpFor(600);
  COrbalonCanvas::PaintCounts p = COrbalonCanvas::Painted();
  EXPECT_LE(p.whole + p.bands, 1) << p.whole << " whole, " << p.bands << " bands";
  // The title set again to its own text (a batch does so at the end of every page) lays
  // nothing out again.
  COrbalonCanvas::ClearPainted();
  doc->UpdateTitle();
  doc->UpdateTitle();
  PumpFor(300);
  p = COrbalonCanvas::Painted();
  EXPECT_EQ(p.whole + p.bands, 0) << p.whole << " whole, " << p.bands << " bands";
}

TEST_F(ViewPaints, TheScreenShowsTheComposedPictureWithItsMarginsFilled) {
  // Upright pages at an odd width in a wide window: the picture stands between two margins
  // of plain background, which are filled while only the picture's pixels are sent.
  const struct {
    const char* kind;
    const char* make;
  } pages[] = {
      {"grey", "-size 601x901 gradient:white-black -colorspace Gray -depth 8"},
      {"colour", "-seed 3 -size 601x901 plasma: -depth 8"},
      {"bilevel", "-size 601x901 pattern:checkerboard -monochrome"},
      {"palette", "-seed 5 -size 601x901 plasma: -colors 16 -type Palette"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.kind);
    const std::string path = Path(std::string(page.kind) + ".tif");
    ASSERT_EQ(std::system(("convert " + std::string(page.make) + " '" + path + "'").c_str()), 0);
    COrbalonDoc* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    doc->SetDiscardChanges(true);
    COrbalonCanvas* canvas = doc->View()->Canvas();
    PumpFor(150);
    canvas->Refresh(false);
    canvas->Update();
    const wxImage composed = canvas->Snapshot();
    const orbtest::Ppm screen = orbtest::ScreenOfWindow(*canvas, files_.path(), page.kind);
    ASSERT_EQ(screen.width, composed.GetWidth());
    ASSERT_EQ(screen.height, composed.GetHeight());
    // Margins there are, and plain: the picture does not fill the window's width.
    const unsigned char* corner = composed.GetData();
    EXPECT_EQ(corner[0], orb::kViewBackground[0]);
    EXPECT_EQ(corner[2], orb::kViewBackground[2]);
    int differing = 0;
    for (size_t i = 0; i < screen.rgb.size(); ++i) differing += screen.rgb[i] != composed.GetData()[i];
    EXPECT_EQ(differing, 0) << "of " << screen.rgb.size() << " samples";
    doc->GetDocumentManager()->CloseDocument(doc, true);
  }
}

}  // namespace
