// The batch editor's "Run at" fields: a typed date and time are taken as typed or refused
// with the part that is out of its range.
#include <gtest/gtest.h>

#include "app/batch/RunAtText.h"

namespace {

using orb::batch::ParseTypedRunAt;
using orb::batch::RunAtError;
using orb::batch::RunDate;

// Each case pairs the typed fields with the RunDate they must give: surrounding spaces and
// one-digit parts are accepted, a time of two parts gets 0 seconds, and 29 February is taken in
// 2028 and in 2000, which is a leap year because it divides by 400.
TEST(RunAtText, TypedValuesAreTakenAsTyped) {
  struct Case {
    const char* date;
    const char* time;
    RunDate want;
  };
  const Case cases[] = {
      {"2026-12-11", "15:08:51", {2026, 12, 11, 15, 8, 51}},
      {" 2026-1-2 ", " 0:00:00 ", {2026, 1, 2, 0, 0, 0}},
      {"2026-12-31", "23:59:59", {2026, 12, 31, 23, 59, 59}},
      {"2028-02-29", "07:05", {2028, 2, 29, 7, 5, 0}},  // a leap year; seconds left out
      {"2000-02-29", "12:30:00", {2000, 2, 29, 12, 30, 0}},
      {"1970-01-01", "00:00:01", {1970, 1, 1, 0, 0, 1}},
  };
  // Called without a third argument, so no earliest moment applies and only the form and ranges of
  // the parts are checked.
  for (const Case& c : cases) {
    const auto r = ParseTypedRunAt(c.date, c.time);
    // The streamed date and time name the failing case in the test's message.
    EXPECT_EQ(r.error, RunAtError::None) << c.date << " " << c.time;
    EXPECT_EQ(r.value, c.want) << c.date << " " << c.time;
  }
}

TEST(RunAtText, ValuesOutOfRangeOrFormAreRefusedByPart) {
  struct Case {
    const char* date;
    const char* time;
    RunAtError want;
  };
  // Where two parts are wrong the case fixes which error wins: 1900-02-29 is refused for its year
  // rather than its day, as 1900 lies below the accepted years like 1969. 2027-02-29 and
  // 2026-04-31 are refused for the day because neither day exists in that month. A leading minus
  // sign breaks the time's form instead of giving an hour error.
  const Case cases[] = {
      {"11.12.2026", "15:08:51", RunAtError::DateForm}, {"2026-12", "15:08:51", RunAtError::DateForm},
      {"2026-12-1x", "15:08:51", RunAtError::DateForm}, {"", "15:08:51", RunAtError::DateForm},
      {"1969-12-31", "15:08:51", RunAtError::Year},     {"2100-01-01", "15:08:51", RunAtError::Year},
      {"2026-13-01", "15:08:51", RunAtError::Month},    {"2026-00-10", "15:08:51", RunAtError::Month},
      {"2026-04-31", "15:08:51", RunAtError::Day},      {"2027-02-29", "15:08:51", RunAtError::Day},
      {"1900-02-29", "15:08:51", RunAtError::Year},     {"2026-12-00", "15:08:51", RunAtError::Day},
      {"2026-12-11", "15", RunAtError::TimeForm},       {"2026-12-11", "15:08:51:00", RunAtError::TimeForm},
      {"2026-12-11", "3pm", RunAtError::TimeForm},      {"2026-12-11", "-1:00:00", RunAtError::TimeForm},
      {"2026-12-11", "24:00:00", RunAtError::Hour},     {"2026-12-11", "15:60:00", RunAtError::Minute},
      {"2026-12-11", "15:08:60", RunAtError::Second},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseTypedRunAt(c.date, c.time).error, c.want) << c.date << " " << c.time;
  }
}

TEST(RunAtText, AMomentBeforeTheEarliestAllowedIsRefused) {
  // The earliest allowed moment is passed by pointer; the checks below show it is inclusive: one
  // second earlier is Past, the same second is accepted.
  const RunDate now{2026, 12, 11, 15, 8, 51};
  EXPECT_EQ(ParseTypedRunAt("2026-12-11", "15:08:50", &now).error, RunAtError::Past);
  EXPECT_EQ(ParseTypedRunAt("2025-12-31", "23:59:59", &now).error, RunAtError::Past);
  EXPECT_EQ(ParseTypedRunAt("2026-12-11", "15:08:51", &now).error, RunAtError::None);
  // "15:09" reads as 15:09:00, which is 9 seconds after the bound, so it is accepted.
  EXPECT_EQ(ParseTypedRunAt("2026-12-11", "15:09", &now).error, RunAtError::None);
  // Without a bound any valid moment is taken.
  EXPECT_EQ(ParseTypedRunAt("1999-01-01", "00:00:00").error, RunAtError::None);
}

// RunDateText pads month and day to two digits; RunTimeText pads hours, minutes and seconds.
TEST(RunAtText, TextsShowEveryPartWithItsLeadingZeros) {
  const RunDate d{2026, 3, 7, 5, 8, 1};
  EXPECT_EQ(orb::batch::RunDateText(d), "2026-03-07");
  EXPECT_EQ(orb::batch::RunTimeText(d), "05:08:01");
  // What is shown reads back as itself.
  const auto back = ParseTypedRunAt(orb::batch::RunDateText(d), orb::batch::RunTimeText(d));
  // The texts round-trip: parsing what is shown gives back the same RunDate with no error.
  EXPECT_EQ(back.error, RunAtError::None);
  EXPECT_EQ(back.value, d);
}

}  // namespace
