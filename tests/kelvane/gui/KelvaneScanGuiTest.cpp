// A scan through the running main frame against simulated Kelvane scanners: the Scan key
// (F5) or the scanner's button starts it, the scan document is drawn as it arrives, Accept
// writes the file and the scan log entry; a network scanner's status poll runs again after.
#include <gtest/gtest.h>
#include <wx/docview.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/FrameCommands.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ScanHostGui.h"
#include "common/gui/AppMessage.h"
#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/ResourceIds.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/sim/SimKelvane.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/ScanPlan.h"
#include "scanning/ScannerEntryPoints.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "scanning/kelvane/KelvaneScanControl.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MessageBoxes.h"
#include "tests/common/gui/PapersEndCheck.h"
#include "tests/kelvane/NetworkScanner.h"
#include "tests/scanning/ScanReadBack.h"

namespace {

using namespace orb::page_ids;
using orb::sim::KelvaneConfigFor;
using orb::sim::SimKelvane;

class KelvaneFrameScan : public orbtest::FrameScanFixture {
 protected:
  void Make() {
    ASSERT_TRUE(StartFrame(true));
    // A scanner the settings were not saved with loads the factory settings by a posted
    // message: they come before the test's own, as they do before a user's first choice.
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(g_bScannerPresent.load(), 1);
    ASSERT_EQ(ScanSettings.ScannerType, 80);
    ASSERT_TRUE(frame_->KelvaneFamily());
  }
  // A colour scan into an uncompressed TIFF.
  void Settings() {
    out_ = (data_.path() / "Scan-0001.tif").string();
    orb::SetTextField(ScanSettings.OutputFileName, out_);
    ScanSettings.ColourMode = 0;
    ScanSettings.FormatIndexRgb = 4;  // tif-uncompressed
    ScanSettings.OutputIsPlainTiff = 1;
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = 600;
    ScanSettings.CustomLength = 700;
    ScanSettings.ResolutionIndex = 0;
    orb::SetTextField(ScanSettings.ResolutionText, "100 dpi");
    ASSERT_EQ(orb::OutputFormatList(0)[4], 1u);
  }
  // The frame over `sim` served on the network, its status poll running and the scan page
  // set for Settings(); null after a failure.
  CScanToolsPropPage* OverTheNetwork(std::shared_ptr<SimKelvane> sim) {
    server_ = orb::kelvane::test::ServeOnNetwork(std::move(sim));
    EXPECT_TRUE(server_->Running()) << server_->Error();
    Make();
    if (HasFailure()) return nullptr;
    EXPECT_TRUE(frame_->Kelvane().WatchRunning());
    Settings();
    CScanToolsPropPage* page = CScanToolsPropPage::Current();
    if (page) page->OnSetActive();
    return HasFailure() ? nullptr : page;
  }
  // Waits for the decision, checks the drawn document and the file, accepts.
  void ScannedThenAccepted(CScanToolsPropPage* page, SimKelvane& sim, const std::string& shot) {
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 60000))
        << "status " << AppStatus.load();
    EXPECT_FALSE(frame_->KelvaneControl().Scanning());
    // The page's own choices (paper, resolution) decide the window: the whole of it came.
    const orb::kelvane::KelvanePlan& plan = frame_->KelvaneControl().LastPlan();
    size_ = std::to_string(plan.scan.widthPx) + " " + std::to_string(plan.scan.heightPx);
    EXPECT_EQ(frame_->KelvaneControl().LastResult().linesReceived, plan.scan.heightPx);
    EXPECT_EQ(plan.scan.widthPx % 8, 0);
    EXPECT_EQ(sim.EscapeCount(orb::kelvane::kEscEndScan), 1);
    ASSERT_EQ(manager_->GetDocumentsVector().size(), 1u);
    auto* doc = dynamic_cast<COrbalonDoc*>(manager_->GetDocumentsVector()[0]);
    ASSERT_TRUE(doc && doc->View() && doc->View()->Canvas());
    EXPECT_EQ(doc->WorkingImage()->height, plan.scan.heightPx);
    EXPECT_TRUE(orbtest::PumpUntil([&] { return ColoursShown(doc->View()) > 3; }, 2000)) << ColoursShown(doc->View());
    Screenshot(shot, 300);
    page->PressButton(kAccept);
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
    EXPECT_EQ(orb::scantest::OutsideSize(out_, 1, data_.path().string()), size_);
    EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), (data_.path() / "Scan-0002.tif").string());
    const std::string log = ScanLogText();
    EXPECT_NE(log.find("Scan-0001.tif"), std::string::npos) << log;
  }

  std::string out_;
  std::string size_;
  // A network scanner outlives the frame (it goes in TearDown): one that went first would be
  // found gone by the frame's status poll, which says so in a message box.
  std::unique_ptr<orb::sim::SimKelvaneServer> server_;
};

