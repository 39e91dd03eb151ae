/*
 * Puts simulated scanners where the program looks for devices. On the still-image device list,
 * every device opened from one entry shares that entry's lock state. On a simulated pass-through
 * bus, execute requests go by (adapter, target) to a SimScanner. Scanners named in ORB_SIM_SCANNER
 * are built once per process and kept in a process-wide list, while the scoped classes register on
 * construction and withdraw on destruction. Lock state, counters and bus tables sit behind their
 * own mutexes, and scanner commands run outside them.
 */
#include "platform/sim/SimAttach.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/sti/StiPassThrough.h"
#include "platform/sti/StillImage.h"

namespace orb::sim {

namespace pt = orb::passthru;

// Shared by the list entry and the devices opened from it: who holds the device lock.
struct StiEntryState {
  // Guards owner, depth and escapes; cv is signalled whenever owner returns to null.
  std::mutex mutex;
  std::condition_variable cv;
  // The SimStiDevice holding the lock, null when free; depth counts its nested LockDevice calls.
  const void* owner = nullptr;
  int depth = 0;
  // Counts every Escape call on any device of the entry, including calls rejected as invalid.
  int escapes = 0;
};

namespace {

// Devices opened from the same entry share one lock, so they exclude each other, while their
// commands go straight to the shared scanner.
class SimStiDevice final : public orb::sti::Device {
 public:
  SimStiDevice(std::shared_ptr<SimScanner> scanner, std::shared_ptr<StiEntryState> state)
      : scanner_(std::move(scanner)), state_(std::move(state)) {}
  // Releases a lock still held when the device goes away, whatever its depth, so waiters in
  // LockDevice are not left until their time-out.
  ~SimStiDevice() override {
    std::lock_guard lock(state_->mutex);
    if (state_->owner == this) {
      state_->owner = nullptr;
      state_->depth = 0;
      state_->cv.notify_all();
    }
  }

  // Re-entrant for the holder: a second LockDevice only deepens the count. Another device waits up
  // to timeoutMs for owner to become null and gets kTimeout otherwise.
  int32_t LockDevice(uint32_t timeoutMs) override {
    std::unique_lock lock(state_->mutex);
    if (state_->owner != this &&
        !state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return state_->owner == nullptr; }))
      return orb::sti::kTimeout;
    state_->owner = this;
    ++state_->depth;
    return orb::sti::kOk;
  }

  // Only the holder may unlock. Example: lock, lock, unlock leaves depth 1 and the device held;
  // the next unlock frees it and wakes waiters.
  int32_t UnLockDevice() override {
    std::lock_guard lock(state_->mutex);
    if (state_->owner != this) return orb::sti::kFail;
    if (--state_->depth == 0) {
      state_->owner = nullptr;
      state_->cv.notify_all();
    }
    return orb::sti::kOk;
  }

  int32_t Escape(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->escapes;
    }
    // Cleared before any check, so rejected calls report no bytes moved.
    if (returned) *returned = 0;
    if (code != orb::sti::kEscapeScsiPassThrough || !in ||
        inSize < sizeof(orb::sti::StiPassThroughBlock))
      return orb::sti::kInvalidArg;
    orb::sti::StiPassThroughBlock block;
    std::memcpy(&block, in, sizeof block);
    // The block's length field must equal this build's block size, and the CDB may be at most 16
    // bytes.
    if (block.length != sizeof block || block.cdbLength > 16) return orb::sti::kInvalidArg;
    // Any direction value other than data-in or data-out runs the command with no data phase.
    pt::Direction dir = block.dataDirection == orb::sti::kPassThroughDataIn    ? pt::Direction::In
                        : block.dataDirection == orb::sti::kPassThroughDataOut ? pt::Direction::Out
                                                                                : pt::Direction::None;
    // The transfer is capped by the output buffer and is 0 with no buffer. Example: dataLength
    // 4096 and outSize 1024 give 1024.
    const uint32_t len = std::min(block.dataLength, out ? outSize : 0u);
    SimScanner::Result r = scanner_->Execute(block.cdb, block.cdbLength, dir,
                                             static_cast<uint8_t*>(out), len, block.timeLimitMs);
    // The call returns kOk whatever the command's outcome; the SCSI status and sense reach the
    // caller only through the block's pointers, when set.
    if (block.srbStatus) *block.srbStatus = r.status;
    if (block.sense) std::memcpy(block.sense, r.sense, std::min<size_t>(block.senseLength, 18));
    if (returned) *returned = r.transferred;
    return orb::sti::kOk;
  }

 private:
  std::shared_ptr<SimScanner> scanner_;
  std::shared_ptr<StiEntryState> state_;
};

