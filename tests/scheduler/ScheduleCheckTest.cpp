// The scheduler's check of the "Scheduled" folder, without a display: run dates, the flag,
// the order of due files and the start through a recording launcher. Times are in
// Europe/Berlin; the expected instants come from date(1):
//   TZ=Europe/Berlin date -d "2026-12-09 07:30:00" +%s   -> 1796797800 (06:30 UTC, winter time)
//   TZ=Europe/Berlin date -d "2026-07-01 12:00:00" +%s   -> 1782900000 (10:00 UTC, summer time)
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "scheduler/ScheduleCheck.h"
#include "tests/common/ProcessUtil.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace orb::scheduler;

namespace {

constexpr std::time_t kDec9At0730 = 1796797800;
constexpr std::time_t kJul1At1200 = 1782900000;

// Every test of this program reads local times of one zone.
class BerlinTime : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
};
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new BerlinTime);

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A process id that no longer runs: a child that has ended and been collected.
pid_t EndedProcess() {
  pid_t pid = 0;
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ), 0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<std::string> Paths(const std::vector<CheckResult::Refusal>& refused) {
  std::vector<std::string> paths;
  for (const CheckResult::Refusal& r : refused) paths.push_back(r.path);
  return paths;
}

// Records every start; starts (claiming `pid`) or fails as told.
struct RecordingLauncher : ILauncher {
  LaunchResult Launch(const std::string& batch, const std::function<void(pid_t)>& claim) override {
    launched.push_back(batch);
    flagDuringLaunch.push_back(Read(flagPath));
    LaunchResult r;
    if (fail) {
      r.error = "no program";
      return r;
    }
    claim(pid);
    r.started = true;
    r.pid = pid;
    r.program = "/opt/orbalon/orbalon";
    return r;
  }
  std::vector<std::string> launched;
  std::vector<std::string> flagDuringLaunch;
  std::string flagPath;
  bool fail = false;
  pid_t pid = ::getpid();  // a process that runs
  // This test program stands for the main program.
  std::vector<std::string> RunnerNames() const override { return {ProcessProgramName(::getpid())}; }
};

class ScheduleCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "plovisXXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "Scheduled";
    fs::create_directories(folder_);
    launcher_.flagPath = (folder_ / kFlagFile).string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A batch file with the run date, and its schedule file as the batch editor writes it
  // (the path, no line end).
  std::string Schedule(const std::string& name, const std::string& autoRun) {
    const fs::path bch = root_ / "jobs" / (name + ".bch");
    Write(bch, "[General]\nHoldForQC=0\nCreateLog=1\n" + (autoRun.empty() ? "" : "AutoRun=" + autoRun + "\n") +
                   "[Files]\nFile0=/images/a.tif\n");
    Write(folder_ / (name + ".sch"), bch.string());
    return bch.string();
  }
  // Each check starts afresh: a failed start is tried again at the next check.
  CheckResult Check(std::time_t now) {
    StartRetries fresh;
    return CheckScheduledFolder(folder_.string(), now, launcher_, fresh);
  }
  fs::path Flag() const { return folder_ / kFlagFile; }

  fs::path root_, folder_;
  RecordingLauncher launcher_;
};

TEST(AutoRun, ReadsTheEditorsDateAsLocalTimeWithTheDatesOwnDaylightSaving) {
  EXPECT_EQ(ParseAutoRun("2026/12/9,7:30:0"), std::optional<std::time_t>(kDec9At0730));
  // Summer time: one hour more ahead of UTC, whatever the season of the check.
  EXPECT_EQ(ParseAutoRun("2026/7/1,12:0:0"), std::optional<std::time_t>(kJul1At1200));
  EXPECT_EQ(ParseAutoRun("2026/07/01,12:00:00"), std::optional<std::time_t>(kJul1At1200));
}

// Every piece is read as an integer read takes it: a missing or unreadable number is 0.
//   TZ=Europe/Berlin date -d "2026-12-09 07:00:00" +%s   -> 1796796000
//   TZ=Europe/Berlin date -d "2026-12-09 00:00:00" +%s   -> 1796770800
TEST(AutoRun, AMissingNumberIsZero) {
  struct Case {
    const char* text;
    std::time_t at;
  };
  for (const Case& c : {Case{"2026/12/9,7:30", kDec9At0730}, Case{"2026/12/9,7:30:", kDec9At0730},
                        Case{"2026/12/9,7:xx:0", 1796796000}, Case{"2026/12/9,7", 1796796000},
                        Case{"2026/12/9", 1796770800}}) {
    EXPECT_EQ(ParseAutoRun(c.text), std::optional<std::time_t>(c.at)) << c.text;
  }
}

