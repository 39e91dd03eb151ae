// Every filter made from fuzzed settings, over a few lines of each kind at an odd width:
// the values of a settings file reach the arithmetic of the filters.
#pragma once

#include <vector>

#include "engine/ImageState.h"
#include "engine/filters/FilterChain.h"

// For each of three image kinds and four chain purposes, builds a fresh chain of all nine filters
// for one band of nine 13-pixel lines, runs a patterned band through Process, then calls Flush
// into a buffer sized from the chain's Delay().
inline void FuzzRunFilters(const orb::FilterSettings& settings) {
  using orb::FilterKind;
  const orb::FilterSet all{FilterKind::NoiseRemoval, FilterKind::Sharpen,  FilterKind::Mirror,
                           FilterKind::ToneCurve,    FilterKind::BrightCont, FilterKind::BWPoint,
                           FilterKind::Invert,       FilterKind::Threshold,  FilterKind::Despeckle};
  constexpr int kWidth = 13;
  constexpr int kLines = 9;
  for (int32_t kind : {IK_RGB, IK_GREY, IK_BW}) {
    // RGB lines take three bytes a pixel: 39 bytes at width 13, against 13 for grey and
    // black-and-white.
    const size_t lineBytes = kind == IK_RGB ? 3 * kWidth : kWidth;
    for (orb::ChainPurpose purpose : {orb::ChainPurpose::Tool, orb::ChainPurpose::ScanTone,
                                      orb::ChainPurpose::ScanBilevel, orb::ChainPurpose::Save}) {
      orb::FilterTarget target;
      target.kind = kind;
      target.lineBytes = lineBytes;
      target.capacity = lineBytes * kLines;
      orb::FilterChain chain = orb::BuildFilterChain(purpose, all, settings, target);
      std::vector<uint8_t> band(lineBytes * kLines);
      // The products wrap modulo 256, so the band holds varied byte values.
      for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint8_t>(i * 29);
      // Black-and-white bands hold only 0 or 255, chosen by each pattern byte's low bit.
      if (kind == IK_BW)
        for (uint8_t& b : band) b = b & 1 ? 255 : 0;
      chain.Process(band.data(), band.size());
      // The buffer holds Delay() plus one lines: with a delay of 2 and RGB lines, 3 × 39 = 117
      // bytes.
      std::vector<uint8_t> rest(lineBytes * (static_cast<size_t>(chain.Delay()) + 1));
      (void)chain.Flush(rest.data(), rest.size());
    }
  }
}
