// JPEG 2000 reads stay within a bounded memory: a file whose header alone would make the
// decoder allocate gigabytes is refused at once, before the header callback, and files of
// tens of thousands of tiny tiles decode on one decoder's memory however many threads the
// library may use. Each read runs in a child process whose resident memory is watched and
// cut off at a limit, so a read that blows up fails the test instead of the machine.
// Pixels are compared with opj_decompress's.
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "tests/common/TestDataDir.h"
#include "tests/imagemill/MillTestUtil.h"

using namespace milltest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr long kSanitizerFactor = 2;  // redzones and quarantine of every allocation
#else
constexpr long kSanitizerFactor = 1;
#endif

std::string Q(const std::string& s) { return "'" + s + "'"; }

std::string Seed(const std::string& name) { return orbtest::TestDataPath("../fuzz/seeds/read_jp2/" + name); }
std::string Data(const std::string& name) { return orbtest::TestDataPath("imagemill/" + name); }

long ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * ::sysconf(_SC_PAGESIZE) / (1 << 20);
}

long PeakMb() {
  long kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
  }
  return kb / 1024;
}

// What a read in a child process came to.
struct Outcome {
  int rc = 0;
  int headerCalls = 0;
  int rows = 0;
  long grewMb = 0;      // peak resident memory over what the child had when it began
  bool cutOff = false;  // it passed the limit and was ended
  double seconds = 0;
};

