/*
 * Checks the median noise-removal filter and the sharpen filter against plain definitions of what
 * they compute. StreamNoise and StreamSharpen feed an image in bands of lines, drop the first
 * Delay lines written back because they carry nothing yet, and append the lines Flush returns, so
 * each output line can be compared with a reference line built from clamped neighbours. Other
 * tests check the counter returned per call, how other image kinds and levels pass through, the
 * room Flush needs, and that the median networks pick the majority of 0/1 inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/ImageState.h"
#include "engine/filters/MedianNetworks.h"
#include "engine/filters/NoiseRemoval.h"
#include "engine/filters/Sharpen.h"

namespace {

using Image = std::vector<std::vector<uint8_t>>;

// Values are (rng() % levels) times the integer step 255 / (levels - 1); with the default 256
// levels the step is 1, so bytes cover 0..255.
Image RandomImage(size_t lines, size_t width, unsigned seed, int levels = 256) {
  std::mt19937 rng(seed);
  Image im(lines, std::vector<uint8_t>(width));
  for (auto& l : im)
    for (auto& b : l) b = static_cast<uint8_t>(rng() % static_cast<unsigned>(levels) * (255 / (levels - 1)));
  return im;
}

// Takes a copy so sorting leaves the caller's vector alone; for the odd sizes used here (3, 5, 7,
// 9), index size / 2 is the true middle, e.g. index 4 of 9.
uint8_t MedianOf(std::vector<uint8_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The filter's definition, written plainly: stream line j (0-based) filtered from the
// lines j - h .. j + h (lines above the top repeat the first line, lines below the bottom
// the last); its ends keep line j's own input values.
std::vector<uint8_t> ReferenceMedianLine(const Image& im, int j, int k, size_t bpp) {
  // Half-window: k 3, 5 and 7 give h 1, 2 and 3.
  int h = (k - 1) / 2;
  size_t W = im[0].size();
  size_t pixels = W / bpp;
  std::vector<uint8_t> out = im[static_cast<size_t>(j)];
  auto lineAt = [&](int y) -> const std::vector<uint8_t>& {
    return im[static_cast<size_t>(std::clamp(y, 0, static_cast<int>(im.size()) - 1))];
  };
  // Only pixels with h neighbours on both sides are filtered, e.g. 17 pixels at h 2 gives x 2..14;
  // a line narrower than k keeps every input value.
  for (size_t x = static_cast<size_t>(h); x + static_cast<size_t>(h) < pixels; ++x) {
    for (size_t c = 0; c < bpp; ++c) {
      // A 3 x 3 window takes the median of all nine values; wider windows take the median of each
      // row's median, which is not the full median (see the 5 x 5 case below).
      if (k == 3) {
        std::vector<uint8_t> v;
        for (int dy = -h; dy <= h; ++dy)
          for (int dx = -h; dx <= h; ++dx) v.push_back(lineAt(j + dy)[(x + static_cast<size_t>(dx)) * bpp + c]);
        out[x * bpp + c] = MedianOf(v);
      } else {
        std::vector<uint8_t> meds;
        for (int dy = -h; dy <= h; ++dy) {
          std::vector<uint8_t> v;
          for (int dx = -h; dx <= h; ++dx) v.push_back(lineAt(j + dy)[(x + static_cast<size_t>(dx)) * bpp + c]);
          meds.push_back(MedianOf(v));
        }
        out[x * bpp + c] = MedianOf(meds);
      }
    }
  }
  return out;
}

// By the zero-one principle, a comparator network that sorts every 0/1 input sorts every input, so
// all 2^n patterns are tried; the median is 1 exactly when ones outnumber zeros.
TEST(MedianNetworks, SortAllZeroOneInputs) {
  for (int n : {3, 5, 7}) {
    for (unsigned bits = 0; bits < (1u << n); ++bits) {
      std::vector<std::vector<uint8_t>> cols(static_cast<size_t>(n), std::vector<uint8_t>(1));
      std::vector<const uint8_t*> srcs;
      int ones = 0;
      for (int i = 0; i < n; ++i) {
        cols[static_cast<size_t>(i)][0] = (bits >> i) & 1;
        ones += (bits >> i) & 1;
        srcs.push_back(cols[static_cast<size_t>(i)].data());
      }
      // Starts at 9, outside 0/1, so an output that is never written fails the check.
      uint8_t out = 9;
      orb::MedianOfArrays(srcs.data(), n, &out, 1);
      EXPECT_EQ(out, ones > n / 2 ? 1 : 0) << n << " " << bits;
    }
  }
}

struct StreamResult {
  Image out;        // one output line per input line, in place
  // The value returned by each NoiseRemovalRows call, one per band.
  std::vector<int32_t> counters;
};

StreamResult StreamNoise(const Image& im, int level, int32_t kind, size_t bandLines) {
  orb::DescreenRecord r;
  r.Level = level;
  NoiseRemovalState st;
  size_t W = im[0].size();
  EXPECT_NE(NoiseRemovalInit(&st, &r, kind, W), nullptr);
  StreamResult res;
  // Lines a band gets back lag the lines put in by this many lines.
  int delay = NoiseRemovalDelay(&st);
  size_t fed = 0;
  for (size_t y = 0; y < im.size(); y += bandLines) {
    size_t n = std::min(bandLines, im.size() - y);
    std::vector<uint8_t> band;
    for (size_t i = 0; i < n; ++i) band.insert(band.end(), im[y + i].begin(), im[y + i].end());
    res.counters.push_back(NoiseRemovalRows(&st, band.data(), band.size()));
    // fed counts across all bands, so only the first delay lines of the whole stream are dropped,
    // not the first of each band.
    for (size_t i = 0; i < n; ++i, ++fed)
      if (static_cast<int>(fed) >= delay)
        res.out.emplace_back(band.begin() + static_cast<long>(i * W), band.begin() + static_cast<long>((i + 1) * W));
  }
  // Room for exactly the delay lines still held; Flush reports how many it wrote, and a -1 adds
  // nothing.
  std::vector<uint8_t> tail(static_cast<size_t>(delay) * W);
  int64_t got = NoiseRemovalFlush(&st, tail.data(), tail.size());
  for (int64_t i = 0; i < got; ++i)
    res.out.emplace_back(tail.begin() + static_cast<long>(static_cast<size_t>(i) * W),
                         tail.begin() + static_cast<long>(static_cast<size_t>(i + 1) * W));
  NoiseRemovalFree(&st);
  return res;
}

TEST(NoiseRemoval, MatchesDefinitionWithFlushForEveryLevelAndBanding) {
  for (int level : {1, 2, 3}) {
    for (int32_t kind : {IK_GREY, IK_RGB}) {
      size_t bpp = kind == IK_RGB ? 3 : 1;
      // Widths of 17 and 41 pixels give both short and long lines.
      for (size_t pixels : {size_t{17}, size_t{41}}) {  // shorter and longer than a vector
      Image im = RandomImage(23, pixels * bpp, static_cast<unsigned>(level * 10 + kind));
      // A band of 23 lines is the whole image in one call.
      for (size_t band : {1, 4, 23}) {
        StreamResult r = StreamNoise(im, level, kind, band);
        ASSERT_EQ(r.out.size(), im.size());
        for (size_t j = 0; j < im.size(); ++j)
          ASSERT_EQ(r.out[j], ReferenceMedianLine(im, static_cast<int>(j), 2 * level + 1, bpp))
              << "level " << level << " kind " << kind << " band " << band << " line " << j;
      }
      }
    }
  }
}

TEST(NoiseRemoval, MedianOfLineMediansAndLineDelay) {
  // A single white pixel in black is removed by 3 x 3.
  Image im(5, std::vector<uint8_t>(5, 0));
  im[2][2] = 255;
  StreamResult r = StreamNoise(im, 1, IK_GREY, 5);
  ASSERT_EQ(r.out.size(), 5u);
  for (size_t j = 0; j < 5; ++j) {
    EXPECT_EQ(r.out[j], ReferenceMedianLine(im, static_cast<int>(j), 3, 1));
    for (size_t x = 1; x < 4; ++x) EXPECT_EQ(r.out[j][x], 0) << j << "," << x;
  }

  // 5 x 5: three lines (0,0,0,255,255) and two white lines: the median of line medians is
  // 0 although 16 of 25 values are white.
  Image w(5, std::vector<uint8_t>(5, 255));
  w[0] = w[1] = w[2] = {0, 0, 0, 255, 255};
  EXPECT_EQ(ReferenceMedianLine(w, 2, 5, 1)[2], 0);
  orb::DescreenRecord rec;
  rec.Level = 2;
  NoiseRemovalState st;
  ASSERT_NE(NoiseRemovalInit(&st, &rec, IK_GREY, 5), nullptr);
  // All five lines go in as one band.
  std::vector<uint8_t> band;
  for (auto& l : w) band.insert(band.end(), l.begin(), l.end());
  // The counter starts at -(5 + 1) / 2 = -3 and rises by one per line, so five lines give 2.
  EXPECT_EQ(NoiseRemovalRows(&st, band.data(), band.size()), 2);  // -3 + 5
  // Band line 4 carries stream line 2.
  EXPECT_EQ(band[4 * 5 + 2], 0);
  NoiseRemovalFree(&st);

  // Counter: starts at -(k+1)/2, reaches 0 with stream line h.
  rec.Level = 3;
  ASSERT_NE(NoiseRemovalInit(&st, &rec, IK_GREY, 8), nullptr);
  std::vector<uint8_t> line(8, 9);
  std::vector<int32_t> cs;
  // Level 3 starts at -(7 + 1) / 2 = -4; each call with one line returns the counter after that
  // line.
  for (int i = 0; i < 5; ++i) cs.push_back(NoiseRemovalRows(&st, line.data(), 8));
  EXPECT_EQ(cs, (std::vector<int32_t>{-3, -2, -1, 0, 1}));
  NoiseRemovalFree(&st);
}

TEST(NoiseRemoval, OneLineImageAndRgbEnds) {
  Image one = RandomImage(1, 9, 3);
  // With one line, every row of the window clamps to that line.
  StreamResult r = StreamNoise(one, 1, IK_GREY, 1);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(r.out[0], ReferenceMedianLine(one, 0, 3, 1));

  Image rgb = RandomImage(3, 12, 4);  // 4 pixels
  orb::DescreenRecord rec;
  NoiseRemovalState st;
  ASSERT_NE(NoiseRemovalInit(&st, &rec, IK_RGB, 12), nullptr);
  std::vector<uint8_t> l0 = rgb[0];
  NoiseRemovalRows(&st, l0.data(), 12);
  // The first and last pixel of the 4-pixel RGB line, bytes 0..2 and 9..11, must keep their input
  // values.
  for (size_t b : {0u, 1u, 2u, 9u, 10u, 11u}) EXPECT_EQ(l0[b], rgb[0][b]);
  NoiseRemovalFree(&st);
}

TEST(NoiseRemoval, OtherKindsAndLevelsPassThrough) {
  for (auto [level, kind] : {std::pair{1, IK_PALETTE256}, {1, IK_BW}, {2, IK_BW_SAVED_AS_4}, {0, IK_GREY}, {4, IK_GREY}}) {
    orb::DescreenRecord rec;
    rec.Level = level;
    NoiseRemovalState st;
    ASSERT_NE(NoiseRemovalInit(&st, &rec, kind, 4), nullptr);
    // For kinds the filter does not work on, or levels 0 and 4, Rows returns the counter it
    // already held and leaves the band alone.
    int32_t before = st.counter;
    std::vector<uint8_t> band{0, 255, 0, 255, 255, 0, 255, 0, 1, 2, 3, 4};
    auto copy = band;
    EXPECT_EQ(NoiseRemovalRows(&st, band.data(), band.size()), before);
    EXPECT_EQ(band, copy);
    NoiseRemovalFree(&st);
  }
}

TEST(NoiseRemoval, LevelChangedAfterInitKeepsTheRingsWindow) {
  orb::DescreenRecord rec;
  rec.Level = 1;
  NoiseRemovalState st;
  ASSERT_NE(NoiseRemovalInit(&st, &rec, IK_GREY, 16), nullptr);
  // The ring is sized at init for a 3-line window, and the output below still matches the 3 x 3
  // definition after Level is raised.
  rec.Level = 3;  // would need a 7-line ring
  Image im = RandomImage(10, 16, 8);
  std::vector<uint8_t> band;
  for (auto& l : im) band.insert(band.end(), l.begin(), l.end());
  NoiseRemovalRows(&st, band.data(), band.size());
  EXPECT_EQ(std::vector<uint8_t>(band.begin() + 16 * 5, band.begin() + 16 * 6),
            ReferenceMedianLine(im, 4, 3, 1));
  // Level is read again on each call: at 0 the band and the counter stay as they were.
  rec.Level = 0;  // switched off: the band passes unchanged
  std::vector<uint8_t> more(16, 7);
  int32_t c = st.counter;
  EXPECT_EQ(NoiseRemovalRows(&st, more.data(), 16), c);
  EXPECT_EQ(more, std::vector<uint8_t>(16, 7));
  NoiseRemovalFree(&st);
}

TEST(NoiseRemoval, FlushNeedsRoom) {
  orb::DescreenRecord rec;
  rec.Level = 2;
  NoiseRemovalState st;
  ASSERT_NE(NoiseRemovalInit(&st, &rec, IK_GREY, 6), nullptr);
  // Three lines at level 2 leave two lines (12 bytes) to flush, so a 6-byte buffer gives -1.
  std::vector<uint8_t> band(6 * 3, 100);
  NoiseRemovalRows(&st, band.data(), band.size());
  std::vector<uint8_t> small(6);
  EXPECT_EQ(NoiseRemovalFlush(&st, small.data(), small.size()), -1);
  NoiseRemovalFree(&st);
}

// Sharpen by its definition: stream line j filtered against lines j-1, j, j+1.
std::vector<uint8_t> ReferenceSharpenLine(const Image& im, int j, int level, size_t bpp) {
  // Strength is level / 10, e.g. level 10 gives 1.0 and level -1 gives -0.1.
  double k = level * 10.0 / 100.0;
  size_t W = im[0].size();
  size_t n = im.size();
  auto at = [&](int y) -> const std::vector<uint8_t>& {
    return im[static_cast<size_t>(std::clamp(y, 0, static_cast<int>(n) - 1))];
  };
  std::vector<uint8_t> out = at(j);
  size_t pixels = W / bpp;
  // Only pixels with a left and a right neighbour are filtered; the line's end pixels keep line
  // j's values.
  for (size_t x = 1; x + 1 < pixels; ++x) {
    for (size_t c = 0; c < bpp; ++c) {
      int centre = at(j)[x * bpp + c];
      int s = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dy || dx) s += at(j + dy)[(x + static_cast<size_t>(dx)) * bpp + c];
      // d is truncated toward zero. Centre 100 with eight neighbours of 90: s - 8 x centre = -80,
      // so level 10 gives 100 + 80 = 180 and level -1 gives d = 8 and 92.
      int d = static_cast<int>((s - 8 * centre) * k);
      out[x * bpp + c] = static_cast<uint8_t>(std::clamp(centre - d, 0, 255));
    }
  }
  return out;
}

Image StreamSharpen(const Image& im, int level, int32_t kind, size_t bandLines) {
  orb::SharpenRecord rec;
  rec.Level = level;
  size_t W = im[0].size();
  // Width is in bytes, kind picks grey or RGB pixels.
  CSharpenLineFilter f(W, &rec, kind);
  EXPECT_TRUE(f.ok());
  Image out;
  size_t fed = 0;
  for (size_t y = 0; y < im.size(); y += bandLines) {
    size_t n = std::min(bandLines, im.size() - y);
    std::vector<uint8_t> band;
    for (size_t i = 0; i < n; ++i) band.insert(band.end(), im[y + i].begin(), im[y + i].end());
    f.Process(band.data(), band.size());
    for (size_t i = 0; i < n; ++i, ++fed)
      if (static_cast<int>(fed) >= f.Delay())
        out.emplace_back(band.begin() + static_cast<long>(i * W), band.begin() + static_cast<long>((i + 1) * W));
  }
  std::vector<uint8_t> tail(W);
  // Sharpen holds back one line, which Flush returns with a count of 1.
  if (f.Flush(tail.data(), tail.size()) == 1) out.push_back(tail);
  f.Free();
  return out;
}

TEST(Sharpen, MatchesDefinitionWithFlush) {
  for (int level = -10; level <= 10; ++level) {
    for (int32_t kind : {IK_GREY, IK_RGB}) {
      size_t bpp = kind == IK_RGB ? 3 : 1;
      Image im = RandomImage(9, 37 * bpp, static_cast<unsigned>(level + 50));
      for (size_t band : {1, 3, 9}) {
        Image out = StreamSharpen(im, level, kind, band);
        ASSERT_EQ(out.size(), im.size());
        for (size_t j = 0; j < im.size(); ++j) {
          std::vector<uint8_t> want = ReferenceSharpenLine(im, static_cast<int>(j), level, bpp);
          ASSERT_EQ(out[j], want) << "level " << level << " line " << j;
        }
      }
    }
  }
}

TEST(Sharpen, CentreWeightsAndLineDelay) {
  auto centre = [](int level) {
    orb::SharpenRecord rec;
    rec.Level = level;
    CSharpenLineFilter f(3, &rec, IK_GREY);
    std::vector<uint8_t> band{90, 90, 90, 90, 100, 90, 90, 90, 90};
    // The 3 x 3 band is three lines of three pixels; after three lines in, the returned count is
    // 1.
    int32_t c = f.Process(band.data(), band.size());
    EXPECT_EQ(c, 1);
    // Band line 2 carries stream line 1.
    return static_cast<int>(band[7]);
  };
  EXPECT_EQ(centre(10), 180);
  EXPECT_EQ(centre(-1), 92);
  EXPECT_EQ(centre(0), 100);

  orb::SharpenRecord rec;
  rec.Level = 10;
  // A two-pixel line has no inner pixel, so nothing is filtered and the band only comes back
  // shifted by one line.
  CSharpenLineFilter two(2, &rec, IK_GREY);
  std::vector<uint8_t> band{0, 255, 255, 0};
  EXPECT_EQ(two.Process(band.data(), 4), 0);
  // Nothing is filtered, and band line 1 carries stream line 0 whole.
  EXPECT_EQ(band, (std::vector<uint8_t>{0, 255, 0, 255}));

  // For IK_BW the call returns -2 and leaves the band unchanged.
  CSharpenLineFilter bw(4, &rec, IK_BW);
  std::vector<uint8_t> b4{0, 255, 0, 255};
  EXPECT_EQ(bw.Process(b4.data(), 4), -2);
  EXPECT_EQ(b4, (std::vector<uint8_t>{0, 255, 0, 255}));
}

}  // namespace
