/*
 * Pure functions of the image view's geometry: given the shown region, the client size and the
 * image size, they return a new region, a scroll position, where the display bitmap is drawn, or
 * the magnifier's and navigator's rectangles. No function keeps state, so the view can call them
 * in any order. Scales and zooms are fixed-point, 10000 standing for 1, and products are widened
 * to 64 bits before dividing. Results are clamped to the image or client where the code says so;
 * each function returns its input unchanged, or an empty value, on degenerate sizes.
 */
#include "app/ViewGeometry.h"

#include <algorithm>
#include <cmath>

#include "tools/ToolViewHooks.h"

namespace orb {

// Each side moves by extent times f plus 0.5, truncated toward zero. Percent 100 gives f = 0.25,
// so a 400-wide region moves each side in by 100 and becomes 200. Percent -50 gives -199.5,
// truncated to -199, so each side moves out by 199.
PixelRect ZoomRegion(const PixelRect& region, int32_t percent, int32_t imageWidth, int32_t imageHeight) {
  float f = 0.0f;
  if (percent > 0) f = static_cast<float>(percent) / 400.0f;
  if (percent < 0) f = static_cast<float>(percent) / 100.0f;
  const float dx = static_cast<float>(region.right - region.left) * f + 0.5f;
  const float dy = static_cast<float>(region.bottom - region.top) * f + 0.5f;
  const bool in = dx > 2.0f && dy > 2.0f;
  const bool out = dx < 0.0f && dy < 0.0f;
  // Zooming needs both axes to agree. A zero percent (dx = 0.5) or a mix of signs leaves the
  // region alone.
  if (!in && !out) return region;
  const int32_t ix = static_cast<int32_t>(dx), iy = static_cast<int32_t>(dy);
  PixelRect r = region;
  // Each side stops at the image edge without shifting the other side, so zooming out near an edge
  // gives an off-centre region.
  r.left = std::max(0, r.left + ix);
  r.right = std::min(imageWidth, r.right - ix);
  r.top = std::max(0, r.top + iy);
  r.bottom = std::min(imageHeight, r.bottom - iy);
  return r;
}

PixelRect RegionForHint(int hint, const PixelRect& region, int32_t clientWidth, int32_t clientHeight,
                        int32_t imageWidth, int32_t imageHeight, int32_t zoomInStep, int32_t zoomOutStep) {
  // Hints 4 and 5, and any other value, keep the region. Zoom out passes its step negated, which
  // is what ZoomRegion reads as zooming out.
  switch (hint) {
    case kHintZoomOut:
      return ZoomRegion(region, -zoomOutStep, imageWidth, imageHeight);
    case kHintActualSize: {
      // An image smaller than the window one way is shown whole.
      if (clientWidth <= 0 || clientHeight <= 0 || clientWidth > imageWidth || clientHeight > imageHeight)
        return PixelRect{0, 0, imageWidth, imageHeight};
      // Otherwise one image pixel a window pixel: the window's size about the region's
      // centre, moved inside the image where the centre lies near its edge.
      const int32_t cx = region.left + (region.right - region.left) / 2;
      const int32_t cy = region.top + (region.bottom - region.top) / 2;
      // The check above makes clientWidth <= imageWidth, so the clamp's bounds are ordered. Image
      // 1000, client 400, centre 900: 700 clamps to 600, giving [600, 1000).
      const int32_t left = std::clamp(cx - clientWidth / 2, 0, imageWidth - clientWidth);
      const int32_t top = std::clamp(cy - clientHeight / 2, 0, imageHeight - clientHeight);
      return PixelRect{left, top, left + clientWidth, top + clientHeight};
    }
    case kHintZoomIn:
      return ZoomRegion(region, zoomInStep, imageWidth, imageHeight);
    case kHintWholeImage:
      return PixelRect{0, 0, imageWidth, imageHeight};
    default:
      return region;
  }
}

PixelRect FitRegionToClient(const PixelRect& region, int32_t clientWidth, int32_t clientHeight,
                            int32_t imageWidth, int32_t imageHeight) {
  if (clientWidth <= 0 || clientHeight <= 0) return region;
  // Converted to Rect and back only because FitRectToAspect works on Rect.
  Rect r{region.left, region.top, region.right, region.bottom};
  FitRectToAspect(r, Rect{0, 0, clientWidth, clientHeight}, imageWidth, imageHeight);
  return PixelRect{r.left, r.top, r.right, r.bottom};
}

PixelRect CentreRegionAt(const PixelRect& region, Point point, const Rect& drawing, int32_t zoom) {
  // The client offset from the drawing's corner times zoom / 10000 is the image offset. With 50
  // client pixels and zoom 20000 that is 100 image pixels, added to the region's left.
  const int32_t x = static_cast<int32_t>(static_cast<int64_t>(point.x - drawing.left) * zoom / 10000) + region.left;
  const int32_t y = static_cast<int32_t>(static_cast<int64_t>(point.y - drawing.top) * zoom / 10000) + region.top;
  const int32_t w = region.right - region.left, h = region.bottom - region.top;
  // Halving an odd extent loses a pixel: a width of 201 comes back as 200.
  return PixelRect{x - w / 2, y - h / 2, x + w / 2, y + h / 2};
}

void ScrollAxis(int32_t& start, int32_t& end, int32_t size, ScrollCode code, int32_t position) {
  // The extent h is kept in every case. A line moves by a quarter of it, a page by half. Start
  // stops at 0 and end at size.
  const int32_t h = end - start;
  switch (code) {
    case ScrollCode::LineUp:
    case ScrollCode::PageUp:
      // Start 100, end 500: a line up moves by 100, giving [0, 400). A page up would pass 0 and is
      // held there.
      start = std::max(0, start - (code == ScrollCode::LineUp ? h / 4 : h / 2));
      end = start + h;
      break;
    case ScrollCode::LineDown:
    case ScrollCode::PageDown:
      end = std::min(size, end + (code == ScrollCode::LineDown ? h / 4 : h / 2));
      start = end - h;
      break;
    case ScrollCode::ThumbPosition:
    case ScrollCode::ThumbTrack:
      // The thumb centres the region on position, and it is then pulled back inside [0, size].
      start = std::max(0, position - h / 2);
      end = start + h;
      if (end > size) {
        end = size;
        start = end - h;
      }
      break;
    case ScrollCode::Top:
    case ScrollCode::Bottom:
    case ScrollCode::EndScroll:
      break;
  }
}

int32_t ScrollBarPosition(int32_t start, int32_t end, int32_t size) {
  // End is tested first, so a region spanning the whole image reports size, not 0.
  if (end >= size) return size;
  if (start <= 0) return 0;
  return start + (end - start) / 2;
}

DrawPlacement PlaceDisplayBitmap(int32_t bitmapWidth, int32_t bitmapHeight, int32_t clientWidth,
                                 int32_t clientHeight) {
  DrawPlacement p;
  bool horizontalLarger = false;
  p.scale = ComputeFitScale(bitmapWidth, bitmapHeight, clientWidth, clientHeight, &horizontalLarger);
  // A scale of 0 or less returns the all-zero placement, which also guards the divisions below.
  if (p.scale <= 0) return p;
  // Rounds up to a multiple of 4: 1001 gives 1004.
  auto up4 = [](int64_t v) { return static_cast<int32_t>((v + 3) & ~int64_t{3}); };
  p.width = up4(static_cast<int64_t>(bitmapWidth) * 10000 / p.scale);
  p.height = up4(static_cast<int64_t>(bitmapHeight) * 10000 / p.scale);
  Rect r{0, 0, clientWidth, clientHeight};
  CentreViewportOrigin(r, nullptr, p.width, p.height, horizontalLarger);
  r.right = r.left + p.width;
  r.bottom = r.top + p.height;
  p.target = r;
  return p;
}

DrawPlacement PlaceCoveringBitmap(int32_t bitmapWidth, int32_t bitmapHeight, int32_t clientWidth,
                                  int32_t clientHeight) {
  DrawPlacement p;
  if (bitmapWidth <= 0 || bitmapHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) return p;
  // Bitmap 800x600 in a client of 1000x500 is not at its own size. The ratios are 8000 and 12000,
  // and their minimum, 8000, draws it at 1000x750, its top at -125.
  const bool ownSize = bitmapWidth >= clientWidth && bitmapHeight >= clientHeight;
  p.scale = ownSize ? 10000
                    : static_cast<int32_t>(std::min(int64_t{bitmapWidth} * 10000 / clientWidth,
                                                    int64_t{bitmapHeight} * 10000 / clientHeight));
  // The scale divides below, so a zero result returns an empty placement.
  if (p.scale <= 0) return DrawPlacement{};
  const int64_t width = int64_t{bitmapWidth} * 10000 / p.scale, height = int64_t{bitmapHeight} * 10000 / p.scale;
  // Centred by what shows the region (a negative offset when larger; an odd excess leaves
  // its extra pixel on the right and at the bottom); the drawn size is rounded up to 4 as the
  // picture's sides are, its padding past the right and bottom edges.
  auto up4 = [](int64_t v) { return static_cast<int32_t>((v + 3) & ~int64_t{3}); };
  p.width = up4(width);
  p.height = up4(height);
  const int32_t left = static_cast<int32_t>((clientWidth - width) / 2);
  const int32_t top = static_cast<int32_t>((clientHeight - height) / 2);
  p.target = Rect{left, top, left + p.width, top + p.height};
  return p;
}

RowSpan ClientRowsOfDisplayRows(const DrawPlacement& place, int32_t bitmapHeight, bool bottomUp, int32_t first,
                                int32_t end, int32_t clientHeight) {
  first = std::max(first, 0);
  end = std::min(end, bitmapHeight);
  if (bitmapHeight <= 0 || end <= first || place.height <= 0) return {};
  // The picture's own rows, counted from its top.
  const int64_t top = bottomUp ? bitmapHeight - end : first;
  const int64_t bottom = bottomUp ? bitmapHeight - first : end;
  // Top rounds down and bottom up. With place.height 200 and 100 rows, [80, 90) maps to 160 to
  // 180, then widens to 159 to 181 within the client.
  const int64_t scaledTop = top * place.height / bitmapHeight;
  const int64_t scaledBottom = (bottom * place.height + bitmapHeight - 1) / bitmapHeight;
  RowSpan s;
  s.top = static_cast<int32_t>(std::max<int64_t>(place.target.top + scaledTop - 1, 0));
  s.bottom = static_cast<int32_t>(std::min<int64_t>(place.target.top + scaledBottom + 1, clientHeight));
  if (s.bottom < s.top) s.bottom = s.top;
  return s;
}

// ----- magnifier --------------------------------------------------------------------------

LensSettings SanitizedLens(int32_t diameter, int32_t zoom) {
  LensSettings s;
  // A value out of range keeps LensSettings' default.
  if (diameter >= kLensMinDiameter && diameter <= kLensMaxDiameter) s.diameter = diameter;
  if (zoom == 1 || zoom == 2 || zoom == 4) s.zoom = zoom;
  return s;
}

PixelRect LensSource(Point centre, int32_t diameter, int32_t zoom) {
  const LensSettings lens = SanitizedLens(diameter, zoom);
  // Integer division makes the source uneven. D = 300, Z = 4 gives a half-width of 37 and a width
  // of 75, so [c - 37, c + 38).
  const int32_t left = centre.x - lens.diameter / (2 * lens.zoom);
  const int32_t top = centre.y - lens.diameter / (2 * lens.zoom);
  return PixelRect{left, top, left + lens.diameter / lens.zoom, top + lens.diameter / lens.zoom};
}

int32_t NextLensZoom(int32_t zoom) {
  // 2 becomes 3, which skips to 4. 4 becomes 5, which wraps to 1, as does any value below 1.
  int32_t z = zoom + 1;
  if (z == 3) z = 4;
  if (z > 4 || z < 1) z = 1;
  return z;
}

uint16_t LensZoomCursor(int32_t zoom) {
  if (zoom == 4) return cursor::MagnifierZoom4;
  if (zoom == 2) return cursor::MagnifierZoom2;
  return cursor::MagnifierZoom1;
}

int32_t ResizedLensDiameter(double distance) {
  // The distance is capped before the cast so the int conversion cannot overflow.
  if (!(distance >= 0.0)) distance = 0.0;  // NaN too
  const double capped = std::min(distance, static_cast<double>(kLensMaxDiameter));
  // This is the next multiple of 4 above twice the distance: 150 gives 304. A distance of 0 gives
  // 4, raised to the minimum by the clamp.
  const int32_t d = ((static_cast<int32_t>(capped) * 2 + 4) / 4) * 4;
  return std::clamp(d, kLensMinDiameter, kLensMaxDiameter);
}

Rect LensBox(Point centre, int32_t diameter) {
  const int32_t h = diameter / 2;
  // For an odd diameter the extra pixel goes right and down: 301 spans c - 150 to c + 151.
  return Rect{centre.x - h, centre.y - h, centre.x - h + diameter, centre.y - h + diameter};
}

bool InsideLens(const Rect& box, Point p) {
  const double r = box.Width() / 2.0;
  // The radius is taken from the width alone, and the centre from both sides' halves.
  const double dx = p.x - (box.left + r), dy = p.y - (box.top + box.Height() / 2.0);
  return dx * dx + dy * dy <= r * r;
}

RimHit LensRimTest(const Rect& box, Point p) {
  const int32_t r = box.Width() / 2;
  const Point c{box.left + r, box.top + box.Height() / 2};
  Point q;
  // 9999 stands for a vertical line through the centre, so the steep branch picks the north-south
  // cursor.
  double m = 9999.0;
  if (p.x != c.x) {
    m = static_cast<double>(c.y - p.y) / static_cast<double>(c.x - p.x);
    // q is the circle point on the line from the centre through p, on p's side. Its x offset is r
    // / sqrt(m² + 1): with r = 100 and m = 1 that is 70.
    const int32_t dx = static_cast<int32_t>(std::sqrt(static_cast<double>(r) * r / (m * m + 1.0)));
    q.x = c.x >= p.x ? c.x - dx : c.x + dx;
    q.y = static_cast<int32_t>((q.x - c.x) * m + c.y);
  } else {
    q.x = p.x;
    // When p is straight above or below the centre, the box's top or bottom edge is the circle
    // point.
    q.y = c.y >= p.y ? box.top : box.bottom;
  }
  RimHit hit;
  // The hit area is a 21-pixel square around q, not a ring.
  if (p.x < q.x - 10 || p.x > q.x + 10 || p.y < q.y - 10 || p.y > q.y + 10) return hit;
  hit.onRim = true;
  const double am = std::fabs(m);
  if (am < 0.5) {
    hit.cursor = cursor::SizeWE;
  } else if (am >= 2.0) {
    hit.cursor = cursor::SizeNS;
  } else {
    const int code = GetDirectionCode(c.x, c.y, q.x, q.y);
    hit.cursor = code == 1 || code == 3 ? cursor::SizeNWSE : cursor::SizeNESW;
  }
  return hit;
}

// ----- navigator --------------------------------------------------------------------------

Rect NavigatorThumbRect(int32_t bitmapWidth, int32_t bitmapHeight, int32_t clientWidth, int32_t clientHeight) {
  if (bitmapWidth <= 0 || bitmapHeight <= 0) return Rect{};
  bool horizontalLarger = false;
  const int32_t s = ComputeFitScale(bitmapWidth, bitmapHeight, clientWidth, clientHeight, &horizontalLarger);
  if (s <= 0) return Rect{};
  const int32_t w = static_cast<int32_t>(static_cast<int64_t>(bitmapWidth) * 10000 / s);
  const int32_t h = static_cast<int32_t>(static_cast<int64_t>(bitmapHeight) * 10000 / s);
  int32_t x = 0, y = 0;
  // Only one axis is offset. When the horizontal fit decides, the thumbnail is centred vertically,
  // rounded half up.
  if (horizontalLarger) {
    y = static_cast<int32_t>((clientHeight - h) * 0.5 + 0.5);
  } else {
    x = static_cast<int32_t>((clientWidth - w) * 0.5 + 0.5);
  }
  return Rect{x, y, x + w, y + h};
}

Rect NavigatorFrame(const PixelRect& region, int32_t imageWidth, int32_t imageHeight, const Rect& thumb) {
  const int64_t sx = ComputeScale(imageWidth, thumb.Width());
  const int64_t sy = ComputeScale(imageHeight, thumb.Height());
  // The frame is built from the right and bottom margins inward, so rounding error lands on its
  // left and top edges.
  const int32_t fw = static_cast<int32_t>((static_cast<int64_t>(region.right) - region.left) * 10000 / sx);
  const int32_t fh = static_cast<int32_t>((static_cast<int64_t>(region.bottom) - region.top) * 10000 / sy);
  const int32_t rightMargin = static_cast<int32_t>((static_cast<int64_t>(imageWidth) - region.right) * 10000 / sx);
  const int32_t bottomMargin = static_cast<int32_t>((static_cast<int64_t>(imageHeight) - region.bottom) * 10000 / sy);
  Rect f;
  f.right = thumb.right - rightMargin;
  f.left = f.right - fw;
  f.bottom = thumb.bottom - bottomMargin;
  f.top = f.bottom - fh;
  return f;
}

PixelRect NavigatorRegion(const Rect& frame, const Rect& thumb, int32_t imageWidth, int32_t imageHeight) {
  const int64_t sx = ComputeScale(thumb.Width(), imageWidth);
  const int64_t sy = ComputeScale(thumb.Height(), imageHeight);
  // This is NavigatorFrame's inverse, with the scale taken from thumb to image and the result
  // clamped into the image.
  const int32_t w = static_cast<int32_t>(static_cast<int64_t>(frame.Width()) * 10000 / sx);
  const int32_t h = static_cast<int32_t>(static_cast<int64_t>(frame.Height()) * 10000 / sy);
  const int32_t left = static_cast<int32_t>(static_cast<int64_t>(frame.left - thumb.left) * 10000 / sx);
  const int32_t top = static_cast<int32_t>(static_cast<int64_t>(frame.top - thumb.top) * 10000 / sy);
  return PixelRect{std::max(left, 0), std::max(top, 0), std::min(left + w, imageWidth), std::min(top + h, imageHeight)};
}

Rect MoveNavigatorFrame(const Rect& frame, int32_t dx, int32_t dy, const Rect& thumb) {
  auto clampShift = [](int32_t lo, int32_t hi, int32_t d, int32_t tlo, int32_t thi) {
    // A frame at least as wide as T is pinned at T's start. Otherwise the clamp's bounds are
    // ordered, and a frame spanning 10 to 30 in T 0 to 100 asked to move -20 moves -10.
    if (hi - lo >= thi - tlo) return tlo - lo;  // as wide as T: it sits at T's start
    return std::clamp(d, tlo - lo, thi - hi);
  };
  const int32_t mx = clampShift(frame.left, frame.right, dx, thumb.left, thumb.right);
  const int32_t my = clampShift(frame.top, frame.bottom, dy, thumb.top, thumb.bottom);
  return Rect{frame.left + mx, frame.top + my, frame.right + mx, frame.bottom + my};
}

}  // namespace orb
