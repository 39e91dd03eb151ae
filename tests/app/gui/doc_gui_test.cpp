// Documents and views in the running toolkit: opening TIFF, JPEG and PNG files into views
// that are drawn, save-as JPEG through the real dialogs, the close question, and the
// progress and output option dialogs.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/fileconf.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/AppGlobals.h"
#include "app/Document.h"
#include "app/SaveFormats.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/OutputOptionDlgs.h"
#include "app/gui/ProgressDlg.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/app/doc_test_util.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/SaveAsReplies.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace {

namespace fs = std::filesystem;
using orbtest::QualityReply;
using orbtest::SaveAsReply;

// Runs on a 1200x900 main frame. Open wraps OpenSilently and then lets pending events run before
// the test looks at the view.
class DocGui : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override { StartFrame({.size = wxSize(1200, 900)}); }
  COrbalonDoc* Open(const std::string& path) {
    COrbalonDoc* doc = OpenSilently(path);
    // The predicate is never true, so this pumps events for the whole 30, giving layout and paint
    // events time to run.
    orbtest::PumpUntil([] { return false; }, 30);
    return doc;
  }
};

// A picture with a red left half and a blue right half over a vertical grey ramp.
doctest::Pattern Halves(int32_t w, int32_t h) {
  // A 24-bit pattern. The callback returns channel c at (x, y), and the ramp runs from 0 to 99
  // down the rows. For example, h = 600 and y = 300 give 50.
  return {w, h, 24, false, [w, h](int32_t x, int32_t y, int c) {
            const uint8_t ramp = static_cast<uint8_t>(y * 100 / h);
            // In the left half only channel 0 is 220, and in the right half only channel 2 is. At
            // mid-height the other channels hold the ramp, about 50 there.
            if (x < w / 2) return static_cast<uint8_t>(c == 0 ? 220 : ramp);
            return static_cast<uint8_t>(c == 2 ? 220 : ramp);
          }};
}

// Each format is written, opened and checked, and stays open, so three documents exist at the end.
TEST_F(DocGui, OpensTiffJpegAndPngIntoDrawnViews) {
  struct File {
    const char* name;
    uint32_t format;
  } files[] = {{"plan.tif", OF_TIFF}, {"photo.jpg", OF_JPEG}, {"map.png", OF_PNG}};
  for (const auto& f : files) {
    ASSERT_TRUE(doctest::WritePattern(Path(f.name), f.format, Halves(1200, 600))) << f.name;
    COrbalonDoc* doc = Open(Path(f.name));
    ASSERT_TRUE(doc) << f.name;
    COrbalonView* view = doc->View();
    ASSERT_TRUE(view && view->Canvas());
    EXPECT_EQ(doc->WorkingImage()->width, 1200);
    EXPECT_TRUE(doc->GetTitle().Contains(wxString::FromUTF8(f.name))) << doc->GetTitle();
    EXPECT_TRUE(frame_->GetLabel().Contains(wxString::FromUTF8(f.name)));
    // The display is fitted to the window as it is now.
    const orb::DisplayImage* display = orb::AsDisplayImage(orbtest::Shown(doc->WorkingImage()).bitmaps[2]);
    ASSERT_TRUE(display);
    // The display image must be at least as wide as the canvas's client area, which is what
    // fitting to the window width means here.
    EXPECT_GE(display->width, view->Canvas()->ClientRect().Width()) << f.name;
    wxImage shot = view->Canvas()->Snapshot();
    ASSERT_TRUE(shot.IsOk());
    KeepScreenshot(shot, (std::string("view-") + f.name + ".png").c_str());
    // The picture fills the width, centred vertically: red at the left, blue at the right.
    const int cy = shot.GetHeight() / 2;
    // Points at a quarter and at three quarters of the screenshot's width fall inside the red and
    // blue halves, whatever size the canvas has. The red point has red 220 and a blue value near
    // the ramp's 50.
    const int lx = shot.GetWidth() / 4, rx = shot.GetWidth() * 3 / 4;
    EXPECT_GT(shot.GetRed(lx, cy), 180) << f.name;
    EXPECT_LT(shot.GetBlue(lx, cy), 120) << f.name;
    EXPECT_GT(shot.GetBlue(rx, cy), 180) << f.name;
    // Above and below the picture: the view's background.
    EXPECT_EQ(shot.GetRed(lx, 1), 255);
    EXPECT_EQ(shot.GetBlue(lx, 1), 240);
  }
  // No document was closed between the formats, so all three stay open.
  EXPECT_EQ(manager_->GetDocumentsVector().size(), 3u);
}

