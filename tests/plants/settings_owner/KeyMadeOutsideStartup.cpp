// Planted: a key to the program's store made by code other than the start-up.
#include "engine/SettingsStore.h"

int Plant() {
  orb::SettingsStore& settings = ProgramSettingsStore(
      orb::StartupKey{});
  return settings.scan.ColourMode;
}
