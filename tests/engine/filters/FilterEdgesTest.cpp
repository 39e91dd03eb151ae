// Noise removal and sharpen/blur at the image's edges: each output line's end pixels are its
// own input line's values (not those of the line read h lines later), the last lines are
// filtered as the first ones are (the last line repeated below, never white), and images
// narrower than the window keep their pixels. The interior is checked against ImageMagick's
// median with edge virtual pixels and against a plain loop over the sharpen kernel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/ImageState.h"
#include "engine/filters/FilterChain.h"
#include "tests/common/FilterEdgeReference.h"

namespace {

using orb::BuildFilterChain;
using orb::ChainPurpose;
using orb::FilterChain;
using orb::FilterKind;
using orb::FilterSet;
using orb::FilterSettings;
using orbtest::Pixels;

class Scratch {
 public:
  Scratch() {
    std::string tmpl = ::testing::TempDir() + "orbedges.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    dir_ = made ? made : ::testing::TempDir();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// Smooth shading with noise on it and a few hard steps, so that medians and the kernel
// both have work at every line and column.
Pixels TestImage(int width, int height, int channels, unsigned seed) {
  std::mt19937 rng(seed);
  Pixels p{width, height, channels, {}};
  p.data.resize(p.Stride() * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        int v = (x * 7 + y * 3 + c * 60) % 200 + static_cast<int>(rng() % 56);
        if ((x / 5 + y / 4) % 3 == 0) v = 255 - v;
        p.data[static_cast<size_t>(y) * p.Stride() + static_cast<size_t>(x * channels + c)] = static_cast<uint8_t>(v);
      }
  return p;
}

// The image through a one-filter tool chain the way the apply pipeline runs it: bands of
// `bandLines`, the first Delay() lines given back dropped, Flush's lines appended.
Pixels ThroughChain(const Pixels& in, FilterKind kind, const FilterSettings& fs, size_t bandLines) {
  const int32_t imageKind = in.channels == 3 ? IK_RGB : IK_GREY;
  const size_t stride = in.Stride();
  FilterChain chain = BuildFilterChain(ChainPurpose::Tool, FilterSet{kind}, fs, {imageKind, stride});
  EXPECT_TRUE(chain.Complete());
  Pixels out{in.width, in.height, in.channels, {}};
  const size_t delay = static_cast<size_t>(chain.Delay());
  size_t given = 0;
  for (size_t y = 0; y < static_cast<size_t>(in.height); y += bandLines) {
    const size_t n = std::min(bandLines, static_cast<size_t>(in.height) - y);
    std::vector<uint8_t> band(in.data.begin() + static_cast<ptrdiff_t>(y * stride),
                              in.data.begin() + static_cast<ptrdiff_t>((y + n) * stride));
    chain.Process(band.data(), band.size());
    for (size_t i = 0; i < n; ++i, ++given)
      if (given >= delay)
        out.data.insert(out.data.end(), band.begin() + static_cast<ptrdiff_t>(i * stride),
                        band.begin() + static_cast<ptrdiff_t>((i + 1) * stride));
  }
  std::vector<uint8_t> tail(delay * stride);
  const int64_t got = chain.Flush(tail.data(), tail.size());
  EXPECT_GE(got, 0);
  out.data.insert(out.data.end(), tail.begin(), tail.begin() + static_cast<ptrdiff_t>(std::max<int64_t>(got, 0)) * static_cast<ptrdiff_t>(stride));
  return out;
}

// The same image held whole in memory (the display's previews).
Pixels ThroughProcessImage(const Pixels& in, FilterKind kind, const FilterSettings& fs) {
  FilterChain chain =
      BuildFilterChain(ChainPurpose::DetailPreview, FilterSet{kind}, fs, {in.channels == 3 ? IK_RGB : IK_GREY, in.Stride()});
  Pixels out = in;
  chain.ProcessImage(out.data.data(), in.Stride(), static_cast<size_t>(in.height));
  return out;
}

FilterSettings Noise(int level) {
  FilterSettings fs{};
  fs.noise.Level = level;
  return fs;
}

FilterSettings Sharp(int level) {
  FilterSettings fs{};
  fs.sharpen.Level = level;
  return fs;
}

struct Size {
  int width, height;
};

// Widths below, at and above the windows; heights of one line, of fewer lines than the
// largest window, and of a page's length.
const Size kSizes[] = {{1, 1}, {1, 3}, {1, 1500}, {2, 1}, {2, 3},  {2, 1500},
                       {9, 1}, {9, 3}, {9, 1500}, {37, 1}, {37, 3}, {37, 1500}};

TEST(FilterEdges, NoiseRemovalMatchesMagickMedianWithOwnEdges) {
  Scratch dir;
  for (int channels : {1, 3}) {
    for (const Size& s : kSizes) {
      const Pixels in = TestImage(s.width, s.height, channels, static_cast<unsigned>(s.width * 31 + s.height + channels));
      const std::string file = dir.File("in" + std::to_string(channels) + ".pnm");
      orbtest::WritePnm(file, in);
      for (int level : {1, 2, 3}) {
        const Pixels want = orbtest::MagickMedian(file, 2 * level + 1, in);
        ASSERT_FALSE(want.data.empty()) << "ImageMagick did not read " << file;
        const std::string what = std::to_string(s.width) + " x " + std::to_string(s.height) + " channels " +
                                 std::to_string(channels) + " window " + std::to_string(2 * level + 1) + ": ";
        for (size_t band : {size_t{1}, size_t{7}, size_t{4096}})
          EXPECT_EQ(orbtest::FirstDifference(ThroughChain(in, FilterKind::NoiseRemoval, Noise(level), band), want), "")
              << what << "band " << band;
        EXPECT_EQ(orbtest::FirstDifference(ThroughProcessImage(in, FilterKind::NoiseRemoval, Noise(level)), want), "")
            << what << "whole image";
      }
    }
  }
}

TEST(FilterEdges, SharpenMatchesPlainKernelWithOwnEdges) {
  for (int channels : {1, 3}) {
    for (const Size& s : kSizes) {
      const Pixels in = TestImage(s.width, s.height, channels, static_cast<unsigned>(s.width * 17 + s.height + channels));
      for (int level : {-10, -7, -1, 0, 3, 7, 10}) {
        const Pixels want = orbtest::PlainSharpen(in, level);
        const std::string what = std::to_string(s.width) + " x " + std::to_string(s.height) + " channels " +
                                 std::to_string(channels) + " level " + std::to_string(level) + ": ";
        for (size_t band : {size_t{1}, size_t{7}, size_t{4096}})
          EXPECT_EQ(orbtest::FirstDifference(ThroughChain(in, FilterKind::Sharpen, Sharp(level), band), want), "")
              << what << "band " << band;
        EXPECT_EQ(orbtest::FirstDifference(ThroughProcessImage(in, FilterKind::Sharpen, Sharp(level)), want), "")
            << what << "whole image";
      }
    }
  }
}

// A page at 300 dpi: 1001 x 1500, grey and colour; its last lines are filtered as its first.
TEST(FilterEdges, RealSizePage) {
  Scratch dir;
  for (int channels : {1, 3}) {
    const Pixels in = TestImage(1001, 1500, channels, 99u + static_cast<unsigned>(channels));
    const std::string file = dir.File("page.pnm");
    orbtest::WritePnm(file, in);
    for (int level : {channels == 1 ? 1 : 2, 3}) {
      const Pixels want = orbtest::MagickMedian(file, 2 * level + 1, in);
      ASSERT_FALSE(want.data.empty());
      EXPECT_EQ(orbtest::FirstDifference(ThroughChain(in, FilterKind::NoiseRemoval, Noise(level), 64), want), "")
          << "channels " << channels << " level " << level;
    }
    EXPECT_EQ(orbtest::FirstDifference(ThroughChain(in, FilterKind::Sharpen, Sharp(6), 64), orbtest::PlainSharpen(in, 6)), "")
        << "channels " << channels;
  }
}

// The pictures that came out wrong: a grey column of one pixel, an image of two pixels and
// one line, and a short column sharpened are given back as they are (no pixel has a full
// window across its line).
TEST(FilterEdges, NarrowImagesKeepTheirPixels) {
  const std::vector<Pixels> cases = {
      {1, 6, 1, {10, 20, 30, 40, 50, 60}},
      {2, 1, 1, {40, 200}},
      {1, 3, 1, {8, 53, 89}},
      {2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const Pixels& in : cases) {
    for (int level : {1, 2, 3})
      EXPECT_EQ(ThroughChain(in, FilterKind::NoiseRemoval, Noise(level), 1).data, in.data) << in.width << "x" << in.height;
    for (int level : {-10, 5, 10})
      EXPECT_EQ(ThroughChain(in, FilterKind::Sharpen, Sharp(level), 1).data, in.data) << in.width << "x" << in.height;
  }
}

// The kinds the filters do not work on (palette indexes, black and white) come through the
// chain unchanged, with no delay and nothing held back.
TEST(FilterEdges, OtherKindsPassUnchanged) {
  for (int32_t kind : {IK_PALETTE16, IK_PALETTE256, IK_BW}) {
    const Pixels in = TestImage(37, 5, 1, 5u);
    for (FilterKind f : {FilterKind::NoiseRemoval, FilterKind::Sharpen}) {
      FilterSettings fs = Noise(3);
      fs.sharpen.Level = 10;
      FilterChain chain = BuildFilterChain(ChainPurpose::Tool, FilterSet{f}, fs, {kind, in.Stride()});
      ASSERT_TRUE(chain.Complete());
      EXPECT_EQ(chain.Delay(), 0);
      std::vector<uint8_t> band = in.data;
      chain.Process(band.data(), band.size());
      EXPECT_EQ(band, in.data) << kind;
      std::vector<uint8_t> tail(in.Stride() * 3);
      EXPECT_EQ(chain.Flush(tail.data(), tail.size()), 0);
    }
  }
}

}  // namespace
