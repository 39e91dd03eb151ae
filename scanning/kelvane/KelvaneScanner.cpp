/*
 * Owns the connection to one Kelvane scanner and every command sent to it. Connect tries a network
 * transport and then the two local ones; AfterOpen installs the transport and CreateFunctionSet
 * the generation's command set, whose model code later picks the resolution and width figures.
 * Commands run under m_commandMutex, while m_abortMutex guards swapping the transport and the
 * connections being opened, so AbortTransfer can cut them without waiting. For a network scanner a
 * poll thread reads the status each interval, posts the button's command and reconnects quietly
 * after a loss; window and area commands stop it, and EndScan starts it again.
 */
#include "scanning/kelvane/KelvaneScanner.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "engine/Settings.h"

namespace kv = orb::kelvane;
using kv::ConnectionKind;

CKelvaneScanner::CKelvaneScanner() = default;

CKelvaneScanner::~CKelvaneScanner() { Disconnect(); }

// Always returns false, so callers write command() || Fail(code). On a network connection it also
// checks whether the link itself is gone.
bool CKelvaneScanner::Fail(int32_t error) {
  m_lastError = error;
  if (m_kind == ConnectionKind::Network) NoteLost();
  return false;
}

// The peer's fault is stored only when the loss is first noticed, so later failures on the dead
// link keep the first cause. The exchange posts the lost message at most once until Adopt or
// DropTransport clears m_lost.
void CKelvaneScanner::NoteLost() {
  bool gone;
  orb::net::PeerFault fault;
  {
    std::lock_guard lock(m_abortMutex);
    gone = m_transport && m_transport->ConnectionLost();
    if (CCommandTCIP* link = Network(); gone && link) fault = link->LastFault();
  }
  if (!gone) return;
  if (!m_lost) {
    std::lock_guard lock(m_abortMutex);
    m_lossFault = fault;
  }
  // Said once when it is noticed; a stop that ended the connection on purpose says nothing,
  // and a scan that is reading says it itself.
  if (!m_lost.exchange(true) && !m_aborting && !m_scanSaysLoss)
    orb::PostAppMessage(m_notifyWindow.load(), kv::kWmConnectionLost, 0, 0);
}

// The cast holds because the kind is Network only after ConnectTcpIp or Adopt, and both install a
// CCommandTCIP.
CCommandTCIP* CKelvaneScanner::Network() const {
  return m_kind == ConnectionKind::Network ? static_cast<CCommandTCIP*>(m_transport.get()) : nullptr;
}

// Returns null when there is no address, the address is refused, the poll is being stopped, or the
// open or model query fails. The slot is set and cleared under m_abortMutex, before the transport
// is returned or destroyed, so AbortTransfer only ever sees a live one. The given time-outs cover
// the opening only; the result leaves with m_netTimeouts.
std::unique_ptr<CCommandTCIP> CKelvaneScanner::OpenNetwork(orb::net::EscapeTimeouts timeouts, CCommandTCIP** slot,
                                                           KelvaneInfoType* info) {
  if (m_address.empty()) return nullptr;
  auto transport = std::make_unique<CCommandTCIP>();
  transport->SetTimeouts(timeouts);
  if (!transport->SetAddress(m_address.c_str(), m_port1.c_str(), m_port2.c_str())) return nullptr;
  {
    std::lock_guard lock(m_abortMutex);
    // The poll's connection is not begun once the poll is being stopped.
    if (slot == &m_pollOpening && !m_watchRunning) return nullptr;
    *slot = transport.get();
  }
  bool opened = transport->Open();
  // A scanner that does not say its model now would not say it to the command lock either.
  if (opened && info) opened = CKelvaneFunctionsV2(transport.get()).GetInfo(*info);
  std::lock_guard lock(m_abortMutex);
  *slot = nullptr;
  if (!opened) {
    // Kept for NetworkFault, so the caller can say why the scanner was not reached.
    m_networkFault = transport->LastFault();
    return nullptr;
  }
  transport->SetTimeouts(m_netTimeouts);
  return transport;
}

