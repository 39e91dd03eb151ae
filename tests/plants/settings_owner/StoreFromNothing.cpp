// Planted: a store made from nothing, instead of being handed one.
#include "engine/SettingsStore.h"

int Plant() {
  orb::SettingsStore settings;
  return settings.scan.ColourMode;
}
