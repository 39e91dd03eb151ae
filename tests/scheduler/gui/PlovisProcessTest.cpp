// The scheduler as the user meets it: the plovis program in a private X server and private
// folders, with the real main program beside it. A batch file saved with a run date ahead
// (written by the batch editor's own writers) waits, and runs by itself once its time has
// come; a batch that falls due while the main program runs is handed to it; a second
// scheduler ends at once. Results are read back by ImageMagick and libtiff's tiffinfo.
// Plovis checks every 100 ms here instead of every 2 s; that a check has happened is seen,
// not waited for on the clock: a flag left by a process that has ended is removed by the
// next check, which says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "app/batch/BatchFile.h"
#include "platform/Ini.h"
#include "scheduler/ScheduleCheck.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using orbtest::Shell;
using orbtest::WaitExitOrKill;
using orbtest::WaitFor;

// Starts a program of the build with the private folders; its standard error goes to `errFile`.
pid_t StartProgram(const std::string& name, const orbtest::PrivateEnv& env, const std::vector<std::string>& args,
                   const fs::path& errFile, const fs::path& cwd = {}) {
  orbtest::SpawnOptions options;
  options.stderrFile = errFile;
  options.cwd = cwd;
  return orbtest::Spawn(orbtest::ProgramFolder() / name, env, args, options);
}

// Ends a program of the test that still runs.
struct Running {
  pid_t pid = -1;
  ~Running() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGTERM);
      if (WaitExitOrKill(pid, 30s) < 0) ADD_FAILURE() << "process " << pid << " did not end on SIGTERM";
    }
  }
};

// The main program's window of that title, once it is shown ("" when none).
std::string ShownWindow(const std::string& title) {
  std::string id = Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// Answers the About box that a start without a file shows, with Esc.
bool CloseAboutBox() {
  std::string id;
  if (!WaitFor([&] { return !(id = ShownWindow("About Orbalon")).empty(); }, 120s)) return false;
  if (std::system(("xdotool windowfocus --sync " + id + " key Escape").c_str()) != 0) return false;
  return WaitFor([&] { return ShownWindow("About Orbalon").empty(); }, 30s);
}

// A process id that names no process any more: a child that has ended and been collected.
pid_t EndedProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pid;
}

class PlovisProcess : public ::testing::Test {
 protected:
  PlovisProcess() : env_(root_.path()) { env_.vars["ORB_PLOVIS_CHECK_MS"] = "100"; }

  fs::path Scheduled() const { return env_.DataFolder() / "Scheduled"; }

