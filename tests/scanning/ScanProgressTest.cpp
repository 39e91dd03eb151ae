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

// A scan to the paper's end (16777215 hundredths of an inch) has no planned length: the line
// says how far it has come, never 167772.15 inches.
TEST(ScanProgress, AScanToThePapersEndShowsOnlyWhatCame) {
  const char* pattern = "Scanning: %s so far, %s a minute";
  struct Case {
    ScanProgressFigures f;
    int id;
    const char* want;
  };
  const Case cases[] = {
      // 1470 lines at 100 dpi (16777215 planned) in 60 s: 14.70 inches, 14.7 a minute.
      {{1470, 16777215, 100, 60.0, 0}, 34080, "Scanning: 14.70 so far, 14.7 a minute"},
      {{1470, 16777215, 100, 60.0, 1}, 34081, "Scanning: 37.3 so far, 37.3 a minute"},
      {{1470, 16777215, 100, 60.0, 2}, 34082, "Scanning: 1470 so far, 1470 a minute"},
      // 150 dpi: trunc(1.5 x 16777215) = 25165822 lines; 300 lines are 2 inches.
      {{300, 25165822, 150, 30.0, 0}, 34080, "Scanning: 2.00 so far, 4.0 a minute"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanProgressStringId(c.f), c.id);
    EXPECT_EQ(ScanProgressText(pattern, c.f), c.want);
  }
  // A length that happens to be long is still a length.
  const ScanProgressFigures longSheet{100, 16777214, 100, 1.0, 0};
  EXPECT_EQ(ScanProgressStringId(longSheet), 34074);
}

}  // namespace
}  // namespace orb
