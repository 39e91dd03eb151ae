// The settings store the tests hand to the tool pages, presets and batch code: the program's
// own records, which the tests set up and check directly as before.
#pragma once

#include "engine/SettingsStore.h"

namespace orbtest {

inline orb::SettingsStore& ProgramSettings() { return orb::ProgramSettingsStore(); }

}  // namespace orbtest
