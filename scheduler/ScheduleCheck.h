// The scheduler's check, without a display: which scheduled batch file is due, whether a
// batch is being processed, and the start of the main program for the due one.
//
// The "Scheduled" folder holds one ".sch" file per scheduled batch file (its path, the
// first line; named after the batch, or any other name) and, while a scheduled batch runs,
// "processing.flg". The main program removes both when the batch ends (every schedule
// naming it, whatever its name); while the flag exists nothing else is started.
//
// The flag names the process that runs the batch (its first line, a process id; the batch
// path follows). Once that program has begun the batch's files it adds a third line naming
// the entry it works on ("File3"). A flag whose process no longer runs the batch (it ended,
// or its number now belongs to another process) is removed by the next check. When the
// batch had not begun, it runs again, each time after a longer wait, and after
// kFailedStartsLimit such starts in a row its schedule is set aside ("<name>.sch.failed")
// and its log says so. When it had begun, it is never run again from its start
// (files already saved over their sources would get the operations twice): the check
// reports it as interrupted, writes so into the batch's log when it keeps one, and sets
// its schedule file aside (renamed "<name>.sch.interrupted") so that the other schedules
// run. A flag that names no process (empty, or made by hand) keeps holding every start
// until it is removed; the check reports it, so that the tray can say why nothing runs.
#pragma once

#include <sys/types.h>

#include <array>
#include <ctime>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

namespace orb::scheduler {

inline constexpr const char* kFlagFile = "processing.flg";
inline constexpr const char* kScheduleExtension = ".sch";
// Added to the name of the schedule file of an interrupted batch.
inline constexpr const char* kSetAsideExtension = ".interrupted";

// Added to the name of the schedule file of a batch whose program never began it, start
// after start (kFailedStartsLimit of them in a row).
inline constexpr const char* kGaveUpExtension = ".failed";
// Failed starts of one batch in a row after which its schedule is set aside. Between them
// the batch waits 1, 2, 4 ... checks (2 s, 4 s, 8 s ... at the usual pace), at most
// kLongestRetryWait checks; the other schedules go on meanwhile.
inline constexpr int kFailedStartsLimit = 8;
inline constexpr int kLongestRetryWait = 128;

// Days of `month` (1..12) in `year` of the Gregorian calendar; 0 for no month.
int DaysInMonth(int year, int month);

// The six numbers of an "AutoRun" value "year/month/day,hour:minute:second" (as the batch
// file editor writes it with "%d/%d/%d,%d:%d:%d"), a part without a number counting as 0
// ("2026/12/9,7:30" is 07:30:00). nullopt when they name no moment of the calendar: a year
// outside 1..9999 (0 is what the batch engine takes for an unscheduled batch, so it would
// never remove its schedule files), a month outside 1..12, a day the month does not have
// ("2026/2/30"), an hour, minute or second outside the clock (a leap second 60 allowed).
std::optional<std::array<int, 6>> SplitAutoRun(std::string_view text);

// The run time of an "AutoRun" value (SplitAutoRun) in local time. Whether daylight saving
// applies is decided for that date itself, not for the moment of the check, so a run set
// in winter does not move by an hour when it is checked in summer. nullopt when the value
// names no moment of the calendar.
std::optional<std::time_t> ParseAutoRun(std::string_view text);

// Why a file or folder may not say what runs as this user, as cron asks of its tables:
// "" when it may; otherwise it belongs to another user (the effective one is the user,
// root for a scheduler run as root), or its group or everyone may write it, so that
// another user could put a batch of theirs there. Followed through symbolic links; a
// missing file is "" (it names nothing to run), and so is a pipe or a device (the readers
// refuse those as they are).
std::string UntrustedBecause(const std::string& path);

// The batch path a schedule file names: its first line; nullopt when it cannot be read
// (`why` says why: a pipe or a device is never read).
std::optional<std::string> ReadScheduleFile(const std::string& path, ReadRefusal* why = nullptr);

// The schedule files of the folder ("*.sch", the extension without regard to case), in
// name order.
std::vector<std::string> ListScheduleFiles(const std::string& folder);

// The schedule files of the folder that name `batch` (the same path, or the same file by
// another path), in name order.
std::vector<std::string> SchedulesNaming(const std::string& folder, const std::string& batch);

// Whether a process still runs (a zombie does not; an ended child of ours is collected).
bool ProcessRuns(pid_t pid);
// When the process started (seconds since the epoch); nullopt when that cannot be told.
std::optional<std::time_t> ProcessStartTime(pid_t pid);
// The file name of the program a process runs (without its folder); empty when that
// cannot be told (the process is gone, or belongs to another user).
std::string ProcessProgramName(pid_t pid);

// What "processing.flg" says.
struct FlagState {
  bool present = false;        // it exists and can be opened for reading
  std::optional<pid_t> pid;    // the process it names, when it names one
  std::string batch;           // the batch path it names, when it names one
  std::optional<int> entry;    // the entry the program works on ("File%d"), once begun
  std::time_t written = 0;     // when it was last written
};
FlagState ReadFlag(const std::string& folder);
// Writes the flag naming `pid` and `batch` (written beside it and renamed into place).
bool WriteFlag(const std::string& folder, pid_t pid, const std::string& batch, std::string* error = nullptr);

// The start of the main program for a batch file.
struct LaunchResult {
  bool started = false;
  pid_t pid = 0;        // the process that runs the batch
  std::string program;  // the program started, or the running one the batch was handed to
  std::string error;    // why nothing was started
};
class ILauncher {
 public:
  virtual ~ILauncher() = default;
  // Starts the batch, without waiting for it. `claim` gets the process that will run it as
  // soon as that is known and before that process can have ended the batch (the flag is
  // rewritten there to name it).
  virtual LaunchResult Launch(const std::string& batchPath, const std::function<void(pid_t)>& claim) = 0;
  // The names of the programs that may run a batch (and the scheduler, which names itself
  // in the flag while it starts one): a flag naming a process of another program names
  // none of ours, whatever its number.
  virtual std::vector<std::string> RunnerNames() const;
};

enum class CheckOutcome {
  NothingDue,     // no schedule file is due
  Started,        // the due batch was started (`batch`, `pid`, `program`)
  LaunchFailed,   // the due batch could not be started; it is tried again next time (`detail`)
  FlagUnwritable, // the flag could not be written, so nothing was started (`detail`)
  Running,        // a batch is being processed by a running process (`pid`, `batch`)
  HeldByFlag,     // a flag naming no process holds every start (`flagPath`)
};

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::NothingDue;
  std::string batch;
  pid_t pid = 0;
  std::string program;
  std::string detail;
  std::string flagPath;
  // A flag whose process does not run its batch was removed by this check; `clearedFlagFate`
  // says what the check found of that process ("ended before its batch did", ...).
  std::optional<pid_t> clearedFlagOf;
  std::string clearedFlagFate;
  // Batch files a schedule names that have no run date ("AutoRun" in [General]): they are
  // never started.
  std::vector<std::string> undated;
  // A batch whose program ended after it had begun: reported once, by the check that
  // found it.
  struct Interruption {
    std::string batch;
    pid_t pid = 0;
    int entry = 0;
    std::string fate;        // what became of the process: "ended", "is now ..."
    std::string setAsideAs;  // the schedule file's new name (empty when none was found)
    std::string error;       // why it could not be set aside (the flag then stays)
  };
  std::optional<Interruption> interrupted;
  // A batch whose program never began it, kFailedStartsLimit starts in a row: its schedule
  // was set aside by this check.
  struct GaveUp {
    std::string batch;
    int starts = 0;
    std::string lastError;   // why the last start failed
    std::string setAsideAs;  // the schedule file's new name (empty when none was found)
    std::string error;       // why it could not be set aside
  };
  std::optional<GaveUp> gaveUp;
  // Schedule files, and batch files they name, that were passed over, and why: not regular
  // files (a pipe, a device, a folder), far too large to be one of ours, a run date that
  // is no date, or a file another user could have put there (UntrustedBecause); the
  // folder itself when another user could write into it.
  struct Refusal {
    std::string path;
    std::string why;
    bool operator==(const Refusal&) const = default;
  };
  std::vector<Refusal> refused;
};

