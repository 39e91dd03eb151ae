// Deskew: the angle from the reference line, the size of the turned image (its bounding
// box exactly), the turned pixels against ImageMagick's turn of the same file, white
// corners read back by ImageMagick, and the angle measured on a page that ImageMagick tilted.
#include "tools/transform/Deskew.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/common/ProgramSettings.h"
#include "tests/tools/transform/TransformFixture.h"
#include "tools/ToolTable.h"
#include "tools/join/JoinRotate.h"
#include "app/ViewContextOf.h"
#include "engine/VersionViews.h"

namespace {

using namespace orb::tools;
using namespace transform_test;

class Deskew : public Fixture {};

TEST(DeskewAngle, FromTheReferenceLine) {
  struct Case {
    LinePoint a, b;
    double angle;
    int flag;
  } cases[] = {
      {{100, 500}, {1100, 483}, std::atan2(17.0, 1000.0) * 180 / M_PI, 0},  // rising to the right
      {{100, 500}, {1100, 517}, std::atan2(17.0, 1000.0) * 180 / M_PI, 1},  // falling to the right
      {{500, 500}, {300, 465}, std::atan2(35.0, 200.0) * 180 / M_PI, 1},    // direction about 170
      {{100, 900}, {200, 400}, std::atan2(100.0, 500.0) * 180 / M_PI, 1},   // steeper than 45
  };
  for (const Case& c : cases) {
    const DeskewAngle r = AngleFromLine(c.a, c.b, DeskewAngle{7, 0});
    EXPECT_NEAR(r.angle, c.angle, 0.01) << c.b.x << "," << c.b.y;
    EXPECT_EQ(r.flag, c.flag) << c.b.x << "," << c.b.y;
  }
  EXPECT_NEAR(AngleFromLine({100, 500}, {1100, 483}, {}).angle, 0.97, 0.005);
  // A leg of 0 or exactly 45 degrees keeps what was there.
  for (LinePoint b : {LinePoint{900, 500}, LinePoint{100, 100}, LinePoint{500, 100}}) {
    const DeskewAngle r = AngleFromLine({100, 500}, b, DeskewAngle{3.5, 1});
    EXPECT_EQ(r.angle, 3.5);
    EXPECT_EQ(r.flag, 1);
  }
}

// The turned page's bounding box and not a column more: sizes worked out by hand from the
// corners (1000 x 800 by 1 degree: 1000 cos 1 + 800 sin 1 = 1013.81, 800 cos 1 + 1000 sin 1
// = 817.33), and against ImageMagick's turn, which lays half a pixel of soft edge round the
// box on every side and so is one or two pixels larger each way.
TEST(DeskewSize, TheTurnedImageIsTheBoundingBoxExactly) {
  struct Case {
    int w, h;
    double deg;
    int ew, eh;
  } cases[] = {
      {1000, 800, 1.0, 1014, 818},    {1000, 800, -1.0, 1014, 818},   {1, 1, 0.5, 2, 2},
      {100, 50, 45.0, 107, 107},      {23622, 2000, 0.7, 23645, 2289}, {1001, 1500, 0.06, 1003, 1502},
      {1001, 1500, -1.0, 1028, 1518}, {9, 3, 30.0, 10, 8},             {37, 9, -45.0, 33, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " by " + std::to_string(c.deg));
    const DeskewGeometry g = DeskewSize(c.w, c.h, c.deg);
    EXPECT_EQ(g.width, c.ew);
    EXPECT_EQ(g.height, c.eh);
    if (c.w > 2000) continue;  // ImageMagick's turn of so wide a page takes long
    int iw = 0, ih = 0;
    ASSERT_EQ(std::sscanf(Shell("convert -size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                " xc:gray -background white -rotate " + std::to_string(-c.deg) + " -format '%w %h' info:")
                              .c_str(),
                          "%d %d", &iw, &ih),
              2);
    EXPECT_GE(g.width, iw - 2) << "ImageMagick: " << iw;
    EXPECT_LE(g.width, iw - 1) << "ImageMagick: " << iw;
    EXPECT_GE(g.height, ih - 2) << "ImageMagick: " << ih;
    EXPECT_LE(g.height, ih - 1) << "ImageMagick: " << ih;
  }
}

// ImageMagick's turn of a `width` x `height` file by `signedDeg` degrees (counter-clockwise)
// onto the turned page's bounding box laid centred on it: each result pixel the source
// pixel under its centre turned back (point filter, nearest pixel), white outside. The box
// comes from the four corners turned, in a frame whose origin is the page's bottom-left
// corner, y upwards; the distortion takes that corner (ImageMagick's 0,height) into the box.
struct TurnedBox {
  int w = 0, h = 0;
  std::string turn;  // ImageMagick's arguments
};
TurnedBox ImageMagickTurn(int width, int height, double signedDeg) {
  const double th = signedDeg * M_PI / 180, c = std::cos(th), s = std::sin(th);
  const double xs[4] = {0, width * c, -height * s, width * c - height * s};
  const double ys[4] = {0, width * s, height * c, width * s + height * c};
  const double minX = *std::min_element(xs, xs + 4), maxX = *std::max_element(xs, xs + 4);
  const double minY = *std::min_element(ys, ys + 4), maxY = *std::max_element(ys, ys + 4);
  TurnedBox b;
  b.w = static_cast<int>(std::ceil(maxX - minX - 1e-9));
  b.h = static_cast<int>(std::ceil(maxY - minY - 1e-9));
  const double left = minX - (b.w - (maxX - minX)) / 2, bottom = minY - (b.h - (maxY - minY)) / 2;
  char args[400];
  std::snprintf(args, sizeof args,
                "-virtual-pixel white -filter point -interpolate nearest -define distort:viewport=%dx%d+0+0 "
                "-distort SRT '0,%d 1 %.17g %.17g,%.17g'",
                b.w, b.h, height, -signedDeg, -left, bottom + b.h);
  b.turn = args;
  return b;
}

// Every kind at odd sizes (a real-size page among them) and at angles from a few
// hundredths of a degree to 45, both ways, against ImageMagick's turn of the same file:
// the same size and every pixel the same. Sampling a pixel at its corner instead of its
// centre puts the picture a pixel off over much of the page.
TEST_F(Deskew, TurnedPixelsMatchImageMagicksTurnForEveryKind) {
  struct Size {
    int w, h;
    std::vector<DeskewAngle> angles;
  } const sizes[] = {
      {157, 93, {{1.0, 0}, {7.5, 1}, {33.0, 0}, {45.0, 1}}},
      {37, 9, {{0.06, 1}, {12.0, 0}}},
      {1, 1, {{0.5, 0}}},
      {1001, 1500, {{0.06, 0}, {1.0, 1}}},
  };
  int made = 0;
  for (const Size& z : sizes) {
    for (const KindPlan& k : Kinds()) {
      ImageState* src = Synth("k" + std::to_string(made) + ".tif", k.kind, z.w, z.h, static_cast<unsigned>(made + 1));
      ++made;
      ASSERT_EQ(src->kind, k.kind) << k.name;
      for (const DeskewAngle& a : z.angles) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) + " by " +
                     std::to_string(a.angle) + " flag " + std::to_string(a.flag));
        ApplyOutcome out = DeskewImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, a);
        ASSERT_EQ(out.result, ApplyResult::Applied);
        EXPECT_EQ(out.working->operationCode, kOpDeskew);
        const TurnedBox box = ImageMagickTurn(z.w, z.h, a.flag ? a.angle : -a.angle);
        EXPECT_EQ(out.working->width, box.w);
        EXPECT_EQ(out.working->height, box.h);
        EXPECT_EQ(ImageSize(out.working->sourcePath), std::to_string(box.w) + " " + std::to_string(box.h));
        const std::string got = Samples(out.working->sourcePath, "rgb");
        const std::string want = Samples(src->sourcePath, "rgb", box.turn);
        ASSERT_EQ(got.size(), want.size());
        size_t differ = 0;
        for (size_t i = 0; i + 3 <= got.size(); i += 3) differ += got.compare(i, 3, want, i, 3) != 0;
        EXPECT_EQ(differ, 0u) << "pixels that differ from ImageMagick's turn";
        FreeImageState(out.working);
      }
    }
  }
}

