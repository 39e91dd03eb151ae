// Jobs coded or decoded on worker threads and taken back in the order they were given, a
// fixed number of them in flight: the strips of a TIFF, whose coding does not depend on
// each other. Each job slot keeps its buffers from one use to the next, so memory is the
// slots' whatever the image's length.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mill {

template <class Job>
class OrderedWork {
 public:
  // `work` runs on the workers; false marks the job failed (the caller decides what then).
  using Work = std::function<bool(Job&)>;

  OrderedWork(int threads, size_t slots, Work work)
      : jobs_(slots), done_(slots, 0), ok_(slots, 0), work_(std::move(work)) {
    threads_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~OrderedWork() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Only the thread that gives the jobs calls the rest.
  bool Full() const { return given_ - taken_ == jobs_.size(); }
  bool Pending() const { return given_ != taken_; }
  // The slot the next job is filled in (not Full()).
  Job& Next() { return jobs_[given_ % jobs_.size()]; }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_[given_ % jobs_.size()] = 0;
      ++given_;
    }
    wake_.notify_one();
  }
  // Waits for the oldest job given and not taken back (Pending()); `ok` says how it went.
  // The job stays the caller's until Release().
  // A job no worker has started yet is done on the calling thread: the caller never waits
  // for a worker to be scheduled (on a busy machine that takes longer than the job). While
  // a worker still works on the oldest, the caller does the next jobs no worker has
  // started instead of waiting idle.
  Job& Oldest(bool* ok) {
    const size_t i = taken_ % jobs_.size();
    std::unique_lock<std::mutex> lock(m_);
    if (started_ == taken_) {
      ++started_;
      lock.unlock();
      *ok = RunOne(jobs_[i]);
      return jobs_[i];
    }
    while (done_[i] == 0) {
      if (started_ == given_) {
        finished_.wait(lock);
        continue;
      }
      const size_t k = started_++ % jobs_.size();
      lock.unlock();
      const bool done = RunOne(jobs_[k]);
      lock.lock();
      ok_[k] = done ? 1 : 0;
      done_[k] = 1;
    }
    *ok = ok_[i] != 0;
    return jobs_[i];
  }
  void Release() { ++taken_; }

 private:
  bool RunOne(Job& job) {
    try {
      return work_(job);
    } catch (...) {
      return false;  // out of memory: the caller takes the job's other way
    }
  }

  void Run() {
    for (;;) {
      size_t n;
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return stop_ || started_ < given_; });
        if (stop_) return;
        n = started_++;
      }
      const size_t i = n % jobs_.size();
      const bool ok = RunOne(jobs_[i]);
      {
        std::lock_guard<std::mutex> lock(m_);
        ok_[i] = ok ? 1 : 0;
        done_[i] = 1;
      }
      finished_.notify_all();
    }
  }

  std::vector<Job> jobs_;
  std::vector<char> done_, ok_;
  Work work_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, finished_;
  size_t given_ = 0, taken_ = 0;  // the giving thread's (given_ also read under m_)
  size_t started_ = 0;
  bool stop_ = false;
};

}  // namespace mill
