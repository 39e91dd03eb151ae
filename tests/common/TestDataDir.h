// The folder of the tests' data files in this checkout (tests/data), set by the build.
#pragma once

#include <string>

extern const char kOrbTestDataDir[];

namespace orbtest {
// `relative` inside the tests' data folder ("imagemill/x.tif"); the folder itself for "".
inline std::string TestDataPath(const std::string& relative) {
  return relative.empty() ? std::string(kOrbTestDataDir) : std::string(kOrbTestDataDir) + "/" + relative;
}
}  // namespace orbtest
