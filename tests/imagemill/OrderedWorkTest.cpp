// The strip coders' job queue: jobs come back in the order given, and a caller waiting for
// the oldest does the jobs no worker has started meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/imagemill/OrderedWork.h"

namespace {

struct Job {
  int value = 0;
  std::thread::id ranOn;
};

// One worker, held on the oldest job until the two after it are done: only the caller
// waiting in Oldest can do them, so they run on its thread and the oldest then finishes.
TEST(OrderedWork, TheCallerDoesTheJobsNoWorkerStartedWhileTheOldestRuns) {
  std::mutex m;
  std::condition_variable cv;
  bool oldestStarted = false;
  int laterDone = 0;
  mill::OrderedWork<Job> work(1, 3, [&](Job& job) {
    job.ranOn = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m);
    if (job.value == 0) {
      oldestStarted = true;
      cv.notify_all();
      // The guard only ends a test that would otherwise hang.
      return cv.wait_for(lock, std::chrono::seconds(60), [&] { return laterDone == 2; });
    }
    ++laterDone;
    cv.notify_all();
    return true;
  });
  for (int v = 0; v < 3; ++v) {
    work.Next().value = v;
    work.Give();
    if (v == 0) {
      // The worker holds the oldest before the others are given.
      std::unique_lock<std::mutex> lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return oldestStarted; }));
    }
  }
  const std::thread::id caller = std::this_thread::get_id();
  for (int v = 0; v < 3; ++v) {
    bool ok = false;
    Job& job = work.Oldest(&ok);
    EXPECT_TRUE(ok) << v;
    EXPECT_EQ(job.value, v);
    EXPECT_EQ(job.ranOn == caller, v != 0) << v;
    work.Release();
  }
  EXPECT_FALSE(work.Pending());
}

// Many jobs through few slots and workers: every job's result comes back in order.
TEST(OrderedWork, ResultsComeBackInTheOrderGiven) {
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    mill::OrderedWork<Job> work(threads, 4, [](Job& job) {
      job.value = job.value * 3 + 1;
      return job.value % 7 != 0;
    });
    int next = 0;
    for (int v = 0; v < 500; ++v) {
      work.Next().value = v;
      work.Give();
      while (work.Full() || (v == 499 && work.Pending())) {
        bool ok = false;
        const Job& job = work.Oldest(&ok);
        EXPECT_EQ(job.value, next * 3 + 1);
        EXPECT_EQ(ok, (next * 3 + 1) % 7 != 0);
        work.Release();
        ++next;
      }
    }
    EXPECT_EQ(next, 500);
  }
}

}  // namespace