// The join's two-point alignment turns its item as this tool turns a page: the same box and
// every pixel ImageMagick's, so the trims the join grows by the change of size cover the
// same white corners.
TEST_F(Deskew, TheJoinsAlignmentTurnIsTheSameTurn) {
  ImageState* src = Synth("item.tif", IK_RGB, 157, 93, 21);
  for (const DeskewAngle& a : {DeskewAngle{7.5, 1}, DeskewAngle{0.3, 0}, DeskewAngle{44.0, 0}}) {
    SCOPED_TRACE(std::to_string(a.angle) + " flag " + std::to_string(a.flag));
    orb::Point tracked{0, 0};
    ImageState* turned = orb::join::RotateRgbRecord(src, a.angle, a.flag, &tracked, 1);
    ASSERT_NE(turned, nullptr);
    const TurnedBox box = ImageMagickTurn(157, 93, a.flag ? a.angle : -a.angle);
    EXPECT_EQ(turned->width, box.w);
    EXPECT_EQ(turned->height, box.h);
    const orb::join::TurnedSize size = orb::join::TurnedSizeOf(157, 93, a.flag ? a.angle : -a.angle);
    EXPECT_EQ(size.width, box.w);
    EXPECT_EQ(size.height, box.h);
    // The item's version is a raw image file: read through the program's line stream.
    const std::vector<uint8_t> got = ReadBack(turned);
    const std::string want = Samples(src->sourcePath, "rgb", box.turn);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == want);
    FreeImageState(turned);
  }
}

