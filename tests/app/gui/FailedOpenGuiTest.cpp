// A file that cannot be opened leaves nothing behind in the frame: no document, no tab (no
// "unnamed" one, no empty image), and the window's title names no image; the user is told
// why. Every road to a document: File > Open's list, a drop on the frame, the document
// manager as the command line uses it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/mdi.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/gui/FileOpen.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/EngineHostGui.h"
#include "common/AppGlobals.h"
#include "common/LanguageModule.h"
#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/KeepMessageText.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace {

namespace fs = std::filesystem;

class FailedOpen : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    // The program's own way of telling the user: message boxes.
    saved_ = orb::Host();
    orb::gui::InstallEngineHost();
    StartFrame({.size = wxSize(1280, 800)});
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    orb::SetEngineHost(saved_);
  }
  orb::EngineHost saved_;

  // The tabs the frame's document area shows: the child frames in its client window (on
  // GTK a window holding the toolkit's notebook, not a wxNotebook) or on the frame.
  size_t Tabs() {
    size_t n = 0;
    for (wxWindow* parent : {static_cast<wxWindow*>(frame_), static_cast<wxWindow*>(frame_->GetClientWindow())}) {
      if (!parent) continue;
      for (wxWindow* w : parent->GetChildren()) {
        if (dynamic_cast<wxMDIChildFrame*>(w) && !w->IsBeingDeleted()) ++n;
      }
    }
    return n;
  }

  static wxArrayString One(const std::string& p) {
    wxArrayString a;
    a.Add(wxString::FromUTF8(p));
    return a;
  }
  struct Road {
    const char* name;
    std::function<void(const std::string&)> open;
  };
  std::vector<Road> Roads() {
    return {
        {"File > Open", [this](const std::string& p) { orb::gui::OpenImageFiles(manager_, One(p)); }},
        {"drop", [this](const std::string& p) { orb::gui::OpenDroppedFiles(manager_, One(p)); }},
        {"command line", [this](const std::string& p) { manager_->CreateDocument(wxString::FromUTF8(p), wxDOC_SILENT); }},
    };
  }
};

// A refused file opened while another image is still being read (the user picks a recent
// file while a large image opens) or while a batch step runs: the window of the refused one
// goes too, and the other open is not stopped.
TEST_F(FailedOpen, NothingIsLeftBehindWhileAnotherImageOpens) {
  orbtest::WriteFile(Path("text.tif"), "not an image at all\n");
  for (const char* name : {"missing.tif", "text.tif"}) {
    SCOPED_TRACE(name);
    orb::SetStatus(orb::StatusBit::Opening);
    CancelFlag = 0;
    wxString said;
    wxTEST_DIALOG(manager_->CreateDocument(wxString::FromUTF8(Path(name)), wxDOC_SILENT),
                  orbtest::KeepMessageText(&said, "why it cannot be opened"));
    EXPECT_EQ(CancelFlag.load(), 0) << "the other open was stopped";
    orb::ClearStatus(orb::StatusBit::Opening);
    EXPECT_NE(said.Find(wxString::FromUTF8(name)), wxNOT_FOUND) << said;
    orbtest::PumpUntil([this] { return Tabs() == 0 && manager_->GetDocumentsVector().empty(); }, 300);
    EXPECT_TRUE(manager_->GetDocumentsVector().empty());
    EXPECT_EQ(Tabs(), 0u);
  }
}

