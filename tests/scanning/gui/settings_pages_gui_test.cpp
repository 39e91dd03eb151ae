// The general, media handling and extended pages and the manual stitch dialog as windows:
// the module's templates with their controls, values shown, a change reaching the settings
// record and the settings file, the frame's messages, and the slider events of the toolkit
// mapped to the scroll codes.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/evtloop.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/Clock.h"
#include "platform/sim/SimAttach.h"
#include "platform/sim/SimScanner.h"
#include "scanner_library/trennic.h"
#include "scanning/gui/ControlBinding.h"
#include "scanning/gui/ManualStitchDlg.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanSettingsPropPages.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/ProgramSettings.h"

namespace {

// Records each message the sheet and dialogs send to the main frame as an id and wParam pair. It
// registers itself in g_hMainFrame for its lifetime. As a fixture member it is built before SetUp
// creates any window, so the first message already reaches it. Messages not in the list below are
// not recorded.
class FakeMainFrame : public wxEvtHandler {
 public:
  FakeMainFrame() {
    map.Attach(this);
    // Only these ids get a handler. A test can count only messages from this list, so a new
    // message the code under test sends must be added here first.
    for (uint32_t m : {WM_SCANNER_CALIBRATE, WM_SCANNER_ALIGN, WM_SCANNER_DIAGNOSTICS, WM_APPLY_PAPER_TRANSPORT,
                       WM_SCAN_STOP, WM_SCAN_REJECT_PAGE, WM_SCANNER_LOAD, WM_SCAN_BATCH_WAIT,
                       WM_APPLY_PAPER_STAGING}) {
      map.On(m, [this, m](uintptr_t w, intptr_t) {
        got.push_back({m, w});
        return intptr_t{0};
      });
    }
    // Code that sends to the main frame finds it through this global. The destructor clears it so
    // a later fixture never reaches a destroyed handler.
    g_hMainFrame.store(orb::gui::HandleOf(this));
  }
  ~FakeMainFrame() override { g_hMainFrame.store(nullptr); }
  // Counts recorded entries with id m, whatever their wParam. For example, got holding {CALIBRATE,
  // ALIGN, CALIBRATE} gives Count(CALIBRATE) == 2.
  int Count(uint32_t m) const {
    int n = 0;
    for (const auto& g : got) n += g.first == m;
    return n;
  }
  orb::gui::MessageMap map;
  std::vector<std::pair<uint32_t, uintptr_t>> got;
};

// Converts to a UTF-8 std::string so EXPECT_EQ compares against plain literals and prints readable
// values on failure.
std::string U(const wxString& s) { return std::string(s.ToUTF8()); }

// Delivers a command event synchronously through the window's own handler chain, so the page has
// already reacted when Fire returns. A checkbox's current state is copied into the event's int,
// because the handler may read the event rather than the control.
void Fire(wxWindow* w, wxEventType type) {
  wxCommandEvent e(type, w->GetId());
  e.SetEventObject(w);
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) e.SetInt(c->GetValue());
  w->ProcessWindowEvent(e);
}
// Focus loss is when the edits store and clamp a typed value. ChangeValue alone raises no event,
// so the tests call this after it.
void KillFocus(wxWindow* w) {
  wxFocusEvent e(wxEVT_KILL_FOCUS, w->GetId());
  e.SetEventObject(w);
  w->ProcessWindowEvent(e);
}
// Moves the slider before sending the event so a handler that reads the slider sees the same
// position the event carries. No real input is involved, so any event type can be sent in any
// order.
void Scroll(wxSlider* s, wxEventType type, int position) {
  s->SetValue(position);
  wxScrollEvent e(type, s->GetId(), position, wxHORIZONTAL);
  e.SetEventObject(s);
  s->ProcessWindowEvent(e);
}

