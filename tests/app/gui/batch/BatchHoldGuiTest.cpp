// A batch that holds each result for inspection, in the program's own frame: the run stops
// with the processed image open and the source untouched; the user's answer (save over the
// source, discard, or simply closing the window) goes on with the next file, and the last
// answer ends the run. Nothing is logged and nothing else is written. Files are read back by
// ImageMagick.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/BatchCommands.h"
#include "common/AppGlobals.h"
#include "common/gui/Resources.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "engine/EngineHost.h"
#include "engine/ImageState.h"
#include "tests/common/TestUtil.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Shell;

// The RGB values of an image file, as ImageMagick reads them (palette and bilevel images
// by their colours).
std::string Rgb(const std::string& path) { return Shell("convert '" + path + "' -depth 8 rgb:- | md5sum"); }

// The grey values of an image file, as ImageMagick reads them.
std::string Pixels(const std::string& path) { return Shell("convert '" + path + "' -depth 8 gray:- | md5sum"); }

class BatchHold : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    fs::create_directories(files_.path() / "work");
    StartFrame({.size = wxSize(1000, 700), .tempFolder = files_.path() / "work"});
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    g_bBatchMode = 0;
  }
  std::string Grey(const std::string& name, const char* plan) {
    const std::string p = (files_.path() / name).string();
    EXPECT_EQ(std::system(("convert " + std::string(plan) + " -colorspace Gray -depth 8 -compress none '" + p + "'")
                              .c_str()),
              0);
    return p;
  }
  // The document the run holds, once it holds one.
  COrbalonDoc* WaitHeld(orb::gui::BatchCommands* cmds) {
    if (!orbtest::PumpUntil([&] { return cmds->Holding(); }, 20000)) return nullptr;
    const auto docs = manager_->GetDocumentsVector();
    return docs.size() == 1 ? wxDynamicCast(docs[0], COrbalonDoc) : nullptr;
  }

  // Presses one of the hold bar's buttons as the user does; false when it is not there to
  // be pressed (hidden or greyed).
  bool Press(int labelId) {
    auto* b = wxDynamicCast(wxWindow::FindWindowByLabel(orb::gui::Str(labelId)), wxButton);
    if (!b) return false;
    orbtest::PumpUntil([] { return false; }, 10);  // menu and button states follow the idle time
    b->UpdateWindowUI();
    if (!b->IsShownOnScreen() || !b->IsEnabled()) return false;
    wxCommandEvent click(wxEVT_BUTTON, b->GetId());
    click.SetEventObject(b);
    b->ProcessWindowEvent(click);
    return true;
  }
};

TEST_F(BatchHold, EachResultWaitsForTheUserAndTheAnswerGoesOn) {
  const std::string a = Grey("a.tif", "-size 50x40 gradient:white-black");
  const std::string b = Grey("b.tif", "-size 50x40 gradient:black-white");
  const std::string c = Grey("c.tif", "-size 30x20 xc:gray30");
  const std::string aInverted = Shell("convert '" + a + "' -negate -depth 8 gray:- | md5sum");
  const std::string bBefore = Pixels(b), cBefore = Pixels(c);
  const std::string bch = (files_.path() / "inspect.bch").string();
  // A log is asked for, but a held batch writes none.
  orbtest::WriteFile(bch, "[General]\nHoldForQC=1\nCreateLog=1\nSaveAsFormat=png\n[Files]\nFile0=" + a +
                              "\nFile1=" + b + "\nFile2=" + c + "\n[Invert]\nInvert=True\n");
  orb::gui::BatchCommands* cmds = orb::gui::GetBatchCommands();
  ASSERT_TRUE(cmds);
  cmds->ProcessFiles({bch}, false);

  // First file: held with the inverted image as its working version, the file untouched.
  COrbalonDoc* held = WaitHeld(cmds);
  ASSERT_TRUE(held);
  EXPECT_EQ(g_bBatchMode.load(), 1);
  EXPECT_EQ(held->FileImage()->sourcePath, a);
  EXPECT_NE(held->WorkingImage(), held->FileImage()) << "the result is the working image";
  EXPECT_NE(Pixels(a), aInverted) << "nothing is saved before the user says so";
  // It stays held while the program handles its messages.
  orbtest::PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(cmds->Holding());
  EXPECT_EQ(manager_->GetDocumentsVector().size(), 1u);

  // Save: the result goes over the source, and the next file is held.
  ASSERT_TRUE(Press(orb::gui::kStrHoldSave));
  held = WaitHeld(cmds);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->FileImage()->sourcePath, b);
  EXPECT_EQ(Pixels(a), aInverted);
  EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + a + "'"), "Grayscale 50x40");

  // Discard: the source stays as it was.
  ASSERT_TRUE(Press(orb::gui::kStrHoldDiscard));
  held = WaitHeld(cmds);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->FileImage()->sourcePath, c);
  EXPECT_EQ(Pixels(b), bBefore);

  // The user closes the window, refusing to save: the run goes on, here to its end.
  wxTEST_DIALOG(manager_->CloseDocument(held), wxExpectModal<wxMessageDialog>(wxID_NO).Optional());
  ASSERT_TRUE(orbtest::PumpUntil([&] { return !cmds->Run().Active() && !cmds->Holding(); }, 20000));
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_EQ(g_bBatchMode.load(), 0);
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  EXPECT_EQ(Pixels(c), cBefore);
  EXPECT_FALSE(fs::exists(files_.path() / "inspect.log"));
  for (const char* name : {"a.png", "b.png", "c.png"}) EXPECT_FALSE(fs::exists(files_.path() / name)) << name;
  EXPECT_TRUE(fs::is_empty(files_.path() / "work")) << "temporaries left behind";
}

