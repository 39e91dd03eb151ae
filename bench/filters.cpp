// Throughput of the streaming filters on a band of a metre-wide 600 dpi scan
// (23622 pixels, 256 lines), fed in bands of 32 lines as the scan and tool pipelines do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <memory>
#include <vector>

#include "engine/ImageState.h"
#include "engine/filters/BWPoint.h"
#include "engine/filters/BWThreshold.h"
#include "engine/filters/FilterAdapters.h"
#include "engine/filters/FilterChain.h"
#include "engine/filters/BrightCont.h"
#include "engine/filters/SpotRemoval.h"
#include "engine/filters/Invert.h"
#include "engine/filters/Mirror.h"
#include "engine/filters/NoiseRemoval.h"
#include "engine/filters/Sharpen.h"
#include "engine/filters/ToneCurve.h"

namespace {

// 23622 pixels is one metre at 600 dpi (3937 hundredths of an inch times 6).
constexpr size_t kWidth = 23622;
constexpr size_t kLines = 256;
// kLines is a multiple of this, so ForBands covers the buffer in exactly 8 bands of 32 lines and
// never runs past its end.
constexpr size_t kBandLines = 32;

// A document-like grey or RGB band: paper with noise, ruled lines, text-like strokes and
// specks.
std::vector<uint8_t> MakeBand(size_t bpp) {
  // A fixed seed gives every run the same picture. The generator is drawn per pixel and not per
  // channel, so the grey and RGB bands show the same picture.
  std::mt19937 rng(42);
  const size_t W = kWidth * bpp;
  std::vector<uint8_t> v(W * kLines);
  for (size_t y = 0; y < kLines; ++y) {
    for (size_t x = 0; x < kWidth; ++x) {
      // Paper is 235 plus noise from -8 to +7, so 227 to 242.
      int base = 235 + static_cast<int>(rng() % 16) - 8;
      if (y % 64 == 10 || x % 1500 == 7) base = 40;                             // ruled lines
      // Strokes sit in alternate 24-line stripes, in the second 12-pixel cell of every five, on 2
      // of every 7 diagonals. For example, y=0 and x=12 gives cell 1 and (12+0)%7=5, so that pixel
      // stays paper.
      if ((y / 24) % 2 == 0 && (x / 12) % 5 == 1 && (x + y) % 7 < 2) base = 30;  // strokes
      // About one pixel in 2000 becomes a black speck, and this overrides a line or stroke.
      if (rng() % 2000 == 0) base = 0;                                            // specks
      // Each channel is offset by 3 per channel index, so RGB pixels are not pure grey. For
      // example, base 242 gives 242, 245 and 248, and the clamp caps values at 255.
      for (size_t c = 0; c < bpp; ++c)
        v[y * W + x * bpp + c] = static_cast<uint8_t>(std::clamp(base + static_cast<int>(c) * 3, 0, 255));
    }
  }
  return v;
}

const std::vector<uint8_t>& Grey() {
  // Built once on first use, when the argument to RunPasses is evaluated before the timed loop, so
  // building it never counts in a figure.
  static const std::vector<uint8_t> v = MakeBand(1);
  return v;
}
const std::vector<uint8_t>& Rgb() {
  static const std::vector<uint8_t> v = MakeBand(3);
  return v;
}
const std::vector<uint8_t>& Bilevel() {
  static const std::vector<uint8_t> v = [] {
    // Still one byte per pixel, but thresholded at 128 to 0 or 255, as the despeckle filter is fed
    // here.
    std::vector<uint8_t> b = Grey();
    for (auto& x : b) x = x < 128 ? 0 : 255;
    return b;
  }();
  return v;
}

// Runs `pass` (init, bands, flush, free over the whole band) once per iteration on a fresh
// copy of the source.
template <class Pass>
void RunPasses(benchmark::State& st, const std::vector<uint8_t>& src, Pass pass) {
  // The work buffer is allocated once. Every filter changes its band in place, so the source is
  // copied back each iteration with the timer paused, and every pass starts from the same pixels.
  std::vector<uint8_t> work(src.size());
  for (auto _ : st) {
    st.PauseTiming();
    std::memcpy(work.data(), src.data(), src.size());
    st.ResumeTiming();
    // W is bytes per line. For example, RGB gives 70866 bytes divided by 256 lines, that is 23622
    // times 3.
    pass(work.data(), src.size() / kLines);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  // Throughput counts the source bytes once per iteration, whatever the filter reads or writes
  // internally.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(src.size()));
}

template <class Fn>
void ForBands(uint8_t* data, size_t W, Fn fn) {
  // Each call gets the start of a band and its byte count, 32 lines times W.
  for (size_t y = 0; y < kLines; y += kBandLines) fn(data + y * W, kBandLines * W);
}

void BM_BrightCont(benchmark::State& st, int32_t kind) {
  orb::BrightContRecord r;
  r.Brightness = 10;
  r.Contrast = 30;
  RunPasses(st, kind == IK_RGB ? Rgb() : Grey(), [&](uint8_t* d, size_t W) {
    // The state is set up and freed inside the pass, so init and free are part of the timing.
    BrightContState s;
    BrightContInit(&s, &r, kind, nullptr);
    ForBands(d, W, [&](uint8_t* b, size_t n) { BrightContRows(&s, b, n); });
    BrightContFree(&s);
  });
}

void BM_BWPoint(benchmark::State& st, int32_t kind) {
  orb::BWPointRecord r;
  r.White = 220;
  r.Black = 50;
  RunPasses(st, kind == IK_RGB ? Rgb() : Grey(), [&](uint8_t* d, size_t W) {
    BWPointState s;
    BWPointInit(&s, &r, kind, nullptr);
    ForBands(d, W, [&](uint8_t* b, size_t n) { BWPointRows(&s, b, n); });
  });
}

void BM_ToneCurve(benchmark::State& st, int32_t kind) {
  orb::GammaRecord g = ToneCurveDefaults;
  // The defaults with the second point of curve 0 moved to (86, 120), so the tables are not an
  // identity.
  g.curves[0][1] = {86, 120};
  RunPasses(st, kind == IK_RGB ? Rgb() : Grey(), [&](uint8_t* d, size_t W) {
    ToneCurveState s;
    BuildToneCurveTables(&s, &g, kind, nullptr);
    ForBands(d, W, [&](uint8_t* b, size_t n) { ApplyToneCurveRow(&s, b, n); });
  });
}

void BM_Invert(benchmark::State& st, int32_t kind) {
  RunPasses(st, kind == IK_RGB ? Rgb() : Grey(), [&](uint8_t* d, size_t W) {
    // Invert keeps no state and works byte by byte on the band.
    ForBands(d, W, [&](uint8_t* b, size_t n) { InvertRow(b, n); });
  });
}

void BM_Mirror(benchmark::State& st, int32_t kind) {
  RunPasses(st, kind == IK_RGB ? Rgb() : Grey(), [&](uint8_t* d, size_t W) {
    MirrorState s;
    // Mirror is given the line width on every call, since it reverses pixels within each line of
    // the band.
    MirrorInit(&s, kind);
    ForBands(d, W, [&](uint8_t* b, size_t n) { MirrorRows(&s, b, n, W); });
  });
}

void BM_NoiseRemoval(benchmark::State& st, int32_t kind, int level) {
  orb::DescreenRecord r;
  r.Level = level;
  // The flush writes the lines the filter still holds into `tail`, which has room for 7 lines at
  // the RGB width whichever kind runs.
  std::vector<uint8_t> tail(7 * kWidth * 3);
  RunPasses(st, kind == IK_RGB ? Rgb() : Grey(), [&](uint8_t* d, size_t W) {
    NoiseRemovalState s;
    NoiseRemovalInit(&s, &r, kind, W);
    ForBands(d, W, [&](uint8_t* b, size_t n) { NoiseRemovalRows(&s, b, n); });
    NoiseRemovalFlush(&s, tail.data(), tail.size());
    NoiseRemovalFree(&s);
  });
}

void BM_Sharpen(benchmark::State& st, int32_t kind) {
  orb::SharpenRecord r;
  r.Level = 5;
  std::vector<uint8_t> tail(kWidth * 3);
  RunPasses(st, kind == IK_RGB ? Rgb() : Grey(), [&](uint8_t* d, size_t W) {
    CSharpenLineFilter f(W, &r, kind);
    ForBands(d, W, [&](uint8_t* b, size_t n) { f.Process(b, n); });
    // The sharpen flush gets room for one line at the RGB width.
    f.Flush(tail.data(), tail.size());
    f.Free();
  });
}

void BM_Threshold(benchmark::State& st, int type, bool hybrid) {
  orb::BWThresholdRecord r;
  r.ThresholdingType = type;
  r.DiffusionSerpentine = 1;
  r.DiffusionHybrid = hybrid;
  // Room for 64 grey lines for what the threshold still holds at the end.
  std::vector<uint8_t> tail(64 * kWidth);
  RunPasses(st, Grey(), [&](uint8_t* d, size_t W) {
    BWThresholdState s;
    // Init is given the line width and the band size in bytes, 32 lines times W.
    BWThresholdInit(&s, &r, W, kBandLines * W);
    ForBands(d, W, [&](uint8_t* b, size_t n) { BWThresholdRows(&s, b, n, W); });
    BWThresholdFlush(&s, tail.data(), tail.size());
    BWThresholdFree(&s);
  });
}

// Halftone: isolated dots every other pixel on every other line, tens of thousands of runs
// and components a line.
const std::vector<uint8_t>& Halftone() {
  static const std::vector<uint8_t> v = [] {
    // Starts all white, one byte per pixel.
    std::vector<uint8_t> b(kWidth * kLines, 255);
    for (size_t y = 0; y < kLines; y += 2)
      for (size_t x = (y / 2) % 2; x < kWidth; x += 2) b[y * kWidth + x] = 0;
    return b;
  }();
  return v;
}

void BM_Despeckle(benchmark::State& st, bool halftone) {
  orb::DespeckleRecord r;
  r.SpeckWidth = 5;
  // Seven lines at the one-byte width for the despeckle flush.
  std::vector<uint8_t> tail(7 * kWidth);
  RunPasses(st, halftone ? Halftone() : Bilevel(), [&](uint8_t* d, size_t W) {
    DespeckleState s;
    DespeckleInit(&s, &r, W);
    ForBands(d, W, [&](uint8_t* b, size_t n) { DespeckleRows(&s, b, n); });
    DespeckleFlush(&s, tail.data(), tail.size());
    DespeckleFree(&s);
  });
}

// The scan's whole tone chain on RGB bands: through the chain builder's contract, and wired
// by hand from the trios as the scan did before, to show what the contract costs.
orb::FilterSettings ToneChainSettings() {
  orb::FilterSettings fs;
  // Noise level 1, as in the rgb3 case, with the same tone values as the single-filter benchmarks.
  fs.noise.Level = 1;
  fs.sharpen.Level = 3;
  fs.toneCurve = ToneCurveDefaults;
  fs.toneCurve.curves[0][1] = {86, 120};
  fs.brightCont.Brightness = 10;
  fs.brightCont.Contrast = 30;
  fs.bwPoint.White = 220;
  fs.bwPoint.Black = 50;
  return fs;
}

void BM_ToneChain(benchmark::State& st, bool contract) {
  orb::FilterSettings fs = ToneChainSettings();
  using K = orb::FilterKind;
  // All seven kinds on; the hand-wired branch below runs them in this same order.
  const orb::FilterSet all{K::NoiseRemoval, K::Sharpen, K::Mirror, K::ToneCurve, K::BrightCont, K::BWPoint, K::Invert};
  RunPasses(st, Rgb(), [&](uint8_t* d, size_t W) {
    if (contract) {
      // The chain is built inside the pass, as the hand-wired states are, so both figures include
      // setup.
      orb::FilterChain chain = orb::BuildFilterChain(orb::ChainPurpose::ScanTone, all, fs, {IK_RGB, W});
      ForBands(d, W, [&](uint8_t* b, size_t n) { chain.Process(b, n); });
      // Leaves the pass here, so the chain path never reaches the hand-wired states.
      return;
    }
    NoiseRemovalState nr;
    NoiseRemovalInit(&nr, &fs.noise, IK_RGB, W);
    CSharpenLineFilter sh(W, &fs.sharpen, IK_RGB);
    MirrorState mi;
    MirrorInit(&mi, IK_RGB);
    ToneCurveState tc;
    BuildToneCurveTables(&tc, &fs.toneCurve, IK_RGB, nullptr);
    BrightContState bc;
    BrightContInit(&bc, &fs.brightCont, IK_RGB, nullptr);
    BWPointState bw;
    BWPointInit(&bw, &fs.bwPoint, IK_RGB, nullptr);
    ForBands(d, W, [&](uint8_t* b, size_t n) {
      NoiseRemovalRows(&nr, b, n);
      sh.Process(b, n);
      MirrorRows(&mi, b, n, W);
      ApplyToneCurveRow(&tc, b, n);
      BrightContRows(&bc, b, n);
      BWPointRows(&bw, b, n);
      InvertRow(b, n);
    });
    // Only the filters with a free function shown are released here.
    NoiseRemovalFree(&nr);
    sh.Free();
    BrightContFree(&bc);
  });
}

// A scan's point filters (mirror, tone curve, brightness/contrast) through the chain, which
// runs them in one fused pass, against the same filters one after the other.
void BM_ScanPointFilters(benchmark::State& st, bool fused) {
  const orb::FilterSettings fs = ToneChainSettings();
  using K = orb::FilterKind;
  const K kinds[] = {K::Mirror, K::ToneCurve, K::BrightCont};
  RunPasses(st, Rgb(), [&](uint8_t* d, size_t W) {
    const orb::FilterTarget target{IK_RGB, W};
    if (fused) {
      // The chain receives just these three kinds.
      orb::FilterChain chain =
          orb::BuildFilterChain(orb::ChainPurpose::ScanTone, orb::FilterSet{kinds[0], kinds[1], kinds[2]}, fs, target);
      ForBands(d, W, [&](uint8_t* b, size_t n) { chain.Process(b, n); });
      return;
    }
    std::vector<std::unique_ptr<orb::LineFilter>> filters;
    // Each kind becomes its own line filter, so every band is walked three times instead of once.
    for (K k : kinds) filters.push_back(orb::MakeLineFilter(k, fs, target));
    ForBands(d, W, [&](uint8_t* b, size_t n) {
      for (auto& f : filters) f->Process(b, n);
    });
  });
}

}  // namespace

// Each capture's name becomes the benchmark's suffix, and its values become the extra arguments,
// such as the image kind.
BENCHMARK_CAPTURE(BM_BrightCont, grey, IK_GREY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BrightCont, rgb, IK_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BWPoint, grey, IK_GREY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BWPoint, rgb, IK_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToneCurve, rgb, IK_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Invert, rgb, IK_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mirror, rgb, IK_RGB)->Unit(benchmark::kMillisecond);
// Levels 1 to 3 run as grey3, rgb3, rgb5 and rgb7.
BENCHMARK_CAPTURE(BM_NoiseRemoval, grey3, IK_GREY, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NoiseRemoval, rgb3, IK_RGB, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NoiseRemoval, rgb5, IK_RGB, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NoiseRemoval, rgb7, IK_RGB, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sharpen, grey, IK_GREY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sharpen, rgb, IK_RGB)->Unit(benchmark::kMillisecond);
// Thresholding types 0, 1 and 2 are run as fixed, adaptive and diffusion, and hybrid is diffusion
// with DiffusionHybrid set.
BENCHMARK_CAPTURE(BM_Threshold, fixed, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Threshold, adaptive, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Threshold, diffusion, 2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Threshold, hybrid, 2, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Despeckle, document, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Despeckle, halftone, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToneChain, trios, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToneChain, contract, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanPointFilters, one_by_one, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanPointFilters, fused, true)->Unit(benchmark::kMillisecond);
