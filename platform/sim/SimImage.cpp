/*
 * Renders a simulated scan from a fixed synthetic sheet. Sheet colours in 1/1200 inch are sampled
 * at each scan pixel's centre, passed through the window's brightness lift and tone tables, and
 * packed at the window's bit depth. WindowLineBytes and WindowLineCount size a scan,
 * CameraSegments maps output pixels to sheet positions per camera, and RenderWindowLine builds one
 * line from those. The functions keep no state, so the same window and tables always give the same
 * bytes.
 */
#include "platform/sim/SimImage.h"

#include <algorithm>
#include <cstring>

namespace orb::sim {

namespace {

constexpr std::array<Rgb, 6> kBlocks = {{{220, 30, 30},
                                         {30, 180, 60},
                                         {40, 60, 200},
                                         {230, 210, 40},
                                         {40, 200, 210},
                                         {200, 50, 180}}};

// Mixes two cell coordinates into 32 bits; the texture depends only on position, so repeated scans
// match.
uint32_t Hash(int64_t a, int64_t b) {
  uint64_t h = static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ULL ^
               (static_cast<uint64_t>(b) + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// Rounds toward minus infinity for b > 0: FloorDiv(-1, 2) is -1 where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

const std::array<Rgb, 6>& BlockColors() { return kBlocks; }

Rgb SheetColor(const SheetPattern& s, int64_t x, int64_t y) {
  const int64_t u = x - s.paperLeft;
  const int64_t v = y - s.paperTop;
  if (u < 0 || v < 0 || u >= s.paperWidth || v >= s.paperLength)
    return {s.backingGrey, s.backingGrey, s.backingGrey};
  // Inch cells and offsets within them; a block covers [300, 900) both ways. Example: cell (1, 2)
  // takes colour (1 + 4) % 6 = 5.
  const int64_t cu = u / 1200, cv = v / 1200, iu = u % 1200, iv = v % 1200;
  if (iu >= 300 && iu < 900 && iv >= 300 && iv < 900)
    return kBlocks[static_cast<size_t>((cu + 2 * cv) % 6)];
  // Texture cells are 24 units (1/50 inch). Three 6-bit hash slices each darken one channel by
  // 0..63 below paperGrey, floored at 0: 235 with a slice of 63 gives 172.
  const uint32_t h = Hash(u / 24, v / 24);
  auto tone = [&](uint32_t bits) {
    return static_cast<uint8_t>(std::max<int>(0, s.paperGrey - static_cast<int>(bits & 63)));
  };
  return {tone(h), tone(h >> 6), tone(h >> 12)};
}

Rgb SamplePixel(const SheetPattern& sheet, int xRes, int yRes, int64_t px, int64_t py) {
  // Centre of the pixel, in 1/1200 inch.
  const int64_t x = FloorDiv((2 * px + 1) * 600, xRes);
  const int64_t y = FloorDiv((2 * py + 1) * 600, yRes);
  return SheetColor(sheet, x, y);
}

// Sizes round up to whole bytes: width 101 gives 303 at 24 bits, 101 at 8, 51 at 4, and 13 at any
// other depth, treated as 1 bit.
uint32_t WindowLineBytes(const SimWindow& window) {
  if (!window.valid) return 0;
  const uint32_t w = static_cast<uint32_t>(window.width);
  switch (window.bitsPerPixel) {
    case 24: return 3 * w;
    case 8: return w;
    case 4: return (w + 1) / 2;
    default: return (w + 7) / 8;
  }
}

int WindowLineCount(const SimWindow& window, const SheetPattern& sheet, int64_t runOn) {
  if (!window.valid) return 0;
  // The medium ends after the paper plus the run-on.
  const int64_t end = int64_t{sheet.paperTop} + sheet.paperLength + runOn;
  // Rows to the end, rounded up at the Y resolution, less the rows before the window; then lines
  // of rowPitch rows, rounded up. Example: paperTop 600, paperLength 12000, runOn 0, yRes 300 give
  // 3150 lines at pitch 1, cut to the window's length.
  const int64_t rowsToEnd = (end * window.yRes + 1199) / 1200 - window.firstRow;
  const int pitch = std::max(window.rowPitch, 1);
  const int64_t linesToEnd = rowsToEnd > 0 ? (rowsToEnd + pitch - 1) / pitch : 0;
  return static_cast<int>(std::clamp<int64_t>(linesToEnd, 0, window.length));
}

std::vector<SimSegment> CameraSegments(const SimWindow& window, const SimCameras& cameras) {
  std::vector<SimSegment> segments;
  const int W = window.width;
  const int S = cameras.opticalDpi;
  const int xr = window.xRes;
  if (window.libraryStitches && cameras.count >= 2 && S > 0) {
    // The host asked for overlapping camera strips: every seam inside the window carries
    // `w` pixels of each camera beyond its boundary, 2w pixels in all per seam.
    const int w = xr * 40 / S;
    const int c = cameras.pixelsAtOptical / cameras.count;
    // Most seams first: t seams are accepted only if exactly t camera boundaries fall strictly
    // inside the width left after removing 2w per seam.
    for (int t = cameras.count - 1; t >= 0; --t) {
      const int content = W - 2 * w * t;
      if (content <= 0) continue;
      std::vector<int> bounds;
      for (int j = 1; j < cameras.count; ++j) {
        const int b = static_cast<int>(int64_t{j} * c * xr / S) - window.upperLeftX;
        if (b > 0 && b < content) bounds.push_back(b);
      }
      if (static_cast<int>(bounds.size()) != t) continue;
      int start = 0, displacement = 0;
      // Each segment ends w past its boundary, the next starts w before it, and each seam adds its
      // shift. Example: 2 cameras, 600 dpi, 14400 pixels, xRes 300, width 7240, upperLeftX 0: w =
      // 20, boundary 3600, segments {0, 3620, 0} and {3580, 3620, seamShift[0]}.
      for (int k = 0; k <= t; ++k) {
        const int end = k < t ? bounds[static_cast<size_t>(k)] + w : content;
        segments.push_back({start, end - start, displacement});
        if (k < t) {
          start = bounds[static_cast<size_t>(k)] - w;
          displacement += cameras.seamShift[static_cast<size_t>(std::min(k, 4))];
        }
      }
      break;
    }
  }
  // No stitching, or no seam count that fits: one segment for the whole line.
  if (segments.empty()) segments.push_back({0, W, 0});
  return segments;
}

std::vector<uint8_t> RenderWindowLine(const SimWindow& window, const SheetPattern& sheet,
                                      const std::vector<SimSegment>& segments,
                                      const ToneTables& tone,
                                      const std::vector<uint8_t>& colorTable, int line) {
  const uint32_t bytes = WindowLineBytes(window);
  // Zero-filled because 4-bit and 1-bit depths OR their pixels in.
  std::vector<uint8_t> out(bytes, 0);
  if (!window.valid) return out;
  const int bpp = window.bitsPerPixel;
  const int threshold = window.threshold ? window.threshold : 128;
  const bool palette = window.composition == 3 && colorTable.size() == 65536;
  // The window's brightness lifts (or lowers) every sample before the tone tables: 5, the
  // factory setting, leaves it as it is, each step above adds two levels of 255 (0, as the
  // service windows send, counts as 5).
  const int lift = window.brightness > 0 ? (window.brightness - 5) * 32 : 0;
  // Puts an 8-bit sample mid-step on the 12-bit scale, plus the lift: 235 becomes 3768, or 3832 at
  // brightness 7, clamped to 0..4095.
  auto in12 = [lift](uint8_t v) { return static_cast<size_t>(std::clamp(v * 16 + 8 + lift, 0, 4095)); };
  const int64_t py = int64_t{window.firstRow} + int64_t{std::max(window.rowPitch, 1)} * line;
  int x = 0;
  for (const auto& seg : segments) {
    for (int i = 0; i < seg.length; ++i, ++x) {
      if (x >= window.width) break;
      // x counts output pixels across segments while px follows the sheet, so overlapping segments
      // sample some columns twice.
      const int64_t px = int64_t{window.upperLeftX} + seg.contentStart + i + seg.displacement;
      const Rgb c = SamplePixel(sheet, window.xRes, window.yRes, px, py);
      // The tone tables take 12-bit values.
      const uint8_t r = tone[0][in12(c.r)];
      const uint8_t g = tone[1][in12(c.g)];
      const uint8_t b = tone[2][in12(c.b)];
      const uint8_t grey = static_cast<uint8_t>((c.r * 299 + c.g * 587 + c.b * 114) / 1000);
      const uint8_t toned = tone[1][in12(grey)];
      switch (bpp) {
        case 24:
          out[3 * static_cast<size_t>(x)] = r;
          out[3 * static_cast<size_t>(x) + 1] = g;
          out[3 * static_cast<size_t>(x) + 2] = b;
          break;
        case 8:
          out[static_cast<size_t>(x)] =
              palette ? colorTable[static_cast<size_t>((r >> 3) * 2048 + (g >> 2) * 32 + (b >> 3))]
                      : toned;
          break;
        case 4:
          out[static_cast<size_t>(x) / 2] |=
              static_cast<uint8_t>((toned >> 4) << (x % 2 ? 0 : 4));
          break;
        default:
          // 1 white, 0 black, most significant bit first.
          if (toned > threshold) out[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          break;
      }
    }
  }
  return out;
}

}  // namespace orb::sim
