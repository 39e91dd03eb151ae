// The tools tab in the program's main frame: an opened image previews a brightness change
// in its view without touching the file, an invert applied from the tab makes a new
// version whose pixels are ImageMagick's negative, Undo brings the old pixels back, and
// the image written from the document holds the new ones.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/docmdi.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/filedlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <utility>
#include <variant>
#include <vector>
#include <string>

#include "app/FrameCommands.h"
#include "app/Presets.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/ResourceIds.h"
#include "engine/EngineHost.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "engine/filters/FilterChain.h"
#include "scanning/ScannerEntryPoints.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanSettingsPropPages.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/TestUtil.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/NavigatorCheck.h"
#include "tests/common/gui/SaveAsReplies.h"
#include "tools/ApplyPipeline.h"
#include "tools/ToolTable.h"
#include "tools/ColorClassModel.h"
#include "tools/gui/ColorClassTools.h"
#include "tools/gui/FilterPages.h"
#include "tools/gui/GammaTools.h"
#include "tools/gui/OutsideToolPages.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tests/common/ProgramSettings.h"

namespace {

using namespace orb::tools;

using orbtest::Shell;

std::string Samples(const std::string& path, const std::string& op = "") {
  return Shell("convert '" + path + "' " + op + " -depth 8 rgb:- 2>/dev/null");
}

// The whole screen as a PNG file at `path`: the tab layouts are judged by people looking.
bool SaveScreen(const char* path) {
  wxScreenDC screen;
  const wxSize size = wxGetDisplaySize();
  wxBitmap bmp(size);
  wxMemoryDC mem(bmp);
  mem.Blit(0, 0, size.x, size.y, &screen, 0, 0);
  mem.SelectObject(wxNullBitmap);
  return bmp.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
}

class ToolTabs : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    BrightContSettings = orb::BrightContRecord();
    orb::SetScanningEntryPoints({});
    StartFrame();
  }
  CViewToolsPropPage* ToolsTab() { return dynamic_cast<CViewToolsPropPage*>(frame_->ViewSheet()->GetPage(1)); }
};

TEST_F(ToolTabs, PreviewApplyUndoAndSaveOnAnOpenedImage) {
  const std::string path = (files_.path() / "page.tif").string();
  ASSERT_EQ(std::system(("convert -size 120x80 -seed 5 plasma: -depth 8 -compress none '" + path + "'").c_str()), 0);
  const std::string original = Samples(path);
  auto* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  orbtest::PumpUntil([] { return false; }, 20);
  CViewToolsPropPage* tab = ToolsTab();
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->AttachedImage(), doc->WorkingImage());
  EXPECT_TRUE(tab->Button(kToolInvert)->IsShown());

  // Brightness: the view changes, the file does not.
  COrbalonCanvas* canvas = doc->View()->Canvas();
  const wxImage before = canvas->Snapshot();
  tab->OnToolButton(kToolBrightCont);
  auto* bc = dynamic_cast<CBrightContTools*>(tab->Page(kToolBrightCont));
  ASSERT_TRUE(bc);
  auto* slider = dynamic_cast<wxSlider*>(bc->FindWindow(1021));
  slider->SetValue(180);
  bc->OnHScroll(4, 180, 1021);
  orbtest::PumpUntil([] { return false; }, 10);
  EXPECT_EQ(BrightContSettings.Brightness, 80);
  EXPECT_EQ(doc->WorkingImage()->brightnessPending, 1);
  const wxImage after = canvas->Snapshot();
  ASSERT_TRUE(before.IsOk() && after.IsOk());
  const int cx = after.GetWidth() / 2, cy = after.GetHeight() / 2;
  EXPECT_GT(after.GetRed(cx, cy) + after.GetGreen(cx, cy), before.GetRed(cx, cy) + before.GetGreen(cx, cy));
  EXPECT_EQ(Samples(path), original);
  bc->OnReset();  // back to 0: the pending filter changes nothing any more

  // Invert from the tab: a new version with ImageMagick's negative.
  tab->OnToolButton(kToolInvert);
  ImageState* old = doc->WorkingImage();
  tab->Page(kToolInvert)->OnOK();
  orbtest::PumpUntil([] { return false; }, 10);
  ImageState* inverted = doc->WorkingImage();
  ASSERT_NE(inverted, old);
  EXPECT_EQ(inverted->prev, old);
  EXPECT_EQ(Samples(inverted->sourcePath), Samples(path, "-negate"));

  // Undo: the opened pixels are what the document holds again.
  wxCommandEvent undo(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kUndo));
  undo.SetEventObject(frame_);
  frame_->ProcessWindowEvent(undo);
  EXPECT_EQ(doc->WorkingImage(), old);
  EXPECT_EQ(Samples(path), original);

  // Apply again.
  tab->OnToolButton(kToolInvert);
  tab->Page(kToolInvert)->OnOK();
  ASSERT_NE(doc->WorkingImage(), old);
  // The image written from the document holds the negative.
  const std::string copy = (files_.path() / "copy.tif").string();
  ASSERT_TRUE(COrbalonDoc::WriteImageFile(OF_TIFF, doc, copy));
  EXPECT_EQ(Samples(copy), Samples(path, "-negate"));
  EXPECT_NE(Shell("tiffinfo '" + copy + "' 2>&1").find("Image Width: 120"), std::string::npos);
}

