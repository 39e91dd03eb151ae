/*
 * Keeps the process-wide resolution list and carries a settings record's resolution over to
 * another list by its dpi value. It picks the nearest row, and between two equally near rows the
 * higher dpi.
 */
#include "scanning/ResolutionList.h"

#include <cstdlib>
#include <cstring>

#include "engine/Settings.h"

namespace orb {
std::vector<std::string>& ResolutionList() {
  static std::vector<std::string> list{"100 dpi", ""};
  return list;
}

ResolutionCarry CarryResolution(ScanSettingsRecord& s, const std::vector<std::string>& list) {
  ResolutionCarry c;
  const std::string text(s.ResolutionText, strnlen(s.ResolutionText, sizeof s.ResolutionText));
  c.before = c.after = static_cast<int32_t>(std::atoi(text.c_str()));
  // A custom row (index 0), or a text without a positive number, leaves the settings as they are,
  // with before equal to after.
  if (s.ResolutionIndex == 0 || c.before <= 0) return c;
  int32_t best = -1, bestDpi = 0;
  for (size_t i = 1; i < list.size() && !list[i].empty(); ++i) {
    const int32_t dpi = static_cast<int32_t>(std::atoi(list[i].c_str()));
    if (dpi <= 0) continue;
    // The nearest; between two as near, the higher (a scan is never coarser than asked).
    const int32_t d = std::abs(dpi - c.before), bd = std::abs(bestDpi - c.before);
    // E.g. 300 dpi against rows 200 and 400: both differ by 100, so 400 is kept.
    if (best < 0 || d < bd || (d == bd && dpi > bestDpi)) {
      best = static_cast<int32_t>(i);
      bestDpi = dpi;
    }
  }
  if (best < 0) return c;
  s.ResolutionIndex = best;
  SetTextField(s.ResolutionText, list[static_cast<size_t>(best)]);
  c.after = bestDpi;
  return c;
}
}  // namespace orb