// Reads `path` in a child process with the library allowed `threads` threads, its rows
// written to `rowsOut` (when given); the child is ended once its memory has grown by
// `limitMb`.
Outcome ReadInChild(const std::string& path, const char* threads, long limitMb, const std::string& rowsOut = "") {
  int p[2];
  if (::pipe(p) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    ::setenv("IMAGEMILL_JP2_THREADS", threads, 1);
    const long base = ResidentMb();
    Outcome o;
    std::thread watch([&] {
      for (;;) {
        if (ResidentMb() - base > limitMb) {
          o.cutOff = true;
          o.grewMb = ResidentMb() - base;
          (void)!::write(p[1], &o, sizeof o);
          ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    watch.detach();
    ReadCtx ctx;
    const auto t0 = std::chrono::steady_clock::now();
    o.rc = ReadImage(path, &ctx);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.headerCalls = ctx.headerCalls;
    o.rows = static_cast<int>(ctx.im.rows.size());
    o.grewMb = PeakMb() - base;
    if (!rowsOut.empty()) {
      std::vector<uint8_t> all;
      for (const auto& r : ctx.im.rows) all.insert(all.end(), r.begin(), r.end());
      PutBytes(rowsOut, all);
    }
    (void)!::write(p[1], &o, sizeof o);
    ::_exit(0);
  }
  ::close(p[1]);
  Outcome o;
  o.rc = -1000;
  if (pid > 0) {
    if (::read(p[0], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) o.rc = -1001;
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(p[0]);
  return o;
}

// The samples of a binary PGM or PPM as opj_decompress writes it.
std::vector<uint8_t> NetpbmSamples(const std::string& path, int* w, int* h) {
  const std::vector<uint8_t> b = Bytes(path);
  size_t at = 0;
  auto field = [&]() {
    std::string t;
    for (;;) {
      while (at < b.size() && std::isspace(b[at])) ++at;
      if (at >= b.size() || b[at] != '#') break;
      while (at < b.size() && b[at] != '\n') ++at;
    }
    while (at < b.size() && !std::isspace(b[at])) t.push_back(static_cast<char>(b[at++]));
    return t;
  };
  const std::string magic = field();
  *w = std::atoi(field().c_str());
  *h = std::atoi(field().c_str());
  if ((magic != "P5" && magic != "P6") || std::atoi(field().c_str()) != 255) return {};
  ++at;
  return {b.begin() + static_cast<long>(std::min(at, b.size())), b.end()};
}

// opj_decompress's pixels of `file`, as rows of the library's layout one after the other.
std::vector<uint8_t> OpenJpegPixels(const TempDir& dir, const std::string& file, bool colour, int* w, int* h) {
  const std::string ref = dir.File(colour ? "ref.ppm" : "ref.pgm");
  std::string msg;
  if (RunTool("opj_decompress -i " + Q(file) + " -o " + Q(ref), &msg) != 0) return {};
  return NetpbmSamples(ref, w, h);
}

// A codestream of a main header alone (no tile), as big as its SIZ says.
std::vector<uint8_t> MainHeader(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, uint16_t comps) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  auto u32 = [&](uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  u16(0xFF4F);
  u16(0xFF51);
  u16(38 + 3u * comps);
  u16(0);
  for (uint32_t v : {w, h, 0u, 0u, tw, th, 0u, 0u}) u32(v);
  u16(comps);
  for (int c = 0; c < comps; ++c) b.insert(b.end(), {7, 1, 1});
  u16(0xFF52);  // COD: 5 levels, 64 x 64 code-blocks, reversible
  u16(12);
  b.insert(b.end(), {0, 0, 0, 1, 0, 5, 4, 4, 0, 1});
  u16(0xFF5C);  // QCD: no quantisation, one exponent a sub-band
  u16(3 + 16);
  b.push_back(0x40);
  for (int i = 0; i < 16; ++i) b.push_back(0x48);
  u16(0xFFD9);
  return b;
}

// Headers that no bounded decode can take are refused at once, before the header callback,
// with IM_ERR_TOO_LARGE. Unbounded, the first took over 20 GB before OpenJPEG gave up.
TEST(Jp2Bound, HeadersBeyondTheBoundAreRefusedAtOnce) {
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
    std::vector<uint8_t> bytes;  // written to `path` when not empty
  } cases[] = {
      {"one tile of 1,000,000 x 1,000,000 (JP2)", Seed("one-tile-1000000-square.jp2"), {}},
      {"one tile of 1,000,000 x 1,000,000 (codestream)", dir.File("huge.j2k"), MainHeader(1000000, 1000000, 1000000, 1000000, 1)},
      {"65535 tiles of one pixel, 16 components", dir.File("many.j2k"), MainHeader(255, 257, 1, 1, 16)},
      {"two colour tiles of 40000 x 40000", dir.File("wide.j2k"), MainHeader(80000, 40000, 40000, 40000, 3)},
  };
  for (const auto& c : cases) {
    if (!c.bytes.empty()) {
      ASSERT_TRUE(PutBytes(c.path, c.bytes));
    }
    const Outcome o = ReadInChild(c.path, "8", 256 * kSanitizerFactor);
    EXPECT_FALSE(o.cutOff) << c.name << ": grew by " << o.grewMb << " MB";
    EXPECT_EQ(o.rc, IM_ERR_TOO_LARGE) << c.name;
    EXPECT_EQ(o.headerCalls, 0) << c.name;
    EXPECT_LT(o.grewMb, 64 * kSanitizerFactor) << c.name;
    EXPECT_LT(o.seconds, 2.0) << c.name;
  }
}

// 512 x 512 grey images of 4 x 2 and 8 x 1-pixel tiles (32768 tiles each, as
// `opj_compress -t 4,2 -n 1` writes them) decode on one decoder's memory even with eight
// threads allowed (each decoder holds some 330 MB for so many tiles; eight of them took
// 2.7 GB), to opj_decompress's pixels.
TEST(Jp2Bound, TinyTilesDecodeOnOneDecodersMemory) {
  if (!HaveTool("opj_decompress")) GTEST_SKIP() << "OpenJPEG tools missing";
  TempDir dir;
  for (const char* name : {"tiles-4x2-pixels.jp2", "tiles-8x1-pixels.jp2"}) {
    const std::string rows = dir.File("rows");
    const Outcome o = ReadInChild(Data(name), "8", 600 * kSanitizerFactor, rows);
    EXPECT_FALSE(o.cutOff) << name << ": grew by " << o.grewMb << " MB";
    ASSERT_EQ(o.rc, IM_OK) << name;
    EXPECT_EQ(o.rows, 512) << name;
    int w = 0, h = 0;
    const std::vector<uint8_t> want = OpenJpegPixels(dir, Data(name), false, &w, &h);
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 512);
    EXPECT_TRUE(Bytes(rows) == want) << name;
  }
}

// Decoded pixels are OpenJPEG's own for every way the reader decodes: one tile in several
// areas, tiles as they come (tiny tiles), tiles on several decoders at once, tiny code-blocks;
// grey and colour, odd sizes that no tile or band divides, one thread and eight.
TEST(Jp2Bound, EveryWayOfDecodingGivesOpenJpegsPixels) {
  if (!HaveTool("opj_compress") || !HaveTool("opj_decompress")) GTEST_SKIP() << "OpenJPEG tools missing";
  TempDir dir;
  const struct {
    const char* name;
    int w, h;
    const char* args;
  } variants[] = {
      {"one tile, several areas", 4101, 1107, ""},
      {"one tile, 4 x 4 code-blocks", 333, 219, "-b 4,4"},
      {"tiles of 4 x 2 pixels", 97, 61, "-t 4,2 -n 1"},
      {"tiles of 8 x 1 pixels", 101, 37, "-t 8,1 -n 1"},
      {"tiles of 64 x 48", 333, 219, "-t 64,48"},
      {"offset tiles of 64 x 48, lossy", 333, 219, "-t 64,48 -d 5,3 -T 2,1 -r 10"},
  };
  for (Kind kind : {Kind::Grey, Kind::Rgb}) {
    for (const auto& v : variants) {
      const std::string what = std::string(KindName(kind)) + ", " + v.name;
      const Image src = MakeImage(kind, v.w, v.h);
      const std::string pnm = dir.File(kind == Kind::Rgb ? "src.ppm" : "src.pgm");
      {
        std::string head = std::string(kind == Kind::Rgb ? "P6" : "P5") + "\n" + std::to_string(v.w) + " " +
                           std::to_string(v.h) + "\n255\n";
        std::vector<uint8_t> bytes(head.begin(), head.end());
        for (const auto& r : src.rows) bytes.insert(bytes.end(), r.begin(), r.end());
        ASSERT_TRUE(PutBytes(pnm, bytes));
      }
      const std::string ext = std::strstr(v.args, "-d") ? "j2k" : "jp2";
      const std::string file = dir.File("v." + ext);
      std::string msg;
      ASSERT_EQ(RunTool("opj_compress -i " + Q(pnm) + " -o " + Q(file) + " " + v.args, &msg), 0) << what << msg;
      int w = 0, h = 0;
      const std::vector<uint8_t> want = OpenJpegPixels(dir, file, kind == Kind::Rgb, &w, &h);
      ASSERT_EQ(w, v.w) << what;
      ASSERT_EQ(h, v.h) << what;
      for (const char* threads : {"1", "8"}) {
        ReadCtx r;
        ASSERT_EQ(ReadImageWith("IMAGEMILL_JP2_THREADS", threads, file, &r), IM_OK) << what << ", threads " << threads;
        EXPECT_TRUE(r.order) << what;
        std::vector<uint8_t> got;
        for (const auto& row : r.im.rows) got.insert(got.end(), row.begin(), row.end());
        EXPECT_TRUE(got == want) << what << ", threads " << threads;
      }
    }
  }
}

}  // namespace

namespace {

// A tile or strip that a header declares far beyond the image (a JPEG 2000 file of 256 x 64
// pixels in tiles of 64 x 5,000,000, the SIZ marker's YTsiz set after opj_compress -t 64,64;
// TIFF files whose TileLength, TileWidth or RowsPerStrip was set so after tiffcp): each is
// read to the outside reader's pixels or refused, in under a second and 100 MB. Buffers
// sized by the declared tile took gigabytes.
TEST(HeadersBeyondTheImage, TilesAndStripsLargerThanTheImageCostOnlyTheImage) {
  if (!HaveTool("opj_decompress") || !HaveTool("convert")) GTEST_SKIP() << "OpenJPEG or ImageMagick tools missing";
  TempDir dir;
  enum class Want { OpenJpegPixels, MagickRgb, Refused };
  const struct {
    const char* name;
    Want want;
  } cases[] = {
      {"read_jp2/tall-tile-64x5000000.jp2", Want::OpenJpegPixels},
      {"read_jp2/tall-tile-16x134217729.jp2", Want::OpenJpegPixels},
      {"read_tiff/tall-tile-64x5000000.tif", Want::Refused},
      {"read_tiff/tall-tile-16x134217729.tif", Want::Refused},
      {"read_tiff/wide-tile-5000000x64.tif", Want::Refused},
      {"read_tiff/rows-per-strip-5000000.tif", Want::MagickRgb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = orbtest::TestDataPath(std::string("../fuzz/seeds/") + c.name);
    for (const char* threads : {"1", "8"}) {
      const std::string rows = dir.File("rows");
      std::remove(rows.c_str());
      const Outcome o = ReadInChild(path, threads, 400 * kSanitizerFactor, rows);
      SCOPED_TRACE(std::string("threads ") + threads);
      EXPECT_FALSE(o.cutOff) << "grew by " << o.grewMb << " MB";
      EXPECT_LT(o.grewMb, 100 * kSanitizerFactor);
      EXPECT_LT(o.seconds, 1.0 * static_cast<double>(kSanitizerFactor));
      if (c.want == Want::Refused) {
        EXPECT_TRUE(o.rc == IM_ERR_TOO_LARGE || o.rc == IM_ERR_CORRUPT) << o.rc;
        EXPECT_EQ(o.rows, 0);
        continue;
      }
      ASSERT_EQ(o.rc, IM_OK);
      std::vector<uint8_t> want;
      int w = 0, h = 0;
      if (c.want == Want::OpenJpegPixels) {
        want = OpenJpegPixels(dir, path, true, &w, &h);
      } else {
        const std::string rgb = MagickRgb(path);
        want.assign(rgb.begin(), rgb.end());
        w = 256;
        h = 64;
      }
      ASSERT_EQ(want.size(), static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
      EXPECT_EQ(o.rows, h);
      EXPECT_TRUE(Bytes(rows) == want);
    }
  }
}

}  // namespace