  // Two grey drawings and a batch file that turns them into Group 4 TIFFs in "results",
  // with a log; with a run date when `runAt` is given and its schedule file beside the
  // program's data, both written by the batch editor's own writers.
  fs::path MakeBatch(const std::string& name, std::optional<std::time_t> runAt) {
    const fs::path in = root_.path() / "drawings";
    fs::create_directories(in);
    fs::create_directories(Results());
    std::vector<std::string> files;
    for (const char* image : {"one", "two"}) {
      const fs::path p = in / (std::string(image) + ".tif");
      EXPECT_EQ(std::system(("convert -size 120x90 gradient:white-black -colorspace Gray -depth 8 -compress none '" +
                             p.string() + "'").c_str()),
                0);
      files.push_back(p.string());
    }
    const fs::path bch = root_.path() / "jobs" / (name + ".bch");
    fs::create_directories(bch.parent_path());
    EXPECT_TRUE(orb::batch::WriteFileList(bch.string(), files));
    EXPECT_TRUE(orb::batch::WriteGeneral(bch.string(), General(runAt)));
    EXPECT_TRUE(orb::WritePrivateProfileString("Palette", "ConvertTo", "4", bch.string()));
    EXPECT_TRUE(orb::WritePrivateProfileString("BinaryThreshold", "FixedThreshhold", "128", bch.string()));
    if (runAt) {
      EXPECT_TRUE(orb::batch::WriteScheduleFile(env_.DataFolder().string(), bch.string()));
    }
    return bch;
  }
  // The batch's [General]: automatic, logged, Group 4 TIFFs into "results", run at `runAt`.
  orb::batch::EditorGeneral General(std::optional<std::time_t> runAt) const {
    orb::batch::EditorGeneral g;
    g.automatic = true;
    g.log = true;
    g.folderBox = true;
    g.folder = Results().string();
    g.formatBox = true;
    g.format = "tif-g4";
    if (runAt) {
      g.scheduleBox = true;
      std::tm tm{};
      ::localtime_r(&*runAt, &tm);
      g.runDate = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    return g;
  }
  fs::path Results() const { return root_.path() / "results"; }
  fs::path Flag() const { return Scheduled() / orb::scheduler::kFlagFile; }
  fs::path Err(const std::string& who) const { return root_.path() / (who + ".err"); }

  // Both results are black-and-white Group 4 TIFFs of the drawings' size, and the log
  // beside the batch file names them.
  void ExpectResults(const fs::path& bch) {
    for (const char* name : {"one", "two"}) {
      const std::string result = (Results() / name).string() + ".tif";
      EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + result + "' 2>&1"), "Bilevel 120x90") << name;
      EXPECT_NE(Shell("tiffinfo '" + result + "' 2>&1").find("CCITT Group 4"), std::string::npos) << name;
    }
    const std::string log = orbtest::ReadFile(fs::path(bch).replace_extension(".log"));
    EXPECT_NE(log.find("\tImage saved as " + (Results() / "two.tif").string() + "\r\n"), std::string::npos) << log;
  }
  bool ResultsWritten() const {
    return fs::exists(Results() / "one.tif") && fs::exists(Results() / "two.tif");
  }
  // The process plovis reports having started the batch in (its output line).
  pid_t StartedIn(const std::string& what) const {
    std::smatch m;
    const std::string err = orbtest::ReadFile(Err("plovis"));
    if (!std::regex_search(err, m, std::regex("Started .*\\(" + what + ", process ([0-9]+)\\)"))) return -1;
    return static_cast<pid_t>(std::stol(m[1]));
  }
  // Leaves a flag naming a process that has ended and waits until plovis reports having
  // removed it: a check has run since.
  bool AwaitACheck() {
    const pid_t gone = EndedProcess();
    if (gone <= 0 || !orb::scheduler::WriteFlag(Scheduled().string(), gone, "elsewhere.bch")) return false;
    const std::string line = "The flag of process " + std::to_string(gone) + ", which ended";
    return WaitFor([&] { return orbtest::ReadFile(Err("plovis")).find(line) != std::string::npos; }, 60s);
  }
  int StartedCount() const {
    const std::string err = orbtest::ReadFile(Err("plovis"));
    int n = 0;
    for (size_t at = err.find("Started "); at != std::string::npos; at = err.find("Started ", at + 1)) ++n;
    return n;
  }
  std::string Diagnostics() const {
    return "plovis:\n" + orbtest::ReadFile(Err("plovis")) + "orbalon:\n" + orbtest::ReadFile(Err("orbalon"));
  }

  orbtest::TempDir root_;
  orbtest::PrivateEnv env_;
};

TEST_F(PlovisProcess, ABatchSavedWithARunDateRunsByItselfWhenItFallsDue) {
  const fs::path bch = MakeBatch("night run", std::time(nullptr) + 3600);
  const fs::path sch = Scheduled() / "night run.sch";
  ASSERT_TRUE(fs::exists(sch));
  Running plovis{StartProgram("plovis", env_, {}, Err("plovis"))};
  ASSERT_GT(plovis.pid, 0);

  // Before its time nothing starts, however often plovis checks.
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  EXPECT_FALSE(fs::exists(Flag()));
  EXPECT_EQ(StartedCount(), 0) << Diagnostics();
  EXPECT_TRUE(fs::exists(sch));

  // Saved again to run a few seconds ahead: once that time has come, the main program
  // starts, runs the batch, removes the schedule file and the flag, and ends.
  const std::time_t due = std::time(nullptr) + 3;
  ASSERT_TRUE(orb::batch::WriteGeneral(bch.string(), General(due)));
  ASSERT_TRUE(WaitFor([&] { return StartedIn(".*orbalon") > 0; }, 60s)) << Diagnostics();
  EXPECT_GE(std::time(nullptr), due);
  const pid_t main = StartedIn(".*orbalon");
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(sch) && !fs::exists(Flag()); }, 240s)) << Diagnostics();
  EXPECT_TRUE(WaitFor([&] { return !orb::scheduler::ProcessRuns(main); }, 60s)) << "the scheduled run ends the program";
  ExpectResults(bch);
  // The scheduler goes on, and its next checks start nothing more.
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  EXPECT_EQ(StartedCount(), 1) << Diagnostics();
  EXPECT_EQ(::waitpid(plovis.pid, nullptr, WNOHANG), 0);
  EXPECT_FALSE(fs::exists(Flag()));
}

