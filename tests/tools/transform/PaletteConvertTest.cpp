// Palette conversion: which pairs are offered, every offered pair run on a real file and
// read back by ImageMagick, the adaptive palette and its file, the grey of a near-white
// colour and of a palette entry, 16 colours widened to 256, the adaptive threshold's
// delay, and refusals.
#include "tools/transform/PaletteConvert.h"

#include <array>
#include <cstdio>
#include <sstream>

#include "engine/PaletteFile.h"
#include "tests/common/ProgramRecords.h"
#include "tests/common/ProgramSettings.h"
#include "tests/tools/transform/TransformFixture.h"
#include "tools/ToolTable.h"

namespace {

using namespace orb::tools;
using namespace transform_test;

class PaletteConvert : public Fixture {};

TEST(PaletteOffer, TheTableOfThePage) {
  // Rows: kinds 0..6; columns: modes RGB, 256, 16, grey, black and white.
  const bool table[7][5] = {
      {false, true, true, true, false},  {true, false, false, true, false}, {true, true, false, true, false},
      {true, true, false, false, true},  {true, true, false, true, false},  {true, true, false, false, true},
      {true, true, false, true, false},
  };
  for (int kind = 0; kind < 7; ++kind) {
    for (int mode = 0; mode < 5; ++mode) {
      EXPECT_EQ(IsOfferedConversion(kind, mode), table[kind][mode]) << "kind " << kind << " mode " << mode;
    }
    EXPECT_EQ(IsOfferedConversion(kind, kToGreyGreen), table[kind][kToGrey]);
    EXPECT_EQ(IsOfferedConversion(kind, kToBilevelGreen), table[kind][kToBilevel]);
  }
  for (int kind : {7, 8, 9, 10}) EXPECT_FALSE(IsOfferedConversion(kind, kToRgb)) << kind;
}

// Every offered pair: the result's kind, the file ImageMagick reads, and its pixels.
TEST_F(PaletteConvert, EveryOfferedPairConverts) {
  int made = 0;
  for (const KindPlan& k : Kinds()) {
    ImageState* src = Synth("s" + std::to_string(made) + ".tif", k.kind, 61, 23, static_cast<unsigned>(made + 1));
    ++made;
    const std::string rgb = Samples(src->sourcePath, "rgb");
    const std::string grey = Samples(src->sourcePath, "gray");
    for (int mode : {kToRgb, kTo256, kTo16, kToGrey, kToBilevel}) {
      if (!IsOfferedConversion(k.kind, mode)) continue;
      SCOPED_TRACE(std::string(k.name) + " to mode " + std::to_string(mode));
      ApplyOutcome out = ConvertToPalette(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, mode, {}, (dir_ / "work").string());
      ASSERT_EQ(out.result, ApplyResult::Applied);
      ImageState* n = out.working;
      const int kinds[] = {IK_RGB, IK_PALETTE256, IK_PALETTE16, IK_GREY, IK_BW};
      EXPECT_EQ(n->kind, kinds[mode]);
      EXPECT_EQ(n->operationCode, kOpPalette);
      EXPECT_EQ(ImageSize(n->sourcePath), "61 23");
      const std::string got = Samples(n->sourcePath, "rgb");
      if (mode == kToRgb || (mode == kTo256 && k.kind != IK_RGB)) {
        EXPECT_TRUE(got == rgb) << "the colours stay";
      }
      if (mode == kToGrey && k.kind != IK_BW) {
        // (r + g + b) / 3 of each source pixel, truncated.
        std::string expected;
        for (size_t i = 0; i < rgb.size(); i += 3) {
          expected += static_cast<char>((uint8_t(rgb[i]) + uint8_t(rgb[i + 1]) + uint8_t(rgb[i + 2])) / 3);
        }
        EXPECT_TRUE(Samples(n->sourcePath, "gray") == expected);
      }
      if (mode == kToGrey && k.kind == IK_BW) {
        EXPECT_TRUE(Samples(n->sourcePath, "gray") == grey);
      }
      FreeImageState(n);
    }
  }
}

TEST_F(PaletteConvert, ColourToSixteenIsAdaptiveWithItsPaletteFile) {
  const std::string in = Make("c.tif", "-size 120x80 -seed 9 plasma: -type TrueColor -depth 8");
  ImageState* src = Open(in);
  const std::string folder = (dir_ / "work").string();
  ApplyOutcome out = ConvertToPalette(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kTo16, {}, folder);
  ASSERT_EQ(out.result, ApplyResult::Applied);
  ImageState* n = out.working;
  EXPECT_EQ(n->kind, IK_PALETTE16);
  EXPECT_EQ(n->outputFormat, 0x0FF00007u);
  ASSERT_FALSE(n->paletteFilePath.empty());
  EXPECT_NE(n->paletteFilePath.find(".apt.tmp"), std::string::npos);
  PaletteFile file;
  ASSERT_TRUE(LoadPaletteFile(n->paletteFilePath, file));
  EXPECT_EQ(file.N, 15);
  EXPECT_EQ(file.M, 15);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(file.Map[i], i);
  for (uint8_t v : ReadBack(n)) ASSERT_LT(v, 16);
  EXPECT_LE(std::stoi(Shell("identify -format '%k' '" + n->sourcePath + "'")), 16);
  // Each pixel takes its 5-6-5 cell's colour of the lookup table.
  const std::string src3 = Samples(in, "rgb");
  const std::vector<uint8_t> idx = ReadBack(n);
  for (size_t i = 0; i < idx.size(); i += 97) {
    const uint8_t r = uint8_t(src3[3 * i]), g = uint8_t(src3[3 * i + 1]), b = uint8_t(src3[3 * i + 2]);
    EXPECT_EQ(idx[i], file.Lookup[orb::PaletteCell(r, g, b)]);
  }
}

// The colour map tiffinfo reads from a file: (red, green, blue) 16-bit triples.
std::vector<std::array<int, 3>> TiffColourMap(const std::string& path) {
  std::vector<std::array<int, 3>> map;
  std::istringstream in(Shell("tiffinfo -c '" + path + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    int i, r, g, b;
    if (std::sscanf(line.c_str(), " %d: %d %d %d", &i, &r, &g, &b) == 4) map.push_back({r, g, b});
  }
  return map;
}

// ImageMagick's peak signal-to-noise ratio of `b` against `a`, in dB.
double Psnr(const std::string& a, const std::string& b) {
  const std::string out = Shell("compare -metric PSNR '" + a + "' '" + b + "' null: 2>&1");
  return out.rfind("inf", 0) == 0 ? 99.0 : std::atof(out.c_str());
}

// The file's header carries the adaptive palette, not the grey ramp the version had before
// the palette was made: the file alone (as the document saves it by renaming) shows the
// colours.
TEST_F(PaletteConvert, TheWrittenColourMapIsTheAdaptivePalette) {
  for (int w : {37, 38}) {
    for (int mode : {kTo16, kTo256}) {
      SCOPED_TRACE("width " + std::to_string(w) + " mode " + std::to_string(mode));
      const std::string in = Make("c" + std::to_string(w) + ".tif",
                                  "-size " + std::to_string(w) + "x29 -seed 11 plasma: -type TrueColor -depth 8");
      ImageState* src = Open(in);
      ApplyOutcome out = ConvertToPalette(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, mode, {}, (dir_ / "work").string());
      ASSERT_EQ(out.result, ApplyResult::Applied);
      const std::string file = out.working->sourcePath;
      const auto map = TiffColourMap(file);
      ASSERT_EQ(map.size(), mode == kTo16 ? 16u : 256u) << Shell("tiffinfo -c '" + file + "' 2>&1");
      // A plasma needs more than greys: a grey ramp has red = green = blue everywhere.
      int coloured = 0;
      for (const auto& e : map) coloured += e[0] != e[1] || e[1] != e[2];
      EXPECT_GT(coloured, mode == kTo16 ? 8 : 64);
      // Quantised plasma stays close to its source (the grey ramp gave 5 to 8 dB).
      EXPECT_GT(Psnr(in, file), mode == kTo16 ? 20.0 : 28.0);
      EXPECT_EQ(ImageSize(file), std::to_string(w) + " 29");
      FreeImageState(out.working);
    }
  }
}

TEST_F(PaletteConvert, GreyOfNearWhiteAndOfAPaletteEntryAndSixteenWidenedTo256) {
  // Grey from the colour (255, 255, 254) is 254.
  ImageState* c = Open(Make("w.tif", "-size 4x2 xc:'rgb(255,255,254)' -type TrueColor -depth 8"));
  ApplyOutcome g = ConvertToPalette(c, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kToGrey);
  ASSERT_EQ(g.result, ApplyResult::Applied);
  EXPECT_EQ(ReadBack(g.working), std::vector<uint8_t>(8, 254));
  // Grey from a palette entry (1, 1, 0) is 0; 16 to 256 keeps indices and the first 16 colours.
  ImageState* p = Synth("p.tif", IK_PALETTE16, 9, 3, 4);
  p->palette[3] = PaletteEntry{1, 1, 0};
  const std::vector<uint8_t> before = ReadBack(p);
  ApplyOutcome to256 = ConvertToPalette(p, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kTo256);
  ASSERT_EQ(to256.result, ApplyResult::Applied);
  EXPECT_EQ(ReadBack(to256.working), before);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(to256.working->palette[static_cast<size_t>(i)].red, p->palette[static_cast<size_t>(i)].red);
  FreeImageState(to256.working);
  ApplyOutcome grey = ConvertToPalette(p, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kToGrey);
  ASSERT_EQ(grey.result, ApplyResult::Applied);
  const std::vector<uint8_t> gv = ReadBack(grey.working);
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == 3) {
      EXPECT_EQ(gv[i], 0);
    }
  }
}

