// What noise removal and sharpen/blur should make of an image, worked out apart from the
// filters: the median by ImageMagick with "edge" virtual pixels (the first and last lines
// repeated outward, so the bottom lines are filtered as the top ones are), sharpen by a
// plain loop over its 3 x 3 kernel. Across a line, the pixels that no full window covers
// (h = (k - 1) / 2 at each end, all of a line narrower than the window) keep the input
// values of their own line.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/ProcessUtil.h"

namespace orbtest {

struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 1;  // 1 grey, 3 RGB
  std::vector<uint8_t> data;
  size_t Stride() const { return static_cast<size_t>(width) * static_cast<size_t>(channels); }
  uint8_t At(int x, int y, int c) const {
    return data[static_cast<size_t>(y) * Stride() + static_cast<size_t>(x * channels + c)];
  }
  const uint8_t* Line(int y) const { return data.data() + static_cast<size_t>(y) * Stride(); }
  bool operator==(const Pixels&) const = default;
};

// Writes `p` as a binary PGM (grey) or PPM (RGB) that ImageMagick reads.
inline void WritePnm(const std::filesystem::path& path, const Pixels& p) {
  std::ofstream out(path, std::ios::binary);
  out << (p.channels == 3 ? "P6\n" : "P5\n") << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
}

// An image file's pixels as ImageMagick reads them, `channels` 1 (gray) or 3 (rgb); empty data
// when ImageMagick gives back a different number of bytes than width x height says.
inline Pixels MagickPixels(const std::string& path, int channels, const std::string& op = "") {
  Pixels p;
  p.channels = channels;
  std::string size = ImageSize(path);
  if (std::sscanf(size.c_str(), "%d %d", &p.width, &p.height) != 2) return p;
  std::string bytes = Samples(path, channels == 3 ? "rgb" : "gray", op);
  if (bytes.size() == p.Stride() * static_cast<size_t>(p.height)) p.data.assign(bytes.begin(), bytes.end());
  return p;
}

// The pixels that no full window of half-width h covers across a line come from `input`.
inline void KeepEdgeColumns(Pixels& out, const Pixels& input, int h) {
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      if (x < h || x >= out.width - h || out.width <= 2 * h)
        for (int c = 0; c < out.channels; ++c)
          out.data[static_cast<size_t>(y) * out.Stride() + static_cast<size_t>(x * out.channels + c)] =
              input.At(x, y, c);
}

// Noise removal with a k x k window (k = 3, 5, 7) of the image file at `path`, by
// ImageMagick; `input` is that file's pixels (MagickPixels). 3 x 3 is the median of the nine
// values; the larger windows take the median of the k line medians, which is a median
// across each line followed by a median down.
inline Pixels MagickMedian(const std::string& path, int k, const Pixels& input) {
  const std::string n = std::to_string(k);
  const std::string op = k == 3 ? "-virtual-pixel edge -statistic Median 3x3"
                                : "-virtual-pixel edge -statistic Median " + n + "x1 -statistic Median 1x" + n;
  Pixels out = input;
  const std::string bytes = Samples(path, input.channels == 3 ? "rgb" : "gray", op);
  if (bytes.size() != input.data.size()) return Pixels{};
  out.data.assign(bytes.begin(), bytes.end());
  KeepEdgeColumns(out, input, (k - 1) / 2);
  return out;
}

// Sharpen (Level above 0) or blur (below 0) at `level` (-10..10): for each pixel with a full
// 3 x 3 window across its line, c its value and s the sum of its 8 neighbours (the lines
// above the first and below the last repeat those lines), d = (s - 8c) x Level / 10
// truncated toward zero, and the result is c - d within 0..255.
inline Pixels PlainSharpen(const Pixels& in, int level) {
  Pixels out = in;
  const double k = level * 10.0 / 100.0;
  auto at = [&](int x, int y, int c) { return int{in.At(x, std::clamp(y, 0, in.height - 1), c)}; };
  for (int y = 0; y < in.height; ++y)
    for (int x = 1; x + 1 < in.width; ++x)
      for (int c = 0; c < in.channels; ++c) {
        int s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) s += at(x + dx, y + dy, c);
        const int centre = at(x, y, c);
        const int d = static_cast<int>((s - 8 * centre) * k);
        out.data[static_cast<size_t>(y) * out.Stride() + static_cast<size_t>(x * in.channels + c)] =
            static_cast<uint8_t>(std::clamp(centre - d, 0, 255));
      }
  return out;
}

// The first position where two images differ, as "x y channel: got want" (empty when equal).
inline std::string FirstDifference(const Pixels& got, const Pixels& want) {
  if (got.width != want.width || got.height != want.height || got.channels != want.channels ||
      got.data.size() != want.data.size())
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " (" +
           std::to_string(got.data.size()) + " bytes) against " + std::to_string(want.width) + "x" +
           std::to_string(want.height) + " (" + std::to_string(want.data.size()) + " bytes)";
  for (size_t i = 0; i < got.data.size(); ++i)
    if (got.data[i] != want.data[i]) {
      const size_t line = i / got.Stride(), inLine = i % got.Stride();
      return "x " + std::to_string(inLine / static_cast<size_t>(got.channels)) + " y " + std::to_string(line) +
             " channel " + std::to_string(inLine % static_cast<size_t>(got.channels)) + ": " +
             std::to_string(got.data[i]) + " want " + std::to_string(want.data[i]);
    }
  return {};
}

}  // namespace orbtest
