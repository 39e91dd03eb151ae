// Invert and mirror through the apply pipeline on every image kind at an odd and an even
// width, against ImageMagick's -negate and -flop of the same file: the written file read by
// ImageMagick, and the new version's pixels as the program shows them (a palette image
// through the version's own colours).
#include "tools/ApplyPipeline.h"

#include "tests/common/ProgramSettings.h"
#include "tests/tools/transform/TransformFixture.h"
#include "tools/ToolTable.h"

namespace {

using namespace orb::tools;
using namespace transform_test;

// The colours of every pixel of a version, three bytes each, as the view draws them: colour
// lines as they are, a palette index through the version's own colours, grey and black and
// white bytes as grey.
class InvertMirrorKinds : public Fixture {
 protected:
  static std::string ShownColours(ImageState* s);
};

std::string InvertMirrorKinds::ShownColours(ImageState* s) {
  const std::vector<uint8_t> lines = ReadBack(s);
  if (s->kind == IK_RGB) return std::string(lines.begin(), lines.end());
  std::string rgb;
  rgb.reserve(lines.size() * 3);
  const bool palette = s->kind == IK_PALETTE256 || s->kind == IK_PALETTE16;
  for (uint8_t v : lines) {
    if (palette) {
      const PaletteEntry& e = s->palette2[v];
      rgb.push_back(static_cast<char>(e.red & 0xFF));
      rgb.push_back(static_cast<char>(e.green & 0xFF));
      rgb.push_back(static_cast<char>(e.blue & 0xFF));
    } else {
      rgb.append(3, static_cast<char>(v));
    }
  }
  return rgb;
}

TEST_F(InvertMirrorKinds, MatchImageMagickForEveryKindAtOddAndEvenWidths) {
  struct Tool {
    const char* name;
    ApplyPlan (*plan)();
    const char* magick;
  } const tools[] = {{"invert", InvertApply, "-negate"}, {"mirror", MirrorApply, "-flop"}};
  int made = 0;
  for (const KindPlan& k : Kinds()) {
    for (int width : {37, 38, 9}) {
      const std::string in = MakeKind("k" + std::to_string(made++) + ".tif", k, width, 13);
      for (const Tool& t : tools) {
        SCOPED_TRACE(std::string(k.name) + " " + t.name + " width " + std::to_string(width));
        ImageState* src = Open(in);
        ASSERT_EQ(src->kind, k.kind);
        const ApplyOutcome out = RunApplyPipeline(src, t.plan(), orbtest::ProgramSettings().Filters(), orb::TiffTexts{});
        ASSERT_EQ(out.result, ApplyResult::Applied);
        ImageState* n = out.working;
        EXPECT_EQ(n->kind, src->kind);
        EXPECT_EQ(ImageSize(n->sourcePath), std::to_string(width) + " 13");
        const std::string expected = Samples(in, "rgb", t.magick);
        ASSERT_EQ(expected.size(), static_cast<size_t>(width) * 13 * 3);
        EXPECT_TRUE(Samples(n->sourcePath, "rgb") == expected) << "the written file differs from ImageMagick's";
        EXPECT_TRUE(ShownColours(n) == expected) << "the version's pixels differ from ImageMagick's";
        Forget(src);
      }
    }
  }
}

// A 16-colour line of odd width, level by level: the padding after the last pixel stays
// there and every pixel lands in its mirrored column.
TEST_F(InvertMirrorKinds, SixteenColoursOfOddWidthMirrorTheirOwnPixels) {
  const int row[9] = {5, 5, 0, 2, 1, 0, 3, 2, 4};
  const int mirrored[9] = {4, 2, 3, 0, 1, 2, 0, 5, 5};
  std::string pgm = "P2 9 1 15 ";
  for (int v : row) pgm += std::to_string(v) + " ";
  const std::string in = Path("row.tif");
  ASSERT_EQ(orbtest::ShellExit("printf '" + pgm + "' | convert pgm:- -type Palette -depth 4 -compress none '" +
                               in + "'"),
            0);
  ImageState* src = Open(in);
  ASSERT_EQ(src->kind, IK_PALETTE16);
  const ApplyOutcome out = RunApplyPipeline(src, MirrorApply(), orbtest::ProgramSettings().Filters(), orb::TiffTexts{});
  ASSERT_EQ(out.result, ApplyResult::Applied);
  std::string expected;
  for (int v : mirrored) expected.push_back(static_cast<char>(v * 17));  // level of 15 as 8 bits
  EXPECT_EQ(Samples(in, "gray", "-flop"), expected);
  EXPECT_EQ(Samples(out.working->sourcePath, "gray"), expected);
}

}  // namespace
