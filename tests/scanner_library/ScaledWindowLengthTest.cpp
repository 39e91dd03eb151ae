// Every read mode that turns the scanner's lines into others hands over exactly the lines
// the window asks for, whatever the resolution, the length and the lines a read asks for,
// and the lines at the window's end carry the pixels the line rules give them. The
// expected pixels are worked out here from the scanner's own lines (the simulator renders
// the sheet the library reads) by the rules written out apart from the library's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/scanner_library/TrennicFixture.h"

namespace orb::test {
namespace {

using Line = std::vector<uint8_t>;

int LineBytes(int pixels, int bits) {
  if (bits == 1) return (pixels + 7) / 8;
  return bits == 24 ? 3 * pixels : pixels;
}

int Bit(const Line& l, int x) { return (l[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1; }
void SetBit(Line& l, int x) { l[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8)); }

// Bilinear enlargement: each input line's lines lie between it and the next one; the last
// line, with no next one, gives its own lines from itself alone. The batch sizes follow the
// Y factor with its fraction carried from line to line.
std::vector<Line> Enlarged(const std::vector<Line>& in, int width, double xf, double yf, int bits) {
  const int outPixels = static_cast<int>(width * xf + 0.5);
  const int channels = bits == 24 ? 3 : 1;
  auto sample = [&](const Line& l, int x, int c) -> double {
    x = std::clamp(x, 0, width - 1);
    return bits == 1 ? Bit(l, x) : l[static_cast<size_t>(channels * x + c)];
  };
  std::vector<Line> out;
  double carry = 0;
  for (size_t k = 0; k < in.size(); ++k) {
    const Line& a = in[k];
    const bool last = k + 1 == in.size();
    const Line& b = last ? a : in[k + 1];
    const int n = static_cast<int>(yf + carry + 0.0001);
    carry = yf + carry - n;
    for (int i = 0; i < n; ++i) {
      const double dy = last ? 0.0 : i / yf - std::floor(i / yf);
      Line o(static_cast<size_t>(LineBytes(outPixels, bits)), 0);
      for (int j = 0; j < outPixels; ++j) {
        const double fx = j / xf;
        const int x0 = static_cast<int>(std::floor(fx));
        const double dx = fx - std::floor(fx);
        for (int c = 0; c < channels; ++c) {
          const double v = (1 - dy) * ((1 - dx) * sample(a, x0, c) + dx * sample(a, x0 + 1, c)) +
                           dy * ((1 - dx) * sample(b, x0, c) + dx * sample(b, x0 + 1, c));
          if (bits == 1) {
            if (v > 0.5) SetBit(o, j);
          } else {
            o[static_cast<size_t>(channels * j + c)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
          }
        }
      }
      out.push_back(std::move(o));
    }
  }
  return out;
}

// Half lines: L0, mean(L0, L1), L1, ...; the last line stands for itself twice.
std::vector<Line> HalfLines(const std::vector<Line>& in, int bits) {
  std::vector<Line> out;
  for (size_t k = 0; k < in.size(); ++k) {
    out.push_back(in[k]);
    if (k + 1 == in.size()) {
      out.push_back(in[k]);
      break;
    }
    Line m(in[k].size());
    for (size_t x = 0; x < m.size(); ++x)
      m[x] = bits == 1 ? in[k][x] & in[k + 1][x] : static_cast<uint8_t>((in[k][x] >> 1) + (in[k + 1][x] >> 1));
    out.push_back(std::move(m));
  }
  return out;
}

// Nearest source pixel and source line through the steps of ten thousandths.
std::vector<Line> DownScaled(const std::vector<Line>& in, int outPixels, int xStep, int yStep, int bits) {
  std::vector<Line> out;
  int lastNumber = -1;
  for (size_t s = 0; s < in.size(); ++s) {
    const int number = static_cast<int>(static_cast<int64_t>(s) * yStep / 10000);
    if (number == lastNumber) continue;
    lastNumber = number;
    Line o(static_cast<size_t>(LineBytes(outPixels, bits)), 0);
    for (int j = 0; j < outPixels; ++j) {
      const int e = static_cast<int>(static_cast<int64_t>(j) * xStep / 10000);
      if (bits == 1) {
        if (Bit(in[s], e)) SetBit(o, j);
      } else if (bits == 24) {
        std::copy_n(in[s].begin() + 3 * e, 3, o.begin() + 3 * j);
      } else {
        o[static_cast<size_t>(j)] = in[s][static_cast<size_t>(e)];
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

// Every pixel and every line twice.
std::vector<Line> Replicated(const std::vector<Line>& in, int width) {
  std::vector<Line> out;
  for (const Line& l : in) {
    Line d(static_cast<size_t>((width + 7) / 8), 0);
    for (int x = 0; x < width; ++x)
      if (Bit(l, x / 2)) SetBit(d, x);
    out.push_back(d);
    out.push_back(d);
  }
  return out;
}

struct Case {
  int dpi, bits, flags, width, length, linesPerRead;
  int mode;
};

std::string Name(const Case& c) {
  return std::to_string(c.dpi) + " dpi " + std::to_string(c.bits) + " bit" + (c.flags & 8 ? " flag 8" : "") + ", " +
         std::to_string(c.width) + " x " + std::to_string(c.length) + ", " + std::to_string(c.linesPerRead) +
         " a read";
}

class ScaledWindowLength : public TrennicFixture {
 protected:
  // The scan of `c` read to its end; `last` the final result.
  std::vector<Line> Scan(const Case& c, std::vector<Line>* scannerLines, ReadCompleteType* last) {
    WindowDescriptorType w{};
    w.XResolution = w.YResolution = c.dpi;
    w.Width = c.width;
    w.Length = c.length;
    w.Threshold = 128;
    w.ImageComposition = c.bits == 24 ? 5 : c.bits == 1 ? 0 : 2;
    w.BitsPerPixel = c.bits;
    w.Flags = c.flags;
    std::vector<Line> lines;
    EXPECT_TRUE(t().SetWindow(w, 0, false));
    EXPECT_EQ(t().GetReadMode(), c.mode);
    EXPECT_TRUE(t().StartScan());
    for (int i = 0; i < sim().DeliveredLineCount(); ++i) scannerLines->push_back(sim().RenderDeliveredLine(i));
    const int lineBytes = LineBytes(c.width, c.bits);
    Line block(static_cast<size_t>(lineBytes) * c.linesPerRead);
    for (int guard = 0; guard < 100000; ++guard) {
      DataTransferType rec{lineBytes * c.linesPerRead, block.data(), 0};
      *last = t().ReadData(&rec);
      EXPECT_EQ(rec.ReturnedBytes % lineBytes, 0);
      for (int at = 0; at + lineBytes <= rec.ReturnedBytes; at += lineBytes)
        lines.emplace_back(block.begin() + at, block.begin() + at + lineBytes);
      if (*last != READ_COMPLETE) break;
    }
    EXPECT_TRUE(t().StopScan());
    return lines;
  }
};

// Optical 400 dpi (the simulated TR6729). Above twice the optical resolution a window is
// enlarged both ways; between it, down-scaled from 600 or 800; flag 8 halves the lines the
// scanner sends (doubling 1-bit pixels too at twice the optical resolution).
TEST_F(ScaledWindowLength, EveryModeHandsOverTheWindowsLengthWithTheRightTail) {
  const Case cases[] = {
      {1000, 24, 131, 101, 400, 8, 3},  {1000, 24, 131, 101, 1000, 1, 3}, {1000, 24, 131, 61, 2500, 64, 3},
      {1200, 24, 131, 97, 1200, 7, 3},  {2000, 8, 131, 333, 1000, 5, 3},  {3000, 8, 131, 251, 50, 3, 3},
      {1000, 1, 131, 203, 333, 4, 3},   {1000, 8, 131, 1001, 9, 2, 3},    {700, 8, 131, 331, 999, 8, 2},
      {500, 24, 131, 101, 101, 3, 2},   {500, 1, 131, 203, 77, 1, 2},     {700, 24, 131, 97, 1001, 16, 2},
      {800, 1, 139, 203, 9, 1, 4},      {800, 1, 139, 203, 9, 2, 4},      {800, 1, 139, 640, 81, 3, 4},
      {800, 1, 139, 77, 10, 4, 4},      {300, 8, 139, 333, 101, 7, 3},    {300, 24, 139, 101, 1500, 8, 3},
      {300, 1, 139, 203, 33, 5, 3},     {800, 24, 131, 768, 7, 3, 1},     {600, 24, 131, 576, 13, 4, 1},
      {800, 24, 131, 769, 7, 3, 1},     {600, 24, 131, 577, 13, 4, 1},    {600, 24, 131, 578, 5, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c));
    std::vector<Line> in;
    ReadCompleteType last = READ_COMPLETE;
    std::vector<Line> got = Scan(c, &in, &last);
    EXPECT_EQ(last, READ_END_OF_MEDIUM);
    ASSERT_EQ(got.size(), static_cast<size_t>(c.length));
    ASSERT_FALSE(in.empty());
    std::vector<Line> want;
    const int S = 400;
    if (c.mode == 3 && !(c.flags & 8)) {
      const double fx = static_cast<double>(c.dpi) / S;
      const double xf = static_cast<double>(c.width) / static_cast<int>(c.width / fx);
      const double yf = static_cast<double>(c.length) / static_cast<int>(c.length / fx);
      want = Enlarged(in, static_cast<int>((c.width + 0.005) / xf), xf, yf, c.bits);
    } else if (c.mode == 3) {
      want = HalfLines(in, c.bits);
    } else if (c.mode == 2) {
      const int R = c.dpi < S + S / 2 ? S + S / 2 : 2 * S;
      const int xStep = static_cast<int>(static_cast<double>(R) / c.dpi * 10000);
      const int yStep = static_cast<int>(static_cast<double>(c.dpi) / R * 10000);
      std::vector<Line> wide = in;
      // Colour comes at the optical resolution across and is widened to R first.
      if (c.bits == 24)
        for (Line& l : wide) l = Widen(l, R == 2 * S);
      want = DownScaled(wide, c.width, xStep, yStep, c.bits);
    } else if (c.mode == 4) {
      want = Replicated(in, c.width);
    } else {
      // Widened across only, line for line, and cut to the window's width.
      EXPECT_EQ(in.size(), static_cast<size_t>(c.length));
      for (const Line& l : in) {
        Line w = Widen(l, c.dpi == 2 * S);
        EXPECT_GE(w.size(), 3u * c.width);
        w.resize(3u * c.width);
        want.push_back(std::move(w));
      }
    }
    ASSERT_GE(want.size(), got.size());
    want.resize(got.size());
    // Bits past a 1-bit line's last pixel are no pixels.
    if (c.bits == 1 && c.width % 8)
      for (auto* lines : {&want, &got})
        for (Line& l : *lines) l.back() &= static_cast<uint8_t>(0xFF << (8 - c.width % 8));
    // The window's last lines, the ones that used to go missing, first.
    for (size_t y = got.size(); y-- > got.size() - std::min<size_t>(got.size(), 12);)
      ASSERT_EQ(got[y], want[y]) << "line " << y << " of " << got.size();
    EXPECT_TRUE(got == want);
  }
}

// A window longer than the sheet ends with the sheet: the lines of the scanner's last line
// are still handed over, then the end of the medium, and never more than the window.
TEST_F(ScaledWindowLength, ASheetShorterThanTheWindowEndsWithItsLastLinesLines) {
  sim::SimScannerConfig cfg;
  cfg.sheet.paperTop = 0;
  cfg.sheet.paperLength = 1200;  // one inch
  Attach(cfg);
  const Case c{1000, 8, 131, 101, 4000, 8, 3};
  std::vector<Line> in;
  ReadCompleteType last = READ_COMPLETE;
  const std::vector<Line> got = Scan(c, &in, &last);
  EXPECT_EQ(last, READ_END_OF_MEDIUM);
  ASSERT_EQ(in.size(), 400u);  // an inch at 400 dpi
  const double xf = 101.0 / 40, yf = 4000.0 / 1600;
  const std::vector<Line> want = Enlarged(in, 40, xf, yf, 8);
  EXPECT_EQ(want.size(), 1000u);  // an inch at 1000 dpi
  EXPECT_TRUE(got == want) << got.size();
}

}  // namespace
}  // namespace orb::test
