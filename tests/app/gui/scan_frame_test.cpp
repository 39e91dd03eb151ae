// The main frame with a simulated scanner of the SCSI family: it identifies the scanner while
// it is built, scans into a new document through its SCSI routines (the band-by-band display
// on the GUI thread, the completion message to the frame, an output file with the scanner's
// pixels), stops a running scan cleanly and ends a scan that is still running when it goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/docview.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/testing.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "tests/common/ProgramRecords.h"
#include "scanning/ScannerEntryPoints.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ScanHostGui.h"
#include "engine/ImageState.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"
#include "platform/imagemill/imagemill.h"
#include "platform/sim/SimAttach.h"
#include "scanning/ScannerFamilyOps.h"
#include "scanning/ScsiScanControl.h"
#include "scanning/ManualStitch.h"
#include "scanning/ScanPlan.h"
#include "scanning/gui/ManualStitchDlg.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MessageBoxes.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/PapersEndCheck.h"
#include "tests/scanning/ScanReadBack.h"
#include "tests/scanning/ScanTestSupport.h"
#include "tests/common/ProgramSettings.h"

namespace {

// Rows of an image file, one byte per sample.
struct Picture {
  int rc = -1;
  int width = 0, height = 0, bits = 0;
  std::vector<std::vector<uint8_t>> rows;
};

Picture ReadPicture(const std::string& path) {
  Picture p;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return p;
  IM_Init();
  auto header = [](void* user, IM_BITMAPINFOHEADER* h, IM_RGBQUAD*, int*) -> int {
    auto* pp = static_cast<Picture*>(user);
    pp->width = h->biWidth;
    pp->height = h->biHeight;
    pp->bits = h->biBitCount;
    return 0;
  };
  auto lines = [](void* user, uint8_t* line, int, int) -> int {
    auto* pp = static_cast<Picture*>(user);
    pp->rows.emplace_back(line, line + static_cast<size_t>(pp->width) * (pp->bits / 8));
    return 0;
  };
  p.rc = IM_ReadByCallback(fd, lines, header, &p);
  ::close(fd);
  return p;
}

class ScsiFrameScan : public orb::test::ScanTestBase {
 protected:
  void SetUp() override {
    ScanTestBase::SetUp();
    g_szProgramFolder = orbtest::ProgramFolder().string();
    g_bBatchMode = 0;
    savedPalette_ = PaletteSettings;
    savedRotate_ = Rotate90Settings;
    PaletteSettings.enabled = 0;
    Rotate90Settings.enabled = 0;
    orb::SetScanningEntryPoints({});
    // The settings were saved with this family's scanner: no factory defaults.
    ScanSettings.StoredScannerType = 0;
    ScanSettings.StoredSubType = 1;
    orb::sim::SimScannerConfig cfg;
    cfg.sheet.paperTop = 0;  // paper from the first line, one inch in from the left
    cfg.sheet.paperLeft = 1200;
    sti_ = std::make_unique<orb::sim::ScopedStiScanner>(cfg);
    manager_ = new COrbalonDocManager(settings_);
    new wxDocTemplate(manager_, "Image", "*.*", "", "tif", "COrbalonDoc", "COrbalonView", CLASSINFO(COrbalonDoc),
                      CLASSINFO(COrbalonView));
  }
  void TearDown() override {
    if (frame_) {
      sim().StallReads(false);
      frame_->Destroy();
      orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000);
    }
    EXPECT_EQ(g_hMainFrame.load(), nullptr);
    delete manager_;
    sti_.reset();
    orb::SetScanningEntryPoints({});
    PaletteSettings = savedPalette_;
    Rotate90Settings = savedRotate_;
    ScanTestBase::TearDown();
  }

  orb::sim::SimScanner& sim() { return sti_->scanner(); }

  CMainFrame* Make() {
    frame_ = orbtest::CreateFrameCountingMessages(manager_, &messages_);
    return frame_;
  }

