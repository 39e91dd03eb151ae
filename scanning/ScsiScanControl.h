// Control of a scanner of the SCSI family without any window: identification, the scan start
// (plan, pre-scans, tables and parameters, output, working copy, in-scan filters, threads),
// the stop request, the width and palette pre-scans, paper sensing and paper moves. The main
// frame owns one object next to its CTrennic and calls it from its handlers; tests drive it
// headless against the simulated scanner.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CQuantise;

#include "scanning/ScannerFamilyOps.h"
#include "engine/Settings.h"
#include "scanning/AutoSize.h"
#include "scanning/PaperHandling.h"
#include "scanning/ScanHost.h"
#include "scanning/ScanPipeline.h"
#include "scanning/ScanPlan.h"
#include "scanning/ScanSession.h"
#include "scanning/ScannerIdentification.h"

class CTrennic;
struct ImageState;

namespace orb {

// Message string ids of the pre-scans.
inline constexpr int kStrAutoSizeCaption = 33048;
inline constexpr int kStrPreScanCaption = 33049;
inline constexpr int kStrNoEdges = 33069;
inline constexpr int kStrNoLeftEdge = 33070;
inline constexpr int kStrNoRightEdge = 33071;
inline constexpr int kStrScanThreadTimedOut = 35297;  // "Scan Thread Timed out, Lines scanned = %d"

// The family's part of a scan start is its ScanBackend; the steps both families share are
// the ScanSession's.
class ScsiScanControl : public ScanRuns, private ScanBackend {
 public:
  ScsiScanControl(CTrennic& scanner, ScanHost& host);
  ~ScsiScanControl() override;  // waits for a running scan and paper move
  ScsiScanControl(const ScsiScanControl&) = delete;
  ScsiScanControl& operator=(const ScsiScanControl&) = delete;

  // Identification; fills the host store's scan record, the resolution list and the family tag.
  IdentifyResult Identify();

  // Starts a scan into `image` (the new scan document's working record) from the host store's
  // scan and tool records. True when the two threads run; false when nothing was started (the
  // reason was shown through the host).
  bool StartScan(ImageState* image);
  // Before the scan's document is made: whether the files the scan would replace may go
  // (ReplaceQuestion); the next start does not ask again about what was agreed to.
  bool MayReplaceOutputs() { return replace_.Ask(host_, splitPageNames); }
  // The frame's stop request; the read thread acts on it.
  void StopScan();
  // The plan of the last scan (for the frame and tests).
  const ScanPlan& LastPlan() const { return plan_; }

  // How a pre-scan began.
  enum class PassStart { Ran, NotStarted, WindowRefused };
  // The width pre-scan: fills `area` (top already set). A pass that did not start leaves
  // `area` as it was; a refused window has shown "SetWindowFailed".
  PassStart AutoSizePass(_WINDOWSIZES& area);
  // The palette pre-scan of the area; true when the automatic palette file was written. A
  // refused window shows "SetWindowFailed".
  bool PreScanPass(int32_t width, int32_t length, int32_t colourMode);

  bool IsPaperPresent();
  void ApplyStaging();
  void ApplyTransport();
  void Unload(bool synchronous);
  void Load(bool synchronous);

  // Names of the two pages of a split scan (by the given record's naming counters), when the
  // split tool is there to make them.
  SplitPageNames splitPageNames;
  // Replaces the in-scan filters (tests trace the chain with it); null for a filter that
  // could not be made (the scan then does not start).
  FilterMaker stageFactory;
  // Passed on to the pipeline.
  std::function<void(const char*)> trace;

 private:
  ReplaceQuestion replace_;
  // ScanBackend
  std::optional<ScanArea> MeasureArea(const ScanSettingsRecord& s) override;
  bool PaletteScan(const ScanArea& area, int32_t colourMode) override;
  std::optional<ScanPlan> Plan(const ScanPlanInput& in, PlanError* error) override;
  bool Configure(const std::vector<uint8_t>& lookup, PlanError* error) override;
  bool StartsBeforeSinks() const override { return true; }
  bool Start() override;
  void CompleteSetup(ScanPipelineSetup& setup, ImageState& image) override;
  void Abandon(bool started) override;

  void SendTables(const ScanPlan& plan);

  CTrennic& scanner_;
  ScanHost& host_;
  PaperMover mover_;
  ScanPlan plan_;
};

// The SCSI family's routines as the frame's scan workflow calls them.
class ScsiFamilyOps final : public ScannerFamilyOps {
 public:
  explicit ScsiFamilyOps(ScsiScanControl& control) : c_(control) {}
  bool StartScan(ImageState* image) override { return c_.StartScan(image); }
  void StopScan() override { c_.StopScan(); }
  bool IsPaperPresent() override { return c_.IsPaperPresent(); }
  void LoadMedium(bool wait) override { c_.Load(wait); }
  void UnloadMedium(bool wait) override { c_.Unload(wait); }
  void ApplyPaperStaging() override { c_.ApplyStaging(); }
  void ApplyPaperTransport() override { c_.ApplyTransport(); }

 private:
  ScsiScanControl& c_;
};

}  // namespace orb
