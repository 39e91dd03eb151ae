// A batch run in the program's own frame tells how it ended: how many images were done,
// failed and deleted, and where the log is; a run in which every image failed says why.
// A missing image or an empty entry is named as such; a held image shows its name and its
// place in the batch, with its answers above the main window. Files are read back by
// ImageMagick.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <sys/mount.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gui/OrbalonDoc.h"
#include "app/gui/BatchCommands.h"
#include "app/gui/EngineHostGui.h"
#include "common/AppGlobals.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "common/gui/Resources.h"
#include "engine/Settings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/KeepMessageText.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/MessageBoxes.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Shell;

class BatchEnd : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    // The program's own way of telling the user: message boxes.
    saved_ = orb::Host();
    orb::gui::InstallEngineHost();
    fs::create_directories(files_.path() / "work");
    StartFrame({.size = wxSize(1280, 800), .tempFolder = files_.path() / "work"});
    cmds_ = orb::gui::GetBatchCommands();
    ASSERT_TRUE(cmds_);
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    g_bBatchMode = 0;
    orb::SetEngineHost(saved_);
  }
  orb::EngineHost saved_;
  std::string Grey(const std::string& name) {
    const std::string p = (files_.path() / name).string();
    EXPECT_EQ(std::system(("convert -size 51x33 gradient:white-black -colorspace Gray -depth 8 '" + p + "'").c_str()), 0);
    return p;
  }
  std::string Batch(const std::string& name, const std::string& general, const std::vector<std::string>& files) {
    std::string text = "[General]\n" + general + "[Files]\n";
    for (size_t i = 0; i < files.size(); ++i) text += "File" + std::to_string(i) + "=" + files[i] + "\n";
    text += "[Invert]\nInvert=True\n";
    const std::string bch = (files_.path() / name).string();
    orbtest::WriteFile(bch, text);
    return bch;
  }
  bool RunToEnd() { return orbtest::PumpUntil([&] { return !cmds_->Run().Active() && !cmds_->Holding(); }, 30000); }
  wxString Note() {
    wxWindow* note = cmds_->EndNote();
    EXPECT_TRUE(note && note->IsShown()) << "no note at the end of the run";
    return wxString::FromUTF8(cmds_->EndNoteText());
  }

  orb::gui::BatchCommands* cmds_ = nullptr;
};

TEST_F(BatchEnd, TheEndSaysWhatWasDoneFailedAndDeletedAndWhereTheLogIs) {
  const std::string a = Grey("a.tif"), b = Grey("b.tif");
  const fs::path out = files_.path() / "out";
  fs::create_directories(out);
  const std::string missing = (files_.path() / "gone.tif").string();
  const std::string bch = Batch("job.bch",
                                "HoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                                    "\nSaveAsFormat=png\nDeleteOriginalFiles=1\n",
                                {a, missing, "", b});
  cmds_->ProcessFiles({bch}, false);
  ASSERT_TRUE(RunToEnd());
  const wxString note = Note();
  EXPECT_NE(note.Find("2 of 4 images done, 2 failed, 2 originals deleted"), wxNOT_FOUND) << note;
  const std::string log = (files_.path() / "job.log").string();
  EXPECT_NE(note.Find(wxString::FromUTF8(log)), wxNOT_FOUND) << note;
  EXPECT_EQ(note.Find("None of the images"), wxNOT_FOUND) << note;
  // What the note counts is what happened: two PNGs, their sources gone.
  for (const char* name : {"a.png", "b.png"}) {
    EXPECT_EQ(Shell("identify -format '%m %wx%h' '" + (out / name).string() + "'"), "PNG 51x33") << name;
  }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  // The log names the missing image and the empty entry for what they are.
  const std::string text = orbtest::ReadFile(log);
  EXPECT_NE(text.find("Processing " + missing +
                      "\r\n\tERROR: Unable to open or determine the format of this image\r\n\tThe image does not exist\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tThis entry of the batch file is empty: it names no image\r\n"), std::string::npos) << text;
}

