// libtrennic_sim.so: the simulated SCSI scanners as a module the scanner library opens when
// ORB_SIM_SCANNER asks for one. It exports its entry alone and registers through the calls
// the library hands it (platform/sti/DeviceModule.h), so it links no part of the library.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/sim/SimAttach.h"
#include "platform/sti/DeviceModule.h"

extern "C" __attribute__((visibility("default"))) int orb_trennic_sim_attach(
    const orb::sti::SimulatorHost* host, const char* names, char* attached, size_t size) {
  if (!host || host->abi != orb::sti::kSimulatorModuleAbi || !host->registerDevice) return -1;
  const auto scanners = orb::sim::AttachNamedScanners(names ? names : "", host->registerDevice);
  std::string products;
  for (const auto& s : scanners) products += (products.empty() ? "" : ", ") + s->Config().product;
  if (attached && size > 0) {
    const size_t n = std::min(products.size(), size - 1);
    std::memcpy(attached, products.data(), n);
    attached[n] = '\0';
  }
  return static_cast<int>(scanners.size());
}
