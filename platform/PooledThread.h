// A thread for one job, taken from threads the process keeps.
//
// The streams run a reader's decoder and a writer's encoder each on a thread of its own, so
// that decoding, filtering and encoding overlap. A batch of thousands of small pages made
// and ended three threads a page for that, and the making (a stack mapped, the kernel's
// task copied) and the ending (the stack given back) cost more than the page's pixels.
// A PooledThread is used as a std::thread is, but its job runs on a thread that ended an
// earlier job and waits for the next; a new thread is made only when none waits. Jobs never
// wait for a free thread: a stream's stages wait for each other, and a queue of them behind
// a bounded number of threads could wait for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace orb {

namespace detail {
struct PooledJob;
}

class PooledThread {
 public:
  PooledThread() noexcept = default;
  // Starts `job`. Throws std::system_error, as std::thread does, when no thread can be made.
  explicit PooledThread(std::function<void()> job);
  // Waits for a job still running: the thread's owner never outlives its job.
  ~PooledThread();
  PooledThread(PooledThread&& other) noexcept;
  // Waits for the job this one still runs before it takes `other`'s.
  PooledThread& operator=(PooledThread&& other) noexcept;
  PooledThread(const PooledThread&) = delete;
  PooledThread& operator=(const PooledThread&) = delete;

  // A job was started and not yet joined.
  bool joinable() const noexcept { return job_ != nullptr; }
  // Waits until the job has returned; its thread then waits for the next job.
  void join();

 private:
  std::shared_ptr<detail::PooledJob> job_;
};

// What the kept threads have done since the process started.
struct PooledThreadFigures {
  uint64_t made = 0;  // threads made
  uint64_t jobs = 0;  // jobs started
  int waiting = 0;    // threads waiting for a job now
};
PooledThreadFigures PooledThreadCounts();

}  // namespace orb
