/*
 * Cuts an image down to a rectangle and lets the user place that rectangle on the view. CropTaken
 * clips the requested rectangle to the image, and CropImage streams the source rows it covers into
 * a new version of the clipped size. CropActiveImage runs that cut on the active image. CropHooks
 * keeps the rectangle in image pixels and creates a default one lazily through Current. It
 * hit-tests the inside and eight handles in client coordinates through OnScreen and Zone, and
 * turns drags into Resize or Move from the last image point.
 */
#include "tools/transform/Crop.h"

#include <algorithm>
#include <vector>

#include "engine/EngineHost.h"
#include "tools/ToolTable.h"

namespace orb::tools {
namespace {

// The caption given to the progress run of a crop.
constexpr int kCaptionCrop = 33042;

}  // namespace

// Integer halves and quarters: a region from 100 to 500 across and 0 to 200 down gives {200, 50,
// 200, 100}.
CropRect DefaultCropRect(const PixelRect& region) {
  const int32_t w = region.right - region.left, h = region.bottom - region.top;
  return {region.left + w / 4, region.top + h / 4, w / 2, h / 2};
}

CropRect CropTaken(const CropRect& r, int32_t width, int32_t height) {
  // The part of the rectangle asked for that lies inside the image.
  const int64_t left = std::max<int64_t>(r.x, 0), top = std::max<int64_t>(r.y, 0);
  // Sums are taken in 64 bits so that x + w cannot overflow, and a negative w or h counts as 0.
  // For example, {-10, 5, 50, 1000} on a 30 x 20 image gives {0, 5, 30, 15}.
  const int64_t right = std::min<int64_t>(static_cast<int64_t>(r.x) + std::max(r.w, 0), width);
  const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(r.y) + std::max(r.h, 0), height);
  // Nothing inside the image gives the all-zero rectangle, which callers test as w or h <= 0.
  if (right <= left || bottom <= top) return CropRect{};
  // Exactly that part: a width taken on to a multiple of 8 would keep columns the user cut
  // away (and widen the page in inches); line ends inside a byte are the writer's to pack.
  return CropRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                  static_cast<int32_t>(bottom - top)};
}

// Each step runs only while res is still Applied, so the first failure is the one returned. On any
// failure or cancel the caller gets `working` back, and the new version is returned only after
// Keep.
ApplyOutcome CropImage(ImageState* working, const BWThresholdRecord& threshold, const TiffTexts& texts, const CropRect& r,
                       const ApplyProgressFactory& factory) {
  if (!working || working->width <= 0 || working->height <= 0) return {ApplyResult::NoImage, working};
  const CropRect t = CropTaken(r, working->width, working->height);
  if (t.w <= 0 || t.h <= 0) return {ApplyResult::NoImage, working};
  CancelFlag = 0;
  NewVersion out(working, texts);
  VersionShape shape{GeometryResultKind(*working, threshold, nullptr), t.w, t.h, 0};
  ApplyResult res = out.Begin(shape);
  // The edited mark is set only when Begin succeeded and the result kind is IK_BW_SAVED_AS_4.
  if (res == ApplyResult::Applied && shape.kind == IK_BW_SAVED_AS_4) out.Image()->edited = 1;
  if (res == ApplyResult::Applied) res = out.StartOutput();
  const int32_t px = StreamPixelBytes(working->kind);
  std::vector<uint8_t> in, line;
  // The output line starts filled with the white index, so any bytes past t.w * px keep that value
  // on every row.
  if (res == ApplyResult::Applied &&
      (!TryAllocate(in, static_cast<size_t>(working->storedLineWidth)) ||
       !TryAllocate(line, out.LineBytes(), WhiteIndex(*working))))
    res = out.FailWrite();
  SourceLines lines(working);
  if (res == ApplyResult::Applied && !lines.Open()) res = out.Fail(kMsgApplyReadFailed, working->sourcePath);
  // One progress step is taken per result row, t.h in all.
  RunProgress progress(factory, kCaptionCrop, t.h);
  for (int32_t y = 0; res == ApplyResult::Applied && y < t.h; ++y) {
    if (PumpAndCheckCancel()) {
      res = ApplyResult::Cancelled;
      break;
    }
    // Rows are asked for in rising order, starting at t.y. With t.y = 5, the first result row is
    // source row 5.
    if (!lines.SkipTo(t.y + y, in.data())) {
      res = out.Fail(kMsgApplyReadFailed, working->sourcePath);
      break;
    }
    // The copy starts at column t.x in bytes. With t.x = 10 and 3 bytes a pixel it starts at byte
    // 30 and copies t.w * 3 bytes.
    std::copy_n(in.data() + static_cast<size_t>(t.x) * static_cast<size_t>(px),
                static_cast<size_t>(t.w) * static_cast<size_t>(px), line.data());
    res = out.Write(line.data(), 1);
    progress.Step();
  }
  // Reached on every path once `lines` exists, including a failed Open, a cancel or a failed
  // write.
  lines.Close();
  if (res == ApplyResult::Applied) res = out.Keep(kOpCrop);
  if (res != ApplyResult::Applied) return {res, working};
  return {ApplyResult::Applied, out.Image()};
}

