/*
 * Builds the Kelvane form of a scan plan. MakeKelvaneScanPlan runs the shared planning steps on
 * the ScanPlan in order (mode and area, software threshold, palette, output limits, outputs) and,
 * between them, fills the scanner's own fields beside it. ModeCodeFor, SpeedFor and BlockLinesFor
 * derive the mode code, the speed byte and the lines per read block. A failing step ends the plan
 * with no value, and its error is stored when the caller passed a slot.
 */
#include "scanning/kelvane/KelvaneScanPlan.h"

#include <algorithm>
#include <cstdint>

#include "scanning/kelvane/KelvaneModels.h"

namespace orb::kelvane {
namespace {

PlanError Fail(int id, std::string text = {}) { return PlanError{id, std::move(text)}; }

}  // namespace

// Maps colour modes 0 to 6 to the code sent to the scanner; any other mode gives -1. For example
// mode 3 on variant 0 gives 5 with model 92 and 1 with model 93, and mode 4 or 6 not scanned as
// grey gives 2.
int32_t ModeCodeFor(int32_t colourMode, bool greyForBilevel, const ScanSettingsRecord& s) {
  const bool v0 = s.ScannerVariant == 0;
  switch (colourMode) {
    case 0: case 1: case 2: return s.RgbControl ? 7 : 0;
    case 3: return (v0 && s.ModelCode <= 92) ? 5 : 1;
    case 4: return greyForBilevel ? ((v0 && s.ModelCode < 93) ? 5 : 1) : 2;
    case 5: return 1;
    case 6: return greyForBilevel ? 1 : 2;
    default: return -1;
  }
}

uint8_t SpeedFor(int32_t scanSpeed) {
  // Maps speeds 9 down to 1 onto 0 up to 4, two speeds per step, by truncating (9 - speed) * 0.5 +
  // 0.5: speed 8 gives 1.0 and so 1, speed 7 gives 1.5 and so 1, speed 1 gives 4.5 and so 4.
  return static_cast<uint8_t>(static_cast<int32_t>((9 - scanSpeed) * 0.5 + 0.5));
}

int32_t BlockLinesFor(int32_t sizeMode, int32_t height, int32_t lineBytes) {
  // Guards the division below. A line longer than kMaxBlockBytes also ends at 1 lines, through the
  // clamp.
  if (lineBytes <= 0) return 1;
  const int64_t image = int64_t{height} * lineBytes;
  int64_t lines;
  if (sizeMode != 0 && image >= 1 && image <= kMaxBlockBytes - 1)
    lines = height;  // a small image is read in one block
  else
    lines = kMaxBlockBytes / lineBytes;
  return static_cast<int32_t>(std::clamp<int64_t>(lines, 1, kMaxBlockLines));
}

std::optional<KelvanePlan> MakeKelvaneScanPlan(const ScanPlanInput& in, PlanError* error) {
  const ScanSettingsRecord& s = in.settings;
  const ScanToolRecords& t = in.tools;
  KelvanePlan k;
  ScanPlan& p = k.scan;
  auto fail = [&](PlanError e) -> std::optional<KelvanePlan> {
    if (error) *error = std::move(e);
    return std::nullopt;
  };

  PlanError stepError;
  if (!PlanModeAndArea(in, p, &stepError)) return fail(std::move(stepError));
  const int32_t mode = p.colourMode;

  // Every colour mode cuts the width to a multiple of 8 pixels.
  const AreaPixels pixels = PixelsOfArea(p);
  const int64_t height64 = pixels.height;
  // For example 1003 pixels become 1000, and 7 become 0, which the empty-area check refuses.
  int64_t width64 = pixels.width - pixels.width % 8;
  if (height64 > INT32_MAX / 3) return fail(TooLong(p.area.length, p.yDpi, INT32_MAX / 3));
  if (width64 < 8 || height64 < 1) return fail(Fail(kStrEmptyArea));
  p.widthPx = static_cast<int32_t>(width64);
  p.heightPx = static_cast<int32_t>(height64);

  const bool software = PlanSoftwareThreshold(in, p);
  const bool bilevelMode = (mode == 4 || mode == 6);
  // Bilevel modes are scanned as grey when the threshold is applied in software or
  // ThresholdingType is 2; otherwise the scanner thresholds itself and sends packed bits (mode
  // code 2).
  const bool greyForBilevel = software || t.threshold.ThresholdingType == 2;
  p.bilevel = bilevelMode;
  p.softwareThreshold = bilevelMode && software;
  p.scannedGrey = bilevelMode && greyForBilevel;
  p.greyRampPalette = (mode >= 3);
  p.paletteMode = (mode == 1 || mode == 2);
  k.modeCode = ModeCodeFor(mode, greyForBilevel, s);
  k.packedBits = k.modeCode == 2;
  const int32_t w = p.widthPx;
  if (mode == 0) {
    p.bitsPerSample = 8; p.samplesPerPixel = 3; p.bitsPerPixel = 24;
    p.lineBytes = 3 * w;
  } else {
    p.bitsPerSample = 8; p.samplesPerPixel = 1; p.bitsPerPixel = 8;
    p.lineBytes = w;
  }
  // Palette modes 1 and 2 still receive three bytes per pixel from the scanner, though the plan's
  // line holds one.
  k.scanLineBytes = p.paletteMode ? 3 * w : p.lineBytes;
  p.oneBitTransfer = k.packedBits;

  p.outputFormat = ScanOutputFormat(mode, s);
  if (p.outputFormat == 0) return fail(InvalidArgument(kStrDetailNoFormat));

  PlanPalette(in, p);
  k.leftOffsetModeToOne = s.SizeMode == 0;
  if (!PlanOutputLimits(s, p, &stepError)) return fail(std::move(stepError));

  // The scanner's parameters.
  const int32_t m = s.ModelCode;
  k.sendLeftOffset = IsPvLine(m) || IsRuLine(m) || IsPvkLine(m);
  const int32_t leftOffsetMode = k.leftOffsetModeToOne ? 1 : s.LeftOffsetMode;
  k.leftOffsetOn = leftOffsetMode != 1;
  k.gammaOffset = s.ScanBrightness;
  k.gammaLow = s.BlackLevel;
  k.gammaHigh = s.WhiteLevel;
  k.gamma = s.GammaRed;
  // MediaHandlingByte 1 gives 0; 0 gives 2 on model 84 and later, else 1; any other value gives 1.
  k.paperHandling = s.MediaHandlingByte == 1 ? 0 : (s.MediaHandlingByte == 0 && m >= 84 ? 2 : 1);
  k.sendThreshold = k.modeCode == 2;
  k.thresholdAdaptive = t.threshold.ThresholdingType == 1 ? 1 : 0;
  k.threshold = t.threshold.FixedThreshhold;
  k.thresholdWindow = t.threshold.AdaptiveWindowSize;
  k.thresholdDynamic = t.threshold.AdaptiveDynamic;
  k.speed = SpeedFor(s.ScanSpeed);
  k.startBeforeBuffers = m < 96 && !IsRuLine(m);
  k.linesPerBlock = BlockLinesFor(s.SizeMode, p.heightPx, k.scanLineBytes);

  PlanOutputs(t, greyForBilevel, p);
  return k;
}

}  // namespace orb::kelvane