class SheetWindow : public testing::Test {
 protected:
  // Each test gets its own temporary data folder, so SaveScanData writes there and not into a
  // shared folder. ScanSettings is replaced with a known scanner description, and the record in
  // force before the test is kept for TearDown.
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "/sheetXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    savedData = g_szDataFolder;
    g_szDataFolder = dir;
    saved = ScanSettings;
    ScanSettings = orb::ScanSettingsRecord();
    ScanSettings.ScannerType = 1;
    ScanSettings.ModelCode = 9;
    ScanSettings.ScannerSubType = 1;
    ScanSettings.HighResWindow = 1;
    ScanSettings.ColourMode = 0;
    ScanSettings.ScanBrightness = 5;
    ScanSettings.GammaRed = ScanSettings.GammaGreen = ScanSettings.GammaBlue = 1.5f;
    ScanSettings.FirmwareAtLeast = 1;
    ScanSettings.MaxDpi = 800;
    ScanSettings.OpticalDpi = 400;
    ScanSettings.MaxWidth = 3600;
    orb::SetTextField(ScanSettings.OutputFileName, dir + "/Scan-0001.tif");
    orb::SetTextField(ScanSettings.Palette256File, dir + "/def256.apt");
    AppStatus.store(0);
    g_bScannerPresent = 1;
    // Both installs run before CScanPropSheet is constructed.
    orb::gui::InstallScanOutputPage(orbtest::ProgramSettings());
    orb::gui::InstallScanSettingsPages(orbtest::ProgramSettings());
    frame = new wxFrame(nullptr, wxID_ANY, "Scan settings", wxDefaultPosition, wxSize(1400, 360));
    sheet = new CScanPropSheet(frame);
    frame->Show();
    // Runs events queued while the sheet was built and shown, so the first page's activation has
    // finished before the test body starts.
    wxTheApp->ProcessPendingEvents();
  }
  // Pending events are processed after Destroy so the frame and its pages are really gone before
  // the globals they read are restored.
  void TearDown() override {
    frame->Destroy();
    wxTheApp->ProcessPendingEvents();
    ScanSettings = saved;
    g_szDataFolder = savedData;
    AppStatus.store(0);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir, ec);
  }
  // Gives nullptr when the page at index is not a T, which is what the tab-order test checks.
  template <class T>
  T* Page(int index) {
    return dynamic_cast<T*>(sheet->GetPage(index));
  }
  // Switches tabs through the tab control, as a click would, then drains the queue so the page's
  // activation handling has run.
  void Show(int index) {
    sheet->GetTabControl()->SetSelection(static_cast<size_t>(index));
    wxTheApp->ProcessPendingEvents();
  }
  // The settings file as a later start would read it.
  orb::ScanSettingsRecord Saved() {
    // The in-memory record is put back afterwards, so calling Saved() mid-test leaves the page's
    // state untouched.
    const orb::ScanSettingsRecord now = ScanSettings;
    EXPECT_EQ(SaveScanData(ScanSettings), SettingsWrite::Written);
    // Resetting to defaults before loading makes every returned field come from the file, not from
    // what was left in memory.
    ScanSettings = orb::ScanSettingsRecord();
    LoadScanData(ScanSettings);
    orb::ScanSettingsRecord read = ScanSettings;
    ScanSettings = now;
    return read;
  }

  std::string dir, savedData;
  orb::ScanSettingsRecord saved;
  FakeMainFrame main;
  wxFrame* frame = nullptr;
  CScanPropSheet* sheet = nullptr;
};

TEST_F(SheetWindow, FourPagesInTabOrderFromTheirTemplates) {
  ASSERT_NE(Page<CScanToolsPropPage>(CScanPropSheet::kScanOutput), nullptr);
  ASSERT_NE(Page<CGenScanSetPropPage>(CScanPropSheet::kGeneral), nullptr);
  ASSERT_NE(Page<CScanMediaHandlingPropPage>(CScanPropSheet::kMedia), nullptr);
  ASSERT_NE(Page<CGenScanSetExPropPage>(CScanPropSheet::kExtended), nullptr);
  EXPECT_EQ(U(sheet->GetTabCaption(1)), "General");
  EXPECT_EQ(U(sheet->GetTabCaption(2)), "Media");
  EXPECT_EQ(U(sheet->GetTabCaption(3)), "Extended");
  // Every control the models name is in the module's templates.
  auto* general = Page<CGenScanSetPropPage>(1);
  // Controls() yields id/state pairs. Each id the model manages must resolve to a window in the
  // template, or a binding would have nothing to drive.
  for (const auto& [id, state] : general->Model().Controls()) EXPECT_NE(general->ControlWindow(id), nullptr) << id;
  auto* media = Page<CScanMediaHandlingPropPage>(2);
  for (const auto& [id, state] : media->Model().Controls()) EXPECT_NE(media->ControlWindow(id), nullptr) << id;
  auto* extended = Page<CGenScanSetExPropPage>(3);
  for (const auto& [id, state] : extended->Model().Controls()) EXPECT_NE(extended->ControlWindow(id), nullptr) << id;
  Show(0);
}

