// A TIFF with an alpha channel opens on white, as a PNG does: the program's own TIFF reader,
// tried first, leaves such a file to the imaging library instead of taking its colour
// samples as they stand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Document.h"
#include "engine/EngineHost.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace {

TEST(DocOpenAlpha, ATiffWithAlphaOpensOnWhiteAsItsPngDoes) {
  const std::filesystem::path dir = orbtest::FreshTestFolder("doc_open_alpha");
  orb::SetTempFilesFolder(dir.string());
  const std::string source = (dir / "source.png").string();
  // Colours across, opacity down, at an odd width.
  ASSERT_EQ(std::system(("convert -size 37x9 gradient:'#c81e5a'-'#1e50c8' \\( -size 9x37 gradient:white-black "
                         "-rotate 90 \\) -alpha off -compose CopyOpacity -composite -depth 8 '" + source + "'")
                            .c_str()),
            0);
  const struct {
    const char* name;
    const char* options;
    int kind;
  } cases[] = {
      {"png", nullptr, IK_RGB},
      {"rgba_unassociated", "-compress none -define tiff:alpha=unassociated", IK_RGB},
      {"rgba_associated", "-compress none -define tiff:alpha=associated", IK_RGB},
      {"grey_alpha", "-colorspace gray -type GrayscaleAlpha -compress none -define tiff:alpha=unassociated", IK_GREY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = source;
    if (c.options) {
      path = (dir / (std::string(c.name) + ".tif")).string();
      ASSERT_EQ(std::system(("convert '" + source + "' " + c.options + " -depth 8 '" + path + "'").c_str()), 0);
    }
    ImageState* s = orb::NewImageState();
    ASSERT_EQ(orb::OpenImageIntoDocument(s, path, nullptr, nullptr, orbtest::ProgramSettings()), orb::OpenResult::Opened);
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_NE(s->sourceForm, SF_OWN_TIFF);
    // What the document holds, written out and read back by ImageMagick, against its own
    // flattening of the file onto white.
    const std::string copy = (dir / (std::string(c.name) + "-copy.png")).string();
    ASSERT_EQ(orb::WriteImageLines(s, s, OF_PNG, copy, false, nullptr, nullptr, nullptr, orbtest::ProgramSettings()),
              orb::SaveResult::Saved);
    const std::string got = orbtest::Shell("convert '" + copy + "' -depth 8 rgb:- 2>/dev/null");
    const std::string want =
        orbtest::Shell("convert '" + path + "' -background white -alpha remove -alpha off -depth 8 rgb:- 2>/dev/null");
    ASSERT_EQ(want.size(), 37u * 9u * 3u);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
      worst = std::max(worst, std::abs(int(uint8_t(got[i])) - int(uint8_t(want[i]))));
    EXPECT_LE(worst, 1);
    orb::FreeImageChain(s);
  }
  orb::SetTempFilesFolder("");
  std::filesystem::remove_all(dir);
}

}  // namespace