// Seven images of every sort a folder holds: two good ones, a CMYK TIFF, a PNG cut in half,
// an empty file, a black and white TIFF (no JPEG for it: saved as a TIFF) and a missing one.
// The half PNG's result holds only what could be read: the end counts it apart, never as
// done, and its source stays.
TEST_F(BatchEnd, AResultOfADamagedSourceIsCountedApartAndItsSourceStays) {
  const fs::path out = files_.path() / "out";
  fs::create_directories(out);
  const std::string good1 = Grey("good1.tif"), good2 = Grey("good2.tif");
  const auto make = [&](const std::string& name, const std::string& how) {
    const std::string p = (files_.path() / name).string();
    EXPECT_EQ(std::system(("convert " + how + " '" + p + "'").c_str()), 0) << name;
    return p;
  };
  const std::string cmyk = make("cmyk.tif", "-size 31x17 xc:red -colorspace CMYK -compress none");
  const std::string half = make("half.png", "-seed 3 -size 301x203 plasma: -depth 8");
  fs::resize_file(half, fs::file_size(half) / 2);
  const std::string empty = (files_.path() / "empty.png").string();
  orbtest::WriteFile(empty, "");
  const std::string bw =
      make("bw.tif", "-size 45x21 xc:white -fill black -draw 'rectangle 3,3 20,15' -monochrome -depth 1");
  const std::string missing = (files_.path() / "missing.tif").string();
  const std::string bch = Batch("seven.bch",
                                "HoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                                    "\nSaveAsFormat=jpg\nDeleteOriginalFiles=1\n",
                                {good1, cmyk, half, empty, bw, missing, good2});
  cmds_->ProcessFiles({bch}, false);
  ASSERT_TRUE(RunToEnd());
  const wxString note = Note();
  EXPECT_NE(note.Find("3 of 7 images done, 3 failed, 2 originals deleted. 1 saved from a damaged source"), wxNOT_FOUND)
      << note;
  EXPECT_TRUE(fs::exists(half)) << "the damaged source was deleted";
  EXPECT_EQ(Shell("identify -format '%m %wx%h' '" + (out / "half.jpg").string() + "'"), "JPEG 301x203");
  EXPECT_EQ(Shell("identify -format '%m' '" + (out / "bw.tif").string() + "'"), "TIFF");
  EXPECT_FALSE(fs::exists(good1));
  EXPECT_FALSE(fs::exists(good2));
  const std::string log = orbtest::ReadFile(files_.path() / "seven.log");
  EXPECT_NE(log.find("\tImage saved as " + (out / "half.jpg").string() +
                     "\r\n\tThe saved image holds only what could be read of the damaged source\r\n"
                     "\tOriginal image NOT deleted: it is damaged\r\n"),
            std::string::npos)
      << log;
}

TEST_F(BatchEnd, ARunInWhichEveryImageFailedSaysWhy) {
  // Without a log each image's trouble is told as it happens, naming it.
  const std::string missing = (files_.path() / "gone.tif").string();
  const std::string junk = (files_.path() / "junk.tif").string();
  orbtest::WriteFile(junk, "no image here");
  const std::string bch = Batch("bad.bch", "HoldForQC=0\nCreateLog=0\n", {missing, "", junk});
  wxString first, second, third;
  wxTEST_DIALOG(
      {
        cmds_->ProcessFiles({bch}, false);
        RunToEnd();
      },
      orbtest::KeepMessageText(&first, "the missing image"), orbtest::KeepMessageText(&second, "the empty entry"),
      orbtest::KeepMessageText(&third, "the file that is no image"));
  EXPECT_NE(first.Find(wxString::FromUTF8(missing)), wxNOT_FOUND) << first;
  EXPECT_NE(first.Find("does not exist"), wxNOT_FOUND) << first;
  EXPECT_NE(second.Find("empty"), wxNOT_FOUND) << second;
  EXPECT_NE(third.Find(wxString::FromUTF8(junk)), wxNOT_FOUND) << third;
  const wxString note = Note();
  EXPECT_NE(note.Find("0 of 3 images done, 3 failed"), wxNOT_FOUND) << note;
  EXPECT_NE(note.Find("none of them could be opened or read"), wxNOT_FOUND) << note;
}

