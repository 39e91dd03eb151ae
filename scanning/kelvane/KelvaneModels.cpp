/*
 * Holds the Kelvane model table, keyed by scanner code, and turns a row into scan settings.
 * ApplyFamilyDefaults sets the values shared by the whole family. ApplyModel then writes the row
 * and its line's defaults, overwriting three of those family values, so it must run second for the
 * line's values to win. ScannerChanged compares the current type, subtype and variant with the
 * stored ones. On a change, ResetForChangedScanner and WriteFactoryDefaultsPreset reset a few
 * settings and save them as the family tag's preset.
 */
#include "scanning/kelvane/KelvaneModels.h"

#include <filesystem>

#include "platform/Files.h"
#include "scanning/ScannerIdentification.h"

namespace orb::kelvane {

const std::vector<KelvaneModel>& KelvaneModelTable() {
  using L = ModelLine;
  // The function-local static is built once, on the first call, and lives until the program ends.
  // Pointers that FindKelvaneModel returns into it therefore stay valid. Scanner codes 15 to 19
  // have no row. Model codes 90 to 92 appear in both the PV34 and PV48 rows, so only the scanner
  // code picks out one row.
  static const std::vector<KelvaneModel> table = {
      {0, "QRD 7719m", 83, 0, 1, 400, 2400, 4000, 5, "QRDM", L::K7719},
      {1, "QRD 7719c", 82, 1, 1, 400, 2400, 4000, 5, "QRDC", L::K7719},
      {2, "QRD 7719e", 81, 1, 1, 400, 2400, 4000, 5, "QRDC", L::K7719},
      {3, "QRD BN53m", 84, 0, 1, 600, 9600, 4000, 5, "QRDM", L::BN53},
      {4, "QRD BN53c", 85, 1, 1, 600, 9600, 4000, 5, "QRDM", L::BN53},
      {5, "QRD BN53e", 86, 1, 1, 600, 9600, 4000, 5, "QRDM", L::BN53},
      {6, "QRD PV61m", 87, 0, 0, 600, 9600, 4200, 5, "QRDM", L::Pv},
      {7, "QRD PV61c", 88, 1, 0, 600, 9600, 4200, 5, "QRDM", L::Pv},
      {8, "QRD PV61e", 89, 1, 0, 600, 9600, 4200, 5, "QRDM", L::Pv},
      {9, "QRD PV34m", 90, 0, 0, 600, 9600, 2500, 5, "QRDM", L::Pv},
      {10, "QRD PV34c", 91, 1, 0, 600, 9600, 2500, 5, "QRDM", L::Pv},
      {11, "QRD PV34e", 92, 1, 0, 600, 9600, 2500, 5, "QRDM", L::Pv},
      {12, "QRD PV48m", 90, 0, 0, 600, 9600, 3600, 5, "QRDM", L::Pv},
      {13, "QRD PV48c", 91, 1, 0, 600, 9600, 3600, 5, "QRDM", L::Pv},
      {14, "QRD PV48e", 92, 1, 0, 600, 9600, 3600, 5, "QRDM", L::Pv},
      {20, "QRD Ru53m", 60, 0, 1, 600, 9600, 4000, 5, "QRDM", L::Ru},
      {21, "QRD Ru53c", 61, 1, 1, 600, 9600, 4000, 5, "QRDC", L::Ru},
      {22, "QRD Ru53e", 62, 1, 1, 600, 9600, 4000, 5, "QRDC", L::Ru},
      {23, "QRD PVK61m", 96, 0, 0, 600, 9600, 4200, 6, "QRDC", L::PVK},
      {24, "QRD PVK61c", 97, 1, 0, 600, 9600, 4200, 6, "QRDC", L::PVK},
      {25, "QRD PVK61e", 98, 1, 0, 600, 9600, 4200, 6, "QRDC", L::PVK},
      {26, "QRD PVK78m", 99, 0, 0, 600, 9600, 5600, 8, "QRDC", L::PVK},
      {27, "QRD PVK78c", 100, 1, 0, 600, 9600, 5600, 8, "QRDC", L::PVK},
      {28, "QRD PVK78e", 101, 1, 0, 600, 9600, 5600, 6, "QRDC", L::PVK},
      {29, "QRD PVK39m", 102, 0, 0, 600, 9600, 2800, 4, "QRDC", L::PVK},
      {30, "QRD PVK39C", 103, 1, 0, 600, 9600, 2800, 4, "QRDC", L::PVK},
      {31, "QRD PVK39e", 104, 1, 0, 600, 9600, 2800, 4, "QRDC", L::PVK},
      {32, "QRD Ru37m", 63, 0, 1, 600, 9600, 2400, 5, "QRDM", L::Ru},
      {33, "QRD Ru37c", 64, 1, 1, 600, 9600, 2400, 5, "QRDC", L::Ru},
      {34, "QRD Ru37e", 65, 1, 1, 600, 9600, 2400, 5, "QRDC", L::Ru},
      {35, "QRD PVK52m", 105, 0, 0, 600, 9600, 3800, 4, "QRDC", L::PVK},
      {36, "QRD PVK52C", 106, 1, 0, 600, 9600, 3800, 4, "QRDC", L::PVK},
      {37, "QRD PVK52e", 107, 1, 0, 600, 9600, 3800, 4, "QRDC", L::PVK},
  };
  return table;
}

const KelvaneModel* FindKelvaneModel(int32_t scannerCode) {
  // A linear scan that returns the first row whose scanner code matches.
  for (const KelvaneModel& m : KelvaneModelTable())
    if (m.scannerCode == scannerCode) return &m;
  return nullptr;
}

LineDefaults DefaultsOf(ModelLine line) {
  // Four lines share this list. K7719 differs from it only in its last entry, 800 where this list
  // has 1200.
  const std::vector<int32_t> bn53 = {100, 200, 300, 400, 600, 1200};
  switch (line) {
    // Fields in order: resolutions, brightness, gamma, firmwareAtLeast, resolutionOptionValue,
    // mediaFeature. The K7719 and BN53 lines leave brightness and gamma unset.
    case ModelLine::K7719: return {{100, 200, 300, 400, 600, 800}, {}, {}, 0, 6, 1};
    case ModelLine::BN53: return {bn53, {}, {}, 0, 6, 1};
    case ModelLine::Pv: return {bn53, 10, 1.9f, 1, 6, 0};
    case ModelLine::Ru: return {bn53, 5, 1.7f, 0, 16, 0};
    case ModelLine::PVK: return {bn53, 5, 1.9f, 0, 16, 0};
  }
  // Reached only for a value outside the enumerators. It gives an empty list, leaves brightness
  // and gamma unset, and uses the struct's defaults of 0, 6 and 1.
  return {};
}

void ApplyFamilyDefaults(ScanSettingsRecord& s) {
  s.ScannerType = 80;
  s.ExtraSettingsFeature = 0;
  s.HighResWindow = 0;
  s.ManualTransport = 1;
  s.FirmwareAtLeast = 0;
  s.HardwareThreshold = 1;
  s.ResolutionOption = 1;
  s.ResolutionOptionValue = 6;
  s.MediaFeature = 1;
  s.LeftOffsetMode = 1;
  s.WindowVendorOption = 1;
}

void ApplyModel(const KelvaneModel& m, ScanSettingsRecord& s, std::vector<std::string>& list,
                std::string& familyTag) {
  s.ModelCode = m.modelCode;
  s.ScannerSubType = m.subType;
  s.ScannerVariant = m.variant;
  s.OpticalDpi = m.opticalDpi;
  s.MaxDpi = m.maxDpi;
  s.MaxWidth = m.maxWidth;
  s.CameraCount = m.cameraCount;
  const LineDefaults d = DefaultsOf(m.line);
  // An unset optional leaves the record's current value in place.
  if (d.brightness) s.ScanBrightness = *d.brightness;
  if (d.gamma) s.GammaRed = s.GammaGreen = s.GammaBlue = *d.gamma;
  s.FirmwareAtLeast = d.firmwareAtLeast;
  s.ResolutionOptionValue = d.resolutionOptionValue;
  s.MediaFeature = d.mediaFeature;
  // assign replaces any earlier list. For a BN53 row the list becomes the resolution text, then
  // 100, 200, 300, 400, 600 and 1200, then the empty end marker: eight entries.
  list.assign(1, TextField(s.ResolutionText));
  for (int32_t dpi : d.resolutions) list.push_back(ResolutionEntry(dpi));
  list.push_back(std::string());  // the list ends at its first empty entry
  familyTag = m.tag;
}

bool ScannerChanged(const ScanSettingsRecord& s) {
  // A difference in any one of the three fields counts as a changed scanner.
  return s.ScannerType != s.StoredScannerType || s.ScannerSubType != s.StoredSubType ||
         s.ScannerVariant != s.StoredScannerVariant;
}

void ResetForChangedScanner(ScanSettingsRecord& s) {
  s.ScanBrightness = 5;
  // Variant 0 gets gamma 1.9 and any other variant gets 1.7. For example, QRD Ru53c (variant 1,
  // subType 1) gets gamma 1.7 and colour mode 0.
  const float gamma = s.ScannerVariant == 0 ? 1.9f : 1.7f;
  s.GammaRed = s.GammaGreen = s.GammaBlue = gamma;
  s.ColourMode = s.ScannerSubType == 1 ? 0 : 3;
}

bool WriteFactoryDefaultsPreset(ScanSettingsRecord& s, const std::string& familyTag, std::string* error) {
  const std::string data = DataFolder();
  const std::string from = data + "/" + kScanDataFile;
  // The settings are saved first, because the preset is a byte copy of that saved file.
  if (SaveScanData(s) != SettingsWrite::Written) {
    if (error) *error = "the scan settings could not be written to " + from;
    return false;
  }
  const std::string folder = data + "/presets/" + familyTag;
  std::error_code ec;
  // The error_code overload does not throw, and its result is not checked here.
  std::filesystem::create_directories(folder, ec);
  // The preset copies the bytes just written rather than serialising `s` again, so it matches the
  // scan data file exactly.
  const auto bytes = ReadFileBytes(from);
  if (!bytes) {
    if (error) *error = "the scan settings could not be read back from " + from;
    return false;
  }
  return WriteFileAtomically(folder + "/_FactoryDefaults.s", *bytes, error);
}

}  // namespace orb::kelvane
