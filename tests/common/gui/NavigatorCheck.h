// What the navigator shows against the image file a scan wrote: the picture the navigator
// paints (its composed bitmap, frame included) is cut to the thumbnail rectangle and
// compared by ImageMagick with the file reduced to the same size by ImageMagick itself.
#pragma once

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/gui/ViewThumbDlg.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/scanning/ScanReadBack.h"

namespace orbtest {

// Bounds on the reduced pictures' difference, over the whole picture and in the band of
// three reduced rows where they differ most. Measured: a right picture differs from the
// file's reduction by 0.015 to 0.05 overall and 0.04 to 0.095 in its worst band (nearest
// pixels against ImageMagick's filter on the sheet's texture, the frame's band, the white
// columns that round the display picture's width up to 4); the open length's strip
// differs by 0.3 to 0.5, and the first rows of a sheet drawn at the scale of the view's
// first fit (a view laid out while the scan began) by 0.29 in their band.
inline constexpr double kNavigatorMaxRmse = 0.09;
inline constexpr double kNavigatorMaxBandRmse = 0.15;
// Writes the `r` part of `img` as a binary PPM (ImageMagick reads it without any codec of ours).
inline bool WritePpm(const wxImage& img, const orb::Rect& r, const std::filesystem::path& path) {
  if (r.left < 0 || r.top < 0 || r.right > img.GetWidth() || r.bottom > img.GetHeight() || r.Width() <= 0 ||
      r.Height() <= 0)
    return false;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << r.Width() << " " << r.Height() << "\n255\n";
  for (int y = r.top; y < r.bottom; ++y) {
    const unsigned char* row = img.GetData() + (static_cast<size_t>(y) * img.GetWidth() + r.left) * 3;
    out.write(reinterpret_cast<const char*>(row), static_cast<std::streamsize>(r.Width()) * 3);
  }
  return static_cast<bool>(out);
}

// The normalised root-mean-square difference ImageMagick's compare gives for two images of
// one size (negative when it could not compare them).
inline double CompareRmse(const std::string& a, const std::string& b) {
  std::string said;
  orb::scantest::RunShell("compare -metric RMSE '" + a + "' '" + b + "' null:", &said);
  const size_t open = said.find('(');
  double value = -1;
  if (open == std::string::npos || std::sscanf(said.c_str() + open + 1, "%lf", &value) != 1) return -1;
  return value;
}

// A binary PPM as ImageMagick writes it (width, height, 8-bit samples); empty when unreadable.
struct Ppm {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};
inline Ppm ReadPpm(const std::string& path) {
  Ppm p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> p.width >> p.height >> maxval) || magic != "P6" || maxval != 255) return Ppm{};
  in.get();
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  if (!in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()))) return Ppm{};
  return p;
}

// The largest root-mean-square difference (0 to 1) of any band of `rows` rows of two
// pictures of one size: a few rows drawn wrong stand out of the band they lie in, where
// over the whole picture they would count little. Negative when the sizes differ.
inline double WorstBandRmse(const Ppm& a, const Ppm& b, int rows) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty() || rows <= 0) return -1;
  double worst = 0;
  for (int top = 0; top < a.height; top += rows) {
    const int bottom = std::min(a.height, top + rows);
    double sum = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(top) * a.width * 3; i < static_cast<size_t>(bottom) * a.width * 3; ++i, ++n) {
      const double d = (static_cast<double>(a.rgb[i]) - b.rgb[i]) / 255.0;
      sum += d * d;
    }
    if (n > 0) worst = std::max(worst, std::sqrt(sum / static_cast<double>(n)));
  }
  return worst;
}

// The size of an image file as ImageMagick's identify reads it ("W H").
inline std::string IdentifySize(const std::string& path) {
  std::string said;
  orb::scantest::RunShell("identify -format '%w %h' '" + path + "[0]'", &said);
  return said;
}