TEST_F(BatchEnd, ResultsThatCannotBeWrittenAreTheReasonGiven) {
  const std::string a = Grey("a.tif"), b = Grey("b.tif");
  // The folder for the results lies below a plain file: nothing can be written there.
  orbtest::WriteFile(files_.path() / "plain", "x");
  const std::string bch =
      Batch("nowhere.bch", "HoldForQC=0\nCreateLog=1\nSaveAsLocation=" + (files_.path() / "plain" / "out").string() +
                               "\nSaveAsFormat=png\nDeleteOriginalFiles=1\n",
            {a, b});
  cmds_->ProcessFiles({bch}, false);
  ASSERT_TRUE(RunToEnd());
  const wxString note = Note();
  EXPECT_NE(note.Find("0 of 2 images done, 2 failed, 0 originals deleted"), wxNOT_FOUND) << note;
  EXPECT_NE(note.Find("could not be written"), wxNOT_FOUND) << note;
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
}

// The working folder, where each pass writes its result first, cannot be written (it does
// not exist; it is read-only): every image is counted as failed for that reason, the disk
// is not blamed, the log gives the folder, and every source stays. Mounting the read-only
// folder needs root; without it that case is left out.
TEST_F(BatchEnd, AWorkingFolderThatCannotBeWrittenFailsEveryImageForThatReason) {
  const fs::path readOnly = files_.path() / "read-only";
  fs::create_directories(readOnly);
  const bool mounted = ::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
  struct Unmount {
    fs::path at;
    bool on;
    ~Unmount() {
      if (on) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{readOnly, mounted};
  std::vector<std::string> folders = {"/nonexistent/dir"};
  if (mounted) folders.push_back(readOnly.string());
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    orb::SetTempFilesFolder(folder);
    const std::string a = Grey("a.tif"), b = Grey("b.tif");
    const fs::path out = files_.path() / "out";
    fs::create_directories(out);
    const std::string bch = Batch("work.bch",
                                  "HoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                                      "\nSaveAsFormat=png\nDeleteOriginalFiles=1\n",
                                  {a, b});
    fs::remove(files_.path() / "work.log");
    cmds_->ProcessFiles({bch}, false);
    ASSERT_TRUE(RunToEnd());
    const wxString note = Note();
    EXPECT_NE(note.Find("0 of 2 images done, 2 failed, 0 originals deleted"), wxNOT_FOUND) << note;
    EXPECT_NE(note.Find("could not be written"), wxNOT_FOUND) << note;
    EXPECT_EQ(note.Find("disk is full"), wxNOT_FOUND) << note;
    const std::string log = orbtest::ReadFile(files_.path() / "work.log");
    size_t said = 0;
    for (size_t at = 0; (at = log.find("\tERROR: The result could not be written to " + folder, at)) != std::string::npos;
         ++at)
      ++said;
    EXPECT_EQ(said, 2u) << log;
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fs::is_empty(out));
  }
  orb::SetTempFilesFolder((files_.path() / "work").string());
}

// A small file system of its own at `at`, filled up; unmounted when it goes. Mounting needs
// root: `mounted` tells whether it could be made.
struct FullDisk {
  explicit FullDisk(const fs::path& where, const std::vector<std::string>& before = {}) : at(where) {
    fs::create_directories(at);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted) return;
    for (const std::string& from : before) fs::copy_file(from, at / fs::path(from).filename());
    // A file grows until the disk refuses more.
    FILE* f = std::fopen((at / "filler").c_str(), "wb");
    if (!f) return;
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  ~FullDisk() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  std::vector<std::string> Left(const std::vector<std::string>& kept) const {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(at)) {
      const std::string name = e.path().filename().string();
      if (name != "filler" && std::find(kept.begin(), kept.end(), name) == kept.end()) left.push_back(name);
    }
    return left;
  }
  fs::path at;
  bool mounted = false;
};

