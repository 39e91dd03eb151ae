// The documents, views, lens and open dialog of the running frame keep what the user sets in
// the settings store the start-up handed the document manager: the store the test gives the
// manager is the one they read and write, and the files written carry it (read back by
// ImageMagick).
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/testing.h>

#include <filesystem>
#include <string>

#include "app/gui/OrbalonDoc.h"
#include "app/gui/OutputOptionDlgs.h"
#include "engine/ImageState.h"
#include "engine/SettingsStore.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/SaveAsReplies.h"

namespace {

namespace fs = std::filesystem;
using orbtest::QualityReply;
using orbtest::SaveAsReply;

// The open dialog cancelled after noting the folder it starts in.
class OpenFolderSeen : public wxExpectModalBase<wxFileDialog, OpenFolderSeen> {
 public:
  explicit OpenFolderSeen(wxString* folder) : m_folder(folder) {}

 protected:
  int OnInvoked(wxFileDialog* dlg) const override {
    *m_folder = dlg->GetDirectory();
    return wxID_CANCEL;
  }
  wxString GetDefaultDescription() const override { return "open dialog"; }

 private:
  wxString* m_folder;
};

class HandedSettings : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override { StartFrame({.size = wxSize(1200, 900)}); }
  // A grey image of a real scan's size (odd width, a height that is no multiple of 8) at
  // 300 dpi, made by ImageMagick, opened into a document of the running frame.
  COrbalonDoc* OpenGreyScan() {
    const std::string path = Path("grey.tif");
    const int made = orbtest::ShellExit("convert -size 1001x1500 gradient:white-black -colorspace Gray -depth 8 "
                                        "-units PixelsPerInch -density 300 -compress none '" + path + "'");
    if (made != 0) return nullptr;
    COrbalonDoc* doc = OpenSilently(path);
    orbtest::PumpUntil([] { return false; }, 30);
    return doc;
  }
};

TEST_F(HandedSettings, DocumentsAndViewsReachTheStoreTheirManagerWasGiven) {
  COrbalonDoc* doc = OpenGreyScan();
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->View());
  EXPECT_EQ(&manager_->Settings(), &settings_);
  EXPECT_EQ(&doc->Settings(), &settings_);
  EXPECT_EQ(&doc->View()->Settings(), &settings_);
  EXPECT_EQ(&frame_->Settings(), &settings_);
}

TEST_F(HandedSettings, SaveAsKeepsItsChoicesInTheStoreAndTheFileCarriesTheQuality) {
  COrbalonDoc* doc = OpenGreyScan();
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->WorkingImage()->kind, IK_GREY);
  settings_.misc.JpegQualityGrey = 100;
  const std::string target = Path("copy.jpg");
  int kind = 0;
  // A grey image's first type is JPEG: its quality is the grey JPEG's (kind 5).
  wxTEST_DIALOG(doc->ShowSaveAsDialog(), SaveAsReply(wxString::FromUTF8(target), 0), QualityReply(37, &kind));
  EXPECT_EQ(kind, 5);
  EXPECT_EQ(settings_.misc.JpegQualityGrey, 37);
  EXPECT_EQ(orb::TextField(settings_.misc.LastSaveAsPath), target);
  EXPECT_EQ(settings_.misc.LastSaveAsType, 1);
  EXPECT_EQ(settings_.misc.LastSaveAsKind, IK_GREY);
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(orbtest::Shell("identify -format '%m %Q %w %h %[colorspace]' '" + target + "'"), "JPEG 37 1001 1500 Gray");
  // The next save-as starts in the folder the store remembers.
  fs::create_directories(Path("kept"));
  orb::SetTextField(settings_.misc.LastSaveAsPath, Path("kept/earlier.jpg"));
  wxString folder;
  wxTEST_DIALOG(doc->ShowSaveAsDialog(), OpenFolderSeen(&folder));
  EXPECT_EQ(std::string(folder.utf8_str()), Path("kept"));
}

TEST_F(HandedSettings, FileOpenStartsInTheFolderTheStoreKeeps) {
  fs::create_directories(Path("scans"));
  orb::SetTextField(settings_.misc.OpenFolder, Path("scans"));
  wxString folder;
  wxCommandEvent open(wxEVT_MENU, wxID_OPEN);
  wxTEST_DIALOG(manager_->ProcessEvent(open), OpenFolderSeen(&folder));
  EXPECT_EQ(std::string(folder.utf8_str()), Path("scans"));
}

TEST_F(HandedSettings, RightClicksOnTheLensCycleTheZoomInTheStore) {
  settings_.misc.MagnifierShown = 1;
  settings_.misc.MagnifierZoom = 1;
  settings_.misc.MagnifierDiameter = 200;
  COrbalonDoc* doc = OpenGreyScan();
  ASSERT_TRUE(doc && doc->View());
  COrbalonView* view = doc->View();
  view->OnShowMagnifier();
  CLupeView* lens = view->Lupe();
  ASSERT_TRUE(lens && lens->IsShown());
  EXPECT_EQ(lens->Box().Width(), 200);
  // The cycle of the right button is 1, 2, 4, 1.
  for (int expected : {2, 4, 1}) {
    const orb::Rect box = lens->Box();
    view->OnRButtonDown(orb::Point{box.left + box.Width() / 2, box.top + box.Height() / 2});
    EXPECT_EQ(settings_.misc.MagnifierZoom, expected);
    ASSERT_TRUE(lens->Content());
    EXPECT_EQ(lens->Content()->width, 200);
  }
}

}  // namespace
