// The scheduler's window in this process: what its tray tip says after a check, that it
// works without a tray, and the question before it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/taskbar.h>
#include <wx/testing.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "scheduler/gui/SchedulerWindow.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"

extern char** environ;

namespace fs = std::filesystem;
using orb::scheduler::SchedulerWindow;

namespace {

struct WindowFixture : ::testing::Test {
  WindowFixture() {
    fs::create_directories(Scheduled());
    fs::create_directories(Programs());
  }
  ~WindowFixture() override {
    if (window && !window->IsBeingDeleted()) window->Destroy();
    wxTheApp->ProcessIdle();
  }
  fs::path Scheduled() const { return dir.path() / "Scheduled"; }
  fs::path Programs() const { return dir.path() / "bin"; }
  SchedulerWindow* Open(int checkIntervalMs = orb::scheduler::kCheckIntervalMs) {
    window = new SchedulerWindow(Scheduled().string(), Programs().string(), "", checkIntervalMs);
    return window;
  }
  // A process running a program file named as the main program (a copy of sleep), so
  // that the flag can name the main program at work.
  pid_t StartAsMainProgram() {
    const fs::path copy = dir.path() / "running" / "orbalon";
    fs::create_directories(copy.parent_path());
    if (!fs::exists(copy)) fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
    pid_t pid = 0;
    std::string arg0 = copy.string(), arg1 = "60";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    if (::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
  }
  orbtest::TempDir dir;
  SchedulerWindow* window = nullptr;
};

TEST_F(WindowFixture, WithoutATrayItSchedulesWithoutAnIcon) {
  // The private X server of this test has no tray.
  ASSERT_FALSE(wxTaskBarIcon::IsAvailable());
  SchedulerWindow* w = Open();
  EXPECT_FALSE(w->HasTrayIcon());
  EXPECT_FALSE(w->IsShown());
  EXPECT_EQ(w->Tip(), "Varnholt Batch Scheduler");

  // A due batch still starts.
  orbtest::WriteFile(Programs() / "orbalon", "#!/bin/sh\necho \"$1\" > '" + (dir.path() / "ran").string() + "'\n");
  fs::permissions(Programs() / "orbalon", fs::perms::owner_all);
  const fs::path bch = dir.path() / "night.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nAutoRun=2026/1/1,0:0:0\n");
  orbtest::WriteFile(Scheduled() / "night.sch", bch.string());
  w->Check();
  EXPECT_NE(w->Tip().find("Started " + bch.string()), wxString::npos) << w->Tip();
  // Waited for until the started script has written it, however loaded the machine.
  EXPECT_TRUE(orbtest::WaitFor([&] { return !orbtest::ReadFile(dir.path() / "ran").empty(); }, std::chrono::seconds(120),
                               std::chrono::milliseconds(10)));
  EXPECT_EQ(orbtest::ReadFile(dir.path() / "ran"), bch.string() + "\n");
  // While the flag names the main program and it runs, the tip says what is processed.
  const pid_t main = StartAsMainProgram();
  ASSERT_GT(main, 0);
  orbtest::WriteFile(Scheduled() / "processing.flg", std::to_string(main) + "\n" + bch.string() + "\n");
  w->Check();
  EXPECT_EQ(w->Tip(), "Varnholt Batch Scheduler\nProcessing " + bch.string() + " (process " +
                          std::to_string(main) + ")");
  ::kill(main, SIGKILL);
  ::waitpid(main, nullptr, 0);
}

// A batch whose program ended after it had begun is said in the tip, and the tip goes on
// saying it after the checks that follow.
TEST_F(WindowFixture, TheTipKeepsSayingThatABatchWasInterrupted) {
  const fs::path bch = dir.path() / "night.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nAutoRun=2026/1/1,0:0:0\n[Files]\nFile0=/images/a.tif\n");
  orbtest::WriteFile(Scheduled() / "night.sch", bch.string());
  const pid_t ended = StartAsMainProgram();
  ASSERT_GT(ended, 0);
  ::kill(ended, SIGKILL);
  ::waitpid(ended, nullptr, 0);
  orbtest::WriteFile(Scheduled() / "processing.flg", std::to_string(ended) + "\n" + bch.string() + "\nFile0\n");
  SchedulerWindow* w = Open();
  const std::string said = "Interrupted: " + bch.string() + " (process " + std::to_string(ended) +
                           " ended during File0) is not run again";
  for (int i = 0; i < 3; ++i) {
    w->Check();
    EXPECT_NE(w->Tip().utf8_string().find(said), std::string::npos) << w->Tip();
  }
  EXPECT_TRUE(fs::exists(Scheduled() / "night.sch.interrupted"));
  EXPECT_FALSE(fs::exists(Scheduled() / "processing.flg"));
}