// No year (the batch engine takes a year of 0 for an unscheduled batch), or a piece outside
// the calendar, a missing one counting as 0.
TEST(AutoRun, AValueThatNamesNoDateIsNoRunDate) {
  for (const char* bad : {"", "soon", "2026", "2026/12", "x/12/9,7:30:0", "/12/9,7:30:0",
                          "0/12/9,7:30:0", "2026-12-09 07:30:00",
                          // Outside the calendar, up to the ends of an int: refused, never
                          // carried into arithmetic.
                          "2026/-2147483648/9,7:30:0", "2026/0/9,7:30:0", "2026/13/9,7:30:0",
                          "2026/12/0,7:30:0", "2026/12/32,7:30:0", "2026/12/9,24:30:0", "2026/12/9,7:60:0",
                          "2026/12/9,7:30:61", "2026/12/9,-2147483648:30:0", "2026/12/-2147483648,7:30:0",
                          "2026/12/9,7:30:2147483647", "-2147483648/12/9,7:30:0",
                          // Days the month does not have (mktime would carry them into the
                          // next month), and years before the calendar's first.
                          "2026/2/30,0:0:0", "2026/2/29,12:0:0", "2100/2/29,0:0:0", "2026/4/31,0:0:0",
                          "-1/12/9,7:30:0", "-1/1/1,0:0:0", "10000/1/1,0:0:0"}) {
    EXPECT_EQ(ParseAutoRun(bad), std::nullopt) << bad;
  }
}

// The last day of each month is a date, the day after it is none; 29 February only in a
// leap year. TZ=Europe/Berlin date -d "2028-02-29 00:00:00" +%s -> 1835391600
TEST(AutoRun, TheLastDayOfTheMonthIsADateTheNextIsNone) {
  EXPECT_EQ(ParseAutoRun("2028/2/29,0:0:0"), std::optional<std::time_t>(1835391600));
  const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    const std::string prefix = "2026/" + std::to_string(month) + "/";
    EXPECT_TRUE(ParseAutoRun(prefix + std::to_string(days[month - 1]) + ",0:0:0").has_value()) << month;
    EXPECT_FALSE(ParseAutoRun(prefix + std::to_string(days[month - 1] + 1) + ",0:0:0").has_value()) << month;
  }
}

// One check of a folder in a given state.
struct DueCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> schedules;  // name, AutoRun
  enum Flag { NoFlag, FlagOfRunningProcess, FlagNamingNoProcess, FlagOfEndedProcess } flag;
  std::time_t now;
  bool launcherFails;
  CheckOutcome outcome;
  std::string launched;  // the batch started ("" none)
  bool flagAfter;
};

class DueCheckTable : public ScheduleCheck, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DueCheckTable, StartsWhatIsDueAndNothingElse) {
  const DueCase& c = GetParam();
  std::string launchedPath;
  for (const auto& [name, autoRun] : c.schedules) {
    const std::string bch = Schedule(name, autoRun);
    if (name == c.launched) launchedPath = bch;
  }
  pid_t ended = 0;
  switch (c.flag) {
    case DueCase::NoFlag: break;
    case DueCase::FlagOfRunningProcess: Write(Flag(), std::to_string(::getpid()) + "\n/jobs/earlier.bch\n"); break;
    case DueCase::FlagNamingNoProcess: Write(Flag(), ""); break;
    case DueCase::FlagOfEndedProcess:
      ended = EndedProcess();
      Write(Flag(), std::to_string(ended) + "\n/jobs/crashed.bch\n");
      break;
  }
  launcher_.fail = c.launcherFails;

  const CheckResult r = Check(c.now);

