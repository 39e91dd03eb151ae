// What a scan to the paper's end shows while it runs, for either scanner family's frame.
#pragma once

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/string.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Display.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/NavigatorCheck.h"

namespace orbtest {

// The document's title (taken as the scan's start makes it) and the frame's status bar say
// only what has come: the title says the scan runs to the paper's end, the status bar the
// inches come so far, and neither a made-up length (the open length's 167772 inches).
inline void ExpectOnlyWhatCameIsShown(const wxString& title, wxFrame& frame) {
  ASSERT_TRUE(frame.GetStatusBar());
  ASSERT_TRUE(PumpUntil([&] { return frame.GetStatusBar()->GetStatusText(0).Contains("so far"); }, 10000))
      << frame.GetStatusBar()->GetStatusText(0);
  const wxString status = frame.GetStatusBar()->GetStatusText(0);
  EXPECT_FALSE(title.Contains("167772")) << title;
  EXPECT_TRUE(title.Contains("x to the paper's end")) << title;
  EXPECT_FALSE(status.Contains("167772")) << status;
  EXPECT_TRUE(status.StartsWith("Scanning: ") && status.Contains(" inches so far, ")) << status;
}

// The first lines of a scan, as the scanner delivered them: `width` pixels of one byte (grey)
// or three (colour) each.
struct ScanLines {
  int width = 0;
  int channels = 1;
  std::vector<std::vector<uint8_t>> rows;
};

// Where in `shot` the picture lies, apart from the pale background the view and navigator paint around
// their picture: the rows and columns mostly of other colours (a theme's rounded corner or
// border pixel counts for nothing); empty when there is none.
inline orb::Rect PictureOnScreen(const Ppm& shot) {
  std::vector<int> perRow(static_cast<size_t>(shot.height), 0), perColumn(static_cast<size_t>(shot.width), 0);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned char* p = shot.rgb.data() + (static_cast<size_t>(y) * shot.width + x) * 3;
      if (p[0] == orb::kViewBackground[0] && p[1] == orb::kViewBackground[1] && p[2] == orb::kViewBackground[2])
        continue;
      ++perRow[static_cast<size_t>(y)];
      ++perColumn[static_cast<size_t>(x)];
    }
  }
  orb::Rect r{shot.width, shot.height, 0, 0};
  for (int y = 0; y < shot.height; ++y) {
    if (perRow[static_cast<size_t>(y)] * 2 <= shot.width) continue;
    r.top = std::min(r.top, y);
    r.bottom = std::max(r.bottom, y + 1);
  }
  for (int x = 0; x < shot.width; ++x) {
    if (perColumn[static_cast<size_t>(x)] * 2 <= shot.height) continue;
    r.left = std::min(r.left, x);
    r.right = std::max(r.right, x + 1);
  }
  return r.right > r.left && r.bottom > r.top ? r : orb::Rect{};
}

// The mean of R, G, B over the cells of a grid laid on a picture: `cols` x `rows` cells over
// `width` x `height` pixels read by `at(x, y)` (a grey level 0 to 255).
template <class At>
std::vector<double> CellMeans(int width, int height, int cols, int rows, At&& at) {
  std::vector<double> sum(static_cast<size_t>(cols) * rows, 0.0), n(sum.size(), 0.0);
  for (int y = 0; y < height; ++y) {
    const int cy = static_cast<int>(static_cast<int64_t>(y) * rows / height);
    for (int x = 0; x < width; ++x) {
      const size_t c = static_cast<size_t>(cy) * cols + static_cast<size_t>(static_cast<int64_t>(x) * cols / width);
      sum[c] += at(x, y);
      n[c] += 1;
    }
  }
  for (size_t i = 0; i < sum.size(); ++i) sum[i] = n[i] > 0 ? sum[i] / n[i] : 0;
  return sum;
}