// An answer that comes after the user closed the held document some other way (a click on
// the hold bar queued behind the close) finds the document gone: nothing is saved, the source
// is untouched and the run goes on to its end.
TEST_F(BatchHold, AnAnswerAfterTheHeldDocumentClosedFindsItGone) {
  const std::string a = Grey("late.tif", "-size 31x17 gradient:white-black");
  const std::string before = Pixels(a);
  const std::string bch = (files_.path() / "late.bch").string();
  orbtest::WriteFile(bch, "[General]\nHoldForQC=1\n[Files]\nFile0=" + a + "\n[Invert]\nInvert=True\n");
  orb::gui::BatchCommands* cmds = orb::gui::GetBatchCommands();
  ASSERT_TRUE(cmds);
  cmds->ProcessFiles({bch}, false);
  COrbalonDoc* held = WaitHeld(cmds);
  ASSERT_TRUE(held);
  wxTEST_DIALOG(manager_->CloseDocument(held), wxExpectModal<wxMessageDialog>(wxID_NO).Optional());
  ASSERT_TRUE(manager_->GetDocumentsVector().empty());
  cmds->SaveHeld();  // before the run has seen the close
  ASSERT_TRUE(orbtest::PumpUntil([&] { return !cmds->Run().Active() && !cmds->Holding(); }, 20000));
  EXPECT_EQ(Pixels(a), before);
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  EXPECT_EQ(g_bBatchMode.load(), 0);
}

TEST_F(BatchHold, AnUnreadableFileIsSkippedWithoutAWindow) {
  const std::string bad = (files_.path() / "bad.tif").string();
  orbtest::WriteFile(bad, "no image here");
  const std::string good = Grey("good.tif", "-size 20x10 xc:gray40");
  const std::string bch = (files_.path() / "skip.bch").string();
  orbtest::WriteFile(bch, "[General]\nHoldForQC=1\n[Files]\nFile0=" + bad + "\nFile1=" + good +
                              "\n[Mirror]\nMirror=True\n");
  orb::gui::BatchCommands* cmds = orb::gui::GetBatchCommands();
  ASSERT_TRUE(cmds);
  // Without a log the unreadable file is told in a message box, answered here.
  COrbalonDoc* held = nullptr;
  wxTEST_DIALOG({
    cmds->ProcessFiles({bch}, false);
    held = WaitHeld(cmds);
  }, wxExpectModal<wxMessageDialog>(wxID_OK).Optional());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->FileImage()->sourcePath, good);
  cmds->DiscardHeld();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return !cmds->Run().Active(); }, 20000));
  EXPECT_EQ(g_bBatchMode.load(), 0);
  EXPECT_TRUE(fs::exists(bad));
}