// A scheduled batch file without a run date is never started: the tip says so and why while
// it stays so, and the checks after it say nothing new.
TEST_F(WindowFixture, TheTipSaysWhyAScheduledBatchWithoutARunDateNeverStarts) {
  const fs::path bch = dir.path() / "undated.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\n[Files]\nFile0=/images/a.tif\n");
  orbtest::WriteFile(Scheduled() / "undated.sch", bch.string());
  SchedulerWindow* w = Open();
  const wxString said = "Varnholt Batch Scheduler\nNever started: " + wxString::FromUTF8(bch.string()) +
                        " has no run date (AutoRun in its [General] section); give it one in the batch editor's "
                        "Schedule box.";
  for (int i = 0; i < 3; ++i) {
    w->Check();
    EXPECT_EQ(w->Tip(), said);
  }
  EXPECT_TRUE(fs::exists(Scheduled() / "undated.sch"));
  // Given a date, it is no longer said.
  fs::remove(Scheduled() / "undated.sch");
  w->Check();
  EXPECT_EQ(w->Tip(), "Varnholt Batch Scheduler");
}

// A flag whose process number now names a process of another program (this test's own
// sleep, under its own name) is said as what it is, not as a process that ended.
TEST_F(WindowFixture, AFlagNamingAProcessOfAnotherProgramSaysWhatItFound) {
  pid_t other = 0;
  std::string arg0 = "/bin/sleep", arg1 = "60";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&other, arg0.c_str(), nullptr, nullptr, argv, environ), 0);
  const fs::path bch = dir.path() / "night.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\n");
  orbtest::WriteFile(Scheduled() / "processing.flg", std::to_string(other) + "\n" + bch.string() + "\n");
  SchedulerWindow* w = Open();
  w->Check();
  EXPECT_EQ(w->Tip(), "Varnholt Batch Scheduler\nThe flag of process " + std::to_string(other) +
                          ", which is now a process of another program (sleep), not the batch's, was removed.");
  EXPECT_FALSE(fs::exists(Scheduled() / "processing.flg"));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST_F(WindowFixture, TheTipSaysWhenAFlagHoldsEveryRun) {
  orbtest::WriteFile(Scheduled() / "processing.flg", "");
  SchedulerWindow* w = Open();
  w->Check();
  EXPECT_EQ(w->Tip(), "Varnholt Batch Scheduler\nScheduled runs are held until " +
                          (Scheduled() / "processing.flg").string() + " is removed");
  // Once it is removed the tip is the title again.
  fs::remove(Scheduled() / "processing.flg");
  w->Check();
  EXPECT_EQ(w->Tip(), "Varnholt Batch Scheduler");
}

TEST_F(WindowFixture, ItsTimerChecksAtTheIntervalItWasGiven) {
  EXPECT_EQ(Open()->CheckInterval(), 2000);
  window->Destroy();
  wxTheApp->ProcessIdle();
  // The timer checks by itself, without Check() from here: a held flag shows in the tip.
  orbtest::WriteFile(Scheduled() / "processing.flg", "");
  SchedulerWindow* w = Open(25);
  EXPECT_EQ(w->CheckInterval(), 25);
  EXPECT_EQ(w->Tip(), "Varnholt Batch Scheduler");
  EXPECT_TRUE(orbtest::PumpUntil([&] { return w->Tip().find("held until") != wxString::npos; }, 100000))
      << w->Tip();
}

// The interval the environment variable asks for: unset is the usual two seconds; a value
// that is no whole number of milliseconds in range is refused.
TEST(CheckIntervalFrom, TakesWholeMillisecondsInRange) {
  using orb::scheduler::CheckIntervalFrom;
  EXPECT_EQ(CheckIntervalFrom(nullptr), 2000);
  const struct { const char* text; std::optional<int> ms; } cases[] = {
      {"100", 100}, {"1", 1}, {"3600000", 3600000}, {"0250", 250},
      {"", std::nullopt}, {"0", std::nullopt}, {"-5", std::nullopt}, {"abc", std::nullopt},
      {"12x", std::nullopt}, {" 12", std::nullopt}, {"3600001", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckIntervalFrom(c.text), c.ms) << '"' << c.text << '"';
}

TEST_F(WindowFixture, ClosingAsksFirst) {
  SchedulerWindow* w = Open();
  wxTEST_DIALOG(w->Close(), wxExpectModal<wxMessageDialog>(wxNO).Describe("No keeps the scheduler"));
  EXPECT_FALSE(wxPendingDelete.Member(w));
  wxTEST_DIALOG(w->Close(), wxExpectModal<wxMessageDialog>(wxYES).Describe("Yes ends it"));
  EXPECT_TRUE(wxPendingDelete.Member(w));
}

}  // namespace
