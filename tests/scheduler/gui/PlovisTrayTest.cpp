// The scheduler's tray icon as a user on a Linux desktop meets it: plovis in this test's
// private X server with a tray (trayer), clicked with xdotool. A left click shows the
// window; the right button gives a menu (Open, About, Exit) whose About and Exit work. What
// is shown is read from the screen's pixels (import), not only from window titles.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using orbtest::Shell;
using orbtest::WaitFor;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The windows shown under that exact title.
std::string ShownWindow(const std::string& title) {
  std::string id = Shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

std::optional<Rect> Geometry(const std::string& window) {
  const std::string text = Shell("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
  std::smatch m;
  Rect r;
  const std::pair<const char*, int*> fields[] = {{"X", &r.x}, {"Y", &r.y}, {"WIDTH", &r.w}, {"HEIGHT", &r.h}};
  for (const auto& [name, value] : fields) {
    if (!std::regex_search(text, m, std::regex(std::string("\\b") + name + "=(-?[0-9]+)"))) return std::nullopt;
    *value = std::stoi(m[1]);
  }
  return r;
}

// The tray icon plovis put into the tray: the window of class "plovis" that the tray embeds
// (its place on the screen from the window tree).
std::optional<Rect> TrayIcon() {
  const std::string tree = Shell("xwininfo -root -tree 2>/dev/null");
  std::istringstream lines(tree);
  bool inPanel = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(\"panel\" \"trayer\")") != std::string::npos) inPanel = true;
    if (!inPanel || line.find("\"plovis\": (\"plovis\" \"plovis\")") == std::string::npos) continue;
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("([0-9]+)x([0-9]+)\\+-?[0-9]+\\+-?[0-9]+ +\\+(-?[0-9]+)\\+(-?[0-9]+)"))) {
      return std::nullopt;
    }
    return Rect{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
  }
  return std::nullopt;
}

// A pop-up menu of plovis on the screen: a window of its class straight under the root,
// mapped, other than its frame (which has a title).
std::optional<Rect> ShownMenu() {
  std::istringstream lines(Shell("xwininfo -root -children 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("^ +(0x[0-9a-f]+) \"plovis\": \\(\"plovis\" \"plovis\"\\)"))) continue;
    const std::string id = m[1];
    if (Shell("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") == std::string::npos) continue;
    if (std::optional<Rect> r = Geometry(id); r && r->w > 20 && r->h > 20) return r;
  }
  return std::nullopt;
}

// The mean grey (0 black .. 1 white) and its spread over a region of the screen now, as
// ImageMagick reads it from the X server.
std::pair<double, double> MeanAndSpread(const Rect& r) {
  const std::string out = Shell("import -window root -crop " + std::to_string(r.w) + "x" + std::to_string(r.h) + "+" +
                                std::to_string(r.x) + "+" + std::to_string(r.y) +
                                " +repage miff:- 2>/dev/null | convert miff:- -colorspace Gray "
                                "-format '%[fx:mean] %[fx:standard_deviation]' info: 2>&1");
  std::istringstream in(out);
  double mean = -1, spread = -1;
  in >> mean >> spread;
  return {mean, spread};
}

void Click(const Rect& at, int button) {
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(at.x + at.w / 2) + " " + std::to_string(at.y + at.h / 2) +
                         " click " + std::to_string(button)).c_str()),
            0);
}