// A few hundredths of a degree move a 1001 x 1500 page by less than two pixels at its far
// edges: a black dot in the page's middle stays in the middle of the turned page, and the
// box grows by the turn's reach alone (1001 + 1500 sin 0.06 = 1002.57, 1500 + 1001 sin 0.06
// = 1501.05).
TEST_F(Deskew, AHundredthOfADegreeLeavesTheMiddleInTheMiddle) {
  const std::string in = Make("dot.tif", "-size 1001x1500 xc:white -fill black -draw 'point 500,750' -type Grayscale "
                                         "-depth 8 -units PixelsPerInch -density 300");
  ImageState* src = Open(in);
  for (DeskewAngle a : {DeskewAngle{0.06, 0}, DeskewAngle{0.06, 1}}) {
    SCOPED_TRACE(a.flag);
    ApplyOutcome out = DeskewImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, a);
    ASSERT_EQ(out.result, ApplyResult::Applied);
    EXPECT_EQ(ImageSize(out.working->sourcePath), "1003 1502");
    // The page's middle (500.5, 750 from the top-left) is the box's (501.5, 751), so the dot's
    // pixel (centre 500.5, 750.5) becomes the box's pixel 501, 751.
    EXPECT_EQ(Shell("convert '" + out.working->sourcePath + "' -negate -format '%@' info:"), "1x1+501+751");
    FreeImageState(out.working);
  }
}

TEST_F(Deskew, AThousandByEightHundredByOneDegreeHasWhiteCorners) {
  const std::string in = Make("page.tif", "-size 1000x800 xc:gray40 -type TrueColor -depth 8");
  ImageState* src = Open(in);
  ApplyOutcome out = DeskewImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, DeskewAngle{1.0, 0});
  ASSERT_EQ(out.result, ApplyResult::Applied);
  const std::string file = out.working->sourcePath;
  EXPECT_EQ(ImageSize(file), "1014 818");
  for (const char* at : {"0,0", "1013,0", "0,817", "1013,817"}) {
    EXPECT_EQ(Shell("convert '" + file + "' -format '%[pixel:p{" + at + "}]' info:"), "srgb(255,255,255)") << at;
  }
  EXPECT_EQ(Shell("convert '" + file + "' -format '%[pixel:p{507,409}]' info:"), "srgb(102,102,102)");
}

TEST_F(Deskew, AZeroAngleIsNotApplied) {
  ImageState* src = Open(Make("zero.tif", "-size 20x20 xc:white -depth 8"));
  EXPECT_EQ(DeskewImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, DeskewAngle{0, 0}).result, ApplyResult::NoImage);
  EXPECT_EQ(DeskewImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, DeskewAngle{50, 0}).result, ApplyResult::NoImage);
  EXPECT_EQ(src->next, nullptr);
}

