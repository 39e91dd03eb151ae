// Quarter and half turns through the tile file, against ImageMagick's own rotation of the
// same file, for every image kind and for sizes on both sides of the 512-pixel tile.
#include "tools/transform/Rotate90.h"

#include "tests/common/ProgramSettings.h"
#include "tests/tools/transform/TransformFixture.h"
#include "tools/ToolTable.h"
#include "engine/VersionViews.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstring>

namespace {

using namespace orb::tools;
using namespace transform_test;

class Rotate90 : public Fixture {};

const char* MagickTurn(int dir) { return dir == kTurnLeft ? "-rotate -90" : dir == kTurnRight ? "-rotate 90" : "-rotate 180"; }

TEST(Rotate90Size, AQuarterTurnIsExactlyTheHeightWide) {
  struct Case {
    int w, h, dir, ew, eh;
  } cases[] = {
      {9, 3, kTurnRight, 3, 9},           {9, 3, kTurnLeft, 3, 9},           {1001, 1500, kTurnLeft, 1500, 1001},
      {1000, 700, kTurnRight, 700, 1000}, {1000, 700, kTurnHalf, 1000, 700}, {1, 1, kTurnRight, 1, 1},
      {512, 512, kTurnLeft, 512, 512},    {513, 9, kTurnRight, 9, 513},      {840, 1050, kTurnLeft, 1050, 840},
  };
  for (const Case& c : cases) {
    const TurnedSize s = TurnSize(c.w, c.h, c.dir);
    EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h << " dir " << c.dir;
    EXPECT_EQ(s.height, c.eh);
  }
  // The region the user looked at turns with the image.
  const PixelRect r = TurnRegion(PixelRect{0, 0, 1000, 700}, 1000, 700, kTurnRight);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 700);
  EXPECT_EQ(r.bottom, 1000);
}

