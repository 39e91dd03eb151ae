// How late each filter of a chain gives its lines back, and what a caller that takes the
// chain's delay off and appends its flush gets: every line of the stream in its place, for
// streams longer and shorter than the delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/ImageState.h"
#include "engine/filters/FilterChain.h"
#include "tests/common/BilevelReference.h"
#include "tests/common/FilterEdgeReference.h"

namespace {

using orb::BuildFilterChain;
using orb::ChainPurpose;
using orb::FilterChain;
using orb::FilterSet;
using orb::FilterSettings;
using orb::FilterTarget;
using K = orb::FilterKind;

// The point filters, the mirror and the fixed threshold and plain error diffusion work on
// each line by itself; the neighbourhood filters are late by half their window: noise removal
// (k - 1) / 2 = Level lines, sharpen one line, the adaptive threshold half its window made odd
// and at least 3, despeckle one line more than its speck size. A chain is as late as its
// filters together.
TEST(ChainDelay, PointFiltersAreNotLateAndAChainIsAsLateAsItsFiltersTogether) {
  struct Case {
    const char* what;
    ChainPurpose purpose;
    FilterSet on;
    int thresholdType, window, speck, noiseLevel;
    int delay;
  };
  const FilterSet all{K::NoiseRemoval, K::Sharpen,  K::Mirror,    K::ToneCurve, K::BrightCont,
                      K::BWPoint,      K::Invert,   K::Threshold, K::Despeckle};
  const Case cases[] = {
      {"tone curve", ChainPurpose::Tool, {K::ToneCurve}, 0, 0, 0, 1, 0},
      {"brightness/contrast", ChainPurpose::Tool, {K::BrightCont}, 0, 0, 0, 1, 0},
      {"black/white point", ChainPurpose::Tool, {K::BWPoint}, 0, 0, 0, 1, 0},
      {"invert", ChainPurpose::Tool, {K::Invert}, 0, 0, 0, 1, 0},
      {"mirror", ChainPurpose::Tool, {K::Mirror}, 0, 0, 0, 1, 0},
      {"fixed threshold", ChainPurpose::Tool, {K::Threshold}, 0, 24, 0, 1, 0},
      {"error diffusion", ChainPurpose::Tool, {K::Threshold}, 2, 24, 0, 1, 0},
      {"every point filter of a scan", ChainPurpose::ScanTone,
       {K::Mirror, K::ToneCurve, K::BrightCont, K::BWPoint, K::Invert}, 0, 0, 0, 1, 0},
      {"adaptive threshold, window 24", ChainPurpose::Tool, {K::Threshold}, 1, 24, 0, 1, 12},
      {"adaptive threshold, window 4", ChainPurpose::Tool, {K::Threshold}, 1, 4, 0, 1, 2},
      {"adaptive threshold, window 1", ChainPurpose::Tool, {K::Threshold}, 1, 1, 0, 1, 1},
      {"despeckle 3", ChainPurpose::Tool, {K::Despeckle}, 0, 0, 3, 1, 4},
      {"despeckle 0", ChainPurpose::Tool, {K::Despeckle}, 0, 0, 0, 1, 1},
      {"noise removal 7 x 7", ChainPurpose::Tool, {K::NoiseRemoval}, 0, 0, 0, 3, 3},
      {"sharpen", ChainPurpose::Tool, {K::Sharpen}, 0, 0, 0, 1, 1},
      {"a scan's bilevel chain", ChainPurpose::ScanBilevel, {K::Threshold, K::Despeckle}, 1, 24, 3, 1, 16},
      {"a scan's bilevel chain, fixed threshold", ChainPurpose::ScanBilevel, {K::Threshold, K::Despeckle}, 0, 24, 5, 1, 6},
      {"a scan's tone chain", ChainPurpose::ScanTone, all, 1, 24, 3, 2, 3},
      {"a tool pass with every filter", ChainPurpose::Tool, all, 1, 24, 3, 3, 3 + 1 + 12 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FilterSettings fs;
    fs.threshold.ThresholdingType = c.thresholdType;
    fs.threshold.AdaptiveWindowSize = c.window;
    fs.despeckle.SpeckWidth = c.speck;
    fs.noise.Level = c.noiseLevel;
    fs.sharpen.Level = 5;
    FilterChain chain = BuildFilterChain(c.purpose, c.on, fs, FilterTarget{IK_GREY, 37, nullptr, 8 * 37});
    ASSERT_TRUE(chain.Complete());
    ASSERT_FALSE(chain.Empty());
    EXPECT_EQ(chain.Delay(), c.delay);
  }
}

orbtest::Pixels RandomGrey(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  orbtest::Pixels p{width, height, 1, {}};
  p.data.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (auto& v : p.data) v = static_cast<uint8_t>(60 + rng() % 196);
  return p;
}

// The lines as a caller of the chain gets them: bands of `band` lines, the first Delay()
// lines given back dropped, the flush appended.
orbtest::Pixels Streamed(FilterChain& chain, const orbtest::Pixels& in, int band) {
  const size_t stride = in.Stride();
  orbtest::Pixels out{in.width, 0, in.channels, {}};
  std::vector<uint8_t> work = in.data;
  int64_t lead = chain.Delay();
  for (int y = 0; y < in.height; y += band) {
    const int n = std::min(band, in.height - y);
    uint8_t* lines = work.data() + static_cast<size_t>(y) * stride;
    chain.Process(lines, static_cast<size_t>(n) * stride);
    const int skip = static_cast<int>(std::min<int64_t>(lead, n));
    lead -= skip;
    out.data.insert(out.data.end(), lines + static_cast<size_t>(skip) * stride, lines + static_cast<size_t>(n) * stride);
  }
  std::vector<uint8_t> rest(static_cast<size_t>(chain.Delay()) * stride);
  const int64_t got = chain.Flush(rest.data(), rest.size());
  EXPECT_GE(got, 0);
  if (got > 0) out.data.insert(out.data.end(), rest.begin(), rest.begin() + static_cast<long>(got * static_cast<int64_t>(stride)));
  out.height = static_cast<int>(out.data.size() / stride);
  return out;
}

// The adaptive threshold followed by despeckle, on images taller and shorter than the two
// delays together: the caller's lines are the plain threshold and despeckle of the image,
// each in its place.
TEST(ChainDelay, ThresholdAndDespeckleGiveEveryLineInItsPlaceWhateverTheHeight) {
  struct Setting {
    int window, percent, speck;
  };
  int64_t blacks = 0;
  for (const Setting s : {Setting{3, 0, 6}, Setting{9, 5, 3}, Setting{25, 9, 2}}) {
    for (int height : {1, 3, 7, 8, 9, 40}) {
      const orbtest::Pixels in = RandomGrey(23, height, static_cast<unsigned>(height * 31 + s.window));
      const orbtest::Pixels want = orbtest::PlainDespeckle(orbtest::PlainAdaptiveThreshold(in, s.window, s.percent), s.speck);
      blacks += std::count(want.data.begin(), want.data.end(), 0);
      for (int band : {1, 4, height}) {
        SCOPED_TRACE("window " + std::to_string(s.window) + " speck " + std::to_string(s.speck) + " height " +
                     std::to_string(height) + " bands of " + std::to_string(band));
        FilterSettings fs;
        fs.threshold.ThresholdingType = 1;
        fs.threshold.AdaptiveWindowSize = s.window;
        fs.threshold.AdaptiveDynamic = s.percent;
        fs.despeckle.SpeckWidth = s.speck;
        FilterChain chain = BuildFilterChain(ChainPurpose::Tool, FilterSet{K::Threshold, K::Despeckle}, fs,
                                             FilterTarget{IK_GREY, 23, nullptr, 40 * 23});
        EXPECT_EQ(orbtest::FirstDifference(Streamed(chain, in, band), want), "");
      }
    }
  }
  EXPECT_GT(blacks, 0);
}

// Noise removal 3 x 3 by a plain loop: the median of nine with the first and last lines
// repeated outward; the end pixels of each line keep their values.
orbtest::Pixels PlainMedian3(const orbtest::Pixels& in) {
  orbtest::Pixels out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 1; x + 1 < in.width; ++x) {
      std::vector<uint8_t> v;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) v.push_back(in.At(x + dx, std::clamp(y + dy, 0, in.height - 1), 0));
      std::nth_element(v.begin(), v.begin() + 4, v.end());
      out.data[static_cast<size_t>(y) * out.Stride() + static_cast<size_t>(x)] = v[4];
    }
  return out;
}

