// Planted: a record named as the settings files name it, with the store's header at hand.
#include "engine/SettingsStore.h"

void Plant() { ScanSettings.ColourMode = 3; }
