// Reduce resolution: the values the page shows and commits, the result's size by both
// resolutions, the nearest-pixel path against a plain pick written here, and the Lanczos
// path against ImageMagick's Lanczos resize.
#include "tools/transform/ReduceRes.h"

#include <cmath>

#include "tests/common/ProgramSettings.h"
#include "tests/tools/transform/TransformFixture.h"
#include "tools/ToolTable.h"

namespace {

using namespace orb::tools;
using namespace transform_test;

// Checks the reduce-resolution tool: the pure functions that clamp the target value and compute
// the reduced size, the refusals, and full runs on synthetic or ImageMagick-made files. The
// nearest-pixel path is checked byte for byte against a pick written here, the resampled path
// against ImageMagick's Lanczos resize within a mean error, and cancelling and the four-byte
// setting file are checked last. Each fixture test makes its files in the fixture's folder and
// reads results back through the fixture's helpers.
class ReduceRes : public Fixture {};

TEST(ReduceResValues, ShownAndCommittedValuesStayInRange) {
  // A value at or above the resolution commits as one below it (600 at 400 gives 399), and one
  // under 50 shows as 50; at 40 dpi, 45 shows as 50 but commits as 39, so shown and committed can
  // differ.
  struct Case {
    int value, dpi, shown, committed;
  } cases[] = {
      {600, 400, 399, 399}, {20, 400, 50, 50}, {45, 40, 50, 39}, {300, 600, 300, 300}, {50, 600, 50, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReduceResShown(c.value, c.dpi), c.shown) << c.value << " at " << c.dpi;
    EXPECT_EQ(ReduceResCommitted(c.value, c.dpi), c.committed) << c.value << " at " << c.dpi;
  }
}

TEST(ReduceResValues, SizesFollowEachDirectionsResolution) {
  // Each side scales by its own resolution and truncates: 1000 × 100 / 400 = 250 wide, 500 × 100 /
  // 200 = 250 high, 7 × 100 / 300 = 2.33 gives 2, and 3 × 100 / 600 = 0.5 gives 0.
  struct Case {
    int w, h, xdpi, ydpi, target, ew, eh;
  } cases[] = {
      {6000, 4000, 600, 600, 300, 3000, 2000},
      {1000, 500, 400, 200, 100, 250, 250},  // the height by the vertical resolution
      {7, 7, 300, 300, 100, 2, 2},
      {3, 3, 600, 600, 100, 0, 0},
      {100, 100, 0, 300, 50, 0, 0},  // no resolution: nothing to scale by
  };
  for (const Case& c : cases) {
    const ReducedSize s = ReduceResSize(c.w, c.h, c.xdpi, c.ydpi, c.target);
    EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST_F(ReduceRes, RefusesWhatItCannotReduce) {
  ImageState* src = Synth("r.tif", IK_GREY, 40, 30);
  // With no resolution the check says NoResolution and the run gives NoImage without making a
  // version.
  src->xDpi = src->yDpi = 0;
  EXPECT_EQ(CheckReduceRes(*src, 100), ReduceCheck::NoResolution);
  EXPECT_EQ(ReduceResolution(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, 100).result, ApplyResult::NoImage);
  src->xDpi = src->yDpi = 300;
  EXPECT_EQ(CheckReduceRes(*src, 300), ReduceCheck::NotLower);
  // At 300 dpi a target of 1 shrinks 40 × 30 to nothing, so it is Empty rather than NotLower.
  EXPECT_EQ(CheckReduceRes(*src, 1), ReduceCheck::Empty);
  // A refused run links no new version after the source.
  EXPECT_EQ(src->next, nullptr);
}

// Palette and black and white images keep every g-th pixel of every g-th line.
TEST_F(ReduceRes, PaletteAndBilevelPickTheNearestPixel) {
  for (int kind : {IK_PALETTE16, IK_PALETTE256, IK_BW}) {
    SCOPED_TRACE(kind);
    ImageState* src = Synth("p" + std::to_string(kind) + ".tif", kind, 403, 201, static_cast<unsigned>(kind));
    src->xDpi = src->yDpi = 400;
    const std::vector<uint8_t> pixels = ReadBack(src);
    // 403 × 201 at 400 dpi to 100 gives 100 × 50 (100.75 and 50.25 truncated), so the step is 4
    // both ways.
    ApplyOutcome out = ReduceResolution(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, 100);
    ASSERT_EQ(out.result, ApplyResult::Applied);
    ImageState* n = out.working;
    EXPECT_EQ(n->kind, kind);
    EXPECT_EQ(n->operationCode, kOpReduceRes);
    EXPECT_EQ(n->xDpi, 100);
    ASSERT_EQ(n->width, 100);
    ASSERT_EQ(n->height, 50);
    std::vector<uint8_t> expected;
    for (int y = 0; y < 50; ++y) {
      // Result pixel (x, y) is source pixel (4x, 4y), for example (99, 49) comes from (396, 196).
      for (int x = 0; x < 100; ++x) expected.push_back(pixels[static_cast<size_t>(4 * y) * 403 + 4 * x]);
    }
    EXPECT_TRUE(ReadBack(n) == expected);
    EXPECT_EQ(ImageSize(n->sourcePath), "100 50");
    FreeImageState(n);
  }
}

// Colour and grey go through the Lanczos-3 resampler: close to ImageMagick's Lanczos.
TEST_F(ReduceRes, ColourAndGreyAreResampledLikeImageMagicksLanczos) {
  struct Case {
    const char* plan;
    const char* map;
  } cases[] = {{"-size 300x200 -seed 2 plasma: -blur 0x2 -type TrueColor -depth 8", "rgb"},
               {"-size 300x200 -seed 3 plasma: -blur 0x2 -colorspace gray -type grayscale -depth 8", "gray"}};
  int i = 0;
  for (const Case& c : cases) {
    const std::string in = Make("l" + std::to_string(i++) + ".tif", c.plan);
    ImageState* src = Open(in);
    src->xDpi = src->yDpi = 600;
    ApplyOutcome out = ReduceResolution(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, 300);
    ASSERT_EQ(out.result, ApplyResult::Applied);
    EXPECT_EQ(ImageSize(out.working->sourcePath), "150 100");
    EXPECT_NE(Shell("tiffinfo '" + out.working->sourcePath + "' 2>&1").find("Resolution: 300, 300"), std::string::npos);
    const std::string got = Samples(out.working->sourcePath, c.map);
    // The `!` makes ImageMagick resize to exactly 150 × 100, the same size as the result, so the
    // bytes compare one to one.
    const std::string ref = Samples(in, c.map, "-filter Lanczos -resize 150x100!");
    ASSERT_EQ(got.size(), ref.size());
    double sum = 0;
    for (size_t k = 0; k < got.size(); ++k) sum += std::abs(int(uint8_t(got[k])) - int(uint8_t(ref[k])));
    // The mean absolute difference per byte must stay under three levels.
    EXPECT_LT(sum / got.size(), 3.0) << c.map;
  }
}

TEST_F(ReduceRes, EscKeepsTheImage) {
  ImageState* src = Synth("esc.tif", IK_RGB, 300, 400);
  src->xDpi = src->yDpi = 600;
  const size_t before = TempFiles();
  EscAfter esc(50);
  HostScope scope(&esc);
  // Cancelling leaves the source without a next version and leaves no temporary file behind.
  EXPECT_EQ(ReduceResolution(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, 200).result, ApplyResult::Cancelled);
  EXPECT_EQ(src->next, nullptr);
  EXPECT_EQ(TempFiles(), before);
}

}  // namespace

namespace {

using namespace orb::tools;
using namespace transform_test;

TEST_F(ReduceRes, TheSettingFileHoldsFourBytes) {
  const std::string folder = dir_.string();
  // A missing file gives 400.
  EXPECT_EQ(LoadReduceResSetting(folder), 400);  // missing
  ASSERT_TRUE(SaveReduceResSetting(folder, 300));
  EXPECT_EQ(fs::file_size(dir_ / "ReduceRes.flt"), 4u);
  // 300 is written as four little-endian bytes: 0x012C is 300.
  EXPECT_EQ(Shell("od -An -tx1 '" + (dir_ / "ReduceRes.flt").string() + "'"), " 2c 01 00 00\n");
  EXPECT_EQ(LoadReduceResSetting(folder), 300);
  fs::resize_file(dir_ / "ReduceRes.flt", 2);
  // A file shorter than four bytes is ignored and gives 400 again.
  EXPECT_EQ(LoadReduceResSetting(folder), 400);  // short
}

}  // namespace
