// The settings store the tests hand to the tool pages, presets and batch code: the program's
// own records, which the tests set up and check directly as before.
#pragma once

#include "engine/SettingsStore.h"

namespace orbtest {

// The tests' key to the store of the process-wide records, as the start-up has its own: the
// frame and the program's code the tests drive work on those records.
struct ProgramStoreKeyMaker {
  static orb::SettingsStore& Store() { return ProgramSettingsStore(orb::StartupKey{}); }
};

inline orb::SettingsStore& ProgramSettings() { return ProgramStoreKeyMaker::Store(); }

}  // namespace orbtest