// Schedule files that are a pipe nobody writes to and a link to /dev/zero, and a schedule
// naming a batch file that is a pipe, all sorted before a due batch: plovis reads none of
// them, says it passed them over, starts the due batch (whose results appear), stays small,
// and ends on an end signal.
TEST_F(PlovisProcess, PipesAndDevicesAmongTheSchedulesHoldNothingUp) {
  fs::create_directories(Scheduled());
  const fs::path fifoSch = Scheduled() / "a-fifo.sch", zeroSch = Scheduled() / "b-zero.sch";
  ASSERT_EQ(::mkfifo(fifoSch.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zeroSch);
  const fs::path fifoBch = root_.path() / "fifo.bch";
  ASSERT_EQ(::mkfifo(fifoBch.c_str(), 0600), 0);
  orbtest::WriteFile(Scheduled() / "c-names-a-pipe.sch", fifoBch.string());
  const fs::path bch = MakeBatch("z", std::time(nullptr) - 60);
  Running plovis{StartProgram("plovis", env_, {}, Err("plovis"))};
  ASSERT_GT(plovis.pid, 0);
  ASSERT_TRUE(WaitFor([&] { return StartedIn(".*orbalon") > 0; }, 60s)) << Diagnostics();
  const std::string err = orbtest::ReadFile(Err("plovis"));
  for (const fs::path& p : {fifoSch, zeroSch, fifoBch}) {
    EXPECT_NE(err.find("Passed over " + p.string() + ": not a regular file"), std::string::npos) << err;
  }
  EXPECT_TRUE(WaitFor([&] { return ResultsWritten() && !fs::exists(Flag()); }, 240s)) << Diagnostics();
  ExpectResults(bch);
  const std::string status = orbtest::ReadFile("/proc/" + std::to_string(plovis.pid) + "/status");
  const size_t at = status.find("VmHWM:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::atol(status.c_str() + at + 6) / 1024, 300) << "megabytes";
  ::kill(plovis.pid, SIGTERM);
  EXPECT_GE(WaitExitOrKill(plovis.pid, 30s), 0) << "the end signal ends plovis";
  plovis.pid = -1;
  EXPECT_TRUE(fs::is_fifo(fifoSch));
  EXPECT_TRUE(fs::is_symlink(zeroSch));
}

TEST_F(PlovisProcess, ABatchFallingDueWhileTheMainProgramRunsIsHandedToIt) {
  Running orbalon{StartProgram("orbalon", env_, {}, Err("orbalon"))};
  ASSERT_GT(orbalon.pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(env_.SocketPath()); }, 120s)) << Diagnostics();
  const fs::path bch = MakeBatch("lunch run", std::time(nullptr) - 60);
  Running plovis{StartProgram("plovis", env_, {}, Err("plovis"))};
  ASSERT_GT(plovis.pid, 0);

  ASSERT_TRUE(WaitFor([&] { return StartedIn("the running main program") > 0; }, 60s)) << Diagnostics();
  EXPECT_EQ(StartedIn("the running main program"), orbalon.pid);
  // The program shows its About box: the batch waits until the box is answered, and the
  // scheduler starts nothing else meanwhile.
  const std::string processing = "Processing " + bch.string() + " (process " + std::to_string(orbalon.pid) + ")";
  EXPECT_TRUE(WaitFor([&] { return orbtest::ReadFile(Err("plovis")).find(processing) != std::string::npos; }, 60s))
      << Diagnostics();
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(ResultsWritten());
  EXPECT_EQ(StartedCount(), 1) << Diagnostics();
  EXPECT_TRUE(fs::exists(Scheduled() / "lunch run.sch"));
  EXPECT_NE(orbtest::ReadFile(Flag()).find(std::to_string(orbalon.pid) + "\n"),
            std::string::npos);
  ASSERT_TRUE(CloseAboutBox()) << Diagnostics();
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Scheduled() / "lunch run.sch") &&
                                   !fs::exists(Flag()) && ResultsWritten(); },
                      240s))
      << Diagnostics();
  ExpectResults(bch);
  // The program the user started stays; it ends when asked.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(::waitpid(orbalon.pid, nullptr, WNOHANG), 0);
  ::kill(orbalon.pid, SIGTERM);
  EXPECT_EQ(WaitExitOrKill(orbalon.pid, 60s), 0);
}

