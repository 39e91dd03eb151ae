// Paper extent and grey strip pre-scans: short low-resolution scans whose profiles give
// the paper's left edge and width.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "scanner_library/TrennicInternal.h"
#include "scanner_library/trennic.h"

namespace {

// Builds the 4097-byte table that LoadTrcTable sends. Entry 0 is 0, and entry k is (k-1)*255/4097
// rounded, clamped to 0..255. For example, k=1 gives 0, k=2049 gives 127 (127.47 rounded) and
// k=4097 gives 255 (254.94 rounded).
std::vector<unsigned char> ToneRamp() {
  std::vector<unsigned char> t(4097);
  t[0] = 0;
  for (int k = 1; k < 4097; ++k)
    t[static_cast<size_t>(k)] = static_cast<unsigned char>(
        std::clamp(static_cast<int>((k - 1) * 255.0 / 4097 + 0.5), 0, 255));
  return t;
}

// Mean of each 10-pixel block over `count` lines starting at `first`.
std::vector<double> Profile(const std::vector<unsigned char>& scan, int width, int first, int count) {
  // Pixels past the last full block of 10 are ignored: a 3930-pixel line gives 393 blocks and a
  // 3500-pixel line gives 350. The scan is read row-major at one byte per pixel, so lines first to
  // first+count-1 must lie inside it.
  const int blocks = width / 10;
  std::vector<double> p(static_cast<size_t>(blocks), 0.0);
  for (int b = 0; b < blocks; ++b) {
    double sum = 0;
    for (int y = first; y < first + count; ++y)
      for (int x = 10 * b; x < 10 * b + 10; ++x) sum += scan[static_cast<size_t>(y) * width + x];
    // Dividing by 10*count turns the block sum into the mean of a single pixel.
    p[static_cast<size_t>(b)] = sum / (10.0 * count);
  }
  return p;
}

// Walks the difference profile from `from` towards `to` (inclusive) and returns the first
// block that differs from the run it interrupts by more than the tolerance, confirmed by
// the next block differing too; -1 when there is none. The run value follows the profile
// while it stays within the tolerance.
int FindEdge(const std::vector<double>& diff, int from, int to, double tolerance) {
  const int step = from <= to ? 1 : -1;
  if (from < 0 || from >= static_cast<int>(diff.size())) return -1;
  // The run starts at the value of `from`, so `from` itself can never be reported as an edge.
  double run = diff[static_cast<size_t>(from)];
  for (int i = from; i != to + step; i += step) {
    if (i < 0 || i >= static_cast<int>(diff.size())) break;
    const double v = diff[static_cast<size_t>(i)];
    // A block that breaks the run but is not followed by another breaking block is skipped, and
    // the run is left unchanged. With tolerance 7 and run 10, the sequence 20, 12 is not an edge,
    // and the 12 then becomes the new run.
    if (std::abs(v - run) > tolerance) {
      const int next = i + step;
      // The confirming block may lie one step beyond `to`. A break at the very end of the array
      // has no next block, so it is never reported.
      if (next >= 0 && next < static_cast<int>(diff.size()) &&
          std::abs(diff[static_cast<size_t>(next)] - run) > tolerance)
        return i;
    } else {
      // Because the run follows each accepted value, a slow drift in the profile never counts as
      // an edge.
      run = v;
    }
  }
  return -1;
}

}  // namespace

bool CTrennic::GetPaperExtent(int* width, int* left, int stagingPosition) {
  return Guard(false, [&] {
    const bool twoCameras = info_.NumberOfCameras == 2;
    // The two-camera line width is used only when the NumberOfCameras value in info_ is exactly 2.
    // The tone ramp is loaded only when the capability is present.
    return GetPaperExtent(width, left, twoCameras, Has(orb::trennic::kCapPaperExtentRamp),
                          stagingPosition);
  });
}

bool CTrennic::GetPaperExtent(int* width, int* left, bool twoCameras, bool loadRamp,
                              int stagingPosition) {
  return Guard(false, [&] {
    // The large models scan by length: the model table says which, and how long.
    const int scanLength = paperExtentLength_;
    // A positive paperExtentLength_ switches to the length-driven scan and uses that value as its
    // length.
    return PaperExtentScan(width, left, scanLength > 0, scanLength, twoCameras, loadRamp,
                           stagingPosition);
  });
}

bool CTrennic::GetPaperExtent(int* width, int* left, int scanLength, bool loadRamp,
                              int stagingPosition) {
  return Guard(false, [&] {
    // This overload always scans by length. Here twoCameras matters nothing, because it only picks
    // the line width of the scan that is not length-driven.
    return PaperExtentScan(width, left, true, scanLength, false, loadRamp, stagingPosition);
  });
}

