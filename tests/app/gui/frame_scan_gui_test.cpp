// A scan through the running main frame against the simulated scanner: Scan on the scan
// output page, the scan document drawn while it arrives, Accept, the output file, the scan
// log entry and the next output name.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "tests/common/ProgramRecords.h"
#include "scanning/ScannerEntryPoints.h"
#include "app/gui/MainFrame.h"
#include "app/FrameCommands.h"
#include "app/gui/MainFrameCommands.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ScanHostGui.h"
#include "app/gui/ViewThumbDlg.h"
#include "engine/ScanLog.h"
#include "engine/Settings.h"
#include "platform/sim/SimAttach.h"
#include "scanning/ScanHost.h"
#include "scanning/ScanPipeline.h"
#include "scanning/ScsiScanControl.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "app/gui/ViewPropSheet.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolPage.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/scanning/ScanReadBack.h"

namespace {

using namespace orb::page_ids;

class FrameScan : public orbtest::FrameScanFixture {
 protected:
  void DetachScanner() override { scanner_.reset(); }

  // The frame started over the simulated scanner with paper in it; its scan output page.
  CScanToolsPropPage* StartOverPaper(bool show) {
    scanner_.emplace();
    scanner_->scanner().InsertPaper();
    if (!StartFrame(show)) return nullptr;
    return CScanToolsPropPage::Current();
  }
  // The next scan: a custom area in `colourMode`, into Scan-0001 in the data folder (its
  // path returned); the caller picks the file format of the mode.
  std::string AskForCustomScan(int colourMode, int width, int length) {
    const std::string out = (data_.path() / "Scan-0001.tif").string();
    orb::SetTextField(ScanSettings.OutputFileName, out);
    ScanSettings.ColourMode = colourMode;
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = width;
    ScanSettings.CustomLength = length;
    return out;
  }

  // The frame over paper, its next scans in colour at 100 dpi into uncompressed TIFF, of a
  // custom area; its scan output page.
  CScanToolsPropPage* StartForColourScans(int width, int length) {
    CScanToolsPropPage* page = StartOverPaper(true);
    if (!page) return nullptr;
    AskForCustomScan(0, width, length);
    ScanSettings.FormatIndexRgb = 4;  // tif-uncompressed
    orb::SetTextField(ScanSettings.ResolutionText, "100 dpi");
    ScanSettings.ResolutionIndex = 0;
    return page;
  }

  std::optional<orb::sim::ScopedStiScanner> scanner_;
};

TEST_F(FrameScan, ScanAcceptWritesTheFileTheLogAndAdvancesTheName) {
  CScanToolsPropPage* page = StartOverPaper(true);
  ASSERT_TRUE(frame_);
  ASSERT_EQ(g_bScannerPresent.load(), 1);
  ASSERT_TRUE(page);

  // A grey scan of a small custom area into an uncompressed TIFF in the test's folder.
  const std::string out = AskForCustomScan(3, 400, 300);
  ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
  page->OnSetActive();
  ASSERT_TRUE(page->ControlWindow(kScan)->IsEnabled());

  page->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000))
      << "status " << AppStatus.load();
  ASSERT_EQ(manager_->GetDocumentsVector().size(), 1u);
  auto* doc = dynamic_cast<COrbalonDoc*>(manager_->GetDocumentsVector()[0]);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->WorkingImage()->state, 0u);
  EXPECT_GT(doc->WorkingImage()->height, 0);
  EXPECT_TRUE(page->ControlWindow(kAccept)->IsShown());
  // The Scan button ran through the frame's one scanner object and scan control.
  EXPECT_FALSE(frame_->ScsiControl().Scanning());
  EXPECT_GT(frame_->ScsiControl().LastResult().linesReceived, 0);
  // The view shows the scanned sheet: its picture is not blank.
  COrbalonView* view = doc->View();
  ASSERT_TRUE(view && view->Canvas());
  // The sheet's blocks in several greys, the backing and the paper: more than a blank view.
  EXPECT_TRUE(orbtest::PumpUntil([&] { return ColoursShown(view) > 3; }, 200)) << ColoursShown(view);
  Screenshot("scan-decision.png", 200);

  page->PressButton(kAccept);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  orbtest::PumpUntil([&] { return manager_->GetDocumentsVector().empty(); });
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_GT(std::filesystem::file_size(out), 0u);
  EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), (data_.path() / "Scan-0002.tif").string());

  const std::string log = ScanLogText();
  EXPECT_NE(log.find("Scan-0001.tif"), std::string::npos) << log;
}

