// Writers write the qualities and TIFF texts their maker hands them, whatever the program's
// own settings hold: read back by tiffinfo (the texts) and identify (the JPEG quality).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/ReadWrite/ScanOutput.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/ProgramSettings.h"
#include "tests/engine/streams/StreamTestUtil.h"

using streams_test::AllLines;
using streams_test::HostScope;
using streams_test::MakeImage;
using streams_test::OwnedImage;
using streams_test::TempDir;

namespace {

// The program's own records hold other values than any writer below is handed, so that a
// writer reading them would show.
class HandedOutputValues : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = program_.misc;
    orb::SetTextField(program_.misc.TiffCopyright, "the program's copyright");
    orb::SetTextField(program_.misc.TiffArtist, "the program's artist");
    program_.misc.JpegQualityColour = program_.misc.JpegQualityGrey = 90;
  }
  void TearDown() override { program_.misc = saved_; }

  static orb::TiffTexts Texts() { return orb::TiffTexts{"", "X", "Someone Else"}; }
  static orb::OutputQualities Qualities() {
    orb::OutputQualities q;
    q.jpegColour = 53;
    q.jpegGrey = 37;
    return q;
  }
  orb::SettingsStore& program_ = orbtest::ProgramSettings();
  orb::MiscSettingsRecord saved_;
};

TEST_F(HandedOutputValues, TiffTextsAndJpegQualitiesAreTheHandedOnes) {
  struct Case {
    const char* what;
    uint16_t kind;
    uint32_t code;  // 0: the write stream's uncompressed TIFF
    const char* quality;  // identify's %Q; empty: a TIFF, its texts are checked
  } const cases[] = {
      {"bilevel write stream", IK_BW, 0, ""},
      {"16 colours, PackBits", IK_PALETTE16, OF_TIFF_PACKBITS, ""},
      {"bilevel, Group 4", IK_BW, OF_TIFF_G4, ""},
      {"grey JPEG", IK_GREY, OF_JPEG, "37"},
      {"colour JPEG", IK_RGB, OF_JPEG, "53"},
  };
  HostScope host;
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An odd width and a height that is no multiple of 8.
    const OwnedImage owned(MakeImage(c.kind, 1001, 37));
    ImageState* img = owned.get();
    const std::string path = dir.File(std::string(c.quality).empty() ? "out.tif" : "out.jpg");
    img->sourcePath = path;
    LineWriter w(img);
    w.tiffTexts = Texts();
    w.qualities = Qualities();
    const std::vector<uint8_t> lines = AllLines(*img);
    if (c.code == 0) {
      img->file.Adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666));
      ASSERT_EQ(StartImageOutput(&w), 0);
      ASSERT_EQ(OpenWriteStream(&w), 0);
      ASSERT_EQ(WriteLines(&w, lines.data(), static_cast<int64_t>(lines.size())), 0);
      ASSERT_EQ(CloseWriteStream(&w), 0);
      img->file.Close();
    } else {
      img->outputFormat = c.code;
      ASSERT_EQ(OpenScanOutput(&w), 0) << w.lastError;
      ASSERT_EQ(WriteScanLines(&w, lines.data(), static_cast<int64_t>(lines.size())), 0);
      ASSERT_EQ(CloseScanOutput(&w), 0) << w.lastError;
    }
    EXPECT_EQ(orbtest::Shell("identify -format '%w %h' '" + path + "'"), "1001 37");
    if (std::string(c.quality).empty()) {
      const std::string info = orbtest::Shell("tiffinfo '" + path + "' 2>&1");
      EXPECT_NE(info.find("  Copyright: X\n"), std::string::npos) << info;
      EXPECT_NE(info.find("  Artist: Someone Else\n"), std::string::npos) << info;
      EXPECT_EQ(info.find("the program's"), std::string::npos) << info;
    } else {
      EXPECT_EQ(orbtest::Shell("identify -format '%Q' '" + path + "'"), c.quality);
    }
  }
}

// A writer handed no texts writes none: nothing comes from the program's records.
TEST_F(HandedOutputValues, NoTextsHandedNoneWritten) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_GREY, 1001, 37));
  ImageState* img = owned.get();
  img->sourcePath = dir.File("plain.tif");
  img->outputFormat = OF_TIFF_PACKBITS;
  LineWriter w(img);
  const std::vector<uint8_t> lines = AllLines(*img);
  ASSERT_EQ(OpenScanOutput(&w), 0) << w.lastError;
  ASSERT_EQ(WriteScanLines(&w, lines.data(), static_cast<int64_t>(lines.size())), 0);
  ASSERT_EQ(CloseScanOutput(&w), 0) << w.lastError;
  const std::string info = orbtest::Shell("tiffinfo '" + img->sourcePath + "' 2>&1");
  EXPECT_NE(info.find("PackBits"), std::string::npos) << info;
  EXPECT_EQ(info.find("Copyright"), std::string::npos) << info;
  EXPECT_EQ(info.find("Artist"), std::string::npos) << info;
}

}  // namespace
