/*
 * Holds the per-role registry of view tool pages, the coordinate conversions between the view's
 * client pixels and image pixels, and the canvas drawing that pages use for their overlays. Pages
 * register and unregister themselves under a role. The view then asks for the page showing for its
 * image, fills a ViewContext and passes points through ToImage or ToClient. In Paint, pages draw
 * on a ViewCanvas only by inverting pixels. Each inverting call touches a pixel once, so drawing
 * the same overlay twice restores the picture.
 */
#include "tools/ToolViewHooks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orb {

namespace {

// GUI thread only, as are the pages themselves.
std::array<IToolViewHooks*, static_cast<size_t>(ViewToolRole::Count)> g_pages{};

// Callers check the role against Count before indexing, so the array is never read out of range.
size_t Slot(ViewToolRole role) { return static_cast<size_t>(role); }

// Clamps to the picture, 0..width by 0..height with right and bottom exclusive. A rectangle wholly
// outside gives right <= left or bottom <= top, and the loops that use it then run zero times.
Rect Clip(const Rect& r, int32_t width, int32_t height) {
  return Rect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width), std::min(r.bottom, height)};
}

}  // namespace

// Unshown case: for a 100 x 50 image this gives {0, 0, 99, 49}, with right and bottom inclusive,
// unlike the view's client rectangles.
PixelRect ViewContext::Region() const {
  if (!image) return PixelRect{};
  return shown ? region : PixelRect{0, 0, image->width - 1, image->height - 1};
}

// Before a view keeps a state for the image, its origins are those of an empty state: 0.
Point ViewContext::ToImage(Point client) const {
  // Without an image the point passes through unchanged; with an unshown image every point maps to
  // the origin.
  if (!image) return client;
  if (!shown) return Point{0, 0};
  const int64_t zoom = fitScale;
  // Worked example: fitScale 20000 (two image pixels per client pixel), clientRect.left 10,
  // region.left 100. Client x 15 gives (15 - 10) x 20000 / 10000 + 100 = 110. The 64-bit product
  // keeps large coordinates times 10000 from overflowing, and the division truncates toward zero.
  return Point{static_cast<int32_t>(static_cast<int64_t>(client.x - clientRect.left) * zoom / 10000) + region.left,
               static_cast<int32_t>(static_cast<int64_t>(client.y - clientRect.top) * zoom / 10000) + region.top};
}

// Inverse of ToImage. In the example above, image x 110 gives (110 - 100) x 10000 / 20000 + 10 =
// 15.
Point ViewContext::ToClient(Point imagePoint) const {
  if (!image) return imagePoint;
  if (!shown) return Point{0, 0};
  const int64_t zoom = fitScale;
  // Before the first paint fitScale is 0; this return avoids dividing by it and puts every point
  // at the drawing origin.
  if (zoom <= 0) return Point{clientRect.left, clientRect.top};
  return Point{static_cast<int32_t>(static_cast<int64_t>(imagePoint.x - region.left) * 10000 / zoom) + clientRect.left,
               static_cast<int32_t>(static_cast<int64_t>(imagePoint.y - region.top) * 10000 / zoom) + clientRect.top};
}

void ViewCanvas::InvertPixel(int32_t x, int32_t y) {
  // Out-of-picture points are dropped one by one, so a line may run partly off the canvas.
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
  uint8_t* p = Pixel(x, y);
  p[0] = static_cast<uint8_t>(~p[0]);
  p[1] = static_cast<uint8_t>(~p[1]);
  p[2] = static_cast<uint8_t>(~p[2]);
}

void ViewCanvas::InvertRect(const Rect& r) {
  // Rows of the clipped rectangle are walked left to right, three bytes per pixel, from each row's
  // start in the stride.
  const Rect c = Clip(r, m_width, m_height);
  for (int32_t y = c.top; y < c.bottom; ++y) {
    uint8_t* p = Pixel(c.left, y);
    for (int32_t x = c.left; x < c.right; ++x, p += 3) {
      p[0] = static_cast<uint8_t>(~p[0]);
      p[1] = static_cast<uint8_t>(~p[1]);
      p[2] = static_cast<uint8_t>(~p[2]);
    }
  }
}