using orbtest::MessageBoxes;

TEST_F(KelvaneFrameScan, F5ScansAGenerationOneSheetAndAcceptWritesIt) {
  auto sim = std::make_shared<SimKelvane>(KelvaneConfigFor(1, "Kelvane Bn Scanner", 4));
  orb::sim::ScopedKelvaneWia wia(sim);
  Make();
  Settings();
  CScanToolsPropPage* page = CScanToolsPropPage::Current();
  ASSERT_TRUE(page);
  page->OnSetActive();
  // F5: the File menu's Scan item.
  wxCommandEvent key(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kMenuScan));
  frame_->ProcessWindowEvent(key);
  ScannedThenAccepted(page, *sim, "kelvane-gen1-decision.png");
  orb::scantest::Decoded d = orb::scantest::Decode(out_);
  ASSERT_EQ(d.rc, IM_OK);
  ASSERT_EQ(d.height, frame_->KelvaneControl().LastPlan().scan.heightPx);
  std::vector<uint8_t> want;
  for (int i = 0; i < 3 * d.width; ++i) want.push_back(SimKelvane::SheetByte(350, i));
  EXPECT_EQ(d.rows[350], want);
}

TEST_F(KelvaneFrameScan, ANetworkScannersButtonScansAndThePollRunsAgain) {
  auto sim = std::make_shared<SimKelvane>(KelvaneConfigFor(2, "KelvaneRu Scanner", 21));
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  // The button -> the status poll -> the scanner-button command -> Scan.
  sim->PressButton();
  ScannedThenAccepted(page, *sim, "kelvane-gen2-tcp-decision.png");
  EXPECT_TRUE(frame_->Kelvane().WatchRunning());
}

// The size chosen on the page is the scan's: Automatic scans to the sheet's end (48 inches
// here), Custom to its length.
TEST_F(KelvaneFrameScan, TheSizeModeSetOnThePageIsTheScans) {
  auto sim = std::make_shared<SimKelvane>(KelvaneConfigFor(2, "KelvaneRu Scanner", 21));
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  struct Case {
    int sizeMode;
    int32_t lines;
  } const cases[] = {{2, 700}, {0, 4800}};  // Automatic writes the measured length back: last
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeMode);
    page->PressButton(c.sizeMode == 0 ? kSizeAuto : kSizeCustom);
    ScanSettings.SizeMode = c.sizeMode;
    page->OnSetActive();
    page->PressButton(kScan);
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 60000)) << "status " << AppStatus.load();
    EXPECT_EQ(ScanSettings.SizeMode, c.sizeMode);
    EXPECT_EQ(frame_->KelvaneControl().LastResult().linesReceived, c.lines);
    page->PressButton(kReject);
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  }
}

// Stop during a network scan that arrives at a scanner's pace: the scanner hears the end of
// the scan (EndScan) on the connection the scan ran on, after its last read; the connection
// is not dropped and no new one is opened. The stopped scan is cut where it was.
TEST_F(KelvaneFrameScan, AStoppedNetworkScanIsEndedOnItsOwnConnection) {
  auto config = KelvaneConfigFor(2, "KelvaneRu Scanner", 21);
  config.linesPerSecond = 200;
  std::atomic<int> reads{0};
  config.afterEscape = [&reads](int32_t code) {
    if (code == orb::kelvane::kEscReadData) ++reads;
  };
  auto sim = std::make_shared<SimKelvane>(config);
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  ScanSettings.CustomLength = 3000;  // 15 s at the scanner's pace
  const int connections = server_->Connections();
  const size_t logged = sim->Log().size();
  page->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return reads.load() >= 3; }, 30000));
  ASSERT_EQ(AppStatus.load() & 3, 1);
  page->PressButton(kScan);  // the page's Scan button stops a running scan
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) != 1; }, 30000)) << AppStatus.load();
  const orb::ScanResult r = frame_->KelvaneControl().LastResult();
  EXPECT_EQ(r.end, orb::ScanEnd::Stopped);
  EXPECT_GT(r.linesReceived, 0);
  EXPECT_LT(r.linesReceived, 3000);
  EXPECT_TRUE(r.cut);

  const auto log = sim->Log();
  std::vector<int32_t> codes;
  for (size_t i = logged; i < log.size(); ++i) codes.push_back(log[i].code);
  const auto lastRead = std::find(codes.rbegin(), codes.rend(), orb::kelvane::kEscReadData);
  ASSERT_NE(lastRead, codes.rend());
  const auto end = std::find(codes.rbegin(), lastRead, orb::kelvane::kEscEndScan);
  EXPECT_NE(end, lastRead) << "no EndScan after the last read";
  EXPECT_EQ(std::count(codes.begin(), codes.end(), orb::kelvane::kEscEndScan), 2);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), 0) << "a new connection was opened";
  EXPECT_EQ(server_->Connections(), connections);
  EXPECT_TRUE(frame_->Kelvane().WatchRunning());
}

