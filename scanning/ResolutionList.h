// The resolutions the identified scanner offers, as the scan output page lists them: entry 0 is
// the custom entry (a copy of the settings' resolution text), the model's entries follow, and
// the list ends at its first empty entry. Written by identification, read by the scan start and
// the settings pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orb {
struct ScanSettingsRecord;
inline constexpr size_t kResolutionEntryChars = 20;
// The process-wide list.
std::vector<std::string>& ResolutionList();

// What became of the resolution when a scanner's list replaced another's.
struct ResolutionCarry {
  int32_t before = 0;  // dpi
  int32_t after = 0;
  bool Changed() const { return before != after; }
};
// The settings keep the resolution by its value, not by its row: a row of `list` (the new
// scanner's) is chosen by the value the settings' resolution text holds (the value last
// chosen, list row or custom), the nearest row when the list lacks it. A custom resolution
// stays custom. Returns the value before and after.
ResolutionCarry CarryResolution(ScanSettingsRecord& s, const std::vector<std::string>& list);
}  // namespace orb
