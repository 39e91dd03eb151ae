/*
 * Turns a scan's settings and tool records into a ScanPlan: the colour mode, resolution and area,
 * the pixel geometry, output format, palette, in-scan filters, the scanner's window descriptor and
 * the ordered commands sent before the scan starts. MakeScanPlan drives the steps, and their order
 * matters. PlanModeAndArea comes first, then geometry, then PlanPalette (which sets paletteMode),
 * then PlanOutputLimits (which may shrink heightPx before the window takes it), and last
 * PlanOutputs, whose filter choice reads paletteMode, bilevel and scannedGrey. A failure returns
 * nullopt or false, with a PlanError written through the caller's pointer. ApplyPlanToSettings
 * later writes the area and threshold results back into the settings.
 */
#include "scanning/ScanPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orb {
namespace {

// Positions of the nineteen window values, in the order the scanner library takes them.
enum WindowSlot {
  // kSlots counts the slots and sizes the array that MakeScanPlan fills and ToWindow copies.
  kXRes, kYRes, kUlx, kUly, kWidth, kLength, kBrightness, kThreshold, kComposition, kBpp,
  kFlags, kOption, kVendor1, kVendor2, kVendor3, kVendor4, kVendor5, kVendor6, kLast,
  kSlots
};

// Copies each slot into its named descriptor field. Slots MakeScanPlan never sets stay zero
// because its array is value-initialised.
WindowDescriptorType ToWindow(const std::array<int32_t, kSlots>& v) {
  WindowDescriptorType w{};
  w.XResolution = v[kXRes];
  w.YResolution = v[kYRes];
  w.UpperLeftX = v[kUlx];
  w.UpperLeftY = v[kUly];
  w.Width = v[kWidth];
  w.Length = v[kLength];
  w.Brightness = v[kBrightness];
  w.Threshold = v[kThreshold];
  w.ImageComposition = v[kComposition];
  w.BitsPerPixel = v[kBpp];
  w.Flags = v[kFlags];
  w.Option = v[kOption];
  w.Vendor[0] = v[kVendor1];
  w.Vendor[1] = v[kVendor2];
  w.Vendor[2] = v[kVendor3];
  w.Vendor[3] = v[kVendor4];
  w.Vendor[4] = v[kVendor5];
  w.Vendor[5] = v[kVendor6];
  w.VendorLast = v[kLast];
  return w;
}

// The output-format codes that PlanOutputLimits holds to the JPEG height limit.
bool IsJpegCode(uint32_t code) { return code == 2 || code == 0x40004; }

PlanError Fail(int id, std::string text = {}) { return PlanError{id, std::move(text)}; }

}  // namespace

// Aggregate initialisation is positional, so this order must follow the member order of
// ScanToolRecords.
ScanToolRecords ScanToolRecordsOf(const SettingsStore& s) {
  return ScanToolRecords{s.threshold, s.toneCurve, s.brightCont, s.bwPoint, s.noise,
                         s.sharpen,   s.mirror,    s.invert,     s.despeckle};
}

// Index 0 means the typed text; any other index picks a list entry. An unusable entry leaves the
// text empty, atoi gives 0, and PlanModeAndArea rejects that as no resolution. Example: list
// {"100", "", "300"} with index 2 finds entry 1 empty, so the result is 0. A text such as "300
// dpi" gives 300.
int32_t ScanResolution(const ScanPlanInput& in) {
  const ScanSettingsRecord& s = in.settings;
  std::string text;
  if (s.ResolutionIndex != 0) {
    // Entries past the first empty one do not exist.
    int32_t idx = s.ResolutionIndex;
    // The loop includes idx itself, so choosing an empty entry also gives 0; a negative or
    // out-of-range index gives 0 too.
    if (idx > 0 && static_cast<size_t>(idx) < in.resolutionList.size()) {
      bool ended = false;
      for (int32_t i = 0; i <= idx; ++i)
        if (in.resolutionList[i].empty()) ended = true;
      if (!ended) text = in.resolutionList[idx];
    }
  } else {
    text = TextField(s.ResolutionText);
  }
  return static_cast<int32_t>(std::atoi(text.c_str()));
}