class SimStiEntry final : public orb::sti::DeviceEntry {
 public:
  SimStiEntry(std::shared_ptr<SimScanner> scanner, std::shared_ptr<StiEntryState> state,
              std::string vendor)
      : scanner_(std::move(scanner)), state_(std::move(state)), vendor_(std::move(vendor)) {
    // Process-wide counter, so every entry gets a distinct internal name: orbsim-scsi-1,
    // orbsim-scsi-2 and so on.
    static std::atomic<int> next{1};
    name_ = "orbsim-scsi-" + std::to_string(next++);
  }
  orb::sti::DeviceInformation Info() const override {
    orb::sti::DeviceInformation info;
    info.type = 1;
    info.internalName = name_;
    info.vendorDescription = vendor_;
    info.deviceDescription = scanner_->Config().product;
    return info;
  }
  // The open argument is ignored; each call gives a fresh device on the entry's scanner and lock
  // state.
  std::shared_ptr<orb::sti::Device> Open(uint32_t) override {
    return std::make_shared<SimStiDevice>(scanner_, state_);
  }

 private:
  std::shared_ptr<SimScanner> scanner_;
  std::shared_ptr<StiEntryState> state_;
  std::string vendor_;
  std::string name_;
};

// once guards the single read of ORB_SIM_SCANNER; mutex guards scanners.
struct EnvState {
  std::once_flag once;
  std::mutex mutex;
  std::vector<std::shared_ptr<SimScanner>> scanners;
};

EnvState& Env() {
  static EnvState s;
  return s;
}

}  // namespace


namespace {

// The pace asked for in the environment, 0 when none (or when the value is unusable).
double EnvironmentScanSpeed() {
  const char* value = std::getenv("ORB_SIM_SCAN_SPEED");
  if (!value) return 0;
  std::string error;
  std::optional<double> speed = ParseScanSpeed(value, error);
  // A value ParseScanSpeed rejects is reported with its reason and treated as unset.
  if (!speed) {
    std::fprintf(stderr, "ORB_SIM_SCAN_SPEED=\"%s\" ignored: %s; scans run unpaced\n", value,
                 error.c_str());
    return 0;
  }
  return *speed;
}

}  // namespace

// The pace is read once for the whole list. Only a lowercased copy is compared with "scsi", so
// "SCSI" matches too, while other names go to FindSimModel unchanged.
std::vector<std::shared_ptr<SimScanner>> AttachNamedScanners(std::string_view names, StillImageAttach attach) {
  std::vector<std::shared_ptr<SimScanner>> attached;
  const double speed = EnvironmentScanSpeed();
  std::stringstream list{std::string(names)};
  std::string name;
  while (std::getline(list, name, ',')) {
    // Trims spaces and tabs; an all-blank name becomes empty, since npos + 1 wraps to 0 in the
    // second erase.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const SimModel* model = lower == "scsi" ? FindSimModel("TR6729") : FindSimModel(name);
    if (!model) continue;
    SimScannerConfig config = ConfigForModel(*model);
    // Each scanner feeds another sheet and starts with paper inserted, so a scan can begin at
    // once.
    config.feedsNextSheet = true;
    auto scanner = std::make_shared<SimScanner>(config);
    scanner->InsertPaper();
    if (speed > 0) scanner->SetReadPace(speed);
    // Each scanner gets its own lock state. attach's result is not checked: the scanner is listed
    // as attached either way.
    attach(std::make_shared<SimStiEntry>(scanner, std::make_shared<StiEntryState>(), kSimVendorDescription));
    attached.push_back(std::move(scanner));
  }
  return attached;
}

void AttachEnvironmentScanners() {
  EnvState& env = Env();
  // Later calls, including ones racing the first, return without re-reading; an unset or empty
  // variable leaves the list empty for the process.
  std::call_once(env.once, [&] {
    const char* value = std::getenv("ORB_SIM_SCANNER");
    if (!value || !*value) return;
    auto attached = AttachNamedScanners(value, &orb::sti::Register);
    // Only the store is under the mutex, so EnvironmentScanners never waits on scanner
    // construction.
    std::lock_guard lock(env.mutex);
    env.scanners = std::move(attached);
  });
}

std::vector<std::shared_ptr<SimScanner>> EnvironmentScanners() {
  EnvState& env = Env();
  std::lock_guard lock(env.mutex);
  // A copy made under the mutex; empty until AttachEnvironmentScanners has stored its list.
  return env.scanners;
}

// ---- ScopedStiScanner ----------------------------------------------------------------

ScopedStiScanner::ScopedStiScanner(SimScannerConfig config)
    : ScopedStiScanner(std::make_shared<SimScanner>(std::move(config))) {}

// The entry and this object share state_, which is how EscapeCount sees escapes on devices opened
// from the entry.
ScopedStiScanner::ScopedStiScanner(std::shared_ptr<SimScanner> scanner, std::string vendor)
    : scanner_(std::move(scanner)), state_(std::make_shared<StiEntryState>()) {
  handle_ = orb::sti::Register(
      std::make_shared<SimStiEntry>(scanner_, state_, std::move(vendor)));
}

// Withdraws the entry by the handle Register returned; devices already opened keep scanner and
// state alive through their own shared pointers.
ScopedStiScanner::~ScopedStiScanner() { orb::sti::Unregister(handle_); }