TEST_F(DocGui, SaveAsJpegAtQuality80ThroughTheDialogs) {
  ASSERT_TRUE(doctest::WritePattern(Path("source.tif"), OF_TIFF, Halves(400, 300)));
  COrbalonDoc* doc = Open(Path("source.tif"));
  ASSERT_TRUE(doc);
  const std::string target = Path("copy.jpg");
  // The replies pick the target path and type index 0 in the save dialog, then quality 80 in the
  // quality dialog.
  wxTEST_DIALOG(doc->ShowSaveAsDialog(), SaveAsReply(wxString::FromUTF8(target), 0), QualityReply(80));
  EXPECT_EQ(MiscSettings.JpegQualityColour, 80);
  EXPECT_EQ(MiscSettings.LastSaveAsType, 1);
  EXPECT_EQ(orb::TextField(MiscSettings.LastSaveAsPath), target);
  doctest::Decoded d = doctest::DecodeFile(target);
  ASSERT_EQ(d.width, 400);
  ASSERT_EQ(d.height, 300);
  // Row 150 is mid-height. Byte 3*50 is red at x = 50 in the red half, and 3*350+2 is blue at x =
  // 350 in the blue half. The tolerance of 12 allows for JPEG loss.
  EXPECT_NEAR(d.rows[150][3 * 50], 220, 12);
  EXPECT_NEAR(d.rows[150][3 * 350 + 2], 220, 12);
  // The document is the new file now.
  EXPECT_EQ(doc->FileImage()->sourcePath, target);
  // Saving as over the document's own file is refused and the dialog comes again.
  wxTEST_DIALOG(doc->ShowSaveAsDialog(), SaveAsReply(wxString::FromUTF8(target), 0),
                wxExpectModal<wxMessageDialog>(wxID_OK),
                wxExpectModal<wxFileDialog>(wxString::FromUTF8(Path("other.tif")), wxID_CANCEL));
  // The second dialog was cancelled, so no other.tif may exist.
  EXPECT_FALSE(fs::exists(Path("other.tif")));
}

TEST_F(DocGui, SaveAsStartsInTheImagesFolderAndTheTypeDecidesTheExtension) {
  fs::create_directories(Path("images"));
  const std::string source = Path("images/source.tif");
  ASSERT_TRUE(doctest::WritePattern(source, OF_TIFF, Halves(80, 60)));
  COrbalonDoc* doc = Open(source);
  ASSERT_TRUE(doc);
  // The last save-as path is cleared, so the dialog's starting folder cannot come from an earlier
  // save.
  orb::SetTextField(MiscSettings.LastSaveAsPath, "");
  wxString folder;
  // JPEG chosen while the name still ends in the TIFF's extension.
  wxTEST_DIALOG(doc->ShowSaveAsDialog(),
                SaveAsReply({.path = wxString::FromUTF8(Path("images/copy.tif")),
                             .type = 0,
                             .typeAfterName = true,
                             .folder = &folder}),
                QualityReply(90));
  EXPECT_EQ(std::string(folder.utf8_str()), Path("images"));
  EXPECT_FALSE(fs::exists(Path("images/copy.tif")));
  // The type was picked after the name was typed, so the written file has the JPEG extension and
  // no .tif exists.
  ASSERT_TRUE(fs::exists(Path("images/copy.jpg")));
  // An outside reader sees a JPEG of the image's size.
  EXPECT_EQ(orbtest::Shell("identify -format '%m %w %h' '" + Path("images/copy.jpg") + "'"), "JPEG 80 60");
  EXPECT_EQ(orb::TextField(MiscSettings.LastSaveAsPath), Path("images/copy.jpg"));
}

