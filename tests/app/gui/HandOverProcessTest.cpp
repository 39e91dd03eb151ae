// The program as processes in this test's X server: a second `orbalon image` while one runs
// hands the image over; the running program opens it (its window then names it, and it
// joins the recent files) and the second start ends at once. Only the user's own processes
// are heard, and a client that holds its request back cannot keep a second start out.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/CommandLine.h"
#include "platform/InstanceChannel.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

using orbtest::PrivateEnv;

bool WaitUp(const PrivateEnv& env, pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    if (orb::SendInstanceRequest(env.SocketPath(), "ping", 1000)) return true;
    if (orbtest::WaitExit(pid, std::chrono::seconds(0)) != -1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Whether a shown window of this X server has `part` in its name.
bool WindowNamed(const std::string& part) {
  return !orbtest::Shell("xdotool search --onlyvisible --name '" + part + "' 2>/dev/null").empty();
}

TEST(HandOverProcess, ASecondStartWithAnImageOpensItInTheRunningProgram) {
  orbtest::TempDir root;
  PrivateEnv env(root.path() / "env");
  const fs::path first = root.path() / "first.tif", second = root.path() / "handed-over.png";
  ASSERT_EQ(std::system(("convert -size 61x41 xc:gray50 -depth 8 -compress none '" + first.string() + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 63x43 gradient:white-black '" + second.string() + "'").c_str()), 0);
  // The first start opens an image of its own (no About box stands in the way).
  const pid_t running = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {first.string()});
  ASSERT_GT(running, 0);
  ASSERT_TRUE(WaitUp(env, running));
  ASSERT_TRUE(orbtest::WaitFor([&] { return WindowNamed("Orbalon.*first.tif"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)));
  EXPECT_FALSE(WindowNamed("handed-over.png"));
  // The second start names the image relative to its own folder.
  orbtest::SpawnOptions inRoot;
  inRoot.cwd = root.path();
  const pid_t again = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {"handed-over.png"}, inRoot);
  ASSERT_GT(again, 0);
  EXPECT_EQ(orbtest::WaitExitOrKill(again, std::chrono::seconds(60)), 0) << "the second start ends once heard";
  EXPECT_TRUE(orbtest::WaitFor([&] { return WindowNamed("Orbalon.*handed-over.png"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)))
      << "the running program did not open the image";
  EXPECT_EQ(orbtest::WaitExit(running, std::chrono::seconds(0)), -1) << "the running program keeps running";
  // The first image handed over again comes to the front: its name in the main window
  // says the program has finished the open before (requests are handled in turn).
  const pid_t third = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {first.string()});
  ASSERT_GT(third, 0);
  EXPECT_EQ(orbtest::WaitExitOrKill(third, std::chrono::seconds(60)), 0);
  EXPECT_TRUE(orbtest::WaitFor([&] { return WindowNamed("Orbalon.*first.tif"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)));
  kill(running, SIGTERM);
  EXPECT_EQ(orbtest::WaitExitOrKill(running, std::chrono::seconds(60)), 0);
  // Both images are among the recent files the program wrote at its end.
  const std::string recent = orbtest::ReadFile(env.DataFolder() / "RecentFiles.ini");
  EXPECT_NE(recent.find(second.string()), std::string::npos) << recent;
  EXPECT_NE(recent.find(first.string()), std::string::npos) << recent;
}

// Another user's process (uid 65534) reaches the socket (its folder opened to others after
// the start, as a shared runtime folder would leave it) and asks the program to open a file:
// the program does not hear it. The user's own request after it is heard, and since
// requests are taken in turn, the other user's file was never opened.
TEST(HandOverProcess, AnotherUsersRequestIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  orbtest::TempDir root;
  PrivateEnv env(root.path() / "env");
  const fs::path first = root.path() / "first.tif", planted = root.path() / "planted.png",
                 own = root.path() / "own.png";
  for (const fs::path& p : {first, planted, own})
    ASSERT_EQ(std::system(("convert -size 29x31 xc:gray60 -depth 8 '" + p.string() + "'").c_str()), 0);
  const pid_t running = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {first.string()});
  ASSERT_GT(running, 0);
  ASSERT_TRUE(WaitUp(env, running));
  // Every folder on the way may be passed by others, and the socket written to.
  for (fs::path p = fs::path(env.SocketPath()).parent_path(); p != root.path().parent_path(); p = p.parent_path())
    ASSERT_EQ(::chmod(p.c_str(), 0711), 0) << p;
  ASSERT_EQ(::chmod(env.SocketPath().c_str(), 0777), 0);
  const std::string socket = env.SocketPath();
  const std::string request = std::string(orb::kOpenImageRequest) + planted.string() + "\n";
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Only system calls from here on: this process is a copy of a threaded one.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    const int fd = orbtest::ConnectLocal(socket);
    if (fd < 0) ::_exit(11);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) ::_exit(0);
    char reply[8];
    pollfd p{fd, POLLIN, 0};
    const bool answered = ::poll(&p, 1, 5000) > 0 && ::recv(fd, reply, sizeof reply, 0) > 0;
    ::_exit(answered ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: the socket was out of reach, 12: answered";
  EXPECT_TRUE(orb::SendInstanceRequest(socket, orb::kOpenImageRequest + own.string(), 5000));
  EXPECT_TRUE(orbtest::WaitFor([&] { return WindowNamed("Orbalon.*own.png"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)));
  // The first image once more: its name in the main window says the open before it has
  // finished, and with it the recent files list.
  EXPECT_TRUE(orb::SendInstanceRequest(socket, orb::kOpenImageRequest + first.string(), 5000));
  EXPECT_TRUE(orbtest::WaitFor([&] { return WindowNamed("Orbalon.*first.tif"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)));
  kill(running, SIGTERM);
  EXPECT_EQ(orbtest::WaitExitOrKill(running, std::chrono::seconds(60)), 0);
  const std::string recent = orbtest::ReadFile(env.DataFolder() / "RecentFiles.ini");
  EXPECT_NE(recent.find(own.string()), std::string::npos) << recent;
  EXPECT_EQ(recent.find(planted.string()), std::string::npos) << recent;
}

// A process that connects and sends its request a byte at a time, never ending it, is hung
// up on after the request deadline: a second start with an image meanwhile hands it over and
// ends, and the running program opens it.
TEST(HandOverProcess, AClientHoldingItsRequestBackDoesNotKeepASecondStartOut) {
  orbtest::TempDir root;
  PrivateEnv env(root.path() / "env");
  const fs::path first = root.path() / "first.tif", second = root.path() / "second.png";
  ASSERT_EQ(std::system(("convert -size 61x41 xc:gray50 -depth 8 -compress none '" + first.string() + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 63x43 gradient:white-black '" + second.string() + "'").c_str()), 0);
  const pid_t running = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {first.string()});
  ASSERT_GT(running, 0);
  ASSERT_TRUE(WaitUp(env, running));
  const int slow = orbtest::ConnectLocal(env.SocketPath());
  ASSERT_GE(slow, 0);
  // A byte every 200 ms, for far longer than a second start asks, until the program hangs up.
  std::atomic<bool> hungUp{false}, stop{false};
  std::thread trickle([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!stop && std::chrono::steady_clock::now() < end) {
      if (::send(slow, "o", 1, MSG_NOSIGNAL) != 1) {
        hungUp = true;
        return;
      }
      pollfd p{slow, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 200) > 0 && ::recv(slow, &c, 1, 0) <= 0) {
        hungUp = true;
        return;
      }
    }
  });
  const pid_t again = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {second.string()});
  EXPECT_GT(again, 0);
  const int code = again > 0 ? orbtest::WaitExitOrKill(again, std::chrono::seconds(90)) : -1;
  EXPECT_EQ(code, 0) << "the second start was not heard";
  EXPECT_TRUE(orbtest::WaitFor([&] { return WindowNamed("Orbalon.*second.png"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)))
      << "the running program did not open the image";
  EXPECT_TRUE(orbtest::WaitFor([&] { return hungUp.load(); }, std::chrono::seconds(10)))
      << "the program still listens to the client that holds its request back";
  stop = true;
  trickle.join();
  ::close(slow);
  kill(running, SIGTERM);
  EXPECT_EQ(orbtest::WaitExitOrKill(running, std::chrono::seconds(60)), 0);
}

}  // namespace
