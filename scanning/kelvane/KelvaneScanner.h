// The main frame's connection to a scanner of the Kelvane family: chooses and opens a
// transport (network, image-acquisition list, still-image list, in that order), creates the
// command set of the scanner's generation, reads its model code, checks scan parameters,
// forwards every operation with a numbered last error (KelvaneErrors.h) and, for a network
// scanner, runs the status-poll thread that turns the scan button into the command
// ID_SCANNER_BUTTON posted to the frame.
//
// Threads: the GUI thread, the scan's read thread and the poll thread call this object.
// Every command goes out under one lock, so two threads never interleave their escapes
// (a generation-2 status is two escapes). The poll connects a lost network scanner again
// outside that lock, so a scanner that does not answer never holds another command. The
// poll thread is stopped by an event; one still in an exchange after kPollStopWaitMs has
// that exchange cut, and is joined.
#pragma once

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/Messages.h"
#include "engine/Settings.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/net/EscapeComponent.h"
#include "scanning/kelvane/KelvaneErrors.h"
#include "scanning/kelvane/KelvaneFunctions.h"
#include "scanning/kelvane/ScannerCommand.h"

namespace orb::kelvane {

// The message the poll thread posts: a command with the command id in wParam.
inline constexpr uint32_t kWmCommand = 0x0111;
// Posted once when the connection to a network scanner is found lost (not after a stop).
inline constexpr uint32_t kWmConnectionLost = WM_APP + 0x40;
// Texts: the connection was lost; the scanner cannot be reached (both with address and port).
inline constexpr int kStrConnectionLost = 34071;
inline constexpr int kStrNotReachable = 34072;
// The connection was lost during a scan, with the lines kept; or as it began, with none.
inline constexpr int kStrLostDuringScan = 34078;
inline constexpr int kStrLostAtScanStart = 34079;
// The same two, each saying what the peer did: it stopped answering (no reply within the
// seconds given), closed the connection in the middle of a reply, or sent data that is no
// reply. The arguments of the plain ones, the seconds after the port where they are said.
inline constexpr int kStrSilentDuringScan = 34086;
inline constexpr int kStrClosedDuringScan = 34087;
inline constexpr int kStrNoReplyDuringScan = 34088;
inline constexpr int kStrSilentAtScanStart = 34089;
inline constexpr int kStrClosedAtScanStart = 34090;
inline constexpr int kStrNoReplyAtScanStart = 34091;
inline constexpr int kPollIntervalMs = 500;
// How long stopping the status poll waits for a poll under way before cutting its exchange.
inline constexpr int kPollStopWaitMs = 1200;
inline constexpr int kMaxResolution = 9600;

enum class ConnectionKind : int32_t { None = 0, Local = 1, Network = 2 };

}  // namespace orb::kelvane

class CKelvaneScanner {
 public:
  CKelvaneScanner();
  ~CKelvaneScanner();
  CKelvaneScanner(const CKelvaneScanner&) = delete;
  CKelvaneScanner& operator=(const CKelvaneScanner&) = delete;

  // Network (when `settings` asks for it: its address and ports), then the image-acquisition
  // list, then the still-image list.
  bool Connect(const orb::ScanSettingsRecord& settings);
  bool ConnectTcpIp();
  bool ConnectWia();
  bool ConnectSti();
  bool CreateFunctionSet();
  // Drops the connection (poll thread, command set, transport).
  void Disconnect();

  bool StartStatusWatch(orb::WindowHandle window);
  void StopStatusWatch();
  // Keeps copies of a well-formed address and ports for ConnectTcpIp; false, with nothing
  // kept, for a null or malformed one.
  bool SetNetworkAddress(const char* address, const char* port1, const char* port2);