// A mode outside 0..6 gives 0, which MakeScanPlan treats as no format.
uint32_t ScanOutputFormat(int32_t colourMode, const ScanSettingsRecord& s) {
  if (colourMode < 0 || colourMode > 6) return 0;
  return ChosenOutputFormat(s, colourMode);
}

// SizeMode 0 takes the measured automatic area, 2 takes the custom values, and any other value
// takes a paper-size entry, whose width and length swap in landscape. The error is written only
// when the pointer is non-null.
std::optional<ScanArea> ResolveScanArea(const ScanPlanInput& in, PlanError* error) {
  const ScanSettingsRecord& s = in.settings;
  ScanArea a;
  if (s.SizeMode == 0) {
    if (!in.autoArea) {
      if (error) *error = Fail(kStrEmptyArea, "no automatic width measured");
      return std::nullopt;
    }
    a = *in.autoArea;
    a.top = in.autoArea->top;
  } else if (s.SizeMode == 2) {
    a.width = static_cast<int16_t>(s.CustomWidth);  // the custom width travels as 16 bits
    a.length = s.CustomLength;
    a.left = s.AreaLeft;
    a.top = s.AreaTop;
  } else {
    if (s.PaperSizeIndex < 0 || static_cast<size_t>(s.PaperSizeIndex) >= in.paperSizes.size()) {
      if (error) *error = InvalidArgument(kStrDetailInvalidArgument);
      return std::nullopt;
    }
    const _WINDOWSIZES& e = in.paperSizes[s.PaperSizeIndex];
    a.width = e.Width;
    a.length = e.Length;
    a.left = e.Left;
    a.top = e.Top;
    if (s.Landscape != 0) std::swap(a.width, a.length);
  }
  return a;
}

// Area values are hundredths of an inch, so dpi / 100 times a distance gives pixels, truncated.
// Example: 300 dpi over 850 hundredths gives 2550 pixels.
AreaPixels PixelsOfArea(const ScanPlan& p) {
  return {static_cast<int64_t>(p.xDpi / 100.0 * (int64_t{p.areaRight} - p.areaLeft)),
          static_cast<int64_t>(p.yDpi / 100.0 * p.area.length)};
}

bool PlanModeAndArea(const ScanPlanInput& in, ScanPlan& p, PlanError* error) {
  const ScanSettingsRecord& s = in.settings;
  auto fail = [&](PlanError e) {
    if (error) *error = std::move(e);
    return false;
  };
  const int32_t mode = s.ColourMode;
  // Only the modes this family has a geometry for; anything else would build a window from
  // undefined values.
  if (mode < 0 || mode > 6) return fail(InvalidArgument(kStrDetailColourMode));
  p.colourMode = mode;

  p.xDpi = p.yDpi = ScanResolution(in);
  if (p.xDpi <= 0) return fail(InvalidArgument(kStrDetailNoResolution));

  PlanError areaError;
  auto area = ResolveScanArea(in, &areaError);
  if (!area) return fail(areaError);
  p.area = *area;

  // Write-back values of the area.
  p.customWidth = p.area.width;
  p.areaLeft = p.area.left;
  // The sums are taken in 64 bits so that left + width cannot overflow. The right edge stops at
  // MaxWidth: left 100, width 900 and MaxWidth 850 give a right edge of 850.
  p.areaRight = std::min<int64_t>(int64_t{p.area.left} + p.area.width, s.MaxWidth);
  p.areaTop = p.area.top;
  p.areaBottom = static_cast<int32_t>(
      std::min<int64_t>(int64_t{p.area.top} + p.area.length, INT32_MAX));
  p.customLength = p.area.length;
  // An area the cap leaves empty (left at or past MaxWidth) fails here as an empty area.
  if (int64_t{p.areaRight} - p.areaLeft < 1 || int64_t{p.areaBottom} - p.areaTop < 1)
    return fail(Fail(kStrEmptyArea));
  return true;
}