// The frame comes up before the scanner is found: once it is, the page offers the paper
// sizes that scanner takes, and a scan by paper size is made at the size shown (ImageMagick
// reads the file), not refused for want of a size.
TEST_F(FrameScan, APaperSizeIsOfferedAndScannedOnceTheScannerIsFound) {
  CScanToolsPropPage* page = StartOverPaper(true);
  ASSERT_TRUE(frame_ && page);
  const std::string out = AskForCustomScan(3, 400, 300);
  ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
  ScanSettings.SizeMode = 1;
  ScanSettings.Landscape = 0;
  page->OnSetActive();
  auto* paper = dynamic_cast<wxChoice*>(page->ControlWindow(kPaperSize));
  ASSERT_TRUE(paper && paper->IsShownOnScreen());
  ASSERT_GT(paper->GetCount(), 0u);
  const int row = paper->FindString("ANSI A  8.5 x 11\"");
  ASSERT_GE(row, 0) << paper->GetString(0);
  paper->SetSelection(row);
  wxCommandEvent picked(wxEVT_CHOICE, paper->GetId());
  picked.SetEventObject(paper);
  picked.SetInt(row);
  paper->GetEventHandler()->ProcessEvent(picked);
  EXPECT_EQ(paper->GetStringSelection(), "ANSI A  8.5 x 11\"");
  orb::SetTextField(ScanSettings.ResolutionText, "50 dpi");
  ScanSettings.ResolutionIndex = 0;
  page->OnSetActive();
  page->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) << "status " << AppStatus.load();
  page->PressButton(kAccept);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  std::string size;
  orb::scantest::RunShell("identify -format '%w %h %x' '" + out + "'", &size);
  // 8.5 inches at 50 dpi cut to a multiple of 16 in grey; the simulator's sheet (10.5 inches)
  // ends an unpadded file before the page's 11.
  EXPECT_EQ(size, "416 525 50");
}

// Scans at resolutions the scanner does not make itself (its optical one is 400 dpi) are
// made by the library from the lines it sends: the written file holds the whole area asked
// for, down to its last lines, however the library makes them (an uncompressed TIFF is not
// padded, so a line short would show). Sizes by ImageMagick.
TEST_F(FrameScan, ScansTheLibraryScalesHoldTheWholeArea) {
  CScanToolsPropPage* page = StartOverPaper(false);
  ASSERT_TRUE(page);
  // A scanner new to the settings loads its factory settings by a posted message first.
  wxTheApp->ProcessPendingEvents();
  struct Case {
    int colourMode, dpi;
    bool halfLines;
    const char* size;  // 0.6 x 0.57 inch; widths cut to 12 pixels in colour, 16 in grey
  };
  const Case cases[] = {{0, 1000, false, "600 570"},  // enlarged both ways
                        {0, 1200, false, "720 684"},
                        {3, 700, false, "416 399"},   // read at 800 and thinned out
                        {3, 300, true, "176 171"}};   // the scanner sends every other line
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi, mode " + std::to_string(c.colourMode));
    const std::string out = AskForCustomScan(c.colourMode, 60, 57);
    ScanSettings.FormatIndexRgb = 4;   // tif-uncompressed
    ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
    ScanSettings.HighResGrey = c.halfLines ? 1 : 0;
    ScanSettings.ResolutionIndex = 0;
    orb::SetTextField(ScanSettings.ResolutionText, std::to_string(c.dpi) + " dpi");
    page->OnSetActive();
    page->PressButton(kScan);
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) << AppStatus.load();
    page->PressButton(kAccept);
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
    std::string size;
    orb::scantest::RunShell("identify -format '%w %h %x' '" + out + "'", &size);
    EXPECT_EQ(size, std::string(c.size) + " " + std::to_string(c.dpi));
    std::filesystem::remove(out);
  }
}

TEST_F(FrameScan, RejectRemovesTheOutputAndKeepsTheName) {
  CScanToolsPropPage* page = StartOverPaper(false);
  ASSERT_TRUE(frame_);
  ASSERT_TRUE(page);
  const std::string out = AskForCustomScan(4, 300, 200);
  ScanSettings.FormatIndexBilevel = 1;  // tif-uncompressed
  page->OnSetActive();
  page->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000));
  page->PressButton(kReject);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), out);
}

}  // namespace

#include <sys/resource.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/testing.h>

#include <csignal>

#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "tests/common/gui/KeepMessageText.h"

namespace {

// A disk that fills during the scan (a file size limit of the process stands in): the
// scan is failed, not waiting for a decision; no Accept, the name stays, the document
// keeps what arrived and the status line says what happened.
TEST_F(FrameScan, AScanThatCannotBeWrittenOffersNoAcceptAndKeepsTheName) {
  CScanToolsPropPage* page = StartOverPaper(false);
  ASSERT_TRUE(frame_);
  ASSERT_TRUE(page);
  const std::string out = AskForCustomScan(3, 400, 300);
  ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed: 120000 bytes of pixels
  page->OnSetActive();

  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 16384;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  wxString said;
  bool ended = false;
  wxTEST_DIALOG(page->PressButton(kScan);
                ended = orbtest::PumpUntil([&] { return !said.empty() && frame_->ScsiControl().LastResult().finalHeight > 0 &&
                                                        !frame_->ScsiControl().Scanning() && (AppStatus.load() & 3) == 0; },
                                           20000),
                orbtest::KeepMessageText(&said, "the scan's write failure"));
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_TRUE(ended) << "status " << AppStatus.load() << " said [" << said << "] height " << frame_->ScsiControl().LastResult().finalHeight << " scanning " << frame_->ScsiControl().Scanning();
  EXPECT_TRUE(said.Contains("could not be written")) << said;
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_EQ(AppStatus.load() & 3, 0u);
  EXPECT_FALSE(page->ControlWindow(kAccept)->IsShown());
  page->PressButton(kAccept);
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), out);
  ASSERT_EQ(manager_->GetDocumentsVector().size(), 1u);
  EXPECT_TRUE(manager_->GetDocumentsVector()[0]->IsModified());
  ASSERT_TRUE(frame_->GetStatusBar());
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0),
            wxString::FromUTF8(orb::CurrentLanguage()->String(orb::res::IDS_SCAN_NOT_WRITTEN)));
}

