// The quarter turn where a user meets it: a batch file's [Rotate90] run by the program
// itself (`orbalon x.bch`, as the scheduler starts it) over pages of every kind at a real
// size and at small odd ones, and the rotate page's Turn left in the running main frame
// with the document title's size in inches. The results are read back by ImageMagick and
// compared with its own turn of the sources; the sizes in inches are the page's own, read
// off the file's resolution by identify.
#include <gtest/gtest.h>
#include <wx/docmdi.h>
#include <wx/radiobut.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "scanning/ScannerEntryPoints.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ToolTable.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tools/gui/transform/TransformPages.h"
#include "tools/transform/Rotate90.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::tools;
using orbtest::Shell;

// Every kind, as ImageMagick makes it ("%S" the size). The palettes are quantised small
// and scaled up: quantising a real-size page takes long.
// The program keeps a colour map to 8 bits a channel: ImageMagick's 16-bit map values come
// back within one 8-bit step, which `fuzz` allows (the colours of neighbouring pixels lie
// further apart, so a pixel out of place still counts).
struct Kind {
  const char* name;
  const char* plan;
  const char* fuzz;
};
constexpr Kind kKinds[] = {
    {"colour", "-size %S -seed 3 plasma: -type TrueColor -depth 8", ""},
    {"grey", "-size %S -seed 4 plasma: -colorspace Gray -type Grayscale -depth 8", ""},
    {"c256", "-size 61x53 -seed 5 plasma: +dither -colors 200 -sample %S! -type Palette -depth 8", "-fuzz 0.5%"},
    {"c16", "-size 61x53 -seed 6 plasma: +dither -colors 16 -sample %S! -type Palette -depth 4", "-fuzz 0.5%"},
    {"bw", "-size %S -seed 7 plasma: -colorspace Gray -threshold 50% -type Bilevel -depth 1", ""},
};

std::string Sized(std::string plan, int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  for (size_t at; (at = plan.find("%S")) != std::string::npos;) plan.replace(at, 2, size);
  return plan;
}

// Width and height in pixels and in inches (two decimals), as identify reads them.
std::string SizeAndInches(const std::string& path) {
  return Shell("identify -units PixelsPerInch -format '%w %h %[fx:w/resolution.x] %[fx:h/resolution.y]' '" + path +
               "' 2>&1");
}

// `pixels` at `dpi` in inches, as identify's %[fx:] prints a number.
std::string Inches(int pixels, int dpi) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", static_cast<double>(pixels) / dpi);
  return s;
}

// One batch file over pages laid out as a user keeps them: a real-size page of each kind
// (1001 x 1500 at 300 dpi, 1500 lines, so the turned page is 1500 x 1001) and a small one
// of each kind whose height ends inside a byte of a bilevel line; the results to a folder of
// their own. Each direction is one run of the program, every file of it checked; the run is
// a scheduled one (AutoRun), which ends the program when it is done.
TEST(QuarterTurnBatch, ARotateBatchTurnsEveryPageToExactlyItsHeightWide) {
  struct Page {
    std::string name;
    int w, h;
    const char* fuzz;
  };
  for (int direction : {kTurnLeft, kTurnRight}) {
    SCOPED_TRACE(direction == kTurnLeft ? "Direction=0" : "Direction=1");
    orbtest::TempDir root;
    orbtest::PrivateEnv env(root.path());
    const fs::path in = root.path() / "scans" / "2026", out = root.path() / "turned";
    fs::create_directories(in);
    fs::create_directories(out);
    std::vector<Page> pages;
    std::string files;
    for (const Kind& k : kKinds) {
      for (auto [w, h] : {std::pair{1001, 1500}, std::pair{13, 37}}) {
        const Page p{std::string(k.name) + "-" + std::to_string(w) + "x" + std::to_string(h), w, h, k.fuzz};
        const fs::path src = in / (p.name + ".tif");
        ASSERT_EQ(std::system(("convert " + Sized(k.plan, w, h) +
                               " -units PixelsPerInch -density 300 -compress none '" + src.string() + "'")
                                  .c_str()),
                  0);
        files += "File" + std::to_string(pages.size()) + "=" + src.string() + "\n";
        pages.push_back(p);
      }
    }
    const fs::path bch = root.path() / "turn.bch";
    orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                                "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=0\nAutoRun=2026/1/2,3:4:5\n[Files]\n" + files +
                                "[Rotate90]\nDirection=" + std::to_string(direction) + "\n");
    const fs::path err = root.path() / "orbalon.err";
    orbtest::SpawnOptions options;
    options.stderrFile = err;
    const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()}, options);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(240)), 0) << "a scheduled run ends the program; "
                                                                           << orbtest::ReadFile(err);

    const std::string log = orbtest::ReadFile(root.path() / "turn.log");
    const char* turn = direction == kTurnLeft ? "-rotate -90" : "-rotate 90";
    for (const Page& p : pages) {
      SCOPED_TRACE(p.name);
      const fs::path src = in / (p.name + ".tif"), result = out / (p.name + ".tif");
      EXPECT_NE(log.find("\tImage saved as " + result.string() + "\r\n"), std::string::npos) << log;
      // The source's lines become the columns, no more; the inches change places with them.
      EXPECT_EQ(SizeAndInches(result.string()), std::to_string(p.h) + " " + std::to_string(p.w) + " " +
                                                    Inches(p.h, 300) + " " + Inches(p.w, 300));
      EXPECT_EQ(Shell("compare -metric AE " + std::string(p.fuzz) + " '" + result.string() + "' \\( '" + src.string() + "' " + turn +
                      " \\) null: 2>&1"),
                "0")
          << "pixels that differ from ImageMagick's turn";
    }
  }
}