// The navigator shows what the view shows after every save, apply, undo and redo: a JPEG
// with a brightness change pending saved as a PNG shows the bright picture the file holds
// (also at whole-image zoom), an invert applied shows the negative, Undo the bright picture
// again, and the screen shows what the navigator composes each time (the pictures compared
// by ImageMagick with the files written).
TEST_F(ToolTabs, TheNavigatorFollowsSaveAsApplyAndUndo) {
  const std::string path = Path("page.jpg");
  ASSERT_EQ(std::system(("convert -size 301x203 -seed 7 plasma: -quality 92 '" + path + "'").c_str()), 0);
  auto* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  orbtest::PumpUntil([] { return false; }, 20);
  CViewThumbDlg* thumbs = frame_->ThumbDlg();
  ASSERT_TRUE(thumbs && thumbs->Navigator());
  CMapImage& map = *thumbs->Navigator();
  const std::filesystem::path dir = files_.path();
  auto expectShows = [&](const std::string& file, const std::string& tag) {
    SCOPED_TRACE(tag);
    orbtest::PumpUntil([] { return false; }, 20);
    const orbtest::NavigatorComparison c = orbtest::CompareNavigator(map, file, dir, tag);
    EXPECT_GE(c.rmse, 0);
    EXPECT_LT(c.rmse, orbtest::kNavigatorMaxRmse) << c.fileSize;
    const double onScreen = orbtest::ScreenAgainstComposed(map, dir, tag);
    EXPECT_GE(onScreen, 0);
    EXPECT_LT(onScreen, 0.01);
  };
  expectShows(path, "opened");

  CViewToolsPropPage* tab = ToolsTab();
  ASSERT_TRUE(tab);
  tab->OnToolButton(kToolBrightCont);
  auto* bc = dynamic_cast<CBrightContTools*>(tab->Page(kToolBrightCont));
  ASSERT_TRUE(bc);
  dynamic_cast<wxSlider*>(bc->FindWindow(1021))->SetValue(173);
  bc->OnHScroll(4, 173, 1021);
  orbtest::PumpUntil([] { return false; }, 10);
  ASSERT_EQ(BrightContSettings.Brightness, 73);
  ASSERT_EQ(doc->WorkingImage()->brightnessPending, 1);

  const std::string bright = Path("bright.png");
  wxCommandEvent saveAs(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kSaveAs));
  saveAs.SetEventObject(frame_);
  wxTEST_DIALOG(frame_->ProcessWindowEvent(saveAs), orbtest::SaveAsReply(wxString::FromUTF8(bright), -1));
  ASSERT_TRUE(std::filesystem::exists(bright));
  // The file is the bright one, and so is the navigator.
  ASSERT_NE(Samples(bright), Samples(path));
  expectShows(bright, "saved");
  thumbs->OnWholeImage();
  expectShows(bright, "saved-whole");

  bc->OnReset();
  tab->OnToolButton(kToolInvert);
  ImageState* saved = doc->WorkingImage();
  tab->Page(kToolInvert)->OnOK();
  orbtest::PumpUntil([] { return false; }, 10);
  ASSERT_NE(doc->WorkingImage(), saved);
  const std::string negative = Path("negative.png");
  ASSERT_EQ(std::system(("convert '" + bright + "' -negate '" + negative + "'").c_str()), 0);
  expectShows(negative, "inverted");

  wxCommandEvent undo(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kUndo));
  undo.SetEventObject(frame_);
  frame_->ProcessWindowEvent(undo);
  ASSERT_EQ(doc->WorkingImage(), saved);
  expectShows(bright, "undone");
}

// A preset loaded while the tabs exist shows in the tool pages at once; a damaged value in
// its file comes back into its range.
TEST_F(ToolTabs, ALoadedPresetShowsInTheToolPages) {
  const std::filesystem::path folder = data_.path() / "presets" / "Fam";
  std::filesystem::create_directories(folder);
  auto le32 = [](std::string& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
  };
  std::string brc, sha;
  le32(brc, 40);
  le32(brc, 900);  // contrast beyond 100
  brc.append("\1\0\0\0", 4);
  le32(sha, -3);
  le32(sha, 0);
  for (auto [ext, bytes] : {std::pair{"brc", brc}, std::pair{"sha", sha}})
    std::ofstream(folder / (std::string("P.") + ext), std::ios::binary) << bytes;
  CViewToolsPropPage* tab = ToolsTab();
  ASSERT_TRUE(tab);
  orb::presets::PresetStore store(orbtest::ProgramSettings(), data_.path().string(), "Fam");
  const auto result = store.Load("P");
  EXPECT_EQ(result.toolsLoaded, 2);
  EXPECT_EQ(BrightContSettings.Brightness, 40);
  EXPECT_EQ(BrightContSettings.Contrast, 100);
  auto* bright = tab->Page(kToolBrightCont);
  EXPECT_EQ(dynamic_cast<wxSlider*>(bright->FindWindow(1021))->GetValue(), 140);
  EXPECT_EQ(dynamic_cast<wxSlider*>(bright->FindWindow(1078))->GetValue(), 200);
  EXPECT_EQ(dynamic_cast<wxStaticText*>(bright->FindWindow(1026))->GetLabel(), "100");
  EXPECT_EQ(SharpenSettings.Level, -3);
  EXPECT_EQ(dynamic_cast<wxStaticText*>(tab->Page(kToolSharpen)->FindWindow(1180))->GetLabel(), "-3");
  // The toggle of the loaded record reaches the button.
  orbtest::PumpUntil([&] { return tab->ShowsEnabled(kToolBrightCont); }, 200);
  EXPECT_TRUE(tab->ShowsEnabled(kToolBrightCont));
  BrightContSettings = orb::BrightContRecord();
  SharpenSettings = orb::SharpenRecord();
}

// The tools tab shows the chosen tool's page beside the image. With ORB_TOOLS_SHOT set the
// screen is saved there as a PNG (to look at the tab).
TEST_F(ToolTabs, ToolsTabShowsTheChosenToolPage) {
  const std::string path = (files_.path() / "shot.tif").string();
  ASSERT_EQ(std::system(("convert -size 600x400 -seed 8 plasma: -depth 8 -compress none '" + path + "'").c_str()), 0);
  auto* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  frame_->ViewSheet()->SetActivePage(1);
  CViewToolsPropPage* tab = ToolsTab();
  tab->OnToolButton(kToolBrightCont);
  orbtest::PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(tab->IsShownOnScreen());
  EXPECT_TRUE(tab->Page(kToolBrightCont)->IsShownOnScreen());
  EXPECT_TRUE(tab->FindWindow(1021)->IsShownOnScreen());
  if (const char* shot = std::getenv("ORB_TOOLS_SHOT")) {
    EXPECT_TRUE(SaveScreen(shot));
  }
}

