// The image a simulated scanner delivers: one synthetic sheet rendered at the window's
// resolution, composition and bit depth, split into camera segments when the host
// stitches. Plain functions of the window and the tables, so the scanner's command
// handling uses them and they know nothing of it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orb::sim {

// The synthetic sheet: paper of a known size on a backing of another tone. Positions and
// sizes are in 1/1200 inch, measured from the scan line's left end and the start of the
// scan (the first line the scanner reads).
struct SheetPattern {
  int paperLeft = 1200;     // 1 inch in from the left end of the scan line
  int paperWidth = 12000;   // 10 inches
  int paperTop = 600;       // half an inch of backing before the paper
  int paperLength = 12000;  // 10 inches
  uint8_t backingGrey = 40;
  uint8_t paperGrey = 235;
};

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The sheet's colour at a point (1/1200 inch): backing outside the paper; on the paper a
// grid of solid colour blocks (one per inch square, [300, 900) of each inch in both
// directions) on a fine deterministic texture.
Rgb SheetColor(const SheetPattern& sheet, int64_t x, int64_t y);
// The colour of scan pixel (px, py) at the resolutions given, sampled at its centre;
// px and py count from the scan line's left end and the scan's first line.
Rgb SamplePixel(const SheetPattern& sheet, int xRes, int yRes, int64_t px, int64_t py);
// The solid block colours, in the order the grid uses them.
const std::array<Rgb, 6>& BlockColors();

// The parsed SET WINDOW block.
struct SimWindow {
  bool valid = false;
  int xRes = 0, yRes = 0;
  int upperLeftX = 0, upperLeftY = 0, width = 0, length = 0;
  int brightness = 0, threshold = 0, composition = 0, bitsPerPixel = 0, flags = 0, option = 0;
  uint8_t stitchAlign[4] = {};
  uint8_t cameraStitch = 0;
  uint8_t libraryStitches = 0;
  uint8_t vendor[6] = {};
  uint8_t vendorLast = 0;
  std::vector<uint8_t> raw;  // the 56 bytes as received
  // Where the window starts, in lines at its Y resolution from the scan's first line, and
  // how far apart (in such lines) the lines the scanner delivers are.
  int firstRow = 0;
  int rowPitch = 1;
};

// Camera segments of a delivered line: content pixels [contentStart, +length) as the
// camera sees them, displaced by `displacement` pixels.
struct SimSegment {
  int contentStart;
  int length;
  int displacement;
};

// The cameras of the scanner, for the segments of a window the host stitches.
struct SimCameras {
  int count = 0;
  int opticalDpi = 0;
  int pixelsAtOptical = 0;
  std::array<int, 5> seamShift{};
};

// The tone tables of red, green and blue, 12-bit values in.
using ToneTables = std::array<std::array<uint8_t, 4096>, 3>;

// Bytes of one delivered line of the window; 0 without a window.
uint32_t WindowLineBytes(const SimWindow& window);
// Lines of the window up to the end of the medium: the paper and the run-on after it
// (`runOn` in 1/1200 inch), at most the window's length.
int WindowLineCount(const SimWindow& window, const SheetPattern& sheet, int64_t runOn);
// The camera segments of the window's lines: one segment for the whole line unless the
// host asked for overlapping camera strips.
std::vector<SimSegment> CameraSegments(const SimWindow& window, const SimCameras& cameras);
// Line `line` of the window through the tone tables (and the colour table for an 8-bit
// palette window: 65536 entries, else empty).
std::vector<uint8_t> RenderWindowLine(const SimWindow& window, const SheetPattern& sheet,
                                      const std::vector<SimSegment>& segments,
                                      const ToneTables& tone,
                                      const std::vector<uint8_t>& colorTable, int line);

}  // namespace orb::sim
