// The program itself, started as a process in this test's X server with private folders:
// a second start raises the first and ends without touching the settings; a program folder
// without the English module ends with the fixed message and writes nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "platform/InstanceChannel.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

using orbtest::PrivateEnv;
using orbtest::WaitExit;
using orbtest::WaitExitOrKill;

// The program started with its standard error on `stderrFd` (when given).
// A shared library or module of the program folder: libx.so, libx.so.1, libx.so.1.0.0.
bool IsLibrary(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t so = name.find(".so");
  return so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.');
}

pid_t StartProgram(const fs::path& program, const PrivateEnv& env, int stderrFd = -1,
                   const std::vector<std::string>& args = {}) {
  orbtest::SpawnOptions options;
  options.stderrFd = stderrFd;
  return orbtest::Spawn(program, env, args, options);
}

void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return files;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = orbtest::ReadFile(e.path());
  return files;
}

// Whether the count of shown dialogs comes to satisfy `holds` in a while: the program
// shows and closes its boxes in its own time.
bool DialogsBecome(const std::function<bool(int)>& holds) {
  return orbtest::WaitFor([&] { return holds(orbtest::VisibleDialogs()); }, std::chrono::seconds(60),
                          std::chrono::milliseconds(20));
}

// The instance listens once its start-up is complete; false when it ended before that.
bool WaitUp(const PrivateEnv& env, pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    if (orb::SendInstanceRequest(env.SocketPath(), "ping", 1000)) return true;
    if (WaitExit(pid, std::chrono::seconds(0)) != -1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void ExpectSettingsWritten(const PrivateEnv& env) {
  EXPECT_EQ(fs::file_size(env.DataFolder() / "MiscData.dat"), 2720u);
  EXPECT_EQ(fs::file_size(env.DataFolder() / "ScanData.dat"), 1128u);
  EXPECT_EQ(fs::file_size(env.DataFolder() / "ScanLogTots.dat"), 56u);
}

TEST(StartupProcess, EndSignalWhileAMessageBoxIsOpenClosesTheBoxThenTheProgram) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  // A file named on the command line that does not exist: the program says so in a box.
  const std::string missing = (root.path() / "no such scan.tif").string();
  pid_t pid = StartProgram(orbtest::ProgramFolder() / "orbalon", env, -1, {missing});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUp(env, pid));
  ASSERT_TRUE(DialogsBecome([](int n) { return n >= 1; })) << "the missing file is not told in a box";
  EXPECT_FALSE(fs::exists(env.DataFolder() / "MiscData.dat"));
  kill(pid, SIGTERM);
  int code = WaitExitOrKill(pid, std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << "the program must end by itself, without a crash";
  ExpectSettingsWritten(env);
}

TEST(StartupProcess, ACommandLineFileThatCannotBeOpenedIsTold) {
  orbtest::TempDir root;
  // A FIFO named on the command line: the program says it is no file it can open.
  const std::string fifo = (root.path() / "pipe.tif").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PrivateEnv env(root.path() / "env");
  pid_t pid = StartProgram(orbtest::ProgramFolder() / "orbalon", env, -1, {fifo});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUp(env, pid));
  EXPECT_TRUE(DialogsBecome([](int n) { return n >= 1; })) << fifo;
  kill(pid, SIGTERM);
  int code = WaitExitOrKill(pid, std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << fifo;
}

// A file name that is not UTF-8 text (Latin-1 bytes), under the C locale and a UTF-8 one:
// the file opens by its bytes (the title gives its size and kind), and shows the stray byte as \xE9.
TEST(StartupProcess, AFileNameThatIsNotUtf8OpensByItsBytes) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    orbtest::TempDir root;
    const fs::path made = root.path() / "made.tif";
    ASSERT_EQ(std::system(("convert -size 41x23 gradient:white-black -colorspace Gray -depth 8 -compress none '" +
                           made.string() + "'").c_str()),
              0);
    const std::string latin1 = (root.path() / "caf\xE9.tif").string();
    fs::rename(made, latin1);
    PrivateEnv env(root.path() / "env");
    env.vars["LC_ALL"] = locale;
    const fs::path errPath = root.path() / "stderr.txt";
    orbtest::SpawnOptions options;
    options.stderrFile = errPath;
    const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {latin1}, options);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUp(env, pid));
    const bool titled = orbtest::WaitFor(
        [] { return !orbtest::Shell("xdotool search --name 'caf.xE9[.]tif:.*0[.]41.*0[.]23.*Grayscale' 2>/dev/null").empty(); },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    EXPECT_TRUE(titled) << "no window names the file: " << orbtest::ReadFile(errPath);
    EXPECT_EQ(orbtest::VisibleDialogs(), 0) << "a box stands instead of the image";
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExitOrKill(pid, std::chrono::seconds(60)), 0);
    // The file itself is untouched.
    EXPECT_EQ(orbtest::Shell("identify -format '%wx%h %[type]' '" + latin1 + "'"), "41x23 Grayscale");
  }
}

