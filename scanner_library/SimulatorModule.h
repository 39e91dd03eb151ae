// The simulated scanners' module, libtrennic_sim.so in the library's module folder. The library holds no
// simulated scanner: when ORB_SIM_SCANNER asks for one, it opens the module once, before it
// first looks for a scanner, and the module puts what the variable names on the library's
// still-image device list through the host calls it is given (so that it need not link the
// library, and serves the copy of the library that opened it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sti/StillImage.h"

namespace orb::trennic {

inline constexpr const char* kSimulatorVariable = "ORB_SIM_SCANNER";
inline constexpr const char* kSimulatorModuleFile = "libtrennic_sim.so";
inline constexpr const char* kSimulatorModuleEntry = "orb_trennic_sim_attach";
inline constexpr uint32_t kSimulatorModuleAbi = 1;

// What the library hands the module.
struct SimulatorHost {
  uint32_t abi;  // kSimulatorModuleAbi
  int (*registerDevice)(std::shared_ptr<orb::sti::DeviceEntry> entry);
};

// The module's entry: attaches the scanners `names` asks for (the variable's value) and writes
// the products it attached, separated by ", ", into `attached` (cut to `size`, terminated);
// returns how many, or -1 when `host` is not of its build.
using SimulatorAttachFn = int (*)(const SimulatorHost* host, const char* names, char* attached,
                                  size_t size);

// Opens the module and attaches what ORB_SIM_SCANNER names, once for the process; says on
// the standard error what was attached or why nothing was. Nothing happens when the variable
// is not set.
void AttachSimulatedScanners();

// The work of AttachSimulatedScanners for a value and a module path: the line it says.
std::string AttachSimulatedScannersFrom(const std::string& names, const std::string& modulePath);

}  // namespace orb::trennic
