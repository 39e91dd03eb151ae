// Batch files whose one pass chains filters that give their lines back late, run by the
// program as the scheduler starts it over drawings as a user keeps them (a page of
// 1001 x 1500 at 300 dpi and narrow strips): grey pages thresholded with the adaptive
// threshold and despeckled, and noise removal followed by sharpen. Every result read back by
// ImageMagick has each line in its place, its first and last lines treated alike: a plain
// threshold and despeckle of the page, or ImageMagick's median followed by the plain sharpen
// kernel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/BilevelReference.h"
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
};

// One scheduled batch run of `sections` over `sources` in drawings/, results in results/,
// each compared with `expected` of its source file and pixels.
void RunAndCompare(const std::string& sections, const std::vector<Source>& sources,
                   const std::function<Pixels(const std::string&, const Pixels&)>& expected) {
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path());
  const fs::path in = root.path() / "drawings", out = root.path() / "results";
  fs::create_directories(in);
  fs::create_directories(out);
  std::string files;
  std::vector<Pixels> want;
  int i = 0;
  for (const Source& s : sources) {
    const fs::path src = in / (std::string(s.name) + ".tif");
    ASSERT_EQ(std::system(("convert " + std::string(s.make) + " -density 300 -units PixelsPerInch -compress none '" +
                           src.string() + "'").c_str()),
              0)
        << s.name;
    const Pixels input = orbtest::MagickPixels(src.string(), s.channels);
    ASSERT_FALSE(input.data.empty()) << s.name;
    want.push_back(expected(src.string(), input));
    ASSERT_FALSE(want.back().data.empty()) << s.name;
    files += "File" + std::to_string(i++) + "=" + src.string() + "\n";
  }
  const fs::path bch = root.path() / "late.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=0\nAutoRun=2026/1/2,3:4:5\n"
                              "[Files]\n" + files + sections);
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(240)), 0) << "a scheduled run ends the program";
  const std::string log = orbtest::ReadFile(root.path() / "late.log");
  for (size_t k = 0; k < sources.size(); ++k) {
    const Source& s = sources[k];
    SCOPED_TRACE(s.name);
    const std::string result = (out / s.name).string() + ".tif";
    EXPECT_NE(log.find("\tImage saved as " + result + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(orbtest::FirstDifference(orbtest::MagickPixels(result, s.channels), want[k]), "");
  }
}

// A grey page of soft shading with dust on it, and grey strips.
const std::vector<Source> kGreySources = {
    {"page",
     "-size 1001x1500 -seed 8 plasma: -blur 0x2 -colorspace gray -type grayscale -depth 8 "
     "-fill black -draw 'line 0,1490 1000,1499' -draw 'rectangle 990,0 1000,1499' "
     "-draw 'point 500,0' -draw 'point 7,1499' -draw 'rectangle 300,1497 301,1499'",
     1},
    {"strip37", "-size 37x9 -seed 4 plasma: -colorspace gray -type grayscale -depth 8", 1},
    {"strip9", "-size 9x37 -seed 3 plasma: -colorspace gray -type grayscale -depth 8", 1},
};

TEST(BatchLateFiltersProcess, AdaptiveThresholdAndDespeckleKeepEveryLineInItsPlace) {
  struct Setting {
    int window, percent, speck;
  };
  for (const Setting s : {Setting{24, 9, 3}, Setting{9, 4, 5}}) {
    SCOPED_TRACE("window " + std::to_string(s.window) + " speck " + std::to_string(s.speck));
    int withSpecks = 0;
    RunAndCompare("[Palette]\nConvertTo=4\n[BinaryThreshold]\nThresholdingType=1\nFixedThreshhold=20\n"
                  "AdaptiveWindowSize=" + std::to_string(s.window) + "\nAdaptiveDynamic=" +
                      std::to_string(s.percent) + "\n[BinaryDespeckle]\nSpeckWidth=" + std::to_string(s.speck) +
                      "\nSpeckHeight=" + std::to_string(s.speck) + "\n",
                  kGreySources, [&](const std::string&, const Pixels& input) {
                    const Pixels thresholded = orbtest::PlainAdaptiveThreshold(input, s.window, s.percent);
                    const Pixels want = orbtest::PlainDespeckle(thresholded, s.speck);
                    withSpecks += want != thresholded;
                    return want;
                  });
    EXPECT_GE(withSpecks, 2) << "the pages must have specks to remove";
  }
}

TEST(BatchLateFiltersProcess, NoiseRemovalThenSharpenKeepEveryLineInItsPlace) {
  std::vector<Source> sources = kGreySources;
  sources.push_back({"colour", "-size 37x2 -seed 5 plasma: -type truecolor -depth 8", 3});
  sources.push_back({"line", "-size 37x1 -seed 6 plasma: -type truecolor -depth 8", 3});
  RunAndCompare("[NoiseRemoval]\nLevel=1\n[SharpenBlur]\nLevel=6\n", sources,
                [](const std::string& file, const Pixels& input) {
                  return orbtest::PlainSharpen(orbtest::MagickMedian(file, 3, input), 6);
                });
}

}  // namespace