void CKelvaneScanner::Adopt(std::unique_ptr<CCommandTCIP> transport, const KelvaneInfoType* info) {
  // The old command set holds a pointer to the old transport, so it goes before the transport is
  // replaced.
  m_functions.reset();
  {
    std::lock_guard lock(m_abortMutex);
    m_transport = std::move(transport);
    m_networkFault = {};
  }
  m_functions = std::make_unique<CKelvaneFunctionsV2>(m_transport.get());
  if (info) m_modelCode = info->ModelCode;
  m_lost = false;
  m_aborting = false;
}

// Uses the m_opening slot, so an AbortTransfer from another thread can cut this open.
bool CKelvaneScanner::ReopenLocked(orb::net::EscapeTimeouts timeouts, bool askModel) {
  if (m_kind != ConnectionKind::Network) return false;
  KelvaneInfoType info;
  auto transport = OpenNetwork(timeouts, &m_opening, askModel ? &info : nullptr);
  if (!transport) return false;
  Adopt(std::move(transport), askModel ? &info : nullptr);
  return true;
}

// Opens outside the command lock, so a silent scanner does not hold other commands; a transport
// that is not adopted is destroyed on return. Returns whether the connection is live afterwards.
bool CKelvaneScanner::ReopenForPoll() {
  if (m_kind != ConnectionKind::Network) return false;
  KelvaneInfoType info;
  auto transport = OpenNetwork(m_netTimeouts, &m_pollOpening, &info);
  if (!transport) return false;
  std::lock_guard lock(m_commandMutex);
  // Made again meanwhile by a command (or dropped): this one is not needed.
  if (m_lost && m_kind == ConnectionKind::Network) Adopt(std::move(transport), &info);
  return !m_lost;
}

// Local connections are only reported. A network one found gone is reopened with a model query; on
// failure it is marked lost with kErrNotConnected.
bool CKelvaneScanner::EnsureConnected() {
  if (m_kind != ConnectionKind::Network) return m_connected;
  std::lock_guard lock(m_commandMutex);
  bool gone;
  {
    std::lock_guard abortLock(m_abortMutex);
    gone = !m_transport || m_transport->ConnectionLost();
  }
  if (!gone && !m_lost) return true;
  if (ReopenLocked(m_netTimeouts, true)) return true;
  m_lost = true;
  m_lastError = kv::kErrNotConnected;
  return false;
}

bool CKelvaneScanner::EndScanWithin(std::chrono::milliseconds within) {
  if (m_kind != ConnectionKind::Network) return EndScan();
  // A third of the time for the end on the scan's link, the rest for a new connection's
  // three waits (connect, open, end): a scanner that stopped answering holds no one longer.
  const int step = std::max(1, static_cast<int>(within.count() / 4));
  const orb::net::EscapeTimeouts quick{.connectMs = step, .replyMs = step};
  bool ok = false;
  {
    std::lock_guard lock(m_commandMutex);
    CCommandTCIP* link = Network();
    if (link && !link->ConnectionLost() && m_functions) {
      link->SetTimeouts({.connectMs = m_netTimeouts.connectMs, .replyMs = step});
      ok = m_functions->EndScan();
      // The usual time-outs come back whether or not the end was answered.
      link->SetTimeouts(m_netTimeouts);
    }
    if (!ok && ReopenLocked(quick, false)) {
      // Network() is not null here: a successful ReopenLocked has adopted a CCommandTCIP.
      Network()->SetTimeouts(quick);
      ok = m_functions->EndScan();
      Network()->SetTimeouts(m_netTimeouts);
    }
    if (!ok) {
      m_lastError = kv::kErrEndScan;
      // Known lost now; the caller says so (the poll does not). What the peer did is the
      // scan link's fault, or else the new connection's.
      if (CCommandTCIP* link = Network(); !link || link->ConnectionLost()) {
        std::lock_guard abortLock(m_abortMutex);
        const orb::net::PeerFault onLink = link ? link->LastFault() : orb::net::PeerFault{};
        m_lossFault = onLink.kind != orb::net::PeerFault::Kind::None ? onLink : m_networkFault;
        m_lost = true;
      }
    }
  }
  // Runs after the command lock is released, so the poll thread it may start can take that lock.
  RestartWatchIfEnabled();
  return ok;
}

