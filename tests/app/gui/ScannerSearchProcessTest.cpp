// The program started with its connection set to a network peer that answers one byte a
// second: the window and the instance channel come up while the scanner is still looked
// for; the look ends at its deadline with a message that says what the peer did, and the
// peer, not being used, is not polled afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/InstanceChannel.h"
#include "tests/common/FakePeer.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Settings files in `data` that connect to 127.0.0.1 `port` over the network and show no
// About box, written as the program writes them.
void WriteNetworkSettings(const fs::path& data, uint16_t port) {
  fs::create_directories(data);
  const std::string folderBefore = g_szDataFolder;
  const orb::ScanSettingsRecord scanBefore = ScanSettings;
  const orb::MiscSettingsRecord miscBefore = MiscSettings;
  g_szDataFolder = data.string();
  ScanSettings = orb::ScanSettingsRecord();
  MiscSettings = orb::MiscSettingsRecord();
  ScanSettings.NetworkOption = 1;
  std::strcpy(ScanSettings.ScannerAddress, "127.0.0.1");
  ScanSettings.NetworkPort1 = port;
  MiscSettings.ShowAboutBox = 0;
  EXPECT_EQ(SaveScanData(ScanSettings), SettingsWrite::Written);
  EXPECT_EQ(SaveMiscData(MiscSettings), SettingsWrite::Written);
  g_szDataFolder = folderBefore;
  ScanSettings = scanBefore;
  MiscSettings = miscBefore;
}

bool WindowShown(const std::string& name) {
  return !orbtest::Shell("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null").empty();
}

TEST(ScannerSearchProcess, ASlowPeerHoldsNeitherTheWindowNorTheInstanceChannel) {
  // The open's reply (9 bytes) a byte a second: whole only after 8 s.
  std::string reply = orbtest::FakePeer::ReplyHeader(0, 1);
  reply.push_back(21);
  orbtest::FakePeer peer({reply, std::chrono::milliseconds(1000), false});
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path() / "env");
  WriteNetworkSettings(env.DataFolder(), peer.Port());
  const fs::path errPath = root.path() / "stderr.txt";
  orbtest::SpawnOptions options;
  options.stderrFile = errPath;

  const auto started = Clock::now();
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {}, options);
  ASSERT_GT(pid, 0);
  // A second start could hand over to it: its channel answers.
  const bool up = orbtest::WaitFor(
      [&] {
        return orb::SendInstanceRequest(env.SocketPath(), "ping", 1000) || orbtest::WaitExit(pid, std::chrono::seconds(0)) != -1;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20));
  const auto channelUp = Clock::now();
  ASSERT_TRUE(up && orb::SendInstanceRequest(env.SocketPath(), "ping", 1000)) << orbtest::ReadFile(errPath);
  EXPECT_TRUE(orbtest::WaitFor([] { return WindowShown("Orbalon"); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)));
  // The look ends at its deadline, well before the peer's reply is whole, and says so.
  ASSERT_TRUE(orbtest::WaitFor([] { return orbtest::VisibleDialogs() >= 1; }, std::chrono::seconds(60),
                               std::chrono::milliseconds(50)))
      << orbtest::ReadFile(errPath);
  const auto said = Clock::now();
  std::printf("instance channel up after %.2f s, the peer said after %.2f s\n", Seconds(channelUp - started),
              Seconds(said - started));
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_TRUE(orbtest::WaitFor([&] { return peer.ClientGone(); }, std::chrono::seconds(20)));
  // A scanner not used is not polled: nothing comes back to the peer while the box stands.
  orbtest::WaitFor([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(peer.Connections(), 1);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(60)), 0);
}

}  // namespace