TEST_F(Deskew, EscRemovesThePartialResult) {
  ImageState* src = Open(Make("esc.tif", "-size 300x900 gradient: -depth 8"));
  const size_t before = TempFiles();
  EscAfter esc(200);
  HostScope scope(&esc);
  ApplyOutcome out = DeskewImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, DeskewAngle{2, 1});
  EXPECT_EQ(out.result, ApplyResult::Cancelled);
  EXPECT_EQ(src->next, nullptr);
  EXPECT_EQ(TempFilesBesides(src), before);
}

// A page of text-like bars tilted by ImageMagick: the measured angle lies within 0.02
// degree of the tilt, in the right sense.
TEST_F(Deskew, MeasuresTheTiltOfASyntheticPage) {
  std::string bars;
  for (int y = 60; y < 740; y += 24) {
    for (int x = 80; x < 900; x += 90) {
      bars += "rectangle " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(x + 70) + "," +
              std::to_string(y + 9) + " ";
    }
  }
  const std::string page = Make("page.tif", "-size 1000x800 xc:white -fill black -draw '" + bars + "' -depth 8");
  struct Case {
    double tilt;  // ImageMagick's, clockwise
    int flag;
  } cases[] = {{1.0, 1}, {-1.0, 0}, {0.7, 1}, {-3.3, 0}};
  for (const Case& c : cases) {
    const std::string in = Make("tilt" + std::to_string(c.tilt) + ".tif",
                                "'" + page + "' -background white -rotate " + std::to_string(c.tilt) +
                                    " -alpha off -colorspace gray -threshold 50% -depth 1");
    ImageState* src = Open(in);
    DeskewAngle a;
    ASSERT_TRUE(MeasureSkew(src, 5.0, &a));
    EXPECT_NEAR(a.angle, std::fabs(c.tilt), 0.02) << c.tilt;
    EXPECT_EQ(a.flag, c.flag) << c.tilt;
  }
}

TEST_F(Deskew, ABlankPageHasNothingToMeasure) {
  ImageState* src = Open(Make("blank.tif", "-size 200x100 xc:white -depth 8"));
  DeskewAngle a;
  EXPECT_FALSE(MeasureSkew(src, 5.0, &a));
}

}  // namespace

namespace {

using namespace orb::tools;

TEST(DeskewHooks, DraggingAnEndMeasuresTheLine) {
  orb::VersionViews views;  // the view showing the image
  ImageState image;
  image.width = 1200;
  image.height = 1000;
  views.Of(image).region = PixelRect{0, 0, 1200, 1000};
  views.Of(image).clientRect = orb::Rect{0, 0, 1200, 1000};
  views.Of(image).fitScale = 10000;
  const orb::ViewContext view = orb::ContextOf(&image, views.Find(&image));
  DeskewHooks hooks;
  hooks.SetShowing(true);
  int changes = 0;
  hooks.SetOnChange([&] { ++changes; });
  hooks.ResetLine(views.Of(image).region);
  EXPECT_EQ(hooks.A().x, 300);
  EXPECT_EQ(hooks.A().y, 500);
  EXPECT_EQ(hooks.B().x, 900);
  EXPECT_EQ(hooks.Angle().angle, 0);
  EXPECT_EQ(hooks.HitTest(view, {903, 503}), orb::cursor::SizeAll);
  EXPECT_EQ(hooks.HitTest(view, {600, 500}), orb::cursor::None);
  ASSERT_EQ(hooks.OnButtonDown(view, {902, 502}), orb::drag::Move);
  hooks.OnDrag(view, orb::drag::Move, {1300, 483});
  EXPECT_EQ(changes, 1);
  EXPECT_NEAR(hooks.Angle().angle, std::atan2(17.0, 1000.0) * 180 / M_PI, 0.01);
  EXPECT_EQ(hooks.Angle().flag, 0);
  // The line is drawn by inverting: painting twice restores the picture.
  std::vector<uint8_t> rgb(1200 * 1000 * 3, 40), before = rgb;
  orb::ViewCanvas canvas(rgb.data(), 1200, 1000, 3600);
  hooks.Paint(view, canvas);
  EXPECT_NE(rgb, before);
  hooks.Paint(view, canvas);
  EXPECT_EQ(rgb, before);
}

}  // namespace