TEST_F(SheetWindow, GeneralPageShowsTheFormatsAndAChangeReachesTheSettingsFile) {
  // Set before the page is shown so the choice is filled from the record on activation. Index 3 is
  // expected to read "TIFF uncompressed".
  ScanSettings.FormatIndexGrey = 3;
  Show(1);
  auto* page = Page<CGenScanSetPropPage>(1);
  auto* grey = dynamic_cast<wxChoice*>(page->ControlWindow(1050));
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->GetCount(), 6u);
  EXPECT_EQ(grey->GetSelection(), 3);
  EXPECT_EQ(U(grey->GetString(3)), "TIFF uncompressed");
  // Control 1452 is enabled for format 3 and disabled once format 2 is chosen.
  EXPECT_TRUE(page->ControlWindow(1452)->IsEnabled());
  EXPECT_TRUE(page->ControlWindow(1341)->IsShown()) << "a scanner with the high-resolution window";
  grey->SetSelection(2);  // png: no options
  Fire(grey, wxEVT_CHOICE);
  EXPECT_EQ(ScanSettings.FormatIndexGrey, 2);
  EXPECT_FALSE(page->ControlWindow(1452)->IsEnabled());
  auto* bilevel = dynamic_cast<wxCheckBox*>(page->ControlWindow(1341));
  bilevel->SetValue(true);
  Fire(bilevel, wxEVT_CHECKBOX);
  EXPECT_EQ(ScanSettings.HighResBilevel, 1);
  // Choosing the automatic palette stores 1 and disables 1028.
  auto* automatic = dynamic_cast<wxRadioButton*>(page->ControlWindow(1025));
  automatic->SetValue(true);
  Fire(automatic, wxEVT_RADIOBUTTON);
  EXPECT_EQ(ScanSettings.AutoPalette256, 1);
  EXPECT_FALSE(page->ControlWindow(1028)->IsEnabled());
  // The three changes must survive a save and reload, not just sit in ScanSettings.
  const orb::ScanSettingsRecord file = Saved();
  EXPECT_EQ(file.FormatIndexGrey, 2);
  EXPECT_EQ(file.HighResBilevel, 1);
  EXPECT_EQ(file.AutoPalette256, 1);
}

TEST_F(SheetWindow, ExtendedPageGammaBrightnessAndServiceButtons) {
  Show(3);
  auto* page = Page<CGenScanSetExPropPage>(3);
  // The gamma edit shows 1.5 from SetUp. Typing 12.5 is clamped to 10.0 on focus loss and
  // redisplayed with one decimal.
  auto* green = dynamic_cast<wxTextCtrl*>(page->ControlWindow(1038));
  ASSERT_NE(green, nullptr);
  EXPECT_EQ(U(green->GetValue()), "1.5");
  green->ChangeValue("12.5");
  KillFocus(green);
  EXPECT_FLOAT_EQ(ScanSettings.GammaGreen, 10.0f);
  EXPECT_EQ(U(green->GetValue()), "10.0");
  auto* slider = dynamic_cast<wxSlider*>(page->ControlWindow(1084));
  EXPECT_EQ(slider->GetMax(), 50);
  // A thumb-track event alone updates both the stored brightness and the label 1034, with no
  // release needed. The slider's range ends at 50.
  Scroll(slider, wxEVT_SCROLL_THUMBTRACK, 23);
  EXPECT_EQ(ScanSettings.ScanBrightness, 23);
  EXPECT_EQ(U(dynamic_cast<wxStaticText*>(page->ControlWindow(1034))->GetLabel()), "23");
  main.got.clear();
  Fire(page->ControlWindow(1051), wxEVT_BUTTON);
  Fire(page->ControlWindow(1054), wxEVT_BUTTON);
  Fire(page->ControlWindow(1117), wxEVT_BUTTON);
  wxTheApp->ProcessPendingEvents();  // diagnostics is posted
  EXPECT_EQ(main.Count(WM_SCANNER_CALIBRATE), 1);
  EXPECT_EQ(main.Count(WM_SCANNER_ALIGN), 1);
  EXPECT_EQ(main.Count(WM_SCANNER_DIAGNOSTICS), 1);
  const orb::ScanSettingsRecord file = Saved();
  EXPECT_FLOAT_EQ(file.GammaGreen, 10.0f);
  EXPECT_EQ(file.ScanBrightness, 23);

  // With AppStatus 1 the brightness and service controls are disabled. The enable state is
  // recomputed on OnSetActive, not when the status changes.
  AppStatus.store(1);
  page->OnSetActive();
  for (int id : {1084, 1037, 1051, 1054, 1117}) EXPECT_FALSE(page->ControlWindow(id)->IsEnabled()) << id;
}