TEST_F(PlovisProcess, ASecondStartOfTheMainProgramHandsItsBatchToTheRunningOne) {
  Running orbalon{StartProgram("orbalon", env_, {}, Err("orbalon"))};
  ASSERT_GT(orbalon.pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(env_.SocketPath()); }, 120s)) << Diagnostics();
  ASSERT_TRUE(CloseAboutBox()) << Diagnostics();
  const fs::path bch = MakeBatch("by hand", std::nullopt);
  // Named relative to the second start's folder.
  const pid_t second = StartProgram("orbalon", env_, {"jobs/by hand.bch"}, Err("second"), root_.path());
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExitOrKill(second, 60s), 0) << orbtest::ReadFile(Err("second"));
  EXPECT_TRUE(WaitFor([&] { return ResultsWritten(); }, 240s)) << Diagnostics();
  ExpectResults(bch);
  EXPECT_EQ(::waitpid(orbalon.pid, nullptr, WNOHANG), 0);
}

// A scheduled batch file without a run date is never started, and the scheduler says why
// once on its standard error, however many checks follow.
TEST_F(PlovisProcess, AScheduledBatchWithoutARunDateIsSaidOnce) {
  const fs::path bch = MakeBatch("undated", std::nullopt);
  fs::create_directories(Scheduled());
  orbtest::WriteFile(Scheduled() / "undated.sch", bch.string());
  Running plovis{StartProgram("plovis", env_, {}, Err("plovis"))};
  ASSERT_GT(plovis.pid, 0);
  const std::string said = "plovis: Never started: " + bch.string() + " has no run date (AutoRun in its [General] section)";
  ASSERT_TRUE(WaitFor([&] { return orbtest::ReadFile(Err("plovis")).find(said) != std::string::npos; }, 60s))
      << Diagnostics();
  // Two checks later it has not been said again, and nothing was started.
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  const std::string err = orbtest::ReadFile(Err("plovis"));
  EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << err;
  EXPECT_EQ(StartedCount(), 0) << err;
  EXPECT_FALSE(ResultsWritten());
}

TEST_F(PlovisProcess, ASecondSchedulerEndsAtOnce) {
  Running first{StartProgram("plovis", env_, {}, Err("plovis"))};
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(WaitFor([&] { return orbtest::ReadFile(Err("plovis")).find("checking") != std::string::npos; }, 60s))
      << Diagnostics();
  const pid_t second = StartProgram("plovis", env_, {}, Err("second"));
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExitOrKill(second, 30s), 0);
  const std::string said = orbtest::ReadFile(Err("second"));
  EXPECT_EQ(said, "plovis: a scheduler is already running for this user (its tray icon shows it); it goes on checking " +
                      Scheduled().string() + ", and this one ends\n");
  EXPECT_EQ(::waitpid(first.pid, nullptr, WNOHANG), 0) << "the first one runs on";
}

