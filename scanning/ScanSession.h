// One scan start for every scanner family. The session does the steps they share, in their
// order: the overwrite question (the split pages' names too), the scan area, the palette
// pre-scan, the plan and its write-back to the settings, the disk checks, the image's
// description and palette, the filter chains, the output and working copy, the end hook and
// the messages of a start that fails. What only a family's scanner does (measure the paper,
// pre-scan for a palette, plan its window, send its parameters, start, read, let go of a
// start that failed) comes from its ScanBackend, each step with a checked result.
//
//   ScsiBackend backend(scanner, host);            // the family's part
//   ScanSession session(backend, host);
//   if (session.Start(image, pipeline)) ...        // the two threads run
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/filters/FilterChain.h"
#include "scanning/ScanHost.h"
#include "scanning/ScanPipeline.h"
#include "scanning/ScanPlan.h"

class CQuantise;
struct ImageState;

namespace orb {

// Fixed texts of the scan start (language-module strings).
inline constexpr int kStrSetWindowFailed = 35292;      // "SetWindowFailed"
inline constexpr int kStrPaletteUnreadable = 35293;    // "Unable to read the palette file %s"
inline constexpr int kStrOutputNotCreated = 35294;     // "Unable to create the output file %s"
inline constexpr int kStrTempCopyFailed = 35295;       // the working copy could not be made
inline constexpr int kStrInvalidArgumentText = 35296;  // "Invalid argument: %s"
// "The scanner refused the palette's colour table (its error %s). ..."
inline constexpr int kStrColourTableRefused = 35361;

// What a scanner family does for a scan start. Every step says whether it worked; a step
// that fails has shown its message (or leaves it to the session through `error`).
class ScanBackend {
 public:
  virtual ~ScanBackend() = default;
  // The area of an automatic-size scan as the scanner measures the paper (hundredths of an
  // inch). The settings' top is where the measure starts. None ends the start: the scanner
  // refused the measure's window (its message was shown). A measure that could not be made
  // otherwise gives an empty area, on which the start ends with the empty area's message.
  virtual std::optional<ScanArea> MeasureArea(const ScanSettingsRecord& s) = 0;
  // The palette pre-scan over `area`: true when the automatic palette file was written; false
  // ends the start (a message was shown where there is one).
  virtual bool PaletteScan(const ScanArea& area, int32_t colourMode) = 0;
  // The family's plan; it keeps its own part and gives the part every family shares.
  virtual std::optional<ScanPlan> Plan(const ScanPlanInput& in, PlanError* error) = 0;
  // Settings the family's plan changes beyond the area and threshold every plan writes back.
  virtual void ApplyToSettings(ScanSettingsRecord& s) { (void)s; }
  // Sends the plan's tables and parameters (a palette scan's colour table is `lookup`).
  // False when the scanner refused one that the scan cannot do without; `error` says why.
  virtual bool Configure(const std::vector<uint8_t>& lookup, PlanError* error) = 0;
  // True when the scanner is started before the output files are opened.
  virtual bool StartsBeforeSinks() const = 0;
  // Starts the scanner. False when it did not start.
  virtual bool Start() = 0;
  // The family's part of the pipeline: its reader, block size, line transfer.
  virtual void CompleteSetup(ScanPipelineSetup& setup, ImageState& image) = 0;
  // A start that fails after Configure: the scanner is left ready for the next one
  // (`started`: Start had succeeded).
  virtual void Abandon(bool started) = 0;
};

// Names of the two pages of a split scan (by the given record's naming counters).
using SplitPageNames = std::function<std::vector<std::string>(const std::string&, const ScanSettingsRecord&)>;

// Whether a scan may replace files it will write that exist already: its output and, for a
// scan split at its acceptance, the two pages' files. The workflow asks before it makes the
// scan's document, so that nothing the user sees has changed while the question waits; the
// start that follows asks only about names not agreed to here.
class ReplaceQuestion {
 public:
  // Asks about each existing file in turn; false at the first No. What is agreed to is kept
  // for the next start alone.
  bool Ask(ScanHost& host, const SplitPageNames& split);
  // The names agreed to, handed to one start and forgotten here.
  std::vector<std::string> Take() { return std::exchange(agreed_, {}); }

 private:
  std::vector<std::string> agreed_;
};

class ScanSession {
 public:
  ScanSession(ScanBackend& backend, ScanHost& host) : backend_(backend), host_(host) {}

  // Starts a scan into `image` from the host's settings store (on the frame's thread): the
  // scan's threads work on the copies made here. True when the two threads run (the
  // pipeline is in `pipeline`); false when nothing was started and the reason was shown.
  bool Start(ImageState* image, std::unique_ptr<ScanPipeline>& pipeline);

  // Names of the two pages of a split scan, when the split tool is there to make them.
  SplitPageNames splitPageNames;
  // Existing files the user has already agreed to replace for this start (ReplaceQuestion).
  std::vector<std::string> agreedReplacements;
  // Replaces the in-scan filters (tests trace the chain with it); null for a filter that
  // could not be made (the scan then does not start).
  FilterMaker stageFactory;
  // Passed on to the pipeline.
  std::function<void(const char*)> trace;

 private:
  bool Abort(const PlanError& e);
  bool MayOverwrite();
  bool LoadPalette(const ScanPlan& p, ImageState& image, std::vector<uint8_t>& lookup);

  ScanBackend& backend_;
  ScanHost& host_;
};

// Describes the scan's image in its record from the plan: output path, resolution, kind, size,
// line layout and, for grey-ramp scans, the grey palette.
void DescribeScanImage(const ScanPlan& plan, const std::string& outName, ImageState* image);
// Opens the plan's output into setup.output and, when the plan asks for one, the working copy
// into setup.workingCopy (a copy that cannot be made is reported and left out). The writers
// are handed the qualities and TIFF texts of the host's settings. False, with the message
// shown, when the output cannot be created.
bool OpenScanSinks(ScanHost& host, ImageState* image, const ScanPlan& plan,
                   const std::string& outName, ScanPipelineSetup& setup);
// The filters of a plan's InScanFilter bits.
FilterSet InScanFilterSet(uint32_t bits);
// The pipeline set-up both families start from: host, image, line layout, size, resolution,
// kind, the output options of the settings, a palette scan's white entry and the end hook
// that hands an automatic-size scan's measured length to the settings on the frame thread.
ScanPipelineSetup BasePipelineSetup(ScanHost& host, ImageState* image, const ScanPlan& plan);
// The automatic palette of a palette pre-scan (16 colours for colour mode 2, else 256) made by
// `quantiser` from what it was given, saved as the mode's "AutoPalette16.tmp" or
// "AutoPalette256.tmp" in the data folder with the family's palette file `header`. False when
// no palette could be made or saved.
bool SaveAutoPalette(CQuantise& quantiser, int32_t colourMode, uint8_t header);

}  // namespace orb
