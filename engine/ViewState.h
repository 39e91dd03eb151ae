// What a view keeps about the image it shows: which window shows it, which part of the
// image (region) at which scale, where the picture lands in the client area, and the
// display bitmaps drawn from it. The view owns it, one for each version it has shown
// (orb::VersionViews); nothing here takes part in reading, writing or processing pixels,
// and a version no view shows (batch, headless tools) has none.
//
// Rectangles: region, visibleSource and magnifierSource are PixelRects (both edges
// inclusive); clientRect is an orb::Rect (right and bottom exclusive). See engine/Geometry.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Geometry.h"

namespace orb {

// A display bitmap: a pixel buffer the engine renders into and the view shows. The display
// code may derive richer bitmaps from it; the view state only holds and releases them.
struct DisplayBitmap {
  virtual ~DisplayBitmap() = default;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bitsPerPixel = 0;
  size_t stride = 0;
  std::vector<uint8_t> pixels;
};
using DisplayBitmapPtr = std::shared_ptr<DisplayBitmap>;

// The window that shows an image (the view), its thumbnail or magnifier.
class DisplaySurface {
 public:
  virtual ~DisplaySurface() = default;
  // The client rectangle (0, 0, width, height).
  virtual Rect ClientRect() const = 0;
  // The first rows are about to be shown: the window clears itself and shows the display
  // bitmap centred (the record's clientRect holds where).
  virtual void PrepareView() {}
  // Rows [first, first + count) of the display bitmap are ready to be shown.
  virtual void ShowDisplayRows(int32_t first, int32_t count) { (void)first; (void)count; }
  // Full-size following wrote row `row` of the client-size bitmap.
  virtual void ShowFullSizeRow(int32_t row) { (void)row; }
  // Repaint everything (erase: clear the background first).
  virtual void Invalidate(bool erase) { (void)erase; }
  // True while the window has a stand-in size, before the toolkit first laid it out: a run
  // started then keeps its first rows, to draw them again once the real size is known.
  virtual bool SizeIsProvisional() const { return false; }
};

struct ViewState {
  DisplaySurface* viewWindow = nullptr;  // the window of the view that shows the image
  DisplaySurface* magnifierWindow = nullptr;
  // Display bitmaps, first to fifth. The third is the display bitmap the view draws from,
  // the fourth the one the colour pick reads, the fifth the view's off-screen bitmap.
  std::array<DisplayBitmapPtr, 5> bitmaps;
  PixelRect region;           // the image pixels the view shows
  PixelRect magnifierSource;  // the magnifier's source rectangle, image pixels
  Rect clientRect;            // where the picture is drawn in the client area
  PixelRect visibleSource;
  int32_t fitScale = 0;      // x 10000, region into client rectangle
  int32_t displayScale = 0;  // x 10000, display bitmap into client rectangle

  // A new version drawn from this one starts without the first and third bitmaps: they
  // are drawn again for it.
  void DropBitmapsForNewVersion() {
    bitmaps[0].reset();
    bitmaps[2].reset();
  }
  // Lets the bitmaps go, third, fourth, first, second, fifth; a bitmap shared with another
  // version (or held twice) lives on until its last holder lets it go.
  void ReleaseBitmaps() {
    static constexpr size_t kOrder[] = {2, 3, 0, 1, 4};
    for (size_t b : kOrder) bitmaps[b].reset();
  }
};

}  // namespace orb
