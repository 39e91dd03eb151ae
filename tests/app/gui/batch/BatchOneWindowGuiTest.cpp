// An automatic batch run in the program's frame keeps one window for all its files: each
// file's document is shown in the window the file before it left, and the screen shows each
// file's result when the file is done, painted once. Every kind of image at an odd width;
// the results and the expected colours are read by ImageMagick, the screen by the X server.
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gui/BatchCommands.h"
#include "app/gui/OrbalonDoc.h"
#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "engine/EngineHost.h"
#include "engine/ImageState.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/app/gui/batch/BandPages.h"
#include "tests/common/gui/NavigatorCheck.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Shell;

class BatchOneWindow : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    fs::create_directories(files_.path() / "work");
    StartFrame({.size = wxSize(900, 640), .tempFolder = files_.path() / "work"});
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    g_bBatchMode = 0;
  }
};

// What the X server shows of `window`'s client area, read by ImageMagick's import.
wxImage ScreenOf(wxWindow& window, const fs::path& dir, const std::string& tag) {
  const orbtest::Ppm shot = orbtest::ScreenOfWindow(window, dir, tag);
  if (shot.width <= 0) return wxImage();
  wxImage image(shot.width, shot.height, false);
  std::copy(shot.rgb.begin(), shot.rgb.end(), image.GetData());
  return image;
}

TEST_F(BatchOneWindow, EveryFileIsShownOnScreenInTheRunsOneWindow) {
  const std::string bands = orbtest::kBandPage;
  struct Kind {
    const char* name;
    const char* make;
  } kinds[] = {{"grey", "-colorspace Gray -depth 8"},
               {"bw", "-threshold 50% -type Bilevel -depth 1"},
               {"c256", "-type Palette -depth 8"},
               {"c16", "-colors 16 -type Palette"},
               {"colour", "-depth 8"},
               {"grey2", "-colorspace Gray -depth 8"}};
  std::string list;
  int i = 0;
  for (const Kind& k : kinds) {
    const std::string p = Path(std::string(k.name) + ".tif");
    ASSERT_EQ(std::system(("convert " + bands + " " + k.make + " -compress none '" + p + "'").c_str()), 0);
    list += "File" + std::to_string(i++) + "=" + p + "\n";
  }
  const fs::path out = files_.path() / "out";
  fs::create_directories(out);
  const std::string bch = Path("one.bch");
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=0\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-uncompressed\n[Files]\n" + list + "[Invert]\nInvert=True\n");

  // Each file's window, and what was painted and shown when it was done (its document
  // closed, the next file not begun).
  struct Done {
    bool firstWindow = false;  // the window the run's first file was shown in, never closed since
    COrbalonCanvas::PaintCounts paints;
    wxImage screen;
    int documents = 0;
  };
  std::vector<Done> done;
  wxWeakRef<wxWindow> window, first;
  wxWindow* canvas = nullptr;
  struct Watch final : orb::IDisplaySink {
    orb::IDisplaySink* real = nullptr;
    wxDocManager* manager = nullptr;
    wxWeakRef<wxWindow>* window = nullptr;
    wxWindow** canvas = nullptr;
    void UpdateTitle(ImageState* i) override { real->UpdateTitle(i); }
    void BeginProgressiveDisplay(ImageState* i) override {
      real->BeginProgressiveDisplay(i);
      const auto docs = manager->GetDocumentsVector();
      auto* doc = docs.size() == 1 ? wxDynamicCast(docs[0], COrbalonDoc) : nullptr;
      *window = doc && doc->View() ? doc->View()->GetFrame() : nullptr;
      *canvas = doc && doc->View() ? doc->View()->Canvas() : nullptr;
    }
    void DrawIncomingBand(orb::BandStep step, const uint8_t* rows, int count) override {
      real->DrawIncomingBand(step, rows, count);
    }
    void EndProgressiveDisplay() override { real->EndProgressiveDisplay(); }
  } watch;
  const orb::EngineHost host = orb::Host();
  ASSERT_TRUE(host.display);
  watch.real = host.display;
  watch.manager = manager_;
  watch.window = &window;
  watch.canvas = &canvas;
  orb::EngineHost watched = host;
  watched.display = &watch;
  orb::SetEngineHost(watched);

  orb::gui::BatchCommands* cmds = orb::gui::GetBatchCommands();
  ASSERT_TRUE(cmds);
  // Bound after the batch commands' own handler, so called before it: each file's closing
  // posts the next file's message.
  frame_->Bind(orbEVT_APP_MESSAGE, [&](OrbMessageEvent& e) {
    e.Skip();
    if (e.Message() != WM_RUN_BATCH_FILE || !window) return;
    Done d;
    if (done.empty()) first = window.get();
    d.firstWindow = first && first.get() == window.get();
    d.paints = COrbalonCanvas::Painted();
    d.documents = static_cast<int>(manager_->GetDocumentsVector().size());
    if (canvas && window) d.screen = ScreenOf(*canvas, files_.path(), "file" + std::to_string(done.size()));
    done.push_back(std::move(d));
    window = nullptr;
    COrbalonCanvas::ClearPainted();
  });
  cmds->ProcessFiles({bch}, false);
  const bool ended = orbtest::PumpUntil([&] { return !cmds->Run().Active(); }, 60000);
  orb::SetEngineHost(host);
  ASSERT_TRUE(ended);

  ASSERT_EQ(done.size(), std::size(kinds));
  i = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Done& d = done[static_cast<size_t>(i)];
    EXPECT_EQ(d.documents, 0) << "the file's document closed";
    EXPECT_TRUE(d.firstWindow) << "one window for the run";
    // The first file's window was made for it (and painted empty once on showing); every
    // later file is painted whole when shown, at most once more by the toolkit's own turn
    // during the save, and in no band. (A new window a file was three paints: its empty
    // fill and two of the picture.)
    if (i > 0) {
      EXPECT_GE(d.paints.whole, 1);
      EXPECT_LE(d.paints.whole, 2);
      EXPECT_EQ(d.paints.bands, 0);
    }
    ++i;
    ASSERT_TRUE(d.screen.IsOk());
    KeepScreenshot(d.screen, std::string("one-window-") + k.name + ".png");
    const std::string result = (out / (std::string(k.name) + ".tif")).string();
    orbtest::ExpectBandsShown(d.screen, result);
  }
  // The run's end closes the window it kept.
  EXPECT_TRUE(orbtest::PumpUntil([&] { return !first; }, 5000));
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
}

}  // namespace
