/*
 * Keeps one process-wide registry of device entries, event sinks and injected platform faults, and
 * serves the imaging device manager from it. Entries are added and removed by handle, and
 * EnumDeviceInfo and CreateDevice read them, failing when the faults ask for it.
 * RegisterEventCallbackInterface stores a sink in a shared slot and returns a registration whose
 * destruction takes the slot out again. RaiseEvent takes a copy of the slot list and calls each
 * matching sink with only that slot's mutex held.
 */
#include "platform/wia/Wia.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/DeviceRegistry.h"

namespace orb::wia {

namespace {

// One registration's sink. The mutex is held while the sink runs, so that ending the
// registration waits for a call in progress.
struct Slot {
  std::mutex mutex;
  EventSink* sink = nullptr;
  std::string deviceId;
  std::string eventId;
};

struct Registry {
  std::mutex mutex;
  int next = 1;
  std::vector<std::pair<int, std::shared_ptr<DeviceEntry>>> entries;
  std::vector<std::shared_ptr<Slot>> slots;
  PlatformFaults faults;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

class Registration final : public EventRegistration {
 public:
  explicit Registration(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  // The slot leaves the list first, so later RaiseEvent copies no longer hold it; locking the
  // slot's mutex then waits for a callback in progress, and clearing the sink keeps a copy taken
  // earlier from calling it afterwards.
  ~Registration() override {
    Registry& r = TheRegistry();
    {
      std::lock_guard lock(r.mutex);
      std::erase(r.slots, slot_);
    }
    std::lock_guard lock(slot_->mutex);
    slot_->sink = nullptr;
  }

 private:
  std::shared_ptr<Slot> slot_;
};

}  // namespace

int Register(std::shared_ptr<DeviceEntry> entry) {
  if (!entry) return 0;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const int h = r.next++;
  r.entries.emplace_back(h, std::move(entry));
  return h;
}

void Unregister(int handle) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.entries, [&](const auto& e) { return e.first == handle; });
}

void SetPlatformFaults(PlatformFaults faults) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.faults = faults;
}

int RaiseEvent(const std::string& deviceId, const std::string& eventId) {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<Slot>> slots;
  std::string description;
  {
    std::lock_guard lock(r.mutex);
    // The slots are copied and the registry mutex released before any sink runs, so the registry
    // is not locked during callbacks.
    slots = r.slots;
    for (const auto& [h, e] : r.entries) {
      DeviceProperties p = e->Properties();
      // When several entries share the id, the last one's description is used; with none, the
      // description stays empty.
      if (p.id == deviceId) description = p.description;
    }
  }
  int called = 0;
  for (const auto& s : slots) {
    std::lock_guard lock(s->mutex);
    // A slot with an empty device id takes events from any device; the event id must always match
    // exactly.
    if (!s->sink || s->eventId != eventId || (!s->deviceId.empty() && s->deviceId != deviceId))
      continue;
    s->sink->ImageEventCallback(eventId, "", deviceId, description, 1, "", 1, 0);
    ++called;
  }
  // The number of sinks called, 0 when none matched.
  return called;
}

bool DeviceManager::EnumDeviceInfo(std::vector<DeviceProperties>& out) {
  out.clear();
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // The noEnumerator fault makes the listing fail and leaves the output empty.
  if (r.faults.noEnumerator) return false;
  for (const auto& [h, e] : r.entries) out.push_back(e->Properties());
  return true;
}

int32_t DeviceManager::CreateDevice(const std::string& deviceId, std::shared_ptr<RootItem>& out) {
  out.reset();
  const auto entry =
      FindRegisteredEntry(TheRegistry(), [&](const DeviceEntry& e) { return e.Properties().id == deviceId; });
  if (!entry) return kNotFound;
  out = entry->Create();
  return out ? kOk : kFail;
}

int32_t DeviceManager::RegisterEventCallbackInterface(uint32_t, const std::string& deviceId,
                                                      const std::string& eventId, EventSink* sink,
                                                      std::unique_ptr<EventRegistration>& out) {
  out.reset();
  // A null sink or an empty event id is refused before any slot is stored.
  if (!sink || eventId.empty()) return kInvalidArg;
  auto slot = std::make_shared<Slot>();
  slot->sink = sink;
  slot->deviceId = deviceId;
  slot->eventId = eventId;
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(r.mutex);
    r.slots.push_back(slot);
  }
  out = std::make_unique<Registration>(std::move(slot));
  return kOk;
}

int32_t CreateDeviceManager(std::shared_ptr<DeviceManager>& out) {
  out.reset();
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(r.mutex);
    // The noManager fault makes creation fail with no manager handed out.
    if (r.faults.noManager) return kFail;
  }
  out = std::make_shared<DeviceManager>();
  return kOk;
}

}  // namespace orb::wia