// The other tools tab offers the colours tool on a colour image and shows its page with
// the classification control. With ORB_TOOLS_SHOT_OTHER set the screen is saved there.
TEST_F(ToolTabs, OtherToolsTabShowsTheColoursPage) {
  const std::string path = (files_.path() / "map.tif").string();
  ASSERT_EQ(std::system(("convert -size 600x400 -seed 3 plasma: -depth 8 -compress none '" + path + "'").c_str()), 0);
  auto* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  frame_->ViewSheet()->SetActivePage(2);
  auto* tab = dynamic_cast<COtherToolsPropPage*>(frame_->ViewSheet()->GetPage(2));
  ASSERT_TRUE(tab);
  orbtest::PumpUntil([] { return false; }, 20);
  ASSERT_TRUE(tab->Button(kToolColorClass)->IsShown());
  tab->OnToolButton(kToolColorClass);
  orbtest::PumpUntil([] { return false; }, 50);
  auto* page = dynamic_cast<CColorClassTools*>(tab->Page(kToolColorClass));
  ASSERT_TRUE(page) << "the colours page was not made (no classification control?)";
  EXPECT_TRUE(page->IsShownOnScreen());
  EXPECT_TRUE(page->FindWindow(CColorClassTools::kClassify)->IsEnabled());
  EXPECT_FALSE(page->FindWindow(CColorClassTools::kApply)->IsEnabled());
  if (const char* shot = std::getenv("ORB_TOOLS_SHOT_OTHER")) {
    EXPECT_TRUE(SaveScreen(shot));
  }
}

// The classification dialog, while it is shown.
wxWindow* ClassificationDialog() {
  for (wxWindow* w : wxTopLevelWindows) {
    if (w->GetLabel() == "Color Classification" && !w->IsBeingDeleted() && w->IsShown()) return w;
  }
  return nullptr;
}

size_t DistinctColours(const wxImage& image) {
  std::set<uint32_t> seen;
  const unsigned char* p = image.GetData();
  for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, p += 3) seen.insert(p[0] << 16 | p[1] << 8 | p[2]);
  return seen.size();
}

// The save dialog of the palette answered with a path.
class SavePaletteAnswer : public wxExpectModalBase<wxFileDialog, SavePaletteAnswer> {
 public:
  explicit SavePaletteAnswer(const wxString& path) : m_path(path) {}

 protected:
  int OnInvoked(wxFileDialog* dlg) const override {
    dlg->SetPath(m_path);
    return wxID_OK;
  }
  wxString GetDefaultDescription() const override { return "palette save dialog"; }

 private:
  wxString m_path;
};