// The main program dies while it runs a scheduled batch (killed while it holds the first
// file for inspection). The scheduler never starts that batch again from its first file:
// it says so on its output and in the batch's log, sets the schedule aside and starts the
// next due batch. The first batch's files stay as they were. Both batch files are written
// by hand, as a user would.
TEST_F(PlovisProcess, ABatchWhoseProgramDiedIsNotRunAgain) {
  const fs::path in = root_.path() / "drawings";
  fs::create_directories(in);
  fs::create_directories(Results());
  for (const char* name : {"one", "two", "three"}) {
    ASSERT_EQ(std::system(("convert -size 121x91 gradient:white-black -colorspace Gray -depth 8 -compress none '" +
                           (in / name).string() + ".tif'").c_str()),
              0);
  }
  const std::string before = orbtest::ReadFile(in / "one.tif") + orbtest::ReadFile(in / "two.tif");
  const fs::path night = root_.path() / "jobs" / "a night.bch", later = root_.path() / "jobs" / "b later.bch";
  orbtest::WriteFile(night, "[General]\nHoldForQC=1\nCreateLog=1\nAutoRun=2026/1/2,3:4:5\n[Files]\nFile0=" +
                                (in / "one.tif").string() + "\nFile1=" + (in / "two.tif").string() +
                                "\n[Rotate90]\nDirection=1\n");
  orbtest::WriteFile(later, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + Results().string() +
                                "\nSaveAsFormat=png\nAutoRun=2026/1/2,3:4:5\n[Files]\nFile0=" +
                                (in / "three.tif").string() + "\n[Invert]\nInvert=True\n");
  fs::create_directories(Scheduled());
  orbtest::WriteFile(Scheduled() / "a night.sch", night.string());
  orbtest::WriteFile(Scheduled() / "b later.sch", later.string());
  const fs::path flag = Scheduled() / orb::scheduler::kFlagFile;

  Running plovis{StartProgram("plovis", env_, {}, Err("plovis"))};
  ASSERT_GT(plovis.pid, 0);
  ASSERT_TRUE(WaitFor([&] { return StartedIn(".*orbalon") > 0; }, 60s)) << Diagnostics();
  const pid_t main = StartedIn(".*orbalon");
  // The program holds the first file: the flag names it and the entry it began.
  ASSERT_TRUE(WaitFor([&] {
    return orbtest::ReadFile(flag) == std::to_string(main) + "\n" + night.string() + "\nFile0\n";
  }, 120s)) << orbtest::ReadFile(flag) << Diagnostics();
  ASSERT_EQ(::kill(main, SIGKILL), 0);

  const std::string said = "Interrupted: " + night.string() + " (process " + std::to_string(main) +
                           " ended during File0) is not run again";
  ASSERT_TRUE(WaitFor([&] { return orbtest::ReadFile(Err("plovis")).find(said) != std::string::npos; }, 60s))
      << Diagnostics();
  EXPECT_FALSE(fs::exists(Scheduled() / "a night.sch"));
  EXPECT_EQ(orbtest::ReadFile(Scheduled() / "a night.sch.interrupted"), night.string());
  const std::string log = orbtest::ReadFile(fs::path(night).replace_extension(".log"));
  EXPECT_NE(log.find(", Processing interrupted: the program running this batch (process " + std::to_string(main) +
                     ") ended during File0 (" + (in / "one.tif").string() + ")"),
            std::string::npos)
      << log;
  // The next due batch runs, and the interrupted one never again.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Scheduled() / "b later.sch") && !fs::exists(flag) &&
                                   fs::exists(Results() / "three.png"); },
                      240s))
      << Diagnostics();
  EXPECT_EQ(orbtest::Samples((Results() / "three.png").string(), "gray"),
            orbtest::Samples((in / "three.tif").string(), "gray", "-negate"));
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  const std::string err = orbtest::ReadFile(Err("plovis"));
  size_t starts = 0;
  for (size_t p = 0; (p = err.find("Started " + night.string(), p)) != std::string::npos; ++p) ++starts;
  EXPECT_EQ(starts, 1u) << err;
  EXPECT_EQ(orbtest::ReadFile(in / "one.tif") + orbtest::ReadFile(in / "two.tif"), before)
      << "the interrupted batch's files are left as they were";
  EXPECT_FALSE(fs::exists(flag));
}

