// Noise removal and sharpen in batch files run by the program as the scheduler starts it, on
// a folder of drawings as a user keeps them (a page of 1001 x 1500 at 300 dpi, narrow strips,
// a 16-colour drawing): every result read back by ImageMagick is ImageMagick's median with
// edge virtual pixels (or the plain sharpen kernel) inside and each line's own input values
// in the end columns; the last lines are filtered as the first ones, and images with no full
// window across their lines come back as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/FilterEdgeReference.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Pixels;

struct Source {
  const char* name;
  const char* make;  // ImageMagick's making of it
  int channels;      // as compared: 1 grey, 3 colour
  bool filtered;     // false: a kind the filters leave as it is
  const char* ext = ".tif";  // the source's type (every result is a TIFF)
};

struct Run {
  const char* section;  // the batch file's operation
  bool noise;
  int level;
  std::vector<Source> sources;
};

// One scheduled batch run over `sources` in drawings/, results in results/.
void RunAndCompare(const Run& run) {
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path());
  const fs::path in = root.path() / "drawings", out = root.path() / "results";
  fs::create_directories(in);
  fs::create_directories(out);
  std::string files;
  std::vector<Pixels> want;
  int i = 0;
  for (const Source& s : run.sources) {
    const fs::path src = in / (std::string(s.name) + s.ext);
    ASSERT_EQ(std::system(("convert " + std::string(s.make) + " -density 300 -units PixelsPerInch -compress none '" +
                           src.string() + "'").c_str()),
              0)
        << s.name;
    const Pixels input = orbtest::MagickPixels(src.string(), s.channels);
    ASSERT_FALSE(input.data.empty()) << s.name;
    if (!s.filtered)
      want.push_back(input);
    else if (run.noise)
      want.push_back(orbtest::MagickMedian(src.string(), 2 * run.level + 1, input));
    else
      want.push_back(orbtest::PlainSharpen(input, run.level));
    ASSERT_FALSE(want.back().data.empty()) << s.name;
    files += "File" + std::to_string(i++) + "=" + src.string() + "\n";
  }
  const fs::path bch = root.path() / "edges.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=0\nAutoRun=2026/1/2,3:4:5\n"
                              "[Files]\n" + files + "[" + run.section + "]\nLevel=" + std::to_string(run.level) + "\n");
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(240)), 0) << "a scheduled run ends the program";
  const std::string log = orbtest::ReadFile(root.path() / "edges.log");
  for (size_t k = 0; k < run.sources.size(); ++k) {
    const Source& s = run.sources[k];
    SCOPED_TRACE(s.name);
    const std::string result = (out / s.name).string() + ".tif";
    EXPECT_NE(log.find("\tImage saved as " + result + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(orbtest::FirstDifference(orbtest::MagickPixels(result, s.channels), want[k]), "");
  }
}

// A page-sized grey drawing with soft shading and sharp lines.
constexpr const char* kGreyPage =
    "-size 1001x1500 -seed 8 plasma: -blur 0x2 -colorspace gray -type grayscale -depth 8 "
    "-fill black -draw 'line 0,1490 1000,1499' -draw 'line 0,0 0,1499' -draw 'rectangle 990,0 1000,1499'";
constexpr const char* kColourPage = "-size 1001x1500 -seed 9 plasma: -blur 0x2 -type truecolor -depth 8";

TEST(BatchFilterEdgesProcess, NoiseRemovalOfEveryWindowKeepsEdgesAndLastLines) {
  const std::vector<Source> strips = {
      {"column", "-size 1x6 gradient:'gray(10)-gray(60)' -type grayscale -depth 8", 1, true},
      {"pair", "-size 2x1 xc:'gray(40)' -fill white -draw 'point 1,0' -type grayscale -depth 8", 1, true},
      {"strip9", "-size 9x3 -seed 3 plasma: -colorspace gray -type grayscale -depth 8", 1, true},
      {"strip37", "-size 37x9 -seed 4 plasma: -type truecolor -depth 8", 3, true},
      {"c16", "-size 37x9 -seed 5 plasma: +dither -colors 16 -type Palette -depth 4", 3, false},
      {"c256", "-size 37x9 -seed 6 plasma: +dither -colors 200 -type Palette -depth 8", 3, false},
  };
  std::vector<Source> seven = strips;
  seven.push_back({"page", kGreyPage, 1, true});
  RunAndCompare({"NoiseRemoval", true, 3, seven});
  std::vector<Source> three = strips;
  three.push_back({"colour page", kColourPage, 3, true});
  RunAndCompare({"NoiseRemoval", true, 1, three});
  RunAndCompare({"NoiseRemoval", true, 2, strips});
}

TEST(BatchFilterEdgesProcess, SharpenAndBlurKeepEdgesAndLastLines) {
  const std::vector<Source> sources = {
      {"short", "-size 1x3 xc:'gray(8)' -fill 'gray(53)' -draw 'point 0,1' -fill 'gray(89)' -draw 'point 0,2' "
                "-type grayscale -depth 8",
       1, true},
      {"strip37", "-size 37x3 -seed 4 plasma: -type truecolor -depth 8", 3, true},
      {"c16", "-size 37x9 -seed 5 plasma: +dither -colors 16 -type Palette -depth 4", 3, false},
      {"page", kGreyPage, 1, true},
  };
  RunAndCompare({"SharpenBlur", false, 7, sources});
  RunAndCompare({"SharpenBlur", false, -5, {sources[0], sources[1], {"colour page", kColourPage, 3, true}}});
}

// BMP keeps grey as a palette of greys (in any order, 16 or 256 of them): such an image is
// noise-removed and sharpened as the grey image it is; a palette of colours is not.
TEST(BatchFilterEdgesProcess, AGreyBmpIsFilteredAsTheGreyImageItIs) {
  const std::vector<Source> sources = {
      {"greys256", "-size 1001x37 -seed 8 plasma: -blur 0x2 -colorspace gray -depth 8 -type Palette", 1, true, ".bmp"},
      {"greys16", "-size 37x9 -seed 5 plasma: -colorspace gray +dither -colors 16 -type Palette -depth 4", 1, true,
       ".bmp"},
      {"colours", "-size 37x9 -seed 6 plasma: +dither -colors 200 -type Palette -depth 8", 3, false, ".bmp"},
  };
  RunAndCompare({"NoiseRemoval", true, 1, sources});
  RunAndCompare({"SharpenBlur", false, 7, sources});
}

}  // namespace
