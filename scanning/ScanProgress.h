// The status bar's line while a scan runs: how much of the planned length has arrived and at
// what rate, in the user's length unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orb {

// What a document's title shows for the length of a scan that runs to the paper's end.
inline constexpr int kStrToThePapersEnd = 34083;

struct ScanProgressFigures {
  int64_t lines = 0;        // lines received so far
  int64_t planned = 0;      // lines the window asks for
  int32_t yDpi = 0;
  double elapsedSeconds = 0;  // since the scan started
  int32_t lengthUnit = 0;   // the program settings' LengthUnit: 0 inch, 1 cm, 2 pixels (lines)
};

// The string id of the line's pattern for the length unit (inches, centimetres, lines).
int ScanProgressStringId(int32_t lengthUnit);
// The same for a scan: one that runs to the paper's end has no planned length to show, and
// its pattern leaves it out.
int ScanProgressStringId(const ScanProgressFigures& f);
// `pattern` holds three "%s": the length received, the planned length and the rate a minute,
// in the unit (hundredths of an inch, tenths of a centimetre, whole lines); for a scan to the
// paper's end two, the length received and the rate. The rate is 0 until a second has passed.
std::string ScanProgressText(std::string_view pattern, const ScanProgressFigures& f);

}  // namespace orb
