// The main frame's side of a Kelvane-family connection while it is built: connect the
// frame's connection object, start the status poll of a network scanner, register the scan
// button of an image-acquisition scanner, read the scanner's model and firmware and write
// the model's capabilities into the scan settings (KelvaneModels.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "engine/Settings.h"
#include "platform/net/EscapeComponent.h"
#include "scanning/ScannerEntryPoints.h"
#include "scanning/kelvane/KelvaneFunctions.h"

class CEventCallback;
class CKelvaneScanner;
namespace orb {
class ScanHost;
}

namespace orb::kelvane {

inline constexpr const char* kVendorText = "TESSIVAN";
inline constexpr int32_t kScannerTypeKelvane = 80;
// "The scanner %s reports the model code %d, which this program does not know. It is not
// used." The first argument is the device name in quotes, or where a network scanner was
// reached ("at 127.0.0.1 port 702").
inline constexpr int kStrUnknownKelvaneModel = 35360;
// "The scanner %s was reached but did not say which model it is, so it is not used. ..."
inline constexpr int kStrKelvaneModelUnanswered = 35419;

// "v" and the six decimal digits of the firmware number in pairs: 10203 gives "v01.02.03".
// Numbers outside 0..999999 are clamped, so the text always has nine characters.
std::string FirmwareText(int32_t firmware);

// Texts that say what a network peer did when no connection to it could be made.
inline constexpr int kStrPeerReplyNotAnswer = 35621;  // address, port, announced, asked for
inline constexpr int kStrPeerClosedInReply = 35622;   // address, port
inline constexpr int kStrPeerRefused = 35623;         // address, port, error code
inline constexpr int kStrPeerSilent = 35624;          // address, port, seconds

// Each wait of the look for a network scanner (connect, then each reply) at most: a peer
// that answers slowly or not at all holds the look no longer than these.
inline constexpr orb::net::EscapeTimeouts kSearchTimeouts{.connectMs = 3000, .replyMs = 3000};

// What the look for a scanner of the family found, before anything of it is written.
struct KelvaneSearch {
  bool connected = false;
  bool answered = false;  // the model query was answered
  KelvaneInfoType info;
  orb::net::PeerFault fault;  // what a network peer did when it could not be connected
};

// Connects as `settings` says (network, within kSearchTimeouts, or local) and asks the
// model. Writes no settings and shows nothing, so it runs beside the frame on a thread of
// its own while nothing else uses `scanner`.
KelvaneSearch SearchScanner(CKelvaneScanner& scanner, const ScanSettingsRecord& settings);

// On the frame's thread: a scanner found by SearchScanner whose model is known is taken
// into use (its status poll started when it is a network one, its button registered), what
// it is written into `settings` (the frame's scan record) and *out filled; otherwise false,
// nothing written, the scanner let go (never polled) and the user told when it answered
// with a model that is unknown or with none (through `host`; on standard error without one).
bool ApplySearch(CKelvaneScanner& scanner, CEventCallback& callback, orb::WindowHandle frame, ScanHost* host,
                 ScanSettingsRecord& settings, const KelvaneSearch& found, IdentifiedScanner* out);

// Both at once.
bool ConnectForFrame(CKelvaneScanner& scanner, CEventCallback& callback, orb::WindowHandle frame, ScanHost* host,
                     ScanSettingsRecord& settings, IdentifiedScanner* out);

// The message that says what the network peer at `address` `port` did (string id and its
// arguments); id 0 when it did nothing worth saying (nothing answered there at all).
struct PeerFaultMessage {
  int stringId = 0;
  std::vector<std::string> args;
};
PeerFaultMessage DescribePeerFault(const orb::net::PeerFault& fault, const std::string& address,
                                   const std::string& port);

}  // namespace orb::kelvane