// The network link goes down in the middle of a scan (on the first read, or after some): one
// message says the connection was lost, how many lines were kept and what to do; the loss is
// not said a second time, and the next scan connects again and scans.
// A network scanner that fails in the middle of a scan is said once, in one message that
// says what it did (as at start-up) and what was kept; the next scan connects again.
TEST_F(KelvaneFrameScan, ALinkLostDuringAScanIsSaidOnceWithWhatThePeerDidAndWhatWasKept) {
  using orb::sim::KelvaneFault;
  struct Case {
    const char* name;
    KelvaneFault fault;
    int failingRead;  // of the scan's reads, from 1
    const char* did;
    const char* kept;
  } const cases[] = {
      {"closes in a reply after lines came", KelvaneFault::Drop, 3,
       "closed the connection in the middle of a reply during the scan", "lines scanned before it are kept"},
      {"goes silent after lines came", KelvaneFault::NoAnswer, 3,
       "stopped answering during the scan (no reply in 1 s)", "lines scanned before it are kept"},
      {"sends what is no reply after lines came", KelvaneFault::Noise, 3,
       "sent data that is not a reply during the scan", "lines scanned before it are kept"},
      {"closes in a reply on the first read", KelvaneFault::Drop, 1,
       "closed the connection in the middle of a reply as the scan began", "Nothing was scanned"},
  };
  auto config = KelvaneConfigFor(2, "KelvaneRu Scanner", 21);
  std::atomic<int> reads{0};
  std::atomic<int> failAfter{-1};
  std::atomic<KelvaneFault> fault{KelvaneFault::Drop};
  SimKelvane* device = nullptr;
  // The read after the `failAfter`th of this scan fails as the case says.
  config.afterEscape = [&](int32_t code) {
    if (code == orb::kelvane::kEscReadData && ++reads == failAfter.load() && device)
      device->InjectFault(orb::kelvane::kEscReadData, fault.load());
  };
  auto sim = std::make_shared<SimKelvane>(config);
  device = sim.get();
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  // A silent scanner is given up on after a second, not the ten a user's scan waits.
  frame_->Kelvane().SetNetworkTimeouts({.connectMs = 3000, .replyMs = 1000});
  const wxString where = wxString::Format("127.0.0.1 port %u", static_cast<unsigned>(server_->Port()));
  ScanSettings.CustomLength = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxes boxes;
    reads = 0;
    fault = c.fault;
    failAfter = c.failingRead - 1;
    if (c.failingRead == 1) sim->InjectFault(orb::kelvane::kEscReadData, c.fault);
    page->PressButton(kScan);
    ASSERT_TRUE(orbtest::PumpUntil([&] { return !boxes.texts.empty(); }, 30000));
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) != 1; }, 30000)) << AppStatus.load();
    // Polls later nothing more was said.
    orbtest::PumpUntil([] { return false; }, 1500);
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
    EXPECT_TRUE(boxes.texts[0].StartsWith("The network scanner at " + where + " " + c.did)) << boxes.texts[0];
    EXPECT_TRUE(boxes.texts[0].Contains(c.kept)) << boxes.texts[0];
    const orb::ScanResult r = frame_->KelvaneControl().LastResult();
    EXPECT_TRUE(r.cut);
    if (c.failingRead == 1) {
      EXPECT_EQ(r.linesReceived, 0);
    } else {
      EXPECT_EQ(r.linesReceived, 2 * frame_->KelvaneControl().LastPlan().linesPerBlock);
      EXPECT_TRUE(boxes.texts[0].Contains(wxString::Format("The %d lines", r.linesReceived))) << boxes.texts[0];
      ASSERT_EQ(AppStatus.load() & 3, 2);
      page->PressButton(kReject);
    }
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000)) << AppStatus.load();
  }
  // The next scan connects again and runs to its end.
  failAfter = -1;
  ScanSettings.CustomLength = 700;
  page->PressButton(kScan);
  ScannedThenAccepted(page, *sim, "kelvane-after-lost-link.png");
}