  EXPECT_EQ(r.outcome, c.outcome);
  if (c.launched.empty() || c.launcherFails) {
    EXPECT_EQ(launcher_.launched.size(), c.launched.empty() ? 0u : 1u);
  } else {
    ASSERT_EQ(launcher_.launched, std::vector<std::string>{launchedPath});
    // The flag is in place while the program starts, and then names the process that runs it.
    EXPECT_EQ(launcher_.flagDuringLaunch[0], std::to_string(::getpid()) + "\n" + launchedPath + "\n");
    EXPECT_EQ(Read(Flag()), std::to_string(launcher_.pid) + "\n" + launchedPath + "\n");
    EXPECT_EQ(r.batch, launchedPath);
  }
  EXPECT_EQ(fs::exists(Flag()), c.flagAfter);
  if (c.flag == DueCase::FlagOfEndedProcess) EXPECT_EQ(r.clearedFlagOf, std::optional<pid_t>(ended));
  else EXPECT_EQ(r.clearedFlagOf, std::nullopt);
  // The scheduler never removes a schedule file.
  for (const auto& s : c.schedules) EXPECT_TRUE(fs::exists(folder_ / (s.first + ".sch"))) << s.first;
}

const std::string kAt0730 = "2026/12/9,7:30:0";

INSTANTIATE_TEST_SUITE_P(
    Folder, DueCheckTable,
    ::testing::Values(
        DueCase{"DueOnTheSecond", {{"night", kAt0730}}, DueCase::NoFlag, kDec9At0730, false, CheckOutcome::Started,
                "night", true},
        DueCase{"DueWithoutItsSeconds", {{"night", "2026/12/9,7:30"}}, DueCase::NoFlag, kDec9At0730, false,
                CheckOutcome::Started, "night", true},
        DueCase{"NotDueWithoutItsSecondsASecondBefore", {{"night", "2026/12/9,7:30"}}, DueCase::NoFlag,
                kDec9At0730 - 1, false, CheckOutcome::NothingDue, "", false},
        DueCase{"NotDueASecondBefore", {{"night", kAt0730}}, DueCase::NoFlag, kDec9At0730 - 1, false,
                CheckOutcome::NothingDue, "", false},
        DueCase{"DueLater", {{"night", kAt0730}}, DueCase::NoFlag, kDec9At0730 + 86400, false, CheckOutcome::Started,
                "night", true},
        DueCase{"TimeInTheFuture", {{"night", "2027/1/1,0:0:0"}}, DueCase::NoFlag, kDec9At0730, false,
                CheckOutcome::NothingDue, "", false},
        DueCase{"EmptyAutoRun", {{"night", ""}}, DueCase::NoFlag, kDec9At0730, false, CheckOutcome::NothingDue, "",
                false},
        DueCase{"DamagedAutoRun", {{"night", "soon"}}, DueCase::NoFlag, kDec9At0730, false, CheckOutcome::NothingDue,
                "", false},
        DueCase{"FutureFirstDueSecond", {{"a-later", "2027/1/1,0:0:0"}, {"b-now", kAt0730}}, DueCase::NoFlag,
                kDec9At0730, false, CheckOutcome::Started, "b-now", true},
        DueCase{"TwoDueOnlyTheFirstStarts", {{"b-second", kAt0730}, {"a-first", "2026/12/1,0:0:0"}}, DueCase::NoFlag,
                kDec9At0730, false, CheckOutcome::Started, "a-first", true},
        DueCase{"FlagOfARunningBatchHoldsEverything", {{"night", kAt0730}}, DueCase::FlagOfRunningProcess,
                kDec9At0730, false, CheckOutcome::Running, "", true},
        DueCase{"FlagNamingNoProcessHoldsEverything", {{"night", kAt0730}}, DueCase::FlagNamingNoProcess,
                kDec9At0730, false, CheckOutcome::HeldByFlag, "", true},
        DueCase{"FlagOfAnEndedProcessIsClearedAndTheBatchStarts", {{"night", kAt0730}}, DueCase::FlagOfEndedProcess,
                kDec9At0730, false, CheckOutcome::Started, "night", true},
        DueCase{"FlagOfAnEndedProcessIsClearedWithNothingDue", {{"night", "2027/1/1,0:0:0"}},
                DueCase::FlagOfEndedProcess, kDec9At0730, false, CheckOutcome::NothingDue, "", false},
        DueCase{"FailingLauncherLeavesNoFlag", {{"night", kAt0730}}, DueCase::NoFlag, kDec9At0730, true,
                CheckOutcome::LaunchFailed, "night", false}),
    [](const ::testing::TestParamInfo<DueCase>& i) { return std::string(i.param.name); });

