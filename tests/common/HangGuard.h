// A guard against a call that never returns, for tests whose point is that a call ends
// (a stop, a close, a time-out) rather than how fast it does: a loaded machine may take
// seconds for what takes milliseconds alone, so the limit is far above any real run and
// only a hang reaches it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace orbtest {

inline constexpr std::chrono::seconds kHangLimit{60};

// Runs `work` on a thread of its own and waits for it to return. When it has not returned
// within `limit` the test cannot go on (the call still uses the test's objects), so the
// process says what hung and ends; `unblock`, when given, is called first to free the call
// (a pipe's writer, a stop request) and the guard waits once more, failing the test.
inline void EndsWithin(const char* what, const std::function<void()>& work,
                       const std::function<void()>& unblock = {},
                       std::chrono::milliseconds limit = kHangLimit) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    work();
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, limit, [&] { return done; })) {
    ADD_FAILURE() << what << " did not end within " << limit.count() << " ms";
    if (unblock) {
      lock.unlock();
      unblock();
      lock.lock();
    }
    if (!unblock || !cv.wait_for(lock, limit, [&] { return done; })) {
      std::fprintf(stderr, "%s hangs: the test cannot go on\n", what);
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  lock.unlock();
  worker.join();
}

}  // namespace orbtest
