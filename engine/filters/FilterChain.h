// The chain builder: the only place where chains of line filters are made. A caller says
// what the chain is for (its purpose fixes the order), which filters are on, the settings
// records to take them from and what the filters work on; the builder makes each filter
// through its adapter over the filter's trio and returns the chain, which owns them.
//
//   FilterChain tone = BuildFilterChain(ChainPurpose::ScanTone, plan.filters,
//                                       settings.Filters(), {kind, lineBytes});
//   tone.Process(block, length);        // every filter in order, in place
//
// A filter that cannot be made (its buffers could not be allocated) is not in the chain, and
// the chain says so (Unmade): a pass that runs it fails with a message rather than writing
// lines that silently miss a filter the user switched on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/ToolSettings.h"
#include "engine/FilterTypes.h"
#include "engine/filters/LineFilter.h"

struct ImageState;
struct PaletteEntry;

namespace orb {

class WorkerPool;

// What a chain is for. Each purpose has its fixed order; filters outside it are not made.
enum class ChainPurpose {
  ScanTone,       // in a scan, before the working copy: noise removal, sharpen, mirror,
                  // tone curve, brightness/contrast, black/white point, invert
  ScanBilevel,    // in a scan, after the working copy: threshold, despeckle
  Save,           // the pending filters of a save (and the bilevel display's converter):
                  // threshold, tone curve, brightness/contrast, black/white point
  PointPreview,   // the display's point previews, and a palette scan's palette at start:
                  // tone curve, brightness/contrast, black/white point, invert
  DetailPreview,  // the display's neighbourhood previews: noise removal, sharpen
  Tool,           // one tool's pass (apply pipeline, batch): every filter, in-scan order
};

// Makes a filter; tests put recording filters in place of the real ones with it. A null
// result is a filter that could not be made.
using FilterMaker = std::function<std::unique_ptr<LineFilter>(FilterKind)>;

class FilterChain {
 public:
  FilterChain() = default;
  FilterChain(FilterChain&&) = default;
  FilterChain& operator=(FilterChain&&) = default;

  // Every filter in order, in place on a band of whole lines. A run of two or more point
  // filters (and the mirror) on colour or grey lines goes in one fused pass, same bytes out.
  void Process(uint8_t* band, size_t length);
  // Palette kinds: each filter remaps the palette once.
  void ApplyToPalette();
  // Lines from a line going in to its result coming out of the last filter.
  int Delay() const;
  // After the last band: the lines the chain still holds (Delay() at most, all the lines
  // given to Process when there were fewer), each through the filters after the one that
  // held it. A caller that drops the first Delay() band lines it gets back and appends
  // these has every line of the stream in its place. Lines written, -1 when out is too
  // small.
  int64_t Flush(uint8_t* out, size_t outLength);
  // A whole image held in memory (`lines` lines of `stride` bytes, the line width the chain
  // was made for): each filter in turn over all of it, its output moved back so that every
  // line keeps its place.
  void ProcessImage(uint8_t* pixels, size_t stride, size_t lines);
  // Lines a save or a bilevel display reads and passes through the chain before its first
  // output line: the converter's start-up lag (ThresholdPrimingLines), 0 without one.
  int PrimingLines() const { return priming_; }

  bool Empty() const { return filters_.empty(); }
  size_t Size() const { return filters_.size(); }
  std::span<const FilterKind> Kinds() const { return kinds_; }
  // The filters that were switched on but could not be made (out of memory): a chain with
  // any is not the pass that was asked for.
  std::span<const FilterKind> Unmade() const { return unmade_; }
  bool Complete() const { return unmade_.empty(); }

 private:
  friend FilterChain BuildFilterChain(ChainPurpose, FilterSet, const FilterSettings&,
                                      const FilterTarget&, const FilterMaker&);
  // What Process runs: each filter, or a fused pass in place of a run of point filters.
  struct Step {
    LineFilter* filter = nullptr;
    const FusedPointPass* fused = nullptr;
    // Lines the step gives back before the first that carries a line of the stream: they
    // are not passed on to the steps after it.
    int lead = 0;
  };
  // Counts up to `lines` of the step's lead as given back; how many.
  static size_t TakeLead(Step& s, size_t lines);
  void FuseSteps(const FilterTarget& target);

  std::vector<std::unique_ptr<LineFilter>> filters_;
  std::vector<FilterKind> kinds_;
  std::vector<FilterKind> unmade_;
  std::vector<std::unique_ptr<FusedPointPass>> fused_;
  std::vector<Step> steps_;
  size_t lineBytes_ = 0;
  int priming_ = 0;
};

FilterChain BuildFilterChain(ChainPurpose purpose, FilterSet on, const FilterSettings& settings,
                             const FilterTarget& target, const FilterMaker& maker = {});

// True when a band may go through `chain` in parts on several threads with the same bytes
// coming out: the point filters and the mirror work on each line by itself and change
// nothing of their own while they do (their tables are made with them). On a palette image
// the point filters remap the palette instead, so those stay on one thread.
bool LinesApart(const FilterChain& chain, int32_t kind);

// `count` lines of `lineBytes` through the chain, in parts of whole lines on `pool` when there
// is one (the chain must be LinesApart) and the band is large enough to share.
void ProcessInParts(FilterChain& chain, WorkerPool* pool, uint8_t* lines, size_t count, size_t lineBytes);

// The message of a pass whose chain is not complete (nothing was changed), and of a scan
// that was not started for it. Out of memory is the usual cause; a setting beyond what a
// filter can hold (a threshold window too wide) is the other.
inline constexpr int kStrFiltersUnmade = 35290;
inline constexpr int kStrScanFiltersUnmade = 35291;

// The order of a purpose.
std::span<const FilterKind> ChainOrder(ChainPurpose purpose);

// ----- which filters are on ------------------------------------------------------------

// The pending point filters of an image version (tone curve, brightness/contrast,
// black/white point).
FilterSet PendingPointFilters(const ImageState& image);
// The neighbourhood previews switched on in the records.
FilterSet DetailPreviewFilters(const FilterSettings& settings);
// A black and white version whose lines hold grey is thresholded on its way out (to a file
// or the display): a scan's version with the threshold pending or its lines one byte a
// pixel, or a version kept as kind 10. `first` is the document's first version.
bool ThresholdsOnTheWay(const ImageState& first, const ImageState& version);

}  // namespace orb
