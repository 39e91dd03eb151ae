// The scan run of a Kelvane-family scanner without any window: the scan start (area, palette
// pre-scan, plan, parameters, output, working copy, in-scan filters, the two threads), the
// stop request, the automatic size and the palette pre-scan. The reading and processing are
// the SCSI family's pipeline, reading through this family's connection object; the frame
// owns one object next to its CKelvaneScanner and tests drive it headless against the
// simulated scanners.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scanning/ScanHost.h"
#include "scanning/ScanPipeline.h"
#include "scanning/ScanSession.h"
#include "scanning/ScannerFamilyOps.h"
#include "platform/net/EscapeComponent.h"
#include "scanning/kelvane/KelvaneScanPlan.h"

class CKelvaneScanner;
struct ImageState;

namespace orb::kelvane {

inline constexpr int kStrInvalidScanParameters = 35298;  // "Invailid scan parameters"

// The message for a network scanner lost during a scan, by what the peer did: the string,
// and the seconds it was waited for when it stopped answering (0: the string takes none).
struct LossText {
  int stringId = 0;
  int64_t seconds = 0;
};
LossText SayLoss(const orb::net::PeerFault& fault, bool linesKept);

// The family's part of a scan start is its ScanBackend; the steps both families share are
// the ScanSession's.
class KelvaneScanControl : public ScanRuns, private ScanBackend {
 public:
  KelvaneScanControl(CKelvaneScanner& scanner, ScanHost& host);
  ~KelvaneScanControl() override;  // waits for a running scan
  KelvaneScanControl(const KelvaneScanControl&) = delete;
  KelvaneScanControl& operator=(const KelvaneScanControl&) = delete;

  // Starts a scan into `image` (the new scan document's working record) from the host store's
  // scan and tool records. True when the two threads run; false when nothing was started
  // (the reason was shown through the host, the scanner's status poll runs again).
  bool StartScan(ImageState* image);
  // Before the scan's document is made: whether the files the scan would replace may go
  // (ReplaceQuestion); the next start does not ask again about what was agreed to.
  bool MayReplaceOutputs() { return replace_.Ask(host_, splitPageNames); }
  // The frame's stop request; the read thread acts on it.
  void StopScan();
  const KelvanePlan& LastPlan() const { return plan_; }

  // The automatic size: the scanner's measure of the paper, as the scan area it gives. The
  // records are not touched: the scan start takes the area into them.
  ScanArea AutoSize(const ScanSettingsRecord& s);
  // The palette pre-scan of `width` x `length` hundredths of an inch; true when the
  // automatic palette file was written. False when it failed or Esc cut it short.
  bool MakeAutoPalette(int32_t width, int32_t length, int32_t colourMode);
  bool IsPaperPresent();
  // The paper query before a scan. One a network scanner leaves unanswered is taken for a
  // lost connection: it is made again and the question asked once more, or the user is told
  // once that the scanner cannot be reached.
  PaperSensed SensePaper();
  // A network scanner whose connection was lost is connected again; when it cannot be
  // reached the user is told so, with its address and port, and false comes back.
  bool EnsureConnected();

  // Names of the two pages of a split scan (by the given record's naming counters), when the
  // split tool is there to make them.
  SplitPageNames splitPageNames;
  // Replaces the in-scan filters (tests trace the chain with it).
  FilterMaker stageFactory;
  // How long a stopped network scan's read may take to end by itself before the connection
  // is cut under it (a scanner that trickles its answer, or stopped answering). A block of
  // 98 lines comes within it at 150 lines a second.
  std::chrono::milliseconds stopGrace{700};

  // Whether the read thread is in a read, and whether a stop asked it to read no more;
  // shared by the reader and the stop's watch.
  struct ReadWatch;

 private:
  ReplaceQuestion replace_;
  // ScanBackend
  std::optional<ScanArea> MeasureArea(const ScanSettingsRecord& s) override;
  bool PaletteScan(const ScanArea& area, int32_t colourMode) override;
  std::optional<ScanPlan> Plan(const ScanPlanInput& in, PlanError* error) override;
  void ApplyToSettings(ScanSettingsRecord& s) override;
  bool Configure(const std::vector<uint8_t>& lookup, PlanError* error) override;
  bool StartsBeforeSinks() const override { return plan_.startBeforeBuffers; }
  bool Start() override;
  void CompleteSetup(ScanPipelineSetup& setup, ImageState& image) override;
  void Abandon(bool started) override;

  void RestartPoll();
  // Waits for the scanner to be ready after a command of a scan's set-up.
  bool Ready();
  enum class Sent { Sent, WindowRefused, NotReady };
  Sent SendParameters(const KelvanePlan& k);

  CKelvaneScanner& scanner_;
  ScanHost& host_;
  KelvanePlan plan_;
  std::vector<uint8_t> lookup_;  // a palette scan's colour table, from Configure to CompleteSetup
  std::shared_ptr<ReadWatch> readWatch_;  // the running scan's
  std::thread stopWatch_;
};

// The family's routines as the frame's scan workflow calls them.
class KelvaneFamilyOps final : public ScannerFamilyOps {
 public:
  explicit KelvaneFamilyOps(KelvaneScanControl& control) : c_(control) {}
  bool StartScan(ImageState* image) override { return c_.StartScan(image); }
  bool MayReplaceOutputs() override { return c_.MayReplaceOutputs(); }
  void StopScan() override { c_.StopScan(); }
  bool IsPaperPresent() override { return c_.IsPaperPresent(); }
  PaperSensed SensePaper() override { return c_.SensePaper(); }
  bool EnsureConnected() override { return c_.EnsureConnected(); }
  // Calibration, alignment and diagnostics are not offered for this family.
  int AlignScanner() override { return 0; }
  int ShowDiagnostics() override { return 0; }
  int Calibrate() override { return 0; }

 private:
  KelvaneScanControl& c_;
};

}  // namespace orb::kelvane