TEST(StartupProcess, EndSignalsToAnIdleWindowEndItAtOnce) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    orbtest::TempDir root;
    PrivateEnv env(root.path());
    // A file on the command line keeps the About box away: nothing moves in the window.
    const std::string image = (root.path() / "grey.tif").string();
    ASSERT_EQ(std::system(("convert -size 40x30 xc:gray50 -depth 8 -compress none '" + image + "'").c_str()), 0);
    pid_t pid = StartProgram(orbtest::ProgramFolder() / "orbalon", env, -1, {image});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUp(env, pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, sig);
    // Nothing else will ever wake the idle window: a loop that slept through the signal would
    // still run at the limit and be killed (code -1). How soon it ends is no measure here: a
    // loaded machine takes seconds to write the settings and leave.
    int code = WaitExitOrKill(pid, std::chrono::seconds(60));
    EXPECT_EQ(code, 0) << "signal " << sig;
    ExpectSettingsWritten(env);
  }
}

TEST(StartupProcess, SecondStartRaisesTheFirstAndChangesNoFile) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  pid_t first = StartProgram(orbtest::ProgramFolder() / "orbalon", env);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUp(env, first)) << "the first instance ended or never listened";
  // Settings of the user that must survive the second start untouched.
  orbtest::WriteFile(env.DataFolder() / "MiscData.dat", std::string(2720, '\x01'));
  auto before = Snapshot(root.path() / "data");

  pid_t second = StartProgram(orbtest::ProgramFolder() / "orbalon", env);
  ASSERT_GT(second, 0);
  int code = WaitExitOrKill(second, std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << "the second start must end at once, after the first one heard it";
  EXPECT_EQ(WaitExit(first, std::chrono::seconds(0)), -1) << "the first instance keeps running";
  EXPECT_EQ(Snapshot(root.path() / "data"), before);
  Stop(first);
}

TEST(StartupProcess, SettingsAreSavedWhenTheProgramIsAskedToEnd) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  pid_t pid = StartProgram(orbtest::ProgramFolder() / "orbalon", env);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUp(env, pid));
  // Nothing is written while the program runs; everything at its end (the About box
  // shown at the first start is closed by the request too).
  EXPECT_FALSE(fs::exists(env.DataFolder() / "MiscData.dat"));
  kill(pid, SIGTERM);
  int code = WaitExitOrKill(pid, std::chrono::seconds(60));
  EXPECT_EQ(code, 0);
  ExpectSettingsWritten(env);
  // The next start is no first run and the socket is gone.
  EXPECT_FALSE(orb::SendInstanceRequest(env.SocketPath(), "ping", 100));
}

