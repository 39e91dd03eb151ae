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

#include "platform/sti/DeviceModule.h"

namespace orb::trennic {

inline constexpr const char* kSimulatorVariable = "ORB_SIM_SCANNER";
inline constexpr const char* kSimulatorModuleFile = "libtrennic_sim.so";
// The module's entry and what the library hands it (platform/sti/DeviceModule.h).
using orb::sti::kSimulatorModuleAbi;
using orb::sti::kSimulatorModuleEntry;
using orb::sti::SimulatorAttachFn;
using orb::sti::SimulatorHost;

// Opens the module and attaches what ORB_SIM_SCANNER names, once for the process; says on
// the standard error what was attached or why nothing was. Nothing happens when the variable
// is not set.
void AttachSimulatedScanners();

// The work of AttachSimulatedScanners for a value and a module path: the line it says.
std::string AttachSimulatedScannersFrom(const std::string& names, const std::string& modulePath);

}  // namespace orb::trennic
