// Catches the messages posted to windows while a test runs.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "common/Messages.h"
#include "tests/common/ProcessUtil.h"

namespace orb::kelvane::test {

struct Posted {
  orb::WindowHandle window;
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
};

class PostCapture {
 public:
  // Makes this capture the current one and installs a transport that records each post under the
  // lock. A post to a null window, or one made while no capture is current, is refused with false.
  // Sends are answered with 0 and not recorded. A second capture replaces the first as current.
  PostCapture() {
    Current() = this;
    orb::MessageTransport t;
    t.post = [](orb::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
      PostCapture* c = Current();
      if (!c || !w) return false;
      std::lock_guard lock(c->mutex_);
      c->posts_.push_back({w, m, wp, lp});
      return true;
    };
    t.send = [](orb::WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
    orb::SetMessageTransport(t);
  }
  // Puts back an empty transport and clears the current capture, so later posts no longer reach
  // this object.
  ~PostCapture() {
    orb::SetMessageTransport({});
    Current() = nullptr;
  }
  // Returns a copy taken under the lock, so the caller can read it while posts keep arriving.
  std::vector<Posted> Posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return posts_.size();
  }
  // Waits until at least n messages arrived; the limit only guards against a hang.
  bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return orbtest::WaitFor([&] { return Count() >= n; }, limit, std::chrono::milliseconds(2));
  }

 private:
  // The post lambda captures nothing and reaches the capture only through this pointer.
  static PostCapture*& Current() {
    static PostCapture* c = nullptr;
    return c;
  }
  // Mutable so the const Posts and Count can lock it.
  mutable std::mutex mutex_;
  std::vector<Posted> posts_;
};

}  // namespace orb::kelvane::test
