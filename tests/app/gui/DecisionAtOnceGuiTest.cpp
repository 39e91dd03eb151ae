// Accept, Reject and Scan again pressed the moment a scan ends, while the frame still draws
// the finished page into its view (the whole-image pass lets the toolkit's events through
// line by line): the decision must wait for the drawing, or end it, and never run under it on
// a document it closes. Every scan mode, at 600 and 800 dpi, against the simulated scanner
// delivering as fast as it can.
#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>

#include "app/gui/EngineHostGui.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/sim/SimAttach.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/ScsiScanControl.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/scanning/ScanReadBack.h"

namespace {

using namespace orb::page_ids;

enum class Press { Accept, Reject, ScanAgain };

const char* NameOf(Press p) {
  switch (p) {
    case Press::Accept: return "Accept";
    case Press::Reject: return "Reject";
    case Press::ScanAgain: return "Scan again";
  }
  return "?";
}

int ButtonOf(Press p) {
  switch (p) {
    case Press::Accept: return kAccept;
    case Press::Reject: return kReject;
    case Press::ScanAgain: return kScan;
  }
  return kAccept;
}

// The position of the uncompressed TIFF (output format 1) in the format choices of `kind`.
int UncompressedTiffIndex(int kind) {
  const std::vector<uint32_t>& list = orb::OutputFormatList(kind);
  const auto at = std::find(list.begin(), list.end(), 1u);
  return at == list.end() ? -1 : static_cast<int>(at - list.begin());
}

// Runs the toolkit's event loop, as the program's main loop runs, until `done` holds or a
// minute has passed. Unlike a test's pumping (a yield), handlers run from here may yield
// themselves, as the frame's do in the running program.
bool RunLoopUntil(const std::function<bool()>& done) {
  wxGUIEventLoop loop;
  wxTimer timer;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool held = false;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    held = done();
    if (held || std::chrono::steady_clock::now() > giveUp) loop.Exit();
  });
  timer.Start(5);
  loop.Run();
  timer.Stop();
  return held || done();
}

// Any box the frame opens is kept and answered at once: none is expected here.
class Boxes : public wxModalDialogHook {
 public:
  Boxes() { Register(); }
  ~Boxes() override { Unregister(); }
  std::vector<std::string> texts;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    texts.push_back(box ? box->GetMessage().utf8_string() : dialog->GetTitle().utf8_string());
    return box && (box->GetMessageDialogStyle() & wxYES_NO) ? wxID_NO : wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

struct Mode {
  int mode;
  const char* name;
};

class DecisionAtOnce : public orbtest::FrameScanFixture, public ::testing::WithParamInterface<Mode> {
 protected:
  void DetachScanner() override { scanner_.reset(); }

  CScanToolsPropPage* Start() {
    scanner_.emplace();
    scanner_->scanner().InsertPaper();
    // The program's message pump and boxes, as the program installs them.
    orb::gui::InstallEngineHost();
    if (!StartFrame(true)) return nullptr;
    // What the start posts to itself (a new scanner's factory settings) is done first.
    orbtest::PumpUntil([] { return false; }, 50);
    // The button is pressed as the frame hears of the scan's end, before its handler runs:
    // the press reaches the frame while that handler draws the page.
    frame_->Bind(orbEVT_APP_MESSAGE, [this](OrbMessageEvent& e) {
      if (e.Message() == WM_SCAN_COMPLETE) ++completed_;
      if (e.Message() == WM_SCAN_COMPLETE && pressAtEnd_) {
        const int button = *pressAtEnd_;
        pressAtEnd_.reset();
        // Scan again needs a sheet for its second scan.
        if (button == kScan) scanner_->scanner().InsertPaper();
        wxTheApp->CallAfter([button] {
          if (CScanToolsPropPage* page = CScanToolsPropPage::Current()) page->PressButton(button);
        });
      }
      e.Skip();
    });
    return CScanToolsPropPage::Current();
  }

