// The tools' way to the active view's document in the running program: the document
// manager's current document, its view, title and thumbnail. It holds nothing of its own,
// so the frame and the tests that build a sheet without a frame each make one.
#pragma once

#include <memory>

#include "tools/ToolDocumentHost.h"

class COrbalonDoc;

class ToolDocumentHostGui final : public orb::tools::ToolDocumentHost {
 public:
  ImageState* ActiveImage() override;
  void SetWorkingImage(ImageState* image) override;
  void UpdateView(int hint) override;
  void FileChanged() override;
  void ImageChanged() override;
  PixelRect RegionShown(const ImageState& image) override;
  std::unique_ptr<orb::tools::IApplyProgress> MakeProgress(int captionId, int lines) override;

 private:
  static COrbalonDoc* Doc();
};
