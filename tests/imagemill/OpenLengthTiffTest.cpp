// An uncompressed TIFF planned at an open length (an automatic-length scan asks for the
// scanner's 16777215 hundredths of an inch, gigabytes) whose rows stop early: the file is a
// classic TIFF when it fits, a BigTIFF only when its data pass the limit (lowered here so
// that the test writes kilobytes). Read back by tiffinfo and ImageMagick, every kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/imagemill/MillTestUtil.h"

namespace {

using namespace milltest;

uint8_t Magic(const std::string& path) {
  uint8_t head[4] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  const size_t n = std::fread(head, 1, 4, f);
  std::fclose(f);
  return n == 4 ? head[2] : 0;
}

TEST(OpenLengthTiff, ClassicWhenTheRowsFitBigTiffOnlyPastTheLimit) {
  if (!HaveTool("tiffinfo") || !HaveTool("convert")) GTEST_SKIP() << "tiffinfo or ImageMagick missing";
  struct Case {
    const char* what;
    const char* limit;  // IMAGEMILL_BIGTIFF_ABOVE, null: the real 4 GB
    int rows;
    uint8_t magic;
  } const cases[] = {
      {"short scan", nullptr, 40, 42},
      {"short scan under a lowered limit", "200000", 40, 42},
      {"long scan past a lowered limit", "1500", 400, 43},
  };
  TempDir dir;
  // A profile of any bytes (a real one starts with its size): the colour images carry it,
  // with an artist and a copyright, so that the rewritten directory holds long values too.
  const std::string icc = dir.File("p.icc");
  {
    std::vector<uint8_t> prof(200, 7);
    prof[3] = 200;
    FILE* f = std::fopen(icc.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(prof.data(), 1, prof.size(), f);
    std::fclose(f);
  }
  int n = 0;
  for (const Case& c : cases) {
    for (Kind k : {Kind::Rgb, Kind::Grey, Kind::Pal256, Kind::Pal16, Kind::Bw}) {
      SCOPED_TRACE(std::string(c.what) + " " + KindName(k));
      const Image src = MakeImage(k, 37, c.rows);
      IM_WRITECONTEXT ctx;
      std::memset(&ctx, 0, sizeof ctx);
      ctx.format = 1;
      ctx.header = src.h;
      ctx.header.biHeight = 16777215;  // the open length
      std::memcpy(ctx.colors, src.colors.data(), sizeof ctx.colors);
      ctx.grey = src.grey;
      const std::string path = dir.File("scan" + std::to_string(n++) + ".tif");
      const int fd = OpenNew(path);
      ASSERT_GE(fd, 0);
      IM_WRITEOPTIONS texts{};
      if (k == Kind::Rgb) {
        texts.artist = "Ann Example";
        texts.copyright = "(c) Example";
        texts.iccProfile = icc.c_str();
      }
      if (c.limit) ::setenv("IMAGEMILL_BIGTIFF_ABOVE", c.limit, 1);
      const int start = IM_WriteStartWith(fd, &ctx, &texts);
      ::unsetenv("IMAGEMILL_BIGTIFF_ABOVE");
      ASSERT_EQ(start, IM_OK);
      for (const auto& row : src.rows) ASSERT_EQ(IM_WriteNext(&ctx, row.data(), 0), IM_OK);
      EXPECT_EQ(IM_WriteNext(&ctx, nullptr, IM_STOPPED), IM_OK);
      EXPECT_EQ(IM_WriteEnd(&ctx), IM_STOPPED);  // fewer rows than planned
      // The pixels start where the start said, whichever header the file ends with.
      std::vector<uint8_t> first(src.RowBytes());
      ASSERT_EQ(::pread(fd, first.data(), first.size(), ctx.dataOffset), static_cast<ssize_t>(first.size()));
      EXPECT_EQ(first, src.rows[0]);
      ::close(fd);
      EXPECT_EQ(Magic(path), c.magic);
      std::string info;
      EXPECT_EQ(RunTool("tiffinfo '" + path + "'", &info), 0) << info;
      EXPECT_NE(info.find("Image Width: 37 Image Length: " + std::to_string(c.rows)), std::string::npos) << info;
      EXPECT_EQ(info.find("Error"), std::string::npos) << info;
      EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
      if (k == Kind::Rgb) {
        EXPECT_NE(info.find("Artist: Ann Example"), std::string::npos) << info;
        EXPECT_NE(info.find("Copyright: (c) Example"), std::string::npos) << info;
        EXPECT_NE(info.find("ICC Profile: <present>, 200 bytes"), std::string::npos) << info;
      }
      // ImageMagick reads every pixel as it was written.
      std::string rgb;
      ASSERT_EQ(orbtest::ShellExit("convert '" + path + "' -depth 8 rgb:- 2>/dev/null", &rgb), 0);
      ASSERT_EQ(rgb.size(), static_cast<size_t>(37) * c.rows * 3);
      size_t wrong = 0;
      for (int y = 0; y < c.rows; ++y) {
        for (int x = 0; x < 37; ++x) {
          const auto p = src.Pixel(x, y);
          const size_t at = (static_cast<size_t>(y) * 37 + x) * 3;
          for (int s = 0; s < 3; ++s) wrong += static_cast<uint8_t>(rgb[at + s]) != p[static_cast<size_t>(s)];
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

}  // namespace