// Noise removal and sharpen, each one line late, one after the other: sharpen sees the
// image's first line (filtered) at its top, not a line that carried nothing yet, on images
// taller and shorter than the two delays together.
TEST(ChainDelay, NoiseRemovalThenSharpenSeeTheImagesOwnFirstAndLastLines) {
  for (int level : {2, 6}) {
    for (int height : {1, 2, 3, 11, 40}) {
      const orbtest::Pixels in = RandomGrey(9, height, static_cast<unsigned>(height));
      const orbtest::Pixels want = orbtest::PlainSharpen(PlainMedian3(in), level);
      for (int band : {1, 4, height}) {
        SCOPED_TRACE("sharpen " + std::to_string(level) + " height " + std::to_string(height) + " bands of " +
                     std::to_string(band));
        FilterSettings fs;
        fs.noise.Level = 1;
        fs.sharpen.Level = level;
        FilterChain chain = BuildFilterChain(ChainPurpose::Tool, FilterSet{K::NoiseRemoval, K::Sharpen}, fs,
                                             FilterTarget{IK_GREY, 9});
        ASSERT_EQ(chain.Delay(), 2);
        EXPECT_EQ(orbtest::FirstDifference(Streamed(chain, in, band), want), "");
      }
    }
  }
}

}  // namespace
