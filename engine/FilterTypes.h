// What a chain of line filters is made from: which filters, the settings records they take
// and what they work on. Apart from the chain (FilterChain.h), so the adapters that make each
// filter (FilterAdapters.h) need only this and the chain uses them, not the other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/ToolSettings.h"

struct PaletteEntry;

namespace orb {

enum class FilterKind : uint8_t {
  NoiseRemoval,
  Sharpen,
  Mirror,
  ToneCurve,
  BrightCont,
  BWPoint,
  Invert,
  Threshold,
  Despeckle,
};

// Which filters are on.
class FilterSet {
 public:
  constexpr FilterSet() = default;
  constexpr FilterSet(std::initializer_list<FilterKind> kinds) {
    for (FilterKind k : kinds) Add(k);
  }
  constexpr FilterSet& Add(FilterKind k) {
    bits_ |= Bit(k);
    return *this;
  }
  constexpr bool Has(FilterKind k) const { return (bits_ & Bit(k)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const FilterSet&) const = default;

 private:
  static constexpr uint32_t Bit(FilterKind k) { return 1u << static_cast<unsigned>(k); }
  uint32_t bits_ = 0;
};

// The records the filters are made from. Copied when a chain is built: each filter keeps
// its own snapshot, so later changes of these (or of the store they came from) do not
// reach a pass that runs.
struct FilterSettings {
  DescreenRecord noise;
  SharpenRecord sharpen;
  MirrorRecord mirror;
  GammaRecord toneCurve;
  BrightContRecord brightCont;
  BWPointRecord bwPoint;
  InvertRecord invert;
  BWThresholdRecord threshold;
  DespeckleRecord despeckle;
};

// What the filters work on.
struct FilterTarget {
  int32_t kind = 0;        // ImageKind of the lines
  size_t lineBytes = 0;    // bytes of one line (the pixel count for one-byte kinds)
  // The palette the point filters remap for the palette kinds (ApplyToPalette); may be null.
  PaletteEntry* palette = nullptr;
  // Largest band in bytes that Process will be given (the threshold sizes its buffers by
  // it); 0: one line.
  size_t capacity = 0;
  // Pixels of a line where the stored line holds more (a 16-colour line of odd width is
  // padded to an even byte count); 0: the whole line is pixels.
  int32_t width = 0;
};

}  // namespace orb