// The network scanner stops answering in the middle of a scan (every request, new
// connections' included, is left unanswered from its fourth read on, as behind a proxy that
// drops the replies): Stop ends the scan within two seconds, and one message says the link
// was lost, how many lines were kept and what to do. A healthy scanner's stop is timed too.
// The two seconds are the scan's end on the link: the healthy scanner has answered the
// EndScan, or the silent one has been given up on and the loss is said. What the frame then
// does with the page (the same for every scan's end) is not timed here: under the sanitizers
// on a loaded machine it took a second of its own.
TEST_F(KelvaneFrameScan, StopEndsTheScanWithinTwoSecondsWhenTheScannerGoesSilent) {
  using Clock = std::chrono::steady_clock;
  auto config = KelvaneConfigFor(2, "KelvaneRu Scanner", 21);
  config.linesPerSecond = 200;
  std::atomic<int> reads{0};
  std::atomic<bool> silence{false};
  std::atomic<Clock::rep> endScanAnswered{0};
  SimKelvane* device = nullptr;
  config.afterEscape = [&](int32_t code) {
    if (code == orb::kelvane::kEscEndScan) endScanAnswered = Clock::now().time_since_epoch().count();
    if (code == orb::kelvane::kEscReadData && ++reads == 3 && silence.load() && device)
      device->InjectFault(orb::sim::kAnyEscape, orb::sim::KelvaneFault::NoAnswer, 1 << 30);
  };
  auto sim = std::make_shared<SimKelvane>(config);
  device = sim.get();
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  const wxString where = wxString::Format("127.0.0.1 port %u", static_cast<unsigned>(server_->Port()));
  ScanSettings.CustomLength = 3000;  // 15 s at the scanner's pace
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent scanner" : "healthy scanner");
    MessageBoxes boxes;
    reads = 0;
    silence = silent;
    page->PressButton(kScan);
    ASSERT_TRUE(orbtest::PumpUntil([&] { return reads.load() >= 3; }, 30000));
    ASSERT_EQ(AppStatus.load() & 3, 1u);
    endScanAnswered = 0;
    const Clock::time_point stopped = Clock::now();
    page->PressButton(kScan);  // the page's Scan button stops a running scan
    Clock::time_point ended;
    if (silent) {
      ASSERT_TRUE(orbtest::PumpUntil([&] { return !boxes.texts.empty(); }, 30000));
      ended = Clock::now();
    } else {
      ASSERT_TRUE(orbtest::PumpUntil([&] { return endScanAnswered.load() != 0; }, 30000));
      ended = Clock::time_point(Clock::duration(endScanAnswered.load()));
    }
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) << AppStatus.load();
    const auto shown = Clock::now() - stopped;
    std::printf("stop to the scan's end with a %s scanner: %.2f s (the page's decision shown at %.2f s)\n",
                silent ? "silent" : "healthy", std::chrono::duration<double>(ended - stopped).count(),
                std::chrono::duration<double>(shown).count());
    EXPECT_LT(ended - stopped, std::chrono::seconds(2));
    const orb::ScanResult r = frame_->KelvaneControl().LastResult();
    EXPECT_EQ(r.end, orb::ScanEnd::Stopped);
    EXPECT_GT(r.linesReceived, 0);
    if (silent) {
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_TRUE(boxes.texts[0].StartsWith("The network scanner at " + where + " stopped answering during the scan"))
          << boxes.texts[0];
      EXPECT_TRUE(boxes.texts[0].Contains(wxString::Format("The %d lines", r.linesReceived))) << boxes.texts[0];
    } else {
      EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    }
    page->PressButton(kReject);
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000)) << AppStatus.load();
  }
  // Nothing more is said while the scanner stays silent (the poll tries it quietly).
  sim->ClearFaults();
}

