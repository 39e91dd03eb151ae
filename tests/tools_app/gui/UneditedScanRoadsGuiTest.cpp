// Every road an unedited scan takes in the running main frame, for every kind of scan, with
// the simulated scanner: Save As twice, Accept with the two-page split on, Scan again, the
// turn made as the scan ends, a tool's Apply and Undo, and Accept of the edited scan. Each
// file the program writes is read by ImageMagick and compared with the file the scan itself
// wrote (the scanner's delivery, through the scan's own writer), never with the program's
// reading of it. Black and white runs both ways: thresholded here from grey and thresholded
// by the scanner.
#include <gtest/gtest.h>
#include <wx/testing.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/FrameCommands.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "common/AppGlobals.h"
#include "common/ResourceIds.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"
#include "platform/sim/SimAttach.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/ScsiScanControl.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MessageBoxes.h"
#include "tests/common/gui/SaveAsReplies.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolPage.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tools/transform/PaletteConvert.h"
#include "tools/transform/Rotate90.h"
#include "tools/transform/Split.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::page_ids;
using namespace orb::tools;
using orbtest::ImageSize;
using orbtest::SaveAsReply;
using orbtest::Shell;

struct ScanKind {
  const char* name;
  int mode;                 // the colour mode scanned
  bool softwareThreshold;   // black and white: thresholded here (else by the scanner)
  int packbitsType;         // Save As list positions, from 0
  int uncompressedType;
};

// The kind's name in the test's name (not its bytes, which hold a pointer).
void PrintTo(const ScanKind& k, std::ostream* os) { *os << k.name; }

const ScanKind kKinds[] = {
    {"colour", 0, true, 5, 4},
    {"grey", 3, true, 4, 3},
    {"colours256", 1, true, 2, 1},
    {"colours16", 2, true, 2, 1},
    {"bilevelThresholdedHere", 4, true, 4, 1},
    {"bilevelByTheScanner", 4, false, 4, 1},
};

// A file's pixels as ImageMagick reads them, three bytes a pixel, after `op`.
std::string Pixels(const std::string& path, const std::string& op = "") {
  return orbtest::Samples(path, "rgb", op);
}

// Pixels whose three samples are all 0.
long BlackPixels(const std::string& rgb) {
  long n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (rgb[i] == 0 && rgb[i + 1] == 0 && rgb[i + 2] == 0) ++n;
  }
  return n;
}

class UneditedScanRoads : public orbtest::FrameScanFixture, public ::testing::WithParamInterface<ScanKind> {
 protected:
  void SetUp() override {
    FrameScanFixture::SetUp();
    PaletteSettings = {};
    Rotate90Settings = {};
    AcceptAs2ImagesSettings = {};
    BWThresholdSettings = {};
    orb::SetTempFilesFolder(work_.path().string());
    scanner_.emplace();
    scanner_->scanner().InsertPaper();
    ASSERT_TRUE(StartFrame(true));
    page_ = CScanToolsPropPage::Current();
    ASSERT_TRUE(page_);
    frame_->SetSize(wxSize(1200, 900));
    const ScanKind& k = GetParam();
    orb::SetTextField(ScanSettings.OutputFileName, (data_.path() / "Scan-0001.tif").string());
    ScanSettings.ColourMode = k.mode;
    ScanSettings.AutoPalette16 = k.mode == 2 ? 1 : 0;
    ScanSettings.AutoPalette256 = k.mode == 1 ? 1 : 0;
    // Packbits TIFF output (lossless, written by the library): every kind keeps a working
    // copy; black and white goes out as Group 4.
    ScanSettings.FormatIndexRgb = 5;
    ScanSettings.FormatIndexPalette = 2;
    ScanSettings.FormatIndexGrey = 4;
    ScanSettings.FormatIndexBilevel = 3;
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = 300;  // 3 x 3 inches at 50 dpi: backing, blocks and paper
    ScanSettings.CustomLength = 300;
    ScanSettings.ResolutionIndex = 0;
    orb::SetTextField(ScanSettings.ResolutionText, "50 dpi");
    ScanSettings.PaperEndDetection = 1;
    ScanSettings.MediaHandlingByte = 2;
    ScanSettings.NameSeparator[0] = '-';
    for (auto& c : ScanSettings.NameCounters) c = orb::NameCounter{1, 9999, 1, 0};
    BWThresholdSettings.SoftwareThreshold = k.softwareThreshold ? 1 : 0;
  }
  void TearDown() override {
    for (const wxString& text : boxes_.texts) ADD_FAILURE() << "a box said: " << text;
    for (wxDocument* d : manager_ ? manager_->GetDocumentsVector() : wxDocVector()) {
      if (auto* doc = dynamic_cast<COrbalonDoc*>(d)) doc->SetDiscardChanges(true);
    }
    FrameScanFixture::TearDown();
    orb::SetTempFilesFolder("");
    PaletteSettings = {};
    Rotate90Settings = {};
    AcceptAs2ImagesSettings = {};
    BWThresholdSettings = {};
  }
  void DetachScanner() override { scanner_.reset(); }

