// How many threads a codec of the library may work on.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "platform/Processors.h"

namespace mill {

// One per processor this process may run on (its affinity, so a process pinned to two
// processors gets two), at most 64. The environment variable `env` sets the count instead
// (tests compare counts; 1 works on the calling thread's share alone).
inline int CodecThreads(const char* env) {
  if (const char* v = std::getenv(env)) {
    const int n = std::atoi(v);
    if (n >= 1 && n <= 256) return n;
  }
  return std::min(orb::UsableProcessors(), 64);
}

// A write's threads: the codec's count, at most what the write asked for (a scan's output,
// whose reading must keep processors of its own).
inline int CodecThreads(const char* env, int most) {
  const int n = CodecThreads(env);
  return most > 0 ? std::min(n, most) : n;
}

}  // namespace mill
