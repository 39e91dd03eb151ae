// The status bar's line during a scan: received and planned length and the rate a minute in
// the user's unit, worked out by hand.
#include "scanning/ScanProgress.h"

#include <gtest/gtest.h>

namespace orb {
namespace {

TEST(ScanProgress, LengthsAndRateInTheUsersUnit) {
  const char* pattern = "Scanning: %s of %s, %s a minute";
  struct Case {
    ScanProgressFigures f;
    int id;
    const char* want;
  };
  const Case cases[] = {
      // 300 of 1100 lines at 100 dpi in 30 s: 3 of 11 inches, 6 inches a minute.
      {{300, 1100, 100, 30.0, 0}, 34074, "Scanning: 3.00 of 11.00, 6.0 a minute"},
      // The same in centimetres: 7.62 of 27.94, 15.24 a minute.
      {{300, 1100, 100, 30.0, 1}, 34076, "Scanning: 7.6 of 27.9, 15.2 a minute"},
      // In pixels: lines.
      {{300, 1100, 100, 30.0, 2}, 34077, "Scanning: 300 of 1100, 600 a minute"},
      // Before a second has passed there is no rate yet.
      {{12, 1500, 300, 0.5, 0}, 34074, "Scanning: 0.04 of 5.00, 0.0 a minute"},
      // 1499 of 1500 at 300 dpi in 2 minutes: 5 inches less a line, 2.5 inches a minute.
      {{1499, 1500, 300, 120.0, 0}, 34074, "Scanning: 5.00 of 5.00, 2.5 a minute"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanProgressStringId(c.f.lengthUnit), c.id);
    EXPECT_EQ(ScanProgressText(pattern, c.f), c.want);
  }
}

}  // namespace
}  // namespace orb
