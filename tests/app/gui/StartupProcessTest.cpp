// The program itself, started as a process in this test's X server with private folders:
// a second start raises the first and ends without touching the settings; a program folder
// without the English module ends with the fixed message and writes nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// How many dialog windows (message boxes among them) this X server shows, as the outside
// tools see them.
int VisibleDialogs() {
  const std::string counted = orbtest::Shell(
      "for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do xprop -id $w _NET_WM_WINDOW_TYPE; done "
      "| grep -c _NET_WM_WINDOW_TYPE_DIALOG");
  int n = -1;
  if (std::sscanf(counted.c_str(), "%d", &n) != 1) n = -1;
  return n;
}

// Whether the count of shown dialogs comes to satisfy `holds` in a while: the program
// shows and closes its boxes in its own time.
bool DialogsBecome(const std::function<bool(int)>& holds) {
  return orbtest::WaitFor([&] { return holds(VisibleDialogs()); }, std::chrono::seconds(60),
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
    EXPECT_EQ(VisibleDialogs(), 0) << "a box stands instead of the image";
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
    if (e.path().extension() == ".so") fs::create_symlink(e.path(), prog / e.path().filename());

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

// The toolkit's error box (two damaged lines of the recent files list) over the About box of
// a first start: an end signal answers both, innermost first, ends the program and saves.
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

}  // namespace