orb::net::PeerFault CKelvaneScanner::NetworkFault() const {
  std::lock_guard lock(m_abortMutex);
  return m_networkFault;
}

orb::net::PeerFault CKelvaneScanner::LossFault() const {
  std::lock_guard lock(m_abortMutex);
  return m_lossFault;
}

void CKelvaneScanner::SetNetworkTimeouts(orb::net::EscapeTimeouts t) {
  // Taken under the command lock, so the time-outs do not change while a command runs; the
  // connection already open gets them too.
  std::lock_guard lock(m_commandMutex);
  m_netTimeouts = t;
  if (CCommandTCIP* link = Network()) link->SetTimeouts(t);
}

// Takes only m_abortMutex, never the command lock, so it works while a command is blocked.
// m_aborting is set first, so the loss the cut causes posts no lost message.
void CKelvaneScanner::AbortTransfer() {
  std::lock_guard lock(m_abortMutex);
  m_aborting = true;
  if (m_transport) m_transport->Abort();
  if (m_opening) m_opening->Abort();
  if (m_pollOpening) m_pollOpening->Abort();
}

bool CKelvaneScanner::CheckConnected() { return m_connected ? true : Fail(kv::kErrNotConnected); }

// Each of these three gives zero, an empty name or null when no transport is installed.
int32_t CKelvaneScanner::GetGeneration() const {
  return m_transport ? m_transport->GetGeneration() : 0;
}

std::string CKelvaneScanner::GetModelName() const {
  return m_transport ? m_transport->GetModelName() : std::string();
}

std::shared_ptr<orb::wia::DeviceManager> CKelvaneScanner::GetDeviceHandle() const {
  return m_transport ? m_transport->GetDeviceHandle() : nullptr;
}

bool CKelvaneScanner::SetNetworkAddress(const char* address, const char* port1, const char* port2) {
  // Cleared first, so a refused address leaves nothing for ConnectTcpIp.
  m_address.clear();
  m_port1.clear();
  m_port2.clear();
  if (!address || !port1 || !port2 || !orb::net::ParseIpv4(address) ||
      !orb::net::ParsePort(port1) || !orb::net::ParsePort(port2))
    return false;
  m_address = address;
  m_port1 = port1;
  m_port2 = port2;
  return true;
}

// ---- Connecting ----------------------------------------------------------------------

void CKelvaneScanner::DropTransport() {
  // The poll is disabled and joined before the command lock is taken, since the poll thread takes
  // that lock in PollOnce. m_networkFault is kept here; Connect clears it.
  m_watchEnabled = false;
  StopStatusWatch();
  std::lock_guard lock(m_commandMutex);
  m_connected = false;
  m_kind = ConnectionKind::None;
  m_functions.reset();
  // What was learnt of the scanner goes with its connection: a scanner reached next that
  // does not tell its model must not pass for the one before.
  m_modelCode = 0;
  m_lineBytes = 0;
  std::lock_guard abortLock(m_abortMutex);
  // Lock order matches the rest of the class: the command lock first, then the abort lock.
  m_transport.reset();
  m_lost = false;
  m_aborting = false;
}

void CKelvaneScanner::Disconnect() { DropTransport(); }

// m_networkFault is cleared once here, not in each attempt, so after the local fallbacks
// NetworkFault still tells why the network one failed. Local transports are tried when the network
// one is not set up, is refused or fails.
bool CKelvaneScanner::Connect(const orb::ScanSettingsRecord& settings) {
  DropTransport();
  {
    std::lock_guard lock(m_abortMutex);
    m_networkFault = {};
  }
  if (settings.NetworkOption) {
    // The stored address is a fixed field: read it only up to its end.
    const char* field = settings.ScannerAddress;
    std::string address(field, strnlen(field, sizeof settings.ScannerAddress));
    const std::string p1 = std::to_string(settings.NetworkPort1);
    const std::string p2 = std::to_string(settings.NetworkPort2);
    if (SetNetworkAddress(address.c_str(), p1.c_str(), p2.c_str())) ConnectTcpIp();
  }
  if (!m_connected) ConnectWia();
  if (!m_connected) ConnectSti();
  return m_connected;
}

