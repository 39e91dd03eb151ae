// Small pages of five upright bands of colour, 37 x 23 pixels (an odd width), made by
// ImageMagick, and the check that a picture of the window shows a result file's bands
// where the view's fit puts them.
#pragma once

#include <gtest/gtest.h>
#include <wx/image.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "tests/common/ProcessUtil.h"

namespace orbtest {

// ImageMagick's arguments that make the bands, before the kind's own.
inline constexpr const char* kBandPage =
    "-size 8x23 xc:'#c03020' -size 7x23 xc:'#20a040' -size 8x23 xc:'#2040c0' -size 7x23 xc:'#e0e040' "
    "-size 7x23 xc:'#404040' +append";

// `shot` (the window's client area) shows the whole of `result` fitted and centred: the
// middle of each band has the colour ImageMagick reads there.
inline void ExpectBandsShown(const wxImage& shot, const std::string& result) {
  ASSERT_TRUE(shot.IsOk());
  const double scale = std::min(shot.GetWidth() / 37.0, shot.GetHeight() / 23.0);
  const double left = (shot.GetWidth() - 37 * scale) / 2;
  const int y = shot.GetHeight() / 2;
  for (int band = 0; band < 5; ++band) {
    const int imageX = std::array<int, 5>{4, 11, 19, 26, 33}[static_cast<size_t>(band)];
    const int x = static_cast<int>(left + (imageX + 0.5) * scale);
    const std::string rgb = Shell("convert '" + result + "' -crop 1x1+" + std::to_string(imageX) + "+11 -depth 8 rgb:-");
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_NEAR(shot.GetRed(x, y), static_cast<uint8_t>(rgb[0]), 8) << "band " << band;
    EXPECT_NEAR(shot.GetGreen(x, y), static_cast<uint8_t>(rgb[1]), 8) << "band " << band;
    EXPECT_NEAR(shot.GetBlue(x, y), static_cast<uint8_t>(rgb[2]), 8) << "band " << band;
  }
}

}  // namespace orbtest