class ColoursInTheProgram : public ToolTabs {
 protected:
  // Opens a plasma image of many colours and shows the colours page on it.
  CColorClassTools* OpenWithColoursPage(COrbalonDoc** docOut) {
    const std::string path = (files_.path() / "map.tif").string();
    EXPECT_EQ(std::system(("convert -size 160x100 -seed 3 plasma: -depth 8 -compress none '" + path + "'").c_str()), 0);
    auto* doc = OpenSilently(path);
    if (!doc) return nullptr;
    *docOut = doc;
    frame_->ViewSheet()->SetActivePage(2);
    auto* tab = dynamic_cast<COtherToolsPropPage*>(frame_->ViewSheet()->GetPage(2));
    if (!tab) return nullptr;
    orbtest::PumpUntil([] { return false; }, 20);
    tab->OnToolButton(kToolColorClass);
    orbtest::PumpUntil([] { return false; }, 20);
    auto* page = dynamic_cast<CColorClassTools*>(tab->Page(kToolColorClass));
    if (!page) return nullptr;
    ColorClassSettings.NumColors = 4;
    page->UpdateControls();
    return page;
  }
  void ClickOk(wxWindow* dialog) {
    auto* ok = wxDynamicCast(dialog->FindWindow(wxID_OK), wxButton);
    ASSERT_NE(ok, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->ProcessWindowEvent(click);
  }
};

// In the running program: classify an opened image, the view shows it through the palette,
// OK saves the ".apt", Apply converts the image into a palette image and the separation
// writes one black-and-white image per colour; the files are read back with ImageMagick
// and tiffinfo.
TEST_F(ColoursInTheProgram, ClassifySeeSaveConvertAndSeparate) {
  COrbalonDoc* doc = nullptr;
  CColorClassTools* page = OpenWithColoursPage(&doc);
  ASSERT_TRUE(page) << "no colours page (classification control not loaded?)";
  COrbalonCanvas* canvas = doc->View()->Canvas();
  EXPECT_GT(DistinctColours(canvas->Snapshot()), 500u);

  page->OnBuildHistogram();
  ASSERT_TRUE(orbtest::PumpUntil([] { return ClassificationDialog() != nullptr; }, 3000));
  ASSERT_TRUE(orbtest::PumpUntil([] { return orb::HasStatus(orb::StatusBit::ClassPreview); }, 3000));
  orbtest::PumpUntil([] { return false; }, 40);  // the dialog's refresh
  EXPECT_EQ(page->Reported().colours, 4u);
  // Four palette colours, plus the view's background around the image.
  const wxImage through = canvas->Snapshot();
  EXPECT_LE(DistinctColours(through), 6u);
  const std::array<uint8_t, 768>& pal = page->Reported().palette;
  const unsigned char* centre = through.GetData() + 3 * (through.GetHeight() / 2 * through.GetWidth() + through.GetWidth() / 2);
  bool inPalette = false;
  for (int i = 0; i < 4; ++i) inPalette |= centre[0] == pal[3 * i] && centre[1] == pal[3 * i + 1] && centre[2] == pal[3 * i + 2];
  EXPECT_TRUE(inPalette);

  const std::string apt = (files_.path() / "classes.apt").string();
  SavePaletteAnswer answer(wxString::FromUTF8(apt));
  wxTEST_DIALOG(ClickOk(ClassificationDialog()), answer);
  ASSERT_TRUE(orbtest::PumpUntil([] { return ClassificationDialog() == nullptr; }, 3000));
  EXPECT_FALSE(orb::HasStatus(orb::StatusBit::ClassPreview));
  EXPECT_GT(DistinctColours(canvas->Snapshot()), 500u);  // the view shows the image again
  EXPECT_EQ(orb::GetPathField(ColorClassSettings.PaletteFile), apt);
  auto file = std::make_unique<PaletteFile>();
  ASSERT_TRUE(LoadPalette(apt, *file, true));
  EXPECT_EQ(file->M + 1, 4);

  auto* separate = dynamic_cast<wxCheckBox*>(page->FindWindow(CColorClassTools::kSeparate));
  separate->SetValue(true);
  page->OnApply();
  const auto targets = SeparationTargets((files_.path() / "map.tif").string(), 4);
  ASSERT_EQ(targets.size(), 4u);
  size_t black = 0;
  for (const std::string& t : targets) {
    SCOPED_TRACE(t);
    EXPECT_NE(Shell("tiffinfo '" + t + "' 2>&1").find("Bits/Sample: 1"), std::string::npos);
    const std::string grey = Samples(t, "-colorspace gray");
    ASSERT_EQ(grey.size(), 160u * 100u * 3u);
    for (size_t i = 0; i < grey.size(); i += 3) black += grey[i] == 0;
  }
  EXPECT_EQ(black, 160u * 100u);  // every pixel is black on exactly one plate
  separate->SetValue(false);

  ImageState* source = doc->WorkingImage();
  page->OnApply();
  ImageState* converted = doc->WorkingImage();
  ASSERT_NE(converted, source);
  EXPECT_EQ(converted->kind, IK_PALETTE16);
  EXPECT_NE(Shell("identify -format '%w %h %[type]' '" + converted->sourcePath + "'").find("160 100 Palette"),
            std::string::npos);
}

// The document closes while the dialog is open, then the program closes with it still
// open: nothing crashes, the dialog works on without the document and goes with the program.
TEST_F(ColoursInTheProgram, DocumentAndProgramCloseWhileTheDialogIsOpen) {
  COrbalonDoc* doc = nullptr;
  CColorClassTools* page = OpenWithColoursPage(&doc);
  ASSERT_TRUE(page);
  page->OnBuildHistogram();
  ASSERT_TRUE(orbtest::PumpUntil([] { return ClassificationDialog() != nullptr; }, 3000));
  doc->SetDiscardChanges(true);
  ASSERT_TRUE(manager_->CloseDocuments(true));
  orbtest::PumpUntil([] { return false; }, 60);
  ASSERT_NE(ClassificationDialog(), nullptr);
  // Picking with no image does nothing; the next report finds no view.
  page->RequestCurrentColor();
  orbtest::PumpUntil([] { return false; }, 10);
  // TearDown closes the program with the dialog still open.
}

// The outside editor page in the running program: the test script, run as the editor,
// blackens the image's file, and the view then shows the file as it now is, whether the
// program reads the file itself (uncompressed TIFF) or through its decoded copy (PNG).
TEST_F(ToolTabs, OutsideEditorShowsTheImageItChanged) {
  const orb::EditorRecord saved = EditorSettings;
  const std::string editor = (files_.path() / "blacken.sh").string();
  std::ofstream(editor) << "#!/bin/sh\nconvert \"$1\" -fill black -colorize 100 \"$1\"\n";
  ::chmod(editor.c_str(), 0755);
  orb::SetPathField(EditorSettings.AppName, editor);
  EditorSettings.enabled = 0;  // not run again when the document closes
  for (const char* name : {"light.tif", "light.png"}) {
    SCOPED_TRACE(name);
    const std::string path = (files_.path() / name).string();
    ASSERT_EQ(std::system(("convert -size 200x160 xc:gray85 -depth 8 -compress none '" + path + "'").c_str()), 0);
    auto* doc = OpenSilently(path);
    ASSERT_TRUE(doc);
    frame_->ViewSheet()->SetActivePage(2);
    auto* tab = dynamic_cast<COtherToolsPropPage*>(frame_->ViewSheet()->GetPage(2));
    ASSERT_TRUE(tab);
    orbtest::PumpUntil([] { return false; }, 20);
    tab->OnToolButton(kToolEditor);
    auto* page = dynamic_cast<CEditorTools*>(tab->Page(kToolEditor));
    ASSERT_TRUE(page);
    COrbalonCanvas* canvas = doc->View()->Canvas();
    const wxImage before = canvas->Snapshot();
    ASSERT_TRUE(before.IsOk());
    const int cx = before.GetWidth() / 2, cy = before.GetHeight() / 2;
    EXPECT_GT(before.GetGreen(cx, cy), 150);

    EXPECT_EQ(page->Apply(), 0);
    orbtest::PumpUntil([] { return false; }, 20);
    EXPECT_EQ(Shell("convert '" + path + "' -format '%[fx:int(255*maxima)]' info:"), "0") << "the editor ran";
    const wxImage after = canvas->Snapshot();
    ASSERT_TRUE(after.IsOk());
    EXPECT_LT(after.GetGreen(cx, cy), 40) << "the view shows the file as the editor left it";
    EXPECT_EQ(doc->WorkingImage(), doc->FileImage());
    EXPECT_EQ(doc->WorkingImage()->sourcePath, path);
    doc->SetDiscardChanges(true);
    manager_->CloseDocument(doc, true);
    orbtest::PumpUntil([] { return false; }, 10);
  }
  EditorSettings = saved;
}

// The outside editor rewrites the image's file as another kind of image (another depth,
// another size, a colour image from a palette one), or as something no image at all. The
// document reads the file again by its content, as a new file: its kind, size and
// pixels are the file's as ImageMagick reads it, in the record and in the view. The working
// copy of a later version (after a tool) is read the same way. A file that cannot be read
// is said in a message; a later version is then dropped for the one before it, and a
// document showing the user's file itself is closed.
TEST_F(ToolTabs, AnEditorsRewriteIsReadAsANewFile) {
  struct Case {
    const char* name;
    const char* source;  // ImageMagick's making of the 37 x 23 source
    const char* editor;  // what the editor does to its file, "$1"
    bool laterVersion;   // an invert applied first: the editor gets the working copy
    int kind;            // the kind read (-1: the file is unreadable)
    int width, height;
  } cases[] = {
      // Neither the program's reader nor libtiff's takes 4-bit colour samples: the program
      // says so rather than showing the new file through the old record.
      {"16 colours rewritten as a 4-bit colour image with alpha", "gradient:red-blue -colors 16 -type Palette",
       "-fill '#3080c0' -colorize 100 -alpha set -depth 4 -type TrueColorAlpha", false, -1, 37, 23},
      {"a 16-colour working copy rewritten as a 4-bit colour image with alpha",
       "gradient:red-blue -colors 16 -type Palette",
       "-fill '#3080c0' -colorize 100 -alpha set -depth 4 -type TrueColorAlpha", true, -1, 37, 23},
      {"256 colours rewritten as colour of another size", "gradient:red-blue -colors 200 -type Palette -depth 8",
       "-fill '#3080c0' -colorize 100 -resize 21x15! -type TrueColor -depth 8", false, IK_RGB, 21, 15},
      {"black and white rewritten as grey", "xc:white -fill black -draw 'rectangle 3,3 20,12' -monochrome",
       "-fill '#707070' -colorize 100 -colorspace Gray -type Grayscale -depth 8", false, IK_GREY, 37, 23},
      {"a colour working copy rewritten as 16 colours of another size", "gradient:red-blue -depth 8",
       "-fill '#3080c0' -colorize 100 -resize 41x19! -colors 16 -type Palette -depth 4", true, IK_PALETTE16, 41, 19},
      {"a grey working copy rewritten as no image", "gradient:white-black -colorspace Gray -depth 8", "", true, -1,
       37, 23},
      {"a 16-colour file rewritten as no image", "gradient:red-blue -colors 16 -type Palette", "", false, -1, 37, 23},
  };
  const orb::EditorRecord saved = EditorSettings;
  orb::SetPathField(EditorSettings.AppName, (files_.path() / "edit.sh").string());
  EditorSettings.enabled = 0;  // not run again when the document closes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (files_.path() / "picture.tif").string();
    ASSERT_EQ(std::system(("convert -size 37x23 " + std::string(c.source) + " -compress none '" + path + "'").c_str()), 0);
    {
      std::ofstream script(files_.path() / "edit.sh");
      script << "#!/bin/sh\n";
      if (!*c.editor) script << "printf 'not an image any more' > \"$1\"\n";
      else script << "convert \"$1\" " << c.editor << " -compress none \"$1.new.tif\" && mv \"$1.new.tif\" \"$1\"\n";
    }
    ::chmod((files_.path() / "edit.sh").c_str(), 0755);
    auto* doc = OpenSilently(path);
    ASSERT_TRUE(doc);
    ImageState* before = doc->WorkingImage();
    if (c.laterVersion) {
      const ApplyOutcome r = RunApplyPipeline(doc->WorkingImage(), InvertApply(), orbtest::ProgramSettings().Filters(), orb::TiffTexts{});
      ASSERT_EQ(r.result, ApplyResult::Applied);
      doc->Image().SetWorking(r.working);
      before = r.working->prev;
    }
    const std::string edited = doc->WorkingImage()->sourcePath;
    EXPECT_EQ(edited == path, !c.laterVersion);
    frame_->ViewSheet()->SetActivePage(2);
    auto* tab = dynamic_cast<COtherToolsPropPage*>(frame_->ViewSheet()->GetPage(2));
    ASSERT_TRUE(tab);
    orbtest::PumpUntil([] { return false; }, 20);
    tab->OnToolButton(kToolEditor);
    auto* page = dynamic_cast<CEditorTools*>(tab->Page(kToolEditor));
    ASSERT_TRUE(page);

    if (c.kind < 0) {
      struct Told final : orb::INotifier {
        std::vector<std::pair<int, std::string>> messages;
        void ShowMessage(int id, orb::MessageIcon, const std::vector<orb::MessageArg>& args) override {
          std::string first;
          if (!args.empty()) {
            if (const auto* text = std::get_if<std::string>(&args.front())) first = *text;
          }
          messages.emplace_back(id, first);
        }
        void ShowText(std::string_view text, std::string_view, orb::MessageIcon) override {
          messages.emplace_back(-1, std::string(text));
        }
      } told;
      const orb::EngineHost host = orb::Host();
      orb::EngineHost quiet = host;
      quiet.notifier = &told;
      orb::SetEngineHost(quiet);
      EXPECT_EQ(page->Apply(), 0);
      orbtest::PumpUntil([] { return false; }, 20);
      orb::SetEngineHost(host);
      // Message 201: "The file %s cannot be read: its format is not supported or the file
      // is damaged."
      EXPECT_EQ(told.messages, (std::vector<std::pair<int, std::string>>{{201, edited}}));
      const auto docs = manager_->GetDocumentsVector();
      const bool open = std::find(docs.begin(), docs.end(), static_cast<wxDocument*>(doc)) != docs.end();
      if (c.laterVersion) {
        ASSERT_TRUE(open);
        EXPECT_EQ(doc->WorkingImage(), before) << "the version before is shown again";
        EXPECT_EQ(doc->WorkingImage(), doc->FileImage());
        EXPECT_FALSE(std::filesystem::exists(edited)) << "the unreadable working copy went with its version";
        EXPECT_EQ(Shell("identify -format '%wx%h' '" + path + "'"), "37x23") << "the user's file is untouched";
        doc->SetDiscardChanges(true);
        manager_->CloseDocument(doc, true);
      } else {
        EXPECT_FALSE(open) << "a document whose own file is no image any more is closed";
      }
      orbtest::PumpUntil([] { return false; }, 10);
      continue;
    }

    EXPECT_EQ(page->Apply(), 0);
    orbtest::PumpUntil([] { return false; }, 20);
    const ImageState* w = doc->WorkingImage();
    EXPECT_EQ(w->sourcePath, edited);
    EXPECT_EQ(Shell("identify -format '%wx%h' '" + edited + "'"),
              std::to_string(c.width) + "x" + std::to_string(c.height)) << "the editor ran";
    EXPECT_EQ(w->width, c.width);
    EXPECT_EQ(w->height, c.height);
    EXPECT_EQ(w->kind, c.kind);
    EXPECT_EQ(w->prev != nullptr, c.laterVersion) << "the version keeps its place";
    // The editor left one colour everywhere: the view shows it everywhere (a record of the
    // old layout showed stripes).
    const std::string rgb = Samples(edited, "-crop 1x1+0+0");
    ASSERT_EQ(rgb.size(), 3u);
    COrbalonCanvas* canvas = doc->View()->Canvas();
    const wxImage shot = canvas->Snapshot();
    ASSERT_TRUE(shot.IsOk());
    KeepScreenshot(shot, std::string("editor-") + std::to_string(&c - cases) + ".png");
    const int cx = shot.GetWidth() / 2, cy = shot.GetHeight() / 2;
    for (int dx : {-shot.GetWidth() / 10, -3, 0, 1, 2, shot.GetWidth() / 10}) {
      for (int dy : {-shot.GetHeight() / 12, 0, shot.GetHeight() / 12}) {
        const int x = cx + dx, y = cy + dy;
        EXPECT_NEAR(shot.GetRed(x, y), static_cast<uint8_t>(rgb[0]), 6) << x << "," << y;
        EXPECT_NEAR(shot.GetGreen(x, y), static_cast<uint8_t>(rgb[1]), 6) << x << "," << y;
        EXPECT_NEAR(shot.GetBlue(x, y), static_cast<uint8_t>(rgb[2]), 6) << x << "," << y;
      }
    }
    doc->SetDiscardChanges(true);
    manager_->CloseDocument(doc, true);
    orbtest::PumpUntil([] { return false; }, 10);
  }
  EditorSettings = saved;
}

}  // namespace

