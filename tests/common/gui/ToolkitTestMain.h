// The toolkit's start and end around a GUI test program's tests, for the mains of the
// application's and the colour-classification component's GUI tests.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace orbtest {

// A toolkit assertion fails the running test instead of waiting on a dialog nobody answers.
inline void FailOnToolkitAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                                const wxString& msg) {
  ADD_FAILURE_AT(static_cast<const char*>(file.utf8_str()), line)
      << "toolkit assertion " << cond << " in " << func << ": " << msg;
}

// A test that hangs is ended well before the runner's own time limit, with every thread's
// stack on standard error (where gdb can attach) and the test's name: a hang on a loaded
// build machine is then a fault one can read, not a bare timeout.
class HangWatch : public ::testing::EmptyTestEventListener {
 public:
  HangWatch() : limit_(Limit()), thread_([this] { Watch(); }) {}
  ~HangWatch() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mutex_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = std::chrono::steady_clock::now() + limit_;
    running_ = true;
    wake_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    running_ = false;
  }

 private:
  static std::chrono::seconds Limit() {
    const char* text = std::getenv("ORB_TEST_HANG_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 240);
  }
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!running_) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && running_ && !stop_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "\n%s has run for %lld s: the stacks of every thread follow\n", name_.c_str(),
                     static_cast<long long>(limit_.count()));
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string gdb = "gdb -p " + std::to_string(getpid()) +
                                " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null";
        if (std::system(gdb.c_str()) != 0) std::fprintf(stderr, "(no stacks: gdb could not attach)\n");
        std::fflush(stderr);
        _exit(3);
      }
    }
  }

  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string name_;
  std::chrono::steady_clock::time_point deadline_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Takes the test options, then starts the toolkit with the program's test app; false, said
// on standard error, when it cannot start (no display).
inline bool StartToolkitTests(int& argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(&FailOnToolkitAssert);
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
    return false;
  }
  return true;
}

// Runs the tests, then ends the toolkit; the test program's exit code.
inline int RunToolkitTests() {
  const int rc = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}

}  // namespace orbtest
