// The program started as a process under a window manager (openbox) in this test's X
// server, several times over: the About box of a first start stands above the main window,
// has the focus and is centred on the window, as the outside tools (xprop, xwininfo) see it.
// The window manager maps the maximised frame in its own time, and the box used to end up
// under it now and then, or in the screen's corner.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace {

using namespace std::chrono_literals;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The window ids in the window manager's stacking order, lowest first.
std::vector<long> Stacking() {
  std::vector<long> ids;
  std::string text = orbtest::Shell("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
  const size_t hash = text.find('#');
  if (hash == std::string::npos) return ids;
  std::stringstream in(text.substr(hash + 1));
  std::string item;
  while (std::getline(in, item, ',')) ids.push_back(std::strtol(item.c_str(), nullptr, 16));
  return ids;
}

long ActiveWindow() {
  const std::string text = orbtest::Shell("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
  const size_t hash = text.find('#');
  return hash == std::string::npos ? -1 : std::strtol(text.c_str() + hash + 1, nullptr, 16);
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};
Box Geometry(long id) {
  Box b;
  const std::string info = orbtest::Shell("xwininfo -id " + std::to_string(id) + " 2>/dev/null");
  auto field = [&](const char* name) {
    const size_t at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::string(name).size());
  };
  b.x = field("Absolute upper-left X:");
  b.y = field("Absolute upper-left Y:");
  b.w = field("Width:");
  b.h = field("Height:");
  return b;
}

long FindWindow(pid_t pid, const std::string& name) {
  const std::string id = Trim(orbtest::Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                             " --name '" + name + "' 2>/dev/null | head -n 1"));
  return id.empty() ? 0 : std::atol(id.c_str());
}

// Openbox on this X server for the test's life.
class WindowManager {
 public:
  WindowManager() {
    const std::string pid = Trim(orbtest::Shell("openbox --sm-disable >/dev/null 2>&1 & echo $!"));
    pid_ = std::atoi(pid.c_str());
  }
  ~WindowManager() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  bool Running() const {
    return pid_ > 0 && orbtest::WaitFor([] {
             return orbtest::Shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                    std::string::npos;
           }, 10s, 20ms);
  }

 private:
  int pid_ = 0;
};

TEST(AboutBoxUnderAWindowManager, StandsAboveTheFrameWithTheFocusAndCentredOnItAtEveryStart) {
  ASSERT_EQ(std::system("command -v openbox >/dev/null"), 0) << "openbox is needed (scripts/packages.sh)";
  WindowManager wm;
  ASSERT_TRUE(wm.Running());
  for (int start = 1; start <= 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    orbtest::TempDir root;
    orbtest::PrivateEnv env(root.path());
    const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {}, {});
    ASSERT_GT(pid, 0);
    long about = 0, frame = 0;
    EXPECT_TRUE(orbtest::WaitFor([&] {
      about = FindWindow(pid, "^About Orbalon$");
      frame = FindWindow(pid, "^Orbalon");
      return about != 0 && frame != 0;
    }, 60s, 20ms)) << "the About box " << about << ", the frame " << frame;
    bool above = false, focused = false, centred = false;
    Box box, owner;
    // The window manager maps and maximises the frame in its own time: by then the box
    // stands above it, has the focus and is centred on it (the fault left it under the frame
    // for good).
    const bool stands = about && frame && orbtest::WaitFor([&] {
      const std::vector<long> order = Stacking();
      long aboutAt = -1, frameAt = -1;
      for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] == about) aboutAt = static_cast<long>(i);
        if (order[i] == frame) frameAt = static_cast<long>(i);
      }
      above = aboutAt > frameAt && frameAt >= 0;
      focused = ActiveWindow() == about;
      box = Geometry(about);
      owner = Geometry(frame);
      centred = std::abs((box.x + box.w / 2) - (owner.x + owner.w / 2)) <= 3 &&
                std::abs((box.y + box.h / 2) - (owner.y + owner.h / 2)) <= 3;
      return above && focused && centred;
    }, 10s, 50ms);
    EXPECT_TRUE(stands) << "above " << above << ", focused " << focused << ", box " << box.x << "," << box.y << " "
                        << box.w << "x" << box.h << " on " << owner.x << "," << owner.y << " " << owner.w << "x"
                        << owner.h;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