TEST_F(FailedOpen, NothingIsLeftBehindAndTheUserIsTold) {
  // Files that are no image this program can read.
  orbtest::WriteFile(Path("empty.png"), "");
  orbtest::WriteFile(Path("text.tif"), "not an image at all\n");
  orbtest::WriteFile(Path("signature.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "\x00\x00\x00\x0dIHDR");
  orbtest::WriteFile(Path("header.tif"), std::string("II*\0\x08\0\0\0", 8) + std::string(6, '\xff'));
  fs::create_directories(Path("folder.tif"));
  ASSERT_EQ(::mkfifo(Path("pipe.png").c_str(), 0600), 0);
  const char* files[] = {"missing.tif", "empty.png", "text.tif", "signature.png", "header.tif", "folder.tif", "pipe.png"};
  const wxString title = frame_->GetLabel();
  for (const Road& road : Roads()) {
    for (const char* name : files) {
      SCOPED_TRACE(std::string(road.name) + ": " + name);
      wxString said;
      wxTEST_DIALOG(road.open(Path(name)), orbtest::KeepMessageText(&said, "why it cannot be opened"));
      EXPECT_NE(said.Find(wxString::FromUTF8(name)), wxNOT_FOUND) << said;
      orbtest::PumpUntil([this] { return Tabs() == 0 && manager_->GetDocumentsVector().empty(); }, 300);
      EXPECT_TRUE(manager_->GetDocumentsVector().empty());
      EXPECT_EQ(Tabs(), 0u);
      EXPECT_EQ(frame_->GetLabel(), title);
    }
  }
}

// A file cut short opens with what could be read, and the user is told it is damaged: a
// PNG as a JPEG, in the same words, never "format not supported"; the document has the
// image's whole size and its tab.
TEST_F(FailedOpen, AFileCutShortOpensWithWhatCouldBeReadAndIsCalledDamaged) {
  const wxString unsupported = wxString::FromUTF8(orb::LoadString(201)).AfterFirst('%').Mid(1);
  std::map<std::string, wxString> said;
  for (const char* name : {"cut.jpg", "cut.png"}) {
    SCOPED_TRACE(name);
    const std::string whole = Path(std::string("whole-") + name), cut = Path(name);
    ASSERT_EQ(std::system(("convert -size 333x101 gradient:red-navy -attenuate 0.6 +noise Uniform -depth 8 '" + whole +
                           "'").c_str()),
              0);
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(whole) / 2);
    wxTEST_DIALOG(orb::gui::OpenImageFiles(manager_, One(cut)), orbtest::KeepMessageText(&said[name], "the damage"));
    EXPECT_NE(said[name].Find(wxString::FromUTF8(cut)), wxNOT_FOUND) << said[name];
    ASSERT_FALSE(unsupported.empty());
    EXPECT_EQ(said[name].Find(unsupported), wxNOT_FOUND) << said[name];
    ASSERT_EQ(manager_->GetDocumentsVector().size(), 1u) << said[name];
    auto* doc = dynamic_cast<COrbalonDoc*>(manager_->GetDocumentsVector()[0]);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->WorkingImage()->width, 333);
    EXPECT_EQ(doc->WorkingImage()->height, 101);
    EXPECT_TRUE(orbtest::PumpUntil([this] { return Tabs() == 1; }, 300)) << Tabs();
    EXPECT_TRUE(frame_->GetLabel().Contains(wxString::FromUTF8(name))) << frame_->GetLabel();
    manager_->CloseDocuments(true);
    orbtest::PumpUntil([this] { return Tabs() == 0 && manager_->GetDocumentsVector().empty(); }, 300);
  }
  wxString png = said["cut.png"], jpeg = said["cut.jpg"];
  png.Replace("cut.png", "NAME");
  jpeg.Replace("cut.jpg", "NAME");
  EXPECT_EQ(png, jpeg);
}

// The box that says why a file cannot be opened comes once its empty document has gone:
// nothing named "Scan: 0px x 0px" stands behind it.
class KeepDocumentsAtBox : public wxExpectModalBase<wxMessageDialog, KeepDocumentsAtBox> {
 public:
  KeepDocumentsAtBox(wxDocManager* manager, size_t* documents, wxString* said)
      : m_manager(manager), m_documents(documents), m_said(said) {}