// Results go to a disk that is full, as new files or over their sources: the end says so and
// what to do, the log says for each image that the disk is full and which file could not be
// written, nothing is deleted or changed and no part of a result is left behind.
TEST_F(BatchEnd, ARunOnAFullDiskSaysTheDiskIsFullAndWhere) {
  struct Case {
    const char* name;
    bool overSource;
  } const cases[] = {{"as new files", false}, {"over the sources", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = Grey("a.tif"), b = Grey("b.tif");
    const std::string aBytes = orbtest::ReadFile(a);
    FullDisk full(files_.path() / (c.overSource ? "full-sources" : "full"), c.overSource ? std::vector{a, b}
                                                                                       : std::vector<std::string>{});
    if (!full.mounted) GTEST_SKIP() << "cannot mount a small file system";
    const std::string fa = (full.at / "a.tif").string(), fb = (full.at / "b.tif").string();
    const std::string bch =
        c.overSource ? Batch("full.bch", "HoldForQC=0\nCreateLog=1\n", {fa, fb})
                     : Batch("full.bch",
                             "HoldForQC=0\nCreateLog=1\nSaveAsLocation=" + full.at.string() +
                                 "\nSaveAsFormat=png\nDeleteOriginalFiles=1\n",
                             {a, b});
    fs::remove(files_.path() / "full.log");
    // Whatever boxes the run shows on the way are answered.
    class AnswerAll : public wxModalDialogHook {
     protected:
      int Enter(wxDialog*) override { return wxID_OK; }
      void Exit(wxDialog*) override {}
    } answers;
    answers.Register();
    cmds_->ProcessFiles({bch}, false);
    const bool ended = RunToEnd();
    answers.Unregister();
    ASSERT_TRUE(ended);
    const wxString note = Note();
    EXPECT_NE(note.Find("0 of 2 images done, 2 failed, 0 originals deleted"), wxNOT_FOUND) << note;
    EXPECT_NE(note.Find("the disk is full"), wxNOT_FOUND) << note;
    const std::string log = orbtest::ReadFile(files_.path() / "full.log");
    for (const char* name : {"a", "b"}) {
      const std::string said =
          c.overSource ? "\tERROR: The disk is full: the image could not be saved over " + (full.at / name).string() +
                             ".tif; it was left as it was\r\n"
                       : "\tERROR: The disk is full: the image could not be saved as " + (full.at / name).string() +
                             ".png\r\n";
      EXPECT_NE(log.find(said), std::string::npos) << name << "\n" << log;
    }
    EXPECT_EQ(log.find("Unable to save"), std::string::npos) << log;
    if (c.overSource) {
      EXPECT_EQ(orbtest::ReadFile(fa), aBytes);
      EXPECT_TRUE(full.Left({"a.tif", "b.tif"}).empty()) << full.Left({"a.tif", "b.tif"}).front();
    } else {
      EXPECT_EQ(orbtest::ReadFile(a), aBytes);
      EXPECT_TRUE(fs::exists(b));
      EXPECT_TRUE(full.Left({}).empty()) << full.Left({}).front();
    }
  }
}

// The frame's own save over an image on a full disk says the same as the batch: the disk is
// full, and which file; the file and the document stay as they were.
TEST_F(BatchEnd, TheFramesSaveOnAFullDiskSaysTheDiskIsFullAndWhere) {
  const std::string a = Grey("a.tif");
  FullDisk full(files_.path() / "full-frame", {a});
  if (!full.mounted) GTEST_SKIP() << "cannot mount a small file system";
  const std::string fa = (full.at / "a.tif").string();
  const std::string before = orbtest::ReadFile(fa);
  COrbalonDoc* doc = OpenSilently(fa);
  ASSERT_TRUE(doc);
  doc->WorkingImage()->edited = 1;
  orbtest::MessageBoxes boxes;
  EXPECT_FALSE(doc->Save());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_TRUE(boxes.texts[0].StartsWith("The disk is full: the image could not be written to " +
                                        wxString::FromUTF8(fa) + "."))
      << boxes.texts[0];
  EXPECT_EQ(orbtest::ReadFile(fa), before);
  EXPECT_EQ(doc->WorkingImage()->edited, 1);
  EXPECT_TRUE(full.Left({"a.tif"}).empty()) << full.Left({"a.tif"}).front();
}

// A run that ends while a dialog is open (the setup of the next batch file) shows its note
// above that dialog and usable there, also when an earlier run's note was made before the
// dialog opened.
TEST_F(BatchEnd, TheEndNoteComesAboveTheDialogOpenWhenTheRunEnds) {
  const fs::path out = files_.path() / "out";
  fs::create_directories(out);
  const std::string a = Grey("a.tif");
  const std::string first = Batch("first.bch", "HoldForQC=0\nSaveAsLocation=" + out.string() + "\nSaveAsFormat=png\n", {a});
  cmds_->ProcessFiles({first}, false);
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(cmds_->EndNote() && cmds_->EndNote()->IsShown());
  cmds_->EndNote()->Hide();
  const std::string b = Grey("b.tif");
  const std::string second = Batch("second.bch", "HoldForQC=0\nSaveAsLocation=" + out.string() + "\nSaveAsFormat=png\n", {b});
  wxDialog setup(frame_, wxID_ANY, "Batch File Setup", wxDefaultPosition, wxSize(420, 300));
  bool started = false, ended = false;
  wxWindow* owner = nullptr;
  bool shown = false, enabled = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!started) {
      started = true;
      cmds_->ProcessFiles({second}, false);
      return;
    }
    if (ended || cmds_->Run().Active()) return;
    wxWindow* note = cmds_->EndNote();
    if (!note || !note->IsShown()) return;
    ended = true;
    owner = note->GetParent();
    shown = note->IsShownOnScreen();
    enabled = note->IsEnabled() && note->FindWindow(wxID_OK) && note->FindWindow(wxID_OK)->IsEnabled();
    setup.EndModal(wxID_OK);
  });
  timer.Start(20);
  wxTimer giveUp;
  giveUp.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { setup.EndModal(wxID_CANCEL); });
  giveUp.StartOnce(30000);
  setup.ShowModal();
  timer.Stop();
  giveUp.Stop();
  ASSERT_TRUE(ended) << "the run did not end while the dialog was open";
  EXPECT_EQ(owner, &setup);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(enabled);
}

