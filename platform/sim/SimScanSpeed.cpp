/*
 * Checks a scan pace string. It trims spaces and tabs, parses a plain decimal, and rejects
 * anything non-finite, negative or above kMaxScanSpeed, writing the reason into error.
 */
#include "platform/sim/SimScanSpeed.h"

#include <charconv>
#include <cmath>

namespace orb::sim {

std::optional<double> ParseScanSpeed(std::string_view text, std::string& error) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    error = "empty value";
    return std::nullopt;
  }
  // find_last_not_of cannot be npos here, since a non-blank character was found; e.g. "  37.5 "
  // becomes "37.5".
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  double value = 0;
  // from_chars reads the same way whatever the locale says the decimal point is.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed);
  // Fixed format allows no exponent, so "1e3" stops at 'e' and fails the end check.
  if (ec != std::errc() || end != text.data() + text.size()) {
    error = "not a number of lines per second";
    return std::nullopt;
  }
  if (!std::isfinite(value) || value < 0) {
    error = "must be a positive number of lines per second (0: no pacing)";
    return std::nullopt;
  }
  if (value > kMaxScanSpeed) {
    error = "more than " + std::to_string(static_cast<long long>(kMaxScanSpeed)) +
            " lines per second";
    return std::nullopt;
  }
  return value;
}

}  // namespace orb::sim
