// The program as processes in this test's X server: a second `orbalon image` while one runs
// hands the image over; the running program opens it (its window then names it, and it
// joins the recent files) and the second start ends at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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

}  // namespace