TEST(Rotate90Tile, TurnsATileAsTheFormulasSay) {
  // A 4 x 4 tile of numbered pixels against D[r][c] written out by hand.
  uint8_t s[16];
  for (int i = 0; i < 16; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t d[16];
  TurnTile(s, 4, d, 4, 4, 1, kTurnRight);
  const uint8_t right[16] = {12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3};
  EXPECT_EQ(0, std::memcmp(d, right, 16));
  TurnTile(s, 4, d, 4, 4, 1, kTurnLeft);
  const uint8_t left[16] = {3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12};
  EXPECT_EQ(0, std::memcmp(d, left, 16));
  // A half turn keeps the bytes of a colour pixel in their order.
  uint8_t rgb[12] = {10, 20, 30, 0, 0, 0, 0, 0, 0, 1, 2, 3};
  uint8_t out[12];
  TurnTile(rgb, 6, out, 6, 2, 3, kTurnHalf);
  const uint8_t half[12] = {1, 2, 3, 0, 0, 0, 0, 0, 0, 10, 20, 30};
  EXPECT_EQ(0, std::memcmp(out, half, 12));
}

// The plain turn: every result pixel looked up in the whole source held in memory.
std::vector<uint8_t> NaiveTurn(const std::vector<uint8_t>& src, int w, int h, int px, int dir, uint8_t white,
                               int* rw, int* rh) {
  const bool quarter = dir != kTurnHalf;
  *rw = quarter ? h : w;
  *rh = quarter ? w : h;
  std::vector<uint8_t> out(static_cast<size_t>(*rw) * *rh * px, white);
  for (int y = 0; y < *rh; ++y) {
    for (int x = 0; x < (quarter ? h : w); ++x) {
      int sx, sy;
      if (dir == kTurnRight) {
        sx = y, sy = h - 1 - x;  // clockwise
      } else if (dir == kTurnLeft) {
        sx = w - 1 - y, sy = x;
      } else {
        sx = w - 1 - x, sy = h - 1 - y;
      }
      for (int b = 0; b < px; ++b) {
        out[(static_cast<size_t>(y) * *rw + x) * px + b] = src[(static_cast<size_t>(sy) * w + sx) * px + b];
      }
    }
  }
  return out;
}

uint8_t PaletteWhite(const ImageState& s) {
  if (s.kind != IK_PALETTE256 && s.kind != IK_PALETTE16) return 255;
  for (int i = s.kind == IK_PALETTE16 ? 15 : 255; i >= 0; --i) {
    const PaletteEntry& e = s.palette[static_cast<size_t>(i)];
    if (e.red == 255 && e.green == 255 && e.blue == 255) return static_cast<uint8_t>(i);
  }
  return 0;
}

// Every kind, every direction, sizes around the tile and of several tiles each way (tile rows
// of the result taken from the tile file's end, a band's tiles turned on several threads):
// the turned version read back equals the plain turn, and its file is read by the outside
// readers with the turned size.
TEST_F(Rotate90, MatchesAPlainTurnForEveryKindSizeAndDirection) {
  const std::pair<int, int> sizes[] = {{1, 1}, {511, 511}, {512, 512}, {513, 513}, {1000, 700}, {999, 37}, {2100, 1030}};
  int made = 0;
  for (const KindPlan& k : Kinds()) {
    for (auto [w, h] : sizes) {
      ImageState* src = Synth("in" + std::to_string(made) + ".tif", k.kind, w, h, static_cast<unsigned>(made + 1));
      ++made;
      ASSERT_EQ(src->kind, k.kind) << k.name;
      const std::vector<uint8_t> pixels = ReadBack(src);
      const size_t before = TempFiles();
      const int px = src->kind == IK_RGB ? 3 : 1;
      for (int dir : {kTurnLeft, kTurnRight, kTurnHalf}) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " dir " +
                     std::to_string(dir));
        ApplyOutcome out = TurnImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, dir);
        ASSERT_EQ(out.result, ApplyResult::Applied);
        ImageState* n = out.working;
        EXPECT_EQ(n->operationCode, kOpRotate90);
        int rw = 0, rh = 0;
        const std::vector<uint8_t> expected = NaiveTurn(pixels, w, h, px, dir, PaletteWhite(*src), &rw, &rh);
        const std::string file = n->sourcePath;
        EXPECT_EQ(n->width, rw);
        EXPECT_EQ(n->height, rh);
        const std::vector<uint8_t> got = ReadBack(n);
        EXPECT_TRUE(got == expected) << "the turned pixels differ";
        FreeImageState(n);
        // The tile file never stays behind.
        ::unlink(file.c_str());
        EXPECT_EQ(TempFiles(), before);
      }
    }
  }
}

// Every kind at heights that end inside a byte of a bilevel line (and at 1500), small and at
// a real page's size (1001 x 1500 at 300 dpi, and the same turned on its side), both ways:
// ImageMagick reads back exactly the source's height as the width, and the pixels of its own
// turn of the source file. One identify and one compare a case.
TEST_F(Rotate90, EveryKindAndHeightTurnsAsImageMagickTurnsIt) {
  struct Size {
    int w, h;
  } const sizes[] = {{13, 1}, {13, 3}, {11, 9}, {13, 37}, {1500, 1001}, {1001, 1500}};
  int made = 0;
  for (const KindPlan& k : Kinds()) {
    for (const Size& z : sizes) {
      ImageState* src = Synth("q" + std::to_string(made) + ".tif", k.kind, z.w, z.h, static_cast<unsigned>(made + 3));
      ++made;
      ASSERT_EQ(src->kind, k.kind) << k.name;
      const std::string in = src->sourcePath;
      for (int dir : {kTurnLeft, kTurnRight}) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) + " " + MagickTurn(dir));
        ApplyOutcome out = TurnImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, dir);
        ASSERT_EQ(out.result, ApplyResult::Applied);
        EXPECT_EQ(out.working->width, z.h);
        EXPECT_EQ(out.working->height, z.w);
        const std::string file = out.working->sourcePath;
        const std::string seen = Shell("identify -format '%w %h' '" + file + "' 2>&1; echo; compare -metric AE '" +
                                       file + "' \\( '" + in + "' " + MagickTurn(dir) + " \\) null: 2>&1");
        EXPECT_EQ(seen, std::to_string(z.h) + " " + std::to_string(z.w) + "\n0") << "size, then pixels that differ";
        FreeImageState(out.working);
        ::unlink(file.c_str());
      }
    }
  }
}