class PlovisTray : public ::testing::Test {
 protected:
  PlovisTray() : env_(root_.path()) {}
  ~PlovisTray() override {
    for (pid_t pid : {plovis_, trayer_}) {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        orbtest::WaitExitOrKill(pid, 30s);
      }
    }
  }
  fs::path Err(const std::string& who) const { return root_.path() / (who + ".err"); }
  std::string Diagnostics() const {
    return "plovis:\n" + orbtest::ReadFile(Err("plovis")) + "trayer:\n" + orbtest::ReadFile(Err("trayer")) +
           "windows:\n" + Shell("xwininfo -root -tree 2>&1");
  }
  // A tray at the bottom right of the screen, and plovis with its icon in it.
  void StartInATray() {
    orbtest::SpawnOptions options;
    options.stderrFile = Err("trayer");
    trayer_ = orbtest::Spawn("/usr/bin/trayer", env_,
                             {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "40",
                              "--heighttype", "pixel", "--height", "32", "--SetDockType", "false", "--transparent",
                              "false"},
                             options);
    ASSERT_GT(trayer_, 0);
    ASSERT_TRUE(WaitFor([] { return !ShownWindow("panel").empty(); }, 30s)) << Diagnostics();
    options.stderrFile = Err("plovis");
    plovis_ = orbtest::Spawn(orbtest::ProgramFolder() / "plovis", env_, {}, options);
    ASSERT_GT(plovis_, 0);
    ASSERT_TRUE(WaitFor([&] { return (icon_ = TrayIcon()).has_value(); }, 30s)) << Diagnostics();
    EXPECT_EQ(orbtest::ReadFile(Err("plovis")).find("no system tray"), std::string::npos);
  }
  // The tray menu, popped up by the right button: a light region with writing on it beside
  // the icon, where the screen was dark before.
  void OpenTrayMenu() {
    ASSERT_FALSE(ShownMenu().has_value());
    Click(*icon_, 3);
    std::optional<Rect> menu;
    ASSERT_TRUE(WaitFor([&] { return (menu = ShownMenu()).has_value(); }, 30s)) << Diagnostics();
    EXPECT_LT(std::abs(menu->x + menu->w - (icon_->x + icon_->w / 2)), 200) << "beside the icon";
    EXPECT_TRUE(WaitFor([&] {
      const auto [mean, spread] = MeanAndSpread(*menu);
      return mean > 0.75 && spread > 0.05;
    }, 30s)) << Diagnostics();
  }

  orbtest::TempDir root_;
  orbtest::PrivateEnv env_;
  pid_t trayer_ = -1, plovis_ = -1;
  std::optional<Rect> icon_;
};

TEST_F(PlovisTray, ALeftClickShowsTheWindowTheRightButtonGivesTheMenu) {
  StartInATray();
  ASSERT_TRUE(icon_.has_value());
  EXPECT_TRUE(ShownWindow("Varnholt Batch Scheduler").empty()) << "the window starts hidden";

  // A left click shows the window: its area on the screen is the toolkit's light face.
  Click(*icon_, 1);
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = ShownWindow("Varnholt Batch Scheduler")).empty(); }, 30s))
      << Diagnostics();
  const std::optional<Rect> frame = Geometry(window);
  ASSERT_TRUE(frame.has_value());
  const Rect inside{frame->x + 4, frame->y + 4, std::max(8, frame->w - 8), std::max(8, frame->h - 8)};
  EXPECT_TRUE(WaitFor([&] { return MeanAndSpread(inside).first > 0.8; }, 30s)) << Diagnostics();
  // Hidden again (minimised), so that the menu opens over the dark screen.
  ASSERT_EQ(std::system(("xdotool windowunmap --sync " + window).c_str()), 0);

  // The right button's menu: About opens the About box.
  OpenTrayMenu();
  ASSERT_EQ(std::system("xdotool key Down Down Return"), 0);
  ASSERT_TRUE(WaitFor([] { return !ShownWindow("About Varnholt Batch Scheduler").empty(); }, 30s)) << Diagnostics();
  const std::string about = ShownWindow("About Varnholt Batch Scheduler");
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + about + " key Escape").c_str()), 0);
  ASSERT_TRUE(WaitFor([] { return ShownWindow("About Varnholt Batch Scheduler").empty(); }, 30s));

  // Exit asks first; Yes ends plovis.
  OpenTrayMenu();
  ASSERT_EQ(std::system("xdotool key Up Return"), 0);
  std::string question;
  ASSERT_TRUE(WaitFor([&] { return !(question = ShownWindow("Qel Batch Scheduler")).empty(); }, 30s)) << Diagnostics();
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + question + " key Return").c_str()), 0);
  EXPECT_EQ(orbtest::WaitExitOrKill(plovis_, 30s), 0) << Diagnostics();
  plovis_ = -1;
}

}  // namespace