// While a scan runs the status bar says how much of the planned length has arrived and at
// what rate (the scanner delivers at a real scanner's pace here); afterwards it says "Ready".
TEST_F(FrameScan, StatusBarFollowsTheScan) {
  CScanToolsPropPage* page = StartOverPaper(true);
  ASSERT_TRUE(frame_ && page);
  MiscSettings.LengthUnit = 0;
  AskForCustomScan(3, 400, 300);
  ScanSettings.FormatIndexGrey = 3;
  orb::SetTextField(ScanSettings.ResolutionText, "100 dpi");
  ScanSettings.ResolutionIndex = 0;
  // Three seconds a sheet: time enough to see it arrive on a loaded machine.
  scanner_->scanner().SetReadPace(100);
  page->OnSetActive();
  wxStatusBar* bar = frame_->GetStatusBar();
  ASSERT_TRUE(bar);
  page->PressButton(kScan);
  // Part of the sheet has arrived, not all of it.
  wxString seen;
  ASSERT_TRUE(orbtest::PumpUntil([&] {
    seen = bar->GetStatusText(0);
    const int lines = frame_->ScsiControl().LinesReceived();
    return seen.StartsWith("Scanning: ") && !seen.StartsWith("Scanning: 0.00 ") && lines > 0 &&
           lines < frame_->ScsiControl().LastPlan().heightPx;
  }, 20000)) << seen;
  const orb::ScanPlan& plan = frame_->ScsiControl().LastPlan();
  ASSERT_GT(plan.yDpi, 0);
  EXPECT_TRUE(seen.Contains(wxString::Format(" of %.2f inches, ", plan.heightPx / static_cast<double>(plan.yDpi))))
      << seen << " " << plan.heightPx;
  EXPECT_TRUE(seen.EndsWith(" inches a minute")) << seen;
  // The navigator shows the sheet as it arrives: its picture is more than the background
  // while the scan still runs (the dark backing and the blocks are in the first rows).
  CViewThumbDlg* thumbs = frame_->ThumbDlg();
  ASSERT_TRUE(thumbs && thumbs->Navigator());
  int sheetPixels = 0;
  ASSERT_TRUE(orbtest::PumpUntil([&] {
    const wxImage picture = thumbs->Navigator()->Compose();
    sheetPixels = 0;
    const unsigned char* p = picture.GetData();
    for (int i = 0; i < picture.GetWidth() * picture.GetHeight(); ++i, p += 3)
      if (p[0] < 200 || p[1] < 200) ++sheetPixels;  // not the pale background nor white
    return sheetPixels > 100 && frame_->ScsiControl().Scanning();
  }, 20000)) << sheetPixels;
  Screenshot("scan-status-bar.png", 0);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000));
  EXPECT_TRUE(orbtest::PumpUntil([&] { return bar->GetStatusText(0) == "Ready"; }, 2000)) << bar->GetStatusText(0);
}

// A sheet shorter than the planned page ends the scan, and an uncompressed TIFF ends where the
// sheet ends. The navigator then shows the image as it ended: its picture has the written
// file's proportions (read by libtiff's tools), not the planned page's with a white band below.
TEST_F(FrameScan, TheNavigatorShowsAScanCutAtTheSheetsEndAtItsRealHeight) {
  CScanToolsPropPage* page = StartOverPaper(true);
  ASSERT_TRUE(frame_ && page);
  for (const int plannedLength : {1100, 1400}) {  // hundredths of an inch; the sheet is shorter
    SCOPED_TRACE(plannedLength);
    const std::string out = AskForCustomScan(3, 840, plannedLength);
    ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
    orb::SetTextField(ScanSettings.ResolutionText, "100 dpi");
    ScanSettings.ResolutionIndex = 0;
    page->OnSetActive();
    page->PressButton(kScan);
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) << AppStatus.load();
    const int planned = frame_->ScsiControl().LastPlan().heightPx;
    ASSERT_LT(frame_->ScsiControl().LastResult().linesReceived, planned);
    CViewThumbDlg* thumbs = frame_->ThumbDlg();
    ASSERT_TRUE(thumbs && thumbs->Navigator());
    orbtest::PumpUntil([] { return false; }, 50);
    (void)thumbs->Navigator()->Compose();
    const orb::Rect shown = thumbs->Navigator()->ThumbRect();
    ASSERT_GT(shown.Width(), 20);
    Screenshot("scan-cut-navigator-" + std::to_string(plannedLength) + ".png", 0);
    page->PressButton(kAccept);
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));

    // The written file's size as libtiff's own tools read it.
    const std::string size = orb::scantest::OutsideSize(out, 1, data_.path().string());
    int width = 0, length = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &width, &length), 2) << size;
    ASSERT_LT(length, planned);
    const double file = static_cast<double>(length) / width;
    const double navigator = static_cast<double>(shown.Height()) / shown.Width();
    // A display pixel either way; the planned page would be off by 4.8% or more.
    EXPECT_NEAR(navigator / file, 1.0, 0.015) << shown.Width() << " x " << shown.Height() << " against " << width
                                               << " x " << length << " of " << planned << " planned";
    std::filesystem::remove(out);
  }
}