TEST_F(DocGui, CloseAsksForEditedImagesAndCancelKeepsThem) {
  ASSERT_TRUE(doctest::WritePattern(Path("edit.png"), OF_PNG, Halves(64, 64)));
  COrbalonDoc* doc = Open(Path("edit.png"));
  ASSERT_TRUE(doc);
  // The edited flag is set directly, with no real edit, only to make closing ask its question.
  doc->WorkingImage()->edited = 1;
  bool closed = true;
  // Cancel in the close question makes CloseDocument return false and leaves the document open.
  wxTEST_DIALOG(closed = manager_->CloseDocument(doc), wxExpectModal<wxMessageDialog>(wxID_CANCEL));
  EXPECT_FALSE(closed);
  EXPECT_EQ(manager_->GetDocumentsVector().size(), 1u);
  // After the discard button no question is asked.
  doc->SetDiscardChanges(true);
  EXPECT_TRUE(manager_->CloseDocument(doc));
  orbtest::PumpUntil([this] { return manager_->GetDocumentsVector().empty(); });
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  // Closing with the changes discarded leaves the file on disk.
  EXPECT_TRUE(fs::exists(Path("edit.png")));
}

TEST_F(DocGui, AFileThatCannotBeDecodedLeavesNoWindow) {
  // The file holds a JPEG start marker followed by text that does not decode.
  orbtest::WriteFile(Path("broken.jpg"), "\xFF\xD8 not really a JPEG");
  COrbalonDoc* doc = nullptr;
  // The error box is marked optional, so the test passes whether or not one is shown.
  wxTEST_DIALOG(doc = Open(Path("broken.jpg")), wxExpectModal<wxMessageDialog>(wxID_OK).Optional());
  EXPECT_EQ(doc, nullptr);
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  EXPECT_EQ(AppStatus.load() & (orb::Bits(orb::StatusBit::ProgramClose) | 0x200001F0u), 0u);
}

TEST_F(DocGui, ZoomAndScrollMoveTheRegion) {
  ASSERT_TRUE(doctest::WritePattern(Path("big.tif"), OF_TIFF, Halves(2000, 1000)));
  COrbalonDoc* doc = Open(Path("big.tif"));
  ASSERT_TRUE(doc);
  COrbalonView* view = doc->View();
  view->UpdateView(orb::kHintWholeImage);
  const PixelRect whole = orbtest::Shown(doc->WorkingImage()).region;
  // Zooming in must narrow the region of the image that is shown.
  view->UpdateView(orb::kHintZoomIn);
  const PixelRect zoomed = orbtest::Shown(doc->WorkingImage()).region;
  EXPECT_LT(zoomed.right - zoomed.left, whole.right - whole.left);
  // One horizontal line step must move the region's left edge to the right.
  view->Scroll(wxHORIZONTAL, orb::ScrollCode::LineDown, 0);
  EXPECT_GT(orbtest::Shown(doc->WorkingImage()).region.left, zoomed.left);
  view->UpdateView(orb::kHintZoomOut);
  view->UpdateView(orb::kHintZoomOut);
  view->UpdateView(orb::kHintWholeImage);
  // Returning to the whole image brings the left edge back to 0.
  EXPECT_EQ(orbtest::Shown(doc->WorkingImage()).region.left, 0);
}

TEST_F(DocGui, ProgressDialogStepsAndCancels) {
  CProgressDlg dlg(frame_, "Working", 0, 1000, true);
  ASSERT_TRUE(dlg.CreateWindow());
  for (int i = 0; i < 250; ++i) dlg.Step();
  EXPECT_EQ(dlg.BarValue(), 20);
  dlg.OnCancel();
  EXPECT_EQ(CancelFlag.load(), 1);
  EXPECT_TRUE(dlg.Ended());
  CancelFlag = 0;
  // With equal ends, a single step must show the full bar of 100.
  CProgressDlg same(frame_, "Equal ends", 5, 5, false);
  ASSERT_TRUE(same.CreateWindow());
  same.Step();
  EXPECT_EQ(same.BarValue(), 100);
  // OnOK ends the dialog without setting CancelFlag.
  same.OnOK();
  EXPECT_EQ(CancelFlag.load(), 0);
}

