// The view's region under zoom, update hints, scrolling, and where the display is drawn.
#include <gtest/gtest.h>

#include "app/Display.h"
#include "app/ViewGeometry.h"

#include <algorithm>
#include <vector>

namespace {



bool Same(const PixelRect& a, const PixelRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(DocViewZoom, TableOfZooms) {
  struct Case {
    PixelRect region;
    int32_t percent, w, h;
    PixelRect expect;
  } cases[] = {
      {{0, 0, 8, 8}, 100, 100, 100, {2, 2, 6, 6}},          // 8 x 8 becomes 4 x 4
      {{0, 0, 6, 6}, 100, 100, 100, {0, 0, 6, 6}},          // dx = 2.0: unchanged
      {{0, 0, 100, 100}, -50, 100, 100, {0, 0, 100, 100}},  // zoom out of the whole image
      {{40, 40, 60, 60}, -50, 100, 100, {31, 31, 69, 69}},  // each side out by about half
      {{0, 0, 400, 200}, 100, 400, 200, {100, 50, 300, 150}},
      {{10, 10, 20, 20}, 0, 100, 100, {10, 10, 20, 20}},    // no step
  };
  for (const auto& c : cases) {
    PixelRect r = orb::ZoomRegion(c.region, c.percent, c.w, c.h);
    EXPECT_TRUE(Same(r, c.expect)) << c.region.left << "," << c.region.right << " " << c.percent << " -> " << r.left
                                   << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(DocViewHints, ActualSizeAndWholeImage) {
  // Actual size about the centre when it fits inside the image.
  PixelRect r = orb::RegionForHint(orb::kHintActualSize, {0, 0, 2000, 1000}, 400, 300, 2000, 1000, 100, 50);
  EXPECT_TRUE(Same(r, {800, 350, 1200, 650}));
  // A window of odd size gets a region of its very size; a region near the image's edge is
  // moved inside it, never traded for the whole image while the image is larger both ways.
  struct Case {
    PixelRect region;
    int32_t cw, ch;
    PixelRect expect;
  } const cases[] = {{{0, 0, 2000, 1000}, 401, 301, {800, 350, 1201, 651}},
                     {{0, 0, 300, 200}, 401, 301, {0, 0, 401, 301}},
                     {{1900, 900, 2000, 1000}, 401, 301, {1599, 699, 2000, 1000}},
                     {{0, 0, 2000, 1000}, 2000, 1000, {0, 0, 2000, 1000}},
                     {{0, 0, 2000, 1000}, 2001, 300, {0, 0, 2000, 1000}}};
  for (const Case& c : cases) {
    r = orb::RegionForHint(orb::kHintActualSize, c.region, c.cw, c.ch, 2000, 1000, 100, 50);
    EXPECT_TRUE(Same(r, c.expect)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // An image smaller than the client area is shown whole.
  r = orb::RegionForHint(orb::kHintActualSize, {0, 0, 100, 80}, 400, 300, 100, 80, 100, 50);
  EXPECT_TRUE(Same(r, {0, 0, 100, 80}));
  r = orb::RegionForHint(orb::kHintWholeImage, {5, 5, 10, 10}, 400, 300, 100, 80, 100, 50);
  EXPECT_TRUE(Same(r, {0, 0, 100, 80}));
  for (int hint : {orb::kHintRepaint, orb::kHintRedraw, orb::kHintNone}) {
    r = orb::RegionForHint(hint, {5, 6, 10, 12}, 400, 300, 100, 80, 100, 50);
    EXPECT_TRUE(Same(r, {5, 6, 10, 12})) << hint;
  }
}

TEST(DocViewZoom, ZoomInAtAPointCentresThere) {
  orb::Rect drawing{0, 0, 400, 300};
  // Zoom factor 2 image pixels a client pixel: client (100, 50) is image (200, 100).
  PixelRect r = orb::CentreRegionAt({0, 0, 800, 600}, {100, 50}, drawing, 20000);
  EXPECT_TRUE(Same(r, {-200, -200, 600, 400}));
}

TEST(DocViewScroll, TableOfScrolls) {
  struct Case {
    int32_t start, end, size;
    orb::ScrollCode code;
    int32_t pos;
    int32_t s2, e2;
  } cases[] = {
      {100, 200, 1000, orb::ScrollCode::LineDown, 0, 125, 225},
      {100, 200, 1000, orb::ScrollCode::LineUp, 0, 75, 175},
      {100, 200, 1000, orb::ScrollCode::PageDown, 0, 150, 250},
      {10, 110, 1000, orb::ScrollCode::PageUp, 0, 0, 100},
      {900, 1000, 1000, orb::ScrollCode::LineDown, 0, 900, 1000},  // at the bottom: stays
      {0, 100, 1000, orb::ScrollCode::ThumbTrack, 500, 450, 550},
      {0, 100, 1000, orb::ScrollCode::ThumbPosition, 990, 900, 1000},
      {100, 200, 1000, orb::ScrollCode::EndScroll, 0, 100, 200},
  };
  for (const auto& c : cases) {
    int32_t s = c.start, e = c.end;
    orb::ScrollAxis(s, e, c.size, c.code, c.pos);
    EXPECT_EQ(s, c.s2) << static_cast<int>(c.code);
    EXPECT_EQ(e, c.e2) << static_cast<int>(c.code);
  }
}

TEST(DocViewScroll, BarPosition) {
  EXPECT_EQ(orb::ScrollBarPosition(900, 1000, 1000), 1000);
  EXPECT_EQ(orb::ScrollBarPosition(0, 100, 1000), 0);
  EXPECT_EQ(orb::ScrollBarPosition(100, 201, 1000), 150);
}

TEST(DocViewDraw, DisplayIsCentredAlongTheAxisWithRoom) {
  orb::DrawPlacement p = orb::PlaceDisplayBitmap(752, 600, 800, 600);
  EXPECT_EQ(p.scale, 10000);
  EXPECT_EQ(p.width, 752);
  EXPECT_EQ(p.target.left, 24);
  EXPECT_EQ(p.target.top, 0);
  p = orb::PlaceDisplayBitmap(800, 300, 800, 600);
  EXPECT_EQ(p.target.left, 0);
  EXPECT_EQ(p.target.top, 150);
  EXPECT_EQ(p.target.bottom, 450);
  p = orb::PlaceDisplayBitmap(100, 100, 0, 0);
  EXPECT_EQ(p.scale, 0);
}

// The rows a band of display rows is repainted in: every client row that shows one of the
// band's rows (by the nearest-row rule the view paints with: client row y shows picture row
// (y - top) x bitmap height / drawn height) is inside, and at most a row either side more.
TEST(DocViewDraw, ABandOfDisplayRowsIsRepaintedInTheClientRowsThatShowIt) {
  struct Case {
    int32_t bitmapWidth, bitmapHeight, clientWidth, clientHeight;
    bool bottomUp;
    int32_t first, end;
  };
  const Case cases[] = {
      {752, 600, 800, 600, false, 0, 1},      // drawn at its own size, the first row
      {752, 600, 800, 600, false, 100, 140},  // a band in the middle
      {800, 300, 800, 600, false, 299, 300},  // centred lower down, the last row
      {200, 150, 800, 600, false, 10, 13},    // enlarged four times
      {1601, 1001, 800, 600, false, 500, 517},  // reduced: drawn smaller than it is
      {752, 600, 800, 600, true, 0, 20},      // stored bottom up: the picture's last rows
      {752, 600, 800, 600, true, 590, 600},   // ... and its first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitmapWidth << "x" << c.bitmapHeight << " rows " << c.first << "-" << c.end
                                    << (c.bottomUp ? " bottom up" : ""));
    const orb::DrawPlacement place = orb::PlaceDisplayBitmap(c.bitmapWidth, c.bitmapHeight, c.clientWidth, c.clientHeight);
    ASSERT_GT(place.scale, 0);
    const orb::RowSpan span =
        orb::ClientRowsOfDisplayRows(place, c.bitmapHeight, c.bottomUp, c.first, c.end, c.clientHeight);
    int32_t lo = c.clientHeight, hi = -1;
    for (int32_t y = std::max(place.target.top, 0); y < std::min(place.target.bottom, c.clientHeight); ++y) {
      const int32_t pictureRow = static_cast<int32_t>(int64_t{y - place.target.top} * c.bitmapHeight / place.height);
      const int32_t stored = c.bottomUp ? c.bitmapHeight - 1 - pictureRow : pictureRow;
      if (stored < c.first || stored >= c.end) continue;
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
    ASSERT_LE(lo, hi) << "the band is shown somewhere";
    EXPECT_LE(span.top, lo);
    EXPECT_GT(span.bottom, hi);
    EXPECT_GE(span.top, lo - 2);
    EXPECT_LE(span.bottom, hi + 3);
    EXPECT_GE(span.top, 0);
    EXPECT_LE(span.bottom, c.clientHeight);
  }
}

TEST(DocViewDraw, NoRowsOrRowsOutsideTheBitmapAreRepaintedNowhere) {
  const orb::DrawPlacement place = orb::PlaceDisplayBitmap(752, 600, 800, 600);
  EXPECT_TRUE(orb::ClientRowsOfDisplayRows(place, 600, false, 40, 40, 600).Empty());
  EXPECT_TRUE(orb::ClientRowsOfDisplayRows(place, 600, false, 600, 700, 600).Empty());
  EXPECT_TRUE(orb::ClientRowsOfDisplayRows(place, 0, false, 0, 10, 600).Empty());
  EXPECT_TRUE(orb::ClientRowsOfDisplayRows(orb::DrawPlacement{}, 600, false, 0, 10, 600).Empty());
  // A band reaching past the bitmap's end is cut to it.
  const orb::RowSpan cut = orb::ClientRowsOfDisplayRows(place, 600, false, 590, 900, 600);
  EXPECT_FALSE(cut.Empty());
  EXPECT_EQ(cut.bottom, 600);
}

}  // namespace

#include "app/DocumentProgress.h"
#include "app/SaveFormats.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"

namespace {

TEST(DocProgress, BarStepsOverTheRange) {
  orb::ProgressModel thousand(0, 1000);
  EXPECT_EQ(thousand.Increment(), 10);
  std::vector<int> moves;
  for (int i = 1; i <= 1000; ++i)
    if (thousand.Step()) moves.push_back(i);
  ASSERT_EQ(moves.size(), 10u);
  EXPECT_EQ(moves.front(), 100);
  EXPECT_EQ(moves[1], 200);
  orb::ProgressModel four(0, 4);
  EXPECT_EQ(four.step(), 1.0);
  EXPECT_EQ(four.Increment(), 25);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(four.Step());
  // Equal ends: done at once, no division by zero.
  orb::ProgressModel empty(7, 7);
  EXPECT_EQ(empty.Increment(), 100);
  EXPECT_TRUE(empty.Step());
  orb::ProgressModel fraction(0, 200);
  fraction.SetStepFraction(25);
  EXPECT_EQ(fraction.step(), 50.0);
  EXPECT_EQ(fraction.Increment(), 25);
}

TEST(DocQuality, EveryKindHasItsOwnField) {
  const auto saved = MiscSettings;
  MiscSettings.JpegQualityColour = 11;
  MiscSettings.PdfJpegQualityColour = 22;
  MiscSettings.TiffJpegQualityColour = 33;
  MiscSettings.PdfJpegQualityGrey = 44;
  MiscSettings.JpegQualityGrey = 55;
  MiscSettings.Jpeg2000Quality = 666;
  const int32_t expect[] = {0, 11, 22, 33, 44, 55, 666};
  for (int kind = 1; kind <= 6; ++kind) EXPECT_EQ(orb::StoredQuality(MiscSettings, kind), expect[kind]) << kind;
  EXPECT_EQ(orb::QualityField(MiscSettings, 11), nullptr);
  EXPECT_EQ(orb::QualityMaximum(6), 1000);
  MiscSettings.JpegQualityColour = 5000;  // a damaged settings file
  EXPECT_EQ(orb::StoredQuality(MiscSettings, 1), 100);
  MiscSettings = saved;
}

}  // namespace

// A region that falls short of the window's shape by less than one of its pixels covers the
// window when it is a part of the image; the whole image, or a part the image's edges keep
// from the window's shape, is contained. Factors worked by hand: 31 x 14 pixels in 951 x 454
// contain at 310000 / 951 = 325 (a picture 953 wide, 430 high: the window's 454 rows would
// hold 14.76 image rows, 0.76 more than there are) and cover at 140000 / 454 = 308, a picture
// of 310000 / 308 = 1006 by 140000 / 308 = 454; sides rounded up to 4.
TEST(DocViewDraw, APartShortOfTheWindowsShapeByLessThanAPixelCoversIt) {
  struct Case {
    PixelRect region;
    int32_t imageWidth, imageHeight;
    orb::FitRule rule;
    int32_t factor, width, height;
  };
  const Case cases[] = {
      {{584, 442, 615, 456}, 1200, 900, orb::FitRule::Cover, 308, 1008, 456},
      {{0, 0, 31, 14}, 31, 14, orb::FitRule::Contain, 325, 956, 432},      // the whole image
      {{0, 0, 30, 13}, 31, 14, orb::FitRule::Contain, 315, 952, 412},      // edge pixel named
      {{100, 0, 131, 10}, 1200, 10, orb::FitRule::Contain, 325, 956, 308},  // kept by the image's height
      {{100, 100, 1051, 554}, 1200, 900, orb::FitRule::Contain, 10000, 952, 456},  // 1:1: the same either way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.region.left << "," << c.region.top << "-" << c.region.right << ","
                                    << c.region.bottom);
    const orb::FitRule rule = orb::ViewFitRule(c.region, c.imageWidth, c.imageHeight, 951, 454);
    EXPECT_EQ(rule, c.rule);
    const orb::DisplayFit fit = orb::ComputeDisplayFit(c.region.right - c.region.left, c.region.bottom - c.region.top,
                                                       951, 454, false, rule);
    EXPECT_EQ(fit.factor, c.factor);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
  }
  // The covering picture is centred at its own size, 55 columns past the window's sides:
  // 27 on the left, 28 on the right (its rounding up to 1008 lies past the right).
  const orb::DrawPlacement place = orb::PlaceCoveringBitmap(1006, 454, 951, 454);
  EXPECT_EQ(place.scale, 10000);
  EXPECT_EQ(place.target.left, -27);
  EXPECT_EQ(place.target.top, 0);
  EXPECT_EQ(place.width, 1008);
  EXPECT_EQ(place.height, 456);
}
