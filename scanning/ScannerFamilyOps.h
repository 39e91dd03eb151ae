// The routines a scanner family offers the program's scan workflow (start and stop a scan,
// paper sensing, medium moves, the service operations). Each family's scan control
// implements them; the workflow dispatches to the family the settings name.
#pragma once

#include "engine/ImageState.h"

namespace orb {

// What a paper query found. An unanswered one says nothing about the paper.
enum class PaperSensed { Present, Absent, NotAnswered };

// The routines of one scanner family. A family whose code is absent has none (null).
class ScannerFamilyOps {
 public:
  virtual ~ScannerFamilyOps() = default;
  // Starts a scan into the scan document's working record; false when none was started
  // (the family has shown its own message).
  virtual bool StartScan(ImageState* image) = 0;
  // Before the scan's document is made: whether the files the scan would replace may go
  // (the user is asked about each); false when the user said No.
  virtual bool MayReplaceOutputs() { return true; }
  virtual void StopScan() = 0;
  virtual bool IsPaperPresent() = 0;
  // Before a scan starts: NotAnswered when the scanner could not be asked, after the family
  // has said why.
  virtual PaperSensed SensePaper() { return IsPaperPresent() ? PaperSensed::Present : PaperSensed::Absent; }
  // Before a scan: makes sure the scanner can be reached (a lost network connection is made
  // again); false when it cannot, after the family has said so.
  virtual bool EnsureConnected() { return true; }
  virtual void LoadMedium(bool wait) { (void)wait; }
  virtual void UnloadMedium(bool wait) { (void)wait; }
  virtual int AlignScanner() { return 0; }
  virtual int ShowDiagnostics() { return 0; }
  virtual int Calibrate() { return 0; }
  virtual void ApplyPaperStaging() {}
  virtual void ApplyPaperTransport() {}
};

}  // namespace orb