// Tone filters apply only in modes 0, 3 and 5, mirror and invert in any mode, the threshold only
// when a bilevel scan arrives as grey, and despeckle only on bilevel scans. This must run after
// PlanPalette and the geometry, whose flags it reads.
void ChooseInScanFilters(const ScanToolRecords& t, ScanPlan& p) {
  const int32_t mode = p.colourMode;
  const bool toneMode = (mode == 0 || mode == 3 || mode == 5);
  if (t.noise.enabled && toneMode) p.inScanFilters |= kFilterNoiseRemoval;
  if (t.sharpen.enabled && toneMode) p.inScanFilters |= kFilterSharpen;
  if (t.mirror.enabled) p.inScanFilters |= kFilterMirror;
  if (t.toneCurve.enabled && toneMode) p.inScanFilters |= kFilterToneCurve;
  if (t.brightCont.enabled && toneMode) p.inScanFilters |= kFilterBrightCont;
  if (t.bwPoint.enabled && toneMode) p.inScanFilters |= kFilterBWPoint;
  // Palette lines hold indices: inverting them would pick unrelated colours, so palette scans
  // invert their palette instead.
  if (t.invert.enabled) {
    if (p.paletteMode)
      p.paletteFilters |= kFilterInvert;
    else
      p.inScanFilters |= kFilterInvert;
  }
  if (p.scannedGrey) p.inScanFilters |= kFilterThreshold;
  if (t.despeckle.enabled && p.bilevel) p.inScanFilters |= kFilterDespeckle;
}

