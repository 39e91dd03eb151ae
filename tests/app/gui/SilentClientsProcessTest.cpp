// The running program's channel with many of the user's own clients connected and saying
// nothing: a second start with an image is heard at once (it does not wait a deadline for
// each silent client in turn), the image opens in the running program, and the silent
// clients are let go.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/InstanceChannel.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

bool WaitUp(const orbtest::PrivateEnv& env, pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    if (orb::SendInstanceRequest(env.SocketPath(), "ping", 1000)) return true;
    if (orbtest::WaitExit(pid, std::chrono::seconds(0)) != -1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool WindowNamed(const std::string& part) {
  return !orbtest::Shell("xdotool search --onlyvisible --name '" + part + "' 2>/dev/null").empty();
}

TEST(SilentClientsProcess, ASecondStartIsHeardAtOnceWhileManyClientsSayNothing) {
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path() / "env");
  const fs::path first = root.path() / "first.tif", second = root.path() / "second.png";
  ASSERT_EQ(std::system(("convert -size 37x29 xc:gray40 -depth 8 -compress none '" + first.string() + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 39x31 gradient:white-black '" + second.string() + "'").c_str()), 0);
  const pid_t running = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {first.string()});
  ASSERT_GT(running, 0);
  ASSERT_TRUE(WaitUp(env, running));
  ASSERT_TRUE(orbtest::WaitFor([&] { return WindowNamed("Orbalon.*first.tif"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)));

  std::vector<int> silent;
  for (int i = 0; i < 30; ++i) {
    const int fd = orbtest::ConnectLocal(env.SocketPath());
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  // Asked directly, the program answers within one client's deadline.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(orb::SendInstanceRequest(env.SocketPath(), "ping", 3 * orb::kRequestDeadlineMs));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(orb::kRequestDeadlineMs));
  // A second start is heard and ends; held behind thirty silent clients in turn it would
  // take half a minute.
  const auto started = std::chrono::steady_clock::now();
  const pid_t again = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {second.string()});
  ASSERT_GT(again, 0);
  EXPECT_EQ(orbtest::WaitExitOrKill(again, std::chrono::seconds(60)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(orbtest::WaitFor([&] { return WindowNamed("Orbalon.*second.png"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)))
      << "the running program did not open the image";
  // The silent clients are hung up, each at its own deadline.
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10 * orb::kRequestDeadlineMs), 1);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
  ::kill(running, SIGTERM);
  EXPECT_EQ(orbtest::WaitExitOrKill(running, std::chrono::seconds(60)), 0);
}

}  // namespace