int ScopedStiScanner::EscapeCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->escapes;
}

// ---- SimScsiBus ----------------------------------------------------------------------

SimScsiBus::SimScsiBus(int adapters) : adapters_(std::clamp(adapters, 0, 255)) {}

// A second Attach to the same pair replaces the device.
void SimScsiBus::Attach(int adapter, int target, std::shared_ptr<SimScanner> device) {
  std::lock_guard lock(mutex_);
  devices_[{adapter, target}] = std::move(device);
}

void SimScsiBus::SetTargetCount(int adapter, int count) {
  std::lock_guard lock(mutex_);
  targetCounts_[adapter] = count;
}

// Sets, not adds to, the failures left for the adapter.
void SimScsiBus::FailAdapterInquiry(int adapter, int times) {
  std::lock_guard lock(mutex_);
  inquiryFailures_[adapter] = times;
}

// Turning hold off does not release requests already held; only CompleteHeld runs them.
void SimScsiBus::HoldCompletion(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

void SimScsiBus::CompleteHeld() {
  std::vector<std::shared_ptr<pt::ExecRequest>> held;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and run without it, because Run takes the same mutex; requests
    // sent meanwhile are held or run on their own.
    held.swap(held_);
  }
  for (auto& r : held) Run(*r);
}

size_t SimScsiBus::HeldCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::vector<std::pair<int, int>> SimScsiBus::DeviceTypeProbes() const {
  std::lock_guard lock(mutex_);
  return probes_;
}

// Completion status in bits 8..15, adapter count in the low byte: with 2 adapters,
// (kStatusCompleted << 8) | 2.
uint32_t SimScsiBus::GetSupportInfo() {
  return (uint32_t{pt::kStatusCompleted} << 8) | static_cast<uint32_t>(adapters_);
}

void SimScsiBus::SendAdapterInquiry(pt::AdapterInquiryRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.adapter >= adapters_) {
    request.status = pt::kStatusInvalidAdapter;
    return;
  }
  auto f = inquiryFailures_.find(request.adapter);
  // Each call uses one failure up: FailAdapterInquiry(0, 2) aborts the next two inquiries of
  // adapter 0 and lets the third complete.
  if (f != inquiryFailures_.end() && f->second > 0) {
    --f->second;
    request.status = pt::kStatusAborted;
    return;
  }
  auto t = targetCounts_.find(request.adapter);
  request.adapterCount = static_cast<uint8_t>(adapters_);
  // uniqueParams[3] carries the target count, 8 unless set, cut to a byte.
  request.uniqueParams[3] = static_cast<uint8_t>(t != targetCounts_.end() ? t->second : 8);
  request.status = pt::kStatusCompleted;
}

void SimScsiBus::SendDeviceType(pt::DeviceTypeRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so probes of absent adapters and targets show up too.
  probes_.emplace_back(request.adapter, request.target);
  if (request.adapter >= adapters_) {
    request.status = pt::kStatusInvalidAdapter;
    return;
  }
  auto it = devices_.find({request.adapter, request.target});
  // Only LUN 0 of an attached target has a device.
  if (it == devices_.end() || request.lun != 0) {
    request.deviceType = pt::kDeviceTypeUnknown;
    request.status = pt::kStatusNoDevice;
    return;
  }
  request.deviceType = it->second->Config().peripheralType;
  request.status = pt::kStatusCompleted;
}

void SimScsiBus::SendExec(std::shared_ptr<pt::ExecRequest> request) {
  {
    std::lock_guard lock(mutex_);
    if (hold_) {
      held_.push_back(std::move(request));
      return;
    }
  }
  // Unheld requests run synchronously on the caller's thread.
  Run(*request);
}

void SimScsiBus::Run(pt::ExecRequest& request) {
  std::shared_ptr<SimScanner> device;
  {
    // The pointer is copied under the lock and used outside it, so a long command blocks no other
    // bus call and the device outlives a concurrent re-Attach.
    std::lock_guard lock(mutex_);
    auto it = devices_.find({request.adapter, request.target});
    if (it != devices_.end()) device = it->second;
  }
  if (!device) {
    // An execute to an empty slot completes without touching the request's sense.
    request.Complete(pt::kStatusNoDevice);
    return;
  }
  SimScanner::Result r =
      device->Execute(request.cdb, request.cdbLength, request.direction, request.data.data(),
                      static_cast<uint32_t>(request.data.size()), request.timeLimitMs);
  std::memcpy(request.sense, r.sense, pt::kSenseLength);
  request.Complete(r.status);
}

// ---- ScopedPassThrough ---------------------------------------------------------------

ScopedPassThrough::ScopedPassThrough(std::shared_ptr<SimScsiBus> bus) {
  // The lambda holds its own reference, keeping the bus alive while installed; a null bus makes
  // the loader return null.
  pt::SetManagerLoader([bus]() -> std::shared_ptr<pt::Manager> { return bus; });
}

ScopedPassThrough::~ScopedPassThrough() { pt::SetManagerLoader({}); }

}  // namespace orb::sim