namespace {

// The mouse wheel over the Brightness slider, as a user scrolling the tool panel turns it:
// whatever the wheel does to the knob, the value stored, the figure beside the slider and the
// preview in the view follow it (the X server's own wheel buttons, sent by xdotool).
TEST_F(ToolTabs, TheWheelOverASliderMovesTheValueItsFigureAndThePreviewWithTheKnob) {
  const std::string path = (files_.path() / "grey.tif").string();
  ASSERT_EQ(std::system(("convert -size 160x120 gradient:black-white -colorspace Gray -depth 8 '" + path + "'").c_str()),
            0);
  auto* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  orbtest::PumpUntil([] { return false; }, 20);
  CViewToolsPropPage* tab = ToolsTab();
  ASSERT_TRUE(tab);
  frame_->ViewSheet()->SetActivePage(1);
  tab->OnToolButton(kToolBrightCont);
  orbtest::PumpUntil([] { return false; }, 20);
  auto* bc = dynamic_cast<CBrightContTools*>(tab->Page(kToolBrightCont));
  ASSERT_TRUE(bc);
  auto* slider = dynamic_cast<wxSlider*>(bc->FindWindow(1021));
  auto* figure = dynamic_cast<wxStaticText*>(bc->FindWindow(1035));
  ASSERT_TRUE(slider && figure);
  // Brightness 57, as a drag leaves it.
  slider->SetValue(157);
  bc->OnHScroll(4, 157, 1021);
  orbtest::PumpUntil([] { return false; }, 20);
  ASSERT_EQ(BrightContSettings.Brightness, 57);
  ASSERT_EQ(figure->GetLabel(), "57");
  COrbalonCanvas* canvas = doc->View()->Canvas();
  const wxImage at57 = canvas->Snapshot();
  ASSERT_TRUE(slider->IsShownOnScreen());

  const wxRect r = slider->GetScreenRect();
  wxUIActionSimulator sim;
  sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
  orbtest::PumpUntil([] { return false; }, 20);
  for (const char* button : {"5", "4", "4"}) {
    SCOPED_TRACE(std::string("wheel button ") + button);
    const int knob = slider->GetValue();
    ASSERT_EQ(std::system((std::string("xdotool click ") + button).c_str()), 0);
    orbtest::PumpUntil([&] { return slider->GetValue() != knob; }, 2000);
    orbtest::PumpUntil([] { return false; }, 30);
    EXPECT_NE(slider->GetValue(), knob) << "the wheel moved no knob";
    EXPECT_EQ(BrightContSettings.Brightness, slider->GetValue() - 100);
    EXPECT_EQ(figure->GetLabel(), wxString::Format("%d", slider->GetValue() - 100));
  }
  // The view previews the value shown, not the 57 it showed before.
  const wxImage now = canvas->Snapshot();
  ASSERT_TRUE(now.IsOk() && at57.IsOk());
  ASSERT_EQ(now.GetWidth() * now.GetHeight(), at57.GetWidth() * at57.GetHeight());
  const size_t bytes = static_cast<size_t>(now.GetWidth()) * static_cast<size_t>(now.GetHeight()) * 3;
  if (BrightContSettings.Brightness != 57) {
    EXPECT_NE(std::memcmp(now.GetData(), at57.GetData(), bytes), 0) << "brightness " << BrightContSettings.Brightness;
  }
}

}  // namespace