  // A 1 x 1 inch scan in `mode` at `dpi` into an uncompressed TIFF.
  std::string Ask(int mode, int dpi) {
    const std::string out = (data_.path() / "Scan-0001.tif").string();
    orb::SetTextField(ScanSettings.OutputFileName, out);
    ScanSettings.ColourMode = mode;
    // A palette scan makes its palette by a pre-scan of the sheet.
    ScanSettings.AutoPalette16 = mode == 2 ? 1 : 0;
    ScanSettings.AutoPalette256 = mode == 1 ? 1 : 0;
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = 100;
    ScanSettings.CustomLength = 100;
    ScanSettings.ResolutionIndex = 0;
    orb::SetTextField(ScanSettings.ResolutionText, std::to_string(dpi) + " dpi");
    const int index = UncompressedTiffIndex(mode);
    EXPECT_GE(index, 0);
    switch (mode) {
      case 0: ScanSettings.FormatIndexRgb = index; break;
      case 1:
      case 2: ScanSettings.FormatIndexPalette = index; break;
      case 3: ScanSettings.FormatIndexGrey = index; break;
      default: ScanSettings.FormatIndexBilevel = index; break;
    }
    return out;
  }

  static bool Idle() { return (AppStatus.load() & 3) == 0; }
  static bool Pending() { return (AppStatus.load() & 3) == 2; }

  std::optional<orb::sim::ScopedStiScanner> scanner_;
  std::optional<int> pressAtEnd_;
  int completed_ = 0;
  Boxes boxes_;
};

TEST_P(DecisionAtOnce, APressAsTheScanEndsWaitsForTheDrawingAndDoesItsWork) {
  CScanToolsPropPage* page = Start();
  ASSERT_TRUE(frame_ && page);
  ASSERT_EQ(g_bScannerPresent.load(), 1);
  const Mode m = GetParam();
  {
    for (const int dpi : {600, 800}) {
      for (const Press press : {Press::Accept, Press::Reject, Press::ScanAgain}) {
        SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(dpi) + " dpi, " + NameOf(press));
        const std::string out = Ask(m.mode, dpi);
        const std::string next = (data_.path() / "Scan-0002.tif").string();
        page->OnSetActive();
        pressAtEnd_ = ButtonOf(press);
        const int completedBefore = completed_;
        page->PressButton(kScan);
        switch (press) {
          case Press::Accept:
            ASSERT_TRUE(RunLoopUntil([&] { return completed_ > completedBefore && Idle() && manager_->GetDocumentsVector().empty(); }))
                << "status " << AppStatus.load();
            // The accepted page is whole, as libtiff's own tools read it.
            EXPECT_EQ(orb::scantest::OutsideSize(out, 1, data_.path().string()),
                      std::to_string(frame_->ScsiControl().LastPlan().widthPx) + " " +
                          std::to_string(frame_->ScsiControl().LastPlan().heightPx));
            EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), next);
            break;
          case Press::Reject:
            ASSERT_TRUE(RunLoopUntil([&] { return completed_ > completedBefore && Idle() && manager_->GetDocumentsVector().empty(); }))
                << "status " << AppStatus.load();
            EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), out);
            break;
          case Press::ScanAgain:
            // The first page goes and a second scan runs into the same name; it is rejected.
            ASSERT_TRUE(RunLoopUntil([&] { return completed_ == completedBefore + 2 && Pending(); }))
                << "status " << AppStatus.load() << " completed " << completed_ - completedBefore << " boxes "
                << (boxes_.texts.empty() ? std::string() : boxes_.texts[0]);
            orbtest::PumpUntil([&] { return manager_->GetDocumentsVector().size() == 1; }, 2000);
            EXPECT_EQ(manager_->GetDocumentsVector().size(), 1u);
            page->PressButton(kReject);
            ASSERT_TRUE(RunLoopUntil([&] { return completed_ > completedBefore && Idle() && manager_->GetDocumentsVector().empty(); }))
                << "status " << AppStatus.load();
            EXPECT_FALSE(std::filesystem::exists(out));
            break;
        }
        std::filesystem::remove(out);
        for (const std::string& t : boxes_.texts) ADD_FAILURE() << "a box: " << t;
        boxes_.texts.clear();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, DecisionAtOnce,
                         ::testing::Values(Mode{4, "black and white"}, Mode{3, "grey"}, Mode{2, "16 colours"},
                                           Mode{1, "256 colours"}, Mode{0, "colour"}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
