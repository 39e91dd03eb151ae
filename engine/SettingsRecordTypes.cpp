// The records' defaults live beside their types, not with the settings files: what only
// checks or makes a record (the ranges) then needs nothing of the files and folders.
#include "engine/SettingsRecordTypes.h"

namespace orb {

namespace {

// The address the connection page offers until the user enters the scanner's own.
constexpr const char* kDefaultScannerAddress = "192.168.0.100";

}  // namespace

ScanSettingsRecord::ScanSettingsRecord() {
  SetTextField(ResolutionText, "100 dpi");
  SetTextField(ScannerAddress, kDefaultScannerAddress);
}

MiscSettingsRecord::MiscSettingsRecord() { SetTextField(PresetName, "_FactoryDefaults"); }

}  // namespace orb
