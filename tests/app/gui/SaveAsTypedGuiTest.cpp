// Save As in the running frame as a user meets it: the extension typed with the name picks
// the file type (or the dialog says why it cannot); afterwards the document is the new file
// (its title, its tab and the main window name it) and closing it asks nothing more, while
// the old file stays as it was.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <filesystem>
#include <string>

#include "app/gui/OrbalonDoc.h"
#include "app/gui/OutputOptionDlgs.h"
#include "engine/ImageState.h"
#include "engine/Settings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/KeepMessageText.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/SaveAsReplies.h"

namespace {

namespace fs = std::filesystem;
using orbtest::QualityReply;
using orbtest::SaveAsReply;
using orbtest::Shell;

// Counts the modal boxes shown while it is registered, answering each with Cancel.
class NoBoxes : public wxModalDialogHook {
 public:
  int shown = 0;

 protected:
  int Enter(wxDialog*) override {
    ++shown;
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

class SaveAsTyped : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override { StartFrame({.size = wxSize(1280, 800)}); }

  // An image ImageMagick makes: 333 x 71 pixels, an odd width, of the kind `options` ask for.
  COrbalonDoc* Make(const std::string& name, const std::string& options) {
    const std::string path = Path(name);
    EXPECT_EQ(std::system(("convert -size 333x71 gradient:red-blue " + options + " '" + path + "'").c_str()), 0);
    COrbalonDoc* doc = OpenSilently(path);
    orbtest::PumpUntil([] { return false; }, 30);
    return doc;
  }
  std::string Md5(const std::string& path) { return Shell("md5sum < '" + path + "'"); }
};

TEST_F(SaveAsTyped, TheTypedExtensionPicksTheTypeAndTheDocumentBecomesTheNewFile) {
  struct Case {
    const char* source;
    const char* options;  // ImageMagick's: the kind of image
    const char* typed;
    bool quality;         // the type asks for a quality first
    const char* identify; // what an outside reader says the new file is (a PDF: its image's coding)
  };
  const Case cases[] = {
      {"colour.tif", "-depth 8", "photo.jpg", true, "JPEG 333 71 sRGB"},
      {"colour2.tif", "-depth 8", "photo.png", false, "PNG 333 71 sRGB"},
      {"grey.tif", "-colorspace Gray -depth 8", "grey.pdf", true, "jpeg"},
      {"grey2.png", "-colorspace Gray -depth 8", "grey2.tiff", false, "TIFF 333 71 Gray"},
      {"pal16.png", "-colors 16 -type Palette", "pal16.tif", false, "TIFF 333 71"},
      {"pal256.tif", "-colors 200 -type Palette", "pal256.png", false, "PNG 333 71"},
      {"bw.png", "-colorspace gray -threshold 50% -depth 1 -type bilevel", "bw.pdf", false, "ccitt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    COrbalonDoc* doc = Make(c.source, c.options);
    ASSERT_TRUE(doc);
    const std::string before = Md5(Path(c.source));
    // A version a tool made: the document has something to save.
    doc->WorkingImage()->edited = 1;
    int shown = -1;
    const SaveAsReply answer({.path = wxString::FromUTF8(Path(c.typed)), .shownType = &shown});
    if (c.quality) {
      wxTEST_DIALOG(doc->ShowSaveAsDialog(), answer, QualityReply());
    } else {
      wxTEST_DIALOG(doc->ShowSaveAsDialog(), answer);
    }
    ASSERT_TRUE(fs::exists(Path(c.typed))) << "shown type " << shown;
    const std::string ext = fs::path(c.typed).extension().string();
    if (ext == ".pdf") {
      const std::string list = Shell("pdfimages -list '" + Path(c.typed) + "' 2>&1");
      EXPECT_NE(list.find("333    71"), std::string::npos) << list;
      EXPECT_NE(list.find(c.identify), std::string::npos) << list;
    } else {
      EXPECT_EQ(Shell("identify -format '%m %w %h %[colorspace]' '" + Path(c.typed) + "'").rfind(c.identify, 0), 0u)
          << Shell("identify -format '%m %w %h %[colorspace]' '" + Path(c.typed) + "'");
    }
    // The document is the new file now; the old one is untouched.
    EXPECT_EQ(doc->FileImage()->sourcePath, Path(c.typed));
    EXPECT_EQ(doc->WorkingImage(), doc->FileImage());
    const wxString name = wxString::FromUTF8(c.typed);
    EXPECT_TRUE(doc->GetTitle().Contains(name)) << doc->GetTitle();
    ASSERT_TRUE(doc->View() && doc->View()->GetFrame());
    EXPECT_TRUE(doc->View()->GetFrame()->GetLabel().Contains(name)) << doc->View()->GetFrame()->GetLabel();
    EXPECT_TRUE(frame_->GetLabel().Contains(name)) << frame_->GetLabel();
    EXPECT_EQ(Md5(Path(c.source)), before);
    // Closing asks nothing: a box shown here is counted (and answered Cancel).
    NoBoxes boxes;
    boxes.Register();
    const bool closed = manager_->CloseDocument(doc);
    boxes.Unregister();
    EXPECT_EQ(boxes.shown, 0);
    EXPECT_TRUE(closed);
    orbtest::PumpUntil([this] { return manager_->GetDocumentsVector().empty(); });
  }
}

TEST_F(SaveAsTyped, AnExtensionNoTypeOfTheImageTakesIsRefusedWithTheTypesOffered) {
  struct Case {
    const char* source;
    const char* options;
    const char* typed;
  };
  const Case cases[] = {
      {"bw.tif", "-colorspace gray -threshold 50% -depth 1 -type bilevel", "bw.jpg"},
      {"grey.tif", "-colorspace Gray -depth 8", "grey.jp2"},
      {"pal.png", "-colors 16 -type Palette", "pal.jpeg"},
      {"colour.tif", "-depth 8", "colour.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    COrbalonDoc* doc = Make(c.source, c.options);
    ASSERT_TRUE(doc);
    doc->SetDiscardChanges(true);
    int shown = -1;
    wxString said;
    // The refusal, then the dialog again with the typed name in it: Cancel.
    wxString again;
    const wxString typed = wxString::FromUTF8(Path(c.typed));
    wxTEST_DIALOG(doc->ShowSaveAsDialog(), SaveAsReply({.path = typed, .shownType = &shown}),
                  orbtest::KeepMessageText(&said, "the refusal"), wxExpectModal<wxFileDialog>(typed, wxID_CANCEL));
    const std::string ext = fs::path(c.typed).extension().string();
    EXPECT_NE(said.Find(wxString::FromUTF8(ext)), wxNOT_FOUND) << said;
    // It names the types the image can be saved as.
    EXPECT_NE(said.Find("TIFF"), wxNOT_FOUND) << said;
    EXPECT_FALSE(fs::exists(Path(c.typed)));
    EXPECT_EQ(doc->FileImage()->sourcePath, Path(c.source));
    manager_->CloseDocument(doc, true);
    orbtest::PumpUntil([this] { return manager_->GetDocumentsVector().empty(); });
  }
}

}  // namespace