// Three due batch files that invert their one image over it: one named by a schedule not
// named after it (written by hand), and two of one name in two folders, scheduled by the
// editor's writer. Each runs once (its image inverted once, its log saying so once), every
// schedule is consumed, and later checks start nothing.
TEST_F(PlovisProcess, EveryScheduleRunsItsBatchOnceWhateverItsName) {
  const fs::path jobs = root_.path() / "jobs";
  const std::vector<fs::path> batches{jobs / "over.bch", jobs / "daily" / "report.bch", jobs / "weekly" / "report.bch"};
  std::vector<std::string> before;
  for (const fs::path& bch : batches) {
    fs::create_directories(bch.parent_path());
    const fs::path png = fs::path(bch).replace_extension(".png");
    ASSERT_EQ(std::system(("convert -size 33x21 gradient:white-black -colorspace Gray -depth 8 '" + png.string() + "'")
                              .c_str()),
              0);
    before.push_back(orbtest::Samples(png.string(), "gray"));
    orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nAutoRun=2026/1/2,3:4:5\n[Files]\nFile0=" +
                                png.string() + "\n[Invert]\nInvert=True\n");
  }
  fs::create_directories(Scheduled());
  orbtest::WriteFile(Scheduled() / "handmade.sch", batches[0].string());
  ASSERT_TRUE(orb::batch::WriteScheduleFile(env_.DataFolder().string(), batches[1].string()));
  ASSERT_TRUE(orb::batch::WriteScheduleFile(env_.DataFolder().string(), batches[2].string()));
  ASSERT_EQ(orb::scheduler::ListScheduleFiles(Scheduled().string()).size(), 3u);

  Running plovis{StartProgram("plovis", env_, {}, Err("plovis"))};
  ASSERT_GT(plovis.pid, 0);
  ASSERT_TRUE(WaitFor([&] {
    return orb::scheduler::ListScheduleFiles(Scheduled().string()).empty() && !fs::exists(Flag()) &&
           StartedCount() == 3;
  }, 240s)) << Diagnostics();
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  EXPECT_EQ(StartedCount(), 3) << Diagnostics();
  for (size_t i = 0; i < batches.size(); ++i) {
    SCOPED_TRACE(batches[i].string());
    const fs::path png = fs::path(batches[i]).replace_extension(".png");
    EXPECT_EQ(orbtest::Samples(png.string(), "gray", "-negate"), before[i]) << "inverted once";
    const std::string log = orbtest::ReadFile(fs::path(batches[i]).replace_extension(".log"));
    size_t inverting = 0;
    for (size_t at = log.find("\tInverting:"); at != std::string::npos; at = log.find("\tInverting:", at + 1)) {
      ++inverting;
    }
    EXPECT_EQ(inverting, 1u) << log;
  }
}

// A program that ends at every start before it begins its batch (here a stand-in beside a
// copy of plovis that fails at once): plovis starts it again after ever longer waits and
// after 8 starts sets the schedule aside, saying so on its output and in the batch's log.
// Checks come every 10 ms here, so that the waits of two minutes take a second.
TEST_F(PlovisProcess, AProgramThatFailsAtEveryStartIsGivenUp) {
  const fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(orbtest::ProgramFolder() / "plovis", bin / "plovis");
  orbtest::WriteFile(bin / "orbalon", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin / "orbalon", fs::perms::owner_all);
  const fs::path bch = root_.path() / "jobs" / "never.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nAutoRun=2026/1/2,3:4:5\n[Files]\nFile0=/nowhere.tif\n");
  fs::create_directories(Scheduled());
  orbtest::WriteFile(Scheduled() / "never.sch", bch.string());
  env_.vars["ORB_PLOVIS_CHECK_MS"] = "10";
  const auto start = std::chrono::steady_clock::now();
  orbtest::SpawnOptions options;
  options.stderrFile = Err("plovis");
  Running plovis{orbtest::Spawn(bin / "plovis", env_, {}, options)};
  ASSERT_GT(plovis.pid, 0);
  const std::string gaveUp = "Gave up: " + bch.string() + " was started 8 times and never begun";
  ASSERT_TRUE(WaitFor([&] { return orbtest::ReadFile(Err("plovis")).find(gaveUp) != std::string::npos; }, 120s))
      << Diagnostics();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(StartedCount(), 8) << Diagnostics();
  EXPECT_FALSE(fs::exists(Scheduled() / "never.sch"));
  EXPECT_EQ(orbtest::ReadFile(Scheduled() / "never.sch.failed"), bch.string());
  EXPECT_NE(orbtest::ReadFile(fs::path(bch).replace_extension(".log")).find(", Processing not started: "),
            std::string::npos);
  // At 10 ms a check: the first start, then waits of 1, 2, 4 ... 64 checks.
  std::printf("8 starts, given up after %lld ms of 10 ms checks\n", static_cast<long long>(took.count()));
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  EXPECT_EQ(StartedCount(), 8) << Diagnostics();
}

