// The batch commands and dialogs in a window: process files runs the chosen images (and
// batch files) and cleans up after itself; the editor writes what its choices say and
// nothing on Cancel; the removal and wait dialogs answer as the batch road expects.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/docview.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <filesystem>

#include "app/batch/BatchFile.h"
#include "app/gui/BatchCommands.h"
#include "app/gui/batch/BatchDialogs.h"
#include "app/gui/batch/BatchFileSetupDlg.h"
#include "common/AppGlobals.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "platform/Ini.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/ProgramSettings.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Shell;

// Each test gets a bare frame and a document manager of its own, a temporary root with a work
// folder for the program's temporary files, and the invert and misc settings as they were before
// it.
class BatchGui : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "work");
    // The program's temporary batch files and logs land in work, which is where Work() looks for
    // .tmp and .log files.
    orb::SetTempFilesFolder((root_.path() / "work").string());
    // Put back in TearDown, since a test sets InvertSettings.enabled and these globals would
    // otherwise carry into later tests.
    savedInvert_ = InvertSettings;
    savedMisc_ = MiscSettings;
    frame_ = new wxFrame(nullptr, wxID_ANY, "batch");
    docs_ = new wxDocManager;
  }
  void TearDown() override {
    // Removed while frame_ and docs_ still exist, as the commands were installed with both.
    orb::gui::RemoveBatchCommands();
    frame_->Destroy();
    delete docs_;
    orb::SetTempFilesFolder("");
    InvertSettings = savedInvert_;
    MiscSettings = savedMisc_;
    // Starting a run sets the batch mode flag; it is cleared so the next test starts outside batch
    // mode.
    g_bBatchMode = 0;
  }
  std::string Grey(const std::string& name) {
    const std::string p = (root_.path() / name).string();
    // EXPECT rather than ASSERT: a gtest ASSERT can only return from a void function.
    EXPECT_EQ(std::system(("convert -size 50x40 gradient:white-black -colorspace Gray -depth 8 -compress none '" + p +
                           "'").c_str()),
              0);
    return p;
  }
  std::vector<fs::path> Work(const std::string& ext) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_.path() / "work")) {
      // Only the top level of work is listed, and the extension must match exactly with its dot,
      // so ".log" does not match "x.LOG".
      if (e.path().extension() == ext) out.push_back(e.path());
    }
    return out;
  }
  orbtest::TempDir root_;
  orb::InvertRecord savedInvert_;
  orb::MiscSettingsRecord savedMisc_;
  wxFrame* frame_ = nullptr;
  wxDocManager* docs_ = nullptr;
};

