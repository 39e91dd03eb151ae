/*
 * Converts an image between RGB, 256- and 16-colour palette, grey and black-and-white into a new
 * version. ConvertToPalette admits only the pairs that IsOfferedConversion lists and maps the
 * green variants to their plain modes. ConvertRun then goes through Prepare (shape and palette),
 * an adaptive palette pass for RGB to 256 or 16 colours, StartOutput, then Threshold for
 * black-and-white or Pointwise for every other mode, and finally Keep. The adaptive pass writes a
 * palette file, which the run's destructor deletes unless Keep succeeded.
 */
#include "tools/transform/PaletteConvert.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/PaletteFile.h"
#include "engine/Settings.h"
#include "engine/SharedRoutines.h"
#include "engine/filters/FilterChain.h"
#include "engine/quantise/Quantise.h"
#include "tools/ToolTable.h"

namespace orb::tools {
namespace {

constexpr int kCaptionConvert = 33046;

// Every mode not listed here, kToBilevel included, gives IK_BW.
ImageKind ResultKind(int mode) {
  switch (mode) {
    case kToRgb: return IK_RGB;
    case kTo256: return IK_PALETTE256;
    case kTo16: return IK_PALETTE16;
    case kToGrey: return IK_GREY;
    default: return IK_BW;
  }
}

// Palette components are 16 bits wide, and only their low byte is used.
uint8_t Low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

class ConvertRun {
 public:
  ConvertRun(ImageState* source, const BWThresholdRecord& threshold, const TiffTexts& texts, int mode, std::string folder)
      : src_(source), threshold_(threshold), out_(source, texts), mode_(mode), folder_(std::move(folder)) {}
  ~ConvertRun() {
    // A palette file saved by a run that was never kept is removed. palettePath_ is empty when no
    // file was written.
    if (!kept_ && !palettePath_.empty()) ::unlink(palettePath_.c_str());
  }
  ApplyOutcome Run(const ApplyProgressFactory& factory);

 private:
  ApplyResult Prepare();
  ApplyResult Pointwise(RunProgress& progress);
  ApplyResult MakeAdaptivePalette(RunProgress& progress);
  ApplyResult Threshold(RunProgress& progress);
  void MapLine(const uint8_t* in, uint8_t* out) const;
  ApplyResult ReadFail() { return out_.Fail(kMsgApplyReadFailed, src_->sourcePath); }

