// A write's options travel with that write: two writes at once on two threads keep their
// own quality and texts, and a write without options takes the defaults. Qualities and texts
// are read back by ImageMagick and libtiff's tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <string>
#include <thread>

#include "tests/imagemill/MillTestUtil.h"

using namespace milltest;

namespace {

// Returns -100 when the file cannot be opened, which is not IM_OK, so the caller's assertion
// fails. Otherwise it returns the library's own code. The descriptor is closed whatever the write
// returned.
int WriteWith(const std::string& path, uint32_t format, const Image& im, const IM_WRITEOPTIONS* o) {
  WriteCtx ctx{&im};
  const int fd = OpenNew(path);
  if (fd < 0) return -100;
  const int rc = IM_WriteByCallbackWith(fd, format, WriteLinesCb, WriteHeaderCb, &ctx, o);
  ::close(fd);
  return rc;
}

// The quality ImageMagick estimates from a JPEG's quantisation tables.
int JpegQuality(const std::string& path) {
  std::string out;
  // A failed tool run gives -1. Output that is not a number gives 0 through atoi. Neither can
  // equal a quality the tests expect.
  if (RunTool("identify -format %Q " + path, &out) != 0) return -1;
  return std::atoi(out.c_str());
}

std::string TiffInfo(const std::string& path) {
  std::string out;
  // The tool's exit code is ignored. On failure the text lacks the expected strings, so the find
  // checks that expect a text fail.
  RunTool("tiffinfo " + path, &out);
  return out;
}

}  // namespace

TEST(WriteOptions, TwoWritesAtOnceKeepTheirOwnQualityAndTexts) {
  if (!HaveTool("identify") || !HaveTool("tiffinfo")) GTEST_SKIP() << "ImageMagick or libtiff tools missing";
  TempDir dir;
  const Image im = MakeImage(Kind::Rgb, 301, 157);
  // Several rounds, each pair started together, so that the two writes overlap.
  for (int round = 0; round < 4; ++round) {
    // Both threads wait here, so their writes begin together and overlap.
    std::barrier start(2);
    // Each result starts at -1, so a write that never ran fails the IM_OK assertions.
    int rcA = -1, rcB = -1, rcC = -1, rcD = -1;
    const std::string a = dir.File("a.jpg"), b = dir.File("b.jpg");
    const std::string c = dir.File("c.tif"), d = dir.File("d.tif");
    std::thread first([&] {
      IM_WRITEOPTIONS o{};
      o.jpegQuality = 20;
      o.copyright = "Copyright of the first";
      start.arrive_and_wait();
      // Each thread passes the same options to both writes. The quality is checked on the .jpg
      // file and the texts on the .tif file.
      rcA = WriteWith(a, 2, im, &o);
      rcC = WriteWith(c, 1, im, &o);
    });
    std::thread second([&] {
      IM_WRITEOPTIONS o{};
      o.jpegQuality = 95;
      o.artist = "Artist of the second";
      start.arrive_and_wait();
      rcB = WriteWith(b, 2, im, &o);
      rcD = WriteWith(d, 1, im, &o);
    });
    first.join();
    second.join();
    ASSERT_EQ(rcA, IM_OK);
    ASSERT_EQ(rcB, IM_OK);
    ASSERT_EQ(rcC, IM_OK);
    ASSERT_EQ(rcD, IM_OK);
    // If one write's quality had reached the other thread's write, a would read 95 or b would read
    // 20.
    EXPECT_EQ(JpegQuality(a), 20) << "round " << round;
    EXPECT_EQ(JpegQuality(b), 95) << "round " << round;
    const std::string infoC = TiffInfo(c), infoD = TiffInfo(d);
    EXPECT_NE(infoC.find("Copyright of the first"), std::string::npos) << infoC;
    // Each TIFF must hold its own thread's text and not the other thread's.
    EXPECT_EQ(infoC.find("Artist of the second"), std::string::npos) << infoC;
    EXPECT_NE(infoD.find("Artist of the second"), std::string::npos) << infoD;
    EXPECT_EQ(infoD.find("Copyright of the first"), std::string::npos) << infoD;
  }
}

// The calls without options, and options left null, write every choice at its default; one
// write's options never reach a later write.
TEST(WriteOptions, WritesWithoutOptionsTakeTheDefaults) {
  if (!HaveTool("identify")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const Image im = MakeImage(Kind::Grey, 37, 41);
  IM_WRITEOPTIONS thirty{};
  thirty.jpegQuality = 30;
  ASSERT_EQ(WriteWith(dir.File("thirty.jpg"), 2, im, &thirty), IM_OK);
  EXPECT_EQ(JpegQuality(dir.File("thirty.jpg")), 30);
  {
    WriteCtx ctx{&im};
    const int fd = OpenNew(dir.File("plain.jpg"));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(IM_WriteByCallback(fd, 2, WriteLinesCb, WriteHeaderCb, &ctx), IM_OK);
    ::close(fd);
  }
  // With no options the estimated quality is 75. The null and zero cases below expect the same.
  EXPECT_EQ(JpegQuality(dir.File("plain.jpg")), 75);
  ASSERT_EQ(WriteWith(dir.File("null.jpg"), 2, im, nullptr), IM_OK);
  EXPECT_EQ(JpegQuality(dir.File("null.jpg")), 75);
  // zero.jpg is first written at quality 30, so the next write must replace a file made with other
  // options. Setting 0 must then give 75, not 30.
  ASSERT_EQ(WriteWith(dir.File("zero.jpg"), 2, im, &thirty), IM_OK);
  thirty.jpegQuality = 0;  // zero: the default
  ASSERT_EQ(WriteWith(dir.File("zero.jpg"), 2, im, &thirty), IM_OK);
  EXPECT_EQ(JpegQuality(dir.File("zero.jpg")), 75);
}

TEST(WriteOptions, ValuesOutOfRangeAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const Image im = MakeImage(Kind::Rgb, 9, 5);
  struct Case {
    const char* what;
    IM_WRITEOPTIONS o;
  };
  // The case names show the order of the fields: JPEG quality, JPEG 2000 quality, TIFF-JPEG
  // quality, three texts, then threads.
  const Case cases[] = {
      {"JPEG quality 101", {101, 0, 0, nullptr, nullptr, nullptr, 0}},
      {"JPEG quality -1", {-1, 0, 0, nullptr, nullptr, nullptr, 0}},
      {"JPEG 2000 quality 1001", {0, 1001, 0, nullptr, nullptr, nullptr, 0}},
      {"TIFF-JPEG quality 200", {0, 0, 200, nullptr, nullptr, nullptr, 0}},
      {"threads -1", {0, 0, 0, nullptr, nullptr, nullptr, -1}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("refused.jpg");
    EXPECT_EQ(WriteWith(path, 2, im, &c.o), IM_ERR_PARAM) << c.what;
    // A refused write leaves the file empty, so the options are checked before any byte is
    // written.
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << c.what;
    IM_WRITECONTEXT ctx{};
    ctx.format = 1;
    ctx.header = im.h;
    const int fd = OpenNew(dir.File("refused.tif"));
    ASSERT_GE(fd, 0);
    // The start call with options refuses the same values.
    EXPECT_EQ(IM_WriteStartWith(fd, &ctx, &c.o), IM_ERR_PARAM) << c.what;
    // On refusal, no state is left in the context.
    EXPECT_EQ(ctx.state, nullptr) << c.what;
    ::close(fd);
  }
}