  // A small colour scan: 100 dpi, two inches wide from one inch in, `length` hundredths.
  void Settings(int32_t length) {
    orb::ScanSettingsRecord& s = ScanSettings;
    s.ResolutionIndex = 0;
    orb::SetTextField(s.ResolutionText, "100 dpi");
    s.SizeMode = 2;
    s.AreaLeft = 100;
    s.AreaTop = 0;
    s.CustomWidth = 200;
    s.CustomLength = length;
    s.LeftOffsetMode = 1;
    s.ColourMode = 0;
    s.FormatIndexRgb = 3;  // PNG
    s.ScanBrightness = 5;
    s.GammaRed = s.GammaGreen = s.GammaBlue = 1.0f;
    s.OutputIsPlainTiff = 0;
    s.NoPadOutput = 0;
    s.AutoPalette16 = s.AutoPalette256 = 0;
    out_ = dir_ + "/scan.png";
    orb::SetTextField(s.OutputFileName, out_);
  }

  // A new, empty document that is the active one, as before a scan start.
  COrbalonDoc* NewScanDocument() {
    auto* doc = dynamic_cast<COrbalonDoc*>(manager_->CreateDocument(wxString(), wxDOC_NEW));
    if (!doc) return nullptr;
    doc->SetScanDocument(true);
    if (wxView* v = doc->GetFirstView()) v->Activate(true);
    return doc;
  }

  // Lets the simulated scanner deliver one read that it holds back, and waits until it has.
  bool ReleaseOneRead() {
    if (!orbtest::PumpUntil([&] { return sim().StalledReads() > 0; }, 20000)) return false;
    const size_t before = sim().LogOf(0x28).size();
    sim().ReleaseReads();
    return orbtest::PumpUntil([&] { return sim().LogOf(0x28).size() > before; }, 20000);
  }

  // Starts a scan into the active document through the frame's family routines, as the
  // scan workflow does: with the status word saying that a scan runs (the settings pages
  // leave the scanner alone meanwhile).
  int StartScan() {
    auto* doc = dynamic_cast<COrbalonDoc*>(manager_->GetCurrentDocument());
    ImageState* image = doc ? doc->WorkingImage() : nullptr;
    orb::ScannerFamilyOps* family = frame_->ScsiFamily();
    if (!image || !family) return 0;
    orb::SetScanState(orb::ScanState::Scanning);
    const int started = family->StartScan(image) ? 1 : 0;
    if (!started) orb::SetScanState(orb::ScanState::Idle);
    return started;
  }

  std::unique_ptr<orb::sim::ScopedStiScanner> sti_;
  orb::SettingsStore& settings_ = orbtest::ProgramSettings();
  COrbalonDocManager* manager_ = nullptr;
  CMainFrame* frame_ = nullptr;
  std::map<uint32_t, int> messages_;
  std::string out_;
  orb::PaletteRecord savedPalette_;
  orb::Rotate90Record savedRotate_;
};

TEST_F(ScsiFrameScan, TheFrameIdentifiesTheSimulatedScanner) {
  ASSERT_TRUE(Make());
  EXPECT_EQ(g_bScannerPresent.load(), 1);
  EXPECT_EQ(g_scanFamilyTag, "Vq");
  EXPECT_EQ(ScanSettings.ModelCode, 3);
  EXPECT_EQ(ScanSettings.OpticalDpi, 400);
  EXPECT_EQ(frame_->Vendor().Strip(wxString::trailing), "TESSIVAN");
  // The product field as the scanner gives it, "e" appended for its series.
  EXPECT_TRUE(frame_->Model().StartsWith("TR6729")) << frame_->Model();
  EXPECT_EQ(frame_->Firmware(), "1.52");
  const wxString caption = frame_->ScanSheet()->GetTabCaption(0);
  EXPECT_TRUE(caption.Contains("TR6729")) << caption;
  EXPECT_TRUE(caption.Contains("1.52")) << caption;
  // The frame's own scanner object reaches the device too.
  sim().InsertPaper();
  EXPECT_TRUE(frame_->IsPaperPresentScsi());
  sim().RemovePaper();
  EXPECT_FALSE(frame_->IsPaperPresentScsi());
  sim().InsertPaper();
  // The service routines of this family ask first; Cancel leaves the scanner alone.
  sim().ClearLog();
  wxTEST_DIALOG(EXPECT_EQ(frame_->CalibrateScsi(), 0), wxExpectModal<wxMessageDialog>(wxID_CANCEL));
  wxTEST_DIALOG(EXPECT_EQ(frame_->AlignScannerScsi(), 0), wxExpectModal<wxMessageDialog>(wxID_CANCEL));
  wxTEST_DIALOG(EXPECT_EQ(frame_->ShowDiagnosticsScsi(), 0), wxExpectModal<wxMessageDialog>(wxID_CANCEL));
  ASSERT_TRUE(frame_->ScsiFamily());
  wxTEST_DIALOG(EXPECT_EQ(frame_->ScsiFamily()->Calibrate(), 0), wxExpectModal<wxMessageDialog>(wxID_CANCEL));
  EXPECT_TRUE(sim().LogOf(0x1D).empty()) << "no service step was started";
}