TEST_F(ScheduleCheck, TheSecondDueBatchWaitsUntilTheFlagIsGone) {
  const std::string first = Schedule("a-first", kAt0730);
  const std::string second = Schedule("b-second", kAt0730);
  EXPECT_EQ(Check(kDec9At0730).outcome, CheckOutcome::Started);
  // While the first runs, every check leaves everything as it is.
  for (int i = 0; i < 3; ++i) {
    const CheckResult r = Check(kDec9At0730 + 2 * (i + 1));
    EXPECT_EQ(r.outcome, CheckOutcome::Running);
    EXPECT_EQ(r.batch, first);
  }
  EXPECT_EQ(launcher_.launched, std::vector<std::string>{first});
  // The main program ends the first: its schedule file and the flag go.
  fs::remove(folder_ / "a-first.sch");
  fs::remove(Flag());
  EXPECT_EQ(Check(kDec9At0730 + 10).outcome, CheckOutcome::Started);
  EXPECT_EQ(launcher_.launched, (std::vector<std::string>{first, second}));
}

TEST_F(ScheduleCheck, AFailedStartIsTriedAgainAtTheNextCheck) {
  const std::string bch = Schedule("night", kAt0730);
  launcher_.fail = true;
  EXPECT_EQ(Check(kDec9At0730).outcome, CheckOutcome::LaunchFailed);
  EXPECT_EQ(Check(kDec9At0730 + 2).outcome, CheckOutcome::LaunchFailed);
  launcher_.fail = false;
  EXPECT_EQ(Check(kDec9At0730 + 4).outcome, CheckOutcome::Started);
  EXPECT_EQ(launcher_.launched, (std::vector<std::string>{bch, bch, bch}));
}

TEST_F(ScheduleCheck, AFlagOfACrashedRunIsClearedAndTheBatchRunsAgain) {
  const std::string bch = Schedule("night", kAt0730);
  launcher_.pid = EndedProcess();  // the program started, then died without ending the batch
  EXPECT_EQ(Check(kDec9At0730).outcome, CheckOutcome::Started);
  launcher_.pid = ::getpid();
  const CheckResult again = Check(kDec9At0730 + 2);
  EXPECT_EQ(again.outcome, CheckOutcome::Started);
  EXPECT_TRUE(again.clearedFlagOf.has_value());
  EXPECT_NE(DescribeCheck(again).find("was removed"), std::string::npos);
  EXPECT_EQ(launcher_.launched, (std::vector<std::string>{bch, bch}));
}

TEST_F(ScheduleCheck, AFlagNamingNoProcessIsReported) {
  Schedule("night", kAt0730);
  Write(Flag(), "left by hand\n");
  const CheckResult r = Check(kDec9At0730);
  EXPECT_EQ(r.outcome, CheckOutcome::HeldByFlag);
  EXPECT_EQ(DescribeCheck(r), "Scheduled runs are held until " + Flag().string() + " is removed");
  EXPECT_EQ(Read(Flag()), "left by hand\n");
}

TEST_F(ScheduleCheck, SchedulesThatCannotBeFollowedAreSkipped) {
  // A schedule file naming a batch file that is gone, one naming nothing, one that is a
  // folder, and one with a line end after the path (written by hand): only the last runs.
  Write(folder_ / "a-gone.sch", (root_ / "jobs" / "gone.bch").string());
  Write(folder_ / "b-empty.sch", "");
  fs::create_directories(folder_ / "c-folder.sch");
  const std::string bch = Schedule("d-by-hand", kAt0730);
  Write(folder_ / "d-by-hand.sch", bch + "\r\nsecond line\r\n");
  Write(folder_ / "e-not-a-schedule.txt", bch);
  EXPECT_EQ(Check(kDec9At0730).outcome, CheckOutcome::Started);
  EXPECT_EQ(launcher_.launched, std::vector<std::string>{bch});
}