TEST(StartupProcess, WithoutTheEnglishModuleTheProgramEndsAndWritesNothing) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  // A program folder holding the program and its libraries but no language module.
  fs::path prog = root.path() / "prog";
  fs::create_directories(prog);
  fs::copy_file(orbtest::ProgramFolder() / "orbalon", prog / "orbalon");
  for (auto& e : fs::directory_iterator(orbtest::ProgramFolder()))
    if (IsLibrary(e.path())) fs::create_symlink(e.path(), prog / e.path().filename());

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t pid = StartProgram(prog / "orbalon", env, pipeFds[1]);
  close(pipeFds[1]);
  ASSERT_GT(pid, 0);
  // The fixed text goes to standard error as well as into its message box.
  std::string err;
  char buf[512];
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (err.find("Lang9.xrs") == std::string::npos && std::chrono::steady_clock::now() < end) {
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  Stop(pid);
  EXPECT_NE(err.find("Unable to load the English language resource Lang9.xrs"), std::string::npos) << err;
  for (const char* f : {"ScanData.dat", "MiscData.dat", "ScanLogTots.dat"})
    EXPECT_FALSE(fs::exists(env.DataFolder() / f)) << f;
}

// The first start as a user meets it: the About box, answered with Enter, then an idle
// window. The toolkit has nothing to say about the window's controls (a control sized
// smaller than its frame makes it warn), and an end signal to the idle window ends it at
// once, without waiting for the next mouse movement.
TEST(StartupProcess, FirstStartWarnsOfNothingAndEndsAtOnceAfterTheAboutBox) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  const fs::path errPath = root.path() / "stderr.txt";
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errFd, 0);
  pid_t pid = StartProgram(orbtest::ProgramFolder() / "orbalon", env, errFd);
  ::close(errFd);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUp(env, pid));
  ASSERT_TRUE(DialogsBecome([](int n) { return n >= 1; })) << "no About box at the first start";
  ASSERT_EQ(std::system("xdotool key Return"), 0);
  ASSERT_TRUE(DialogsBecome([](int n) { return n == 0; })) << "Enter did not close the About box";
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(pid, SIGTERM);
  // Under the private X server no mouse ever moves: a loop waiting for the next event would
  // still run at the limit and be killed (code -1). The limit guards against that hang only;
  // a loaded machine takes seconds to write the settings and leave.
  const int code = WaitExitOrKill(pid, std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << "the program must end by itself";
  ExpectSettingsWritten(env);
  const std::string err = orbtest::ReadFile(errPath);
  EXPECT_EQ(err.find("Negative content width"), std::string::npos) << err;
  EXPECT_EQ(err.find("Negative content height"), std::string::npos) << err;
}

// What a killed batch left beside its source and in its output folder (neither a folder the
// start looks into by itself) is found through the killed run's journal and removed at the
// next start; the user's files stay, and a clean end leaves no journal behind.
TEST(StartupProcess, TheStartRemovesWhatAKilledRunLeftWhereverItsJournalSays) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  const fs::path sources = root.path() / "scans", outputs = root.path() / "done";
  fs::create_directories(sources);
  fs::create_directories(outputs);
  fs::create_directories(env.DataFolder());
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string mark = "~orb" + std::to_string(dead) + "~";
  const fs::path left[] = {sources / ("sheet.tif.part" + mark + "1"), outputs / ("sheet.png.part" + mark + "2")};
  const fs::path user[] = {sources / "sheet.tif", outputs / "sheet.png", outputs / "notes.txt"};
  for (const auto& p : left) orbtest::WriteFile(p, std::string(4096, 'x'));
  for (const auto& p : user) orbtest::WriteFile(p, "the user's");
  orbtest::WriteFile(env.DataFolder() / ("Temporaries" + mark + ".txt"), sources.string() + "\n" + outputs.string() + "\n");
  const fs::path image = root.path() / "grey.tif";
  ASSERT_EQ(std::system(("convert -size 40x30 xc:gray50 -depth 8 -compress none '" + image.string() + "'").c_str()), 0);
  const pid_t pid = StartProgram(orbtest::ProgramFolder() / "orbalon", env, -1, {image.string()});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUp(env, pid));
  for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : user) EXPECT_EQ(orbtest::ReadFile(p), "the user's") << p;
  EXPECT_FALSE(fs::exists(env.DataFolder() / ("Temporaries" + mark + ".txt")));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExitOrKill(pid, std::chrono::seconds(60)), 0);
  for (const auto& e : fs::directory_iterator(env.DataFolder()))
    EXPECT_FALSE(e.path().filename().string().starts_with("Temporaries")) << e.path();
}

