// Planted: the program's store asked for in a call split over two lines.
#include "engine/SettingsStore.h"

int Plant() {
  orb::SettingsStore& settings = orb::ProgramSettingsStore
      ();
  return settings.scan.ColourMode;
}
