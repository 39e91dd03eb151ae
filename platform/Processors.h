// How many processors this process may run on.
#pragma once

#include <sched.h>

#include <thread>

namespace orb {

// The processors of this process's affinity (a process pinned to two gets two); the
// machine's count when the affinity cannot be read; at least 1.
inline int UsableProcessors() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return n > 0 ? n : 1;
}

}  // namespace orb