// What the screen shows of `window`'s client area, read back from the X server by
// ImageMagick's import (empty when it could not).
inline Ppm ScreenOfWindow(wxWindow& window, const std::filesystem::path& dir, const std::string& tag) {
  const wxSize size = window.GetClientSize();
  const wxPoint at = window.ClientToScreen(wxPoint(0, 0));
  if (size.x <= 0 || size.y <= 0) return Ppm{};
  const std::string shot = (dir / (tag + "-screen.ppm")).string();
  std::string said;
  const std::string crop = std::to_string(size.x) + "x" + std::to_string(size.y) + "+" + std::to_string(at.x) + "+" +
                           std::to_string(at.y);
  if (orb::scantest::RunShell("import -window root -crop " + crop + " +repage -depth 8 'ppm:" + shot + "'", &said) != 0)
    return Ppm{};
  return ReadPpm(shot);
}

// The navigator as the screen shows it (ImageMagick's import of the X server's screen)
// against the picture it composes now: a paint that did not reach the screen, or a screen
// left with an older picture, differs. Gives the normalised difference (negative: no shot).
inline double ScreenAgainstComposed(CMapImage& map, const std::filesystem::path& dir, const std::string& tag) {
  const wxImage painted = map.Compose();
  const wxPoint at = map.ClientToScreen(wxPoint(0, 0));
  const orb::Rect all{0, 0, painted.GetWidth(), painted.GetHeight()};
  const std::string composed = (dir / (tag + "-composed.ppm")).string();
  const std::string screen = (dir / (tag + "-screen.png")).string();
  if (!WritePpm(painted, all, composed)) return -1;
  std::string said;
  const std::string crop = std::to_string(all.Width()) + "x" + std::to_string(all.Height()) + "+" +
                           std::to_string(at.x) + "+" + std::to_string(at.y);
  if (orb::scantest::RunShell("import -window root -crop " + crop + " +repage '" + screen + "'", &said) != 0) return -1;
  return CompareRmse(composed, screen);
}

struct NavigatorComparison {
  double rmse = -1;         // the navigator's picture against the file, both reduced
  double worstBand = -1;    // the same in the band of rows where they differ most
  double aspectRatio = 0;   // (navigator height / width) / (file height / width)
  orb::Rect thumb, frame;   // as painted
  std::string fileSize;     // as identify reads it
};