void ViewCanvas::InvertFrame(const Rect& r, int32_t thickness) {
  // An empty rectangle or a non-positive thickness draws nothing.
  if (r.right <= r.left || r.bottom <= r.top || thickness <= 0) return;
  // Top and bottom bands, then the sides between them: no pixel twice, so a frame
  // thicker than half the rectangle becomes a filled rectangle.
  const int32_t topEnd = std::min(r.top + thickness, r.bottom);
  // Worked example: a frame 10 rows high with thickness 3 gives top band rows 0-2, bottom band
  // rows 7-9 and sides on rows 3-6. With thickness 6, topEnd is 6 and bottomStart is max(4, 6) =
  // 6, so the sides are empty and the two bands fill the rectangle exactly.
  const int32_t bottomStart = std::max(r.bottom - thickness, topEnd);
  InvertRect(Rect{r.left, r.top, r.right, topEnd});
  InvertRect(Rect{r.left, bottomStart, r.right, r.bottom});
  const int32_t leftEnd = std::min(r.left + thickness, r.right);
  const int32_t rightStart = std::max(r.right - thickness, leftEnd);
  InvertRect(Rect{r.left, topEnd, leftEnd, bottomStart});
  InvertRect(Rect{rightStart, topEnd, r.right, bottomStart});
}

void ViewCanvas::InvertLine(Point a, Point b) {
  // Bresenham: every pixel of the line once, so drawing twice restores the picture.
  int32_t x = a.x, y = a.y;
  // dy is kept negative so that one error term serves both axes. The 64-bit err keeps 2 x err from
  // overflowing for far-apart ends.
  const int32_t dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  const int32_t sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int64_t err = static_cast<int64_t>(dx) + dy;
  for (;;) {
    InvertPixel(x, y);
    if (x == b.x && y == b.y) break;
    const int64_t e2 = 2 * err;
    // Step in x when the doubled error passes dy, and in y when it passes dx. A diagonal step does
    // both, so no pixel is visited twice.
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void ViewCanvas::CopyPixels(int32_t x, int32_t y, const uint8_t* rgb, int32_t width, int32_t height,
                            size_t stride) {
  if (!rgb) return;
  // The source is clipped like the canvas. If x is -5, c.left is 0 and each source row starts 5
  // pixels (15 bytes) in, so the visible part lands in the same place.
  const Rect c = Clip(Rect{x, y, x + width, y + height}, m_width, m_height);
  // Only horizontal emptiness needs this check; an empty vertical range already leaves the row
  // loop empty.
  if (c.right <= c.left) return;
  for (int32_t row = c.top; row < c.bottom; ++row) {
    const uint8_t* src = rgb + static_cast<size_t>(row - y) * stride + static_cast<size_t>(c.left - x) * 3;
    std::memcpy(Pixel(c.left, row), src, static_cast<size_t>(c.right - c.left) * 3);
  }
}

// A role at or past Count is ignored; a later registration replaces the earlier page without
// notifying it.
void RegisterViewTool(ViewToolRole role, IToolViewHooks* page) {
  if (role < ViewToolRole::Count) g_pages[Slot(role)] = page;
}

void UnregisterViewTool(ViewToolRole role, const IToolViewHooks* page) {
  // Clearing only when the same page is still registered lets a new page take the role before the
  // old one is destroyed without being wiped out by the old one's destructor.
  if (role < ViewToolRole::Count && g_pages[Slot(role)] == page) g_pages[Slot(role)] = nullptr;
}

IToolViewHooks* RegisteredViewTool(ViewToolRole role) {
  return role < ViewToolRole::Count ? g_pages[Slot(role)] : nullptr;
}

// Both registered and IsShowing for this view are required; the view calls the hooks only on what
// this returns.
IToolViewHooks* ShowingViewTool(ViewToolRole role, const ViewContext& view) {
  IToolViewHooks* page = RegisteredViewTool(role);
  return page && page->IsShowing(view) ? page : nullptr;
}

}  // namespace orb