  bool IsConnected() const { return m_connected; }
  // A network scanner whose connection was lost (or ended by a stop) is connected again,
  // its status poll included; false, when it cannot be reached. Other connections: whether
  // one is open.
  bool EnsureConnected();
  // The network connection is known to be gone until EnsureConnected (or the poll) makes it.
  bool ConnectionLost() const { return m_lost; }
  // A command went unanswered and its caller tells the user: the connection counts as lost
  // (made again by EnsureConnected or the poll) without the poll's message.
  void NoteUnanswered() {
    if (m_kind == orb::kelvane::ConnectionKind::Network) m_lost = true;
  }
  // Ends the command under way at once (a scan's read from a network scanner that answers
  // slowly), an open of a new connection included; the connection is made again by the
  // next scan. From any thread.
  void AbortTransfer();
  // The end of a stopped network scan, told within about `within`: on the scan's own
  // connection, or, when that is gone or does not answer, on a new one. Whether the
  // scanner was reached shows in ConnectionLost afterwards. Starts the status poll again.
  bool EndScanWithin(std::chrono::milliseconds within);
  // What the network peer did when the last connection to it failed (Kind::None when it
  // was not tried or nothing answered wrongly).
  orb::net::PeerFault NetworkFault() const;
  // What the peer did when the connection was last found lost (Kind::None when it did nothing
  // worth saying, or the loss was a stop's own cut).
  orb::net::PeerFault LossFault() const;
  // While on, a scan's reading says a loss of the connection itself, with what it kept: the
  // loss is noted but not posted to the frame, so the user gets one message, not two.
  void ScanSaysLoss(bool on) { m_scanSaysLoss = on; }
  const std::string& NetworkAddress() const { return m_address; }
  const std::string& NetworkPort() const { return m_port1; }
  orb::kelvane::ConnectionKind GetConnectionKind() const { return m_kind; }
  int32_t GetModelCode() const { return m_modelCode; }
  int32_t GetGeneration() const;
  std::string GetModelName() const;
  std::shared_ptr<orb::wia::DeviceManager> GetDeviceHandle() const;
  // Returns the last error number and clears it.
  int32_t GetLastError() { return m_lastError.exchange(0); }
  int32_t GetLineBytes() const { return m_lineBytes; }
  bool WatchEnabled() const { return m_watchEnabled; }
  bool WatchRunning() const { return m_pollThread.joinable(); }

  bool SetWindow(int32_t width, int32_t length, int32_t dpi, int32_t modeCode);
  // The six values are laid out as generation 2 sends them: width, length, two values,
  // resolution, one value.
  bool SetWindowEx(const std::array<int32_t, 6>& values, int32_t modeCode);
  bool GetMediaFlags(uint8_t* first, uint8_t* second);
  bool StartScan();
  bool EndScan();
  bool ReadData(uint8_t* buffer, uint32_t requested, uint32_t* returned);
  bool SetSpeed(uint8_t value);
  bool SetPaperHandling(int32_t value);
  bool SetThreshold(int32_t adaptive, int32_t threshold, int32_t windowSize, int32_t dynamic);
  bool SetLeftOffsetMode(bool on);
  bool GetAreaSize(int32_t flag, int32_t* width, int32_t* length);
  bool GetStatus(int32_t* s0, int32_t* s1, int32_t* s2, int32_t* s3);
  bool GetInfo(KelvaneInfoType& record);
  bool SetGamma(int32_t offset, int32_t low, int32_t high, float gamma);
  bool WaitReady();
  // WaitReady between the commands that set a scan up: the poll thread, which the window
  // command stopped, stays stopped (EndScan starts it again), so it never runs in a scan.
  bool WaitReadyInSetup();

  int GetMaxResolution();
  int GetMinResolution();
  int GetOpticalResolution();
  double GetScanWidthInches();

