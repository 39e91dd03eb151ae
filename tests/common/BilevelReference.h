// What the adaptive threshold and despeckle should make of a whole image, worked out apart
// from the filters, by plain loops over the rules the filters follow, each output line in the
// place of its own input line:
//
// Adaptive threshold with window setting `window` (made odd, at least 3: a) and percent k. A
// pixel p of line j is compared with the mean of a box of a x a: the a - 1 lines from
// j - a/2 + 1 to j + a/2 (lines outside the image count as 0, above the first as below the
// last) over 2h columns, h = (a + 1) / 2 (at most W): [0, x + h - 1] near the left end,
// [x - h, x + h - 1] inside, [W - 2h, W - 1] near the right end (columns past W count 0); the
// sum is divided by a x a. t = m - k x m / 100 (truncated, within a byte). p is dark when
// p <= t (and p < 255); after a dark pixel the next ones stay dark while p <= t + c / 2, c
// starting at 2 x (a / 2) and dropping by one for each pixel kept so; c carries over from
// line to line.
//
// Despeckle with speck size S: every 8-connected group of black (0) pixels whose box is at
// most S pixels wide and at most S + 1 lines high turns white; every other byte becomes 0
// (black) or 255 (white). Groups at the top and at the bottom of the image are judged alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/common/FilterEdgeReference.h"

namespace orbtest {

inline Pixels PlainAdaptiveThreshold(const Pixels& grey, int window, int percent) {
  const int a = std::max(window % 2 == 0 ? window + 1 : window, 3);
  const int W = grey.width, H = grey.height;
  const int h = std::min((a + 1) / 2, W);
  Pixels out = grey;
  int counter = 2 * (a / 2);
  std::vector<int64_t> column(static_cast<size_t>(std::max(W, 2 * h)), 0);
  for (int j = 0; j < H; ++j) {
    std::fill(column.begin(), column.end(), 0);
    for (int y = j - a / 2 + 1; y <= j + a / 2; ++y)
      if (y >= 0 && y < H)
        for (int x = 0; x < W; ++x) column[static_cast<size_t>(x)] += grey.At(x, y, 0);
    bool dark = false;
    for (int x = 0; x < W; ++x) {
      const int lo = x < h ? 0 : std::clamp(x - h, 0, std::max(W - 2 * h, 0));
      const int hi = x < h ? x + h - 1 : lo + 2 * h - 1;
      int64_t sum = 0;
      for (int c = lo; c <= hi && c < static_cast<int>(column.size()); ++c) sum += column[static_cast<size_t>(c)];
      const int64_t m = std::min<int64_t>(sum / (int64_t{a} * a), 255);
      const int t = std::clamp(static_cast<int>(static_cast<double>(m) - static_cast<double>(percent * m) / 100.0), 0, 255);
      const int p = grey.At(x, j, 0);
      uint8_t v = 255;
      if (p <= t && p < 255) {
        v = 0;
        dark = true;
        counter = 2 * (a / 2);
      } else if (dark) {
        if (p <= t + counter / 2) {
          v = 0;
          if (counter > 0) --counter;
        } else {
          dark = false;
          counter = 2 * (a / 2);
        }
      }
      out.data[static_cast<size_t>(j) * out.Stride() + static_cast<size_t>(x)] = v;
    }
  }
  return out;
}

inline Pixels PlainDespeckle(const Pixels& bw, int S) {
  const int W = bw.width, H = bw.height;
  Pixels out = bw;
  std::fill(out.data.begin(), out.data.end(), uint8_t{255});
  std::vector<uint8_t> seen(bw.data.size(), 0);
  auto index = [W](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x); };
  std::vector<std::pair<int, int>> stack, group;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (bw.At(x, y, 0) != 0 || seen[index(x, y)]) continue;
      stack.assign(1, {x, y});
      group.clear();
      seen[index(x, y)] = 1;
      int x0 = x, x1 = x, y0 = y, y1 = y;
      while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        stack.pop_back();
        group.push_back({cx, cy});
        x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= W || ny >= H || bw.At(nx, ny, 0) != 0 || seen[index(nx, ny)]) continue;
            seen[index(nx, ny)] = 1;
            stack.push_back({nx, ny});
          }
      }
      const bool speck = x1 - x0 + 1 <= S && y1 - y0 + 1 <= S + 1;
      if (!speck)
        for (const auto& [px, py] : group) out.data[index(px, py)] = 0;
    }
  return out;
}

// Mirror (each line's pixels in reverse order) and invert (255 - v) of a grey image.
inline Pixels Mirrored(Pixels p) {
  for (int y = 0; y < p.height; ++y) std::reverse(p.data.begin() + static_cast<long>(y) * p.width, p.data.begin() + static_cast<long>(y + 1) * p.width);
  return p;
}
inline Pixels Inverted(Pixels p) {
  for (auto& v : p.data) v = static_cast<uint8_t>(255 - v);
  return p;
}

// The share of pixels that differ (0 when the images are equal; 1 for different sizes).
inline double DifferentShare(const Pixels& a, const Pixels& b) {
  if (a.data.size() != b.data.size() || a.data.empty()) return 1.0;
  size_t n = 0;
  for (size_t i = 0; i < a.data.size(); ++i) n += a.data[i] != b.data[i];
  return static_cast<double>(n) / static_cast<double>(a.data.size());
}

}  // namespace orbtest