// Both locks are released before CreateFunctionSet, which takes the command lock itself. When no
// command set fits the transport's generation, the install is undone.
bool CKelvaneScanner::AfterOpen(std::unique_ptr<IScannerCommand> transport, ConnectionKind kind) {
  {
    std::lock_guard lock(m_commandMutex);
    std::lock_guard abortLock(m_abortMutex);
    m_transport = std::move(transport);
    m_connected = true;
    m_kind = kind;
  }
  if (CreateFunctionSet()) return true;
  std::lock_guard lock(m_commandMutex);
  m_connected = false;
  m_kind = ConnectionKind::None;
  std::lock_guard abortLock(m_abortMutex);
  m_transport.reset();
  return false;
}

bool CKelvaneScanner::ConnectTcpIp() {
  DropTransport();
  std::unique_ptr<CCommandTCIP> transport = OpenNetwork(m_netTimeouts, &m_opening, nullptr);
  if (!transport) return Fail(kv::kErrNotConnected);
  return AfterOpen(std::move(transport), ConnectionKind::Network);
}

bool CKelvaneScanner::ConnectWia() {
  DropTransport();
  auto transport = std::make_unique<CWIACommand>();
  if (!transport->Open()) {
    const int32_t e = transport->GetLastError();
    return Fail(e ? e : kv::kErrNotConnected);
  }
  return AfterOpen(std::move(transport), ConnectionKind::Local);
}

bool CKelvaneScanner::ConnectSti() {
  DropTransport();
  auto transport = std::make_unique<CCommandSTI>();
  if (!transport->Open()) return Fail(kv::kErrNotConnected);
  return AfterOpen(std::move(transport), ConnectionKind::Local);
}

// Only generations 1 and 2 get a command set; any other gives false. A failed model query still
// returns true, leaving the model code unchanged (0 after DropTransport) and kErrGetInfo as the
// last error.
bool CKelvaneScanner::CreateFunctionSet() {
  std::lock_guard lock(m_commandMutex);
  m_functions.reset();
  if (m_connected && m_transport) {
    if (m_transport->GetGeneration() == 1)
      m_functions = std::make_unique<CKelvaneFunctionsV1>(m_transport.get(), m_clock);
    else if (m_transport->GetGeneration() == 2)
      m_functions = std::make_unique<CKelvaneFunctionsV2>(m_transport.get());
  }
  if (!m_functions) return false;
  KelvaneInfoType info;
  if (m_functions->GetInfo(info)) m_modelCode = info.ModelCode;
  else m_lastError = kv::kErrGetInfo;
  return true;
}

// ---- The status-poll thread ----------------------------------------------------------

bool CKelvaneScanner::StartStatusWatch(orb::WindowHandle window) {
  // The poll is stopped first, so the window and message are never changed while a thread reads
  // them. Only network connections are polled.
  StopStatusWatch();
  if (!m_connected || m_kind != ConnectionKind::Network) return false;
  m_notifyWindow = window;
  m_notifyMessage = kv::kWmCommand;
  m_commandPerBit = {ID_SCANNER_BUTTON, ID_SCANNER_BUTTON, ID_SCANNER_BUTTON};
  m_watchEnabled = true;
  return StartWatchThread();
}

bool CKelvaneScanner::StartWatchThread() {
  std::lock_guard lock(m_watchMutex);
  // A joinable thread means the poll already runs. Fresh manual-reset events are made for each
  // thread, and m_watchRunning is set before the start so the loop runs; it is cleared if the
  // thread cannot be made.
  if (m_pollThread.joinable()) return true;
  m_stopEvent = std::make_unique<orb::Event>(orb::Event::Reset::Manual);
  m_pollEnded = std::make_unique<orb::Event>(orb::Event::Reset::Manual);
  m_watchRunning = true;
  try {
    m_pollThread = std::thread(&CKelvaneScanner::PollLoop, this);
  } catch (const std::system_error&) {
    m_watchRunning = false;
    return false;
  }
  return true;
}