// `window` (the view's canvas or the navigator) shows, while the scan runs, the sheet fitted
// to its width (not a column of the open length's height) with the lines come so far at its
// top: the picture's rows that hold `lines` and the lines themselves are each averaged over a
// grid of cells four display pixels square, and the grids compared (so the sampling of single
// pixels counts little, and a picture of another scale or place a lot). Empty when they
// match; else what was seen.
inline std::string OpenScanShowsLines(wxWindow& window, const ScanLines& lines, const std::filesystem::path& dir,
                                      const std::string& tag) {
  const Ppm shot = ScreenOfWindow(window, dir, tag);
  if (shot.rgb.empty()) return "no screen shot";
  const orb::Rect pic = PictureOnScreen(shot);
  const std::string seen = "picture " + std::to_string(pic.Width()) + " x " + std::to_string(pic.Height()) +
                           " at " + std::to_string(pic.left) + "," + std::to_string(pic.top) + " in " +
                           std::to_string(shot.width) + " x " + std::to_string(shot.height);
  // The width is fitted (an image narrower than the window is shown at its own width) and
  // the window's height is taken for what is to come.
  const int fittedWidth = std::min(shot.width, lines.width);
  if (pic.Width() < fittedWidth - 8 || pic.Height() < shot.height / 2) return "not fitted to the width: " + seen;
  // Display rows that surely hold the lines come (a row of rounding left out), and the lines
  // they show.
  const int rows = static_cast<int>(static_cast<int64_t>(lines.rows.size()) * pic.Width() / lines.width) - 1;
  if (rows < 8) return "too few lines for a comparison: " + seen;
  // The lines reduced as a fitted display reduces them, written apart here: one line and
  // one column sampled for each display pixel, at the width's fit (never enlarged).
  const int64_t factor = std::max<int64_t>(int64_t{lines.width} * 10000 / shot.width, 10000);
  const int used = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(lines.rows.size()), rows * factor / 10000 + 1));
  const int cols = std::max(pic.Width() / 4, 1), cells = std::max(rows / 4, 1);
  const std::vector<double> shown = CellMeans(pic.Width(), rows, cols, cells, [&](int x, int y) {
    const unsigned char* p = shot.rgb.data() + (static_cast<size_t>(pic.top + y) * shot.width + pic.left + x) * 3;
    return (p[0] + p[1] + p[2]) / 3.0;
  });
  const std::vector<double> came = CellMeans(pic.Width(), rows, cols, cells, [&](int x, int y) {
    const int64_t line = std::min<int64_t>((int64_t{y} * factor + 9999) / 10000, used - 1);
    const int64_t column = std::min<int64_t>(int64_t{x} * factor / 10000, lines.width - 1);
    const uint8_t* p = lines.rows[static_cast<size_t>(line)].data() + static_cast<size_t>(column) * lines.channels;
    return lines.channels == 3 ? (p[0] + p[1] + p[2]) / 3.0 : static_cast<double>(p[0]);
  });
  // Over the whole grid and in its worst band of three cell rows.
  double all = 0, worst = 0;
  for (int cy = 0; cy < cells; cy += 3) {
    double band = 0;
    int n = 0;
    for (int y = cy; y < std::min(cells, cy + 3); ++y) {
      for (int x = 0; x < cols; ++x, ++n) {
        const double d = (shown[static_cast<size_t>(y) * cols + x] - came[static_cast<size_t>(y) * cols + x]) / 255.0;
        band += d * d;
        all += d * d;
      }
    }
    worst = std::max(worst, std::sqrt(band / std::max(n, 1)));
  }
  all = std::sqrt(all / (static_cast<double>(cols) * cells));
  if (const char* keep = std::getenv("ORB_SCREENSHOT_DIR")) {
    std::error_code ec;
    std::filesystem::copy_file(dir / (tag + "-screen.ppm"), std::filesystem::path(keep) / (tag + "-screen.ppm"),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (all >= kNavigatorMaxRmse || worst >= kNavigatorMaxBandRmse)
    return "the lines differ (" + std::to_string(all) + ", band " + std::to_string(worst) + "; " +
           std::to_string(rows) + " rows of " + std::to_string(used) + " lines): " + seen;
  return {};
}

// Waits until `window` shows the lines as OpenScanShowsLines checks (looking at most
// `rounds` times, a screen shot each), and fails with what it saw last when it never does.
inline void ExpectOpenScanShowsLines(wxWindow& window, const ScanLines& lines, const std::filesystem::path& dir,
                                     const std::string& tag, int rounds = 40) {
  std::string last;
  const bool shown = PumpUntil([&] { return (last = OpenScanShowsLines(window, lines, dir, tag)).empty(); }, rounds);
  EXPECT_TRUE(shown) << tag << ": " << last;
}

}  // namespace orbtest