bool CTrennic::PaperExtentScan(int* width, int* left, bool lengthDriven, int scanLength,
                               bool twoCameras, bool loadRamp, int stagingPosition) {
  if (!width || !left) return RefuseArgument();
  if (!RequireOpen()) return false;
  // The length must exceed 340, so that the line of scanLength-100 pixels holds more than 24
  // blocks of 10.
  if (lengthDriven && scanLength <= 100 + 20 * 12) return false;
  AditionalSenseCodeType asc = ASC_NONE;
  // The scan proceeds only when the unit is ready and reports either no sense code or 0x0402. Any
  // other code returns false before anything is moved.
  if (!UnitReady(&asc) || (asc != 0 && asc != 0x0402)) return false;
  const short staging = static_cast<short>(stagingPosition);
  // The caller's staging position is saved in `staging`, and restore() puts it back on every exit
  // after this point.
  SetPaperStagingPosition(static_cast<short>(lengthDriven ? -100 : -75));
  auto restore = [&] { SetPaperStagingPosition(staging); };
  if (!SetObjectPosition(OBJECT_LOAD, 0)) {
    restore();
    return false;
  }
  const int lineWidth = lengthDriven ? scanLength - 100 : (twoCameras ? 3500 : 3930);
  const int lines = lengthDriven ? 200 : 100;
  WindowDescriptorType w{};
  w.XResolution = w.YResolution = 100;
  w.Width = lineWidth;
  w.Length = lines;
  w.Threshold = 128;
  w.ImageComposition = 2;
  w.BitsPerPixel = 8;
  w.Flags = 131;
  w.Vendor[4] = 48;
  // Every failure from here on restores staging and moves the object by -115 relative before
  // returning false.
  auto fail = [&] {
    restore();
    SetObjectPosition(OBJECT_MOVE_RELATIVE, -115);
    return false;
  };
  if (!SetWindow(w, 0, false)) return fail();
  SetFractionalSpeed(2);
  if (loadRamp) {
    std::vector<unsigned char> ramp = ToneRamp();
    LoadTrcTable(ramp.data());
  }
  if (!StartScan()) return fail();
  // The capacity is 2 MiB or 512 KiB. 3930*100 bytes fits in 512 KiB, and a length-driven line of
  // up to 10485 pixels (2097152/200) fits in 2 MiB.
  const size_t capacity = lengthDriven ? 2u << 20 : 512u << 10;
  const int total = lineWidth * lines;
  if (static_cast<size_t>(total) > capacity) return fail();
  std::vector<unsigned char> scan(capacity, 0);
  int got = 0;
  // The read loop makes at most 40 reads and carries on only while a read reports READ_NO_DATA.
  // Any other result ends the loop, and a short total fails.
  for (int attempt = 0; attempt < 40 && got < total; ++attempt) {
    DataTransferType rec{total - got, scan.data() + got, 0};
    const ReadCompleteType r = ReadDataIn(&rec);
    got += rec.ReturnedBytes;
    if (r != READ_NO_DATA) break;
  }
  if (got < total) return fail();

  const int paperLine = lengthDriven ? 160 : 80;
  const std::vector<double> reference = Profile(scan, lineWidth, 2, 5);
  const std::vector<double> paper = Profile(scan, lineWidth, paperLine, 10);
  std::vector<double> diff(reference.size());
  // The profile is paper minus reference, so blocks where the paper is absent stay near a steady
  // run and the paper's sides show up as breaks.
  for (size_t i = 0; i < diff.size(); ++i) diff[i] = paper[i] - reference[i];
  const int blocks = static_cast<int>(diff.size());
  // Block where the paper's middle is expected: 175 and 196 are half of 350 and 393 blocks, and
  // (scanLength-100)/20 is half the length-driven block count.
  const int centre = lengthDriven ? (scanLength - 100) / 20 : (twoCameras ? 175 : 196);

  struct Try {
    int left, right;
    bool valid;
  };
  std::vector<Try> tries;
  double tolerance = 7.0;
  // Six passes are made with tolerances of 7, 6.25, 5.5, 4.75, 4 and 3.25.
  for (int k = 0; k < 6; ++k, tolerance -= 0.75) {
    const int right = FindEdge(diff, blocks - 1, 11, tolerance);
    const int leftEdge = FindEdge(diff, 2, blocks / 2, tolerance);
    // A pass is valid when both edges are found, they are at least 61 blocks apart, and their
    // midpoint lies within 9.5 blocks of the centre (|l+r-2*centre| <= 19).
    const bool valid = right >= 11 && leftEdge >= 0 && right - leftEdge >= 61 &&
                       std::abs(leftEdge + right - 2 * centre) <= 19;
    tries.push_back({leftEdge, right, valid});
  }
  const Try* chosen = nullptr;
  // The first valid pass from tolerance 6.25 downward is preferred. The tolerance-7 pass is used
  // only when none of those is valid.
  for (size_t k = 1; k < tries.size() && !chosen; ++k)
    if (tries[k].valid) chosen = &tries[k];
  if (!chosen && tries[0].valid) chosen = &tries[0];
  // Once the data is read, staging is restored and the object is reloaded at 0, whether or not an
  // extent was found.
  restore();
  SetObjectPosition(OBJECT_LOAD, 0);
  if (!chosen) return false;
  // Block indices become pixels at 100 dpi. Left 5 and right 100 give width 970 and left 90 when
  // scanning by length, otherwise 950 and 50.
  if (lengthDriven) {
    *width = (chosen->right - chosen->left) * 10 + 20;
    *left = chosen->left * 10 + 40;
  } else {
    *width = (chosen->right - chosen->left) * 10;
    *left = chosen->left * 10;
  }
  return true;
}