// Schedule files that are a pipe nobody writes to and a link to an endless device, and
// schedules naming a batch file that is one of them, sorted before a due batch: the check
// reads none of them (it neither waits nor grows), starts the due batch, and says which
// it passed over. Run in a child first, so that a check that waits fails the test.
TEST_F(ScheduleCheck, PipesAndDevicesAmongTheSchedulesArePassedOverAtOnce) {
  const fs::path fifoSch = folder_ / "a-fifo.sch", zeroSch = folder_ / "b-zero.sch";
  ASSERT_EQ(::mkfifo(fifoSch.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zeroSch);
  const fs::path fifoBch = root_ / "jobs" / "fifo.bch", zeroBch = root_ / "jobs" / "zero.bch";
  fs::create_directories(fifoBch.parent_path());
  ASSERT_EQ(::mkfifo(fifoBch.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zeroBch);
  Write(folder_ / "c-names-fifo.sch", fifoBch.string());
  Write(folder_ / "d-names-zero.sch", zeroBch.string());
  const std::string due = Schedule("z-due", kAt0730);
  const std::vector<std::string> passedOver{fifoSch.string(), zeroSch.string(), fifoBch.string(), zeroBch.string()};
  auto checkOnce = [&] {
    const CheckResult r = Check(kDec9At0730);
    if (r.outcome != CheckOutcome::Started || r.batch != due) return 1;
    if (Paths(r.refused) != passedOver) return 2;
    struct rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss < 512 * 1024 ? 0 : 3;  // kilobytes
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(checkOnce());
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(child, &status, WNOHANG) != child; ++i) ::usleep(20000);
  if (::kill(child, 0) == 0 && ::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the check waits on a pipe or reads a device without end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the due batch did not start, 2: not all passed over, 3: memory grew";
  fs::remove(Flag());
  const CheckResult r = Check(kDec9At0730);
  EXPECT_EQ(r.outcome, CheckOutcome::Started);
  EXPECT_EQ(Paths(r.refused), passedOver);
  const std::string said = DescribeCheck(r);
  for (const std::string& p : passedOver) {
    EXPECT_NE(said.find("Passed over " + p + ": not a regular file"), std::string::npos) << said;
  }
  EXPECT_NE(said.find("Started " + due), std::string::npos) << said;
  EXPECT_TRUE(fs::is_fifo(fifoSch));
  EXPECT_TRUE(fs::is_symlink(zeroSch));
}

TEST_F(ScheduleCheck, AScheduleFileNamedInCapitalsCounts) {
  const std::string bch = Schedule("night", kAt0730);
  fs::rename(folder_ / "night.sch", folder_ / "NIGHT.SCH");
  EXPECT_EQ(Check(kDec9At0730).outcome, CheckOutcome::Started);
  EXPECT_EQ(launcher_.launched, std::vector<std::string>{bch});
}

TEST_F(ScheduleCheck, AFlagThatCannotBeWrittenStartsNothing) {
  Schedule("night", kAt0730);
  // No file of this process may grow (a full disk, for root too).
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  const CheckResult r = Check(kDec9At0730);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.outcome, CheckOutcome::FlagUnwritable);
  EXPECT_FALSE(r.detail.empty());
  EXPECT_TRUE(launcher_.launched.empty());
  EXPECT_FALSE(fs::exists(Flag()));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"night.sch"}) << "no temporary flag is left";
}

TEST_F(ScheduleCheck, AMissingFolderHasNothingDue) {
  fs::remove_all(folder_);
  EXPECT_EQ(Check(kDec9At0730).outcome, CheckOutcome::NothingDue);
  EXPECT_TRUE(launcher_.launched.empty());
}

