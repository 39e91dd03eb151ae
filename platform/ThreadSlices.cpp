#include "platform/ThreadSlices.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace orb {
namespace {

// The kernel's scheduling attributes (its own header clashes with the C library's).
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // a normal thread's slice, in nanoseconds
  uint64_t deadline;
  uint64_t period;
  uint32_t utilMin;
  uint32_t utilMax;
};

constexpr uint64_t kResetOnFork = 0x01;

bool GetAttr(SchedAttr& a) {
#ifdef SYS_sched_getattr
  a = {};
  return ::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0;
#else
  (void)a;
  return false;
#endif
}

}  // namespace

bool RunInShortSlices(std::chrono::microseconds slice) {
#ifdef SYS_sched_setattr
  SchedAttr a;
  if (!GetAttr(a) || a.policy != SCHED_OTHER) return false;
  slice = std::clamp(slice, kShortestSlice, std::chrono::microseconds{100000});
  const uint64_t wanted = static_cast<uint64_t>(std::chrono::nanoseconds(slice).count());
  a.size = sizeof a;
  // The nice value read back is set again: a thread may not lower its own without the
  // right to, and a niced one stays niced. Of the flags only reset-on-fork is the thread's
  // own; the others would ask for changes this call does not make.
  a.flags &= kResetOnFork;
  a.runtime = wanted;
  if (::syscall(SYS_sched_setattr, 0, &a, 0) != 0) return false;
  // Kernels before 6.12 accept the call and keep their own slice.
  SchedAttr now;
  return GetAttr(now) && now.runtime == wanted;
#else
  (void)slice;
  return false;
#endif
}

std::chrono::nanoseconds ThreadSlice() {
  SchedAttr a;
  if (!GetAttr(a) || a.policy != SCHED_OTHER) return std::chrono::nanoseconds{0};
  return std::chrono::nanoseconds{static_cast<int64_t>(a.runtime)};
}

}  // namespace orb
