/*
 * Keeps one process-wide list of device entries under a mutex and serves the still-image API from
 * it. Register hands out handles, Unregister drops entries by handle, GetDeviceList copies each
 * entry's information filtered by type, and CreateDevice finds an entry by internal name and opens
 * it.
 */
#include "platform/sti/StillImage.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/DeviceRegistry.h"

namespace orb::sti {

namespace {

struct Registry {
  std::mutex mutex;
  // Handles start at 1 and only grow, so the 0 that Register returns for a null entry is never a
  // real handle.
  int next = 1;
  std::vector<std::pair<int, std::shared_ptr<DeviceEntry>>> entries;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

int Register(std::shared_ptr<DeviceEntry> entry) {
  if (!entry) return 0;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  int h = r.next++;
  r.entries.emplace_back(h, std::move(entry));
  return h;
}

void Unregister(int handle) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.entries, [&](const auto& e) { return e.first == handle; });
}

size_t RegisteredCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.entries.size();
}

// A type of 0 lists every entry; any other type lists only entries whose information has exactly
// that type.
int32_t StillImage::GetDeviceList(uint32_t type, uint32_t, std::vector<DeviceInformation>& out) {
  out.clear();
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  for (const auto& [h, e] : r.entries) {
    DeviceInformation info = e->Info();
    if (type == 0 || info.type == type) out.push_back(std::move(info));
  }
  return kOk;
}

int32_t StillImage::CreateDevice(const std::string& internalName, uint32_t mode,
                                 std::shared_ptr<Device>& out) {
  out.reset();
  const auto entry = FindRegisteredEntry(
      TheRegistry(), [&](const DeviceEntry& e) { return e.Info().internalName == internalName; });
  // kNotFound when no entry has the name, and kFail when the entry's Open returns null.
  if (!entry) return kNotFound;
  out = entry->Open(mode);
  return out ? kOk : kFail;
}

int32_t StiCreateInstance(uint32_t version, std::unique_ptr<StillImage>& out) {
  // Version 0 is refused; every version from 1 up gets the same object.
  if (version < 1) return kInvalidArg;
  out = std::make_unique<StillImage>();
  return kOk;
}

}  // namespace orb::sti
