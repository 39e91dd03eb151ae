// A module that puts devices on a still-image device list it does not own: its one entry
// is handed the calls of the list's owner, so that it need not link the owner and serves
// the copy that opened it. The scanner library opens its simulated scanners' module so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sti/StillImage.h"

namespace orb::sti {

inline constexpr const char* kSimulatorModuleEntry = "orb_trennic_sim_attach";
inline constexpr uint32_t kSimulatorModuleAbi = 1;

// What the list's owner hands the module.
struct SimulatorHost {
  uint32_t abi;  // kSimulatorModuleAbi
  int (*registerDevice)(std::shared_ptr<DeviceEntry> entry);
};

// The module's entry: attaches the scanners `names` asks for (the variable's value) and writes
// the products it attached, separated by ", ", into `attached` (cut to `size`, terminated);
// returns how many, or -1 when `host` is not of its build.
using SimulatorAttachFn = int (*)(const SimulatorHost* host, const char* names, char* attached,
                                  size_t size);

}  // namespace orb::sti