// The program's box telling of two damaged lines of the recent files list over the About box
// of a first start: an end signal answers both, innermost first, ends the program and saves.
TEST(StartupProcess, EndSignalWithTheErrorBoxOverTheAboutBoxEndsBothAndSaves) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  fs::create_directories(env.DataFolder());
  orbtest::WriteFile(env.DataFolder() / "RecentFiles.ini", "[Recent]\njunk line\n[broken\n");
  const pid_t pid = StartProgram(orbtest::ProgramFolder() / "orbalon", env);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUp(env, pid));
  ASSERT_TRUE(DialogsBecome([](int n) { return n >= 2; })) << "the About box and the error box";
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExitOrKill(pid, std::chrono::seconds(60)), 0) << "the program must end by itself";
  ExpectSettingsWritten(env);
}

// Holds each open of a file (or of the files right inside a folder) until it is answered, so
// that a test acts while the program stands at that open: the kernel's permission events
// (root only). The opens are let through when the gate goes.
class OpenGate {
 public:
  OpenGate(const fs::path& path, bool children) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      why_ = std::string("fanotify_init: ") + std::strerror(errno);
      return;
    }
    const uint64_t mask = FAN_OPEN_PERM | (children ? FAN_EVENT_ON_CHILD : 0);
    if (::fanotify_mark(fd_, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) != 0) {
      why_ = std::string("fanotify_mark: ") + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenGate() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;
  bool Ok() const { return fd_ >= 0; }
  const std::string& Why() const { return why_; }

  // Waits for the first open by `pid` (other opens go through at once), runs `atOpen` while
  // that open is held, then lets it through. False when none came within a minute (a hang
  // guard: the program opens the file within its start).
  bool AtFirstOpenBy(pid_t pid, const std::function<void()>& atOpen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      alignas(fanotify_event_metadata) char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      bool fired = false;
      auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (ssize_t left = n; FAN_EVENT_OK(m, left); m = FAN_EVENT_NEXT(m, left)) {
        if (!fired && m->pid == pid) {
          atOpen();
          fired = true;
        }
        fanotify_response r{m->fd, FAN_ALLOW};
        [[maybe_unused]] ssize_t w = ::write(fd_, &r, sizeof r);
        if (m->fd >= 0) ::close(m->fd);
      }
      if (fired) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  std::string why_;
};

// What the saves and copies of a killed or cut start would leave: their temporaries.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.find("~orb") != std::string::npos || name.ends_with(".part") || name.ends_with(".tmp"))
      found.push_back(it->path().string());
  }
  return found;
}

// An end signal from the program's first moments on: at its first file in its runtime folder
// (the single-instance lock, the first thing its start does) the program goes on with its
// start, then ends as asked, with its settings written and nothing half-made.
TEST(StartupProcess, AnEndSignalAtTheStartsFirstFileEndsTheProgramAfterItsStartWithItsSettings) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  OpenGate gate(env.vars.at("XDG_RUNTIME_DIR"), true);
  if (!gate.Ok()) GTEST_SKIP() << "the kernel's open permission events are not to be had: " << gate.Why();
  const pid_t pid = StartProgram(orbtest::ProgramFolder() / "orbalon", env);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(gate.AtFirstOpenBy(pid, [pid] { ::kill(pid, SIGTERM); })) << "no file opened in the runtime folder";
  EXPECT_EQ(WaitExitOrKill(pid, std::chrono::seconds(60)), 0) << "ended by the signal, not by itself";
  ExpectSettingsWritten(env);
  EXPECT_EQ(Temporaries(root.path()), std::vector<std::string>{});
}

