/*
 * Parses the run date and time that the batch editor lets the user type, checks each part against
 * its range and optionally against a lower bound, and formats a run date back into the editor's
 * two texts. Numbers splits a text at one separator into short plain numbers. ParseTypedRunAt
 * checks the whole date before it looks at the time, and it reports only the first part that is
 * out of range.
 */
#include "app/batch/RunAtText.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "scheduler/ScheduleCheck.h"

namespace orb::batch {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The numbers of `text` separated by `sep`; nullopt when a part is not a plain number
// (digits only, blanks around it allowed) or there are not `min`..`max` parts.
std::optional<std::vector<int>> Numbers(std::string_view text, char sep, size_t min, size_t max) {
  std::vector<int> out;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find(sep, at);
    // A trailing separator leaves an empty last part, which is refused: "12:30:" fails, and so
    // does an empty text.
    std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    while (!part.empty() && IsBlank(part.front())) part.remove_prefix(1);
    while (!part.empty() && IsBlank(part.back())) part.remove_suffix(1);
    // The four-digit limit keeps every value below 10000, so the sum below cannot overflow;
    // "02026" (five characters) is refused.
    if (part.empty() || part.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    out.push_back(value);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (out.size() < min || out.size() > max) return std::nullopt;
  return out;
}

}  // namespace

int DaysInMonth(int year, int month) { return scheduler::DaysInMonth(year, month); }

bool RunDateBefore(const RunDate& a, const RunDate& b) {
  // The fields are compared from year down to second, so the first difference decides; equal
  // moments are not "before".
  const int x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i) {
    if (x[i] != y[i]) return x[i] < y[i];
  }
  return false;
}

TypedRunAt ParseTypedRunAt(std::string_view date, std::string_view time, const RunDate* notBefore) {
  TypedRunAt r;
  const auto d = Numbers(date, '-', 3, 3);
  if (!d) {
    r.error = RunAtError::DateForm;
    return r;
  }
  const int year = (*d)[0], month = (*d)[1], day = (*d)[2];
  // The checks stop at the first bad part: "2025-13-40" reports Month, not Day.
  if (year < kFirstYear || year > kLastYear) r.error = RunAtError::Year;
  else if (month < 1 || month > 12) r.error = RunAtError::Month;
  else if (day < 1 || day > DaysInMonth(year, month)) {
    r.error = RunAtError::Day;
    // This lets the message name the range; for "2025-02-30" it is 28.
    r.daysInMonth = DaysInMonth(year, month);
  }
  if (r.error != RunAtError::None) return r;
  const auto t = Numbers(time, ':', 2, 3);
  if (!t) {
    r.error = RunAtError::TimeForm;
    return r;
  }
  // Without seconds, "9:05" becomes 9:05:00.
  const int hour = (*t)[0], minute = (*t)[1], second = t->size() > 2 ? (*t)[2] : 0;
  // No lower bounds are checked, because Numbers yields only non-negative values.
  if (hour > 23) r.error = RunAtError::Hour;
  else if (minute > 59) r.error = RunAtError::Minute;
  else if (second > 59) r.error = RunAtError::Second;
  if (r.error != RunAtError::None) return r;
  r.value = RunDate{year, month, day, hour, minute, second};
  // A moment equal to notBefore is accepted; value is still filled when it is refused as Past.
  if (notBefore && RunDateBefore(r.value, *notBefore)) r.error = RunAtError::Past;
  return r;
}

std::string RunDateText(const RunDate& d) {
  char buf[48];
  // The fields are zero-padded, so month 3 and day 7 show as "03" and "07".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string RunTimeText(const RunDate& d) {
  char buf[48];
  // A time of 9, 5 and 0 shows as "09:05:00".
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", d.hour, d.minute, d.second);
  return buf;
}

}  // namespace orb::batch
