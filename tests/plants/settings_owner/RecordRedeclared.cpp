// Planted: the record's storage declared again, to reach it without any header; linked with
// the engine, where no such storage is.
#include "engine/SettingsStore.h"

extern orb::ScanSettingsRecord ScanSettings;

int main() {
  ScanSettings.ColourMode = 3;
  return 0;
}