// Started as "orbalon x.bch" starts it, a held batch of four files of every kind (odd and
// even widths) answered Save, Discard, Save, Discard: each answer closes its document once,
// so exactly one next-file message follows, one file is held at a time, nothing is told,
// and the outside editor and indexer run once a file, on the file that stays.
TEST_F(BatchHold, EachAnswerClosesOnceAndTheNextFileIsHeldAlone) {
  struct Source {
    std::string name, make;
  };
  const std::vector<Source> sources = {
      {"grey37.tif", "-size 37x23 gradient:white-black -colorspace Gray -depth 8"},
      {"colour38.tif", "-size 38x20 xc: -sparse-color bilinear '0,0 red 37,0 yellow 0,19 blue 37,19 black' -depth 8"},
      // Through an 8-bit PNG palette, so that its colours are the 8-bit ones a palette holds.
      {"palette37.tif", "-size 37x21 xc: -sparse-color bilinear '0,0 red 36,0 lime 0,20 blue 36,20 white' "
                        "-colors 200 -depth 8 png8:- | convert png:- -type Palette"},
      {"bilevel38.tif", "-size 38x19 xc:white -fill black -draw 'rectangle 2,1 12,6' -draw 'point 37,18' "
                        "-type Bilevel"},
  };
  std::vector<std::string> paths, before, turned;
  for (const Source& src : sources) {
    const std::string p = Path(src.name);
    ASSERT_EQ(std::system(("convert " + src.make + " -compress none '" + p + "'").c_str()), 0) << src.name;
    paths.push_back(p);
    before.push_back(Rgb(p));
    turned.push_back(Shell("convert '" + p + "' -rotate 180 -depth 8 rgb:- | md5sum"));
    ASSERT_NE(before.back(), turned.back()) << src.name << ": the test image must show the turn";
  }
  ASSERT_EQ(Shell("identify -format '%[type]' '" + paths[2] + "'"), "Palette");
  ASSERT_EQ(Shell("identify -format '%[type]' '" + paths[3] + "'"), "Bilevel");

  // The outside programs, as a user sets them: each notes its arguments.
  const std::string calls = Path("calls.txt");
  for (const char* who : {"editor", "indexer"}) {
    orbtest::WriteFile(Path(std::string(who) + ".sh"),
                       std::string("#!/bin/sh\necho \"") + who + " $*\" >> '" + calls + "'\n");
    fs::permissions(Path(std::string(who) + ".sh"), fs::perms::owner_all);
  }
  orb::SetPathField(EditorSettings.AppName, Path("editor.sh"));
  EditorSettings.enabled = 1;
  orb::SetPathField(IndexSettings.AppName, Path("indexer.sh"));
  orb::SetPathField(IndexSettings.ProjName, Path("project.db"));
  IndexSettings.enabled = 1;
  struct Off {
    ~Off() { EditorSettings.enabled = IndexSettings.enabled = 0; }
  } off;

  const std::string bch = Path("four.bch");
  std::string files;
  for (size_t i = 0; i < paths.size(); ++i) files += "File" + std::to_string(i) + "=" + paths[i] + "\n";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=1\n[Files]\n" + files + "[Rotate90]\nDirection=2\n");

  int nextFile = 0;
  frame_->Bind(orbEVT_APP_MESSAGE, [&](OrbMessageEvent& e) {
    if (e.Message() == WM_RUN_BATCH_FILE) ++nextFile;
    e.Skip();
  });
  orb::gui::BatchCommands* cmds = orb::gui::GetBatchCommands();
  ASSERT_TRUE(cmds);
  auto answer = [&] {
    g_szBatchFile = bch;
    g_bBatchMode = 1;
    frame_->StartBatchRun();
    const bool answers[] = {true, false, true, false};
    for (size_t i = 0; i < paths.size(); ++i) {
      COrbalonDoc* held = WaitHeld(cmds);
      ASSERT_TRUE(held) << "file " << i << " is not held alone (" << manager_->GetDocumentsVector().size()
                        << " documents open)";
      EXPECT_EQ(held->FileImage()->sourcePath, paths[i]);
      // What the user inspects is the processed picture.
      const std::string shown = Path("shown" + std::to_string(i) + ".tif");
      ASSERT_TRUE(COrbalonDoc::WriteImageFile(OF_TIFF, held, shown)) << paths[i];
      EXPECT_EQ(Rgb(shown), turned[i]) << paths[i];
      EXPECT_EQ(Rgb(paths[i]), before[i]) << "nothing is saved before the answer";
      const int postedBefore = nextFile;
      ASSERT_TRUE(Press(answers[i] ? orb::gui::kStrHoldSave : orb::gui::kStrHoldDiscard)) << "file " << i;
      // Let every message the close posted arrive.
      orbtest::PumpUntil([&] { return cmds->Holding() || !cmds->Run().Active(); }, 20000);
      orbtest::PumpUntil([] { return false; }, 50);
      EXPECT_EQ(nextFile - postedBefore, 1) << "one next-file message for the close of file " << i;
      EXPECT_LE(manager_->GetDocumentsVector().size(), 1u);
    }
    ASSERT_TRUE(orbtest::PumpUntil([&] { return !cmds->Run().Active() && !cmds->Holding(); }, 20000));
  };
  // No message box may come up: an expected dialog of another kind makes any box a failure.
  wxTEST_DIALOG(answer(), wxExpectModal<wxFileDialog>(wxString()).Optional());
  EXPECT_EQ(g_bBatchMode.load(), 0);
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(Rgb(paths[i]), i % 2 == 0 ? turned[i] : before[i]) << paths[i];
  }
  EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + paths[2] + "'"), "Palette 37x21");
  EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + paths[3] + "'"), "Bilevel 38x19");
  // Once each, in the order of the files, each on the file the answer left.
  std::string expected;
  for (const std::string& p : paths) {
    expected += "editor " + p + "\nindexer /single /" + Path("project.db") + " /" + p + "\n";
  }
  EXPECT_EQ(orbtest::ReadFile(calls), expected);
}