// Another user's batch file and schedule put into folders everyone may write (their own
// output folder, deleting the sources, File0 this user's private picture): plovis passes
// over the folder, then, once the folder is mended, the other user's schedule, and the
// other user's batch named by a schedule of this user; each is said on its output. orbalon
// refuses to run that batch by its run date. The picture stays where it was, whole.
TEST_F(PlovisProcess, AnotherUsersScheduleNeverRunsAsThisUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write files as a second user (setpriv)";
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0) {
    GTEST_SKIP() << "setpriv cannot change to uid 65534 here";
  }
  // The other user can reach the folders (everyone may read and enter them).
  for (fs::path p = env_.DataFolder(); p != root_.path().parent_path(); p = p.parent_path()) {
    fs::create_directories(p);
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                           fs::perms::group_exec, fs::perm_options::add);
  }
  fs::create_directories(Scheduled());
  fs::permissions(env_.DataFolder(), fs::perms::all);
  fs::permissions(Scheduled(), fs::perms::all);
  const fs::path secret = root_.path() / "private" / "secret.png";
  fs::create_directories(secret.parent_path());
  ASSERT_EQ(std::system(("convert -size 31x17 gradient:red-blue '" + secret.string() + "'").c_str()), 0);
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const std::string secretBytes = orbtest::ReadFile(secret);
  const fs::path theirs = root_.path() / "theirs";
  fs::create_directories(theirs / "out");
  ASSERT_EQ(std::system(("chown -R 65534:65534 '" + theirs.string() + "'").c_str()), 0);
  const fs::path bch = theirs / "grab.bch", sch = Scheduled() / "grab.sch";
  const std::string written = "[General]\nHoldForQC=0\nCreateLog=0\nSaveAsLocation=" + (theirs / "out").string() +
                              "\nSaveAsFormat=png\nDeleteOriginalFiles=1\nAutoRun=2026/1/2,3:4:5\n[Files]\nFile0=" +
                              secret.string() + "\n";
  orbtest::WriteFile(root_.path() / "grab.txt", written);
  ASSERT_EQ(std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c \"cp '" +
                         (root_.path() / "grab.txt").string() + "' '" + bch.string() + "' && printf %s '" +
                         bch.string() + "' > '" + sch.string() + "'\"").c_str()),
            0);
  ASSERT_EQ(fs::status(sch).permissions() & fs::perms::others_write, fs::perms::none);

  Running plovis{StartProgram("plovis", env_, {}, Err("plovis"))};
  ASSERT_GT(plovis.pid, 0);
  auto said = [&](const std::string& line) {
    return WaitFor([&] { return orbtest::ReadFile(Err("plovis")).find(line) != std::string::npos; }, 60s);
  };
  EXPECT_TRUE(said("Passed over " + Scheduled().string() + ": others may write it (mode 0777); nothing in it is run"))
      << Diagnostics();
  // The user mends the folder; the other user's schedule is still in it.
  fs::permissions(Scheduled(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(said("Passed over " + sch.string() + ": it belongs to another user (uid 65534)")) << Diagnostics();
  // A schedule of this user naming the other user's batch.
  orbtest::WriteFile(Scheduled() / "mine.sch", bch.string());
  EXPECT_TRUE(said("Passed over " + bch.string() + ": it belongs to another user (uid 65534)")) << Diagnostics();
  ASSERT_TRUE(AwaitACheck()) << Diagnostics();
  EXPECT_EQ(StartedCount(), 0) << Diagnostics();

  // Run by hand, the main program does not run it by its run date either.
  Running orbalon{StartProgram("orbalon", env_, {bch.string()}, Err("orbalon"))};
  ASSERT_GT(orbalon.pid, 0);
  EXPECT_TRUE(WaitFor([&] {
    return orbtest::ReadFile(Err("orbalon")).find("orbalon: " + bch.string() +
                                                  " was not run: it has a run date (AutoRun), and it belongs to "
                                                  "another user (uid 65534).") != std::string::npos;
  }, 120s)) << Diagnostics();
  EXPECT_EQ(orbtest::ReadFile(secret), secretBytes);
  EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_empty(theirs / "out"));
}

}  // namespace

