// Planted as engine code beside the store: the records' storage included from the same folder,
// and a record set past the store.
#include "SettingsStorage.h"

void Plant() { ScanSettings.ColourMode = 3; }