TEST_F(ScsiFrameScan, AScanIntoANewDocumentCompletesWithTheScannersPixels) {
  ASSERT_TRUE(Make());
  Settings(100);
  COrbalonDoc* doc = NewScanDocument();
  ASSERT_TRUE(doc);
  ImageState* image = doc->WorkingImage();
  ASSERT_EQ(StartScan(), 1);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return messages_[WM_SCAN_COMPLETE] > 0; }, 30000));
  frame_->ScsiControl().WaitForScan();
  frame_->GuiScanHost().Flush();

  const orb::ScanResult r = frame_->ScsiControl().LastResult();
  EXPECT_EQ(r.end, orb::ScanEnd::Complete);
  EXPECT_EQ(r.linesReceived, 100);
  EXPECT_EQ(messages_[WM_SCAN_COMPLETE], 1);
  EXPECT_EQ(messages_[WM_SCAN_REJECT_PAGE], 0);

  Picture p = ReadPicture(out_);
  ASSERT_EQ(p.rc, IM_OK) << out_;
  ASSERT_EQ(p.width, 192);
  ASSERT_EQ(p.height, 100);
  ASSERT_EQ(p.bits, 24);
  int wrong = 0;
  for (int y = 0; y < 100; ++y) wrong += p.rows[y] != sim().RenderDeliveredLine(y);
  EXPECT_EQ(wrong, 0);
  // Not all one colour: the sheet's blocks are in it.
  EXPECT_NE(p.rows[50], p.rows[0]);

  // The document works on the scan's working copy, and its view got the bands.
  EXPECT_EQ(image->width, 192);
  EXPECT_EQ(image->height, 100);
  EXPECT_EQ(image->sourceForm, 2u);
  EXPECT_TRUE(std::filesystem::exists(image->file.RawPath()));
  EXPECT_TRUE(orbtest::Shown(image).bitmaps[2]) << "nothing was drawn into the view";
  EXPECT_EQ(frame_->GuiScanHost().ProgressDialog(), nullptr);
}