  // For tests and the scan run: the clock generation 1's WaitReady sleeps on, the poll
  // interval, the network time-outs.
  void SetClock(orb::Clock* clock) { m_clock = clock; }
  void SetPollIntervalMs(int ms) { m_pollIntervalMs = ms; }
  // Also for the connection made already.
  void SetNetworkTimeouts(orb::net::EscapeTimeouts t);
  orb::net::EscapeTimeouts NetworkTimeouts() const { return m_netTimeouts; }
  // One pass of the poll thread: reads the status and posts the button's command.
  void PollOnce();

 private:
  bool Fail(int32_t error);
  // After a failed command: a network connection found gone is noted (and said once).
  void NoteLost();
  // A new network connection, opened outside the command lock; `slot` keeps it within
  // AbortTransfer's reach while it opens. With `info` the scanner's model is asked too.
  std::unique_ptr<CCommandTCIP> OpenNetwork(orb::net::EscapeTimeouts timeouts, CCommandTCIP** slot,
                                            KelvaneInfoType* info);
  // Takes a connection made by OpenNetwork in place of the lost one; m_commandMutex held.
  void Adopt(std::unique_ptr<CCommandTCIP> transport, const KelvaneInfoType* info);
  // Opens the network transport again in place of the lost one; m_commandMutex held.
  bool ReopenLocked(orb::net::EscapeTimeouts timeouts, bool askModel);
  // The poll's own: made without the command lock.
  bool ReopenForPoll();
  // The network transport, when the connection is one; under m_abortMutex or m_commandMutex.
  CCommandTCIP* Network() const;
  bool CheckConnected();
  bool AfterOpen(std::unique_ptr<IScannerCommand> transport, orb::kelvane::ConnectionKind kind);
  void DropTransport();
  bool StartWatchThread();
  void PollLoop();
  void RestartWatchIfEnabled();
  bool CheckWindow(int32_t width, int32_t length, int32_t dpi);

  std::atomic<bool> m_connected{false};
  std::atomic<int32_t> m_modelCode{0};
  std::atomic<int32_t> m_lastError{0};
  std::atomic<int32_t> m_lineBytes{0};
  std::string m_address, m_port1, m_port2;
  std::array<std::atomic<int32_t>, 4> m_cachedStatus{};
  std::atomic<bool> m_watchEnabled{false};
  std::atomic<bool> m_watchRunning{false};
  std::atomic<orb::WindowHandle> m_notifyWindow{nullptr};
  uint32_t m_notifyMessage = orb::kelvane::kWmCommand;
  std::array<int32_t, 3> m_commandPerBit = {ID_SCANNER_BUTTON, ID_SCANNER_BUTTON,
                                            ID_SCANNER_BUTTON};
  std::unique_ptr<orb::Event> m_stopEvent;
  std::unique_ptr<orb::Event> m_pollEnded;
  std::thread m_pollThread;
  std::mutex m_watchMutex;    // starting and stopping the poll thread
  std::mutex m_commandMutex;  // one command at a time on the transport
  // Held, besides m_commandMutex, wherever m_transport is replaced, so that AbortTransfer
  // (which never waits for a command) reaches a live transport.
  mutable std::mutex m_abortMutex;
  CCommandTCIP* m_opening = nullptr;      // under m_abortMutex: a connection being made
  CCommandTCIP* m_pollOpening = nullptr;  // under m_abortMutex: the poll's, being made
  orb::net::PeerFault m_networkFault;     // under m_abortMutex
  orb::net::PeerFault m_lossFault;        // under m_abortMutex
  std::atomic<bool> m_lost{false};
  std::atomic<bool> m_aborting{false};
  std::atomic<bool> m_scanSaysLoss{false};
  std::unique_ptr<IScannerCommand> m_transport;
  std::unique_ptr<IKelvaneFunctions> m_functions;
  std::atomic<orb::kelvane::ConnectionKind> m_kind{orb::kelvane::ConnectionKind::None};
  orb::Clock* m_clock = nullptr;
  std::atomic<int> m_pollIntervalMs{orb::kelvane::kPollIntervalMs};
  orb::net::EscapeTimeouts m_netTimeouts;
};
