#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/TempNames.h"

SharedSecurityAttributes* CreateSharedSecurityAttributes() {
  return new SharedSecurityAttributes{};
}

void FreeSharedSecurityAttributes(SharedSecurityAttributes* attributes) { delete attributes; }

namespace orb {

namespace {

std::string ErrnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}


std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename in the folder of `path` durable; a failure here no longer risks the data.
void FlushFolderOf(const std::string& path) {
  const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name for the temporary file beside the target; unique per process and call.
std::string TempNameBeside(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  uint64_t n = counter.fetch_add(1) + 1;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "%s%llx.tmp", orb::OwnerMark().c_str(),
                static_cast<unsigned long long>(seed ^ (n * 0x9E3779B97F4A7C15ull)));
  size_t slash = path.find_last_of('/');
  std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = prefix + "." + NameOf(path) + suffix;
  NoteTemporary(name);
  return name;
}

// Gives the open temporary `fd` what the existing file `old` has: its owner first (a change
// of owner clears the set-id bits), then its permission bits. Only the user the system lets
// give a file away changes the owner; the group is kept where this user belongs to it.
bool CarryOverAccess(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

std::string ReplacementTarget(const std::string& path) {
  struct stat link{};
  if (path.empty() || ::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = real;
  ::free(real);
  // Only a regular file is written through: a link to a device or a pipe (/dev/zero) is
  // replaced itself, never what it leads to.
  struct stat st{};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
  return resolved;
}

int OpenSharedFile(const std::string& path, int flags, const SharedSecurityAttributes* attributes) {
  mode_t mode = static_cast<mode_t>(attributes ? attributes->mode : kSharedFileMode);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteFileAtomically(const std::string& requestedPath, const void* data, size_t size,
                         std::string* error) {
  if (requestedPath.empty()) {
    SetError(error, "cannot write a file without a name");
    return false;
  }
  // Replace what a symbolic link points to, not the link itself.
  const std::string path = ReplacementTarget(requestedPath);
  struct stat target{};
  bool targetExists = ::stat(path.c_str(), &target) == 0;
  if (targetExists && S_ISDIR(target.st_mode)) {
    SetError(error, ErrnoText("cannot replace", path, EISDIR));
    return false;
  }

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = TempNameBeside(path);
    SharedSecurityAttributes* sa = CreateSharedSecurityAttributes();
    fd = OpenSharedFile(temp, O_WRONLY | O_CREAT | O_EXCL, sa);
    FreeSharedSecurityAttributes(sa);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetError(error, ErrnoText("cannot create a file in the folder of", path, errno));
    return false;
  }

  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    SetError(error, ErrnoText(what, path, err));
    return false;
  };

  // Keep the permissions the user gave an existing file. A device or a pipe in its place
  // (a link to /dev/null) lends nothing: its mode is the system's, often 0666, and the new
  // regular file is made as every new file is, under the umask.
  if (targetExists && S_ISREG(target.st_mode) && !CarryOverAccess(fd, target))
    return fail("cannot set the mode of");
  if (!WriteAll(fd, data, size)) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    SetError(error, ErrnoText("cannot close", path, err));
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    SetError(error, ErrnoText("cannot replace", path, err));
    return false;
  }
  FlushFolderOf(path);
  return true;
}

bool ReplaceWithFlushedFile(const std::string& temp, const std::string& target) {
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The temporary file was made with the mode every new file gets; the file it replaces may
  // have been made private since. A link at the name is replaced, and what it leads to
  // lends nothing.
  struct stat old{};
  const bool replaces = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // 1. The data's flush: once the name leads to the new file, a crash must find it whole.
  //    It is also where a write the disk failed late is seen, before anything is replaced.
  const bool done = (!replaces || CarryOverAccess(fd, old)) && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!done) {
    errno = err;
    return false;
  }
  // 2. The one rename: the name leads to the old file or to the whole new one, never between.
  if (::rename(temp.c_str(), target.c_str()) != 0) return false;
  // 3. The folder's flush: without it a crash may undo the rename (the old file back, or no
  //    file at a new name) although the save was reported done.
  FlushFolderOf(target);
  return true;
}

const char* ReadRefusalText(ReadRefusal why) {
  switch (why) {
    case ReadRefusal::None: return "read";
    case ReadRefusal::Missing: return "no such file";
    case ReadRefusal::NotRegular: return "not a regular file (a folder, a pipe or a device)";
    case ReadRefusal::TooLarge: return "too large";
    case ReadRefusal::Failed: break;
  }
  return "cannot be read";
}