std::optional<ScanPlan> MakeScanPlan(const ScanPlanInput& in, PlanError* error) {
  const ScanSettingsRecord& s = in.settings;
  const ScanToolRecords& t = in.tools;
  ScanPlan p;
  auto fail = [&](PlanError e) -> std::optional<ScanPlan> {
    if (error) *error = std::move(e);
    return std::nullopt;
  };

  PlanError stepError;
  if (!PlanModeAndArea(in, p, &stepError)) return fail(std::move(stepError));
  const int32_t mode = p.colourMode;

  const AreaPixels pixels = PixelsOfArea(p);
  const int64_t height64 = pixels.height;
  int64_t width64 = pixels.width;
  // Only the height is checked against the 32-bit limit here, because the lines are counted in
  // int32.
  if (height64 > INT32_MAX) return fail(TooLong(p.area.length, p.yDpi, INT32_MAX));

  // The scanner-type 0 case at 800 dpi below can still turn software thresholding back off.
  bool software = PlanSoftwareThreshold(in, p);

  const bool bilevelMode = (mode == 4 || mode == 6);
  // Example with an optical resolution of 1200: 301 to 1200 dpi is in band, 300 is not.
  const bool inBand = s.ScannerType == 1 && s.HighResWindow != 0 &&
                      s.OpticalDpi / 4 < p.xDpi && p.xDpi <= s.OpticalDpi;
  // 139 is taken only when this mode's high-resolution setting applies; otherwise the flags stay
  // 131.
  int32_t flags = 131;
  switch (mode) {
    case 0: if (inBand && s.HighResRgb) flags = 139; break;
    case 3: case 5: if (inBand && s.HighResGrey) flags = 139; break;
    case 4: if (inBand && s.HighResBilevel) flags = 139; break;
    case 6:
      if (inBand && s.HighResBilevel) flags = 139;
      if (s.ScannerType == 0 && s.HighResWindow && s.HighResBilevel && p.xDpi == 800) {
        flags = 139;
        software = false;  // the scanner thresholds at this resolution
      }
      break;
    default: break;
  }
  p.softwareThreshold = bilevelMode && software;
  // This uses software after the 800 dpi override, so a bilevel scan the scanner thresholds is
  // taken as 1 bit unless ThresholdingType is 2.
  const bool greyForBilevel = software || t.threshold.ThresholdingType == 2;

  // Geometry by colour mode.
  if (mode == 0) {
    // Width rounds down to a multiple of 12 pixels in colour and 16 otherwise; 2550 becomes 2544
    // either way.
    width64 -= width64 % 12;
    p.bitsPerSample = 8; p.samplesPerPixel = 3; p.bitsPerPixel = 24;
  } else {
    width64 -= width64 % 16;
    p.bitsPerSample = 8; p.samplesPerPixel = 1; p.bitsPerPixel = 8;
  }
  if (width64 < 1 || height64 < 1) return fail(Fail(kStrEmptyArea));
  p.widthPx = static_cast<int32_t>(width64);
  p.heightPx = static_cast<int32_t>(height64);
  p.lineBytes = static_cast<int32_t>(mode == 0 ? 3 * width64 : width64);
  p.greyRampPalette = (mode == 3 || mode == 5 || bilevelMode);
  p.bilevel = bilevelMode;
  p.scannedGrey = bilevelMode && greyForBilevel;

  p.outputFormat = ScanOutputFormat(mode, s);
  if (p.outputFormat == 0) return fail(InvalidArgument(kStrDetailNoFormat));

  PlanPalette(in, p);
  // This may lower heightPx, and the window length below is taken after it.
  if (!PlanOutputLimits(s, p, &stepError)) return fail(std::move(stepError));

  // The window.
  std::array<int32_t, kSlots> w{};
  w[kXRes] = p.xDpi;
  w[kYRes] = p.yDpi;
  // Rounded to the nearest pixel: 300 dpi with a left edge of 50 gives 150. Automatic size or
  // LeftOffsetMode 1 turns a zero offset into 1, while a user size with LeftOffsetMode 0 always
  // sends 0.
  int32_t ulx = static_cast<int32_t>(p.xDpi / 100.0 * p.areaLeft + 0.5);
  if (ulx == 0 && (s.SizeMode == 0 || s.LeftOffsetMode == 1))
    ulx = 1;
  else if (s.SizeMode != 0 && s.LeftOffsetMode == 0)
    ulx = 0;
  w[kUlx] = ulx;
  w[kUly] = static_cast<int32_t>(p.yDpi / 100.0 * p.areaTop + 0.5);
  w[kWidth] = p.widthPx;
  w[kLength] = p.heightPx;
  w[kBrightness] = s.ScanBrightness;
  int32_t vendor6 = s.WindowVendorOption == 1 ? 48 : 0;
  // For automatic-size scans, PaperEndDetection alone decides vendor6, overriding
  // WindowVendorOption.
  if (s.SizeMode == 0) vendor6 = s.PaperEndDetection == 1 ? 0 : 48;
  w[kVendor6] = vendor6;
  w[kFlags] = flags;
  switch (mode) {
    case 0: w[kComposition] = 5; w[kBpp] = 24; break;
    case 1: case 2: w[kComposition] = 3; w[kBpp] = 8; break;
    case 3: w[kComposition] = 2; w[kBpp] = 8; break;
    case 5: w[kComposition] = 2; w[kBpp] = 8; w[kLast] = 2; break;
    case 4: case 6:
      if (mode == 6) w[kLast] = 2;
      if (greyForBilevel) {
        w[kComposition] = 2;
        w[kBpp] = 8;
      } else {
        w[kComposition] = 0;
        w[kBpp] = 1;
        // Example: a fixed threshold of 32 sends 127. The adaptive type (1) sends 0 and gets its
        // values from SetIAT instead.
        w[kThreshold] = 255 - 4 * t.threshold.FixedThreshhold;
        if (t.threshold.ThresholdingType == 1) w[kThreshold] = 0;
      }
      break;
    default: break;
  }
  p.window = ToWindow(w);
  // Tells the pipeline that the scanner sends one bit per pixel, so the lines are unpacked on
  // arrival.
  p.oneBitTransfer = w[kBpp] == 1;
  p.windowExtraOption = (s.WindowExtraOption && s.FirmwareAtLeast) ? 1 : 0;
  p.windowSpecial = (s.ModelCode == 17 || s.ModelCode == 21) && s.SpecialWindowOption != 0;

  // Commands, in the order the scanner gets them.
  using K = ScanCommand::Kind;
  // The palette table goes first, and SetIAT is sent only when the scanner itself thresholds
  // adaptively. StartScan is always last.
  if (p.paletteMode) p.commands.push_back({K::LoadColorTranslationTable});
  if (bilevelMode && !greyForBilevel && t.threshold.ThresholdingType == 1)
    p.commands.push_back({K::SetIAT, t.threshold.AdaptiveWindowSize, t.threshold.AdaptiveDynamic});
  p.commands.push_back({K::SetWindow, p.windowExtraOption, p.windowSpecial ? 1 : 0});
  // The speed setting is sent inverted: a ScanSpeed of 2 sends 7.
  p.commands.push_back({K::SetFractionalSpeed, 9 - s.ScanSpeed});
  if (bilevelMode && greyForBilevel) {
    // Grey taken for a threshold or a diffusion in software is taken linear: the tone curve
    // of grey and colour pictures would lift the mid greys past the level (at a gamma of 1.5
    // a sheet grey of 86 arrives as 124 and comes out white), where the scanner's own
    // threshold of the same setting makes them black.
    p.commands.push_back({K::LoadTrcTable, 0, 0, 1.0f});
  } else if (s.GammaRed == s.GammaGreen && s.GammaRed == s.GammaBlue) {
    // Equal gammas load one table on channel 0; otherwise channels 1 to 3 each get their own
    // gamma.
    p.commands.push_back({K::LoadTrcTable, 0, 0, s.GammaRed});
  } else {
    p.commands.push_back({K::LoadTrcTable, 1, 0, s.GammaRed});
    p.commands.push_back({K::LoadTrcTable, 2, 0, s.GammaGreen});
    p.commands.push_back({K::LoadTrcTable, 3, 0, s.GammaBlue});
  }
  // The staging position becomes optical-resolution units, truncated and carried as 16 bits.
  p.commands.push_back({K::SetPaperStagingPosition,
                        static_cast<int16_t>(static_cast<int32_t>(s.OpticalDpi * s.StagingPosition))});
  p.commands.push_back({K::RGBControl, (s.RgbControl == 1 && mode != 6) ? 1 : 0});
  p.commands.push_back({K::StartScan});

  PlanOutputs(t, greyForBilevel, p);
  return p;
}