// A resolution typed into the scan page's box with the keyboard: one the scanner takes is
// used by the next scan (the written file's resolution, read by tiffinfo) whether the user
// leaves the box or presses Enter, and is still chosen when the frame and its page are built
// again; one it refuses is said with the range it takes, and the resolution stays.
class ResolutionBox : public FrameScan {
 protected:
  wxComboBox* Box() { return dynamic_cast<wxComboBox*>(CScanToolsPropPage::Current()->ControlWindow(kResolution)); }
  // Types `text` over the box's text, then leaves the box (Tab) or presses Enter in it.
  void Type(const std::string& text, bool enter) {
    wxComboBox* box = Box();
    ASSERT_TRUE(box && box->IsShownOnScreen());
    wxUIActionSimulator sim;
    // As a click gives it: without a window manager the keys go to the window under the pointer.
    sim.MouseMove(box->GetScreenRect().GetPosition() + wxPoint(8, 8));
    frame_->Raise();
    box->SetFocus();
    ASSERT_TRUE(orbtest::PumpUntil([&] { return FocusIn(box); }, 2000));
    box->SelectAll();
    sim.Text(text.c_str());
    ASSERT_TRUE(orbtest::PumpUntil([&] { return box->GetValue().Contains(wxString::FromUTF8(text)); }, 2000))
        << box->GetValue();
    sim.Char(enter ? WXK_RETURN : WXK_TAB);
  }
  static bool FocusIn(wxWindow* box) {
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
      if (w == box) return true;
    return false;
  }
  // Scans, accepts and gives the written file's resolution as tiffinfo says it.
  std::string ScanAndAccept(const std::string& out) {
    CScanToolsPropPage* page = CScanToolsPropPage::Current();
    page->PressButton(kScan);
    if (!orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) return "no decision";
    page->PressButton(kAccept);
    if (!orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000)) return "not accepted";
    std::string info;
    orb::scantest::RunShell("tiffinfo '" + out + "'", &info);
    std::filesystem::remove(out);
    const size_t at = info.find("Resolution: ");
    return at == std::string::npos ? info : info.substr(at, info.find('\n', at) - at);
  }
};

TEST_F(ResolutionBox, ATypedResolutionIsUsedAndKeptOrRefusedWithItsRange) {
  ASSERT_TRUE(StartOverPaper(true));
  const std::string out = AskForCustomScan(3, 400, 300);
  ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
  ScanSettings.ResolutionIndex = 1;
  CScanToolsPropPage::Current()->OnSetActive();

  struct Case {
    const char* typed;
    bool enter;
  };
  for (const Case c : {Case{"150", false}, Case{"200", true}}) {
    SCOPED_TRACE(c.typed);
    Type(c.typed, c.enter);
    const std::string dpi = std::string(c.typed) + " dpi";
    EXPECT_TRUE(orbtest::PumpUntil([&] { return orb::TextField(ScanSettings.ResolutionText) == dpi; }, 2000))
        << orb::TextField(ScanSettings.ResolutionText);
    EXPECT_EQ(ScanSettings.ResolutionIndex, 0);
    EXPECT_EQ(Box()->GetValue(), "Custom: " + dpi);
    EXPECT_EQ(ScanAndAccept(out), "Resolution: " + std::string(c.typed) + ", " + c.typed + " pixels/inch");
    orb::SetTextField(ScanSettings.OutputFileName, out);
  }

  // The page is built again from the settings when the frame starts again. They are saved
  // first, as the program does when it ends: the same scanner then counts as no new one.
  ASSERT_EQ(SaveScanData(ScanSettings), SettingsWrite::Written);
  frame_->Destroy();
  ASSERT_TRUE(orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000));
  frame_ = nullptr;
  ASSERT_TRUE(StartFrame(true));
  ASSERT_TRUE(CScanToolsPropPage::Current());
  CScanToolsPropPage::Current()->OnSetActive();
  EXPECT_EQ(Box()->GetValue(), "Custom: 200 dpi");
  EXPECT_EQ(ScanAndAccept(out), "Resolution: 200, 200 pixels/inch");
  orb::SetTextField(ScanSettings.OutputFileName, out);

  // Refused: outside a palette mode the scanner takes from an eighth of its optical
  // resolution up to the resolution option's factor times it (the maximum without the option).
  ASSERT_NE(ScanSettings.ColourMode, 1);
  ASSERT_NE(ScanSettings.ColourMode, 2);
  const int32_t upper = ScanSettings.ResolutionOption ? ScanSettings.ResolutionOptionValue * ScanSettings.OpticalDpi
                                                      : ScanSettings.MaxDpi;
  const std::string range = "from " + std::to_string(ScanSettings.OpticalDpi / 8) + " to " + std::to_string(upper) + " dpi";
  ASSERT_GT(upper, 0);
  const std::string tooMuch = std::to_string(upper + 1);
  wxString said;
  wxTEST_DIALOG(Type(tooMuch, false); orbtest::PumpUntil([&] { return !said.empty(); }, 5000),
                orbtest::KeepMessageText(&said, "the refused resolution"));
  EXPECT_TRUE(said.Contains(wxString::FromUTF8(tooMuch + " dpi is outside what this scanner takes"))) << said;
  EXPECT_TRUE(said.Contains(wxString::FromUTF8(range))) << said << " / " << range;
  orbtest::PumpUntil([] { return false; }, 50);
  EXPECT_EQ(orb::TextField(ScanSettings.ResolutionText), "200 dpi");
  EXPECT_EQ(Box()->GetValue(), "Custom: 200 dpi");
  EXPECT_EQ(ScanAndAccept(out), "Resolution: 200, 200 pixels/inch");
}

