// Straightening a skewed scan: the angle from a reference line the user lays along an edge
// (or measured on a reduced copy of the image), and the rotation by that angle into a new,
// larger version whose uncovered corners are white. The rotation reads the source once,
// in order, keeping only the source lines the current band of result rows reaches, so
// memory grows with the width and the angle, never with the height.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/ToolViewHooks.h"
#include "tools/transform/TransformRun.h"

namespace orb::tools {

struct DeskewAngle {
  double angle = 0.0;  // degrees, 0 to 45
  uint8_t flag = 0;    // 0: the content turns clockwise to straighten, 1: counter-clockwise
};

struct LinePoint {
  int32_t x = 0;
  int32_t y = 0;
};

// The angle of the line from A to B (image pixels, y downwards) to the nearest horizontal
// or vertical. A line exactly at 0 or 45 degrees, or with a leg of 0, keeps `previous`.
DeskewAngle AngleFromLine(LinePoint a, LinePoint b, DeskewAngle previous);

// The rotation's signed angle in degrees: positive turns the content counter-clockwise.
double SignedDeskewAngle(const DeskewAngle& a);

// The turned page's bounding box. In the turned frame (y upwards, the source's bottom-left
// corner at the origin) the result's pixel (x, y) covers x0 + x to x0 + x + 1 across and
// y0 + height - 1 - y to y0 + height - y up; it takes the source pixel under its centre
// turned back (nearest neighbour), as an outside rotation does. Sampling at a pixel's
// corner instead picks the neighbour wherever a rounding of the sines falls below a whole
// number: the picture a pixel off.
struct DeskewGeometry {
  int32_t width = 0;   // the box exactly: ceil of its real width
  int32_t height = 0;
  double x0 = 0.0;     // the box's left and bottom edges in the turned frame (the box
                       // centred on the turned page)
  double y0 = 0.0;
  double c = 1.0;
  double s = 0.0;
  // The source position (x from the left, y from the bottom, in pixels) under the centre
  // of the result's pixel (x, y).
  double SampleX(int32_t x, int32_t y) const { return (x0 + x + 0.5) * c + Up(y) * s; }
  double SampleY(int32_t x, int32_t y) const { return Up(y) * c - (x0 + x + 0.5) * s; }
  double Up(int32_t y) const { return y0 + height - 0.5 - y; }
};
DeskewGeometry DeskewSize(int32_t width, int32_t height, double signedDegrees);


// Rotates `working` into a new version (code 6). An angle of 0 is not applied (NoImage).
ApplyOutcome DeskewImage(ImageState* working, const BWThresholdRecord& threshold, const TiffTexts& texts, const DeskewAngle& angle,
                         const ApplyProgressFactory& progress = {});

// Measures the skew of the text lines or edges of an image within +-maxDegrees, on a copy
// reduced to about 2000 pixels a side. False when the image cannot be read or holds no ink.
bool MeasureSkew(ImageState* working, double maxDegrees, DeskewAngle* out);

// The tool's apply on the active image.
int DeskewActiveImage(const ToolContext& tools, const DeskewAngle& angle);

// The reference line on the view: two ends the user drags; each drag measures the angle.
class DeskewHooks : public IToolViewHooks {
 public:
  static constexpr int kCmdResetLine = 40020;
  void SetShowing(bool on) { showing_ = on; }
  // Asks `shown` instead whether the page is on screen (the page's window knows).
  void SetShownQuery(std::function<bool()> shown) { shown_ = std::move(shown); }
  const DeskewAngle& Angle() const { return angle_; }
  void SetAngle(const DeskewAngle& a) { angle_ = a; }
  LinePoint A() const { return a_; }
  LinePoint B() const { return b_; }
  void SetLine(LinePoint a, LinePoint b) { a_ = a, b_ = b; }
  // A and B a quarter of the region in from its sides, at its middle height; angle 0.
  void ResetLine(const PixelRect& region);
  // Called after each drag moved an end (the page shows the angle).
  void SetOnChange(std::function<void()> f) { onChange_ = std::move(f); }

  bool IsShowing(const ViewContext& view) const override { return (shown_ ? shown_() : showing_) && view.image; }
  uint16_t HitTest(const ViewContext& view, Point p) override;
  uint16_t OnButtonDown(const ViewContext& view, Point p) override;
  void OnDrag(const ViewContext& view, uint16_t mode, Point p) override;
  void Paint(const ViewContext& view, ViewCanvas& canvas) override;
  // 40020: the line lies across the shown part of the image again, angle 0.
  bool OnViewCommand(const ViewContext& view, int id) override;

 private:
  int EndAt(const ViewContext& view, Point p) const;  // 0 none, 1 A, 2 B (B wins)

  LinePoint a_, b_;
  DeskewAngle angle_;
  int picked_ = 0;
  bool showing_ = false;
  std::function<bool()> shown_;
  std::function<void()> onChange_;
};

}  // namespace orb::tools