TEST_F(SheetWindow, MediaPageAppliesTheTransportOncePerShowingAndMapsTheSliderEvents) {
  // Cleared before Show so the single apply counted comes from this activation alone.
  main.got.clear();
  Show(2);
  auto* page = Page<CScanMediaHandlingPropPage>(2);
  EXPECT_EQ(main.Count(WM_APPLY_PAPER_TRANSPORT), 1) << "one apply per activation";
  auto* delay = dynamic_cast<wxSlider*>(page->ControlWindow(1138));
  ASSERT_NE(delay, nullptr);
  EXPECT_TRUE(delay->IsShown());
  struct Step {
    wxEventType type;
    int position;
    bool applies;
  };
  // Each event stores its position, but only thumb release, line down and line up apply the
  // transport. Changed, page down and top do not, so a release followed by the changed event gives
  // one apply, not two.
  const Step steps[] = {{wxEVT_SCROLL_THUMBTRACK, 2, false}, {wxEVT_SCROLL_THUMBRELEASE, 2, true},
                        {wxEVT_SCROLL_CHANGED, 2, false},    {wxEVT_SCROLL_LINEDOWN, 3, true},
                        {wxEVT_SCROLL_LINEUP, 2, true},      {wxEVT_SCROLL_PAGEDOWN, 5, false},
                        {wxEVT_SCROLL_TOP, 0, false}};
  // Starts from the count after activation, so each step adds at most one.
  int applies = main.Count(WM_APPLY_PAPER_TRANSPORT);
  for (const Step& st : steps) {
    Scroll(delay, st.type, st.position);
    applies += st.applies;
    EXPECT_EQ(ScanSettings.AutoLoadDelay, st.position);
    EXPECT_EQ(main.Count(WM_APPLY_PAPER_TRANSPORT), applies) << st.type;
  }
  auto* manual = dynamic_cast<wxCheckBox*>(page->ControlWindow(1231));
  manual->SetValue(true);
  Fire(manual, wxEVT_CHECKBOX);
  EXPECT_EQ(ScanSettings.ManualTransport, 1);
  // Manual transport hides the delay slider.
  EXPECT_FALSE(delay->IsShown());
  auto* eject = dynamic_cast<wxRadioButton*>(page->ControlWindow(1042));
  eject->SetValue(true);
  Fire(eject, wxEVT_RADIOBUTTON);
  EXPECT_EQ(ScanSettings.MediaHandlingByte, 2);
  const orb::ScanSettingsRecord file = Saved();
  EXPECT_EQ(file.ManualTransport, 1);
  EXPECT_EQ(file.MediaHandlingByte, 2);
  // The delay is 0 because the last step moved the slider to the top.
  EXPECT_EQ(file.AutoLoadDelay, 0);
}