TEST_F(DocGui, QualityDialogShowsEachKindsOwnValue) {
  MiscSettings.PdfJpegQualityGrey = 37;
  // Each quality kind reads its own setting. Here, PDF JPEG grey reads PdfJpegQualityGrey.
  CJpegQuality grey(orb::kQualityPdfJpegGrey, settings_, frame_);
  EXPECT_EQ(grey.Quality(), 37);
  EXPECT_FALSE(grey.LosslessShown());
  MiscSettings.LosslessJpeg2000 = 1;
  MiscSettings.Jpeg2000Quality = 700;
  CJpegQuality jp2(orb::kQualityJpeg2000, settings_, frame_);
  EXPECT_EQ(jp2.Quality(), 700);
  // While lossless JPEG 2000 is on, the quality controls are disabled.
  EXPECT_FALSE(jp2.QualityControlsEnabled());
  // The lossless box changes the setting at once, even when the dialog is cancelled.
  jp2.OnLosslessClicked();
  EXPECT_EQ(MiscSettings.LosslessJpeg2000, 0);
  EXPECT_TRUE(jp2.QualityControlsEnabled());
  EXPECT_EQ(MiscSettings.Jpeg2000Quality, 700);
}

TEST_F(DocGui, TiffOptionsStoreTextsAndCheckTheProfile) {
  CTiffOpt plain(11, settings_, frame_);
  EXPECT_FALSE(plain.QualityShown());
  plain.SetTexts(wxString::FromUTF8(files_.path().string()), "(c) Someone", "Artist");
  EXPECT_EQ(plain.CheckProfilePath(), 33007);  // a folder, not a profile file
  plain.SetTexts(wxString::FromUTF8(Path("missing/dir/p.icc")), "(c) Someone", "Artist");
  EXPECT_EQ(plain.CheckProfilePath(), 33006);
  plain.SetTexts(wxString::FromUTF8(Path("p.icc")), "(c) Someone", "Artist");
  EXPECT_EQ(plain.CheckProfilePath(), 0);
  MiscSettings.TiffJpegQualityColour = 55;
  // This dialog shows no quality control, so Store leaves TiffJpegQualityColour at the 55 set just
  // before.
  plain.Store();
  EXPECT_EQ(orb::TextField(MiscSettings.TiffCopyright), "(c) Someone");
  EXPECT_EQ(orb::TextField(MiscSettings.IccProfile), Path("p.icc"));
  EXPECT_EQ(MiscSettings.TiffJpegQualityColour, 55);
  // The JPEG-in-TIFF kind shows a quality control, and the 66 set on it is stored.
  CTiffOpt withJpeg(orb::kQualityTiffJpeg, settings_, frame_);
  EXPECT_TRUE(withJpeg.QualityShown());
  withJpeg.SetQuality(66);
  withJpeg.Store();
  EXPECT_EQ(MiscSettings.TiffJpegQualityColour, 66);
}

}  // namespace

namespace {

TEST_F(DocGui, YesOnCloseWithADisallowedFormatOffersSaveAsAndStillCloses) {
  ASSERT_TRUE(doctest::WritePattern(Path("odd.png"), OF_PNG, Halves(32, 32)));
  const std::string before = orbtest::ReadFile(Path("odd.png"));
  COrbalonDoc* doc = Open(Path("odd.png"));
  ASSERT_TRUE(doc);
  // The output format is set to PDF G4 while the image is a colour PNG.
  doc->FileImage()->outputFormat = OF_PDF_G4;  // not a format of colour images
  doc->WorkingImage()->edited = 1;
  bool closed = false;
  // Yes brings up a save-as file dialog. Cancelling that dialog still lets the close go on, writes
  // nothing and leaves odd.png unchanged.
  wxTEST_DIALOG(closed = manager_->CloseDocument(doc), wxExpectModal<wxMessageDialog>(wxID_YES),
                wxExpectModal<wxFileDialog>(wxString::FromUTF8(Path("never.png")), wxID_CANCEL));
  EXPECT_TRUE(closed);
  orbtest::PumpUntil([this] { return manager_->GetDocumentsVector().empty(); });
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  EXPECT_EQ(orbtest::ReadFile(Path("odd.png")), before);
  EXPECT_FALSE(fs::exists(Path("never.png")));
}

TEST_F(DocGui, SaveReplacesTheFileAndKeepsTheDocumentOpen) {
  ASSERT_TRUE(doctest::WritePattern(Path("keep.png"), OF_PNG, Halves(40, 20)));
  COrbalonDoc* doc = Open(Path("keep.png"));
  ASSERT_TRUE(doc);
  doc->FileImage()->outputFormat = OF_PNG;
  doc->WorkingImage()->edited = 1;
  // Save writes over keep.png, clears the edited flag and keeps the document open.
  EXPECT_TRUE(doc->Save());
  EXPECT_EQ(doc->WorkingImage()->edited, 0);
  EXPECT_EQ(manager_->GetDocumentsVector().size(), 1u);
  doctest::Decoded d = doctest::DecodeFile(Path("keep.png"));
  EXPECT_EQ(d.width, 40);
  EXPECT_EQ(d.height, 20);
  // The view still shows the image after the save.
  EXPECT_NE(orbtest::Shown(doc->WorkingImage()).bitmaps[2], nullptr);
}

}  // namespace