class QuarterTurnFrame : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    Rotate90Settings = {};
    orb::SetScanningEntryPoints({});
    StartFrame({.size = wxSize(1400, 1000)});
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    Rotate90Settings = {};
  }
  // Clicks the middle of `w` with the simulated pointer and lets the frame handle it.
  static void Click(wxWindow* w) {
    ASSERT_TRUE(w && w->IsShownOnScreen());
    wxUIActionSimulator sim;
    const wxRect r = w->GetScreenRect();
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    orbtest::PumpUntil([] { return false; }, 10);
    sim.MouseClick();
    orbtest::PumpUntil([] { return false; }, 20);
  }
};

// A letter page scanned at 100 dpi in colour and ended by the sheet: 840 x 1050, 8.40" x
// 10.50". Turn left on the rotate page, clicked as a user clicks it: the page is 10.50" x
// 8.40" in the title and in the file, and its pixels are ImageMagick's turn of the scan.
TEST_F(QuarterTurnFrame, TurnLeftOnThePageKeepsThePagesSizeInInches) {
  const std::string path = Path("letter.tif");
  ASSERT_EQ(std::system(("convert -size 840x1050 -seed 8 plasma: -type TrueColor -depth 8 -units PixelsPerInch "
                         "-density 100 -compress none '" + path + "'").c_str()),
            0);
  COrbalonDoc* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  orbtest::PumpUntil([] { return false; }, 30);
  ImageState* const opened = doc->WorkingImage();
  ASSERT_NE(doc->GetTitle().Find(wxString::FromUTF8("8.40\" x 10.50\"")), wxNOT_FOUND) << doc->GetTitle();

  frame_->ViewSheet()->SetActivePage(1);
  orbtest::PumpUntil([] { return false; }, 10);
  auto* tab = dynamic_cast<CViewToolsPropPage*>(frame_->ViewSheet()->GetPage(1));
  ASSERT_TRUE(tab);
  tab->OnToolButton(kToolRotate90);
  orbtest::PumpUntil([] { return false; }, 10);
  auto* page = dynamic_cast<CRotate90Tools*>(tab->Page(kToolRotate90));
  ASSERT_TRUE(page);
  Rotate90Settings.Direction = kTurnRight;
  page->UpdateControls();
  Click(page->FindWindow(1109));  // Turn left
  EXPECT_EQ(Rotate90Settings.Direction, kTurnLeft);
  Click(page->FindWindow(wxID_OK));
  ASSERT_TRUE(orbtest::PumpUntil([&] { return doc->WorkingImage() != opened; }));

  ImageState* const turned = doc->WorkingImage();
  EXPECT_EQ(turned->width, 1050);
  EXPECT_EQ(turned->height, 840);
  EXPECT_NE(doc->GetTitle().Find(wxString::FromUTF8("10.50\" x  8.40\"")), wxNOT_FOUND) << doc->GetTitle();
  EXPECT_EQ(SizeAndInches(turned->sourcePath), "1050 840 10.5 8.4");
  EXPECT_TRUE(orbtest::Samples(turned->sourcePath, "rgb") == orbtest::Samples(path, "rgb", "-rotate -90"));
}

}  // namespace