TEST_F(SheetWindow, DraggingTheDelaySliderAppliesTheTransportOnlyWhenReleased) {
  Show(2);
  auto* page = Page<CScanMediaHandlingPropPage>(2);
  auto* delay = dynamic_cast<wxSlider*>(page->ControlWindow(1138));
  ASSERT_NE(delay, nullptr);
  std::vector<wxEventType> seen;
  // Skip lets the page's own scroll handler still run after this recorder.
  orb::gui::BindScroll(delay, [&](wxScrollEvent& e) {
    seen.push_back(e.GetEventType());
    e.Skip();
  });
  main.got.clear();
  // Simulated input goes to screen coordinates, so the slider must really be on screen. The second
  // pump gives the window manager time to settle the placement.
  frame->Raise();
  orbtest::PumpUntil([&] { return delay->IsShownOnScreen(); }, 500);
  orbtest::PumpUntil([] { return false; }, 50);
  ASSERT_TRUE(delay->IsShownOnScreen());
  // From the thumb at 0 to the right end of the track.
  const wxRect r = delay->GetScreenRect();
  // Starts 12 pixels inside the left edge, where the thumb at 0 lies, and ends 6 pixels short of
  // the right end, both at mid-height.
  const wxPoint from(r.x + 12, r.y + r.height / 2), to(r.x + r.width - 6, r.y + r.height / 2);
  wxUIActionSimulator sim;
  sim.MouseMove(from);
  orbtest::PumpUntil([] { return false; }, 30);
  sim.MouseDown();
  orbtest::PumpUntil([] { return false; }, 30);
  // Eight moves with pumping between them, so the toolkit sees a drag and sends thumb-track events
  // rather than one jump.
  for (int step = 1; step <= 8; ++step) {
    sim.MouseMove(from + (to - from) * step / 8);
    orbtest::PumpUntil([] { return false; }, 20);
  }
  sim.MouseUp();
  // Waits for the first apply, which is expected only after the button is released.
  orbtest::PumpUntil([&] { return main.Count(WM_APPLY_PAPER_TRANSPORT) > 0; }, 500);
  // What GTK sends for a drag: thumb tracks while the thumb moves, a release at the end.
  EXPECT_NE(std::find(seen.begin(), seen.end(), wxEVT_SCROLL_THUMBTRACK), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), wxEVT_SCROLL_THUMBRELEASE), seen.end());
  EXPECT_EQ(ScanSettings.AutoLoadDelay, delay->GetValue());
  EXPECT_GT(delay->GetValue(), 0);
  EXPECT_EQ(main.Count(WM_APPLY_PAPER_TRANSPORT), 1) << "applied once, on the release";
}