int CropActiveImage(const ToolContext& tools, const CropRect& r) {
  const BWThresholdRecord threshold = tools.settings.threshold;
  const TiffTexts texts = tools.settings.TiffTexts();
  return ApplyTransformToActive(
      tools.host,
      [r, threshold, texts](ImageState* s, const ApplyProgressFactory& p) { return CropImage(s, threshold, texts, r, p); },
      nullptr);
}

// ----- hooks

CropRect CropHooks::Current(const PixelRect& shown) {
  // Only the all-zero rectangle counts as unset, so SetRectangle({}) or ResetRectangle brings back
  // the default on the next call.
  if (rect_.Empty()) rect_ = DefaultCropRect(shown);
  return rect_;
}

bool CropHooks::IsShowing(const ViewContext& view) const {
  // When a shown query is set, it replaces the flag from SetShowing.
  return (shown_ ? shown_() : showing_) && view.image != nullptr;
}

CropHooks::Screen CropHooks::OnScreen(const ViewContext& view) const {
  Screen s{};
  const Point a = view.ToClient(Point{rect_.x, rect_.y});
  // Zoom is clamped to at least 1 so the divisions below never divide by 0.
  const int64_t zoom = std::max(view.Zoom(), 1);
  s.sx = a.x;
  s.sy = a.y;
  // Image pixels become client pixels as w * 10000 / zoom: at zoom 20000, a width of 400 shows as
  // 200.
  s.sw = static_cast<int32_t>(static_cast<int64_t>(rect_.w) * 10000 / zoom);
  s.sh = static_cast<int32_t>(static_cast<int64_t>(rect_.h) * 10000 / zoom);
  s.sx2 = s.sx + s.sw;
  s.sy2 = s.sy + s.sh;
  return s;
}

bool CropHooks::Inside(Point i) const {
  // The test is in image pixels with a slack of 2 on every side: x = 10, w = 20 accepts columns 8
  // to 32.
  return i.x >= rect_.x - 2 && i.x <= rect_.x + rect_.w + 2 && i.y >= rect_.y - 2 && i.y <= rect_.y + rect_.h + 2;
}

bool CropHooks::Zone(const Screen& s, Point c, int handle) const {
  auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  // Corner bands run from 2 outside an edge to 11 inside it, and middle bands run 6 either side of
  // the centre. On a small rectangle the bands overlap.
  const bool left = in(c.x, s.sx - 2, s.sx + 11), right = in(c.x, s.sx2 - 11, s.sx2 + 2);
  const bool midX = in(c.x, s.sx + s.sw / 2 - 6, s.sx + s.sw / 2 + 6);
  const bool top = in(c.y, s.sy - 2, s.sy + 11), bottom = in(c.y, s.sy2 - 11, s.sy2 + 2);
  const bool midY = in(c.y, s.sy + s.sh / 2 - 6, s.sy + s.sh / 2 + 6);
  switch (handle) {
    case 1: return left && top;
    case 2: return left && midY;
    case 3: return left && bottom;
    case 4: return midX && bottom;
    case 5: return right && bottom;
    case 6: return right && midY;
    case 7: return right && top;
    case 8: return midX && top;
    default: return false;
  }
}

uint16_t CropHooks::HitTest(const ViewContext& view, Point p) {
  if (!view.image) return cursor::None;
  // Current is called so that a default rectangle exists before the test.
  Current(view.Region());
  if (!Inside(view.ToImage(p))) return cursor::None;
  static constexpr uint16_t kCursors[9] = {cursor::SizeAll, cursor::SizeNWSE, cursor::SizeWE,
                                           cursor::SizeNESW, cursor::SizeNS,  cursor::SizeNWSE,
                                           cursor::SizeWE,  cursor::SizeNESW, cursor::SizeNS};
  const Screen s = OnScreen(view);
  for (int h = 1; h <= 8; ++h) {
    // The lowest-numbered matching handle picks the cursor, and entry 0 is used only for the
    // inside.
    if (Zone(s, p, h)) return kCursors[h];
  }
  return cursor::SizeAll;
}

