/*
 * Finds and removes temporary files left behind by processes that have ended. Each temporary's
 * name carries an owner mark "~orb<pid>~", and OwnerOfTempName reads the pid back from the three
 * name forms it accepts. RemoveStaleTempFiles deletes, in one folder, the marked files whose owner
 * is gone. Between StartTempJournal and EndTempJournal, each folder passed to NoteTemporary is
 * appended once to a journal named with the process's own mark. SweepTempJournals reads the
 * journals of dead processes, sweeps each folder they list, then deletes the journal.
 */
#include "platform/TempNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace orb {
namespace {

// The opening of an owner mark; OwnerMark appends the pid and a closing '~'.
constexpr std::string_view kOpen = "~orb";

// The pid of the first owner mark in `name` at or after `from`; 0 when there is none.
pid_t MarkAt(std::string_view name, size_t from) {
  const size_t at = name.find(kOpen, from);
  if (at == std::string_view::npos) return 0;
  const char* first = name.data() + at + kOpen.size();
  const char* last = name.data() + name.size();
  long pid = 0;
  auto [end, ec] = std::from_chars(first, last, pid);
  // The digits must be followed by '~' and give a positive number: "Qel~orb42~a" searched from 3
  // gives 42, while "Qel~orb42" gives 0 because the digits run to the end.
  if (ec != std::errc() || end == first || end == last || *end != '~' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// EPERM means the process exists but belongs to another user, so it still counts as running.
bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

constexpr std::string_view kJournalPrefix = "Temporaries";
constexpr std::string_view kJournalSuffix = ".txt";

struct Journal {
  std::mutex mutex;
  std::string path;               // empty: not journalling
  std::set<std::string> folders;  // already noted
};

Journal& TheJournal() {
  static Journal* journal = new Journal;  // temporaries may be made until the very end
  return *journal;
}

// The pid of a journal's name "Temporaries~orb<pid>~.txt"; 0 for any other name.
pid_t OwnerOfJournal(std::string_view name) {
  if (!name.starts_with(kJournalPrefix) || !name.ends_with(kJournalSuffix)) return 0;
  if (name.compare(kJournalPrefix.size(), kOpen.size(), kOpen) != 0) return 0;
  const pid_t pid = MarkAt(name, kJournalPrefix.size());
  // Rebuilding the name rejects anything the parse tolerated: "Temporaries~orb042~.txt" parses as
  // 42, but its rebuilt name "Temporaries~orb42~.txt" differs, so it gives 0.
  return std::string(kJournalPrefix) + std::string(kOpen) + std::to_string(pid) + "~" + std::string(kJournalSuffix) ==
                 name
             ? pid
             : 0;
}

}  // namespace

std::string OwnerMark() { return std::string(kOpen) + std::to_string(::getpid()) + "~"; }

pid_t OwnerOfTempName(std::string_view name) {
  if (name.rfind("Qel", 0) == 0 && name.compare(3, kOpen.size(), kOpen) == 0) return MarkAt(name, 3);
  const size_t part = name.find(".part~orb");
  // part + 5 lands on the '~' of "~orb"; part > 0 requires some name before ".part".
  if (part != std::string_view::npos && part > 0) return MarkAt(name, part + 5);
  // For a dot-name, the first mark anywhere after the dot counts, not only one right after it.
  if (name.size() > 1 && name[0] == '.') return MarkAt(name, 1);
  return 0;
}

int RemoveStaleTempFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const pid_t owner = OwnerOfTempName(e->d_name);
    if (owner == 0 || owner == ::getpid() || Running(owner)) continue;
    struct stat st{};
    // Not following links means a link is judged as itself and fails the regular-file test, as
    // does a file of another user.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

void StartTempJournal(const std::string& folder) {
  Journal& j = TheJournal();
  std::lock_guard lock(j.mutex);
  j.folders.clear();
  // An empty folder turns journalling off; the cleared set lets the new journal note each folder
  // again.
  j.path = folder.empty() ? std::string() : folder + "/" + std::string(kJournalPrefix) + OwnerMark() +
                                                std::string(kJournalSuffix);
}

void NoteTemporary(const std::string& tempPath) {
  Journal& j = TheJournal();
  std::lock_guard lock(j.mutex);
  if (j.path.empty()) return;
  std::error_code ec;
  std::string folder = std::filesystem::absolute(tempPath, ec).parent_path().string();
  // A newline inside the folder would split it into two journal lines.
  if (ec || folder.empty() || folder.find('\n') != std::string::npos) return;
  // Each folder is written only once per journal.
  if (!j.folders.insert(folder).second) return;
  // One write a line, appended: a kill between two notes leaves whole lines.
  const int fd = ::open(j.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = folder + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void EndTempJournal() {
  Journal& j = TheJournal();
  std::lock_guard lock(j.mutex);
  if (!j.path.empty()) ::unlink(j.path.c_str());
  j.path.clear();
  j.folders.clear();
}

int SweepTempJournals(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return 0;
  // Names are gathered and the folder closed before any journal is read or unlinked.
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const pid_t owner = OwnerOfJournal(e->d_name);
    if (owner == 0 || owner == ::getpid() || Running(owner)) continue;
    stale.emplace_back(e->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : stale) {
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    std::ifstream in(path);
    std::string line;
    std::set<std::string> seen;
    // Only absolute folders are swept, each once even if listed twice; the journal goes
    // afterwards, whatever its lines held.
    while (std::getline(in, line)) {
      // Only temporaries' names of a process that is gone are removed there, as anywhere.
      if (!line.empty() && line[0] == '/' && seen.insert(line).second) removed += RemoveStaleTempFiles(line);
    }
    ::unlink(path.c_str());
  }
  // The count is of temporaries removed; the journals themselves are not counted.
  return removed;
}

}  // namespace orb
