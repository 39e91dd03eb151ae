/*
 * Copies, moves, deletes or renames files by collecting sources, destinations, an operation code
 * and flags in CShellFileOperation, then checking them in Run and handing them to
 * orb::RunFileOperation. RunFileOperation expands a trailing wildcard in each source with Expand,
 * then sends each resulting path to CopyTree or MoveOne, and only regular files reach
 * CopyFileAtomically. SetOperation or SetCopyOperation and at least one AddSourceFile must come
 * before Run; Reset clears all of it. Failures come back as errno values, and the first one stops
 * the whole operation.
 */
#include "app/ShellFileOperation.h"

#include "platform/Files.h"
#include "platform/TempNames.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

void CShellFileOperation::Reset() {
  m_sources.clear();
  m_dests.clear();
  m_operationSet = false;
  m_started = false;
  m_title.clear();
  m_op = 0;
  m_owner = nullptr;
  m_flags = 0;
  m_lastRunFlags = 0;
  m_aborted = false;
}

bool CShellFileOperation::AddSourceFile(const std::string& path) {
  m_sources.push_back(path);
  return true;
}

bool CShellFileOperation::AddDestFile(const std::string& path) {
  m_dests.push_back(path);
  return true;
}

void CShellFileOperation::SetOperation(uint32_t op, orb::WindowHandle owner, uint16_t flags) {
  m_op = op;
  m_owner = owner;
  m_flags = flags;
  m_operationSet = true;
}

void CShellFileOperation::SetCopyOperation(orb::WindowHandle owner) {
  SetOperation(FO_COPY, owner, FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR);
}

bool CShellFileOperation::Run(bool* started, int* result) {
  m_started = false;
  if (started) *started = false;
  // Only codes FO_MOVE through FO_RENAME (1 to 4) are accepted, and at least one source is needed;
  // a refused run leaves started false.
  if (!m_operationSet || m_op < FO_MOVE || m_op > FO_RENAME || m_sources.empty()) return false;
  // Apart from delete, there must be one destination for all sources or one per source: three
  // sources with two destinations is refused.
  if (m_op != FO_DELETE && m_dests.size() != 1 && m_dests.size() != m_sources.size()) return false;
  uint16_t flags = m_flags;
  // Several destinations are paired with the sources by index.
  if (m_op != FO_DELETE && m_dests.size() > 1) flags |= FOF_MULTIDESTFILES;
  m_lastRunFlags = flags;
  m_started = true;
  if (started) *started = true;
  m_aborted = false;
  static const std::vector<std::string> kNone;
  // A delete gets no destinations, whatever was added.
  int rc = orb::RunFileOperation(m_op, m_sources, m_op == FO_DELETE ? kNone : m_dests, flags, &m_aborted);
  if (result) *result = rc;
  // m_started stays true after a failing run; only the return value tells success.
  return rc == 0;
}

namespace orb {
namespace {

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// Expands a trailing wildcard component; a plain path stays as it is.
std::vector<fs::path> Expand(const std::string& source, int* err) {
  fs::path p(source);
  std::string pattern = p.filename().string();
  // A wildcard that matches nothing yields an empty list with no error.
  if (!HasWildcard(pattern)) return {p};
  std::vector<fs::path> out;
  std::error_code ec;
  fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Flags 0 leave a leading dot unspecial, so "*" also matches hidden names.
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) out.push_back(it->path());
  }
  // A listing error is reported, and the matches read before it are still returned.
  if (ec) *err = ec.value();
  return out;
}

int CopyFileAtomically(const fs::path& from, const fs::path& to, bool overwrite, bool* aborted) {
  std::error_code ec;
  if (fs::exists(to, ec)) {
    if (!overwrite) {
      *aborted = true;
      return EEXIST;
    }
    // With overwrite on, an existing folder at the target is still refused.
    if (fs::is_directory(to, ec)) return EISDIR;
  }
  // Never a pipe or a device: the copy would wait on it or never end.
  int in = orb::OpenForReading(from.string());
  if (in < 0) return errno;
  // The temporary is a hidden name in the target's own folder, so the final rename stays on one
  // filesystem and replaces the target in one step.
  std::string tmpl = (to.parent_path() / ("." + to.filename().string() + orb::OwnerMark() + "XXXXXX")).string();
  orb::NoteTemporary(tmpl);
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int out = ::mkstemp(name.data());
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  // Files the program creates may be read and written by everyone (under the umask).
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(out, 0666 & ~mask);
  int rc = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    if (n == 0) break;
    if (!orb::WriteAll(out, buf, static_cast<size_t>(n))) {
      // A short write that leaves errno at 0 is still reported, as EIO.
      rc = errno ? errno : EIO;
      break;
    }
  }
  // On the disk before it takes its name: a move deletes the source right after.
  if (rc == 0 && ::fsync(out) != 0) rc = errno;
  if (::close(out) != 0 && rc == 0) rc = errno;
  ::close(in);
  if (rc == 0 && ::rename(name.data(), to.c_str()) != 0) rc = errno;
  // On any failure only the temporary is removed; an existing target is left as it was.
  if (rc != 0) ::unlink(name.data());
  return rc;
}