// The navigator's picture (the thumbnail rectangle less the frame's band, which is drawn
// over its edge) against `file`: both are brought by ImageMagick to a quarter of the
// picture's size with its area filter, so that the file's dither and noise (which
// nearest-pixel reduction in the navigator keeps and ImageMagick's filter smooths)
// count little, while a picture of another scale, shifted or cut, moves whole blocks of
// the sheet and counts a lot.
inline NavigatorComparison CompareNavigator(CMapImage& map, const std::string& file, const std::filesystem::path& dir,
                                            const std::string& tag) {
  NavigatorComparison c;
  const wxImage painted = map.Compose();
  c.thumb = map.ThumbRect();
  c.frame = map.Frame();
  c.fileSize = IdentifySize(file);
  int fw = 0, fh = 0;
  if (std::sscanf(c.fileSize.c_str(), "%d %d", &fw, &fh) != 2 || fw <= 0 || fh <= 0) return c;
  if (c.thumb.Width() <= 16 || c.thumb.Height() <= 16) return c;
  c.aspectRatio = (static_cast<double>(c.thumb.Height()) / c.thumb.Width()) / (static_cast<double>(fh) / fw);
  constexpr int kBand = 4;  // the frame's thickness
  const orb::Rect inner{c.thumb.left + kBand, c.thumb.top + kBand, c.thumb.right - kBand, c.thumb.bottom - kBand};
  const std::string shown = (dir / (tag + "-navigator.ppm")).string();
  if (!WritePpm(painted, inner, shown)) return c;
  const int w = std::max(inner.Width() / 4, 4), h = std::max(inner.Height() / 4, 4);
  const std::string size = std::to_string(w) + "x" + std::to_string(h) + "!";
  // The file cut as the navigator's picture is: its outer band lies under the frame.
  const double sx = static_cast<double>(fw) / c.thumb.Width(), sy = static_cast<double>(fh) / c.thumb.Height();
  const int cropW = static_cast<int>(fw - 2 * kBand * sx + 0.5), cropH = static_cast<int>(fh - 2 * kBand * sy + 0.5);
  const std::string crop = std::to_string(cropW) + "x" + std::to_string(cropH) + "+" +
                           std::to_string(static_cast<int>(kBand * sx + 0.5)) + "+" +
                           std::to_string(static_cast<int>(kBand * sy + 0.5));
  const std::string a = (dir / (tag + "-navigator-small.ppm")).string();
  const std::string b = (dir / (tag + "-file-small.ppm")).string();
  std::string said;
  if (orb::scantest::RunShell("convert '" + shown + "' -resize " + size + " '" + a + "'", &said) != 0) return c;
  if (orb::scantest::RunShell("convert '" + file + "[0]' -crop " + crop + " +repage -resize " + size + " '" + b + "'",
                              &said) != 0)
    return c;
  c.rmse = CompareRmse(a, b);
  c.worstBand = WorstBandRmse(ReadPpm(a), ReadPpm(b), 3);
  if (const char* keep = std::getenv("ORB_SCREENSHOT_DIR")) {
    // For people to look at: the two reduced pictures compared.
    std::error_code ec;
    std::filesystem::copy_file(a, std::filesystem::path(keep) / (tag + "-navigator.ppm"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::copy_file(b, std::filesystem::path(keep) / (tag + "-file.ppm"),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  return c;
}

// The frame drawn at whole-image zoom lies on the thumbnail's edges (a pixel or two of
// rounding at its left and top, as the frame is placed from the right and bottom).
inline void ExpectFrameCoversThumbnail(const NavigatorComparison& c) {
  EXPECT_NEAR(c.frame.left, c.thumb.left, 2);
  EXPECT_NEAR(c.frame.top, c.thumb.top, 2);
  EXPECT_NEAR(c.frame.right, c.thumb.right, 1);
  EXPECT_NEAR(c.frame.bottom, c.thumb.bottom, 1);
}

// After a scan: the navigator's picture is the file the scan wrote, at its proportions,
// overall and in its worst band of rows, and the screen shows that picture without a repaint
// asked for; at whole-image zoom the frame lies on the picture's edges and the picture
// stays the file's. `tag` names the pictures kept in `dir`.
inline void ExpectNavigatorShowsTheFile(CViewThumbDlg& thumbs, const std::string& file, const std::filesystem::path& dir,
                                        const std::string& tag) {
  NavigatorComparison after = CompareNavigator(*thumbs.Navigator(), file, dir, tag);
  EXPECT_NEAR(after.aspectRatio, 1.0, 0.03) << after.fileSize << " shown " << after.thumb.Width() << " x "
                                            << after.thumb.Height();
  EXPECT_GE(after.rmse, 0);
  EXPECT_LT(after.rmse, kNavigatorMaxRmse) << after.fileSize;
  EXPECT_GE(after.worstBand, 0);
  EXPECT_LT(after.worstBand, kNavigatorMaxBandRmse) << after.fileSize;
  const double onScreen = ScreenAgainstComposed(*thumbs.Navigator(), dir, tag);
  EXPECT_GE(onScreen, 0);
  EXPECT_LT(onScreen, 0.01);

  thumbs.OnWholeImage();
  PumpUntil([] { return false; }, 50);
  NavigatorComparison whole = CompareNavigator(*thumbs.Navigator(), file, dir, tag + "-whole");
  EXPECT_GE(whole.rmse, 0);
  EXPECT_LT(whole.rmse, kNavigatorMaxRmse);
  EXPECT_LT(whole.worstBand, kNavigatorMaxBandRmse);
  ExpectFrameCoversThumbnail(whole);
  const double wholeOnScreen = ScreenAgainstComposed(*thumbs.Navigator(), dir, tag + "-whole");
  EXPECT_GE(wholeOnScreen, 0);
  EXPECT_LT(wholeOnScreen, 0.01);
}

}  // namespace orbtest