TEST_F(ScsiFrameScan, AScanStoppedMidwayEndsCleanlyWithWhiteToItsLength) {
  ASSERT_TRUE(Make());
  Settings(300);
  ASSERT_TRUE(NewScanDocument());
  sim().StallReads(true);
  ASSERT_EQ(StartScan(), 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ReleaseOneRead());
  ASSERT_TRUE(orbtest::PumpUntil([&] { return sim().StalledReads() > 0; }, 20000));
  EXPECT_TRUE(frame_->ScsiControl().Scanning());
  frame_->StopScanScsi();
  sim().StallReads(false);
  sim().ReleaseReads();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return messages_[WM_SCAN_COMPLETE] > 0; }, 30000));
  frame_->ScsiControl().WaitForScan();
  frame_->GuiScanHost().Flush();
  EXPECT_FALSE(frame_->ScsiControl().Scanning());

  const orb::ScanResult r = frame_->ScsiControl().LastResult();
  EXPECT_EQ(r.end, orb::ScanEnd::Stopped);
  EXPECT_TRUE(r.whiteFilled);
  EXPECT_FALSE(r.fillCancelled);
  EXPECT_GE(r.linesReceived, 8);
  EXPECT_LT(r.linesReceived, 300);
  EXPECT_EQ(messages_[WM_SCAN_REJECT_PAGE], 0);
  // The white completion's progress dialog came and went on the GUI thread.
  EXPECT_EQ(frame_->GuiScanHost().ProgressDialog(), nullptr);

  Picture p = ReadPicture(out_);
  ASSERT_EQ(p.rc, IM_OK) << out_;
  ASSERT_EQ(p.height, 300);
  for (int y = 0; y < r.linesReceived; ++y) ASSERT_EQ(p.rows[y], sim().RenderDeliveredLine(y)) << "line " << y;
  const std::vector<uint8_t> white(p.rows[0].size(), 255);
  for (int y = r.linesReceived; y < 300; ++y) ASSERT_EQ(p.rows[y], white) << "line " << y;
}

using orbtest::MessageBoxes;

// An automatic-width grey scan into an uncompressed TIFF runs to the paper's end (16777215
// hundredths of an inch): while it runs, the document's title and the status bar show what
// has come and no end (never 167772.15 inches) and the length setting keeps the user's value;
// once the sheet has ended the title shows its real length.
TEST_F(ScsiFrameScan, AScanToThePapersEndShowsNoMadeUpLength) {
  ASSERT_TRUE(Make());
  Settings(1100);
  ScanSettings.SizeMode = 0;
  ScanSettings.PaperEndDetection = 0;
  ScanSettings.MaxWidth = 1200;
  ScanSettings.ColourMode = 3;
  ScanSettings.FormatIndexGrey = 3;  // tif-uncompressed: the scan ends with the sheet
  ScanSettings.OutputIsPlainTiff = 1;
  MiscSettings.LengthUnit = 0;
  out_ = dir_ + "/scan.tif";
  orb::SetTextField(ScanSettings.OutputFileName, out_);
  COrbalonDoc* doc = NewScanDocument();
  ASSERT_TRUE(doc);
  MessageBoxes boxes;
  sim().SetReadPace(400);  // the ten-inch sheet takes two and a half seconds
  ASSERT_EQ(StartScan(), 1);
  ASSERT_TRUE(orb::IsOpenLengthHeight(frame_->ScsiControl().LastPlan().heightPx, 100));
  ASSERT_TRUE(orbtest::PumpUntil([&] { return frame_->ScsiControl().LinesReceived() >= 160; }, 20000));
  doc->UpdateTitle();  // as the scan's start does
  const wxString title = doc->GetTitle();
  orbtest::ExpectOnlyWhatCameIsShown(title, *frame_);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(frame_->ScsiControl().Scanning());
  EXPECT_EQ(ScanSettings.CustomLength, 1100);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return messages_[WM_SCAN_COMPLETE] > 0; }, 30000));
  frame_->ScsiControl().WaitForScan();
  frame_->GuiScanHost().Flush();
  const orb::ScanResult r = frame_->ScsiControl().LastResult();
  EXPECT_EQ(r.end, orb::ScanEnd::EndOfMedium);
  EXPECT_EQ(r.linesReceived, 1000);  // the ten-inch sheet
  doc->UpdateTitle();  // as the scan's end does
  EXPECT_TRUE(doc->GetTitle().Contains(" x 10.00\"")) << doc->GetTitle();
  EXPECT_EQ(ScanSettings.CustomLength, 1000);  // the sheet's measured length
  for (const wxString& t : boxes.texts) ADD_FAILURE() << "message: " << t;
  CancelFlag = 0;
}