#include "app/gui/FileOpen.h"
#include "tests/common/ProgramSettings.h"

namespace {

TEST_F(DocGui, SeveralFilesOpenInTurnAndFailuresLeaveNothing) {
  ASSERT_TRUE(doctest::WritePattern(Path("one.png"), OF_PNG, Halves(20, 10)));
  ASSERT_TRUE(doctest::WritePattern(Path("two.tif"), OF_TIFF, Halves(20, 10)));
  wxArrayString paths;
  paths.Add(wxString::FromUTF8(Path("one.png")));
  // An empty path and a missing file sit between the two real files. Only the missing file raises
  // a message, so the empty path is passed over without one.
  paths.Add("");
  paths.Add(wxString::FromUTF8(Path("missing.png")));
  paths.Add(wxString::FromUTF8(Path("two.tif")));
  doctest::KeptMessages kept;
  std::vector<wxDocument*> docs;
  {
    // Messages are kept only while this scope lasts, which covers just the opening.
    doctest::KeepMessages keep(&kept);
    docs = orb::gui::OpenImageFiles(manager_, paths);
  }
  EXPECT_EQ(docs.size(), 2u);
  EXPECT_EQ(manager_->GetDocumentsVector().size(), 2u);
  // The missing file is named to the user once ("The file %s does not exist."), and the
  // files after it still open.
  EXPECT_EQ(kept.ids, std::vector<int>{35230});
  EXPECT_EQ(kept.texts, std::vector<std::string>{Path("missing.png")});
}

}  // namespace

namespace {

TEST(RecentFiles, KeepsFourEntriesInTheListAndItsFile) {
  orbtest::TempDir dir;
  const std::string ini = (dir.path() / "RecentFiles.ini").string();
  // A list written by an older build with nine entries.
  std::string nine;
  for (int i = 1; i <= 9; ++i) nine += "file" + std::to_string(i) + "=/images/scan" + std::to_string(i) + ".tif\n";
  orbtest::WriteFile(ini, nine);
  {
    orb::SettingsStore& settings = orbtest::ProgramSettings();
    COrbalonDocManager manager(settings);
    ASSERT_TRUE(manager.GetFileHistory());
    // The history holds at most four files, even though the loaded list has nine.
    EXPECT_EQ(manager.GetFileHistory()->GetMaxFiles(), 4u);
    wxFileConfig config("Orbalon", wxEmptyString, wxString::FromUTF8(ini), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    manager.FileHistoryLoad(config);
    EXPECT_EQ(manager.GetHistoryFilesCount(), 4u);
    // Six more files are added, so only new12 to new15 remain, and new11 is gone.
    for (int i = 10; i <= 15; ++i) manager.AddFileToHistory(wxString::Format("/images/new%d.tif", i));
    EXPECT_EQ(manager.GetHistoryFilesCount(), 4u);
    // All entries are removed first, so file5 to file9 from the old list cannot stay in the file
    // next to the four saved ones.
    config.DeleteAll();
    manager.FileHistorySave(config);
    config.Flush();
  }
  // Read back as text: four entries, the newest first.
  const std::string text = orbtest::ReadFile(ini);
  int entries = 0;
  std::istringstream lines(text);
  // Counts the lines that start with "file", which are the history entries.
  for (std::string line; std::getline(lines, line);) entries += line.rfind("file", 0) == 0 ? 1 : 0;
  EXPECT_EQ(entries, 4) << text;
  EXPECT_NE(text.find("file1=/images/new15.tif"), std::string::npos) << text;
  EXPECT_EQ(text.find("new11.tif"), std::string::npos) << text;
}

}  // namespace