// The network scanner goes away while the program is idle: the loss is said once; Scan
// meanwhile says the scanner cannot be reached (with its address and port), never that
// there is no paper; once the scanner is back on its port, the next Scan or a press of its
// button connects again and scans.
class KelvaneLostConnection : public KelvaneFrameScan, public ::testing::WithParamInterface<bool> {
 protected:
  MessageBoxes boxes_;
};

TEST_P(KelvaneLostConnection, IsSaidOnceAndTheNextScanConnectsAgain) {
  const bool byButton = GetParam();
  auto sim = std::make_shared<SimKelvane>(KelvaneConfigFor(2, "KelvaneRu Scanner", 21));
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  const uint16_t port = server_->Port();
  const wxString where = wxString::Format("127.0.0.1 port %u", static_cast<unsigned>(port));
  std::vector<wxString>& texts = boxes_.texts;

  server_.reset();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return !texts.empty(); }, 20000));
  EXPECT_TRUE(texts[0].Contains("was lost")) << texts[0];
  EXPECT_TRUE(texts[0].Contains(where)) << texts[0];
  // Several polls later it has not been said again.
  orbtest::PumpUntil([] { return false; }, 2000);
  EXPECT_EQ(texts.size(), 1u);

  wxCommandEvent key(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kMenuScan));
  frame_->ProcessWindowEvent(key);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return texts.size() >= 2; }, 20000));
  EXPECT_TRUE(texts[1].Contains("cannot be reached")) << texts[1];
  EXPECT_TRUE(texts[1].Contains(where)) << texts[1];
  EXPECT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 2000)) << AppStatus.load();
  for (const wxString& text : texts) EXPECT_FALSE(text.Contains("no paper")) << text;

  server_ = orb::kelvane::test::ServeOnNetwork(sim, port);
  ASSERT_TRUE(server_->Running()) << server_->Error();
  if (byButton) {
    sim->PressButton();
  } else {
    frame_->ProcessWindowEvent(key);
  }
  ScannedThenAccepted(page, *sim, byButton ? "kelvane-back-by-button.png" : "kelvane-back-by-scan.png");
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_TRUE(frame_->Kelvane().WatchRunning());
}

INSTANTIATE_TEST_SUITE_P(ScanOrButton, KelvaneLostConnection, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Button" : "Scan"; });

// Scan pressed after the network scanner went away but before the status poll noticed: the
// paper query goes unanswered, which says nothing about the paper. The user hears once that
// the scanner cannot be reached, never that there is no paper, and the poll that follows
// does not say the loss again.
TEST_F(KelvaneFrameScan, AScanBeforeThePollNoticesTheLossSaysTheScannerCannotBeReached) {
  MessageBoxes boxes;
  auto sim = std::make_shared<SimKelvane>(KelvaneConfigFor(2, "KelvaneRu Scanner", 21));
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  const wxString where = wxString::Format("127.0.0.1 port %u", static_cast<unsigned>(server_->Port()));
  CKelvaneScanner& scanner = frame_->Kelvane();
  // No poll comes between the scanner's going and the scan.
  scanner.SetPollIntervalMs(100000);
  scanner.StopStatusWatch();
  ASSERT_TRUE(scanner.StartStatusWatch(orb::gui::HandleOf(frame_)));
  server_.reset();

  wxCommandEvent key(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kMenuScan));
  frame_->ProcessWindowEvent(key);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return !boxes.texts.empty(); }, 20000));
  EXPECT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 2000)) << AppStatus.load();
  EXPECT_TRUE(boxes.texts[0].Contains("cannot be reached")) << boxes.texts[0];
  EXPECT_TRUE(boxes.texts[0].Contains(where)) << boxes.texts[0];

  // Polls now come often; they find the scanner still gone and say nothing more.
  scanner.SetPollIntervalMs(5);
  scanner.StopStatusWatch();
  ASSERT_TRUE(scanner.StartStatusWatch(orb::gui::HandleOf(frame_)));
  orbtest::PumpUntil([] { return false; }, 1000);
  EXPECT_EQ(boxes.texts.size(), 1u);
  for (const wxString& text : boxes.texts) EXPECT_FALSE(text.Contains("no paper")) << text;
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
}

