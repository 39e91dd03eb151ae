#include "scheduler/ScheduleCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <cstring>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Ini.h"

namespace orb::scheduler {
namespace {

// A batch path of a schedule file: its first line, as long as a path may be here.
constexpr size_t kScheduleLineLimit = 4095;
// "AutoRun" is read into 32 characters, as every reader of it does.
constexpr size_t kAutoRunBuffer = 32;
constexpr const char* kNotRegularFile = "not a regular file (a folder, a pipe or a device), or too large";

std::string FlagPath(const std::string& folder) { return JoinPath(folder, kFlagFile); }

// Cuts `text` at the first `sep`: the piece before it, and the rest after it (empty when
// there is no `sep`).
std::string_view TakePiece(std::string_view* text, char sep) {
  const size_t at = text->find(sep);
  std::string_view piece = text->substr(0, at);
  *text = at == std::string_view::npos ? std::string_view() : text->substr(at + 1);
  return piece;
}

bool EndsWithNoCase(const std::string& name, std::string_view ext) {
  if (name.size() <= ext.size()) return false;
  return std::equal(ext.begin(), ext.end(), name.end() - static_cast<std::ptrdiff_t>(ext.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

std::optional<pid_t> ParsePid(std::string_view line) {
  if (line.empty() || line.size() > 10) return std::nullopt;
  long long v = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v <= 0 || v > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(v);
}

// The state letter of /proc/<pid>/stat (after the command name in parentheses).
char ProcessState(pid_t pid) {
  const std::optional<std::string> stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return 0;
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return 0;
  return (*stat)[close + 2];
}

// The fields of /proc/<pid>/stat after the command name (the state is the first).
std::vector<std::string_view> StatFields(const std::string& stat) {
  std::vector<std::string_view> fields;
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  while (!rest.empty()) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
    if (rest.empty()) break;
    const size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return fields;
}

// How far apart the process's start and the flag's writing may lie and still be taken
// for "before": the boot time the start is counted from is known to the second only.
constexpr std::time_t kStartSlack = 2;

// Whether the flag's process is the one that runs its batch: it runs, it is one of the
// launcher's programs, and it started before the flag was written (a process id used
// again later names a newer process).
bool RunsTheBatch(const FlagState& flag, const ILauncher& launcher) {
  if (!flag.pid || !ProcessRuns(*flag.pid)) return false;
  const std::string name = ProcessProgramName(*flag.pid);
  const std::vector<std::string> names = launcher.RunnerNames();
  if (name.empty() || std::find(names.begin(), names.end(), name) == names.end()) return false;
  const std::optional<std::time_t> started = ProcessStartTime(*flag.pid);
  return started && *started <= flag.written + kStartSlack;
}

// What the check found of the flag's process when it does not run the flag's batch: it
// ended, or its number now names a process of another program, or a newer one of ours.
std::string FlagProcessFate(const FlagState& flag, const ILauncher& launcher) {
  if (!flag.pid || !ProcessRuns(*flag.pid)) return "ended";
  const std::string name = ProcessProgramName(*flag.pid);
  // A program this scheduler started that is on its way out has already let go of its
  // program file, before it becomes a zombie: it ended, it is not another program.
  if (name.empty()) {
    int status = 0;
    const pid_t r = ::waitpid(*flag.pid, &status, WNOHANG);
    if (r == *flag.pid || r == 0) return "ended";
  }
  const std::vector<std::string> names = launcher.RunnerNames();
  if (name.empty() || std::find(names.begin(), names.end(), name) == names.end())
    return "is now a process of another program" + (name.empty() ? std::string() : " (" + name + ")");
  return "is now a newer process of " + name + ", started after the flag was written";
}

// "MM/DD/YY - HH:MM:SS", as the batch log's entries begin.
std::string LogStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m/%d/%y - %H:%M:%S", &tm);
  return buf;
}

// Adds an entry to the batch's log when the batch keeps one (its name with ".log"). The
// log is only ever appended to, and never through a symbolic link.
void AppendToBatchLog(const std::string& batch, const std::string& entry) {
  if (GetPrivateProfileInt("General", "CreateLog", 0, batch) == 0) return;
  const std::string log = std::filesystem::path(batch).replace_extension(".log").string();
  const std::string text = LogStampNow() + ", " + entry + "\r\n\r\n";
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void LogInterruption(const CheckResult::Interruption& i) {
  const std::string file = GetPrivateProfileString("Files", "File" + std::to_string(i.entry), "", i.batch, 260);
  AppendToBatchLog(i.batch, "Processing interrupted: the program running this batch (process " +
                                std::to_string(i.pid) + ") ended during File" + std::to_string(i.entry) +
                                (file.empty() ? std::string() : " (" + file + ")") +
                                "; the batch was not run again and its files were left as they were; its "
                                "schedule was set aside as " + i.setAsideAs);
}

void LogGaveUp(const CheckResult::GaveUp& g) {
  AppendToBatchLog(g.batch, "Processing not started: the program for this batch failed " +
                                std::to_string(g.starts) + " starts in a row before it began the batch (" +
                                g.lastError + "); its files were left as they were; its schedule was set aside as " +
                                g.setAsideAs);
}

// Renames every schedule file naming `batch` out of the schedules' way. False (with the
// reason) when one could not be renamed.
bool SetAside(const std::string& folder, const std::string& batch, const char* extension, std::string* firstNewName,
              std::string* error) {
  for (const std::string& sch : SchedulesNaming(folder, batch)) {
    const std::string aside = sch + extension;
    if (::rename(sch.c_str(), aside.c_str()) != 0) {
      *error = sch + ": " + std::strerror(errno);
      return false;
    }
    if (firstNewName->empty()) *firstNewName = aside;
  }
  return true;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::optional<std::array<int, 6>> SplitAutoRun(std::string_view text) {
  std::string_view rest = text;
  const std::string_view pieces[6] = {TakePiece(&rest, '/'), TakePiece(&rest, '/'), TakePiece(&rest, ','),
                                      TakePiece(&rest, ':'), TakePiece(&rest, ':'), rest};
  // Each piece is read as the integer it starts with, a missing one as 0, as every other
  // reader of the value does: "2026/12/9,7:30" is 07:30:00.
  std::array<int, 6> v{};
  for (int i = 0; i < 6; ++i) v[i] = LeadingInteger(pieces[i]).value_or(0);
  // Checked before any arithmetic on them, so that no value of a hand-edited file can
  // overflow, and before mktime, which would carry 30 February into March.
  constexpr int kLow[6] = {1, 1, 1, 0, 0, 0};
  constexpr int kHigh[6] = {9999, 12, 31, 23, 59, 60};
  for (int i = 0; i < 6; ++i) {
    if (v[i] < kLow[i] || v[i] > kHigh[i]) return std::nullopt;
  }
  if (v[2] > DaysInMonth(v[0], v[1])) return std::nullopt;
  return v;
}

std::optional<std::time_t> ParseAutoRun(std::string_view text) {
  const std::optional<std::array<int, 6>> v = SplitAutoRun(text);
  if (!v) return std::nullopt;
  std::tm tm{};
  tm.tm_year = (*v)[0] - 1900;
  tm.tm_mon = (*v)[1] - 1;
  tm.tm_mday = (*v)[2];
  tm.tm_hour = (*v)[3];
  tm.tm_min = (*v)[4];
  tm.tm_sec = (*v)[5];
  tm.tm_isdst = -1;  // the date's own daylight-saving rule
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return t;
}

std::string UntrustedBecause(const std::string& path) {
  struct stat st{};
  // Pipes and devices are refused by every reader of these files whoever owns them.
  if (::stat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) return {};
  if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("others may write it (mode ") + mode + ")";
  }
  return {};
}

int StartRetries::Failed(const std::string& batch) {
  Batch& b = batches_[batch];
  ++b.failed;
  // A start this scheduler did not make is taken for one of the check before.
  const long long started = b.startedAt >= 0 ? b.startedAt : checks_ - 1;
  const int shift = std::min(b.failed - 1, 30);
  b.nextCheck = started + std::min<long long>(1LL << shift, kLongestRetryWait);
  return b.failed;
}

bool StartRetries::Waiting(const std::string& batch) const {
  const auto it = batches_.find(batch);
  return it != batches_.end() && checks_ < it->second.nextCheck;
}

std::optional<std::string> ReadScheduleFile(const std::string& path, ReadRefusal* why) {
  // Only the first line counts: no more than it is read, whatever the file is.
  std::optional<std::string> line = ReadTextFile(path, kScheduleLineLimit, why);
  if (!line) return std::nullopt;
  line->resize(std::min(line->size(), line->find('\n')));
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

std::vector<std::string> ListScheduleFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (EndsWithNoCase(name, kScheduleExtension)) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(JoinPath(folder, n));
  return paths;
}

std::vector<std::string> SchedulesNaming(const std::string& folder, const std::string& batch) {
  struct stat target{};
  const bool exists = ::stat(batch.c_str(), &target) == 0;
  std::vector<std::string> found;
  for (const std::string& sch : ListScheduleFiles(folder)) {
    const std::optional<std::string> named = ReadScheduleFile(sch);
    if (!named || named->empty()) continue;
    struct stat st{};
    if (*named == batch ||
        (exists && ::stat(named->c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)) {
      found.push_back(sch);
    }
  }
  return found;
}

std::optional<std::time_t> ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<std::string> stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  // The 22nd field, "starttime": clock ticks after the boot.
  const std::vector<std::string_view> fields = StatFields(*stat);
  if (fields.size() < 20) return std::nullopt;
  const std::string_view ticksText = fields[19];
  unsigned long long ticks = 0;
  for (char c : ticksText) {
    if (c < '0' || c > '9') return std::nullopt;
    ticks = ticks * 10 + static_cast<unsigned>(c - '0');
  }
  const std::optional<std::string> all = ReadTextFile("/proc/stat", 1 << 20);
  if (!all) return std::nullopt;
  const size_t at = all->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  long long boot = 0;
  size_t digits = 0;
  for (size_t k = at + 7; k < all->size() && (*all)[k] >= '0' && (*all)[k] <= '9' && digits < 18; ++k, ++digits) {
    boot = boot * 10 + ((*all)[k] - '0');
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (digits == 0 || hz <= 0) return std::nullopt;
  return static_cast<std::time_t>(boot) + static_cast<std::time_t>(ticks / static_cast<unsigned long long>(hz));
}

std::string ProcessProgramName(pid_t pid) {
  if (pid <= 0) return {};
  char buf[4096];
  const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  // A program file replaced while it runs (a new build or install) still names it.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.erase(path.size() - kDeleted.size());
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ProcessRuns(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) return false;  // a child of ours that has ended, now collected
  if (r == 0) return true;     // a child of ours, running
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  const char state = ProcessState(pid);
  return state != 'Z' && state != 'X';
}

FlagState ReadFlag(const std::string& folder) {
  FlagState s;
  ReadRefusal why = ReadRefusal::None;
  const std::string text = ReadTextFile(FlagPath(folder), 8192, &why).value_or(std::string());
  // A pipe or a device under the flag's name names no process: it holds every start, as a
  // flag made by hand does, until it is removed.
  s.present = why == ReadRefusal::None || why == ReadRefusal::NotRegular;
  if (!s.present) return s;
  std::string_view rest = text;
  std::string_view first = TakePiece(&rest, '\n');
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  s.pid = ParsePid(first);
  if (s.pid) {
    std::string_view second = TakePiece(&rest, '\n');
    if (!second.empty() && second.back() == '\r') second.remove_suffix(1);
    s.batch = std::string(second);
    std::string_view third = TakePiece(&rest, '\n');
    if (!third.empty() && third.back() == '\r') third.remove_suffix(1);
    if (third.size() > 4 && third.substr(0, 4) == "File") {
      const std::optional<int> entry = LeadingInteger(third.substr(4));
      if (entry && *entry >= 0) s.entry = entry;
    }
  }
  struct stat st{};
  if (::stat(FlagPath(folder).c_str(), &st) == 0) s.written = st.st_mtim.tv_sec;
  return s;
}

bool WriteFlag(const std::string& folder, pid_t pid, const std::string& batch, std::string* error) {
  return WriteFileAtomically(FlagPath(folder), std::to_string(pid) + "\n" + batch + "\n", error);
}

namespace {

// Counts a failed start of `batch` (`why` it failed); at the limit its schedule is set aside
// and its log told. False when that was due but the schedule could not be renamed (the
// caller then holds everything rather than start it again).
bool CountFailedStart(const std::string& folder, const std::string& batch, const std::string& why,
                      StartRetries& retries, CheckResult* result) {
  const int starts = retries.Failed(batch);
  if (starts < kFailedStartsLimit) return true;
  CheckResult::GaveUp g;
  g.batch = batch;
  g.starts = starts;
  g.lastError = why;
  const bool setAside = SetAside(folder, batch, kGaveUpExtension, &g.setAsideAs, &g.error);
  if (setAside) {
    LogGaveUp(g);
    retries.Forget(batch);
  }
  result->gaveUp = g;
  return setAside;
}

// The flag's state at the start of a check. False when the check ends here (a batch runs,
// or a flag holds every start).
bool SettleFlag(const std::string& folder, ILauncher& launcher, StartRetries& retries, CheckResult* result) {
  const FlagState flag = ReadFlag(folder);
  if (!flag.present) return true;
  if (!flag.pid) {
    result->outcome = CheckOutcome::HeldByFlag;
    result->flagPath = FlagPath(folder);
    return false;
  }
  if (RunsTheBatch(flag, launcher)) {
    if (flag.entry) retries.Forget(flag.batch);  // it began: its start did not fail
    result->outcome = CheckOutcome::Running;
    result->pid = *flag.pid;
    result->batch = flag.batch;
    return false;
  }
  if (flag.entry && !flag.batch.empty()) {
    // The program had begun the batch and is gone: some files may already be saved
    // over their sources, so the batch must not start again from its first file.
    CheckResult::Interruption i;
    i.batch = flag.batch;
    i.pid = *flag.pid;
    i.entry = *flag.entry;
    i.fate = FlagProcessFate(flag, launcher);
    result->interrupted = i;
    if (!SetAside(folder, flag.batch, kSetAsideExtension, &result->interrupted->setAsideAs,
                  &result->interrupted->error)) {
      // Holding everything is better than running it again.
      result->outcome = CheckOutcome::HeldByFlag;
      result->flagPath = FlagPath(folder);
      return false;
    }
    LogInterruption(*result->interrupted);
    retries.Forget(flag.batch);
  } else {
    // The process that ran the batch has gone before it began the files: its schedule
    // file is still there, so the batch runs again, after a wait that grows with each
    // such start.
    result->clearedFlagOf = *flag.pid;
    const std::string fate = FlagProcessFate(flag, launcher);
    result->clearedFlagFate = fate == "ended" ? "ended before its batch did" : fate + ", not the batch's";
    if (!flag.batch.empty() && !SchedulesNaming(folder, flag.batch).empty() &&
        !CountFailedStart(folder, flag.batch,
                          "process " + std::to_string(*flag.pid) + " ended before it began the batch", retries,
                          result)) {
      result->outcome = CheckOutcome::HeldByFlag;
      result->flagPath = FlagPath(folder);
      return false;
    }
  }
  ::unlink(FlagPath(folder).c_str());
  return true;
}

// The first due batch among the schedules, passing over (and noting in `result`) what
// cannot or may not be followed.
std::string FindDue(const std::string& folder, std::time_t now, const StartRetries& retries, CheckResult* result) {
  for (const std::string& sch : ListScheduleFiles(folder)) {
    // A file another user could have put here would run their batch as this user.
    if (std::string why = UntrustedBecause(sch); !why.empty()) {
      result->refused.push_back({sch, why});
      continue;
    }
    // A pipe or a device among the schedules (or named by one) is passed over and said:
    // it cannot hold up the other schedules.
    ReadRefusal refusal = ReadRefusal::None;
    const std::optional<std::string> batch = ReadScheduleFile(sch, &refusal);
    if (refusal == ReadRefusal::NotRegular) result->refused.push_back({sch, kNotRegularFile});
    if (!batch || batch->empty()) continue;
    if (std::string why = UntrustedBecause(*batch); !why.empty()) {
      result->refused.push_back({*batch, why});
      continue;
    }
    if (!IniFile::Load(*batch, &refusal)) {
      if (refusal == ReadRefusal::NotRegular || refusal == ReadRefusal::TooLarge) {
        result->refused.push_back({*batch, kNotRegularFile});
      }
      continue;
    }
    const std::string autoRun = GetPrivateProfileString("General", "AutoRun", "", *batch, kAutoRunBuffer);
    if (autoRun.empty()) {
      result->undated.push_back(*batch);
      continue;
    }
    const std::optional<std::time_t> at = ParseAutoRun(autoRun);
    if (!at) {
      result->refused.push_back({*batch, "its run date \"" + autoRun + "\" is no date of the calendar"});
      continue;
    }
    if (now < *at || retries.Waiting(*batch)) continue;
    return *batch;
  }
  return {};
}

}  // namespace

CheckResult CheckScheduledFolder(const std::string& folder, std::time_t now, ILauncher& launcher,
                                 StartRetries& retries) {
  CheckResult result;
  retries.Tick();
  // A folder others may write into holds whatever they put there, the flag included.
  if (std::string why = UntrustedBecause(folder); !why.empty()) {
    result.refused.push_back({folder, why + "; nothing in it is run"});
    return result;
  }
  if (!SettleFlag(folder, launcher, retries, &result)) return result;

  const std::string due = FindDue(folder, now, retries, &result);
  if (due.empty()) return result;
  result.batch = due;

  // The flag is there before the program starts: a program that ends the batch at once
  // must find it to remove it.
  if (!WriteFlag(folder, ::getpid(), due, &result.detail)) {
    result.outcome = CheckOutcome::FlagUnwritable;
    return result;
  }
  retries.Started(due);
  const LaunchResult launched = launcher.Launch(due, [&](pid_t runner) { WriteFlag(folder, runner, due); });
  if (!launched.started) {
    ::unlink(FlagPath(folder).c_str());
    result.outcome = CheckOutcome::LaunchFailed;
    result.detail = launched.error;
    CountFailedStart(folder, due, launched.error, retries, &result);
    return result;
  }
  result.outcome = CheckOutcome::Started;
  result.pid = launched.pid;
  result.program = launched.program;
  return result;
}

namespace {

std::string SetAsideText(const std::string& setAsideAs, const std::string& error) {
  if (!error.empty()) return "Its schedule could not be set aside (" + error + "). ";
  if (!setAsideAs.empty()) return "Its schedule was set aside as " + setAsideAs + ". ";
  return {};
}

}  // namespace

std::string DescribeInterruption(const CheckResult& r) {
  std::string text;
  if (r.interrupted) {
    const CheckResult::Interruption& i = *r.interrupted;
    const std::string process = "process " + std::to_string(i.pid);
    const std::string file = "File" + std::to_string(i.entry);
    text += "Interrupted: " + i.batch + " (" +
            (i.fate.empty() || i.fate == "ended" ? process + " ended during " + file
                                                 : process + ", which had begun " + file + ", " + i.fate) +
            ") is not run again; its files were left as they were. " + SetAsideText(i.setAsideAs, i.error);
  }
  if (r.gaveUp) {
    const CheckResult::GaveUp& g = *r.gaveUp;
    text += "Gave up: " + g.batch + " was started " + std::to_string(g.starts) + " times and never begun (" +
            g.lastError + "). " + SetAsideText(g.setAsideAs, g.error);
  }
  return text;
}

std::string DescribeUndated(const std::vector<std::string>& undated) {
  std::string text;
  for (const std::string& batch : undated) {
    if (!text.empty()) text += " ";
    text += "Never started: " + batch +
            " has no run date (AutoRun in its [General] section); give it one in the batch editor's Schedule box.";
  }
  return text;
}

std::string DescribeCheck(const CheckResult& r) {
  std::string cleared = DescribeInterruption(r);
  for (const CheckResult::Refusal& refused : r.refused) cleared += "Passed over " + refused.path + ": " + refused.why + ". ";
  if (r.clearedFlagOf) {
    cleared += "The flag of process " + std::to_string(*r.clearedFlagOf) + ", which " +
               (r.clearedFlagFate.empty() ? std::string("ended before its batch did") : r.clearedFlagFate) +
               ", was removed. ";
  }
  switch (r.outcome) {
    case CheckOutcome::NothingDue:
      while (!cleared.empty() && cleared.back() == ' ') cleared.pop_back();
      return cleared;
    case CheckOutcome::Started:
      return cleared + "Started " + r.batch + " (" + r.program + ", process " + std::to_string(r.pid) + ")";
    case CheckOutcome::LaunchFailed:
      return cleared + "Unable to start " + r.batch + ": " + r.detail + "; trying again";
    case CheckOutcome::FlagUnwritable:
      return cleared + "Unable to write the flag for " + r.batch + ": " + r.detail + "; nothing started";
    case CheckOutcome::Running:
      return "Processing " + (r.batch.empty() ? std::string("a batch") : r.batch) + " (process " +
             std::to_string(r.pid) + ")";
    case CheckOutcome::HeldByFlag:
      return cleared + "Scheduled runs are held until " + r.flagPath + " is removed";
  }
  return {};
}

}  // namespace orb::scheduler