  std::string Out() const { return orb::TextField(ScanSettings.OutputFileName); }
  COrbalonDoc* ScanDocument() {
    const auto docs = manager_->GetDocumentsVector();
    return docs.empty() ? nullptr : dynamic_cast<COrbalonDoc*>(docs.front());
  }
  static bool Pending() { return (AppStatus.load() & 3) == 2; }
  static bool Idle() { return (AppStatus.load() & 3) == 0; }

  // A scan into the next output name, waiting for the decision: the file it wrote is kept
  // aside as `keep` (the scanner's delivery); false when it did not end so.
  bool Scan(const std::string& keep) {
    scanner_->scanner().InsertPaper();
    page_->OnSetActive();
    page_->PressButton(kScan);
    if (!orbtest::PumpUntil(Pending, 20000)) return false;
    orbtest::PumpUntil([] { return false; }, 5);
    const bool thresholdHere = GetParam().mode == 4 && GetParam().softwareThreshold;
    EXPECT_EQ(frame_->ScsiControl().LastPlan().softwareThreshold, thresholdHere);
    std::error_code ec;
    fs::copy_file(Out(), Kept(keep), fs::copy_options::overwrite_existing, ec);
    return !ec && ScanDocument() != nullptr;
  }
  std::string Kept(const std::string& name) const { return (work_.path() / name).string(); }
  void Accept() {
    page_->PressButton(kAccept);
    ASSERT_TRUE(orbtest::PumpUntil(Idle, 20000)) << AppStatus.load();
    orbtest::PumpUntil([&] { return manager_->GetDocumentsVector().empty(); });
  }
  void SaveAs(const std::string& path, int type) {
    wxTEST_DIALOG(
        {
          wxCommandEvent e(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kSaveAs));
          e.SetEventObject(frame_);
          frame_->ProcessWindowEvent(e);
        },
        SaveAsReply(wxString::FromUTF8(path), type));
    orbtest::PumpUntil([] { return false; }, 5);
  }
  CToolHostPage* ToolsTab() { return dynamic_cast<CToolHostPage*>(frame_->ViewSheet()->GetPage(1)); }

  // What `written` holds against what the scan delivered (after `op` on the scan's file),
  // per ImageMagick; the black pixels of both go to the test's output for the record.
  void ExpectAsScanned(const std::string& road, const std::string& written, const std::string& scanned,
                       const std::string& op = "") {
    SCOPED_TRACE(road);
    const std::string got = Pixels(written), want = Pixels(scanned, op);
    ASSERT_FALSE(want.empty()) << scanned;
    EXPECT_EQ(ImageSize(written), Shell("convert '" + scanned + "' " + op + " -format '%w %h' info: 2>&1"));
    EXPECT_TRUE(got == want) << written << " differs from " << scanned << " " << op;
    std::printf("[road] %s / %s: %ld black pixels written, %ld in the scan\n", GetParam().name, road.c_str(),
                BlackPixels(got), BlackPixels(want));
  }
  // The scan log's last entry.
  std::string LastLogEntry() const {
    const std::string log = ScanLogText();
    const size_t at = log.rfind("Status = ");
    return at == std::string::npos ? std::string() : log.substr(at, log.find_first_of("\r\n", at) - at);
  }

  orbtest::TempDir work_;
  std::optional<orb::sim::ScopedStiScanner> scanner_;
  CScanToolsPropPage* page_ = nullptr;
  orbtest::MessageBoxes boxes_;  // none is expected: one would say a step failed
};

