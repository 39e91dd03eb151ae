#include "scanning/kelvane/KelvaneConnection.h"

#include <algorithm>
#include <cstdio>

#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "scanning/ResolutionList.h"
#include "scanning/ScanHost.h"
#include "scanning/kelvane/KelvaneModels.h"
#include "scanning/kelvane/EventCallback.h"
#include "scanning/kelvane/KelvaneScanner.h"

namespace orb::kelvane {

std::string FirmwareText(int32_t firmware) {
  const int32_t n = std::clamp<int32_t>(firmware, 0, 999999);
  char text[40];  // room for any int the compiler assumes; the clamp keeps it to nine
  std::snprintf(text, sizeof text, "v%02d.%02d.%02d", n / 10000, (n / 100) % 100, n % 100);
  return text;
}

namespace {

// The scanner as the messages name it: its device name in quotes, or, for a network scanner
// whose model code named no device, where it was reached.
std::string DeviceText(const CKelvaneScanner& scanner) {
  const std::string name = scanner.GetModelName();
  if (!name.empty()) return "\"" + name + "\"";
  if (scanner.GetConnectionKind() == ConnectionKind::Network)
    return "at " + scanner.NetworkAddress() + " port " + scanner.NetworkPort();
  return "\"\"";
}

void Report(int stringId, const std::vector<MessageArg>& args, const std::string& plain) {
  if (ScanHost* host = CurrentScanHost())
    host->ShowMessage(stringId, MessageIcon::Exclamation, args);
  else
    std::fprintf(stderr, "orbalon: %s\n", plain.c_str());
}

// Tells the user of a connected scanner this program does not know, or that did not say
// which model it is; the frame goes on to the other family.
void ReportNotIdentified(const CKelvaneScanner& scanner, bool answered, int32_t code) {
  const std::string device = DeviceText(scanner);
  if (answered)
    Report(kStrUnknownKelvaneModel, {device, int64_t{code}},
           "scanner " + device + ": unknown model code " + std::to_string(code));
  else
    Report(kStrKelvaneModelUnanswered, {device}, "scanner " + device + ": no answer to the model query");
}

}  // namespace

bool ConnectForFrame(CKelvaneScanner& scanner, CEventCallback& callback, orb::WindowHandle frame,
                     ScanSettingsRecord& s, IdentifiedScanner* out) {
  if (!scanner.Connect(s)) return false;
  if (s.NetworkOption) scanner.StartStatusWatch(frame);
  callback.Unregister();
  if (scanner.GetDeviceHandle())
    callback.Register(scanner.GetModelName(), scanner.GetDeviceHandle(), frame);
  KelvaneInfoType info;
  const bool haveInfo = scanner.GetInfo(info);
  const KelvaneModel* model = haveInfo ? FindKelvaneModel(info.ModelCode) : nullptr;
  if (!model) {
    // Settings for a model nobody knows would be guesses: nothing is written, the scanner
    // is let go (its button included) and the user is told.
    // A scanner that did not answer the query has told no code at all: it is not said to
    // have reported one.
    callback.Unregister();
    ReportNotIdentified(scanner, haveInfo, info.ModelCode);
    scanner.Disconnect();
    return false;
  }
  ApplyFamilyDefaults(s);
  ApplyModel(*model, s, ResolutionList(), g_scanFamilyTag);
  const ResolutionCarry carried = CarryResolution(s, ResolutionList());
  bool changed = false;
  if (ScannerChanged(s)) {
    changed = true;
    ResetForChangedScanner(s);
    std::string error;
    if (!WriteFactoryDefaultsPreset(g_scanFamilyTag, &error))
      std::fprintf(stderr, "factory-defaults preset not written: %s\n", error.c_str());
  }
  if (out) {
    *out = IdentifiedScanner{};
    out->vendor = kVendorText;
    out->model = model->name;
    out->firmware = FirmwareText(info.Firmware);
    out->changed = changed;
    out->resolutionBefore = carried.before;
    out->resolutionAfter = carried.after;
  }
  return true;
}

namespace {

struct Installed {
  CKelvaneScanner* scanner = nullptr;
  CEventCallback* callback = nullptr;
  orb::WindowHandle frame = nullptr;
  ScanSettingsRecord* settings = nullptr;
};

Installed& Current() {
  static Installed i;
  return i;
}

bool IdentifyInstalled(IdentifiedScanner* out) {
  Installed& i = Current();
  if (!i.scanner || !i.callback || !i.settings) return IdentifyNoScanner(out);
  return ConnectForFrame(*i.scanner, *i.callback, i.frame, *i.settings, out);
}

bool IsDefault(const std::function<bool(IdentifiedScanner*)>& entry) {
  auto* plain = entry.target<bool (*)(IdentifiedScanner*)>();
  return plain && *plain == &IdentifyNoScanner;
}

}  // namespace

bool InstallFrameIdentification(CKelvaneScanner* scanner, CEventCallback* callback,
                                orb::WindowHandle frame, ScanSettingsRecord& settings) {
  ScanningEntryPoints entries = GetScanningEntryPoints();
  if (!IsDefault(entries.identifyKelvane)) return false;
  Current() = {scanner, callback, frame, &settings};
  entries.identifyKelvane = &IdentifyInstalled;
  SetScanningEntryPoints(std::move(entries));
  return true;
}

void UninstallFrameIdentification() {
  Current() = {};
  ScanningEntryPoints entries = GetScanningEntryPoints();
  auto* plain = entries.identifyKelvane.target<bool (*)(IdentifiedScanner*)>();
  if (plain && *plain == &IdentifyInstalled) {
    entries.identifyKelvane = &IdentifyNoScanner;
    SetScanningEntryPoints(std::move(entries));
  }
}

}  // namespace orb::kelvane
