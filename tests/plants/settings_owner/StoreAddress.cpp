// Planted: the program's store asked for through the address of the function that makes it.
#include "engine/SettingsStore.h"

static auto* const getStore = &orb::ProgramSettingsStore;

int Plant() { return getStore().scan.ColourMode; }