uint16_t CropHooks::OnButtonDown(const ViewContext& view, Point p) {
  // The reset comes first so that a press off the rectangle leaves OnDrag with nothing to do.
  grabbed_ = kNone;
  if (!view.image) return drag::None;
  Current(view.Region());
  last_ = view.ToImage(p);
  if (!Inside(last_)) return drag::None;
  grabbed_ = kInside;
  const Screen s = OnScreen(view);
  // A later zone wins where zones overlap.
  for (int h = 1; h <= 8; ++h) {
    // Where zones overlap, the highest-numbered matching handle is kept.
    if (Zone(s, p, h)) grabbed_ = h;
  }
  return grabbed_ == kInside ? drag::Move : drag::Resize;
}

void CropHooks::Resize(const ImageState& image, int32_t dx, int32_t dy) {
  CropRect n = rect_;
  switch (grabbed_) {
    case 1: n.x += dx, n.w -= dx, n.y += dy, n.h -= dy; break;
    case 2: n.x += dx, n.w -= dx; break;
    case 3: n.x += dx, n.w -= dx, n.h += dy; break;
    case 4: n.h += dy; break;
    case 5: n.w += dx, n.h += dy; break;
    case 6: n.w += dx; break;
    case 7: n.w += dx, n.y += dy, n.h -= dy; break;
    case 8: n.y += dy, n.h -= dy; break;
    default: return;
  }
  // The minimum of 3 is checked before clamping, and the clamped result only needs to stay at
  // least 1.
  if (n.w < 3 || n.h < 3) return;
  // A handle pulled past the image's left or top edge shrinks the rectangle there.
  if (n.x < 0) n.w += n.x, n.x = 0;
  if (n.y < 0) n.h += n.y, n.y = 0;
  // Held inside the image, which the rectangle may reach up to its last column and row.
  if (n.x + n.w > image.width) n.w = image.width - n.x;
  if (n.y + n.h > image.height) n.h = image.height - n.y;
  if (n.w < 1 || n.h < 1) return;
  rect_ = n;
}

void CropHooks::Move(const ImageState& image, int32_t dx, int32_t dy) {
  CropRect n = rect_;
  // The size never changes. The rectangle is pushed back from the right and bottom edges, and it
  // is pinned at 0 when it is larger than the image.
  n.x = std::max(n.x + dx, 0);
  n.y = std::max(n.y + dy, 0);
  if (n.y + n.h > image.height) n.y = std::max(image.height - n.h, 0);
  // Image width 100, w = 30, x = 80 and dx = +5 give 85, which is pulled back to 70.
  if (n.x + n.w > image.width) n.x = std::max(image.width - n.w, 0);
  rect_ = n;
}

void CropHooks::OnDrag(const ViewContext& view, uint16_t mode, Point p) {
  if (!view.image || grabbed_ == kNone) return;
  const Point i = view.ToImage(p);
  if (mode == drag::Resize) Resize(*view.image, i.x - last_.x, i.y - last_.y);
  if (mode == drag::Move) Move(*view.image, i.x - last_.x, i.y - last_.y);
  // last_ advances even when Resize leaves the rectangle as it was, so each delta is measured from
  // the previous drag point.
  last_ = i;
}

void CropHooks::Paint(const ViewContext& view, ViewCanvas& canvas) {
  if (!view.image) return;
  Current(view.Region());
  const Screen s = OnScreen(view);
  canvas.InvertFrame(Rect{s.sx, s.sy, s.sx2 + 1, s.sy2 + 1}, 1);
  const int32_t cx = s.sx + s.sw / 2, cy = s.sy + s.sh / 2;
  // The handle squares are listed in handle order 1 to 8, matching Zone: the corners are 9 x 9 and
  // the middle handles 8 wide or 8 tall.
  const Rect handles[8] = {
      {s.sx, s.sy, s.sx + 9, s.sy + 9},           {s.sx, cy - 4, s.sx + 9, cy + 4},
      {s.sx, s.sy2 - 9, s.sx + 9, s.sy2},         {cx - 4, s.sy2 - 9, cx + 4, s.sy2},
      {s.sx2 - 9, s.sy2 - 9, s.sx2, s.sy2},       {s.sx2 - 9, cy - 4, s.sx2, cy + 4},
      {s.sx2 - 9, s.sy, s.sx2, s.sy + 9},         {cx - 4, s.sy, cx + 4, s.sy + 9},
  };
  for (const Rect& h : handles) canvas.InvertRect(h);
}

}  // namespace orb::tools
