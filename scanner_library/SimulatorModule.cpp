/*
 * Loads the simulated scanners' shared module at run time and lets it add devices to the library's
 * still-image list through a host record. The host record carries an ABI number and a registration
 * callback. AttachSimulatedScanners reads the environment variable once per process and finds the
 * module beside the loaded library. It then prints to standard error the one-line outcome that
 * AttachSimulatedScannersFrom builds. Each failure in AttachSimulatedScannersFrom returns such a
 * line rather than stopping the caller.
 */
#include "scanner_library/SimulatorModule.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Folders.h"
#include "scanner_library/TrennicDevices.h"

namespace orb::trennic {

namespace {

// Goes to the module inside the host record; each entry the module reports is forwarded to the
// still-image list, and the handle comes back to the module.
int RegisterForModule(std::shared_ptr<orb::sti::DeviceEntry> entry) {
  return RegisterStillImageDevice(std::move(entry));
}

}  // namespace

std::string AttachSimulatedScannersFrom(const std::string& names, const std::string& modulePath) {
  const std::string asked = std::string(kSimulatorVariable) + "=\"" + names + "\"";
  // A package may leave the simulators out: the user hears what the scans will come from.
  struct stat st {};
  // Only a path with a slash is checked, since a bare file name is resolved by dlopen's library
  // search and stat would not find it. Other stat failures fall through, so that dlopen gives the
  // reason.
  if (modulePath.find('/') != std::string::npos && ::stat(modulePath.c_str(), &st) != 0 && errno == ENOENT)
    return asked + ": no simulated scanner attached: the simulators are not installed (" + modulePath +
           "); only connected scanners are used";
  // Never closed: the devices it attached live as long as the process.
  void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return asked + ": no simulated scanner attached: " + (why ? why : "cannot open " + modulePath);
  }
  auto attach = reinterpret_cast<SimulatorAttachFn>(::dlsym(handle, kSimulatorModuleEntry));
  if (!attach)
    return asked + ": no simulated scanner attached: " + modulePath + " is not the simulator module";
  // The module receives the ABI number to compare with its own; a negative count back is read as
  // the module refusing this host.
  const SimulatorHost host{kSimulatorModuleAbi, &RegisterForModule};
  char attached[256] = {};
  // The module writes the names it attached into the zeroed 256-byte buffer, bounded by the size
  // passed.
  const int count = attach(&host, names.c_str(), attached, sizeof attached);
  if (count < 0)
    return asked + ": no simulated scanner attached: " + modulePath + " belongs to another build";
  if (count == 0)
    return asked + ": no simulated scanner of this library by that name (scsi, or a model such as TR6729)";
  return asked + ": simulated scanner attached: " + attached;
}

void AttachSimulatedScanners() {
  static std::once_flag once;
  // The body runs at most once per process, even when several opens race, so no simulated device
  // is registered twice.
  std::call_once(once, [] {
    const char* names = std::getenv(kSimulatorVariable);
    // An unset or empty variable attaches nothing and prints nothing.
    if (!names || !*names) return;
    // The folder is taken from where this function's own code is loaded, so each copy of the
    // library looks beside itself.
    const std::string folder =
        orb::FolderOfLoadedObject(reinterpret_cast<const void*>(&AttachSimulatedScanners));
    const std::string line =
        AttachSimulatedScannersFrom(names, orb::JoinPath(orb::ModuleFolderFor(folder), kSimulatorModuleFile));
    // Said where whoever set the variable looks: a library client has no other place.
    std::fprintf(stderr, "trennic: %s\n", line.c_str());
  });
}

}  // namespace orb::trennic