// Save As twice, then Accept: both files and the accepted scan read as the scan.
TEST_P(UneditedScanRoads, SaveAsTwiceWritesTheScanEachTime) {
  ASSERT_TRUE(Scan("scanned.tif"));
  const std::string scanned = Kept("scanned.tif");
  // The scan itself is no blank page: backing, blocks and paper.
  const std::string delivered = Pixels(scanned);
  long unlikeFirst = 0;
  for (size_t i = 3; i + 2 < delivered.size(); i += 3) unlikeFirst += delivered.compare(i, 3, delivered, 0, 3) != 0;
  ASSERT_GT(unlikeFirst, 1000);
  if (GetParam().mode == 4) {
    ASSERT_GT(BlackPixels(delivered), 1000);
  }
  const std::string first = Kept("first.tif"), second = Kept("second.tif");
  SaveAs(first, GetParam().packbitsType);
  ExpectAsScanned("Save As", first, scanned);
  SaveAs(second, GetParam().uncompressedType);
  ExpectAsScanned("second Save As", second, scanned);
  EXPECT_NE(Shell("tiffinfo '" + second + "' 2>&1").find("Compression Scheme: None"), std::string::npos);
}

// Accept with the split on: two pages, each ImageMagick's crop of the scan; the log says
// Saved once the pages are there.
TEST_P(UneditedScanRoads, AcceptWithTheSplitOnWritesBothHalvesOfTheScan) {
  AcceptAs2ImagesSettings.enabled = 1;
  AcceptAs2ImagesSettings.orientation = 1;  // a vertical line
  ASSERT_TRUE(Scan("scanned.tif"));
  const std::string scanned = Kept("scanned.tif");
  const std::string page1 = Out();
  const int32_t w = ScanDocument()->WorkingImage()->width, h = ScanDocument()->WorkingImage()->height;
  Accept();
  const std::string page2 = (data_.path() / "Scan-0002.tif").string();
  const int32_t w1 = w / 2 / 8 * 8, w2 = (w - w / 2 - 1) / 8 * 8;
  const std::string hs = std::to_string(h);
  ExpectAsScanned("split, page 1", page1, scanned, "-crop " + std::to_string(w1) + "x" + hs + "+0+0 +repage");
  ExpectAsScanned("split, page 2", page2, scanned,
                  "-crop " + std::to_string(w2) + "x" + hs + "+" + std::to_string(w1) + "+0 +repage");
  EXPECT_EQ(LastLogEntry(), "Status = Saved");
}

// Scan again while the first waits: the second scan is accepted whole.
TEST_P(UneditedScanRoads, ScanAgainAcceptsTheSecondScan) {
  const std::string out = Out();
  ASSERT_TRUE(Scan("first-scan.tif"));
  ASSERT_TRUE(Scan("scanned.tif"));
  EXPECT_EQ(Out(), out);
  Accept();
  // The same sheet twice: the accepted file is the first scan's pixels again.
  ExpectAsScanned("Scan again, Accept", out, Kept("first-scan.tif"));
  EXPECT_EQ(LastLogEntry(), "Status = Saved");
}