// A click into the box showing 100 dpi, wherever it falls, selects the number:
// typed digits replace it. 50000 is then refused with its range whether the user leaves the
// box (Tab) or presses Scan, the stored resolution stays, the box shows it again and no scan
// starts.
TEST_F(ResolutionBox, DigitsTypedAfterAClickReplaceTheNumberAndARefusalKeepsTheValueInForce) {
  ASSERT_TRUE(StartOverPaper(true));
  AskForCustomScan(3, 400, 300);
  ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
  CScanToolsPropPage::Current()->OnSetActive();
  wxComboBox* box = Box();
  ASSERT_TRUE(box && box->IsShownOnScreen());
  // 100 dpi chosen as the list's row.
  ScanSettings.ResolutionIndex = box->FindString("100 dpi", true);
  ASSERT_GT(ScanSettings.ResolutionIndex, 0);
  orb::SetTextField(ScanSettings.ResolutionText, "100 dpi");
  CScanToolsPropPage::Current()->OnSetActive();
  // The page shows 100 dpi as its list's row once it is active.
  ASSERT_TRUE(orbtest::PumpUntil([&] { return box->GetValue() == "100 dpi"; }, 2000)) << box->GetValue();
  const int row = ScanSettings.ResolutionIndex;
  const int32_t upper = ScanSettings.ResolutionOption ? ScanSettings.ResolutionOptionValue * ScanSettings.OpticalDpi
                                                      : ScanSettings.MaxDpi;
  ASSERT_GT(upper, 0);
  ASSERT_LT(upper, 50000);
  const std::string range = "from " + std::to_string(ScanSettings.OpticalDpi / 8) + " to " + std::to_string(upper) + " dpi";

  for (const bool byScan : {false, true}) {
    SCOPED_TRACE(byScan ? "Scan pressed" : "Tab");
    wxUIActionSimulator sim;
    frame_->Raise();
    // Away first, so that the click gives the box the focus as a user's would.
    CScanToolsPropPage::Current()->ControlWindow(kFileName)->SetFocus();
    ASSERT_TRUE(orbtest::PumpUntil([&] { return !FocusIn(box); }, 2000));
    // Among the digits of "100", where the caret would split them.
    const wxRect r = box->GetScreenRect();
    sim.MouseMove(r.GetPosition() + wxPoint(box->GetTextExtent("Custom: 1").GetWidth() + 6, r.GetHeight() / 2));
    sim.MouseClick();
    ASSERT_TRUE(orbtest::PumpUntil([&] { return FocusIn(box); }, 2000));
    ASSERT_TRUE(orbtest::PumpUntil([&] { long from = 0, to = 0; box->GetSelection(&from, &to); return to > from; }, 2000))
        << box->GetValue() << " caret " << box->GetInsertionPoint() << " row " << box->GetSelection();
    sim.Text("50000");
    ASSERT_TRUE(orbtest::PumpUntil([&] { return box->GetValue().Contains("50000"); }, 2000)) << box->GetValue();
    EXPECT_EQ(box->GetValue(), "Custom: 50000 dpi");
    wxString said;
    wxTEST_DIALOG(if (byScan) CScanToolsPropPage::Current()->PressButton(kScan); else sim.Char(WXK_TAB);
                  orbtest::PumpUntil([&] { return !said.empty(); }, 5000),
                  orbtest::KeepMessageText(&said, "the refused resolution"));
    EXPECT_TRUE(said.Contains("50000 dpi is outside what this scanner takes")) << said;
    EXPECT_TRUE(said.Contains(wxString::FromUTF8(range))) << said << " / " << range;
    orbtest::PumpUntil([] { return false; }, 50);
    EXPECT_EQ(orb::TextField(ScanSettings.ResolutionText), "100 dpi");
    EXPECT_EQ(ScanSettings.ResolutionIndex, row);
    EXPECT_EQ(box->GetValue(), "100 dpi");
    EXPECT_EQ(AppStatus.load() & 3, 0u);
    EXPECT_FALSE(frame_->ScsiControl().Scanning());
    EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  }
}

}  // namespace


namespace {

// Answers the question whether a file may be replaced, and notes what the frame showed
// while it waited: the documents, the status bar and the navigator's picture.
class ReplaceQuestion : public wxModalDialogHook {
 public:
  ReplaceQuestion(CMainFrame& frame, wxDocManager& docs, int answer) : frame_(frame), docs_(docs), answer_(answer) {
    Register();
  }
  ~ReplaceQuestion() override { Unregister(); }
  int asked = 0;
  size_t documentsMeanwhile = 0;
  wxString statusMeanwhile;
  wxImage navigatorMeanwhile;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    if (!box) return wxID_NONE;
    EXPECT_TRUE(box->GetMessage().Contains("already exists")) << box->GetMessage();
    ++asked;
    documentsMeanwhile = docs_.GetDocumentsVector().size();
    statusMeanwhile = frame_.GetStatusBar()->GetStatusText(0);
    navigatorMeanwhile = frame_.ThumbDlg()->Navigator()->Compose();
    return answer_;
  }
  void Exit(wxDialog*) override {}

