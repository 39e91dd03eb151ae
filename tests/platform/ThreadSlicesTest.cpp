#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/ThreadSlices.h"

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// What a thread of its own saw: whether the call took, and the thread's state after it.
struct Seen {
  bool took = false;
  nanoseconds sliceBefore{0};
  nanoseconds sliceAfter{0};
  int niceAfter = 0;
  int policyAfter = -1;
};

int ThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// Runs the call on a new thread, niced by `nice` (a rise any user may make) and put in
// `policy` first.
Seen OnOwnThread(microseconds slice, int nice = 0, int policy = SCHED_OTHER) {
  Seen seen;
  std::thread([&] {
    if (nice != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice);
    if (policy != SCHED_OTHER) {
      sched_param p{};
      ::sched_setscheduler(0, policy, &p);
    }
    seen.sliceBefore = orb::ThreadSlice();
    seen.took = orb::RunInShortSlices(slice);
    seen.sliceAfter = orb::ThreadSlice();
    seen.niceAfter = ThreadNice();
    seen.policyAfter = ::sched_getscheduler(0);
  }).join();
  return seen;
}

// Kernels before 6.12 keep their own slices: there the call must say so and change nothing.
bool KernelTakesSlices() { return OnOwnThread(orb::kShortestSlice).took; }

TEST(ThreadSlices, AThreadTakesTheSliceItAsksForWithinTheSchedulersBounds) {
  if (!KernelTakesSlices()) {
    const Seen s = OnOwnThread(orb::kShortestSlice);
    EXPECT_EQ(s.sliceAfter, s.sliceBefore);
    GTEST_SKIP() << "this kernel keeps its own slices";
  }
  struct Case {
    microseconds asked;
    nanoseconds taken;
  };
  const Case cases[] = {
      {microseconds{100}, microseconds{100}},
      {microseconds{300}, microseconds{300}},
      {microseconds{20}, microseconds{100}},          // below the shortest
      {microseconds{5'000'000}, microseconds{100'000}},  // above the longest
  };
  for (const Case& c : cases) {
    const Seen s = OnOwnThread(c.asked);
    EXPECT_TRUE(s.took) << c.asked.count();
    EXPECT_EQ(s.sliceAfter, c.taken) << c.asked.count();
    EXPECT_EQ(s.policyAfter, SCHED_OTHER) << c.asked.count();
  }
}

TEST(ThreadSlices, ANicedThreadStaysNicedAndOtherThreadsKeepTheirSlices) {
  if (!KernelTakesSlices()) GTEST_SKIP() << "this kernel keeps its own slices";
  const nanoseconds mine = orb::ThreadSlice();
  const int myNice = ThreadNice();
  const Seen s = OnOwnThread(orb::kShortestSlice, 5);
  EXPECT_TRUE(s.took);
  EXPECT_EQ(s.niceAfter, 5);
  EXPECT_EQ(s.sliceAfter, orb::kShortestSlice);
  // The slice is the calling thread's, not the process's.
  EXPECT_EQ(orb::ThreadSlice(), mine);
  EXPECT_EQ(ThreadNice(), myNice);
  EXPECT_NE(mine, orb::kShortestSlice);
}

TEST(ThreadSlices, AThreadOfAnotherPolicyIsLeftAsItIs) {
  for (const int policy : {SCHED_BATCH, SCHED_IDLE}) {
    const Seen s = OnOwnThread(orb::kShortestSlice, 0, policy);
    EXPECT_FALSE(s.took) << policy;
    EXPECT_EQ(s.policyAfter, policy) << policy;
    EXPECT_EQ(s.sliceAfter, nanoseconds{0}) << policy;  // no normal thread's slice to report
  }
}

}  // namespace