class StitchWindow : public testing::Test {
 protected:
  // Each test gets a working folder under its own temporary directory and a fake clock. The
  // simulated scanner is opened with known seams, so the dialog's initial values are predictable.
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "/stitchXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    saved = ScanSettings;
    savedMisc = MiscSettings;
    orb::SetTextField(MiscSettings.WorkingFolder, dir);
    ScanSettings.CameraCount = 5;
    ScanSettings.ColourMode = 0;
    orb::SetDefaultClock(&clock);
    noBus = std::make_unique<orb::sim::ScopedPassThrough>(std::make_shared<orb::sim::SimScsiBus>(0));
    sti = std::make_unique<orb::sim::ScopedStiScanner>(orb::sim::SimScannerConfig{});
    scanner = std::make_unique<CTrennic>();
    DeviceInfoType info{};
    ASSERT_TRUE(scanner->Open(info));
    // The second of these values, 110, is what the dialog is expected to show in 1215 and on
    // slider 1213.
    ASSERT_TRUE(scanner->SetLeftRightStitch(100, 110, 120, 130, 140));
    ASSERT_TRUE(scanner->SetFrontBackAlign(3, 4, 5, 6, 7));
    frame = new wxFrame(nullptr, wxID_ANY, "frame");
    frame->Show();
    AppStatus.store(0);
  }
  void TearDown() override {
    // A failed test can leave the dialog open; it is destroyed before its parent frame.
    if (CManualStitchDlg::Current()) CManualStitchDlg::Current()->Destroy();
    frame->Destroy();
    wxTheApp->ProcessPendingEvents();
    // Torn down in reverse order of creation: the scanner is released before the simulation and
    // bus it was opened on.
    scanner.reset();
    sti.reset();
    noBus.reset();
    orb::SetDefaultClock(nullptr);
    ScanSettings = saved;
    MiscSettings = savedMisc;
    AppStatus.store(0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  orb::ScanSettingsRecord saved;
  orb::MiscSettingsRecord savedMisc;
  orb::FakeClock clock;
  FakeMainFrame main;
  std::unique_ptr<orb::sim::ScopedPassThrough> noBus;
  std::unique_ptr<orb::sim::ScopedStiScanner> sti;
  std::unique_ptr<CTrennic> scanner;
  wxFrame* frame = nullptr;
};

TEST_F(StitchWindow, ShowsTheSeamsSendsAReleasedSliderAndOkRestoresTheSettings) {
  const orb::ScanSettingsRecord user = ScanSettings;
  CManualStitchDlg* dlg = CManualStitchDlg::Show(frame, *scanner, orbtest::ProgramSettings());
  ASSERT_EQ(CManualStitchDlg::Current(), dlg);
  // Show returns the dialog already open instead of making a second one.
  EXPECT_EQ(CManualStitchDlg::Show(frame, *scanner, orbtest::ProgramSettings()), dlg) << "one window at a time";
  auto* text = dynamic_cast<wxStaticText*>(dlg->ControlWindow(1215));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(U(text->GetLabel()), "110");
  auto* slider = dynamic_cast<wxSlider*>(dlg->ControlWindow(1213));
  EXPECT_EQ(slider->GetValue(), 110);
  // Dragging to 160 updates only the label. The scanner keeps 110 until the thumb is released.
  Scroll(slider, wxEVT_SCROLL_THUMBTRACK, 160);
  EXPECT_EQ(U(text->GetLabel()), "160");
  EXPECT_EQ(sti->scanner().LeftRightStitch()[1], 110) << "dragging sends nothing";
  Scroll(slider, wxEVT_SCROLL_THUMBRELEASE, 160);
  EXPECT_EQ(sti->scanner().LeftRightStitch()[1], 160);
  // The test scan switches ColourMode to 3 and sends one batch-wait message. OK then closes the
  // dialog and restores the settings kept in user.
  Fire(dlg->ControlWindow(1227), wxEVT_BUTTON);  // test scan
  EXPECT_EQ(ScanSettings.ColourMode, 3);
  EXPECT_EQ(main.Count(WM_SCAN_BATCH_WAIT), 1);
  wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
  dlg->ProcessWindowEvent(ok);
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(CManualStitchDlg::Current(), nullptr);
  EXPECT_TRUE(ScanSettings == user) << "closing restores the user's settings";
}

TEST_F(StitchWindow, CancelDuringATestScanWaitsForItsEnd) {
  const orb::ScanSettingsRecord user = ScanSettings;
  CManualStitchDlg* dlg = CManualStitchDlg::Show(frame, *scanner, orbtest::ProgramSettings());
  Fire(dlg->ControlWindow(1227), wxEVT_BUTTON);
  // With AppStatus 1 after Tick, the dialog is in a scan: 1230 is enabled and 1227 is disabled.
  AppStatus.store(1);
  dlg->Tick();
  EXPECT_TRUE(dlg->ControlWindow(1230)->IsEnabled());
  EXPECT_FALSE(dlg->ControlWindow(1227)->IsEnabled());
  wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
  // Cancel during the scan sends a stop but leaves the dialog open and ColourMode at 3.
  dlg->ProcessWindowEvent(cancel);
  EXPECT_EQ(main.Count(WM_SCAN_STOP), 1);
  EXPECT_EQ(CManualStitchDlg::Current(), dlg);
  EXPECT_EQ(ScanSettings.ColourMode, 3) << "not restored in the middle of the scan";
  // Status 2 on the next Tick finishes the cancel. The page is rejected, the dialog closes and the
  // user's settings come back.
  AppStatus.store(2);
  dlg->Tick();
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(CManualStitchDlg::Current(), nullptr);
  EXPECT_EQ(main.Count(WM_SCAN_REJECT_PAGE), 1);
  EXPECT_TRUE(ScanSettings == user);
}

}  // namespace