// An end signal in the middle of the first run's copy of the initial data: the copy is
// finished (every file whole, no temporary left), the start goes on, and the program ends
// with its settings written.
TEST(StartupProcess, AnEndSignalDuringTheFirstRunCopyFinishesItAndSavesTheSettings) {
  orbtest::TempDir root;
  PrivateEnv env(root.path() / "env");
  // A program folder of its own, so that only this test's program meets the gate.
  const fs::path prog = root.path() / "prog";
  fs::create_directories(prog);
  fs::copy_file(orbtest::ProgramFolder() / "orbalon", prog / "orbalon");
  for (auto& e : fs::directory_iterator(orbtest::ProgramFolder())) {
    if (IsLibrary(e.path()) || e.path().extension() == ".xrs") fs::create_symlink(e.path(), prog / e.path().filename());
  }
  fs::copy(orbtest::ProgramFolder() / "OrbalonData", prog / "OrbalonData", fs::copy_options::recursive);
  std::vector<fs::path> initial;
  for (auto& e : fs::directory_iterator(prog / "OrbalonData"))
    if (e.is_regular_file()) initial.push_back(e.path());
  ASSERT_GE(initial.size(), 2u);
  std::sort(initial.begin(), initial.end());
  pid_t pid = -1;
  {
    // The gate on the last file: the copy has begun and is not done. Gone before this test
    // reads the file itself.
    OpenGate gate(initial.back(), false);
    if (!gate.Ok()) GTEST_SKIP() << "the kernel's open permission events are not to be had: " << gate.Why();
    pid = StartProgram(prog / "orbalon", env);
    ASSERT_GT(pid, 0);
    const bool held = gate.AtFirstOpenBy(pid, [pid] { ::kill(pid, SIGTERM); });
    if (!held) ::kill(pid, SIGKILL);
    ASSERT_TRUE(held) << "the first run copied nothing";
  }
  EXPECT_EQ(WaitExitOrKill(pid, std::chrono::seconds(60)), 0) << "ended by the signal, not by itself";
  ExpectSettingsWritten(env);
  for (const fs::path& f : initial)
    EXPECT_EQ(orbtest::ReadFile(env.DataFolder() / f.filename()), orbtest::ReadFile(f)) << f.filename();
  EXPECT_EQ(Temporaries(root.path()), std::vector<std::string>{});
}

// A recent files list with a line of an empty name (and others the toolkit cannot take):
// the program starts without a toolkit assertion, tells the damaged lines in its own box,
// keeps the good entry and writes the list back without the damage at its end.
TEST(StartupProcess, DamagedRecentFilesLinesAreToldByTheProgramNotTheToolkit) {
  orbtest::TempDir root;
  PrivateEnv env(root.path());
  fs::create_directories(env.DataFolder());
  const std::string image = (root.path() / "grey.tif").string();
  ASSERT_EQ(std::system(("convert -size 40x30 xc:gray50 -depth 8 -compress none '" + image + "'").c_str()), 0);
  orbtest::WriteFile(env.DataFolder() / "RecentFiles.ini",
                     "file1=" + image + "\n=x\n=\n[broken\nfile2=caf\xE9.tif\nfile3=" + std::string(8000, 'x') + "\n");
  const fs::path errPath = root.path() / "stderr.txt";
  orbtest::SpawnOptions options;
  options.stderrFile = errPath;
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {}, options);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUp(env, pid));
  EXPECT_TRUE(DialogsBecome([](int n) { return n >= 2; })) << "the About box and the program's box";
  const std::string alerts = orbtest::Shell("xdotool search --name 'Debug Alert' 2>/dev/null");
  EXPECT_EQ(alerts, "");
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExitOrKill(pid, std::chrono::seconds(60)), 0);
  std::string err = orbtest::ReadFile(errPath);
  for (char& c : err) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(err.find("assert"), std::string::npos) << err;
  const std::string text = orbtest::ReadFile(env.DataFolder() / "RecentFiles.ini");
  EXPECT_NE(text.find("file1=" + image + "\n"), std::string::npos) << text;
  for (const char* gone : {"\n=x", "\n=\n", "[broken", "caf\xE9", "xxxxxxxx"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in " << text;
}

}  // namespace