 private:
  CMainFrame& frame_;
  wxDocManager& docs_;
  int answer_;
};

bool SamePicture(const wxImage& a, const wxImage& b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3) == 0;
}

}  // namespace

// Scanning to a name that exists asks first, while the frame still shows what it showed: no
// new document, the status bar and the navigator as they were. No leaves everything so and
// the file untouched; Yes scans over it, asked once.
TEST_F(FrameScan, TheReplaceQuestionComesBeforeTheScanChangesAnything) {
  CScanToolsPropPage* page = StartOverPaper(true);
  ASSERT_TRUE(frame_ && page && frame_->ThumbDlg());
  for (const int answer : {wxID_NO, wxID_YES}) {
    SCOPED_TRACE(answer == wxID_NO ? "No" : "Yes");
    const std::string out = AskForCustomScan(3, 400, 300);
    ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed
    {
      std::ofstream(out, std::ios::binary | std::ios::trunc) << "kept";
    }
    page->OnSetActive();
    orbtest::PumpUntil([] { return false; }, 20);
    const wxString statusBefore = frame_->GetStatusBar()->GetStatusText(0);
    const wxImage navigatorBefore = frame_->ThumbDlg()->Navigator()->Compose();
    ReplaceQuestion question(*frame_, *manager_, answer);
    page->PressButton(kScan);
    ASSERT_TRUE(orbtest::PumpUntil([&] { return question.asked > 0; }, 20000));
    EXPECT_EQ(question.documentsMeanwhile, 0u);
    EXPECT_EQ(question.statusMeanwhile, statusBefore);
    EXPECT_TRUE(SamePicture(question.navigatorMeanwhile, navigatorBefore));
    if (answer == wxID_NO) {
      orbtest::PumpUntil([] { return false; }, 50);
      EXPECT_EQ(AppStatus.load() & 3, 0u);
      EXPECT_TRUE(manager_->GetDocumentsVector().empty());
      EXPECT_EQ(orbtest::ReadFile(out), "kept");
      EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0), statusBefore);
      EXPECT_TRUE(page->ControlWindow(kScan)->IsEnabled());
    } else {
      ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) << AppStatus.load();
      EXPECT_EQ(question.asked, 1);
      page->PressButton(kAccept);
      ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
      // The scan's image replaced the file (libtiff's tools read it).
      int width = 0, length = 0;
      const std::string size = orb::scantest::OutsideSize(out, 1, data_.path().string());
      EXPECT_EQ(std::sscanf(size.c_str(), "%d %d", &width, &length), 2) << size;
      EXPECT_GT(width, 0);
    }
  }
}

