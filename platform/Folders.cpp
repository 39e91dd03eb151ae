/*
 * Works out the program's and the user's folders from HOME, the XDG variables, the password
 * database, /proc/self/exe and dladdr, reading them afresh at each call. StripTrailingSlashes and
 * JoinPath shape every path returned, so none ends in a slash except the root itself. The
 * documents folder tries the environment first, then the first XDG_DOCUMENTS_DIR line of
 * user-dirs.dirs, then ~/Documents. Folders for installed data and libraries are probed on disk
 * with IsDirectory, and EnsureFolder creates a path parent by parent.
 */
#include "platform/Folders.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Files.h"

namespace orb {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The size check keeps the root: "///" becomes "/", not an empty string.
std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// XDG variables count only when they hold an absolute path.
std::string AbsoluteEnv(const char* name) {
  std::string v = Env(name);
  // An empty or relative value counts as unset, so "docs" sends the caller to its fallback.
  if (v.empty() || v[0] != '/') return {};
  return StripTrailingSlashes(v);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs: a shell-style line
// XDG_DOCUMENTS_DIR="$HOME/Documents" (or an absolute path).
std::string DocumentsFromUserDirs(const std::string& home) {
  std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
  if (config.empty()) config = JoinPath(home, ".config");
  // The read is capped at 1 MiB; when ReadTextFile gives nothing, no value comes from this file.
  auto text = ReadTextFile(JoinPath(config, "user-dirs.dirs"), 1 << 20);
  if (!text) return {};
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string line = Trim(text->substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    // The key must start the trimmed line exactly, so a line such as XDG_DOCUMENTS_DIR ="x" does
    // not match.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // Undo the shell escapes the format allows.
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    // With home "/home/a", "$HOME/Docs" gives "/home/a/Docs" and "$HOME" alone gives the home
    // folder; "$HOMEX" is refused.
    if (unescaped.compare(0, 5, "$HOME") == 0) {
      std::string rest = unescaped.substr(5);
      if (!rest.empty() && rest[0] != '/') return {};
      return StripTrailingSlashes(home + rest);
    }
    // The first matching line decides: an unusable value returns empty, and later lines are never
    // read.
    if (!unescaped.empty() && unescaped[0] == '/') return StripTrailingSlashes(unescaped);
    return {};
  }
  return {};
}

}  // namespace

// JoinPath("/a//", "/b") gives "/a/b"; an empty side returns the other side unchanged.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  // Without this case the root would join as "//x".
  if (f == "/") return "/" + name.substr(start);
  return f + "/" + name.substr(start);
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return StripTrailingSlashes(home);
  // getpwuid_r fails when 16384 bytes cannot hold the entry, and that case also ends at "/tmp".
  std::vector<char> buf(16384);
  struct passwd pw{};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
      result->pw_dir) {
    return StripTrailingSlashes(result->pw_dir);
  }
  return "/tmp";
}

std::string DataFolderPath() {
  std::string base = AbsoluteEnv("XDG_DATA_HOME");
  if (base.empty()) base = JoinPath(HomeFolder(), ".local/share");
  return JoinPath(base, "OrbalonData");
}

std::string DocumentsFolder() {
  std::string docs = AbsoluteEnv("XDG_DOCUMENTS_DIR");
  if (!docs.empty()) return docs;
  std::string home = HomeFolder();
  docs = DocumentsFromUserDirs(home);
  if (!docs.empty()) return docs;
  return JoinPath(home, "Documents");
}

std::string UserFolderPath() { return JoinPath(DocumentsFolder(), "Orbalon"); }

std::string UserImagesFolderPath() { return JoinPath(UserFolderPath(), "images"); }

std::string ProgramFolderPath() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink neither adds a terminator nor reports truncation; a result that fills the buffer
    // may be cut off, so the buffer is doubled and the read repeated.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<size_t>(n));
      size_t slash = exe.find_last_of('/');
      if (slash == std::string::npos) return {};
      // "/orbalon" gives "/".
      return slash == 0 ? "/" : exe.substr(0, slash);
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

// `relative` from the program's (or library's) folder when it is a folder there (an installed
// tree), else that folder itself (a build tree or an unpacked copy).
std::string FolderBesideProgram(const std::string& programFolder, const char* relative) {
  if (programFolder.empty()) return {};
  const std::string installed = JoinPath(programFolder, relative);
  // The installed layout wins only when that folder exists on disk; otherwise the objects are
  // taken to sit in the program folder itself.
  return IsDirectory(installed) ? installed : programFolder;
}

}  // namespace

// The build gives the install layout's paths from the bin folder (GNUInstallDirs).
std::string ProgramDataFolderFor(const std::string& programFolder) {
  return FolderBesideProgram(programFolder, ORB_BIN_TO_DATADIR);
}

std::string ProgramLibraryFolderFor(const std::string& programFolder) {
  return FolderBesideProgram(programFolder, ORB_BIN_TO_LIBDIR);
}

std::string LibraryDataFolderFor(const std::string& libraryFolder) {
  return FolderBesideProgram(libraryFolder, ORB_LIB_TO_DATADIR);
}

std::string ModuleFolderFor(const std::string& libraryFolder) {
  return FolderBesideProgram(libraryFolder, ORB_MODULE_SUBDIR);
}

std::string FolderOfLoadedObject(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  if (!path.empty() && path[0] != '/') {
    // The program itself is named as it was started ("./bin/orbalon"): the kernel's link
    // to it is absolute and holds even after the working folder changed.
    struct stat named {}, self {};
    // A relative name is replaced by the kernel's absolute link only when device and inode show it
    // is the running executable; a failed readlink keeps the relative name.
    if (::stat(path.c_str(), &named) == 0 && ::stat("/proc/self/exe", &self) == 0 && named.st_dev == self.st_dev &&
        named.st_ino == self.st_ino) {
      char exe[4096];
      const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
      if (n > 0) path.assign(exe, static_cast<size_t>(n));
    } else if (char* cwd = ::getcwd(nullptr, 0)) {
      // This resolves against the working folder at the time of the call, which may differ from
      // the one at load time.
      path = std::string(cwd) + "/" + path;
      std::free(cwd);
    }
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Parents are made first: for "/a/b/c" with only "/a" existing, the recursion stops at "/a", then
// creates "/a/b" and "/a/b/c". EEXIST is tolerated, and the final IsDirectory check returns false
// when a file occupies the name.
bool EnsureFolder(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  std::string p = StripTrailingSlashes(path);
  size_t slash = p.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!EnsureFolder(p.substr(0, slash))) return false;
  }
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return IsDirectory(p);
}

bool EnsureUserFolders() {
  // The images folder is tried only after the user folder exists.
  return EnsureFolder(UserFolderPath()) && EnsureFolder(UserImagesFolderPath());
}

}  // namespace orb
