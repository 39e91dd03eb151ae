#include "platform/PooledThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <vector>

namespace {

// The thread that runs a job, as the system names it.
pthread_t RunOn() {
  pthread_t self{};
  orb::PooledThread t([&] { self = ::pthread_self(); });
  t.join();
  return self;
}

TEST(PooledThread, JobsOneAfterTheOtherMakeNoThreadAfterTheFirst) {
  RunOn();
  const orb::PooledThreadFigures before = orb::PooledThreadCounts();
  ASSERT_GE(before.waiting, 1);
  const pthread_t main = ::pthread_self();
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(::pthread_equal(RunOn(), main));
  const orb::PooledThreadFigures after = orb::PooledThreadCounts();
  EXPECT_EQ(after.made, before.made);
  EXPECT_EQ(after.jobs, before.jobs + 50);
  EXPECT_EQ(after.waiting, before.waiting);
}

TEST(PooledThread, JoinWaitsForTheJobAndWhatItHoldsIsGoneBeforeIt) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> seen = held;
  std::atomic<bool> ran{false};
  orb::PooledThread t([h = std::move(held), &ran] { ran.store(*h == 7); });
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_FALSE(t.joinable());
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(seen.expired());
  t.join();  // nothing left to wait for
}

// Jobs that wait for each other, as a stream's stages do, all run at once: none is queued
// behind another for a free thread, however many there are.
TEST(PooledThread, JobsThatWaitForEachOtherAllRunAtOnce) {
  constexpr int kJobs = 24;  // more than the threads kept waiting
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::vector<orb::PooledThread> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.emplace_back([&] {
      std::unique_lock<std::mutex> lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait(lock, [&] { return arrived == kJobs; });
    });
  }
  for (auto& j : jobs) j.join();
  EXPECT_EQ(arrived, kJobs);
  // Of the threads the burst made, no more than the kept number stay.
  EXPECT_LE(orb::PooledThreadCounts().waiting, 16);
}

TEST(PooledThread, AnOwnerThatGoesOrTakesAnotherJobWaitsForItsJobFirst) {
  std::atomic<int> done{0};
  {
    orb::PooledThread t([&] { done.fetch_add(1); });
    orb::PooledThread moved(std::move(t));
    EXPECT_FALSE(t.joinable());
    EXPECT_TRUE(moved.joinable());
    moved = orb::PooledThread([&] { done.fetch_add(10); });
    EXPECT_EQ(done.load() % 10, 1);  // the first job ended before the second was taken
  }
  EXPECT_EQ(done.load(), 11);
}

}  // namespace
