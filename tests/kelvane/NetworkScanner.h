// A simulated network scanner served on this machine for a test, with the scan settings
// pointed at it as the connection page would point them.
#pragma once

#include <cstring>
#include <memory>
#include <utility>

#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/sim/SimKelvane.h"

namespace orb::kelvane::test {

// Serves `scanner` on 127.0.0.1 (`port`, or a free one for 0); the settings then connect to it
// over the network.
inline std::unique_ptr<orb::sim::SimKelvaneServer> ServeOnNetwork(std::shared_ptr<orb::sim::SimKelvane> scanner,
                                                                  uint16_t port = 0) {
  auto server = std::make_unique<orb::sim::SimKelvaneServer>(std::move(scanner), "127.0.0.1", port);
  ScanSettings.NetworkOption = 1;
  std::memset(ScanSettings.ScannerAddress, 0, sizeof ScanSettings.ScannerAddress);
  std::strcpy(ScanSettings.ScannerAddress, "127.0.0.1");
  ScanSettings.NetworkPort1 = server->Port();
  return server;
}

}  // namespace orb::kelvane::test
