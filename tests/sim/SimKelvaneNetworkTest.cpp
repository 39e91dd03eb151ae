// The network scanner program's scanner: its name by the scanner code and its pace from
// ORB_SIM_SCAN_SPEED, as every simulated scanner takes it; and the program itself run with it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sim/SimKelvane.h"

namespace orb::sim {
namespace {

struct PaceCase {
  std::optional<std::string> value;  // nullopt: unset
  double pace;
  bool warned;
};

TEST(SimKelvaneNetwork, ScanSpeedFromTheEnvironmentPacesTheNetworkScanner) {
  const PaceCase cases[] = {{std::nullopt, 0, false}, {"25.5", 25.5, false}, {" 60 ", 60, false},
                            {"0", 0, false},          {"fast", 0, true},     {"-3", 0, true}};
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      ::setenv("ORB_SIM_SCAN_SPEED", c.value->c_str(), 1);
    } else {
      ::unsetenv("ORB_SIM_SCAN_SPEED");
    }
    std::string warning;
    const SimKelvaneConfig config = NetworkScannerConfig(21, &warning);
    ::unsetenv("ORB_SIM_SCAN_SPEED");
    EXPECT_DOUBLE_EQ(config.linesPerSecond, c.pace);
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
    if (c.warned) {
      EXPECT_NE(warning.find("ORB_SIM_SCAN_SPEED"), std::string::npos);
    }
    EXPECT_EQ(config.generation, 2);
  }
  EXPECT_EQ(NetworkScannerConfig(21).deviceName, "KelvaneRu Scanner");
  EXPECT_EQ(NetworkScannerConfig(25).deviceName, "KelvanePVk Scanner");
}

// The program beside this test: it says the pace it serves at, and what it ignored.
TEST(SimKelvaneNetwork, ProgramTakesTheScanSpeed) {
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string program = (std::filesystem::path(self).parent_path() / "orb-kelvane-sim").string();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  struct Case {
    const char* speed;
    const char* says;
  };
  const Case cases[] = {{"40", "scans delivered at 40 lines a second"},
                        {"slow", "ORB_SIM_SCAN_SPEED=\"slow\" ignored"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    const std::string cmd = "ORB_SIM_SCAN_SPEED='" + std::string(c.speed) + "' '" + program +
                            "' --port 0 --seconds 1 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_NE(out.find("port"), std::string::npos) << out;
  }
}

// A network client takes every network scanner for one of the second generation and picks
// the escape base by the model code alone (800 for the Ru line, 600 for the PVK line, none
// otherwise). A simulated scanner it would address wrongly is not served, and the server
// says why; the program's own scanners of every code are served.
TEST(SimKelvaneNetwork, AScannerANetworkClientCannotAddressIsNotServed) {
  struct Case {
    const char* name;
    SimKelvaneConfig config;
    const char* said;  // empty: served
  };
  SimKelvaneConfig pvkAsRu = KelvaneConfigFor(2, "KelvaneRu Scanner", 24);  // base 800, code of the PVK line
  SimKelvaneConfig outside = KelvaneConfigFor(2, "Kelvane Scanner", 40);    // base 0
  const Case cases[] = {
      {"generation 1", KelvaneConfigFor(1, "Kelvane Bn Scanner", 4), "second generation"},
      {"PVK code with the Ru base", pvkAsRu, "escape base 600, not 800"},
      {"code outside both lines, no base", outside, ""},
      {"program's Ru scanner", NetworkScannerConfig(20), ""},
      {"program's PVK scanner", NetworkScannerConfig(37), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimKelvaneServer server(std::make_shared<SimKelvane>(c.config));
    EXPECT_EQ(server.Running(), std::string(c.said).empty()) << server.Error();
    EXPECT_NE(server.Error().find(c.said), std::string::npos) << server.Error();
    EXPECT_EQ(server.Port() != 0, server.Running());
  }
}

}  // namespace
}  // namespace orb::sim