// ImageMagick's own turn of the same file, for each kind at 600 x 333 (two tiles wide).
TEST_F(Rotate90, MatchesImageMagick) {
  int made = 0;
  for (const KindPlan& k : Kinds()) {
    ImageState* src = Synth("im" + std::to_string(made) + ".tif", k.kind, 600, 333, static_cast<unsigned>(made + 7));
    ++made;
    const std::string in = src->sourcePath;
    for (int dir : {kTurnLeft, kTurnRight, kTurnHalf}) {
      SCOPED_TRACE(std::string(k.name) + " dir " + std::to_string(dir));
      ApplyOutcome out = TurnImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, dir);
      ASSERT_EQ(out.result, ApplyResult::Applied);
      const std::string file = out.working->sourcePath;
      const bool half = dir == kTurnHalf;
      EXPECT_NE(Shell("tiffinfo '" + file + "' 2>&1").find(half ? "Image Width: 600 Image Length: 333"
                                                                : "Image Width: 333 Image Length: 600"),
                std::string::npos);
      EXPECT_TRUE(Samples(file, "rgb") == Samples(in, "rgb", MagickTurn(dir)));
      FreeImageState(out.working);
    }
  }
}

// A quarter turn swaps the horizontal and vertical resolutions (a half turn keeps them), in
// the new version and in the file it writes, as tiffinfo reads it.
TEST_F(Rotate90, AQuarterTurnSwapsTheResolutions) {
  struct Turn {
    int dir;
    int xDpi, yDpi;
  } const turns[] = {{kTurnRight, 600, 300}, {kTurnLeft, 600, 300}, {kTurnHalf, 300, 600}};
  int made = 0;
  for (const KindPlan& k : Kinds()) {
    for (int width : {37, 38}) {
      ImageState* src = Synth("dpi" + std::to_string(made) + ".tif", k.kind, width, 23, static_cast<unsigned>(made + 5));
      ++made;
      // As a scan taken at 300 x 600 dpi holds them.
      src->xDpi = 300;
      src->yDpi = 600;
      for (const Turn& t : turns) {
        SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width) + " dir " + std::to_string(t.dir));
        ApplyOutcome out = TurnImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, t.dir);
        ASSERT_EQ(out.result, ApplyResult::Applied);
        EXPECT_EQ(out.working->xDpi, t.xDpi);
        EXPECT_EQ(out.working->yDpi, t.yDpi);
        const std::string info = Shell("tiffinfo '" + out.working->sourcePath + "' 2>&1");
        const std::string res = "Resolution: " + std::to_string(t.xDpi) + ", " + std::to_string(t.yDpi) + " pixels/inch";
        EXPECT_NE(info.find(res), std::string::npos) << info;
        FreeImageState(out.working);
      }
    }
  }
}

// A black and white scan turned stays grey-lined (kind 10) when the software threshold is
// chosen: in the threshold record the caller hands in, whatever the program's record says.
TEST_F(Rotate90, AScanKeepsItsGreyLinesByTheRecordHandedIn) {
  orb::BWThresholdRecord off;
  off.SoftwareThreshold = 0;
  off.ThresholdingType = 0;
  orb::BWThresholdRecord on = off;
  on.SoftwareThreshold = 1;
  orb::SettingsStore& program = orbtest::ProgramSettings();
  const orb::BWThresholdRecord saved = program.threshold;
  struct Case {
    orb::BWThresholdRecord handed, programs;
    ImageKind kind;
  } cases[] = {{off, on, IK_BW}, {on, off, IK_BW_SAVED_AS_4}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    program.threshold = c.programs;
    ImageState* src = Synth("scan" + std::to_string(n++) + ".tif", IK_BW, 37, 21);
    src->state = VS_NORMAL;
    const ApplyOutcome out = TurnImage(src, c.handed, orb::TiffTexts{}, kTurnRight);
    ASSERT_EQ(out.result, ApplyResult::Applied);
    EXPECT_EQ(out.working->kind, c.kind);
    EXPECT_EQ(out.working->width, 21);
    EXPECT_EQ(out.working->height, 37);
  }
  program.threshold = saved;
}

