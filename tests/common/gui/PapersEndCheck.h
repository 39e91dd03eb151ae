// What a scan to the paper's end shows while it runs, for either scanner family's frame.
#pragma once

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/string.h>
#include <wx/window.h>

#include <algorithm>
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

// The part of `shot` that is not the pale background the view and navigator paint around
// their picture (rows and columns holding any other colour); empty when there is none.
inline orb::Rect PictureOnScreen(const Ppm& shot) {
  orb::Rect r{shot.width, shot.height, 0, 0};
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned char* p = shot.rgb.data() + (static_cast<size_t>(y) * shot.width + x) * 3;
      if (p[0] == orb::kViewBackground[0] && p[1] == orb::kViewBackground[1] && p[2] == orb::kViewBackground[2])
        continue;
      r.left = std::min(r.left, x);
      r.top = std::min(r.top, y);
      r.right = std::max(r.right, x + 1);
      r.bottom = std::max(r.bottom, y + 1);
    }
  }
  return r.right > r.left ? r : orb::Rect{};
}

// `window` (the view's canvas or the navigator) shows, while the scan runs, the sheet fitted
// to its width (not a column of the open length's height) with the lines come so far at its
// top: the picture's rows that hold `lines` are compared, both brought to a quarter of their
// size by ImageMagick's area filter, with the lines reduced to the picture's size. Empty
// when they match; else what was seen.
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
  // Display rows that surely hold the lines come (a row of rounding left out).
  const int rows = static_cast<int>(static_cast<int64_t>(lines.rows.size()) * pic.Width() / lines.width) - 1;
  if (rows < 8) return "too few lines for a comparison: " + seen;
  const int used = static_cast<int>(static_cast<int64_t>(rows) * lines.width / pic.Width());
  const std::string reference = (dir / (tag + "-lines.ppm")).string();
  {
    std::ofstream out(reference, std::ios::binary);
    out << "P6\n" << lines.width << " " << used << "\n255\n";
    for (int y = 0; y < used; ++y) {
      const std::vector<uint8_t>& row = lines.rows[static_cast<size_t>(y)];
      for (int x = 0; x < lines.width; ++x) {
        for (int c = 0; c < 3; ++c) out.put(static_cast<char>(row[static_cast<size_t>(x * lines.channels + (lines.channels == 3 ? c : 0))]));
      }
    }
  }
  const std::string crop = std::to_string(pic.Width()) + "x" + std::to_string(rows) + "+" + std::to_string(pic.left) +
                           "+" + std::to_string(pic.top);
  const std::string size = std::to_string(std::max(pic.Width() / 4, 4)) + "x" + std::to_string(std::max(rows / 4, 2)) + "!";
  const std::string a = (dir / (tag + "-shown-small.ppm")).string();
  const std::string b = (dir / (tag + "-lines-small.ppm")).string();
  std::string said;
  if (orb::scantest::RunShell("convert '" + (dir / (tag + "-screen.ppm")).string() + "' -crop " + crop +
                                  " +repage -resize " + size + " '" + a + "'",
                              &said) != 0 ||
      orb::scantest::RunShell("convert '" + reference + "' -resize " + size + " '" + b + "'", &said) != 0)
    return "convert: " + said;
  const double rmse = CompareRmse(a, b);
  const double band = WorstBandRmse(ReadPpm(a), ReadPpm(b), 3);
  if (rmse < 0 || rmse >= kNavigatorMaxRmse || band < 0 || band >= kNavigatorMaxBandRmse)
    return "the lines differ (" + std::to_string(rmse) + ", band " + std::to_string(band) + "): " + seen;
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