// Harmless with no thread: the events are null and nothing is joined. The events are freed only
// after the join, since PollLoop uses them until it returns.
void CKelvaneScanner::StopStatusWatch() {
  std::lock_guard lock(m_watchMutex);
  {
    // Under the lock the poll checks before it begins a connection: it begins none now.
    std::lock_guard abortLock(m_abortMutex);
    m_watchRunning = false;
  }
  if (m_stopEvent) m_stopEvent->Set();
  if (m_pollThread.joinable()) {
    // The thread's wait ends at once on the event. An exchange of its own with a scanner
    // that does not answer is cut after a while: the connection is then lost, as it is.
    if (m_pollEnded->WaitFor(std::chrono::milliseconds(kv::kPollStopWaitMs)) == orb::WaitResult::TimedOut) {
      std::lock_guard abortLock(m_abortMutex);
      if (m_pollOpening) m_pollOpening->Abort();
      if (m_transport) m_transport->Abort();
    }
    m_pollThread.join();
  }
  m_stopEvent.reset();
  m_pollEnded.reset();
}

void CKelvaneScanner::RestartWatchIfEnabled() {
  if (m_watchEnabled && m_connected) StartWatchThread();
}

// Ends when the stop event is set or m_watchRunning is cleared, and sets m_pollEnded so
// StopStatusWatch stops waiting early. The interval is read again on each turn, so
// SetPollIntervalMs takes effect at the next wait.
void CKelvaneScanner::PollLoop() {
  orb::Event* stop = m_stopEvent.get();
  while (m_watchRunning) {
    if (stop->WaitFor(std::chrono::milliseconds(m_pollIntervalMs)) != orb::WaitResult::TimedOut)
      break;
    PollOnce();
  }
  m_pollEnded->Set();
}

void CKelvaneScanner::PollOnce() {
  // A lost network connection is tried again quietly at every poll, so that the scanner's
  // button works again as soon as the scanner is back.
  if (m_lost && !ReopenForPoll()) return;
  int32_t s[4] = {};
  {
    std::lock_guard lock(m_commandMutex);
    if (!m_functions || !m_functions->GetStatus(&s[0], &s[1], &s[2], &s[3])) {
      if (m_kind == ConnectionKind::Network) NoteLost();
      return;
    }
  }
  // Copied after the lock is released. GetStatus answers from these values while the poll runs.
  for (int i = 0; i < 4; ++i) m_cachedStatus[i] = s[i];
  // One command per poll: bit 0 first, then bit 2, then bit 1.
  int32_t command = 0;
  // For example s[1] = 6 has bits 1 and 2 set; bit 2 is tested first, so m_commandPerBit[1] is
  // posted. A command of 0 posts nothing.
  if (s[1] & 1) command = m_commandPerBit[0];
  else if (s[1] & 4) command = m_commandPerBit[1];
  else if (s[1] & 2) command = m_commandPerBit[2];
  if (command) orb::PostAppMessage(m_notifyWindow.load(), m_notifyMessage, static_cast<uintptr_t>(command), 0);
}

// ---- Forwarders ----------------------------------------------------------------------

bool CKelvaneScanner::CheckWindow(int32_t width, int32_t length, int32_t dpi) {
  if (!CheckConnected()) return false;
  if (length < 600) return Fail(kv::kErrLengthTooSmall);
  if (width < 512) return Fail(kv::kErrWidthTooSmall);
  if (dpi > GetMaxResolution()) return Fail(kv::kErrResolutionTooHigh);
  if (dpi < GetMinResolution()) return Fail(kv::kErrResolutionTooLow);
  return true;
}