// The pages of a batch run follow one another with no hand on them: between two pages (the
// page scanned last accepted by the run, the wait for paper, the next page started) the page
// keeps showing the run, as during each scan: "Stop", with the settings locked, and the same
// pixels on the screen. Read at every scan message of a run of four pages, as the user sees
// it while the frame is busy between them. Stop pressed between two pages ends the run there:
// the page scanned last waits for the user's decision.
TEST_F(FrameScan, ABatchRunShowsStopAndLockedSettingsBetweenItsPagesToo) {
  CScanToolsPropPage* page = StartForColourScans(60, 60);
  ASSERT_TRUE(frame_ && page);
  ScanSettings.BatchScan = 1;
  page->OnSetActive();
  const int locked[] = {kColourMode, kResolution, kOutputFormat, kUnload, kLoad, kBatchScan};
  wxWindow* scan = page->ControlWindow(kScan);
  // The Scan button as the screen shows it, in the X server's own pixels.
  auto shot = [&, n = 0]() mutable {
    const wxRect r = scan->GetScreenRect();
    const std::string file = (data_.path() / ("button-" + std::to_string(n++) + ".rgb")).string();
    const std::string cmd = "import -window root -crop " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                            "+" + std::to_string(r.x) + "+" + std::to_string(r.y) + " +repage -depth 8 'rgb:" + file + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return orbtest::ReadFile(file);
  };
  struct Look {
    std::string when;
    wxString label;
    std::vector<int> enabled;
  };
  auto look = [&](std::string when) {
    Look l{std::move(when), scan->GetLabel(), {}};
    for (int id : locked) {
      if (page->ControlWindow(id)->IsEnabled()) l.enabled.push_back(id);
    }
    return l;
  };
  std::vector<Look> looks;
  std::string running;
  Look during;
  std::vector<std::string> betweenShots;
  int completed = 0, started = 0;
  uint32_t stopAt = 0;
  bool stopped = false;
  frame_->Bind(orbEVT_APP_MESSAGE, [&](OrbMessageEvent& e) {
    const uint32_t m = e.Message();
    if (started >= 1 && !stopped && (m == WM_SCAN_COMPLETE || m == WM_SCAN_BATCH_WAIT || m == WM_SCAN_NEW_DOCUMENT)) {
      looks.push_back(look("before message " + std::to_string(m) + " after " + std::to_string(completed) + " pages"));
      if (m == WM_SCAN_BATCH_WAIT) betweenShots.push_back(shot());
    }
    if (m == WM_SCAN_COMPLETE) ++completed;
    if (m == WM_SCAN_NEW_DOCUMENT) ++started;
    if (m == WM_SCAN_BATCH_WAIT && completed == 4 && !stopped) {
      // Stop, pressed while the fourth page waits to be accepted by the run.
      stopAt = AppStatus.load() & 3;
      page->PressButton(kScan);
      stopped = true;
    }
    e.Skip();
  });
  // The frame has been drawn on the screen: the button's pixels are not one colour.
  const std::string idle = [&] {
    std::string seen;
    orbtest::PumpUntil([&] {
      seen = shot();
      return !seen.empty() && seen.find_first_not_of(seen[0]) != std::string::npos;
    }, 10000);
    return seen;
  }();
  // The first page's lines are held until the screen shows the button of a running scan.
  scanner_->scanner().StallReads(true);
  page->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return orb::IsScanning() && scanner_->scanner().StalledReads() > 0; }, 20000));
  orbtest::PumpUntil([&] {
    running = shot();
    return running != idle && running.find_first_not_of(running[0]) != std::string::npos;
  }, 10000);
  during = look("during the first page");
  scanner_->scanner().StallReads(false);
  scanner_->scanner().ReleaseReads();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return stopped; }, 30000)) << completed << " pages";
  EXPECT_EQ(stopAt, 2u) << "the fourth page waits";
  orbtest::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(during.label, "Stop");
  EXPECT_TRUE(during.enabled.empty()) << during.enabled.front();
  EXPECT_EQ(completed, 4);
  EXPECT_EQ(started, 4);
  EXPECT_FALSE(orb::IsScanning());
  ASSERT_GE(looks.size(), 10u);
  for (const Look& l : looks) {
    EXPECT_EQ(l.label, "Stop") << l.when;
    EXPECT_TRUE(l.enabled.empty()) << l.when << ": " << l.enabled.front();
  }
  ASSERT_FALSE(running.empty());
  EXPECT_FALSE(running == idle) << "the button reads Stop while a page is scanned";
  ASSERT_GE(betweenShots.size(), 6u);
  for (size_t i = 0; i < betweenShots.size(); ++i) {
    EXPECT_TRUE(betweenShots[i] == running) << "the button's pixels between two pages differ from a running scan's, at "
                                            << i;
  }
  // The stopped run's last page waits for the decision: Accept, Reject and Scan again.
  page->OnSetActive();
  EXPECT_EQ((AppStatus.load() & 3), 2u);
  EXPECT_EQ(scan->GetLabel(), "Scan again");
  EXPECT_TRUE(page->ControlWindow(kAccept)->IsShown());
  EXPECT_TRUE(page->ControlWindow(kColourMode)->IsEnabled());
  ScanSettings.BatchScan = 0;
  page->PressButton(kReject);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  orbtest::PumpUntil([] { return false; }, 100);
  EXPECT_FALSE(orb::IsScanning());
  EXPECT_EQ(started, 4);
}

// View > Show Join and Split Tools shows its state as a check mark, and a second choice takes
// it back: with JPEG output the scan output page loses automatic width and batch scanning
// while it is on, and has them again once it is off (the scanner's own mode word back).
TEST_F(FrameScan, ShowJoinAndSplitToolsIsACheckThatTurnsBack) {
  CScanToolsPropPage* page = StartOverPaper(true);
  ASSERT_TRUE(frame_ && page && frame_->GetMenuBar());
  // What the start posted to itself (the current preset's settings among it) is done first.
  ASSERT_TRUE(orbtest::PumpUntil([] { return !wxTheApp->HasPendingEvents(); }, 5000));
  page->OnSetActive();
  // JPEG picked from the page's format list, as the user does.
  auto* formats = dynamic_cast<wxChoice*>(page->ControlWindow(kOutputFormat));
  ASSERT_TRUE(formats);
  const int jpeg = 0;  // the first of the colour and grey lists
  formats->SetSelection(jpeg);
  wxCommandEvent pick(wxEVT_CHOICE, formats->GetId());
  pick.SetInt(jpeg);
  pick.SetEventObject(formats);
  formats->GetEventHandler()->ProcessEvent(pick);
  ASSERT_EQ(ScanSettings.OutputIsPlainTiff, 0);
  const int32_t identified = ScanSettings.PaperEndDetection;
  ASSERT_NE(identified, 1) << "the simulated scanner's own mode offers the tools";
  const int id = orb::res::WxCommandId(orb::frame_cmds::kForceModelFlag);
  wxMenuItem* item = frame_->GetMenuBar()->FindItem(id);
  ASSERT_TRUE(item);
  ASSERT_TRUE(item->IsCheckable());
  auto choose = [&] {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(frame_);
    frame_->ProcessWindowEvent(e);
    frame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    orbtest::PumpUntil([] { return false; }, 10);
  };
  auto pageOffers = [&](bool both) {
    ASSERT_EQ(ScanSettings.OutputIsPlainTiff, 0) << "JPEG output";
    EXPECT_EQ(page->ControlWindow(kSizeAuto)->IsEnabled(), both);
    EXPECT_EQ(page->ControlWindow(kBatchScan)->IsShown(), both);
  };
  frame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  EXPECT_FALSE(item->IsChecked());
  pageOffers(true);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    choose();
    EXPECT_EQ(ScanSettings.PaperEndDetection, 1);
    EXPECT_TRUE(item->IsChecked());
    EXPECT_TRUE(item->IsEnabled());
    pageOffers(false);
    // The split tool opened on the other tools' tab (the first round) or left closed: once
    // the tools are hidden, neither its button nor its page shows.
    auto* other = dynamic_cast<COtherToolsPropPage*>(frame_->ViewSheet()->GetPage(2));
    ASSERT_TRUE(other && other->Page(orb::tools::kToolSplit));
    frame_->ViewSheet()->SetActivePage(2);
    if (round == 0) other->OnToolButton(orb::tools::kToolSplit);
    orbtest::PumpUntil([] { return false; }, 10);
    EXPECT_EQ(other->Page(orb::tools::kToolSplit)->IsShownOnScreen(), round == 0);
    choose();
    EXPECT_EQ(ScanSettings.PaperEndDetection, identified);
    EXPECT_FALSE(item->IsChecked());
    pageOffers(true);
    orbtest::PumpUntil([] { return false; }, 10);
    EXPECT_FALSE(other->Button(orb::tools::kToolSplit)->IsShownOnScreen());
    EXPECT_FALSE(other->Page(orb::tools::kToolSplit)->IsShownOnScreen());
  }
}