TEST_F(BatchEnd, AHeldImageShowsItsNameAndPlaceWithItsAnswersOverTheMainWindow) {
  const std::string a = Grey("a.tif"), b = Grey("b.tif"), c = Grey("c.tif");
  const std::string bch = Batch("look.bch", "HoldForQC=1\n", {a, b, c});
  cmds_->ProcessFiles({bch}, false);
  const char* names[] = {"a.tif", "b.tif", "c.tif"};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(orbtest::PumpUntil([&] { return cmds_->Holding(); }, 20000));
    orbtest::PumpUntil([] { return false; }, 20);
    wxWindow* bar = cmds_->HoldBarWindow();
    ASSERT_TRUE(bar && bar->IsShown());
    const wxString place = wxString::Format("%s: image %d of 3", names[n - 1], n);
    EXPECT_NE(bar->GetLabel().Find(place), wxNOT_FOUND) << bar->GetLabel();
    EXPECT_TRUE(wxWindow::FindWindowByLabel(place, bar)) << "the bar itself names the image";
    EXPECT_EQ(bar->GetParent(), frame_);
    EXPECT_TRUE(bar->HasFlag(wxFRAME_FLOAT_ON_PARENT));
    EXPECT_TRUE(bar->HasFlag(wxSTAY_ON_TOP));
    EXPECT_TRUE(frame_->GetScreenRect().Contains(bar->GetScreenRect())) << "the answers lie over the main window";
    // Save the first, discard the others.
    const int answer = n == 1 ? orb::gui::kStrHoldSave : orb::gui::kStrHoldDiscard;
    auto* button = wxDynamicCast(wxWindow::FindWindowByLabel(orb::gui::Str(answer), bar), wxButton);
    ASSERT_TRUE(button);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
  }
  ASSERT_TRUE(RunToEnd());
  const wxString note = Note();
  EXPECT_NE(note.Find("1 of 3 images done, 0 failed"), wxNOT_FOUND) << note;
}

}  // namespace