// When the scanner has no threshold of its own, the forced flag is set so that ApplyPlanToSettings
// records software thresholding in the threshold record.
bool PlanSoftwareThreshold(const ScanPlanInput& in, ScanPlan& p) {
  // Software thresholding when the scanner has no threshold of its own.
  if (in.settings.HardwareThreshold == 0) {
    p.forceSoftwareThreshold = true;
    return true;
  }
  return in.tools.threshold.SoftwareThreshold != 0;
}

// Only modes 1 (256 colours) and 2 (16 colours) are palette scans. Their tone curve, brightness
// and black-white point go to the palette, not the lines.
void PlanPalette(const ScanPlanInput& in, ScanPlan& p) {
  const int32_t mode = p.colourMode;
  if (mode != 1 && mode != 2) return;
  const ScanSettingsRecord& s = in.settings;
  const ScanToolRecords& t = in.tools;
  p.paletteMode = true;
  const bool autoPal = (mode == 1 && s.AutoPalette256) || (mode == 2 && s.AutoPalette16);
  p.paletteIsAuto = autoPal;
  if (autoPal)
    p.paletteFile = in.dataFolder + (mode == 1 ? "/AutoPalette256.tmp" : "/AutoPalette16.tmp");
  else
    p.paletteFile = mode == 1 ? TextField(s.Palette256File) : TextField(s.Palette16File);
  if (t.toneCurve.enabled) p.paletteFilters |= kFilterToneCurve;
  if (t.brightCont.enabled) p.paletteFilters |= kFilterBrightCont;
  if (t.bwPoint.enabled) p.paletteFilters |= kFilterBWPoint;
}

