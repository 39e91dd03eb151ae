#include "tools/outside/OutsidePrograms.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace orb::tools {
namespace {

// Collects the ends of the programs nobody waits for, so none stays behind as a zombie: one
// thread for all of them, which ends when the last has ended and is joined before another
// starts or when the program itself ends (programs still running then are left to run).
class Reaper {
 public:
  ~Reaper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Watch(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    pids_.push_back(pid);
    if (running_) return;
    // The last thread let go of the lock for good when it cleared running_.
    if (thread_.joinable()) thread_.join();
    try {
      thread_ = std::thread([this] { Run(); });
      running_ = true;
    } catch (const std::system_error&) {
      // No thread now: the next program's start tries again, and takes this one along.
    }
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_ && !pids_.empty()) {
      std::erase_if(pids_, [](pid_t pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      });
      if (pids_.empty()) break;
      wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; });
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  std::thread thread_;
  bool running_ = false;
  bool stop_ = false;
};

Reaper& Reaping() {
  static Reaper reaper;
  return reaper;
}

}  // namespace

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  if (words.empty()) words.push_back(program);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
  const pid_t pid = StartProgram(program, args);
  if (pid < 0) return false;
  Reaping().Watch(pid);
  return true;
}

WaitEnd WaitForProgram(pid_t pid, const std::function<bool()>& pump, int pollMs, int* exitCode) {
  if (pid <= 0) return WaitEnd::NotStarted;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return WaitEnd::Exited;
    }
    if (r < 0 && errno != EINTR) return WaitEnd::Exited;
    if (pump && !pump()) {
      // The program runs on; its end is collected in the background.
      Reaping().Watch(pid);
      return WaitEnd::Stopped;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

std::vector<std::string> EditorArguments(const std::string& program, const std::string& image) {
  std::vector<std::string> a{std::filesystem::path(program).filename().string()};
  if (!image.empty()) a.push_back(image);
  return a;
}

std::vector<std::string> IndexerArguments(const std::string& program, const std::string& project,
                                          const std::string& image) {
  std::vector<std::string> a{std::filesystem::path(program).filename().string()};
  if (image.empty()) return a;
  a.push_back("/single");
  a.push_back("/" + project);
  a.push_back("/" + image);
  return a;
}

bool IsProgramSet(const std::string& program) { return !program.empty() && program[0] != ' '; }

}  // namespace orb::tools
