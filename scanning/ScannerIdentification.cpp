/*
 * Identifies a scanner of the SCSI family and fills the scan record from a table of known models.
 * IdentifyScsiScanner reads the inquiry texts and first sets values for the whole family, then for
 * series 3. It then overrides them from the first table row whose id starts the product text, and
 * rebuilds the process-wide resolution list from that row. When the record's type or subtype
 * differs from the stored one, a few settings are reset, saved and copied as the family's
 * factory-defaults preset. InstallScsiIdentification wraps all of this as the SCSI entry point,
 * keeping the Kelvane one.
 */
#include "scanning/ScannerIdentification.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "common/AppGlobals.h"
#include "scanning/ScannerEntryPoints.h"
#include "platform/Files.h"
#include "scanner_library/trennic.h"

namespace orb {
namespace {

const std::vector<int32_t> kList508 = {64, 100, 200, 300, 400, 508, 1016};
const std::vector<int32_t> kList400 = {50, 100, 200, 300, 400, 600, 800};
const std::vector<int32_t> kList300 = {50, 100, 200, 300, 450, 600};
const std::vector<int32_t> kList600 = {75, 100, 200, 300, 400, 500, 600, 1200};
const std::vector<int32_t> kList200 = {50, 100, 200, 300, 400};
const std::vector<int32_t> kList800 = {100, 200, 300, 400, 600, 800, 1600};

// Sets only the fields every row has; the rest keep the defaults declared in ScsiModel, such as
// firmwareAtLeast -1 and maxLength 16777215.
ScsiModel Row(const char* id, int32_t code, int32_t optical, int32_t maxDpi, int32_t maxWidth,
              int32_t cameras, std::vector<int32_t> list) {
  ScsiModel m{};
  m.id = id;
  m.modelCode = code;
  m.opticalDpi = optical;
  m.maxDpi = maxDpi;
  m.maxWidth = maxWidth;
  m.cameraCount = cameras;
  m.resolutions = std::move(list);
  return m;
}

// Row order matters because matching takes the first id that starts the product: "TR9020X" must
// come before "TR9020", or a "TR9020X" product would get the TR9020 row.
std::vector<ScsiModel> BuildTable() {
  std::vector<ScsiModel> t;
  // The returned reference is only used before the next add, since push_back may move the
  // elements.
  auto add = [&](ScsiModel m) -> ScsiModel& { t.push_back(std::move(m)); return t.back(); };
  {
    auto& m = add(Row("TR5578", 2, 508, 1016, 6200, 5, kList508));
    m.firmwareAtLeast = 0;
    m.mediaFeature = 1;
  }
  add(Row("TR6729", 3, 400, 800, 5399, 3, kList400));
  add(Row("TR6641", 4, 300, 600, 4799, 2, kList300));
  add(Row("TR8857", 9, 400, 800, 4199, 3, kList400));
  add(Row("TR8846", 10, 300, 600, 4200, 3, kList300));
  {
    auto& m = add(Row("TR9166", 5, 800, 1600, 4199, 5,
                      {100, 200, 300, 400, 500, 600, 700, 800, 1600}));
    m.firmwareAtLeast = 0;
    m.mediaFeature = 1;
  }
  add(Row("TR8835", 11, 508, 1016, 4199, 3, kList508));
  add(Row("TR9020X", 7, 508, 1016, 4199, 0, {64, 100, 200, 300, 400, 508, 762, 1016}));
  {
    auto& m = add(Row("TR9014", 6, 508, 1016, 4199, 3, kList508));
    m.firmwareAtLeast = 0;
    m.mediaFeature = 1;
  }
  add(Row("TR9020", 8, 508, 1016, 4199, 3, kList508));
  add(Row("TK7402", 12, 400, 800, 3599, 2, kList400));
  add(Row("TK7403", 18, 400, 800, 3599, 2, kList400)).resolutionOption = 1;
  add(Row("HALD21", 17, 400, 800, 3599, 2, kList400)).paperEndDetection = 1;
  add(Row("HALD22", 20, 400, 800, 3599, 3, kList400)).paperEndDetection = 1;
  add(Row("HALD23", 21, 600, 1200, 2399, 2, kList600)).paperEndDetection = 1;
  add(Row("HALD24", 22, 600, 1200, 3599, 3, kList600)).paperEndDetection = 1;
  add(Row("HALD26", 23, 400, 800, 2399, 2, kList400)).paperEndDetection = 1;
  add(Row("TK7190", 13, 200, 400, 3599, 3, kList200));
  add(Row("TK7191", 19, 200, 400, 3599, 3, kList200)).resolutionOption = 1;
  add(Row("TK3362", 14, 800, 1600, 2799, 3, kList800));
  add(Row("TK5804", 15, 800, 1600, 2699, 3, kList800)).firmwareAtLeast = 0;
  {
    auto& m = add(Row("TK2231", 16, 600, 1200, 2400, 2, kList600));
    m.maxLength = 3599;
    m.clearMediaHandling = true;
    m.paperEndDetection = 1;
  }
  return t;
}

// A fixed-width field of the inquiry data, without terminator.
// INQUIRY texts are padded with blanks to their field width; the padding is not part of
// the name (the series letter is appended to the product, and captions show it).
std::string Field(const char* p, size_t n) {
  // Stops at a NUL or at the field width, then trims the blank padding, so "TR9020X   " becomes
  // "TR9020X".
  std::string s;
  for (size_t i = 0; i < n && p[i] != '\0'; ++i) s.push_back(p[i]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

const std::vector<ScsiModel>& ScsiModelTable() {
  // Built once, on the first call.
  static const std::vector<ScsiModel> table = BuildTable();
  return table;
}

const ScsiModel* MatchScsiModel(std::string_view product) {
  for (const ScsiModel& m : ScsiModelTable()) {
    const std::string_view id(m.id);
    // A product shorter than the id never matches.
    if (product.size() >= id.size() && product.substr(0, id.size()) == id) return &m;
  }
  return nullptr;
}

// Pads the number to three characters before " dpi": 64 gives "64  dpi" and 1016 gives "1016 dpi".
std::string ResolutionEntry(int32_t dpi) {
  std::string n = std::to_string(dpi);
  while (n.size() < 3) n.push_back(' ');
  return n + " dpi";
}

IdentifyResult IdentifyScsiScanner(CTrennic& scanner, ScanSettingsRecord& s) {
  const std::string dataFolder = DataFolder();
  IdentifyResult r;
  // Cleared first so flags set for an earlier scanner do not remain; the series and the matched
  // row set them again.
  s.HardwareThreshold = 0;
  s.HighResWindow = 0;
  s.ResolutionOption = 0;
  s.MediaFeature = 0;
  s.FirmwareAtLeast = 0;

  // A device that cannot be opened leaves the inquiry record empty, which identifies no
  // scanner; the unit-ready answer only clears a pending condition before the inquiry.
  DeviceInfoType info{};
  (void)scanner.Open(info);
  AditionalSenseCodeType sense{};
  (void)scanner.UnitReady(&sense);
  r.texts.vendor = Field(info.VendorId, sizeof(info.VendorId));
  r.texts.product = Field(info.ProductId, sizeof(info.ProductId));
  r.texts.revision = Field(info.ProductRevision, sizeof(info.ProductRevision));

  // The firmware number starts at the third character of the revision ("1.52" -> 52).
  const std::string& rev = r.texts.revision;
  // atoi reads "52" from "1.52" and stops at the first non-digit; a revision of two characters or
  // fewer gives 0.
  const int firmware = rev.size() > 2 ? std::atoi(rev.c_str() + 2) : 0;

  s.ScannerType = 0;
  s.ScannerSubType = 1;
  s.ScannerVariant = 0;
  s.MaxLength = 16777215;
  s.HighResWindow = 1;
  s.ExtraSettingsFeature = 1;

  // With firmware 40, a series-3 scanner (threshold 52) gets FirmwareAtLeast 0, while any other
  // gets 1.
  int threshold = 37;
  if (static_cast<int>(scanner.ScannerInfoGetScannerSeriesType()) == 3) {
    s.HardwareThreshold = 1;
    s.ResolutionOption = 1;
    s.ResolutionOptionValue = 6;
    r.texts.product += "e";
    s.ScannerType = 1;
    threshold = 52;
  }
  s.FirmwareAtLeast = firmware >= threshold ? 1 : 0;

  // Entry 0 always holds the record's resolution text; the list grows to at least two entries.
  std::vector<std::string>& list = ResolutionList();
  if (list.size() < 2) list.resize(2);
  list[0] = TextField(s.ResolutionText);

  // Matches on the trimmed inquiry field, not on r.texts.product, which may have "e" appended.
  const ScsiModel* m = MatchScsiModel(Field(info.ProductId, sizeof(info.ProductId)));
  // An unknown product keeps the generic 400 dpi values and leaves entry 1 as it was. It returns
  // before the family tag and the change check, with matched false.
  if (!m) {
    s.OpticalDpi = 400;
    s.MaxDpi = 400;
    s.MaxWidth = 5399;
    s.CameraCount = 3;
    if (list.size() < 4) list.resize(4);
    list[2] = "400 dpi";
    return r;
  }

  r.matched = true;
  s.ModelCode = m->modelCode;
  s.OpticalDpi = m->opticalDpi;
  s.MaxDpi = m->maxDpi;
  s.MaxWidth = m->maxWidth;
  // A row with cameraCount 0, such as TR9020X, keeps the record's count.
  if (m->cameraCount != 0) s.CameraCount = m->cameraCount;
  // A row's 0 turns the flag off even when the firmware passed; -1 keeps the firmware result.
  if (m->firmwareAtLeast == 0) s.FirmwareAtLeast = 0;
  if (m->mediaFeature) s.MediaFeature = 1;
  if (m->resolutionOption) {
    s.ResolutionOption = 1;
    s.ResolutionOptionValue = 6;
  }
  s.MaxLength = m->maxLength;
  if (m->clearMediaHandling) s.MediaHandlingByte = 0;
  s.PaperEndDetection = m->paperEndDetection;
  // Keeps only entry 0, then appends the row's resolutions and the empty terminator.
  list.resize(1);
  for (int32_t dpi : m->resolutions) list.push_back(ResolutionEntry(dpi));
  list.push_back(std::string());  // the list ends at its first empty entry
  r.resolution = CarryResolution(s, list);

  g_scanFamilyTag = "Vq";
  // Series 3 sets ScannerType 1, so settings stored with type 0 count as a changed scanner.
  if (s.ScannerType != s.StoredScannerType || s.ScannerSubType != s.StoredSubType) {
    r.scannerChanged = true;
    s.GammaRed = s.GammaGreen = s.GammaBlue = 1.5f;
    s.ScanBrightness = 5;
    s.ColourMode = 0;
    // Saved first so the file copied next holds the reset values. A directory that cannot be
    // created is ignored, and an unreadable file writes no preset.
    SaveScanData(s);
    const std::string from = dataFolder + "/" + kScanDataFile;
    const std::string presetDir = dataFolder + "/presets/" + g_scanFamilyTag;
    std::error_code ec;
    std::filesystem::create_directories(presetDir, ec);
    if (auto bytes = ReadFileBytes(from))
      WriteFileAtomically(presetDir + "/_FactoryDefaults.s", *bytes);
  }
  return r;
}

void InstallScsiIdentification(CTrennic* scanner, ScanSettingsRecord& settings) {
  // Starts from a copy of the installed entry points so identifyKelvane is kept.
  ScanningEntryPoints e = GetScanningEntryPoints();
  // The scanner pointer is captured by value and the record by reference; a null scanner falls
  // back to the no-scanner entry point, and a null out only returns whether a row matched.
  e.identifyScsi = [scanner, &settings](IdentifiedScanner* out) {
    if (!scanner) return IdentifyNoScanner(out);
    const IdentifyResult r = IdentifyScsiScanner(*scanner, settings);
    if (out) {
      out->vendor = r.texts.vendor;
      out->model = r.texts.product;
      out->firmware = r.texts.revision;
      out->changed = r.scannerChanged;
      out->resolutionBefore = r.resolution.before;
      out->resolutionAfter = r.resolution.after;
    }
    return r.matched;
  };
  SetScanningEntryPoints(std::move(e));
}

}  // namespace orb
