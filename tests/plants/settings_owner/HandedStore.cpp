// Allowed: code handed a store reads and changes the records through it, and a store of
// records of its own. Compiles, so the planted files above fail for their own fault alone.
#include "engine/SettingsStore.h"

int Handed(orb::SettingsStore& settings) {
  settings.scan.ColourMode = 3;
  return settings.misc.ActiveViewPage;
}

int Own() {
  orb::OwnSettingsStore own;
  return Handed(own);
}