// Batch scanning: the scans follow one another, and while each runs the page shows what it
// shows in a single scan: the Scan button reads "Stop" and the colour mode, resolution,
// output format and Unload/Load are off. Read from the running frame during the first and
// the second scan of a run, and against a single scan first; Stop then ends the run.
TEST_F(FrameScan, BatchScanningShowsStopAndLocksTheSettingsAsASingleScanDoes) {
  CScanToolsPropPage* page = StartForColourScans(100, 100);
  ASSERT_TRUE(frame_ && page);
  int completed = 0;
  bool stallNext = false;
  frame_->Bind(orbEVT_APP_MESSAGE, [&](OrbMessageEvent& e) {
    if (e.Message() == WM_SCAN_COMPLETE) {
      ++completed;
      // The next scan of the run holds its lines back, to be looked at while it runs.
      if (stallNext) scanner_->scanner().StallReads(true);
    }
    e.Skip();
  });
  struct Seen {
    wxString label;
    std::vector<int> enabled;
  };
  const int locked[] = {kColourMode, kResolution, kOutputFormat, kUnload, kLoad};
  auto look = [&] {
    frame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    orbtest::PumpUntil([] { return false; }, 10);
    Seen s;
    s.label = page->ControlWindow(kScan)->GetLabel();
    for (int id : locked) {
      if (page->ControlWindow(id)->IsEnabled()) s.enabled.push_back(id);
    }
    return s;
  };
  auto runningAndHeld = [&] { return orb::IsScanning() && scanner_->scanner().StalledReads() > 0; };

  // A single scan, held while it runs.
  ScanSettings.BatchScan = 0;
  page->OnSetActive();
  scanner_->scanner().StallReads(true);
  page->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil(runningAndHeld, 20000));
  const Seen single = look();
  EXPECT_EQ(single.label, "Stop");
  EXPECT_TRUE(single.enabled.empty()) << single.enabled.front();
  scanner_->scanner().StallReads(false);
  scanner_->scanner().ReleaseReads();
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000));
  page->PressButton(kReject);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));

  // The batch run: its first scan, then its second, each held while it runs.
  ScanSettings.BatchScan = 1;
  page->OnSetActive();
  ASSERT_EQ(ScanSettings.BatchScan, 1);
  scanner_->scanner().StallReads(true);
  page->PressButton(kScan);
  for (int scan = 1; scan <= 2; ++scan) {
    SCOPED_TRACE("scan " + std::to_string(scan) + " of the run");
    ASSERT_TRUE(orbtest::PumpUntil([&] { return completed >= scan - 1 && runningAndHeld(); }, 20000))
        << AppStatus.load();
    const Seen batch = look();
    EXPECT_EQ(batch.label, single.label);
    EXPECT_TRUE(batch.enabled.empty()) << batch.enabled.front();
    stallNext = scan == 1;
    scanner_->scanner().StallReads(scan == 1);
    scanner_->scanner().ReleaseReads();
    if (scan == 1) {
      ASSERT_TRUE(orbtest::PumpUntil([&] { return completed >= 1; }, 20000));
    }
  }
  // Stop ends the run: no scan runs on.
  page->PressButton(kScan);
  scanner_->scanner().StallReads(false);
  scanner_->scanner().ReleaseReads();
  ASSERT_TRUE(orbtest::PumpUntil([] { return !orb::IsScanning(); }, 20000));
  const int ended = completed;
  orbtest::PumpUntil([] { return false; }, 50);
  EXPECT_FALSE(orb::IsScanning());
  EXPECT_LE(completed, ended + 1);
  for (wxDocument* d : manager_->GetDocumentsVector()) {
    if (auto* doc = dynamic_cast<COrbalonDoc*>(d)) doc->SetDiscardChanges(true);
  }
}