namespace {

// After a restart the page shows the stored "Brightness 57" over an image that previews
// nothing: Apply is off, as there is nothing it would apply. Once the value is moved the view
// previews it and Apply is on.
TEST_F(ToolTabs, ApplyWaitsUntilTheShownValueIsPreviewed) {
  const std::string path = (files_.path() / "grey.tif").string();
  ASSERT_EQ(std::system(("convert -size 90x60 gradient:black-white -colorspace Gray -depth 8 '" + path + "'").c_str()),
            0);
  BrightContSettings.Brightness = 57;  // as the settings file left it
  auto* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  CViewToolsPropPage* tab = ToolsTab();
  ASSERT_TRUE(tab);
  frame_->ViewSheet()->SetActivePage(1);
  tab->OnToolButton(kToolBrightCont);
  auto* bc = dynamic_cast<CBrightContTools*>(tab->Page(kToolBrightCont));
  ASSERT_TRUE(bc);
  auto* figure = dynamic_cast<wxStaticText*>(bc->FindWindow(1035));
  wxWindow* apply = bc->FindWindow(wxID_OK);
  ASSERT_TRUE(figure && apply);
  auto shown = [&] {
    frame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    orbtest::PumpUntil([] { return false; }, 10);
  };
  shown();
  EXPECT_EQ(figure->GetLabel(), "57");
  EXPECT_EQ(doc->WorkingImage()->brightnessPending, 0);
  EXPECT_FALSE(apply->IsEnabled());

  auto* slider = dynamic_cast<wxSlider*>(bc->FindWindow(1021));
  slider->SetValue(160);
  bc->OnHScroll(4, 160, 1021);
  shown();
  EXPECT_EQ(doc->WorkingImage()->brightnessPending, 1);
  EXPECT_TRUE(apply->IsEnabled());
  EXPECT_EQ(BrightContSettings.Brightness, 60);
  // Reset back to 0 previews nothing again: Apply goes off with it.
  bc->OnReset();
  shown();
  EXPECT_EQ(figure->GetLabel(), "0");

  // The other pages that preview rather than apply follow the same rule: the stored values
  // they show wait for a change that previews them.
  GammaSettings.curves[0][1].y = 120;  // a lifted master curve, as a restart leaves it
  struct Case {
    int tool;
    std::function<void(CToolPage*)> change;
    std::function<uint8_t()> pending;
  };
  const Case cases[] = {
      {kToolBWPoint,
       [](CToolPage* p) {
         auto* white = dynamic_cast<wxSlider*>(p->FindWindow(1085));
         white->SetValue(200);
         dynamic_cast<CBWPointTools*>(p)->OnHScroll(4, 200, 1085);
       },
       [&] { return doc->WorkingImage()->bwPointPending; }},
      {kToolGamma,
       [](CToolPage* p) {
         auto* channel = dynamic_cast<wxChoice*>(p->FindWindow(CGammaTools::kChannelId));
         channel->SetSelection(0);
         wxCommandEvent e(wxEVT_CHOICE, CGammaTools::kChannelId);
         e.SetEventObject(channel);
         channel->ProcessWindowEvent(e);
       },
       [&] { return doc->WorkingImage()->toneCurvePending; }},
  };
  for (const Case& c : cases) {
    tab->OnToolButton(c.tool);
    CToolPage* page = tab->Page(c.tool);
    ASSERT_TRUE(page && page->IsShownOnScreen()) << c.tool;
    wxWindow* ok = page->FindWindow(wxID_OK);
    ASSERT_TRUE(ok) << c.tool;
    shown();
    EXPECT_EQ(c.pending(), 0) << c.tool;
    EXPECT_FALSE(ok->IsEnabled()) << c.tool;
    c.change(page);
    shown();
    EXPECT_EQ(c.pending(), 1) << c.tool;
    EXPECT_TRUE(ok->IsEnabled()) << c.tool;
  }
  EXPECT_EQ(GammaSettings.curves[0][1].y, 120) << "the page shows the stored curve and keeps it";
}

// The palette page on an image that does not take the stored mode: the mode's radio is
// cleared as well as disabled, and Apply is off; an image that takes it checks it again.
TEST_F(ToolTabs, ThePalettePageClearsAModeTheImageDoesNotTake) {
  const std::string grey = (files_.path() / "grey.tif").string();
  const std::string colour = (files_.path() / "colour.tif").string();
  ASSERT_EQ(std::system(("convert -size 91x61 gradient:black-white -colorspace Gray -depth 8 '" + grey + "'").c_str()),
            0);
  ASSERT_EQ(std::system(("convert -size 91x61 -seed 4 plasma: -depth 8 -compress none '" + colour + "'").c_str()), 0);
  ASSERT_TRUE(OpenSilently(grey));
  CViewToolsPropPage* tab = ToolsTab();
  ASSERT_TRUE(tab);
  frame_->ViewSheet()->SetActivePage(1);
  tab->OnToolButton(kToolPalette);
  CToolPage* page = tab->Page(kToolPalette);
  ASSERT_TRUE(page);
  auto radio = [&](int id) { return dynamic_cast<wxRadioButton*>(page->FindWindow(id)); };
  constexpr int kBlackAndWhite = 1104, kTo256 = 1101;
  ASSERT_TRUE(radio(kBlackAndWhite) && radio(kTo256));
  // Black and white chosen on the grey image, as a conversion leaves it.
  radio(kBlackAndWhite)->SetValue(true);
  wxCommandEvent click(wxEVT_RADIOBUTTON, kBlackAndWhite);
  click.SetEventObject(radio(kBlackAndWhite));
  radio(kBlackAndWhite)->ProcessWindowEvent(click);
  ASSERT_EQ(PaletteSettings.ConvertTo, 4u);
  EXPECT_TRUE(radio(kBlackAndWhite)->IsEnabled());
  EXPECT_TRUE(radio(kBlackAndWhite)->GetValue());

  auto* colourDoc = OpenSilently(colour);
  ASSERT_TRUE(colourDoc);
  orbtest::PumpUntil([] { return false; }, 20);
  ASSERT_EQ(colourDoc->WorkingImage()->kind, IK_RGB);
  EXPECT_FALSE(radio(kBlackAndWhite)->IsEnabled());
  EXPECT_FALSE(radio(kBlackAndWhite)->GetValue()) << "a disabled mode is not left checked";
  EXPECT_TRUE(radio(kTo256)->IsEnabled());
  EXPECT_FALSE(page->FindWindow(wxID_OK)->IsEnabled());
  EXPECT_EQ(PaletteSettings.ConvertTo, 4u) << "the stored mode stays for scans";
  for (int id : {1100, 1101, 1106, 1102, 1104}) EXPECT_FALSE(radio(id)->GetValue()) << id;
}

// With no document open the tool buttons are the set of the colour mode the next scan
// makes, as soon as the mode is picked on the scan output page.
TEST_F(ToolTabs, WithNoDocumentTheToolButtonsFollowTheScanColourMode) {
  ASSERT_FALSE(manager_->GetCurrentDocument());
  CViewToolsPropPage* tab = ToolsTab();
  CScanToolsPropPage* page = CScanToolsPropPage::Current();
  ASSERT_TRUE(tab && page);
  frame_->ViewSheet()->SetActivePage(1);
  frame_->ScanSheet()->GetTabControl()->SetSelection(CScanPropSheet::kScanOutput);
  page->OnSetActive();
  auto* modes = dynamic_cast<wxChoice*>(page->ControlWindow(orb::page_ids::kColourMode));
  ASSERT_TRUE(modes);
  auto pick = [&](const wxString& label) {
    const int at = modes->FindString(label);
    ASSERT_NE(at, wxNOT_FOUND) << label;
    modes->SetSelection(at);
    wxCommandEvent e(wxEVT_CHOICE, modes->GetId());
    e.SetInt(at);
    e.SetEventObject(modes);
    modes->GetEventHandler()->ProcessEvent(e);
    orbtest::PumpUntil([] { return false; }, 10);
  };
  auto shown = [&](int tool) { return tab->Button(tool) && tab->Button(tool)->IsShownOnScreen(); };
  struct Case {
    const char* mode;
    int32_t kind;
    bool bilevel;
  };
  const Case cases[] = {{"Black/White (1 bit)", IK_BW, true},
                        {"RGB Color (24 bit)", IK_RGB, false},
                        {"Black/White (1 bit)", IK_BW, true},
                        {"Grayscale (8 bit)", IK_GREY, false}};
  for (const Case& c : cases) {
    pick(c.mode);
    ASSERT_EQ(ScanSettings.ColourMode, c.kind) << c.mode;
    EXPECT_EQ(shown(kToolThreshold), c.bilevel) << c.mode;
    EXPECT_EQ(shown(kToolDespeckle), c.bilevel) << c.mode;
    EXPECT_EQ(shown(kToolBrightCont), !c.bilevel) << c.mode;
    EXPECT_EQ(shown(kToolGamma), !c.bilevel) << c.mode;
  }
}

// In split mode the Media page's end-of-scan pair always has the choice of the settings
// checked, and what it shows is what the settings then hold.
TEST_F(ToolTabs, TheMediaPagesEndOfScanPairInSplitModeShowsTheSettingsChoice) {
  const int id = orb::res::WxCommandId(orb::frame_cmds::kForceModelFlag);
  wxCommandEvent e(wxEVT_MENU, id);
  e.SetEventObject(frame_);
  frame_->ProcessWindowEvent(e);
  ASSERT_EQ(ScanSettings.PaperEndDetection, 1);
  auto* media = dynamic_cast<CScanMediaHandlingPropPage*>(frame_->ScanSheet()->GetPage(CScanPropSheet::kMedia));
  ASSERT_TRUE(media);
  struct Case {
    uint8_t stored;   // as a start or batch scanning left it
    int checked;      // the radio shown checked
    const char* label;
    uint8_t after;
  };
  const Case cases[] = {{0, 1040, "Keep the paper staged", 0},
                        {2, 1042, "Eject the paper", 2},
                        {1, 1042, "Eject the paper", 2}};
  for (const Case& c : cases) {
    ScanSettings.MediaHandlingByte = c.stored;
    frame_->ScanSheet()->GetTabControl()->SetSelection(CScanPropSheet::kScanOutput);
    frame_->ScanSheet()->GetTabControl()->SetSelection(CScanPropSheet::kMedia);
    orbtest::PumpUntil([] { return false; }, 20);
    auto* stage = dynamic_cast<wxRadioButton*>(media->ControlWindow(1040));
    auto* eject = dynamic_cast<wxRadioButton*>(media->ControlWindow(1042));
    ASSERT_TRUE(stage && eject);
    ASSERT_TRUE(stage->IsShownOnScreen() && eject->IsShownOnScreen()) << int(c.stored);
    EXPECT_FALSE(media->ControlWindow(1041)->IsShownOnScreen());
    auto* on = c.checked == 1040 ? stage : eject;
    auto* off = c.checked == 1040 ? eject : stage;
    EXPECT_TRUE(on->GetValue()) << int(c.stored);
    EXPECT_FALSE(off->GetValue()) << int(c.stored);
    EXPECT_EQ(on->GetLabel(), c.label);
    EXPECT_EQ(ScanSettings.MediaHandlingByte, c.after) << int(c.stored);
  }
  frame_->ScanSheet()->GetTabControl()->SetSelection(CScanPropSheet::kScanOutput);
}

}  // namespace
