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

void Report(ScanHost* host, int stringId, const std::vector<MessageArg>& args, const std::string& plain) {
  if (host)
    host->ShowMessage(stringId, MessageIcon::Exclamation, args);
  else
    std::fprintf(stderr, "orbalon: %s\n", plain.c_str());
}

// Tells the user of a connected scanner this program does not know, or that did not say
// which model it is; the frame goes on to the other family.
void ReportNotIdentified(ScanHost* host, const CKelvaneScanner& scanner, bool answered, int32_t code) {
  const std::string device = DeviceText(scanner);
  if (answered)
    Report(host, kStrUnknownKelvaneModel, {device, int64_t{code}},
           "scanner " + device + ": unknown model code " + std::to_string(code));
  else
    Report(host, kStrKelvaneModelUnanswered, {device}, "scanner " + device + ": no answer to the model query");
}

}  // namespace

KelvaneSearch SearchScanner(CKelvaneScanner& scanner, const ScanSettingsRecord& settings) {
  const orb::net::EscapeTimeouts usual = scanner.NetworkTimeouts();
  scanner.SetNetworkTimeouts({.connectMs = std::min(usual.connectMs, kSearchTimeouts.connectMs),
                              .replyMs = std::min(usual.replyMs, kSearchTimeouts.replyMs)});
  KelvaneSearch found;
  found.connected = scanner.Connect(settings);
  if (found.connected)
    found.answered = scanner.GetInfo(found.info);
  else
    found.fault = scanner.NetworkFault();
  scanner.SetNetworkTimeouts(usual);
  return found;
}

bool ApplySearch(CKelvaneScanner& scanner, CEventCallback& callback, orb::WindowHandle frame, ScanHost* host,
                 ScanSettingsRecord& s, const KelvaneSearch& found, IdentifiedScanner* out) {
  callback.Unregister();
  if (!found.connected) return false;
  const KelvaneModel* model = found.answered ? FindKelvaneModel(found.info.ModelCode) : nullptr;
  if (!model) {
    // Settings for a model nobody knows would be guesses: nothing is written, the scanner
    // is let go and the user is told. A scanner that did not answer the query has told no
    // code at all: it is not said to have reported one.
    ReportNotIdentified(host, scanner, found.answered, found.info.ModelCode);
    scanner.Disconnect();
    return false;
  }
  // Only a scanner in use is polled and has its button heard.
  if (s.NetworkOption) scanner.StartStatusWatch(frame);
  if (scanner.GetDeviceHandle())
    callback.Register(scanner.GetModelName(), scanner.GetDeviceHandle(), frame);
  ApplyFamilyDefaults(s);
  ApplyModel(*model, s, ResolutionList(), g_scanFamilyTag);
  const ResolutionCarry carried = CarryResolution(s, ResolutionList());
  bool changed = false;
  if (ScannerChanged(s)) {
    changed = true;
    ResetForChangedScanner(s);
    std::string error;
    if (!WriteFactoryDefaultsPreset(s, g_scanFamilyTag, &error))
      std::fprintf(stderr, "factory-defaults preset not written: %s\n", error.c_str());
  }
  if (out) {
    *out = IdentifiedScanner{};
    out->vendor = kVendorText;
    out->model = model->name;
    out->firmware = FirmwareText(found.info.Firmware);
    out->changed = changed;
    out->resolutionBefore = carried.before;
    out->resolutionAfter = carried.after;
  }
  return true;
}

bool ConnectForFrame(CKelvaneScanner& scanner, CEventCallback& callback, orb::WindowHandle frame, ScanHost* host,
                     ScanSettingsRecord& s, IdentifiedScanner* out) {
  return ApplySearch(scanner, callback, frame, host, s, SearchScanner(scanner, s), out);
}

PeerFaultMessage DescribePeerFault(const orb::net::PeerFault& f, const std::string& address,
                                   const std::string& port) {
  using Kind = orb::net::PeerFault::Kind;
  switch (f.kind) {
    case Kind::Oversized:
      return {kStrPeerReplyNotAnswer, {address, port, std::to_string(f.value), std::to_string(f.limit)}};
    case Kind::Closed:
      return {kStrPeerClosedInReply, {address, port}};
    case Kind::Refused:
      return {kStrPeerRefused, {address, port, std::to_string(f.value)}};
    case Kind::TimedOut:
      return {kStrPeerSilent, {address, port, std::to_string((f.value + 999) / 1000)}};
    case Kind::None:
    case Kind::NotReached:
      break;
  }
  return {};
}

}  // namespace orb::kelvane