 protected:
  int OnInvoked(wxMessageDialog* dlg) const override {
    *m_documents = m_manager->GetDocumentsVector().size();
    *m_said = dlg->GetMessage();
    return wxID_OK;
  }
  wxString GetDefaultDescription() const override { return "why the file cannot be opened"; }

 private:
  wxDocManager* m_manager;
  size_t* m_documents;
  wxString* m_said;
};

TEST_F(FailedOpen, TheBoxComesOnceTheEmptyDocumentHasGone) {
  orbtest::WriteFile(Path("garbage.tif"), std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\x5a'));
  orbtest::WriteFile(Path("text.tif"), "not an image at all\n");
  for (const Road& road : Roads()) {
    for (const char* name : {"garbage.tif", "text.tif"}) {
      SCOPED_TRACE(std::string(road.name) + ": " + name);
      size_t documents = 99;
      wxString said;
      wxTEST_DIALOG(road.open(Path(name)), KeepDocumentsAtBox(manager_, &documents, &said));
      EXPECT_NE(said.Find(wxString::FromUTF8(name)), wxNOT_FOUND) << said;
      EXPECT_EQ(documents, 0u) << said;
      EXPECT_TRUE(manager_->GetDocumentsVector().empty());
    }
  }
}

// A PNG of a few hundred bytes whose header claims 1000000 x 1000000 pixels: refused with
// what is wrong with it, the size it claims, not as a disk to clear; nothing is left behind.
std::string PngChunk(const char* type, const std::string& data) {
  std::string c;
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) c += static_cast<char>((n >> s) & 0xFF);
  const std::string body = std::string(type, 4) + data;
  c += body;
  const uint32_t crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) c += static_cast<char>((crc >> s) & 0xFF);
  return c;
}

// The file's few bytes cannot hold the 10^12 pixels its header claims, even deflated at best:
// the reader refuses it from its header, before any buffer or temporary file, as damaged.
TEST_F(FailedOpen, AHeaderClaimingAHugeImageItsFileCannotHoldIsRefusedAsDamaged) {
  std::string ihdr;
  for (uint32_t v : {1000000u, 1000000u})
    for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>((v >> s) & 0xFF);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  // A few rows' worth of compressed zeros.
  std::string raw(4096, '\0');
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  ASSERT_EQ(::compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                       static_cast<uLong>(raw.size())),
            Z_OK);
  packed.resize(packedSize);
  orbtest::WriteFile(Path("huge.png"), std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
                                           PngChunk("IDAT", packed) + PngChunk("IEND", ""));
  // An outside reader agrees about what the header says (ImageMagick's policy refuses it).
  std::string described;
  ASSERT_EQ(orbtest::ShellExit("file -b '" + Path("huge.png") + "'", &described), 0);
  ASSERT_NE(described.find("PNG image data, 1000000 x 1000000"), std::string::npos) << described;
  std::vector<wxString> said;
  class Keep : public wxModalDialogHook {
   public:
    explicit Keep(std::vector<wxString>* out) : out_(out) { Register(); }
    ~Keep() override { Unregister(); }

   protected:
    int Enter(wxDialog* d) override {
      if (auto* box = dynamic_cast<wxMessageDialog*>(d)) out_->push_back(box->GetMessage());
      return wxID_OK;
    }
    void Exit(wxDialog*) override {}

   private:
    std::vector<wxString>* out_;
  } keep(&said);
  orb::gui::OpenImageFiles(manager_, One(Path("huge.png")));
  ASSERT_FALSE(said.empty());
  EXPECT_TRUE(said[0].Contains("huge.png")) << said[0];
  EXPECT_TRUE(said[0].Contains("cannot be read")) << said[0];
  EXPECT_TRUE(said[0].Contains("damaged")) << said[0];
  for (const wxString& text : said) EXPECT_FALSE(text.Contains("not enough free disk space")) << text;
  orbtest::PumpUntil([this] { return Tabs() == 0 && manager_->GetDocumentsVector().empty(); }, 300);
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
}

}  // namespace