namespace {

// Bytes per scanned line by mode code: for example width 1001 is 3003 for code 0, 1001 for code 5
// and (1001 + 7) / 8 = 126 for code 2. Unknown codes keep the current value.
int32_t LineBytesFor(int32_t modeCode, int32_t width, int32_t current) {
  switch (modeCode) {
    case 0: case 6: case 7: return 3 * width;
    case 1: case 5: return width;
    case 2: return (width + 7) / 8;
    default: return current;
  }
}

}  // namespace

// The poll is stopped first and stays stopped when the window is accepted, so it never runs during
// the scan; EndScan starts it again.
bool CKelvaneScanner::SetWindow(int32_t width, int32_t length, int32_t dpi, int32_t modeCode) {
  StopStatusWatch();
  bool ok = CheckWindow(width, length, dpi);
  if (ok) {
    m_lineBytes = LineBytesFor(modeCode, width, m_lineBytes);
    std::lock_guard lock(m_commandMutex);
    ok = m_functions->SetWindow(width, length, dpi, modeCode) || Fail(kv::kErrSetWindow);
  }
  // A refused window starts no scan, so no EndScan would restart the poll: restart it here.
  if (!ok) RestartWatchIfEnabled();
  return ok;
}

bool CKelvaneScanner::SetWindowEx(const std::array<int32_t, 6>& values, int32_t modeCode) {
  StopStatusWatch();
  // Width, length and resolution sit at indexes 0, 1 and 4 of the generation-2 layout.
  bool ok = CheckWindow(values[0], values[1], values[4]);
  if (ok) {
    m_lineBytes = LineBytesFor(modeCode, values[0], m_lineBytes);
    std::lock_guard lock(m_commandMutex);
    ok = m_functions->SetWindowEx(values, modeCode) || Fail(kv::kErrSetWindow);
  }
  if (!ok) RestartWatchIfEnabled();
  return ok;
}

// The outputs are zeroed first, so they are defined on every failure. A failed command here sets
// no error number.
bool CKelvaneScanner::GetMediaFlags(uint8_t* first, uint8_t* second) {
  *first = *second = 0;
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  return m_functions->GetMediaFlags(first, second);
}

bool CKelvaneScanner::StartScan() {
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  return m_functions->StartScan() || Fail(kv::kErrStartScan);
}

bool CKelvaneScanner::EndScan() {
  if (!CheckConnected()) return false;
  bool ok;
  {
    std::lock_guard lock(m_commandMutex);
    ok = m_functions->EndScan() || Fail(kv::kErrEndScan);
  }
  RestartWatchIfEnabled();
  return ok;
}

bool CKelvaneScanner::ReadData(uint8_t* buffer, uint32_t requested, uint32_t* returned) {
  *returned = 0;
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  // The line length from the last window command goes to the command set with each read.
  return m_functions->ReadData(buffer, requested, m_lineBytes, returned) || Fail(kv::kErrReadData);
}

bool CKelvaneScanner::SetSpeed(uint8_t value) {
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  return m_functions->SetSpeed(value) || Fail(kv::kErrSetSpeed);
}

bool CKelvaneScanner::SetPaperHandling(int32_t value) {
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  return m_functions->SetPaperHandling(value) || Fail(kv::kErrPaperHandling);
}

bool CKelvaneScanner::SetThreshold(int32_t adaptive, int32_t threshold, int32_t windowSize,
                                   int32_t dynamic) {
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  return m_functions->SetThreshold(adaptive, threshold, windowSize, dynamic) ||
         Fail(kv::kErrSetThreshold);
}

bool CKelvaneScanner::SetLeftOffsetMode(bool on) {
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  return m_functions->SetLeftOffsetMode(on);
}

// The poll is stopped around the command and started again on every path.
bool CKelvaneScanner::GetAreaSize(int32_t flag, int32_t* width, int32_t* length) {
  *width = *length = 0;
  StopStatusWatch();
  bool ok = CheckConnected();
  if (ok) {
    std::lock_guard lock(m_commandMutex);
    ok = m_functions->GetAreaSize(flag, width, length);
  }
  if (ok) {
    // The results are divided by the optical resolution: for example 24000 at 600 gives 40. A
    // successful command means the scanner is connected, so the divisor is 400 or 600 and never 0.
    const int optical = GetOpticalResolution();
    *width /= optical;
    *length /= optical;
  } else if (m_connected) {
    Fail(kv::kErrAreaSize);
  }
  RestartWatchIfEnabled();
  return ok;
}

