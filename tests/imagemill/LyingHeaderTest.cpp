// Files whose headers claim far more than they hold: a size no file of theirs can hold is
// refused from the header, in a moment and a few megabytes; the caller hears of any image
// before a buffer is made for its rows; a file whose data end early stops there, saying so,
// with the rows that could be read.
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <functional>

#include "tests/imagemill/MillTestUtil.h"

using namespace milltest;

namespace {

void PutU32BE(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutU32BE(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutU32BE(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG of the given header whose image data are `rows` rows of `rowBytes` grey bytes
// (deflated; filler bytes after them up to `padTo`), without its end: as a file cut short.
std::vector<uint8_t> CutPng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, size_t rows, size_t rowBytes,
                            size_t padTo = 0) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutU32BE(ihdr, w);
  PutU32BE(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  Chunk(f, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (size_t r = 0; r < rows; ++r) {
    raw.push_back(0);
    raw.insert(raw.end(), rowBytes, 0x80);
  }
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(n);
  EXPECT_EQ(compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  z.resize(n);
  if (z.size() < padTo) z.resize(padTo, 0);
  Chunk(f, "IDAT", z);
  return f;
}

// The process's peak resident memory so far, in kilobytes (a child's starts at what it
// holds when it is made).
long PeakKb() {
  long kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

// Runs `read` in a child process, so that its peak memory is its own: the child's exit code
// (0 when `read` held), or 100 when its peak grew by more than `mostMb` megabytes.
int InChild(int mostMb, const std::function<int()>& read) {
  const pid_t child = ::fork();
  if (child == 0) {
    const long before = PeakKb();
    const int rc = read();
    ::_exit(PeakKb() - before > mostMb * 1024L ? 100 : rc);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double SecondsOf(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(LyingHeader, APngClaimingMoreThanItsFileCanHoldIsRefusedFromItsHeader) {
  TempDir dir;
  const struct Case {
    const char* name;
    uint32_t w, h;
    uint8_t depth, colour;
  } cases[] = {
      {"max_grey", 2147483647u, 2147483647u, 8, 0},
      {"max_bilevel", 2147483647u, 2147483647u, 1, 0},
      {"max_rgba", 2147483647u, 2147483647u, 8, 6},
      {"wide_300m", 300000000u, 1, 8, 0},
      {"square_100k", 100000, 100000, 8, 0},
      {"tall_2g", 1, 2000000000u, 8, 0},
      {"palette_65k", 65535, 65535, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".png");
    std::vector<uint8_t> bytes = CutPng(c.w, c.h, c.depth, c.colour, 2, std::min<size_t>(c.w, 4096));
    ASSERT_TRUE(PutBytes(path, bytes));
    EXPECT_EQ(InChild(64,
                      [&] {
                        ReadCtx r;
                        const int rc = ReadImage(path, &r);
                        return rc == IM_ERR_CORRUPT && r.headerCalls == 0 && r.im.rows.empty() ? 0 : 1;
                      }),
              0);
  }
  // The same in this process: measured by the clock.
  const std::string path = dir.File("max_grey.png");
  ReadCtx r;
  int rc = 0;
  EXPECT_LT(SecondsOf([&] { rc = ReadImage(path, &r); }), 1.0);
  EXPECT_EQ(rc, IM_ERR_CORRUPT);
}

// A file long enough for its claim still reaches the caller before libpng makes its rows:
// refused there, a row of 256 MB costs nothing.
TEST(LyingHeader, ThePngHeaderReachesTheCallerBeforeAnyRowBuffer) {
  TempDir dir;
  const std::string path = dir.File("wide.png");
  // 2147483647 bilevel pixels a row: 256 MB, the largest row the library takes.
  ASSERT_TRUE(PutBytes(path, CutPng(2147483647u, 2, 1, 0, 1, 4096, size_t{600} << 10)));
  EXPECT_EQ(InChild(64,
                    [&] {
                      ReadCtx r;
                      r.stopHeader = IM_ERR_TOO_LARGE;
                      const int rc = ReadImage(path, &r);
                      return rc == IM_ERR_TOO_LARGE && r.headerCalls == 1 && r.im.h.biWidth == 2147483647 &&
                                     r.im.rows.empty()
                                 ? 0
                                 : 1;
                    }),
            0);
  // Wider still: refused by the library's limit on a row, before the header goes out.
  const std::string wider = dir.File("wider.png");
  ASSERT_TRUE(PutBytes(wider, CutPng(300000000u, 1, 8, 0, 1, 4096, size_t{300} << 10)));
  ReadCtx r;
  EXPECT_EQ(ReadImage(wider, &r), IM_ERR_TOO_LARGE);
  EXPECT_EQ(r.headerCalls, 0);
}

// Files cut short: the rows before the cut go out as the whole file gives them, then the
// read stops and says the file is damaged; no row is made up for the rest. Every kind, at
// an odd width, through each road a file takes (this library's own PNG and JPEG, and other
// writers' through ImageMagick).
TEST(LyingHeader, AFileCutShortStopsWhereItsDataEnd) {
  TempDir dir;
  struct Case {
    const char* name;
    Kind kind;
    uint32_t format;
    const char* magick;  // ImageMagick's conversion of the written file, or null
  } cases[] = {
      {"png_rgb", Kind::Rgb, 3, nullptr},       {"png_grey", Kind::Grey, 3, nullptr},
      {"png_pal256", Kind::Pal256, 3, nullptr}, {"png_pal16", Kind::Pal16, 3, nullptr},
      {"png_bw", Kind::Bw, 3, nullptr},         {"jpeg_rgb", Kind::Rgb, 2, nullptr},
      {"jpeg_grey", Kind::Grey, 2, nullptr},    {"magick_jpeg", Kind::Rgb, 2, "jpg"},
      {"magick_png", Kind::Rgb, 3, "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image im = MakeImage(c.kind, 1001, 1500);
    std::string whole = dir.File(std::string(c.name) + (c.format == 2 ? ".jpg" : ".png"));
    ASSERT_EQ(WriteImage(whole, c.format, im), IM_OK);
    if (c.magick) {
      const std::string other = dir.File(std::string(c.name) + "-magick." + c.magick);
      ASSERT_EQ(RunTool("convert '" + whole + "' -quality 92 '" + other + "'"), 0);
      whole = other;
    }
    ReadCtx full;
    ASSERT_EQ(ReadImage(whole, &full), IM_OK);
    std::vector<uint8_t> bytes = Bytes(whole);
    bytes.resize(bytes.size() / 2);
    const std::string cut = dir.File(std::string(c.name) + "-cut");
    ASSERT_TRUE(PutBytes(cut, bytes));
    ReadCtx r;
    EXPECT_EQ(ReadImage(cut, &r), IM_ERR_CORRUPT);
    EXPECT_EQ(r.headerCalls, 1);
    EXPECT_TRUE(r.order);
    ASSERT_GT(r.im.rows.size(), 100u);
    EXPECT_LT(r.im.rows.size(), 1500u);
    for (size_t y = 0; y < r.im.rows.size(); ++y) ASSERT_EQ(r.im.rows[y], full.im.rows[y]) << "row " << y;
  }
}

// A JPEG header of the largest size over a few bytes of data: the header goes out (nothing
// in a JPEG says how long its data are), then the read stops at the data's end.
TEST(LyingHeader, AJpegOfTheLargestSizeWithFewBytesStopsAtOnce) {
  TempDir dir;
  const std::string whole = dir.File("small.jpg"), lying = dir.File("lying.jpg");
  ASSERT_EQ(RunTool("convert -size 333x101 gradient:red-navy -quality 90 '" + whole + "'"), 0);
  std::vector<uint8_t> b = Bytes(whole);
  for (size_t i = 2; i + 9 < b.size() && b[i] == 0xFF;) {
    const size_t len = (size_t{b[i + 2]} << 8) | b[i + 3];
    if (b[i + 1] == 0xC0) {  // the frame's height and width: 65500 (0xFFDC) each
      b[i + 5] = b[i + 7] = 0xFF;
      b[i + 6] = b[i + 8] = 0xDC;
    }
    if (b[i + 1] == 0xDA) break;
    i += 2 + len;
  }
  b.resize(3000);
  ASSERT_TRUE(PutBytes(lying, b));
  EXPECT_EQ(InChild(64,
                    [&] {
                      ReadCtx r;
                      const int rc = ReadImage(lying, &r);
                      return rc == IM_ERR_CORRUPT && r.headerCalls == 1 && r.im.h.biWidth == 65500 &&
                                     r.im.rows.size() < 64
                                 ? 0
                                 : 1;
                    }),
            0);
}

}  // namespace
