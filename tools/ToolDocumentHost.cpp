#include "tools/ToolDocumentHost.h"

#include "engine/filters/FilterChain.h"

namespace orb::tools {

int ApplyToActiveImage(ToolDocumentHost& host,
                       const std::function<ApplyOutcome(ImageState*, const ApplyProgressFactory&)>& run) {
  ImageState* source = host.ActiveImage();
  if (!source) return -1;
  const PixelRect region = host.RegionShown(*source);
  ApplyProgressFactory progress = [&host](int caption, int lines) { return host.MakeProgress(caption, lines); };
  ApplyOutcome out = run(source, progress);
  if (out.result == ApplyResult::NoImage || out.result == ApplyResult::NoRoom) return -1;
  if (out.result == ApplyResult::Applied) host.SetWorkingImage(out.working);
  host.ImageChanged();
  host.UpdateView(kViewHintWholeImage);
  // The user keeps looking at the part of the image he looked at before: the view watching
  // the source hears it (none: nobody does).
  source->viewers.Tell(RegionKept{region, out.working, {}});
  host.UpdateView(kViewHintRedraw);
  return 0;
}

int ApplyToolToActiveImage(ToolDocumentHost& host, const ApplyPlan& plan, const FilterSettings& filters,
                           const TiffTexts& texts) {
  return ApplyToActiveImage(host, [&plan, &filters, &texts](ImageState* source, const ApplyProgressFactory& progress) {
    return RunApplyPipeline(source, plan, filters, texts, progress);
  });
}

bool PreviewPendingFilter(ToolDocumentHost& host, PendingFilter which) {
  ImageState* image = host.ActiveImage();
  if (!image) return false;
  switch (which) {
    case PendingFilter::BrightCont: image->brightnessPending = 1; break;
    case PendingFilter::BWPoint: image->bwPointPending = 1; break;
    case PendingFilter::ToneCurve: image->toneCurvePending = 1; break;
    case PendingFilter::Threshold:
      // Only a scan whose lines hold grey can show another threshold.
      if (!image->linesOneBytePerPixel) return false;
      image->thresholdPending = 1;
      break;
  }
  image->edited = 1;
  host.UpdateView(kViewHintRepaint);
  return true;
}

}  // namespace orb::tools