// A 256-colour scan on a model that refuses the palette's colour table: one box says so with
// the scanner's sense code, and no window, no scan and no output follow.
TEST_F(ScsiFrameScan, ARefusedColourTableIsSaidAndNothingIsScanned) {
  ASSERT_TRUE(Make());
  Settings(100);
  ScanSettings.ColourMode = 1;
  ScanSettings.FormatIndexPalette = 0;  // PNG
  orb::SetTextField(ScanSettings.Palette256File, (orbtest::ProgramFolder() / "OrbalonData" / "def256.apt").string());
  ASSERT_TRUE(NewScanDocument());
  sim().ClearLog();
  sim().FailParameter(35, orb::sim::Sense{0x05, 0x26, 0x00});
  MessageBoxes boxes;
  EXPECT_EQ(StartScan(), 0);
  frame_->GuiScanHost().Flush();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(boxes.texts[0].Contains("colour table")) << boxes.texts[0];
  EXPECT_TRUE(boxes.texts[0].Contains("sense 26/00")) << boxes.texts[0];
  EXPECT_TRUE(sim().LogOf(0x24).empty());
  EXPECT_TRUE(sim().LogOf(0x1B).empty());
  EXPECT_FALSE(frame_->ScsiControl().Scanning());
  EXPECT_FALSE(std::filesystem::exists(out_));
  EXPECT_EQ(messages_[WM_SCAN_COMPLETE], 0);
}

// The frame posts itself a preset load when it finds a scanner other than the stored one. If
// the program closes with a document open before that load runs, the load still takes the
// preset's values, and the tool pages' refresh it makes reaches no window that went with the
// frame (the document's canvas).
TEST_F(ScsiFrameScan, APresetLoadStillPendingWhenTheFrameGoesReachesNoWindowThatWent) {
  ASSERT_TRUE(Make());
  Settings(100);
  ASSERT_TRUE(NewScanDocument());
  orb::SetTextField(MiscSettings.PresetName, "_FactoryDefaults");
  BrightContSettings.Brightness = 40;  // the factory's brightness is 0
  ASSERT_TRUE(orb::PostAppMessage(orb::gui::HandleOf(frame_), WM_LOAD_PRESET));
  frame_->Destroy();
  EXPECT_TRUE(orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000));
  frame_ = nullptr;
  EXPECT_EQ(BrightContSettings.Brightness, 0);
}

// The manual stitch dialog's test scan writes its file into the working folder: every way
// out of the dialog takes it away, Cancel or OK while the scan waits for its decision (which
// rejects it), and Cancel while the test scan still runs.
TEST_F(ScsiFrameScan, TheStitchDialogsTestScanLeavesNoFileBehind) {
  // A narrow scanner keeps the test scan (the whole width, 30 inches at the optical
  // resolution) small.
  orb::sim::SimScannerConfig cfg;
  cfg.pixelsAtOptical = 1600;
  cfg.feedsNextSheet = true;
  sti_.reset();
  sti_ = std::make_unique<orb::sim::ScopedStiScanner>(cfg);
  ASSERT_TRUE(Make());
  Settings(100);
  ScanSettings.FormatIndexGrey = 0;
  ScanSettings.PaperEndDetection = 0;
  struct Case {
    const char* name;
    int button;
    bool whileScanning;
  } const cases[] = {{"Cancel at the decision", wxID_CANCEL, false},
                     {"OK at the decision", wxID_OK, false},
                     {"Cancel during the scan", wxID_CANCEL, true}};
  MessageBoxes boxes;  // a box would be a test failure below, not a test that hangs
  sim().InsertPaper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = orb::TextField(ScanSettings.OutputFileName);
    wxTEST_DIALOG(EXPECT_EQ(frame_->ShowDiagnosticsScsi(), 1), wxExpectModal<wxMessageDialog>(wxID_OK));
    CManualStitchDlg* dlg = CManualStitchDlg::Current();
    ASSERT_TRUE(dlg);
    if (c.whileScanning) sim().StallReads(true);
    wxCommandEvent test(wxEVT_BUTTON, orb::stitch_ids::kTestScan);
    dlg->ProcessWindowEvent(test);
    if (c.whileScanning) {
      ASSERT_TRUE(orbtest::PumpUntil([&] { return sim().StalledReads() > 0; }, 30000));
    } else {
      ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 60000)) << AppStatus.load();
      // The output page may have given the name its format's extension.
      bool written = false;
      for (const auto& e : std::filesystem::directory_iterator(dir_ + "/work"))
        written |= e.path().filename().string().rfind("~QelManualStitch.tmp", 0) == 0;
      EXPECT_TRUE(written);
    }
    wxCommandEvent close(wxEVT_BUTTON, c.button);
    dlg->ProcessWindowEvent(close);
    if (c.whileScanning) {
      sim().StallReads(false);
      sim().ReleaseReads();
    }
    ASSERT_TRUE(orbtest::PumpUntil([] { return CManualStitchDlg::Current() == nullptr; }, 60000));
    ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 30000)) << AppStatus.load();
    frame_->GuiScanHost().Flush();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), user);
    EXPECT_TRUE(manager_->GetDocumentsVector().empty());
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/work"))
      ADD_FAILURE() << "left in the working folder: " << e.path();
    CancelFlag = 0;
  }
  for (const wxString& t : boxes.texts) ADD_FAILURE() << "message: " << t;
}