TEST_F(BatchGui, ProcessFilesRunsBatchFilesThenTheChosenImages) {
  InvertSettings.enabled = 1;
  const std::string a = Grey("a.tif"), b = Grey("b.tif"), c = Grey("c.tif");
  // Hashed before the run, because the run inverts a in place; b and c come from the same command,
  // so one hash serves both.
  const std::string expected = Shell("convert '" + a + "' -negate -depth 8 gray:- | md5sum");
  // A batch file among the images runs as a batch file; the images go into one of their own.
  const fs::path out = root_.path() / "out";
  fs::create_directories(out);
  // The upper-case extension is still taken for a batch file: its own work (c.png in out) is
  // checked below.
  const std::string bch = (root_.path() / "x.BCH").string();
  orbtest::WriteFile(bch, "[General]\nSaveAsLocation=" + out.string() + "\nSaveAsFormat=png\n[Files]\nFile0=" + c +
                              "\n[Mirror]\nMirror=True\n");
  orb::gui::BatchCommands* cmds = orb::gui::InstallBatchCommands(frame_, docs_, orbtest::ProgramSettings());
  cmds->ProcessFiles({a, bch, b}, false);
  // The flag is up as soon as ProcessFiles returns; the run itself only goes on while the loop is
  // pumped.
  EXPECT_EQ(g_bBatchMode.load(), 1);
  // Up to 20 seconds of pumping for the run to end.
  ASSERT_TRUE(orbtest::PumpUntil([&] { return !cmds->Run().Active(); }, 20000));
  EXPECT_EQ(g_bBatchMode.load(), 0);
  // The batch file's own work: c mirrored into out/ as PNG.
  EXPECT_EQ(Shell("identify -format '%wx%h' '" + (out / "c.png").string() + "'"), "50x40");
  // The images: inverted over their files, as the tool settings say.
  for (const std::string& img : {a, b}) {
    EXPECT_EQ(Shell("convert '" + img + "' -depth 8 gray:- | md5sum"), expected) << img;
  }
  EXPECT_TRUE(Work(".tmp").empty()) << "the temporary batch file goes at the end";
  const std::vector<fs::path> logs = Work(".log");
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = orbtest::ReadFile(logs[0]);
  // Log lines end in CR LF, and each step follows on its own tab-indented line.
  EXPECT_NE(log.find(", Processing " + a + "\r\n\tInverting:\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(", Processing " + b), std::string::npos) << log;
}

TEST_F(BatchGui, ProcessFilesHeldWritesHoldWithoutLogOrDeletion) {
  const std::string a = Grey("a.tif");
  // The temporary batch is written into work and its path returned; empty would mean nothing was
  // written. The last argument asks for the hold.
  const std::string tmp = orb::batch::MakeProcessFilesBatch(orbtest::ProgramSettings(), (root_.path() / "work").string(), {a}, true);
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(orb::GetPrivateProfileString("General", "HoldForQC", "", tmp), "1");
  // The empty default stands for the key being absent, so a held batch asks for no log.
  EXPECT_EQ(orb::GetPrivateProfileString("General", "CreateLog", "", tmp), "");
  EXPECT_EQ(orb::GetPrivateProfileString("Files", "File0", "", tmp), a);
  // Nothing runs this batch, so the test removes it itself.
  fs::remove(tmp);
}

TEST_F(BatchGui, EditorWritesItsChoicesAndCancelLeavesTheTarget) {
  const std::string target = (root_.path() / "job.bch").string();
  {
    orb::gui::CBatchFileSetupDlg dlg(frame_, orbtest::ProgramSettings(), "");
    dlg.Target()->ChangeValue(wxString::FromUTF8((root_.path() / "job").string()));
    dlg.HoldRadio()->SetValue(true);
    // Setting a radio button in code fires no event, so the enabling is brought up to date by
    // hand.
    dlg.UpdateEnabling();
    EXPECT_FALSE(dlg.LogBox()->IsEnabled());
    // The repeated /x/1.tif is dropped, leaving two entries.
    dlg.AddFiles({"/x/1.tif", "/x/2.tif", "/x/1.tif"});
    EXPECT_EQ(dlg.FilesList()->GetCount(), 2u);
    ASSERT_TRUE(dlg.AcceptTarget());
    ASSERT_TRUE(dlg.Commit());
  }
  // With hold chosen, HoldForQC is the only key in General.
  EXPECT_EQ(orb::GetPrivateProfileSection("General", target), (std::vector<std::string>{"HoldForQC=1"}));
  EXPECT_EQ(orb::batch::ReadFileList(target), (std::vector<std::string>{"/x/1.tif", "/x/2.tif"}));
  // Editing: automatic, delete only once a folder or format is ticked; the sections stay.
  orb::WritePrivateProfileString("Invert", "Invert", "True", target);
  const std::string before = orbtest::ReadFile(target);
  {
    orb::gui::CBatchFileSetupDlg dlg(frame_, orbtest::ProgramSettings(), target);
    dlg.AutomaticRadio()->SetValue(true);
    dlg.FolderBox()->SetValue(false);
    dlg.FormatBox()->SetValue(false);
    dlg.UpdateEnabling();
    EXPECT_FALSE(dlg.DeleteBox()->IsEnabled());
    dlg.AddFiles({"/x/3.tif"});
    // No OK: the target stays as it was.
  }
  // Without AcceptTarget and Commit, closing the dialog writes nothing: the file is the same byte
  // for byte and no temporary file is left in work.
  EXPECT_EQ(orbtest::ReadFile(target), before);
  EXPECT_TRUE(Work(".tmp").empty());
  {
    orb::gui::CBatchFileSetupDlg dlg(frame_, orbtest::ProgramSettings(), target);
    dlg.AutomaticRadio()->SetValue(true);
    dlg.FolderBox()->SetValue(true);
    dlg.FolderEdit()->SetValue("/results");
    dlg.FormatBox()->SetValue(false);
    dlg.LogBox()->SetValue(true);
    dlg.ScheduleBox()->SetValue(false);
    dlg.UpdateEnabling();
    EXPECT_TRUE(dlg.DeleteBox()->IsEnabled());
    dlg.DeleteBox()->SetValue(true);
    ASSERT_TRUE(dlg.AcceptTarget());
    ASSERT_TRUE(dlg.Commit());
  }
  EXPECT_EQ(orb::GetPrivateProfileSection("General", target),
            (std::vector<std::string>{"HoldForQC=0", "CreateLog=1", "SaveAsLocation=/results", "DeleteOriginalFiles=1"}));
  EXPECT_EQ(orb::GetPrivateProfileString("Invert", "Invert", "", target), "True");
}

TEST_F(BatchGui, RemovalDialogRenumbersWhatIsLeft) {
  const std::string bch = (root_.path() / "r.bch").string();
  orbtest::WriteFile(bch, "[Files]\nFile0=/a.tif\nFile1=/b.tif\nFile2=/c.tif\n");
  {
    orb::gui::CDeleteFilesFromBatchDlg dlg(frame_, bch);
    ASSERT_EQ(dlg.List()->GetCount(), 3u);
    // Removing the middle entry leaves File0 and File1, so the list reads back with no gap.
    dlg.List()->SetSelection(1);
    ASSERT_TRUE(dlg.ApplyRemoval());
  }
  EXPECT_EQ(orb::batch::ReadFileList(bch), (std::vector<std::string>{"/a.tif", "/c.tif"}));
  {
    orb::gui::CDeleteFilesFromBatchDlg dlg(frame_, bch);
    dlg.List()->SetSelection(0);
    // Both entries go, so the second selection was added to the first rather than replacing it.
    dlg.List()->SetSelection(1);
    ASSERT_TRUE(dlg.ApplyRemoval());
  }
  EXPECT_TRUE(orb::batch::ReadFileList(bch).empty());
}

TEST_F(BatchGui, WaitDialogEndsWhenPaperArrives) {
  int asked = 0;
  // Paper is there at the first look, so Run returns without waiting, after a single look, and
  // hides the dialog.
  orb::gui::CDlgBatchModeWait present(frame_, [&] { return ++asked > 0; });
  EXPECT_EQ(present.Run(), orb::BatchWaitResult::Paper);
  EXPECT_FALSE(present.IsShown());
  EXPECT_EQ(asked, 1);
  // Paper on the third look: the timer ends the dialog by itself.
  asked = 0;
  orb::gui::CDlgBatchModeWait later(frame_, [&] { return ++asked >= 3; });
  EXPECT_EQ(later.Run(), orb::BatchWaitResult::Paper);
  EXPECT_GE(asked, 3);
}

// No paper: the dialog stays up, looking again and again, until the user answers. Stop and
// Cancel each give their own answer.
TEST_F(BatchGui, WaitDialogWithoutPaperWaitsForTheUser) {
  // A button id paired with the answer Run must give for it.
  struct Case {
    int button;
    orb::BatchWaitResult expected;
  } cases[] = {{orb::gui::CDlgBatchModeWait::kStopButton, orb::BatchWaitResult::Stop},
               {wxID_CANCEL, orb::BatchWaitResult::Cancelled}};
  for (const Case& c : cases) {
    int looks = 0;
    // The check is built before wait exists, so it reaches the dialog through this pointer, set
    // right after; looks before then find it null and skip the click.
    orb::gui::CDlgBatchModeWait* shown = nullptr;
    orb::gui::CDlgBatchModeWait wait(frame_, [&] {
      // After two seconds of looking (one look every 100 ms) the user presses the button.
      if (++looks == 20 && shown) {
        // CallAfter queues the click so that it runs from the dialog's own loop once this look has
        // returned, not from inside the check.
        shown->CallAfter([&, b = c.button] {
          auto* button = wxDynamicCast(shown->FindWindow(b), wxButton);
          ASSERT_TRUE(button);
          EXPECT_TRUE(shown->IsShown());
          wxCommandEvent click(wxEVT_BUTTON, b);
          click.SetEventObject(button);
          // The event goes through the button's handlers as a real press would.
          button->ProcessWindowEvent(click);
        });
      }
      // No look ever finds paper, so only the button can end Run.
      return false;
    });
    shown = &wait;
    EXPECT_EQ(wait.Run(), c.expected);
    // The click is only queued at the twentieth look, so at least twenty looks were made.
    EXPECT_GE(looks, 20);
  }
}

}  // namespace
