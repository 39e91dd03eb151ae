#include "color_control/HueflockSettings.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(HueflockPosition, PlacedInsideTheAreaByTheLeastMove) {
  const HueflockSettings::Area area{10, 20, 1600, 1200};
  struct Case {
    int32_t left, top;
    int width, height;
    int x, y;
  } cases[] = {
      {100, 200, 400, 300, 100, 200},  // inside: kept
      {1500, 1100, 400, 300, 1210, 920},  // past the right and bottom: moved back
      {-5, 0, 400, 300, 10, 20},  // before the left and top
      {INT32_MAX, INT32_MAX, 400, 300, 1210, 920},
      {INT32_MIN, INT32_MIN, 400, 300, 10, 20},
      {500, 500, 2000, 1500, 10, 20},  // larger than the area: its corner in it
  };
  for (const Case& c : cases) {
    const HueflockSettings::Area a = HueflockSettings::PlaceInside(c.left, c.top, c.width, c.height, area);
    EXPECT_EQ(a.x, c.x) << c.left;
    EXPECT_EQ(a.y, c.y) << c.top;
    EXPECT_EQ(a.width, c.width);
  }
}

}  // namespace