// The stitch dialog's test scan is a grey, uncompressed TIFF of the whole width (the
// scanner's 16 inches here) and 30 inches at the optical resolution (400 dpi), whatever the
// output page holds: here colour JPEG (and JPEG for grey too) under the user's own file
// name. The file is read back by outside tools. Closing the dialog (which rejects the test
// scan) brings the user's settings back, on the page too.
TEST_F(ScsiFrameScan, TheStitchDialogsTestScanIsAGreyTiffWhateverThePageHolds) {
  orb::sim::SimScannerConfig cfg;
  cfg.pixelsAtOptical = 6400;  // a 16-inch scanner at 400 dpi keeps the test sheet small
  cfg.sheet.paperTop = 0;
  cfg.sheet.paperLength = 31 * 1200;  // longer than the test window: the whole window comes
  sti_.reset();
  sti_ = std::make_unique<orb::sim::ScopedStiScanner>(cfg);
  ASSERT_TRUE(Make());
  wxTheApp->ProcessPendingEvents();
  ASSERT_EQ(ScanSettings.OpticalDpi, 400);
  Settings(100);
  ScanSettings.PaperEndDetection = 0;
  ScanSettings.MaxWidth = 1600;  // as identified for a 16-inch scanner
  ScanSettings.ColourMode = 0;
  ScanSettings.FormatIndexRgb = 0;   // jpg
  ScanSettings.FormatIndexGrey = 0;  // jpg
  out_ = dir_ + "/user.jpg";
  orb::SetTextField(ScanSettings.OutputFileName, out_);
  CScanToolsPropPage* page = CScanToolsPropPage::Current();
  ASSERT_TRUE(page);
  page->OnSetActive();
  ASSERT_EQ(ScanSettings.OutputIsPlainTiff, 0);
  const orb::ScanSettingsRecord user = ScanSettings;
  MessageBoxes boxes;
  sim().InsertPaper();

  wxTEST_DIALOG(EXPECT_EQ(frame_->ShowDiagnosticsScsi(), 1), wxExpectModal<wxMessageDialog>(wxID_OK));
  CManualStitchDlg* dlg = CManualStitchDlg::Current();
  ASSERT_TRUE(dlg);
  wxCommandEvent test(wxEVT_BUTTON, orb::stitch_ids::kTestScan);
  dlg->ProcessWindowEvent(test);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 120000)) << AppStatus.load();
  std::string written;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/work"))
    if (e.path().filename().string().rfind("~QelManualStitch.tmp", 0) == 0) written = e.path().string();
  ASSERT_FALSE(written.empty());
  EXPECT_FALSE(std::filesystem::exists(out_));
  // 16 inches at 400 dpi (a multiple of 16 already), 30 inches at 400 dpi; one grey sample.
  std::string info;
  ASSERT_EQ(orb::scantest::RunShell("identify -format '%m %w %h %[channels] %z' '" + written + "'", &info), 0) << info;
  EXPECT_EQ(info, "TIFF 6400 12000 gray 8");
  ASSERT_EQ(orb::scantest::RunShell("tiffinfo '" + written + "'", &info), 0) << info;
  EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
  EXPECT_NE(info.find("Photometric Interpretation: min-is-black"), std::string::npos) << info;

  wxCommandEvent close(wxEVT_BUTTON, wxID_CANCEL);
  dlg->ProcessWindowEvent(close);
  ASSERT_TRUE(orbtest::PumpUntil([] { return CManualStitchDlg::Current() == nullptr; }, 60000));
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 30000)) << AppStatus.load();
  frame_->GuiScanHost().Flush();
  wxTheApp->ProcessPendingEvents();
  EXPECT_EQ(ScanSettings.ColourMode, 0);
  EXPECT_EQ(ScanSettings.FormatIndexRgb, 0);
  EXPECT_EQ(ScanSettings.FormatIndexGrey, 0);
  EXPECT_EQ(ScanSettings.OutputIsPlainTiff, 0);
  EXPECT_EQ(ScanSettings.SizeMode, user.SizeMode);
  EXPECT_EQ(ScanSettings.CustomLength, user.CustomLength);
  EXPECT_EQ(orb::TextField(ScanSettings.ResolutionText), orb::TextField(user.ResolutionText));
  EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), out_);
  EXPECT_FALSE(std::filesystem::exists(written));
  for (const wxString& t : boxes.texts) ADD_FAILURE() << "message: " << t;
}

