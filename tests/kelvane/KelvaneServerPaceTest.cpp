// The network scanner program as a whole process, scanned from over TCP: ORB_SIM_SCAN_SPEED
// paces its scans as it paces every simulated scanner.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "scanning/kelvane/KelvaneFunctions.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "tests/common/FreePort.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/scanning/ScanTestSupport.h"

namespace {

namespace kv = orb::kelvane;

class KelvaneServerPace : public orb::test::ScanTestBase {};

// 600 lines (the smallest window the scanner takes) asked for at 400 lines a second take at
// least a second and a half however fast the machine; unpaced they come in a small part of
// that.
TEST_F(KelvaneServerPace, TheProgramDeliversAtThePaceAskedFor) {
  std::string err;
  const uint16_t port = orbtest::FreeLocalPort(&err);
  ASSERT_NE(port, 0) << err;
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path());
  env.vars["ORB_SIM_SCAN_SPEED"] = "400";
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orb-kelvane-sim", env,
                                   {"--port", std::to_string(port), "--seconds", "120"});
  ASSERT_GT(pid, 0);
  // Ended however the test ends.
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGTERM);
      EXPECT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(10)), 0);
    }
  } ender{pid};

  ScanSettings.NetworkOption = 1;
  std::memset(ScanSettings.ScannerAddress, 0, sizeof ScanSettings.ScannerAddress);
  std::strcpy(ScanSettings.ScannerAddress, "127.0.0.1");
  ScanSettings.NetworkPort1 = port;
  CKelvaneScanner scanner;
  ASSERT_TRUE(orbtest::WaitFor([&] { return scanner.Connect(ScanSettings); }, std::chrono::seconds(20),
                               std::chrono::milliseconds(50)));
  EXPECT_EQ(scanner.GetConnectionKind(), kv::ConnectionKind::Network);
  const int32_t width = 512, lines = 600;
  ASSERT_TRUE(scanner.SetWindow(width, lines, 100, kv::kModeColour));
  ASSERT_TRUE(scanner.StartScan());
  const uint32_t lineBytes = static_cast<uint32_t>(scanner.GetLineBytes());
  ASSERT_EQ(lineBytes, 3u * width);
  std::vector<uint8_t> buffer(lineBytes * 20);
  int32_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  while (received < lines) {
    uint32_t got = 0;
    ASSERT_TRUE(scanner.ReadData(buffer.data(), static_cast<uint32_t>(buffer.size()), &got));
    ASSERT_GT(got, 0u);
    received += static_cast<int32_t>(got / lineBytes);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(received, lines);
  EXPECT_GE(seconds, 1.4);
  EXPECT_TRUE(scanner.EndScan());
  scanner.Disconnect();
}

}  // namespace
