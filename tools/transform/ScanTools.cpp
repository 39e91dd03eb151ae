/*
 * Hands the scan-time transforms to the shared apply code, using the current settings: the palette
 * conversion, the rotation in its configured direction, and the two-page split, whose line comes
 * from the registered split view hooks when there are any.
 */
#include "tools/transform/ScanTools.h"

#include "tools/ToolDocumentHost.h"
#include "tools/ToolViewHooks.h"
#include "tools/transform/PaletteConvert.h"
#include "tools/transform/Rotate90.h"

namespace orb::tools {

bool PaletteConvertsScans(const SettingsStore& settings) {
  const PaletteRecord& palette = settings.palette;
  return palette.enabled != 0 && EffectivePaletteMode(static_cast<int>(palette.ConvertTo)) != kToBilevel;
}

int ConvertScan(const ToolContext& tools) {
  if (!PaletteConvertsScans(tools.settings)) return -1;
  return ConvertActiveImage(tools, static_cast<int>(tools.settings.palette.ConvertTo));
}

int TurnScan(const ToolContext& tools) { return TurnActiveImage(tools, tools.settings.rotate90.Direction); }

SplitResult SplitAcceptedScan(const ToolContext& tools, const std::string& scanPath, uint32_t format) {
  ImageState* image = tools.host.ActiveImage();
  if (!image) return SplitResult::NoImage;
  const AcceptAs2ImagesRecord& split = tools.settings.split;
  // Any orientation value other than vertical is taken as horizontal.
  int orientation = split.orientation == kSplitVertical ? kSplitVertical : kSplitHorizontal;
  // Default line: the middle column or row, e.g. width 1001 gives 500.
  int32_t position = orientation == kSplitVertical ? image->width / 2 : image->height / 2;
  // When the registered split tool is not SplitHooks, the cast yields null and the defaults stand.
  if (const auto* hooks = dynamic_cast<const SplitHooks*>(RegisteredViewTool(ViewToolRole::Split))) {
    orientation = hooks->Orientation();
    position = hooks->Position();
  }
  return SplitActiveScan(tools, split.enabled != 0, orientation, position, SplitOutput{scanPath, format});
}

}  // namespace orb::tools