// An automatic-size grey scan into an uncompressed TIFF runs to the paper's end (the
// window's length 16777215 hundredths of an inch): while it runs, the document's title and
// the status bar show what has come and no made-up end (never 167772.15 inches), and the
// length setting keeps the user's value; once the sheet (48 inches here) has ended, the
// title shows its real length and the setting takes it.
TEST_F(KelvaneFrameScan, AScanToThePapersEndShowsNoMadeUpLength) {
  // The scanner holds its third read back until the test has looked (at most eight
  // seconds, within the network's reply time), so the scan is surely still running then.
  auto config = KelvaneConfigFor(2, "KelvaneRu Scanner", 21);
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The scanner waits after its third read until the screen has been looked at (the looks
  // take long under the sanitizers); it is let go whichever way the test ends.
  struct LetGo {
    std::shared_ptr<std::atomic<bool>> flag;
    ~LetGo() { *flag = true; }
  } letGo{release};
  config.afterEscape = [reads, release](int32_t code) {
    if (code != orb::kelvane::kEscReadData || ++*reads != 3) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!*release && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // A sheet of grey blocks three inches wide and half an inch high, so that a picture drawn
  // at another scale or place differs from the lines once both are reduced.
  config.sheet = [](int64_t line, int64_t index) -> uint8_t { return ((index / 300 + line / 50) % 2) ? 40 : 220; };
  auto sim = std::make_shared<SimKelvane>(config);
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  ScanSettings.ColourMode = 3;
  ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
  ASSERT_EQ(orb::OutputFormatList(3)[3], 1u);
  ScanSettings.SizeMode = 0;
  ScanSettings.CustomLength = 700;
  MiscSettings.LengthUnit = 0;  // inches
  page->OnSetActive();
  ASSERT_EQ(ScanSettings.OutputIsPlainTiff, 1);
  ASSERT_EQ(ScanSettings.NoPadOutput, 0);
  MessageBoxes boxes;
  page->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return *reads >= 3; }, 30000));
  ASSERT_EQ(AppStatus.load() & 3, 1u);
  ASSERT_GT(frame_->KelvaneControl().LinesReceived(), 0);
  EXPECT_TRUE(orb::IsOpenLengthHeight(frame_->KelvaneControl().LastPlan().scan.heightPx, 100));
  ASSERT_EQ(manager_->GetDocumentsVector().size(), 1u);
  auto* doc = dynamic_cast<COrbalonDoc*>(manager_->GetDocumentsVector()[0]);
  ASSERT_TRUE(doc);
  doc->UpdateTitle();  // as the scan's start does
  const wxString title = doc->GetTitle();
  orbtest::ExpectOnlyWhatCameIsShown(title, *frame_);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ScanSettings.CustomLength, 700);
  // The view and the navigator show the sheet fitted to their width, with the lines come so
  // far at the top (the lines as the sheet gives them; the file is checked against them below).
  orbtest::ScanLines came;
  came.width = frame_->KelvaneControl().LastPlan().scan.widthPx;
  const int comeSoFar = frame_->KelvaneControl().LinesReceived();
  for (int y = 0; y < comeSoFar; ++y) {
    came.rows.emplace_back(static_cast<size_t>(came.width));
    for (int x = 0; x < came.width; ++x) came.rows.back()[static_cast<size_t>(x)] = config.sheet(y, x);
  }
  ASSERT_TRUE(doc->View() && doc->View()->Canvas() && frame_->ThumbDlg());
  // The view may have been laid out after the first rows came (a new document's first size):
  // it shows them at its own fit all the same.
  orbtest::ExpectOpenScanShowsLines(*doc->View()->Canvas(), came, data_.path(), "kelvane-open-view");
  orbtest::ExpectOpenScanShowsLines(*frame_->ThumbDlg()->Navigator(), came, data_.path(), "kelvane-open-navigator");
  Screenshot("kelvane-to-the-papers-end-during.png", 50);
  *release = true;

  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 60000)) << AppStatus.load();
  EXPECT_EQ(frame_->KelvaneControl().LastResult().linesReceived, 4800);  // 48 inches at 100 dpi
  doc->UpdateTitle();
  EXPECT_TRUE(doc->GetTitle().Contains(" x 48.00\"")) << doc->GetTitle();
  EXPECT_EQ(ScanSettings.CustomLength, 4800);  // the sheet's measured length
  page->PressButton(kAccept);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  // The file holds the sheet as it came: 36 inches wide at 100 dpi, 4800 lines, the lines
  // the screen was compared with at its top (ImageMagick reads them).
  EXPECT_EQ(orb::scantest::OutsideSize(out_, 1, data_.path().string()), "3600 4800");
  const std::string firstLines = (data_.path() / "first-lines.gray").string();
  std::string said;
  ASSERT_EQ(orb::scantest::RunShell("convert '" + out_ + "[0]' -crop 3600x" + std::to_string(comeSoFar) +
                                        "+0+0 -depth 8 'gray:" + firstLines + "'",
                                    &said),
            0)
      << said;
  const std::string written = orbtest::ReadFile(firstLines);
  ASSERT_EQ(written.size(), came.rows.size() * 3600u);
  for (size_t y = 0; y < came.rows.size(); ++y)
    ASSERT_EQ(0, std::memcmp(written.data() + y * 3600, came.rows[y].data(), 3600)) << "line " << y;
  for (const wxString& t : boxes.texts) ADD_FAILURE() << "message: " << t;
}