// While the poll runs, the answer is the last poll's values and no command is sent.
bool CKelvaneScanner::GetStatus(int32_t* s0, int32_t* s1, int32_t* s2, int32_t* s3) {
  *s0 = *s1 = *s2 = *s3 = 0;
  if (!CheckConnected()) return false;
  if (m_watchRunning) {
    // The poll thread keeps the status: answer from it without a command.
    *s0 = m_cachedStatus[0];
    *s1 = m_cachedStatus[1];
    *s2 = m_cachedStatus[2];
    *s3 = m_cachedStatus[3];
    return true;
  }
  std::lock_guard lock(m_commandMutex);
  return m_functions->GetStatus(s0, s1, s2, s3) || Fail(kv::kErrGetStatus);
}

// The poll is stopped and restarted only when it was enabled before the call.
bool CKelvaneScanner::GetInfo(KelvaneInfoType& record) {
  if (!CheckConnected()) return false;
  const bool watched = m_watchEnabled;
  if (watched) StopStatusWatch();
  bool ok;
  {
    std::lock_guard lock(m_commandMutex);
    ok = m_functions->GetInfo(record) || Fail(kv::kErrGetInfo);
  }
  if (watched) RestartWatchIfEnabled();
  return ok;
}

bool CKelvaneScanner::SetGamma(int32_t offset, int32_t low, int32_t high, float gamma) {
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  return m_functions->SetGamma(offset, low, high, gamma) || Fail(kv::kErrSetGamma);
}

// A failure is reported as kErrGetStatus, the same as a status read.
bool CKelvaneScanner::WaitReady() {
  if (!CheckConnected()) return false;
  const bool watched = m_watchEnabled;
  if (watched) StopStatusWatch();
  const bool ok = WaitReadyInSetup();
  if (watched) RestartWatchIfEnabled();
  return ok;
}

bool CKelvaneScanner::WaitReadyInSetup() {
  if (!CheckConnected()) return false;
  std::lock_guard lock(m_commandMutex);
  return m_functions->WaitReady() || Fail(kv::kErrGetStatus);
}

// ---- Model figures -------------------------------------------------------------------

int CKelvaneScanner::GetMaxResolution() {
  // Called only to record kErrNotConnected; the maximum is the same for every model and
  // connection.
  CheckConnected();
  return kv::kMaxResolution;
}

int CKelvaneScanner::GetMinResolution() {
  // Model codes above 2 allow 100 dpi, others 50; 0 when disconnected.
  if (!CheckConnected()) return 0;
  return m_modelCode > 2 ? 100 : 50;
}

int CKelvaneScanner::GetOpticalResolution() {
  if (!CheckConnected()) return 0;
  const int32_t c = m_modelCode;
  // Codes 3 to 17 and 20 to 37 give 600, any other code 400; 0 when disconnected.
  return ((c >= 3 && c <= 17) || (c >= 20 && c <= 37)) ? 600 : 400;
}

// For example code 27 gives 56.0 and code 33 gives 24.0; codes outside the listed ranges give
// 40.0.
double CKelvaneScanner::GetScanWidthInches() {
  if (!CheckConnected()) return 0.0;
  const int32_t c = m_modelCode;
  const auto in = [c](int lo, int hi) { return c >= lo && c <= hi; };
  if (in(0, 5) || in(20, 22)) return 40.0;
  if (in(6, 8) || in(23, 25)) return 42.0;
  if (in(9, 11)) return 25.0;
  if (in(12, 14)) return 36.0;
  if (in(15, 17) || in(29, 31)) return 28.0;
  if (in(26, 28)) return 56.0;
  if (in(32, 34)) return 24.0;
  if (in(35, 37)) return 38.0;
  return 40.0;
}