TEST_F(Rotate90, SmallStripsGiveTheSameResult) {
  const std::string in = MakeKind("strips.tif", Kinds()[0], 700, 1100);
  ImageState* src = Open(in);
  SetTurnStripBudget(3 * 1104 * 5);  // a few result lines a strip
  ApplyOutcome out = TurnImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kTurnLeft);
  SetTurnStripBudget(0);
  ASSERT_EQ(out.result, ApplyResult::Applied);
  EXPECT_EQ(Samples(out.working->sourcePath, "rgb"), Samples(in, "rgb", "-rotate -90"));
}

// Esc while the second band's lines come in: from an uncompressed file (its lines read by
// the crew) and from one the program decodes (its lines through the stream on this thread
// while the crew turns the first band's tiles). The decoded one's raw image file is its own.
TEST_F(Rotate90, EscLeavesTheImageAndNoFiles) {
  orb::VersionViews views;  // the view showing the image
  for (ImageState* src : {Synth("esc-raw.tif", IK_RGB, 600, 1200), Open(MakeKind("esc.tif", Kinds()[1], 600, 1200))}) {
    SCOPED_TRACE(src->sourcePath);
    EscAfter esc(700);
    HostScope scope(&esc);
    ApplyOutcome out = TurnImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kTurnRight);
    EXPECT_EQ(out.result, ApplyResult::Cancelled);
    EXPECT_EQ(out.working, src);
    EXPECT_EQ(src->next, nullptr);
    EXPECT_EQ(TempFilesBesides(src), 0u);
    EXPECT_EQ(views.Of(*src).region.bottom, src->height - 1);  // still the whole image, to its last row
  }
}

// The disk filling up while the tiles are written on several threads (a file size limit
// stands for it: the writes past it fail as on a full disk): the run stops with the write
// failure's message, the image stays as it was and no file is left, whichever way its
// lines were read (colour straight from the file, bilevel through the read stream).
TEST_F(Rotate90, AFailedTileWriteSaysSoAndLeavesNoFile) {
  for (int kind : {IK_RGB, IK_BW}) {
    SCOPED_TRACE(kind);
    ImageState* src = Synth("full" + std::to_string(kind) + ".tif", kind, 600, 1300);
    ASSERT_EQ(src->kind, kind);
    KeptIds kept;
    HostScope scope(nullptr, &kept);
    struct sigaction ignore {}, oldAction{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &oldAction), 0);
    struct rlimit oldLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    struct rlimit small = oldLimit;
    small.rlim_cur = 400000;  // less than a tile file's row of three tiles
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ApplyOutcome out = TurnImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kTurnRight);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &oldAction, nullptr);
    EXPECT_EQ(out.result, ApplyResult::Failed);
    EXPECT_EQ(out.working, src);
    EXPECT_EQ(src->next, nullptr);
    EXPECT_EQ(TempFilesBesides(src), 0u);
    EXPECT_EQ(kept.ids, std::vector<int>{kMsgApplyWriteFailed});
  }
}

TEST_F(Rotate90, AMissingSourceSaysSoAndChangesNothing) {
  const std::string in = MakeKind("gone.tif", Kinds()[1], 30, 20);
  ImageState* src = Open(in);
  fs::remove(in);
  KeptIds kept;
  HostScope scope(nullptr, &kept);
  ApplyOutcome out = TurnImage(src, orbtest::ProgramSettings().threshold, orb::TiffTexts{}, kTurnLeft);
  EXPECT_EQ(out.result, ApplyResult::Failed);
  EXPECT_EQ(src->next, nullptr);
  EXPECT_EQ(TempFiles(), 0u);
  EXPECT_EQ(kept.ids, std::vector<int>{kMsgApplyReadFailed});
}

}  // namespace