// A scan longer than any window can be is refused before it starts, with the limit and what
// to choose instead, and no document is made: at 9600 dpi a scan to the paper's end would
// be 16777215 / 100 x 9600 lines, past the 715827882 lines (2^31 - 1 bytes over three) a
// window can have, which allows the paper's end up to 715827882 / 167772.15 = 4266 dpi; a
// custom length of 100000 inches at 9600 dpi is too long as well (74565.40 inches at most).
TEST_F(KelvaneFrameScan, AScanTooLongForAnyWindowIsRefusedAndMakesNoDocument) {
  auto sim = std::make_shared<SimKelvane>(KelvaneConfigFor(2, "KelvaneRu Scanner", 21));
  CScanToolsPropPage* page = OverTheNetwork(sim);
  ASSERT_TRUE(page);
  const int64_t maxLines = INT32_MAX / 3;
  const int64_t openDpi = static_cast<int64_t>(maxLines / 167772.15);
  struct Case {
    const char* name;
    int32_t sizeMode;
    int32_t length;
    std::string said;
  } const cases[] = {
      {"to the paper's end", 0, 700,
       "At 9600 dpi a scan to the paper's end would be longer than the longest scan this program can make (" +
           std::to_string(maxLines) + " lines). For a scan to the paper's end choose " + std::to_string(openDpi) +
           " dpi or less"},
      {"100000 inches", 2, 10000000,
       "A scan 100000.00 inches long at 9600 dpi would be longer than the longest scan this program can make "
       "(74565.40 inches at 9600 dpi)."},
  };
  ASSERT_EQ(openDpi, 4266);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSettings.ColourMode = 3;
    ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed: automatic size runs to the paper's end
    ScanSettings.SizeMode = c.sizeMode;
    ScanSettings.CustomLength = c.length;
    ScanSettings.ResolutionIndex = 0;
    orb::SetTextField(ScanSettings.ResolutionText, "9600 dpi");
    page->OnSetActive();
    ASSERT_EQ(ScanSettings.SizeMode, c.sizeMode);
    const size_t documents = manager_->GetDocumentsVector().size();
    const int windows = sim->EscapeCount(orb::kelvane::kEscSetWindow);
    MessageBoxes boxes;
    page->PressButton(kScan);
    ASSERT_TRUE(orbtest::PumpUntil([&] { return !boxes.texts.empty() && (AppStatus.load() & 3) == 0; }, 20000))
        << AppStatus.load();
    frame_->GuiScanHost().Flush();
    orbtest::PumpUntil([&] { return manager_->GetDocumentsVector().size() == documents; }, 5000);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].StartsWith(wxString::FromUTF8(c.said))) << boxes.texts[0];
    EXPECT_EQ(manager_->GetDocumentsVector().size(), documents);
    EXPECT_EQ(sim->EscapeCount(orb::kelvane::kEscSetWindow), windows);
    EXPECT_EQ(sim->EscapeCount(orb::kelvane::kEscStartScan), 0);
    EXPECT_EQ(AppStatus.load() & 3, 0u);
    EXPECT_FALSE(std::filesystem::exists(out_));
  }
  EXPECT_EQ(manager_->GetDocumentsVector().size(), 0u);
}

}  // namespace