// An automatic run in the program's frame: each file is shown as a document of its own
// while the engine works on it, the result's lines drawn into its view as the pass writes
// them (every line, once), and the view then shows what the saved result holds, as
// ImageMagick reads it. Every kind of image, at an odd width, one after the other.
TEST_F(BatchHold, AnAutomaticRunShowsEachFileAsItsLinesAreWritten) {
  // Five upright bands of colour, 37 pixels wide in all.
  const std::string bands =
      "-size 8x23 xc:'#c03020' -size 7x23 xc:'#20a040' -size 8x23 xc:'#2040c0' -size 7x23 xc:'#e0e040' "
      "-size 7x23 xc:'#404040' +append";
  struct Kind {
    const char* name;
    const char* make;
  } kinds[] = {{"colour", "-depth 8"},
               {"grey", "-colorspace Gray -depth 8"},
               {"c256", "-type Palette -depth 8"},
               {"c16", "-colors 16 -type Palette"},
               {"bw", "-threshold 50% -type Bilevel"}};
  std::string list;
  int i = 0;
  for (const Kind& k : kinds) {
    const std::string p = (files_.path() / (std::string(k.name) + ".tif")).string();
    ASSERT_EQ(std::system(("convert " + bands + " " + k.make + " -compress none '" + p + "'").c_str()), 0);
    list += "File" + std::to_string(i++) + "=" + p + "\n";
  }
  const fs::path out = files_.path() / "out";
  fs::create_directories(out);
  const std::string bch = (files_.path() / "show.bch").string();
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-packbits\n[Files]\n" + list + "[Invert]\nInvert=True\n");

  // Between the program's display and the views: what is drawn, and what the document's
  // view shows when the last line has been drawn.
  struct Drawn {
    std::string source;  // the document's file
    int width = 0, height = 0, rows = 0;
    bool documentShowsIt = false;
    wxImage shot;
  };
  struct Recorder final : orb::IDisplaySink {
    orb::IDisplaySink* real = nullptr;
    wxDocManager* manager = nullptr;
    std::vector<Drawn> drawn;
    ImageState* image = nullptr;
    void UpdateTitle(ImageState* i) override { real->UpdateTitle(i); }
    void BeginProgressiveDisplay(ImageState* i) override {
      real->BeginProgressiveDisplay(i);
      image = i;
      Drawn d;
      d.width = i->width;
      d.height = i->height;
      const auto docs = manager->GetDocumentsVector();
      if (docs.size() == 1) {
        auto* doc = wxDynamicCast(docs[0], COrbalonDoc);
        d.documentShowsIt = doc && doc->WorkingImage() == i;
        if (doc) d.source = doc->FileImage()->sourcePath;
      }
      drawn.push_back(d);
    }
    void DrawIncomingBand(orb::BandStep step, const uint8_t* rows, int count) override {
      real->DrawIncomingBand(step, rows, count);
      if (drawn.empty()) return;
      if (step == orb::BandStep::Rows) drawn.back().rows += count;
      if (step == orb::BandStep::End) {
        const auto docs = manager->GetDocumentsVector();
        auto* doc = docs.size() == 1 ? wxDynamicCast(docs[0], COrbalonDoc) : nullptr;
        if (doc && doc->View() && doc->View()->Canvas()) drawn.back().shot = doc->View()->Canvas()->Snapshot();
      }
    }
    void EndProgressiveDisplay() override { real->EndProgressiveDisplay(); }
  } recorder;
  const orb::EngineHost host = orb::Host();
  ASSERT_TRUE(host.display);
  recorder.real = host.display;
  recorder.manager = manager_;
  orb::EngineHost watched = host;
  watched.display = &recorder;
  orb::SetEngineHost(watched);

  orb::gui::BatchCommands* cmds = orb::gui::GetBatchCommands();
  ASSERT_TRUE(cmds);
  cmds->ProcessFiles({bch}, false);
  const bool ended = orbtest::PumpUntil([&] { return !cmds->Run().Active() && manager_->GetDocumentsVector().empty(); },
                                        60000);
  orb::SetEngineHost(host);
  ASSERT_TRUE(ended);

  // The opening of each source draws nothing: only the results are drawn, one each.
  ASSERT_EQ(recorder.drawn.size(), std::size(kinds));
  i = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Drawn& d = recorder.drawn[static_cast<size_t>(i++)];
    const std::string result = (out / (std::string(k.name) + ".tif")).string();
    EXPECT_EQ(d.source, (files_.path() / (std::string(k.name) + ".tif")).string());
    EXPECT_TRUE(d.documentShowsIt) << "the document's view shows the result as it grows";
    EXPECT_EQ(Shell("identify -format '%wx%h' '" + result + "'"),
              std::to_string(d.width) + "x" + std::to_string(d.height));
    EXPECT_EQ(d.rows, d.height) << "every line drawn once";
    ASSERT_TRUE(d.shot.IsOk());
    KeepScreenshot(d.shot, std::string("batch-") + k.name + ".png");
    // The view fits the whole image, centred: the middle of each band lies where the fit
    // puts it.
    const double scale = std::min(d.shot.GetWidth() / 37.0, d.shot.GetHeight() / 23.0);
    const double left = (d.shot.GetWidth() - 37 * scale) / 2;
    const int y = d.shot.GetHeight() / 2;
    for (int band = 0; band < 5; ++band) {
      const int imageX = std::array<int, 5>{4, 11, 19, 26, 33}[static_cast<size_t>(band)];
      const int x = static_cast<int>(left + (imageX + 0.5) * scale);
      const std::string rgb =
          Shell("convert '" + result + "' -crop 1x1+" + std::to_string(imageX) + "+11 -depth 8 rgb:-");
      ASSERT_EQ(rgb.size(), 3u);
      EXPECT_NEAR(d.shot.GetRed(x, y), static_cast<uint8_t>(rgb[0]), 8) << "band " << band;
      EXPECT_NEAR(d.shot.GetGreen(x, y), static_cast<uint8_t>(rgb[1]), 8) << "band " << band;
      EXPECT_NEAR(d.shot.GetBlue(x, y), static_cast<uint8_t>(rgb[2]), 8) << "band " << band;
    }
  }
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(files_.path() / "work")) left += e.is_regular_file();
  EXPECT_EQ(left, 0u) << "the documents' temporaries went with them";
}

}  // namespace