TEST(ProcessRuns, TellsRunningEndedAndUnreapedProcesses) {
  EXPECT_TRUE(ProcessRuns(::getpid()));
  EXPECT_TRUE(ProcessRuns(1));
  EXPECT_FALSE(ProcessRuns(EndedProcess()));
  EXPECT_FALSE(ProcessRuns(0));
  EXPECT_FALSE(ProcessRuns(-1));
  // A child that has ended but was not collected yet is a zombie: it no longer runs.
  pid_t pid = 0;
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  ASSERT_EQ(::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // ended, not collected
  ASSERT_NE(Read("/proc/" + std::to_string(pid) + "/stat").find(") Z"), std::string::npos);
  EXPECT_FALSE(ProcessRuns(pid));
}

// A flag that no longer names the program running its batch, with or without the entry the
// program had begun. A batch that had begun is never started again: it is reported, its
// schedule is set aside (so the next due batch starts in the same check) and its log says
// so; one that had not begun starts. A live process that is not the program (process 1,
// or this program's number used again by a process started after the flag) holds nothing.
struct FlagCase {
  const char* name;
  enum Who { Ended, ProcessOne, StartedAfterTheFlag, TheRunningProgram } who;
  bool begun;
  CheckOutcome outcome;
  const char* launched;  // "" none
  bool interrupted;
};

class FlagTable : public ScheduleCheck, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagTable, ABatchThatHadBegunIsNeverStartedAgain) {
  const FlagCase& c = GetParam();
  const std::string night = Schedule("a-night", kAt0730);
  const std::string other = Schedule("b-other", kAt0730);
  pid_t pid = ::getpid();
  if (c.who == FlagCase::Ended) pid = EndedProcess();
  if (c.who == FlagCase::ProcessOne) pid = 1;
  Write(Flag(), std::to_string(pid) + "\n" + night + "\n" + (c.begun ? "File0\n" : ""));
  if (c.who == FlagCase::StartedAfterTheFlag) {
    // The flag was written an hour before this process started (ps tells the start).
    const long elapsed = std::stol(orbtest::Shell("ps -o etimes= -p " + std::to_string(::getpid())));
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - elapsed - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Flag().c_str(), times, 0), 0);
  }

  const CheckResult r = Check(kDec9At0730);

  EXPECT_EQ(r.outcome, c.outcome);
  std::vector<std::string> launched;
  if (*c.launched) launched.push_back(std::string(c.launched) == "a-night" ? night : other);
  EXPECT_EQ(launcher_.launched, launched);
  EXPECT_EQ(r.interrupted.has_value(), c.interrupted);
  const fs::path log = root_ / "jobs" / "a-night.log";
  if (c.interrupted) {
    EXPECT_FALSE(fs::exists(folder_ / "a-night.sch"));
    EXPECT_TRUE(fs::exists(folder_ / "a-night.sch.interrupted"));
    EXPECT_EQ(Read(folder_ / "a-night.sch.interrupted"), night);
    const std::string text = Read(log);
    EXPECT_NE(text.find(", Processing interrupted: the program running this batch (process " + std::to_string(pid) +
                        ") ended during File0 (/images/a.tif)"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\r\n\r\n")) << text;
    EXPECT_NE(DescribeCheck(r).find("Interrupted: " + night), std::string::npos) << DescribeCheck(r);
    EXPECT_NE(DescribeCheck(r).find("a-night.sch.interrupted"), std::string::npos) << DescribeCheck(r);
    // Said once: the next check has nothing to add about it.
    fs::remove(Flag());
    fs::remove(folder_ / "b-other.sch");
    const CheckResult next = Check(kDec9At0730 + 2);
    EXPECT_EQ(next.outcome, CheckOutcome::NothingDue);
    EXPECT_FALSE(next.interrupted.has_value());
    EXPECT_EQ(launcher_.launched, launched);
  } else {
    EXPECT_TRUE(fs::exists(folder_ / "a-night.sch"));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(DescribeCheck(r).find("Interrupted"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, FlagTable,
    ::testing::Values(
        FlagCase{"EndedAfterItBegan", FlagCase::Ended, true, CheckOutcome::Started, "b-other", true},
        FlagCase{"EndedBeforeItBegan", FlagCase::Ended, false, CheckOutcome::Started, "a-night", false},
        FlagCase{"ProcessOneAfterItBegan", FlagCase::ProcessOne, true, CheckOutcome::Started, "b-other", true},
        FlagCase{"ProcessOneBeforeItBegan", FlagCase::ProcessOne, false, CheckOutcome::Started, "a-night", false},
        FlagCase{"ANumberUsedAgainAfterItBegan", FlagCase::StartedAfterTheFlag, true, CheckOutcome::Started,
                 "b-other", true},
        FlagCase{"ANumberUsedAgainBeforeItBegan", FlagCase::StartedAfterTheFlag, false, CheckOutcome::Started,
                 "a-night", false},
        FlagCase{"TheProgramStillRunsIt", FlagCase::TheRunningProgram, true, CheckOutcome::Running, "", false}),
    [](const ::testing::TestParamInfo<FlagCase>& i) { return std::string(i.param.name); });

TEST_F(ScheduleCheck, AnInterruptedBatchWhoseScheduleCannotBeSetAsideHoldsEverything) {
  const std::string night = Schedule("a-night", kAt0730);
  Schedule("b-other", kAt0730);
  // The new name is taken by a folder with a file in it: the rename fails, for root too.
  Write(folder_ / "a-night.sch.interrupted" / "keep", "x");
  const pid_t ended = EndedProcess();
  Write(Flag(), std::to_string(ended) + "\n" + night + "\nFile0\n");
  for (int i = 0; i < 2; ++i) {
    const CheckResult r = Check(kDec9At0730 + 2 * i);
    EXPECT_EQ(r.outcome, CheckOutcome::HeldByFlag);
    ASSERT_TRUE(r.interrupted.has_value());
    EXPECT_FALSE(r.interrupted->error.empty());
    EXPECT_NE(DescribeCheck(r).find("could not be set aside"), std::string::npos) << DescribeCheck(r);
  }
  EXPECT_TRUE(launcher_.launched.empty());
  EXPECT_TRUE(fs::exists(folder_ / "a-night.sch"));
  EXPECT_TRUE(fs::exists(Flag()));
  EXPECT_FALSE(fs::exists(root_ / "jobs" / "a-night.log"));
}

TEST(ProcessFacts, ProgramNameAndStartAsPsTellsThem) {
  const std::string pid = std::to_string(::getpid());
  // ps cuts the command name at 15 characters.
  EXPECT_EQ(ProcessProgramName(::getpid()).substr(0, 15), orbtest::Shell("ps -o comm= -p " + pid + " | tr -d '\\n'"));
  const std::time_t before = std::time(nullptr);
  const long elapsed = std::stol(orbtest::Shell("ps -o etimes= -p " + pid));
  const std::optional<std::time_t> started = ProcessStartTime(::getpid());
  ASSERT_TRUE(started.has_value());
  EXPECT_LE(std::abs(static_cast<long>(*started - (before - elapsed))), 2L);
  EXPECT_EQ(ProcessProgramName(EndedProcess()), "");
  EXPECT_EQ(ProcessStartTime(EndedProcess()), std::nullopt);
}

// A run date the calendar does not have is said and never started (mktime would take
// 30 February for 2 March and start it then).
TEST_F(ScheduleCheck, ARunDateThatIsNoDateIsPassedOverAndSaid) {
  const std::string bad = Schedule("a-feb30", "2026/2/30,0:0:0");
  const std::string good = Schedule("b-good", "2026/2/28,0:0:0");
  const CheckResult r = Check(kDec9At0730);
  EXPECT_EQ(launcher_.launched, std::vector<std::string>{good});
  ASSERT_EQ(Paths(r.refused), std::vector<std::string>{bad});
  EXPECT_NE(DescribeCheck(r).find("Passed over " + bad + ": its run date \"2026/2/30,0:0:0\" is no date of the calendar"),
            std::string::npos)
      << DescribeCheck(r);
}

// A program that never begins its batch: every start waits twice as long as the one before
// (checks 1, 2, 4, 8 ... when the start itself fails), and after kFailedStartsLimit of them the
// schedule is set aside, said once and logged; later checks start nothing.
TEST_F(ScheduleCheck, AStartThatFailsEveryTimeBacksOffAndIsGivenUp) {
  const std::string bch = Schedule("night", kAt0730);
  launcher_.fail = true;
  StartRetries retries;
  std::vector<int> startedAt;
  int gaveUp = 0;
  for (int check = 1; check <= 400; ++check) {
    const size_t before = launcher_.launched.size();
    const CheckResult r = CheckScheduledFolder(folder_.string(), kDec9At0730 + 2 * check, launcher_, retries);
    if (launcher_.launched.size() > before) startedAt.push_back(check);
    if (r.gaveUp) {
      ++gaveUp;
      EXPECT_NE(DescribeCheck(r).find("Gave up: " + bch + " was started 8 times and never begun (no program)"),
                std::string::npos)
          << DescribeCheck(r);
    }
  }
  EXPECT_EQ(startedAt, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128}));
  EXPECT_EQ(gaveUp, 1);
  EXPECT_FALSE(fs::exists(folder_ / "night.sch"));
  EXPECT_EQ(Read(folder_ / "night.sch.failed"), bch);
  const std::string log = Read(root_ / "jobs" / "night.log");
  EXPECT_NE(log.find(", Processing not started: the program for this batch failed 8 starts in a row before it "
                     "began the batch (no program)"),
            std::string::npos)
      << log;
}

// The same for a program that starts and ends before it begins the batch (its flag names a
// process that has gone): the waits between the starts grow, it is given up after
// kFailedStartsLimit starts, and meanwhile another due batch is not held up.
TEST_F(ScheduleCheck, AProgramThatEndsAtOnceIsStartedLessAndLessOftenThenGivenUp) {
  const std::string bch = Schedule("a-night", kAt0730);
  launcher_.pid = EndedProcess();
  StartRetries retries;
  std::vector<int> startedAt;
  for (int check = 1; check <= 400; ++check) {
    const size_t before = launcher_.launched.size();
    CheckScheduledFolder(folder_.string(), kDec9At0730 + 2 * check, launcher_, retries);
    if (launcher_.launched.size() > before) startedAt.push_back(check);
    if (check == 30) {
      // Another batch falls due while the first waits: it starts at once.
      const std::string other = Schedule("b-other", kAt0730);
      CheckScheduledFolder(folder_.string(), kDec9At0730 + 61, launcher_, retries);
      EXPECT_EQ(launcher_.launched.back(), other);
      fs::remove(folder_ / "b-other.sch");
      fs::remove(Flag());
    }
  }
  ASSERT_EQ(startedAt.size(), static_cast<size_t>(kFailedStartsLimit));
  for (size_t i = 2; i < startedAt.size(); ++i) {
    EXPECT_GT(startedAt[i] - startedAt[i - 1], startedAt[i - 1] - startedAt[i - 2]) << i;
  }
  // Before: a start at every other check, 200 in 400 checks.
  EXPECT_LT(startedAt.back(), 400);
  EXPECT_TRUE(fs::exists(folder_ / "a-night.sch.failed"));
  EXPECT_NE(Read(root_ / "jobs" / "a-night.log").find("ended before it began the batch"), std::string::npos);
  EXPECT_EQ(std::count(launcher_.launched.begin(), launcher_.launched.end(), bch), kFailedStartsLimit);
}

// What another user could have written or put in place never runs: a schedule folder
// others may write into (then nothing in it runs), a schedule or batch file of another
// user, or one others may write. Each is said; a trusted due batch still starts.
TEST_F(ScheduleCheck, WhatAnotherUserCouldHaveWrittenIsPassedOver) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const fs::path& sch, const fs::path& bch)> make;
    bool folder;          // the folder itself is refused
    bool schRefused;      // else the schedule, else the batch
    const char* why;
  } const cases[] = {
      {"folder everyone may write", false, [&](const fs::path&, const fs::path&) { fs::permissions(folder_, fs::perms::all); },
       true, false, "others may write it (mode 0777); nothing in it is run"},
      {"folder its group may write", false,
       [&](const fs::path&, const fs::path&) { fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_all); },
       true, false, "others may write it (mode 0770); nothing in it is run"},
      {"schedule everyone may write", false,
       [](const fs::path& sch, const fs::path&) { fs::permissions(sch, fs::perms::others_write, fs::perm_options::add); },
       false, true, "others may write it (mode 0646)"},
      {"batch its group may write", false,
       [](const fs::path&, const fs::path& bch) { fs::permissions(bch, fs::perms::group_write, fs::perm_options::add); },
       false, false, "others may write it (mode 0664)"},
      {"schedule of another user", true, [](const fs::path& sch, const fs::path&) { ASSERT_EQ(::chown(sch.c_str(), 65534, 65534), 0); },
       false, true, "it belongs to another user (uid 65534)"},
      {"batch of another user", true, [](const fs::path&, const fs::path& bch) { ASSERT_EQ(::chown(bch.c_str(), 65534, 65534), 0); },
       false, false, "it belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;  // only root gives a file away; said below
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    launcher_.launched.clear();
    const std::string bch = Schedule("a-foreign", kAt0730);
    const std::string good = Schedule("b-mine", kAt0730);
    const fs::path sch = folder_ / "a-foreign.sch";
    fs::permissions(sch, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(bch, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    c.make(sch, bch);
    const CheckResult r = Check(kDec9At0730);
    const std::string refused = c.folder ? folder_.string() : c.schRefused ? sch.string() : bch;
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].path, refused);
    EXPECT_EQ(r.refused[0].why, c.why);
    EXPECT_NE(DescribeCheck(r).find("Passed over " + refused + ": " + c.why), std::string::npos) << DescribeCheck(r);
    EXPECT_EQ(launcher_.launched, c.folder ? std::vector<std::string>{} : std::vector<std::string>{good});
    fs::remove(Flag());
  }
  if (!root) GTEST_SKIP() << "files of another user need root to give them away; the mode cases ran";
}

}  // namespace