TEST_F(PaletteConvert, TheAdaptiveThresholdStillWritesEveryLine) {
  BWThresholdSettings.ThresholdingType = 1;
  BWThresholdSettings.AdaptiveWindowSize = 25;
  ImageState* src = Open(Make("g.tif", "-size 90x70 gradient: -depth 8"));
  ApplyOutcome out = ConvertToPalette(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kToBilevel);
  ASSERT_EQ(out.result, ApplyResult::Applied);
  EXPECT_EQ(out.working->kind, IK_BW);
  EXPECT_EQ(ImageSize(out.working->sourcePath), "90 70");
  for (uint8_t v : ReadBack(out.working)) ASSERT_TRUE(v == 0 || v == 255);
}

TEST_F(PaletteConvert, PairsNotOfferedAreRefused) {
  ImageState* g = Synth("g.tif", IK_GREY, 10, 10);
  // 16 colours from grey would read three bytes of a one-byte pixel.
  EXPECT_EQ(ConvertToPalette(g, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kTo16).result, ApplyResult::NoImage);
  EXPECT_EQ(ConvertToPalette(g, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kToGrey).result, ApplyResult::NoImage);
  EXPECT_EQ(g->next, nullptr);
}

TEST_F(PaletteConvert, EscRemovesTheResultAndItsPaletteFile) {
  ImageState* src = Synth("e.tif", IK_RGB, 100, 300);
  const std::string folder = (dir_ / "pal").string();
  fs::create_directories(folder);
  const size_t before = TempFiles();
  EscAfter esc(400);  // in the second pass
  HostScope scope(&esc);
  EXPECT_EQ(ConvertToPalette(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kTo256, {}, folder).result, ApplyResult::Cancelled);
  EXPECT_EQ(src->next, nullptr);
  EXPECT_EQ(TempFiles(), before);
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