TEST_F(ScsiFrameScan, AFrameThatGoesDuringAScanEndsItFirst) {
  ASSERT_TRUE(Make());
  Settings(300);
  COrbalonDoc* doc = NewScanDocument();
  ASSERT_TRUE(doc);
  sim().StallReads(true);
  ASSERT_EQ(StartScan(), 1);
  ASSERT_TRUE(ReleaseOneRead());
  ASSERT_TRUE(orbtest::PumpUntil([&] { return sim().StalledReads() > 0; }, 20000));
  // The scanner holds the read back while the frame goes: the frame must not wait for ever,
  // and the scan must be over before the document it writes into is gone.
  frame_->Destroy();
  ASSERT_TRUE(orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000));
  frame_ = nullptr;
  EXPECT_FALSE(sim().Scanning());
  // Nothing half-written is left beside the output.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  CancelFlag = 0;
}

TEST_F(ScsiFrameScan, ClosingTheFrameDuringAScanEndsTheScanBeforeTheDocumentsClose) {
  ASSERT_TRUE(Make());
  Settings(300);
  ASSERT_TRUE(NewScanDocument());
  sim().StallReads(true);
  ASSERT_EQ(StartScan(), 1);
  ASSERT_TRUE(ReleaseOneRead());
  ASSERT_TRUE(orbtest::PumpUntil([&] { return sim().StalledReads() > 0; }, 20000));
  // The close handlers run before the documents close with the frame; a scan still writing
  // into its document after that would write into freed memory (the sanitizer build sees it).
  frame_->Close(true);
  EXPECT_FALSE(sim().Scanning());
  ASSERT_TRUE(orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000));
  frame_ = nullptr;
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  CancelFlag = 0;
}

// Last: what ORB_SIM_SCANNER attaches stays attached for the rest of the process.
TEST_F(ScsiFrameScan, WithTheEnvironmentsScannerTheProgramIdentifiesIt) {
  sti_.reset();
  ::setenv("ORB_SIM_SCANNER", "scsi", 1);
  orb::sim::AttachEnvironmentScanners();
  ::unsetenv("ORB_SIM_SCANNER");
  if (orb::sim::EnvironmentScanners().empty())
    GTEST_SKIP() << "the simulated scanners of the environment were attached earlier in this process";
  ASSERT_TRUE(Make());
  EXPECT_EQ(g_bScannerPresent.load(), 1);
  EXPECT_TRUE(frame_->Model().StartsWith("TR6729"));
  EXPECT_TRUE(frame_->ScanSheet()->GetTabCaption(0).Contains("TR6729"));
  frame_->Destroy();
  orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000);
  frame_ = nullptr;
}

}  // namespace