// The failed starts of the batches (their programs never began them), kept by the
// scheduler from check to check: a batch waits longer after each failed start, and the
// check gives up on it after kFailedStartsLimit of them.
class StartRetries {
 public:
  // Counts a check.
  void Tick() { ++checks_; }
  // Whether `batch` waits at this check after a failed start.
  bool Waiting(const std::string& batch) const;
  // `batch` is being started at this check.
  void Started(const std::string& batch) { batches_[batch].startedAt = checks_; }
  // Counts a failed start of `batch`; returns how many there were in a row. The next start
  // comes 1, 2, 4 ... checks after the one that failed.
  int Failed(const std::string& batch);
  // The batch began (or its schedule went): its count starts again.
  void Forget(const std::string& batch) { batches_.erase(batch); }

 private:
  struct Batch {
    int failed = 0;
    long long startedAt = -1;  // the check that started it last (-1: not known here)
    long long nextCheck = 0;
  };
  long long checks_ = 0;
  std::map<std::string, Batch> batches_;
};

// One check of the folder at `now`: nothing while a batch is being processed (the flag
// names a running process of one of the launcher's programs that started before the flag
// was written); otherwise the first due schedule file (in name order) is started and the
// flag written. At most one batch is started a check.
// A schedule folder, or a schedule or batch file another user could have put there
// (UntrustedBecause), is passed over and said. `retries` keeps the failed starts between
// checks.
CheckResult CheckScheduledFolder(const std::string& folder, std::time_t now, ILauncher& launcher,
                                 StartRetries& retries);

// One line saying what a check found, for the tray's tip and the program's output; empty
// when there is nothing to say (nothing due).
// The batch files of `undated` as one notice: each is never started, and why.
std::string DescribeUndated(const std::vector<std::string>& undated);
std::string DescribeCheck(const CheckResult& r);
// The line of an interruption, or of a batch given up, alone (empty when the check found
// neither).
std::string DescribeInterruption(const CheckResult& r);

}  // namespace orb::scheduler