int OpenForReading(const std::string& path, int flags, ReadRefusal* why) {
  ReadRefusal ignored;
  ReadRefusal& reason = why ? *why : ignored;
  reason = ReadRefusal::None;
  const int fd = OpenSharedFile(path, (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    reason = errno == ENOENT || errno == ENOTDIR ? ReadRefusal::Missing
             : errno == EISDIR || errno == ENXIO ? ReadRefusal::NotRegular
                                                 : ReadRefusal::Failed;
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    reason = ReadRefusal::NotRegular;
    errno = err;
    return -1;
  }
  // Reads of a regular file never wait for another process; the callers read as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, size_t limit, ReadRefusal* why) {
  const int fd = OpenForReading(path, O_RDONLY, why);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      if (why) *why = ReadRefusal::Failed;
      errno = err;
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::optional<std::string> ReadTextFile(const std::string& path, size_t limit, ReadRefusal* why) {
  auto bytes = ReadFileBytes(path, limit, why);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> ReadWholeTextFile(const std::string& path, size_t limit, ReadRefusal* why) {
  // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
  auto text = ReadTextFile(path, limit == SIZE_MAX ? limit : limit + 1, why);
  if (text && text->size() > limit) {
    if (why) *why = ReadRefusal::TooLarge;
    return std::nullopt;
  }
  return text;
}

bool AppendToFile(const std::string& path, std::string_view bytes, std::string* error) {
  SharedSecurityAttributes* sa = CreateSharedSecurityAttributes();
  int fd = OpenSharedFile(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY, sa);
  FreeSharedSecurityAttributes(sa);
  if (fd < 0) {
    // ENXIO: a pipe without a reader (or a socket) under the name.
    SetError(error, errno == ENXIO ? "cannot append to \"" + path + "\": " + ReadRefusalText(ReadRefusal::NotRegular)
                                   : ErrnoText("cannot open", path, errno));
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetError(error, "cannot append to \"" + path + "\": " + ReadRefusalText(ReadRefusal::NotRegular));
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) SetError(error, ErrnoText("cannot append to", path, err));
  return ok;
}

std::optional<uint64_t> AvailableDiskBytes(const std::string& path) {
  std::string probe = path.empty() ? "." : path;
  struct statvfs vfs{};
  for (;;) {
    if (::statvfs(probe.c_str(), &vfs) == 0) {
      return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // Not there yet: measure the folder it would be created in.
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    size_t slash = probe.find_last_of('/');
    if (slash == std::string::npos) {
      if (probe == ".") return std::nullopt;
      probe = ".";
    } else if (slash == 0) {
      if (probe == "/") return std::nullopt;
      probe = "/";
    } else {
      probe.resize(slash);
    }
  }
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

namespace {

std::atomic<bool> g_refuseKernelCopies{false};
std::atomic<uint64_t> g_kernelCopied{0};
std::atomic<uint64_t> g_kernelCopyCalls{0};

// What a kernel that cannot copy between these two files answers: the copy goes through a
// buffer instead.
bool KernelCopyRefused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF || err == EPERM;
}

int64_t CopyThroughBuffer(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t n) {
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, uint64_t{1} << 20)));
  uint64_t done = 0;
  while (done < n) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), n - done));
    const int64_t got = ReadAt(in, buf.data(), want, inOffset + done);
    if (got < 0) return -1;
    if (got > 0 && !WriteAt(out, buf.data(), static_cast<size_t>(got), outOffset + done)) return -1;
    done += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < want) break;  // the source ends here
  }
  return static_cast<int64_t>(done);
}

}  // namespace

void RefuseKernelCopies(bool refuse) { g_refuseKernelCopies.store(refuse); }
uint64_t KernelCopiedBytes() { return g_kernelCopied.load(); }
uint64_t KernelCopyCalls() { return g_kernelCopyCalls.load(); }

int64_t CopyFileBytes(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (g_refuseKernelCopies.load()) {
      errno = EXDEV;
    } else {
      loff_t from = static_cast<loff_t>(inOffset + done);
      loff_t to = static_cast<loff_t>(outOffset + done);
      uint64_t want = std::min<uint64_t>(n - done, 1u << 30);
      // A long copy's first call ends where the target reaches a whole megabyte: the
      // kernel fills the page cache in large pages only from a boundary of their size, and
      // small pages cost it more to fill.
      const uint64_t head = (uint64_t{0} - (outOffset + done)) & ((uint64_t{1} << 20) - 1);
      if (n - done > (uint64_t{4} << 20) && head != 0) want = head;
      const ssize_t r = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(want), 0);
      if (r > 0) {
        done += static_cast<uint64_t>(r);
        g_kernelCopied.fetch_add(static_cast<uint64_t>(r));
        g_kernelCopyCalls.fetch_add(1);
        continue;
      }
      if (r == 0) break;  // the source ends here
      if (errno == EINTR) continue;
    }
    if (!KernelCopyRefused(errno)) return -1;
    const int64_t rest = CopyThroughBuffer(in, inOffset + done, out, outOffset + done, n - done);
    if (rest < 0) return -1;
    done += static_cast<uint64_t>(rest);
    break;
  }
  return static_cast<int64_t>(done);
}

int64_t ReadAt(int fd, void* buf, size_t n, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

bool WriteAt(int fd, const void* buf, size_t n, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace orb
