// What a stored settings value may be. A settings file that was damaged (or written by
// something else) must not reach the program as it is: a length unit of 7 leaves the
// width and length fields blank, a negative count turns up in the scan log. Each field
// with a known range that holds a value outside it takes its default again; fields
// without a range (texts, flags read as zero or not) are left as read.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SettingsRecordTypes.h"

namespace orb {

// Each returns the names of the fields that were reset (empty when all were in range).
// The scan log's totals are checked by the log itself (ScanLog.cpp), with the helpers below,
// so that the log's record stays out of this header.
std::vector<std::string> KeepScanSettingsInRange(ScanSettingsRecord& s);
std::vector<std::string> KeepMiscSettingsInRange(MiscSettingsRecord& m);

namespace ranges {

// Resets the fields that fail their check to the default record's value, by name.
class Reset {
 public:
  template <class T>
  void Check(const char* name, T& field, const T& fallback, bool ok) {
    if (ok) return;
    field = fallback;
    reset.emplace_back(name);
  }
  std::vector<std::string> reset;
};

template <class T>
bool Within(T v, T lo, T hi) {
  return v >= lo && v <= hi;
}

inline bool FiniteWithin(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace ranges

// True for a resolution text of the form the scan pages write, "<n> dpi" (n from 1 to 65535,
// one or more blanks before "dpi").
bool NamesResolution(std::string_view text);

}  // namespace orb