// The turn made as the scan ends, then Accept: ImageMagick's own turn of the scan.
TEST_P(UneditedScanRoads, ATurnAtTheScansEndIsAcceptedAsTheScanTurned) {
  Rotate90Settings.enabled = 1;
  Rotate90Settings.Direction = kTurnLeft;
  ASSERT_TRUE(Scan("scanned.tif"));
  const std::string out = Out();
  Accept();
  ExpectAsScanned("turned at the scan's end", out, Kept("scanned.tif"), "-rotate -90");
  EXPECT_EQ(LastLogEntry(), "Status = Saved, Edited post scan");
}

// The palette conversion made as the scan ends, then Accept. A palette, grey or black-and-white
// scan made 24-bit colour keeps its own colours; a colour scan made grey takes the mean of its
// three samples, rounded down (the grey the conversion stands for).
TEST_P(UneditedScanRoads, AConversionAtTheScansEndIsAcceptedAsTheScanConverted) {
  const bool colour = GetParam().mode == 0;
  PaletteSettings.enabled = 1;
  PaletteSettings.ConvertTo = colour ? kToGrey : kToRgb;
  ASSERT_TRUE(Scan("scanned.tif"));
  const std::string out = Out();
  Accept();
  std::string want = Pixels(Kept("scanned.tif"));
  ASSERT_FALSE(want.empty());
  if (colour) {
    for (size_t i = 0; i + 2 < want.size(); i += 3) {
      const int sum = static_cast<uint8_t>(want[i]) + static_cast<uint8_t>(want[i + 1]) + static_cast<uint8_t>(want[i + 2]);
      want[i] = want[i + 1] = want[i + 2] = static_cast<char>(sum / 3);
    }
  }
  const std::string got = Pixels(out);
  EXPECT_EQ(ImageSize(out), ImageSize(Kept("scanned.tif")));
  EXPECT_TRUE(got == want) << out << " is not the scan converted";
  std::printf("[road] %s / converted at the scan's end: %ld black pixels written, %ld in the scan\n", GetParam().name,
              BlackPixels(got), BlackPixels(want));
  EXPECT_EQ(LastLogEntry(), "Status = Saved, Edited post scan");
}

// Invert applied and undone gives the scan back; applied again and accepted, the negative.
TEST_P(UneditedScanRoads, ApplyAndUndoOfAToolKeepTheScan) {
  ASSERT_TRUE(Scan("scanned.tif"));
  const std::string scanned = Kept("scanned.tif");
  const std::string out = Out();
  CToolHostPage* tab = ToolsTab();
  ASSERT_TRUE(tab);
  COrbalonDoc* doc = ScanDocument();
  ImageState* scan = doc->WorkingImage();
  tab->OnToolButton(kToolInvert);
  tab->Page(kToolInvert)->OnOK();
  orbtest::PumpUntil([] { return false; }, 5);
  ASSERT_NE(doc->WorkingImage(), scan);
  const std::string inverted = Kept("inverted.tif");
  ASSERT_TRUE(COrbalonDoc::WriteImageFile(OF_TIFF, doc, inverted));
  // A palette's negative is its colours' negative, whatever the indexes.
  ExpectAsScanned("Invert", inverted, scanned, "-negate");

  wxCommandEvent undo(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kUndo));
  undo.SetEventObject(frame_);
  frame_->ProcessWindowEvent(undo);
  orbtest::PumpUntil([] { return false; }, 5);
  ASSERT_EQ(doc->WorkingImage(), scan);
  const std::string undone = Kept("undone.tif");
  ASSERT_TRUE(COrbalonDoc::WriteImageFile(OF_TIFF, doc, undone));
  ExpectAsScanned("Invert undone", undone, scanned);

  tab->OnToolButton(kToolInvert);
  tab->Page(kToolInvert)->OnOK();
  orbtest::PumpUntil([] { return false; }, 5);
  Accept();
  ExpectAsScanned("Invert, Accept", out, scanned, "-negate");
  EXPECT_EQ(LastLogEntry(), "Status = Saved, Edited post scan");
}

INSTANTIATE_TEST_SUITE_P(EveryKind, UneditedScanRoads, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ScanKind>& info) { return std::string(info.param.name); });

}  // namespace
