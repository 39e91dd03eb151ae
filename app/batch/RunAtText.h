// The run date and time of a batch file as the user types them in the batch editor: the
// date as year-month-day and the time as hours:minutes:seconds, independent of the locale.
// A typed value is taken as it is, or refused with the range it must lie in.
#pragma once

#include <string>
#include <string_view>

#include "app/batch/BatchFile.h"

namespace orb::batch {

// What a typed date or time became: the parts taken, or which one is out of its range.
enum class RunAtError {
  None,
  DateForm,    // not three numbers year-month-day
  Year,        // outside kFirstYear..kLastYear
  Month,       // outside 1..12
  Day,         // outside 1..days of that month
  TimeForm,    // not two or three numbers hours:minutes[:seconds]
  Hour,        // outside 0..23
  Minute,      // outside 0..59
  Second,      // outside 0..59
  Past,        // before the earliest moment allowed (now)
};
inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2099;

struct TypedRunAt {
  RunDate value;  // the parts taken (valid only when error is None)
  RunAtError error = RunAtError::None;
  int daysInMonth = 0;  // with Day: the days of the month typed
};
// Blanks around the parts are allowed; seconds may be left out (0). With `notBefore`, a
// moment before it is refused (Past).
TypedRunAt ParseTypedRunAt(std::string_view date, std::string_view time, const RunDate* notBefore = nullptr);
// Whether `a` is an earlier moment than `b` (both whole dates).
bool RunDateBefore(const RunDate& a, const RunDate& b);

// The texts the editor shows a run date in: "2026-12-11" and "15:08:51".
std::string RunDateText(const RunDate& d);
std::string RunTimeText(const RunDate& d);

// Days of `month` (1..12) in `year`, Gregorian.
int DaysInMonth(int year, int month);

}  // namespace orb::batch