// A flag naming a live process that is not the main program (process 1, as a process id
// used again after the program that wrote it ended would) holds no schedule: a batch the
// flag says had begun is reported and set aside and the next due batch runs; one that had
// not begun runs. The batch files are written by hand, their run dates without seconds.
TEST_F(PlovisProcess, AFlagNamingAnotherLiveProcessHoldsNothing) {
  ASSERT_TRUE(orb::scheduler::ProcessRuns(1));
  const fs::path in = root_.path() / "drawings";
  struct Case {
    const char* what;
    bool begun;
  } const cases[] = {{"begun", true}, {"not begun", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(in);
    fs::remove_all(Results());
    fs::remove_all(Scheduled());
    fs::remove_all(root_.path() / "jobs");
    fs::create_directories(in);
    fs::create_directories(Results());
    fs::create_directories(Scheduled());
    for (const char* name : {"one", "three"}) {
      ASSERT_EQ(std::system(("convert -size 37x29 gradient:white-black -colorspace Gray -depth 8 -compress none '" +
                             (in / name).string() + ".tif'").c_str()),
                0);
    }
    const std::string oneBefore = orbtest::ReadFile(in / "one.tif");
    const fs::path night = root_.path() / "jobs" / "a night.bch", later = root_.path() / "jobs" / "b later.bch";
    orbtest::WriteFile(night, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + Results().string() +
                                  "\nSaveAsFormat=png\nAutoRun=2026/1/2,3:4\n[Files]\nFile0=" +
                                  (in / "one.tif").string() + "\n[Invert]\nInvert=True\n");
    orbtest::WriteFile(later, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + Results().string() +
                                  "\nSaveAsFormat=png\nAutoRun=2026/1/2,3:4\n[Files]\nFile0=" +
                                  (in / "three.tif").string() + "\n[Invert]\nInvert=True\n");
    orbtest::WriteFile(Scheduled() / "a night.sch", night.string());
    orbtest::WriteFile(Scheduled() / "b later.sch", later.string());
    orbtest::WriteFile(Flag(), "1\n" + night.string() + "\n" + (c.begun ? "File0\n" : ""));
    fs::remove(Err("plovis"));

    Running plovis{StartProgram("plovis", env_, {}, Err("plovis"))};
    ASSERT_GT(plovis.pid, 0);
    // Every due schedule has run once the schedule files and the flag are gone.
    const std::vector<fs::path> ran = c.begun ? std::vector<fs::path>{later} : std::vector<fs::path>{night, later};
    ASSERT_TRUE(WaitFor([&] {
      for (const fs::path& b : ran)
        if (fs::exists(Scheduled() / (b.stem().string() + ".sch"))) return false;
      return !fs::exists(Flag()) && fs::exists(Results() / "three.png");
    }, 240s)) << Diagnostics();
    EXPECT_EQ(orbtest::Samples((Results() / "three.png").string(), "gray"),
              orbtest::Samples((in / "three.tif").string(), "gray", "-negate"));
    const std::string err = orbtest::ReadFile(Err("plovis"));
    if (c.begun) {
      EXPECT_NE(err.find("Interrupted: " + night.string() +
                         " (process 1, which had begun File0, is now a process of another program"),
                std::string::npos)
          << err;
      EXPECT_EQ(orbtest::ReadFile(Scheduled() / "a night.sch.interrupted"), night.string());
      EXPECT_NE(orbtest::ReadFile(fs::path(night).replace_extension(".log")).find(", Processing interrupted: "),
                std::string::npos);
      EXPECT_FALSE(fs::exists(Results() / "one.png"));
      EXPECT_EQ(orbtest::ReadFile(in / "one.tif"), oneBefore) << "its files are left as they were";
    } else {
      EXPECT_EQ(err.find("Interrupted"), std::string::npos) << err;
      EXPECT_NE(err.find("The flag of process 1, which is now a process of another program"), std::string::npos) << err;
      EXPECT_EQ(err.find("ended before its batch did"), std::string::npos) << err;
      EXPECT_EQ(orbtest::Samples((Results() / "one.png").string(), "gray"),
                orbtest::Samples((in / "one.tif").string(), "gray", "-negate"));
    }
    // The interrupted batch is never started again.
    if (c.begun) {
      EXPECT_EQ(err.find("Started " + night.string()), std::string::npos) << err;
    }
    // The last scheduled run ends its program before the next case begins.
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(env_.SocketPath()); }, 60s)) << Diagnostics();
  }
}