int CopyTree(const fs::path& from, const fs::path& to, bool overwrite, bool* aborted) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is skipped rather than copied
  // through.
  auto st = fs::symlink_status(from, ec);
  if (ec) return ec.value() ? ec.value() : ENOENT;
  if (fs::is_directory(st)) {
    fs::create_directories(to, ec);
    if (ec) return ec.value();
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // The first failing entry stops the walk; what was copied before it stays.
      int rc = CopyTree(it->path(), to / it->path().filename(), overwrite, aborted);
      if (rc) return rc;
    }
    return ec ? ec.value() : 0;
  }
  if (!fs::is_regular_file(st)) return 0;  // links, devices: not copied
  return CopyFileAtomically(from, to, overwrite, aborted);
}

int MoveOne(const fs::path& from, const fs::path& to, bool overwrite, bool* aborted) {
  std::error_code ec;
  if (fs::exists(to, ec) && !overwrite) {
    *aborted = true;
    return EEXIST;
  }
  // A rename is tried first; only EXDEV, a different filesystem, falls back to copy and remove.
  fs::rename(from, to, ec);
  if (!ec) return 0;
  if (ec.value() != EXDEV) return ec.value();
  int rc = CopyTree(from, to, overwrite, aborted);
  if (rc) return rc;
  // The source is removed only after the whole copy succeeded.
  fs::remove_all(from, ec);
  return ec ? ec.value() : 0;
}

}  // namespace

int RunFileOperation(uint32_t op, const std::vector<std::string>& sources,
                     const std::vector<std::string>& dests, uint16_t flags, bool* aborted) {
  bool dummy = false;
  if (!aborted) aborted = &dummy;
  *aborted = false;
  bool overwrite = (flags & FOF_NOCONFIRMATION) != 0;
  bool multi = (flags & FOF_MULTIDESTFILES) != 0;
  std::error_code ec;

  if (op == FO_DELETE) {
    for (const auto& s : sources) {
      int err = 0;
      for (const auto& p : Expand(s, &err)) {
        // A named path that is missing fails with ENOENT, while a dangling link still counts as
        // present and the link itself is removed.
        if (!fs::exists(fs::symlink_status(p, ec))) return ENOENT;
        fs::remove_all(p, ec);
        if (ec) return ec.value();
      }
      if (err) return err;
    }
    return 0;
  }
  if (op != FO_COPY && op != FO_MOVE && op != FO_RENAME) return EINVAL;
  if (dests.empty()) return EINVAL;

  for (size_t i = 0; i < sources.size(); ++i) {
    int err = 0;
    bool wild = HasWildcard(fs::path(sources[i]).filename().string());
    std::vector<fs::path> items = Expand(sources[i], &err);
    if (err) return err;
    // A source without a wildcard always expands to exactly itself, so items[0] exists.
    if (!wild && !fs::exists(fs::symlink_status(items[0], ec))) return ENOENT;
    for (const auto& from : items) {
      fs::path target;
      if (multi) {
        target = dests[i];
      } else if (op == FO_RENAME) {
        target = dests[0];
      } else {
        fs::path dest(dests[0]);
        // For example, source "a.txt" with destination "out" gives "out/a.txt" when out is a
        // folder, else "out" itself.
        bool intoFolder = wild || sources.size() > 1 || fs::is_directory(dest, ec);
        target = intoFolder ? dest / from.filename() : dest;
      }
      // A bare new name stays beside its source: "dir/old" renamed to "new" becomes "dir/new".
      if (op == FO_RENAME && target.parent_path().empty()) target = from.parent_path() / target;
      if (!target.parent_path().empty()) {
        // Missing parent folders of the target are created first.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return ec.value();
      }
      int rc = op == FO_COPY ? CopyTree(from, target, overwrite, aborted)
                             : MoveOne(from, target, overwrite, aborted);
      if (rc) return rc;
    }
  }
  return 0;
}

}  // namespace orb