bool CTrennic::GetGreyStripInfo(int* left, int* width, int stagingPosition, int minimumContrast,
                                int* meanLevel, int lines, bool loadRamp) {
  return Guard(false, [&] {
    if (!left || !width) return RefuseArgument();
    if (!RequireOpen()) return false;
    const bool series1 = info_.SeriesType == 1;
    // Series 1 scans 10500 pixels at 300 dpi, and other series scan 15720 pixels at 400 dpi. Both
    // take 40 lines of 24-bit colour.
    const int res = series1 ? 300 : 400;
    const int lineWidth = series1 ? 10500 : 15720;
    const int scanLines = 40;
    // Only the first 1 to 34 of the 40 lines are averaged, whatever `lines` asks for.
    const int averaged = std::clamp(lines, 1, 34);
    const short staging = static_cast<short>(stagingPosition);
    auto restore = [&] { SetPaperStagingPosition(staging); };
    WindowDescriptorType w{};
    w.XResolution = w.YResolution = res;
    w.Width = lineWidth;
    w.Length = scanLines;
    w.Threshold = 128;
    w.ImageComposition = 5;
    w.BitsPerPixel = 24;
    w.Flags = 131;
    if (!SetWindow(w, 0, false)) {
      restore();
      return false;
    }
    if (loadRamp) {
      std::vector<unsigned char> ramp = ToneRamp();
      LoadTrcTable(ramp.data());
    }
    if (!StartScan()) {
      restore();
      return false;
    }
    // At most 3*15720*40 = 1886400 bytes are needed, which fits in the 2 MiB buffer.
    const int total = 3 * lineWidth * scanLines;
    std::vector<unsigned char> scan(2u << 20, 0);
    int got = 0;
    for (int attempt = 0; attempt < 40 && got < total; ++attempt) {
      DataTransferType rec{total - got, scan.data() + got, 0};
      const ReadCompleteType r = ReadDataIn(&rec);
      got += rec.ReturnedBytes;
      if (r != READ_NO_DATA) break;
    }
    restore();
    if (got < total) return false;
    // Column means of the three channels over the lines averaged, in blocks of 10.
    const int blocks = lineWidth / 10;
    std::vector<double> level(static_cast<size_t>(blocks), 0.0);
    for (int b = 0; b < blocks; ++b) {
      double sum = 0;
      for (int y = 0; y < averaged; ++y)
        for (int x = 10 * b; x < 10 * b + 10; ++x)
          for (int c = 0; c < 3; ++c) sum += scan[(static_cast<size_t>(y) * lineWidth + x) * 3 + c];
      // Dividing by 30*averaged gives a mean over 10 pixels, 3 channels and the averaged lines.
      level[static_cast<size_t>(b)] = sum / (30.0 * averaged);
    }
    // Contrasts below 1 are raised to 1, so the tolerance is never zero.
    const double tol = std::max(1, minimumContrast);
    const int l = FindEdge(level, 0, blocks - 1, tol);
    // The right edge is found by walking back from the last block, and each edge must be confirmed
    // by the next block in its direction of walk.
    const int r = FindEdge(level, blocks - 1, 0, tol);
    // Left 20 and right 119 give left 200 and width (119-20+1)*10 = 1000 pixels, because the width
    // counts both edge blocks.
    if (l < 0 || r < l) return false;
    *left = l * 10;
    *width = (r - l + 1) * 10;
    if (meanLevel) {
      double sum = 0;
      // The optional mean level covers the edge blocks too and is rounded to the nearest integer.
      for (int b = l; b <= r; ++b) sum += level[static_cast<size_t>(b)];
      *meanLevel = static_cast<int>(sum / (r - l + 1) + 0.5);
    }
    return true;
  });
}
