// What the two simulated device lists (still-image and image-acquisition) share: the
// registered entries behind one lock, and the look-up a device is created from.
#pragma once

#include <memory>
#include <mutex>

namespace orb {

// The first entry of `registry` that `matches` accepts, found under the registry's lock;
// null when none does. The entry is handed out as a shared pointer, so that an unregister
// while the caller opens it leaves it whole.
template <class Registry, class Match>
auto FindRegisteredEntry(Registry& registry, Match matches) {
  std::lock_guard lock(registry.mutex);
  for (const auto& [handle, entry] : registry.entries)
    if (matches(*entry)) return entry;
  return decltype(registry.entries.front().second){};
}

}  // namespace orb