// The error pointer is dereferenced when the height is refused, so callers must pass one;
// MakeScanPlan passes its own record.
bool PlanOutputLimits(const ScanSettingsRecord& s, ScanPlan& p, PlanError* error) {
  if (IsJpegCode(p.outputFormat) && p.heightPx > 32767) {
    // An automatic size is cut to what the format holds; a size the user chose is refused.
    if (s.SizeMode != 0) {
      *error = Fail(kStrJpegTooHigh, "JPEG");
      return false;
    }
    p.heightPx = kJpegClampedHeight;
    p.jpegHeightClamped = true;
  }
  // Computed in 64 bits, since the line bytes times the height can pass the 32-bit range.
  p.outputBytes = int64_t{p.lineBytes} * p.heightPx;
  p.checkDiskSpace = s.SizeMode != 0;
  return true;
}

void PlanOutputs(const ScanToolRecords& t, bool greyForBilevel, ScanPlan& p) {
  // The library writes every format except code 1. A working copy is made unless the format is 1
  // and the scan is not bilevel.
  p.outputByLibrary = p.outputFormat != 1;
  p.workingCopy = !(p.outputFormat == 1 && !p.bilevel);
  p.workingCopyKind = p.bilevel ? (greyForBilevel ? 10 : 4) : p.colourMode;
  ChooseInScanFilters(t, p);
}

// For a window to the paper's end, the highest fitting resolution is estimated and then stepped
// down until the window's lines fit. Otherwise the message gives the requested length and the
// longest length that fits in inches, floored to hundredths. Example: 30000 lines at 300 dpi give
// "100.00". std::max guards against a zero resolution.
PlanError TooLong(int32_t length, int32_t yDpi, int64_t maxLines) {
  PlanError e{kStrLengthTooLong, "scan too long"};
  auto inches = [](double hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::floor(hundredths) / 100.0);
    return std::string(text);
  };
  if (length == kToEndOfPaper) {
    // The highest resolution whose window to the paper's end stays within the limit.
    int64_t dpi = maxLines * 100 / kToEndOfPaper;
    while (dpi > 0 && static_cast<int64_t>(dpi / 100.0 * kToEndOfPaper) > maxLines) --dpi;
    e.stringId = kStrOpenLengthTooLong;
    e.args = {int64_t{yDpi}, std::to_string(maxLines), dpi};
  } else {
    e.args = {inches(length), int64_t{yDpi}, inches(maxLines * 100.0 / std::max(yDpi, 1)), int64_t{yDpi}};
  }
  return e;
}

// This runs after a successful plan. Apart from the length rule below, it copies the area bounds
// the plan derived, including the capped right edge, back into the settings.
void ApplyPlanToSettings(const ScanPlan& plan, ScanSettingsRecord& s, BWThresholdRecord& threshold) {
  s.CustomWidth = plan.customWidth;
  s.AreaLeft = plan.areaLeft;
  s.AreaRight = plan.areaRight;
  s.AreaTop = plan.areaTop;
  s.AreaBottom = plan.areaBottom;
  // A scan to the paper's end has no length yet: the page's length keeps what the user set
  // until the scan measures the sheet (an automatic-size scan's end writes that back).
  if (plan.customLength != kToEndOfPaper) s.CustomLength = plan.customLength;
  if (plan.forceSoftwareThreshold) threshold.SoftwareThreshold = 1;
}

}  // namespace orb
