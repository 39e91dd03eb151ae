// An automatic run in the program's frame gives each file's view its page before the first
// line is fitted into it, so no file is fitted twice, also when the user resizes the main
// window between two files; the window names its file from the first line on; when the run
// ends, the tool pages show the buttons of no document again. Every kind of image, at odd
// widths; the results are read back by ImageMagick.
#include <gtest/gtest.h>
#include <wx/tglbtn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/gui/BatchCommands.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "common/AppGlobals.h"
#include "common/gui/AppMessage.h"
#include "engine/EngineHost.h"
#include "engine/ImageState.h"
#include "engine/Settings.h"
#include "tools/ToolTable.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Shell;

class BatchScreen : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    fs::create_directories(files_.path() / "work");
    StartFrame({.size = wxSize(900, 650), .tempFolder = files_.path() / "work"});
    saved_ = orb::Host();
  }
  void TearDown() override {
    orb::SetEngineHost(saved_);
    MainFrameFixture::TearDown();
    g_bBatchMode = 0;
  }
  orb::EngineHost saved_;
};

// The one open document's view, or none.
COrbalonView* OpenView(wxDocManager* manager) {
  const auto docs = manager->GetDocumentsVector();
  auto* doc = docs.size() == 1 ? wxDynamicCast(docs[0], COrbalonDoc) : nullptr;
  return doc && doc->View() && doc->View()->Canvas() ? doc->View() : nullptr;
}
wxSize ViewSize(wxDocManager* manager) {
  COrbalonView* view = OpenView(manager);
  return view ? view->Canvas()->GetClientSize() : wxSize();
}

TEST_F(BatchScreen, EachViewHasItsPageFromItsFirstLineAlsoAfterTheMainWindowIsResized) {
  // Palettes on the 8-bit grid: the program keeps a palette's colours in 8 bits.
  const char* kinds[] = {"-depth 8", "-colorspace Gray -depth 8", "-type Palette -depth 8", "-colors 16 -depth 8 -type Palette",
                         "-threshold 50% -type Bilevel"};
  constexpr int kFiles = 10, kResizedAfter = 4;
  std::string list;
  for (int i = 0; i < kFiles; ++i) {
    const std::string p = (files_.path() / ("f" + std::to_string(i) + ".tif")).string();
    const std::string size = std::to_string(31 + 2 * i) + "x" + std::to_string(17 + i);
    ASSERT_EQ(std::system(("convert -size " + size + " gradient:'#d04020-#2040d0' " + kinds[i % 5] +
                           " -compress none '" + p + "'").c_str()),
              0);
    list += "File" + std::to_string(i) + "=" + p + "\n";
  }
  const fs::path out = files_.path() / "out";
  fs::create_directories(out);
  const std::string bch = (files_.path() / "screen.bch").string();
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-packbits\n[Files]\n" + list + "[Invert]\nInvert=True\n");

  // The view's size when the pass begins to draw, and when its last line is drawn; its
  // window's tab when the pass begins.
  struct Sizes {
    wxSize first, last;
    std::string tab;
  };
  struct Recorder final : orb::IDisplaySink {
    orb::IDisplaySink* real = nullptr;
    wxDocManager* manager = nullptr;
    std::vector<Sizes> drawn;
    void UpdateTitle(ImageState* i) override { real->UpdateTitle(i); }
    void BeginProgressiveDisplay(ImageState* i) override {
      real->BeginProgressiveDisplay(i);
      COrbalonView* view = OpenView(manager);
      drawn.push_back({ViewSize(manager), wxSize(), view ? view->GetFrame()->GetLabel().utf8_string() : ""});
    }
    void DrawIncomingBand(orb::BandStep step, const uint8_t* rows, int count) override {
      real->DrawIncomingBand(step, rows, count);
      if (step == orb::BandStep::End && !drawn.empty()) drawn.back().last = ViewSize(manager);
    }
    void EndProgressiveDisplay() override { real->EndProgressiveDisplay(); }
  } recorder;
  recorder.real = saved_.display;
  recorder.manager = manager_;
  ASSERT_TRUE(recorder.real);
  orb::EngineHost watched = saved_;
  watched.display = &recorder;
  orb::SetEngineHost(watched);

  // Between two files, as a user drags the main window's corner: the next file starts once
  // the toolkit has laid out the new size.
  wxWindow* client = frame_->GetClientWindow();
  ASSERT_TRUE(client);
  wxSize clientBefore, clientAfter;
  int next = 0;
  frame_->Bind(orbEVT_APP_MESSAGE, [&](OrbMessageEvent& e) {
    e.Skip();
    if (e.Message() != WM_RUN_BATCH_FILE || ++next != kResizedAfter + 1) return;
    clientBefore = client->GetSize();
    frame_->SetSize(frame_->GetSize() + wxSize(160, 90));
    orbtest::PumpUntil([&] { return client->GetSize() != clientBefore; }, 5000);
    clientAfter = client->GetSize();
  });

  // With no document the tools page follows the scan's colour mode: black and white here.
  ScanSettings.ColourMode = IK_BW;
  RefreshToolPages();
  auto* tools = dynamic_cast<CViewToolsPropPage*>(frame_->ToolsPage());
  ASSERT_TRUE(tools);
  auto shown = [&](int tool) { return tools->Button(tool) && tools->Button(tool)->IsShown(); };
  ASSERT_TRUE(shown(orb::tools::kToolThreshold));
  ASSERT_FALSE(shown(orb::tools::kToolBrightCont));

  orb::gui::BatchCommands* cmds = orb::gui::GetBatchCommands();
  ASSERT_TRUE(cmds);
  cmds->ProcessFiles({bch}, false);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return !cmds->Run().Active() && manager_->GetDocumentsVector().empty(); },
                                 60000));
  ASSERT_NE(clientAfter, clientBefore) << "the main window was not resized";
  // The run's documents showed the buttons of their images; its end, those of no document.
  EXPECT_TRUE(shown(orb::tools::kToolThreshold));
  EXPECT_FALSE(shown(orb::tools::kToolBrightCont));

  ASSERT_EQ(recorder.drawn.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const Sizes& s = recorder.drawn[static_cast<size_t>(i)];
    EXPECT_EQ(s.first, s.last) << "the view got its size during the pass, and was fitted again";
    // Whenever the screen shows it, the window names its file.
    EXPECT_NE(s.tab.find("f" + std::to_string(i) + ".tif:"), std::string::npos) << s.tab;
    // The page fills the client area but for the tabs, before and after the resize alike.
    const wxSize client = i < kResizedAfter ? clientBefore : clientAfter;
    EXPECT_GT(s.first.x, client.x - 40);
    EXPECT_GT(s.first.y, client.y - 120);
    EXPECT_LE(s.first.x, client.x);
    EXPECT_LE(s.first.y, client.y);
  }
  EXPECT_EQ(recorder.drawn[kResizedAfter].first - recorder.drawn[0].first, clientAfter - clientBefore)
      << "the page follows the main window";
  // Every result is the negative of its source.
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".tif";
    EXPECT_EQ(Shell("convert '" + (out / name).string() + "' -depth 8 rgb:- | md5sum"),
              Shell("convert '" + (files_.path() / name).string() + "' -negate -depth 8 rgb:- | md5sum"))
        << name;
  }
}

}  // namespace
