// The pace of a simulated scanner's reads as ORB_SIM_SCAN_SPEED gives it, shared by both
// scanner families' simulators.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orb::sim {

// Reads a scan pace in lines a second ("120", "37.5", surrounding blanks allowed).
// "0" means no pacing and gives 0. Anything else that is not a finite number in
// (0, kMaxScanSpeed] gives nullopt and says why in `error`.
constexpr double kMaxScanSpeed = 1e6;
std::optional<double> ParseScanSpeed(std::string_view text, std::string& error);

}  // namespace orb::sim
