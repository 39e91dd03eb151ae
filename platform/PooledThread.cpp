#include "platform/PooledThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace orb {

namespace detail {

struct PooledJob {
  explicit PooledJob(std::function<void()> w) : work(std::move(w)) {}
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

}  // namespace detail

namespace {

using detail::PooledJob;

// Threads that wait beyond this many end after their job: a burst of jobs at once (a
// compressed scan's stages beside a save) leaves no crowd of threads behind.
constexpr int kMostWaiting = 16;

class Pool {
 public:
  void Start(std::shared_ptr<PooledJob> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++jobs_;
    if (unclaimed_ > 0) {
      // A waiting thread is claimed for this job: a second job never counts on it too.
      --unclaimed_;
      queue_.push_back(std::move(job));
      lock.unlock();
      wake_.notify_one();
      return;
    }
    ++made_;
    lock.unlock();
    try {
      std::thread(&Pool::Serve, this, std::move(job)).detach();
    } catch (...) {
      std::lock_guard<std::mutex> relock(mutex_);
      --made_;
      --jobs_;
      throw;
    }
  }

  PooledThreadFigures Figures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return PooledThreadFigures{made_, jobs_, waiting_};
  }

 private:
  static void Finish(PooledJob& job) {
    {
      std::lock_guard<std::mutex> lock(job.mutex);
      job.done = true;
    }
    job.ended.notify_all();
  }

  void Serve(std::shared_ptr<PooledJob> job) {
    for (;;) {
      // As on a std::thread, a job that throws ends the program.
      [&job]() noexcept { job->work(); }();
      job->work = nullptr;  // what the job holds goes before its owner hears of the end
      // The thread counts as waiting before its owner hears of the end: the owner's next
      // job (the next file's stream) finds it there instead of making another thread.
      bool stays = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stays = waiting_ < kMostWaiting;
        if (stays) {
          // Every thread that waits is either unclaimed or has a job queued for it.
          ++waiting_;
          ++unclaimed_;
        }
      }
      Finish(*job);
      job.reset();
      if (!stays) return;
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty(); });
      --waiting_;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<PooledJob>> queue_;
  int waiting_ = 0;
  int unclaimed_ = 0;
  uint64_t made_ = 0;
  uint64_t jobs_ = 0;
};

// Made at the first job and never destroyed: its threads wait on it until the process
// ends, and a pool destroyed under waiting threads would be used after its end.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

PooledThread::PooledThread(std::function<void()> job) : job_(std::make_shared<detail::PooledJob>(std::move(job))) {
  try {
    ThePool().Start(job_);
  } catch (...) {
    job_.reset();
    throw;
  }
}

PooledThread::~PooledThread() {
  if (joinable()) join();
}

PooledThread::PooledThread(PooledThread&& other) noexcept : job_(std::move(other.job_)) {}

PooledThread& PooledThread::operator=(PooledThread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    job_ = std::move(other.job_);
  }
  return *this;
}

void PooledThread::join() {
  if (!job_) return;
  {
    std::unique_lock<std::mutex> lock(job_->mutex);
    job_->ended.wait(lock, [this] { return job_->done; });
  }
  job_.reset();
}

PooledThreadFigures PooledThreadCounts() { return ThePool().Figures(); }

}  // namespace orb
