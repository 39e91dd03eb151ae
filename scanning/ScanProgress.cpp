/*
 * Builds the status-bar line of a running scan: it picks the pattern's string id by length unit
 * and by whether the scan runs to the paper's end, then fills the pattern's "%s" slots with the
 * length received, the planned length and the rate a minute.
 */
#include "scanning/ScanProgress.h"

#include <cstdio>
#include <vector>

#include "scanning/ScanPlan.h"

namespace orb {

namespace {

std::string Number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

int ScanProgressStringId(int32_t lengthUnit) {
  return lengthUnit == 1 ? 34076 : lengthUnit == 2 ? 34077 : 34074;
}

int ScanProgressStringId(const ScanProgressFigures& f) {
  // A scan to the paper's end has its own patterns, with no planned length.
  if (!IsOpenLengthHeight(f.planned, f.yDpi)) return ScanProgressStringId(f.lengthUnit);
  return f.lengthUnit == 1 ? 34081 : f.lengthUnit == 2 ? 34082 : 34080;
}

std::string ScanProgressText(std::string_view pattern, const ScanProgressFigures& f) {
  // Lengths in the unit the user measures in; pixels count lines.
  const double perLine = f.lengthUnit == 2 || f.yDpi <= 0 ? 1.0
                         : f.lengthUnit == 1             ? 2.54 / f.yDpi
                                                         : 1.0 / f.yDpi;
  const int decimals = f.lengthUnit == 2 || f.yDpi <= 0 ? 0 : f.lengthUnit == 1 ? 1 : 2;
  // Example: 600 lines at 300 dpi in inches over 30 seconds gives 2.00 received and a rate of 4.0;
  // under one second the rate stays 0.
  const double perMinute = f.elapsedSeconds >= 1.0 ? f.lines * perLine * 60.0 / f.elapsedSeconds : 0.0;
  std::vector<std::string> values = {Number(f.lines * perLine, decimals), Number(f.planned * perLine, decimals),
                                     Number(perMinute, decimals == 0 ? 0 : 1)};
  // Dropping the planned length lets the two-slot open-length pattern take the received length and
  // the rate.
  if (IsOpenLengthHeight(f.planned, f.yDpi)) values.erase(values.begin() + 1);
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      // A "%s" beyond the values becomes empty text.
      if (next < values.size()) out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace orb