  ImageState* src_;
  const BWThresholdRecord threshold_;
  NewVersion out_;
  int mode_;
  std::string folder_;
  std::string palettePath_;
  bool kept_ = false;
  // This is set only by MakeAdaptivePalette. When it is set, Pointwise maps each RGB pixel through
  // it instead of calling MapLine.
  std::unique_ptr<uint8_t[]> lut_;
};

ApplyResult ConvertRun::Prepare() {
  bool keptGrey = false;
  ImageKind kind = ResultKind(mode_);
  if (kind == IK_BW) {
    // GeometryResultKind is asked about a copy of the source marked IK_BW, and it also reports
    // whether grey lines are kept.
    ImageState probe = *src_;
    probe.kind = IK_BW;
    kind = GeometryResultKind(probe, threshold_, &keptGrey);
  }
  VersionShape shape{kind, src_->width, src_->height, 0};
  // The space asked for is twice the result's stored lines. For example, 100-byte lines over 50
  // rows ask for 10000 bytes.
  shape.spaceNeeded = 2 * static_cast<uint64_t>(StoredLineWidthFor(kind, src_->width)) *
                      static_cast<uint64_t>(src_->height);
  ApplyResult r = out_.Begin(shape);
  if (r != ApplyResult::Applied) return r;
  ImageState& n = *out_.Image();
  if (keptGrey) n.edited = 1;
  if (mode_ == kToGrey || mode_ == kToBilevel) SetGreyRamp(&n);
  // The first 16 entries of the source palette are copied, so indices coming from a 16-colour
  // source keep their colours under MapLine's straight copy.
  if (mode_ == kTo256 && src_->kind != IK_RGB) {
    // The source's colours stay at their indices.
    std::copy_n(src_->palette.begin(), 16, n.palette.begin());
    n.palette2 = n.palette;
  }
  // Only a 256-colour result keeps a palette file path; MakeAdaptivePalette sets a new one later.
  if (mode_ != kTo256) n.paletteFilePath.clear();
  return ApplyResult::Applied;
}

void ConvertRun::MapLine(const uint8_t* in, uint8_t* out) const {
  const int32_t w = src_->width;
  const auto& pal = src_->palette;
  const bool fromPalette = IsPaletteKind(src_->kind);
  if (mode_ == kToRgb) {
    for (int32_t x = 0; x < w; ++x, out += 3) {
      if (fromPalette) {
        const PaletteEntry& e = pal[in[x]];
        out[0] = Low(e.red), out[1] = Low(e.green), out[2] = Low(e.blue);
      } else {
        out[0] = out[1] = out[2] = in[x];
      }
    }
  } else if (mode_ == kToGrey && src_->kind == IK_RGB) {
    // This is a plain average of the three channels: (30, 60, 90) gives 60.
    for (int32_t x = 0; x < w; ++x, in += 3) out[x] = static_cast<uint8_t>((in[0] + in[1] + in[2]) / 3);
  } else if (mode_ == kToGrey && fromPalette) {
    for (int32_t x = 0; x < w; ++x) {
      const PaletteEntry& e = pal[in[x]];
      out[x] = static_cast<uint8_t>((Low(e.red) + Low(e.green) + Low(e.blue)) / 3);
    }
  } else {
    std::memcpy(out, in, static_cast<size_t>(w));  // the same indices or grey values
  }
}

ApplyResult ConvertRun::Pointwise(RunProgress& progress) {
  const size_t bytes = static_cast<size_t>(std::max(src_->storedLineWidth, 1));
  std::vector<uint8_t> in, line;
  // The input buffer is filled with 255 and has 8 bytes to spare, and the output line has 1 byte
  // to spare.
  if (!TryAllocate(in, bytes + 8, 255) || !TryAllocate(line, out_.LineBytes() + 1)) return out_.FailWrite();
  // A black-and-white scan thresholded here still holds grey lines: the conversion takes the
  // black and white its save writes and its view shows, thresholded on the way as a save is.
  const ImageState* first = src_;
  while (first->prev) first = first->prev;
  FilterChain threshold;
  int lag = 0;
  if (IsBilevelKind(src_->kind) && ThresholdsOnTheWay(*first, *src_)) {
    FilterSettings only;
    only.threshold = threshold_;
    threshold = BuildFilterChain(ChainPurpose::Save, FilterSet{FilterKind::Threshold}, only,
                                 FilterTarget{src_->kind, bytes, nullptr, 0});
    if (!threshold.Complete()) {
      Notify(kStrFiltersUnmade, MessageIcon::Error);
      return ApplyResult::Failed;
    }
    // The chain needs `lag` lines before it gives out its first line. With lag 2 and h 10, two
    // lines are read here, the loop reads rows 2 to 9 at y 0 to 7, and at y 8 and 9 it reads
    // nothing.
    lag = threshold.PrimingLines();
  }
  SourceLines lines(src_);
  if (!lines.Open()) return ReadFail();
  const int32_t h = src_->height;
  for (int i = 0; i < lag && lines.Read() < h; ++i) {
    if (!lines.Next(in.data())) return ReadFail();
    threshold.Process(in.data(), bytes);
  }
  for (int32_t y = 0; y < h; ++y) {
    if (PumpAndCheckCancel()) return ApplyResult::Cancelled;
    // Past the last line a primed chain gives out what it still holds.
    if (lines.Read() < h && !lines.Next(in.data())) return ReadFail();
    if (!threshold.Empty()) threshold.Process(in.data(), bytes);
    // With no threshold chain, lag is 0 and every row is read in the loop.
    if (lut_) {
      const uint8_t* p = in.data();
      // Three bytes are taken per pixel and mapped through PaletteCell into the lookup table.
      for (int32_t x = 0; x < src_->width; ++x, p += 3) line[static_cast<size_t>(x)] = lut_[PaletteCell(p[0], p[1], p[2])];
    } else {
      MapLine(in.data(), line.data());
    }
    const ApplyResult w = out_.Write(line.data(), 1);
    if (w != ApplyResult::Applied) return w;
    progress.Step();
  }
  return ApplyResult::Applied;
}

// The first pass of an adaptive conversion: the palette, its lookup table and its file. It
// runs before the output starts, as the output's header carries the palette.
ApplyResult ConvertRun::MakeAdaptivePalette(RunProgress& progress) {
  // Every pixel is fed to the quantiser one row at a time. That is why Run counts twice the height
  // for progress.
  const int colours = mode_ == kTo16 ? 16 : 256;
  auto q = std::make_unique<CQuantise>();
  std::vector<uint8_t> in;
  if (!TryAllocate(in, static_cast<size_t>(src_->storedLineWidth))) return out_.FailWrite();
  {
    SourceLines lines(src_);
    if (!lines.Open()) return ReadFail();
    for (int32_t y = 0; y < src_->height; ++y) {
      if (PumpAndCheckCancel()) return ApplyResult::Cancelled;
      if (!lines.Next(in.data())) return ReadFail();
      q->AddPixels(in.data(), 1, src_->width);
      progress.Step();
    }
  }
  lut_.reset(new (std::nothrow) uint8_t[kLookupTableSize]);
  auto file = std::make_unique<PaletteFile>();
  int count = 0;
  // rgb starts zeroed before MakePalette fills it, and all 256 of its entries are copied into both
  // palettes.
  uint8_t rgb[768] = {};
  if (!lut_ || !q->MakePalette(colours, &count, lut_.get(), rgb, nullptr)) return out_.FailWrite();
  // The quantiser is freed as soon as the palette is made.
  q.reset();
  ImageState& n = *out_.Image();
  for (int i = 0; i < 256; ++i) {
    n.palette[static_cast<size_t>(i)] = PaletteEntry{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  }
  n.palette2 = n.palette;
  // The palette file: every colour maps to itself.
  file->Header = 2;
  file->N = file->M = static_cast<uint8_t>(colours - 1);
  std::memcpy(file->Lookup, lut_.get(), kLookupTableSize);
  std::memcpy(file->Palette, rgb, sizeof rgb);
  std::memcpy(file->OutputPalette, rgb, sizeof rgb);
  for (int i = 0; i < colours; ++i) file->Map[i] = static_cast<uint8_t>(i);
  const std::string folder = folder_.empty() ? DataFolder() : folder_;
  // The file goes to the given folder, or to DataFolder() when none is given, and is named after
  // the image's source file with ".apt.tmp" added.
  palettePath_ = folder + "/" + SplitFileName(n.sourcePath).name + ".apt.tmp";
  if (!SavePaletteFile(palettePath_, *file)) {
    const std::string p = palettePath_;
    // The path is cleared before failing so that the destructor does not unlink a file it never
    // wrote, and the message uses the saved copy.
    palettePath_.clear();
    return out_.Fail(kMsgApplyWriteFailed, p);
  }
  n.paletteFilePath = palettePath_;
  return ApplyResult::Applied;
}

ApplyResult ConvertRun::Threshold(RunProgress& progress) {
  const size_t bytes = static_cast<size_t>(src_->storedLineWidth);
  FilterTarget target{src_->kind, bytes, nullptr, bytes};
  FilterSettings only;  // the threshold is the one filter of this chain
  only.threshold = threshold_;
  FilterChain chain = BuildFilterChain(ChainPurpose::Tool, FilterSet{FilterKind::Threshold}, only, target);
  if (!chain.Complete()) {
    Notify(kStrFiltersUnmade, MessageIcon::Error);
    return ApplyResult::Failed;
  }
  const int delay = chain.Delay();
  std::vector<uint8_t> line, rest;
  if (!TryAllocate(line, bytes) || !TryAllocate(rest, bytes * static_cast<size_t>(std::max(delay, 1))))
    return out_.FailWrite();
  SourceLines lines(src_);
  if (!lines.Open()) return ReadFail();
  for (int32_t y = 0; y < src_->height; ++y) {
    if (PumpAndCheckCancel()) return ApplyResult::Cancelled;
    if (!lines.Next(line.data())) return ReadFail();
    chain.Process(line.data(), bytes);
    // The first `delay` lines bring nothing out yet.
    if (y >= delay) {
      const ApplyResult w = out_.Write(line.data(), 1);
      if (w != ApplyResult::Applied) return w;
    }
    progress.Step();
  }
  if (delay > 0) {
    const int64_t got = chain.Flush(rest.data(), rest.size());
    // A negative count from Flush is treated as a write failure.
    if (got < 0) return out_.FailWrite();
    return out_.Write(rest.data(), static_cast<int32_t>(got));
  }
  return ApplyResult::Applied;
}

ApplyOutcome ConvertRun::Run(const ApplyProgressFactory& factory) {
  ApplyResult r = Prepare();
  // Only an RGB source going to 256 or 16 colours takes the adaptive pass, and such runs count two
  // passes of progress.
  const bool adaptive = src_->kind == IK_RGB && (mode_ == kTo256 || mode_ == kTo16);
  RunProgress progress(factory, kCaptionConvert, adaptive ? 2 * src_->height : src_->height);
  // The palette has to exist before StartOutput, as the output's header carries it.
  if (r == ApplyResult::Applied && adaptive) r = MakeAdaptivePalette(progress);
  if (r == ApplyResult::Applied) r = out_.StartOutput();
  if (r == ApplyResult::Applied) r = mode_ == kToBilevel ? Threshold(progress) : Pointwise(progress);
  if (r == ApplyResult::Applied) r = out_.Keep(kOpPalette);
  if (r != ApplyResult::Applied) return {r, src_};
  // Marks the run as kept so that the destructor leaves the palette file in place.
  kept_ = true;
  return {ApplyResult::Applied, out_.Image()};
}

}  // namespace

int EffectivePaletteMode(int mode) {
  if (mode == kToGreyGreen) return kToGrey;
  if (mode == kToBilevelGreen) return kToBilevel;
  return mode;
}

bool IsOfferedConversion(int kind, int mode) {
  // The mode is mapped first, so a green variant is offered wherever its plain mode is. A
  // conversion to the image's own kind, and any unlisted kind, is refused.
  mode = EffectivePaletteMode(mode);
  switch (kind) {
    case IK_RGB: return mode == kTo256 || mode == kTo16 || mode == kToGrey;
    case IK_PALETTE256: return mode == kToRgb || mode == kToGrey;
    case IK_PALETTE16: return mode == kToRgb || mode == kTo256 || mode == kToGrey;
    case IK_GREY:
    case IK_GREY_FROM_GREEN: return mode == kToRgb || mode == kTo256 || mode == kToBilevel;
    case IK_BW:
    case IK_BW_FROM_GREEN: return mode == kToRgb || mode == kTo256 || mode == kToGrey;
    default: return false;
  }
}

ApplyOutcome ConvertToPalette(ImageState* working, const BWThresholdRecord& threshold, const TiffTexts& texts, int mode,
                              const ApplyProgressFactory& progress, const std::string& paletteFolder) {
  if (!working || working->width <= 0 || working->height <= 0) return {ApplyResult::NoImage, working};
  // A refused pair returns NoImage and leaves `working` as it was.
  if (!IsOfferedConversion(working->kind, mode)) return {ApplyResult::NoImage, working};
  CancelFlag = 0;
  ConvertRun run(working, threshold, texts, EffectivePaletteMode(mode), paletteFolder);
  return run.Run(progress);
}

int ConvertActiveImage(const ToolContext& tools, int mode) {
  const BWThresholdRecord threshold = tools.settings.threshold;
  const TiffTexts texts = tools.settings.TiffTexts();
  // The region is passed through unchanged, because a conversion keeps the width and height.
  return ApplyTransformToActive(
      tools.host,
      [mode, threshold, texts](ImageState* s, const ApplyProgressFactory& p) { return ConvertToPalette(s, threshold, texts, mode, p); },
      [](const PixelRect& r) { return r; });
}

}  // namespace orb::tools
