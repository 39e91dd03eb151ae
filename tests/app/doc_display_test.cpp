// Progressive display, display rebuild with previews, channel statistics, magnifier
// content and print rendering, all into pixel buffers without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <variant>
#include <vector>

#include "app/Display.h"
#include "app/Document.h"
#include "app/DisplaySink.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "engine/VersionViews.h"
#include "tests/common/HangGuard.h"
#include "tests/common/TestUtil.h"
#include "tests/app/doc_test_util.h"
#include "tests/common/ProgramSettings.h"

namespace {

// A window's background is filled whole, at any size, and nothing beyond it is touched.
TEST(DisplayFill, EveryPixelTakesTheColourAndNothingPastTheLastIsWritten) {
  // The last channel differs from the first two, so a pixel written with its bytes in the wrong
  // order shows.
  const uint8_t colour[3] = {255, 255, 240};
  for (const auto& [w, h] : std::vector<std::pair<size_t, size_t>>{{1, 1}, {7, 3}, {1001, 5}, {3, 1}}) {
    // Six guard bytes of 0x5a follow the w × h × 3 bytes the fill may write; any write past the
    // last pixel changes one of them.
    std::vector<uint8_t> pixels(w * h * 3 + 6, 0x5a);
    orb::FillRgb(pixels.data(), w, h, colour);
    for (size_t i = 0; i < w * h; ++i) {
      ASSERT_EQ(pixels[i * 3], 255) << w << "x" << h << " pixel " << i;
      ASSERT_EQ(pixels[i * 3 + 1], 255) << w << "x" << h << " pixel " << i;
      ASSERT_EQ(pixels[i * 3 + 2], 240) << w << "x" << h << " pixel " << i;
    }
    // Every byte after the last pixel must still hold the guard value.
    for (size_t i = w * h * 3; i < pixels.size(); ++i) EXPECT_EQ(pixels[i], 0x5a) << w << "x" << h;
  }
  // A zero width or a zero height is an empty window: neither fill may write a single byte.
  std::vector<uint8_t> none(6, 0x5a);
  orb::FillRgb(none.data(), 0, 2, colour);
  orb::FillRgb(none.data(), 2, 0, colour);
  EXPECT_EQ(none, std::vector<uint8_t>(6, 0x5a));
}

// The display routines' results keep their numbers where callers outside see them.
static_assert(static_cast<int>(ShowOutcome::Done) == 0 && static_cast<int>(ShowOutcome::Stopped) == -1);
// The enums are compared as plain integers by callers, so their values are fixed here at compile
// time.
static_assert(static_cast<int>(RebuildOutcome::Rebuilt) == 1 && static_cast<int>(RebuildOutcome::Nothing) == 0 &&
              static_cast<int>(RebuildOutcome::OutOfMemory) == -1);

using orb::DisplayImage;

// A window of a fixed client size that records what it is asked to show.
class FakeSurface : public orb::DisplaySurface {
 public:
  FakeSurface(int32_t w, int32_t h) : w_(w), h_(h) {}
  // Reports the current size, so a fit computed after Resize sees the new client area.
  orb::Rect ClientRect() const override { return orb::Rect{0, 0, w_, h_}; }
  void Resize(int32_t w, int32_t h) {
    w_ = w;
    h_ = h;
  }
  // Counted so tests can tell whether a run prepared the view, which decides the erase flag of the
  // final Invalidate.
  void PrepareView() override { ++prepared; }
  // Records each (first row, row count) the run asks to show; an empty list means nothing was
  // painted during the run.
  void ShowDisplayRows(int32_t first, int32_t count) override {
    shown.push_back({first, count});
  }
  // Rows of the full-size picture in the order they were shown, wraps included.
  void ShowFullSizeRow(int32_t row) override { fullRows.push_back(row); }
  void Invalidate(bool erase) override {
    ++invalidated;
    lastErase = erase;
  }
  // When set, the surface says its size is not final, which is how the refit tests open a window
  // before its layout.
  bool SizeIsProvisional() const override { return provisional; }
  bool provisional = false;
  int prepared = 0, invalidated = 0;
  bool lastErase = false;
  std::vector<std::pair<int32_t, int32_t>> shown;
  std::vector<int32_t> fullRows;

 private:
  int32_t w_, h_;
};

// Saves AppStatus on construction and stores it back on destruction, so status bits a test sets
// are undone even when an ASSERT leaves the test early.
struct StatusGuard {
  uint32_t saved = AppStatus.load();
  ~StatusGuard() { AppStatus.store(saved); }
};

// The document's view: what it keeps of each record goes with the record.
orb::VersionViews& TheView() {
  // One static instance serves every test in the file; each record's entries are found through
  // Of(*s).
  static orb::VersionViews view;
  return view;
}

// Builds a record with no file behind it. The region is inclusive, so a 10000 × 8000 image spans
// 9999 × 7999, the sizes the first fit case uses. The caller releases it with FreeImageChain.
ImageState* MakeRecord(uint16_t kind, int32_t w, int32_t h, FakeSurface* surface) {
  ImageState* s = orb::NewImageState();
  s->kind = static_cast<ImageKind>(kind);
  s->width = w;
  s->height = h;
  s->storedLineWidth = orb::StoredLineWidthFor(kind, w);
  TheView().Of(*s).region = PixelRect{0, 0, w - 1, h - 1};
  TheView().Of(*s).viewWindow = surface;
  return s;
}

// The picture in slot 2 of the record's bitmaps; callers use it only after a run or rebuild has
// made it.
DisplayImage& Display(ImageState* s) { return *orb::AsDisplayImage(TheView().Of(*s).bitmaps[2]); }

TEST(DocDisplayFit, TableOfFits) {
  struct Case {
    int32_t rw, rh, cw, ch;
    bool open;
    int32_t factor, w, h;
  } cases[] = {
      {9999, 7999, 800, 600, false, 133316, 752, 600},  // 750 rounds up to 752
      {3, 3, 100, 100, false, 300, 100, 100},           // smaller than the window
      {100, 50, 0, 600, false, 0, 0, 0},                // no window: no fit
      {0, 0, 800, 600, false, 0, 0, 0},                 // empty region
      {1600, 5, 800, 600, true, 20000, 800, 600},       // open-ended: width fitted
      {400, 5, 800, 600, true, 10000, 400, 600},        // never below 1:1
  };
  // The factor is source pixels per display pixel times 10000, taken from the tighter side: 7999 ×
  // 10000 / 600 = 133316 (truncated) beats 9999 × 10000 / 800. The width is then 9999 × 10000 /
  // 133316 ≈ 750, which the fit rounds up to 752. A factor below 10000 is an enlargement, such as
  // 300 for 3 pixels across 100.
  for (const auto& c : cases) {
    orb::DisplayFit f = orb::ComputeDisplayFit(c.rw, c.rh, c.cw, c.ch, c.open);
    EXPECT_EQ(f.factor, c.factor) << c.rw << "x" << c.rh;
    EXPECT_EQ(f.width, c.w) << c.rw << "x" << c.rh;
    EXPECT_EQ(f.height, c.h) << c.rw << "x" << c.rh;
  }
}

TEST(DocDisplayBand, StartStepOfALargeImage) {
  FakeSurface view(800, 600);
  ImageState* s = MakeRecord(IK_RGB, 10000, 8000, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  // Stage 1 starts a run, stage 2 hands over rows (pointer and count) and stage 4 ends it, as
  // every band test uses them.
  DrawIncomingBand(1, &pd, nullptr, 0);
  ASSERT_NE(orb::AsDisplayImage(TheView().Of(*s).bitmaps[2]), nullptr);
  // The same fit as the table's first case, since the record's inclusive region spans 9999 × 7999.
  EXPECT_EQ(TheView().Of(*s).fitScale, 133316);
  EXPECT_EQ(Display(s).width, 752);
  EXPECT_EQ(Display(s).height, 600);
  EXPECT_EQ(TheView().Of(*s).visibleSource.right, 800);
  DrawIncomingBand(4, &pd, nullptr, 0);
  // The kept copy is made at the end.
  EXPECT_NE(TheView().Of(*s).bitmaps[0], nullptr);
  orb::FreeImageChain(s);
}

// Red comes from the column and green from the row, with blue fixed at 7, so each sampled pixel
// tells which source column and row it came from; with 40 columns and 20 rows neither byte wraps.
uint8_t ColourAt(int32_t x, int32_t y, int c) { return static_cast<uint8_t>(c == 0 ? x * 6 : c == 1 ? y * 12 : 7); }

TEST(DocDisplayBand, ColourReductionSamplesFirstRowOfEachDisplayRow) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  FakeSurface view(10, 5);
  const int32_t w = 40, h = 20;
  ImageState* s = MakeRecord(IK_RGB, w, h, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  // The width gives 39 × 10000 / 10 = 39000, larger than the height's 19 × 10000 / 5 = 38000, so
  // the width decides.
  ASSERT_EQ(TheView().Of(*s).fitScale, 39000);
  DisplayImage& d = Display(s);
  ASSERT_EQ(d.width, 12);
  ASSERT_EQ(d.height, 4);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[static_cast<size_t>(3 * x + c)] = ColourAt(x, y, c);
    // One image row per band, so all 20 rows arrive one by one.
    DrawIncomingBand(2, &pd, row.data(), 1);
  }
  EXPECT_EQ(view.prepared, 1);
  EXPECT_FALSE(view.shown.empty());
  for (int32_t r = 0; r < d.height; ++r) {
    // The first image row that maps to display row r.
    int32_t y = 0;
    while (static_cast<int32_t>(y * 10000.0 / 39000) < r) ++y;
    for (int32_t x = 0; x < d.width; ++x) {
      const uint8_t* p = d.Row(r) + 3 * x;
      // Display column x samples source column x × 3.9, truncated: x = 10 reads column 39, while x
      // = 11 lands on 42, past the 40 columns.
      const int32_t c = x * 39000 / 10000;
      if (c >= w) {
        EXPECT_EQ(p[0], 255);  // beyond the image: white
        continue;
      }
      EXPECT_EQ(p[0], ColourAt(c, y, 0)) << r << "," << x;
      EXPECT_EQ(p[1], ColourAt(c, y, 1)) << r << "," << x;
      EXPECT_EQ(p[2], 7);
    }
  }
  DrawIncomingBand(4, &pd, nullptr, 0);
  // A single invalidate ends the run.
  EXPECT_EQ(view.invalidated, 1);
  EXPECT_FALSE(view.lastErase);  // the view was prepared during the run
  orb::FreeImageChain(s);
}

TEST(DocDisplayBand, ViewSizedDuringTheRunGetsTheRestOfTheRowsAtItsSize) {
  // A scan's view is created small and laid out while the first bands arrive.
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  FakeSurface view(20, 20);
  const int32_t w = 400, h = 300;
  ImageState* s = MakeRecord(IK_RGB, w, h, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  const int32_t smallWidth = Display(s).width;
  const std::vector<uint8_t> black(static_cast<size_t>(w) * 3, 0);
  // The first half of the image arrives while the view is still 20 × 20.
  for (int32_t y = 0; y < h / 2; ++y) DrawIncomingBand(2, &pd, black.data(), 1);

  view.Resize(200, 150);
  // Returns true only while a run is drawing; the same call after stage 4 returns false.
  EXPECT_TRUE(orb::RefitProgressiveDisplay(&view));
  DisplayImage& d = Display(s);
  EXPECT_GT(d.width, smallWidth);
  EXPECT_GE(d.width, 200);
  const int32_t factor = TheView().Of(*s).fitScale;
  // The region spans 399 × 299; into 200 × 150 the width gives 19950 and the height 19933, so the
  // factor falls inside these bounds.
  EXPECT_GT(factor, 10000);
  EXPECT_LT(factor, 21000);
  for (int32_t y = h / 2; y < h; ++y) DrawIncomingBand(2, &pd, black.data(), 1);
  // Rows that arrived after the refit are drawn where the resized view shows them.
  for (int32_t y : {h / 2 + 10, 3 * h / 4, h - 1}) {
    // Image row y lands on display row y × 10000 / factor; with 19950, row 299 lands on 149.
    const int32_t r = static_cast<int32_t>(int64_t{y} * 10000 / factor);
    ASSERT_LT(r, d.height);
    EXPECT_EQ(d.Row(r)[0], 0) << "display row " << r << " of image row " << y;
  }
  DrawIncomingBand(4, &pd, nullptr, 0);
  EXPECT_FALSE(orb::RefitProgressiveDisplay(&view)) << "no run is drawing any more";
  orb::FreeImageChain(s);
}

TEST(DocDisplayBand, RowsDrawnBeforeARefitStayInTheViewAndTheNavigatorPicture) {
  // A fast scanner delivers the top of the sheet before the new scan's view is laid out:
  // those rows must not turn white in the resized picture, nor in the picture the navigator
  // keeps after the run.
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  FakeSurface view(40, 40);
  const int32_t w = 400, h = 400;
  ImageState* s = MakeRecord(IK_RGB, w, h, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  // Rows above 200 are black and the rest grey 100, so white in either half means rows were lost
  // in the refit.
  auto shade = [](int32_t y) { return static_cast<uint8_t>(y < 200 ? 0 : 100); };
  for (int32_t y = 0; y < h; ++y) {
    if (y == h / 2) {
      view.Resize(200, 200);
      // The refit comes halfway down, after the black half has been drawn at the old fit.
      ASSERT_TRUE(orb::RefitProgressiveDisplay(&view));
    }
    std::fill(row.begin(), row.end(), shade(y));
    DrawIncomingBand(2, &pd, row.data(), 1);
  }
  auto check = [&](const DisplayImage& d, const char* what) {
    // Every picture row shows the shade of the image row it stands for (the row at the
    // change of shade may show either); none is left white.
    for (int32_t r = 0; r < d.height; ++r) {
      // Maps display row r back to an image row in proportion; rows within 4 of the change of
      // shade are skipped because either shade is right there.
      const int32_t y = static_cast<int32_t>(int64_t{r} * h / d.height);
      if (std::abs(y - 200) <= 4) continue;
      for (int32_t x : {0, d.width / 2, d.width - 5}) {
        EXPECT_EQ(d.Row(r)[x * 3], shade(y)) << what << " row " << r << " column " << x;
      }
    }
  };
  check(Display(s), "view");
  DrawIncomingBand(4, &pd, nullptr, 0);
  // After stage 4 slot 0 holds the navigator's picture, which must carry the same rows.
  ASSERT_NE(orb::AsDisplayImage(TheView().Of(*s).bitmaps[0]), nullptr);
  check(*orb::AsDisplayImage(TheView().Of(*s).bitmaps[0]), "navigator");
  orb::FreeImageChain(s);
}

// A new document's window often gets its size only after the first rows came: they were
// drawn into a picture fitted to a provisional size, far coarser than the real one. After the
// refit the picture holds every row at the new fit, as a run that had the size from the
// start would: the coarse rows are not enlarged into blocks.
TEST(DocDisplayBand, RowsThatCameBeforeTheFirstLayoutAreDrawnAtTheNewFit) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  const int32_t w = 401, h = 399;
  // Every row and column differs from its neighbours, so a row sampled from the wrong image
  // row shows.
  auto value = [](int32_t x, int32_t y, int c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 50) & 0xFF); };
  for (const uint16_t kind : {uint16_t{IK_RGB}, uint16_t{IK_GREY}, uint16_t{IK_PALETTE256}}) {
    SCOPED_TRACE(kind);
    // Grey and palette images carry one byte per pixel, RGB three.
    const int bpp = kind == IK_RGB ? 3 : 1;
    std::vector<uint8_t> row(static_cast<size_t>(w) * static_cast<size_t>(bpp));
    auto fill = [&](int32_t y) {
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < bpp; ++c) row[static_cast<size_t>(x * bpp + c)] = value(x, y, c);
    };
    FakeSurface view(40, 40);
    view.provisional = true;
    ImageState* s = MakeRecord(kind, w, h, &view);
    ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
    DrawIncomingBand(1, &pd, nullptr, 0);
    for (int32_t y = 0; y < h; ++y) {
      // The resize comes a third of the way down, at row 133, while the surface still marks its
      // size as provisional.
      if (y == h / 3) {
        view.Resize(203, 151);
        ASSERT_TRUE(orb::RefitProgressiveDisplay(&view));
      }
      fill(y);
      DrawIncomingBand(2, &pd, row.data(), 1);
    }
    const DisplayImage& d = Display(s);
    const int32_t f = TheView().Of(*s).fitScale;
    // A factor above 10000 means the picture is a reduction at the new fit.
    ASSERT_GT(f, 10000);
    // Display row r shows the first image row that falls on it; column x the image column
    // x * f / 10000.
    std::vector<int32_t> firstRow(static_cast<size_t>(d.height), -1);
    // Walking up from the last row, the last write for each display row is the smallest image row
    // that lands on it.
    for (int32_t y = h - 1; y >= 0; --y) {
      const auto r = static_cast<int32_t>(static_cast<double>(y) * 10000.0 / f);
      if (r < d.height) firstRow[static_cast<size_t>(r)] = y;
    }
    for (int32_t r = 0; r < d.height; ++r) {
      const int32_t y = firstRow[static_cast<size_t>(r)];
      if (y < 0) continue;
      for (int32_t x = 0; x < d.width; ++x) {
        const int32_t c = static_cast<int32_t>(int64_t{x} * f / 10000);
        // Display columns whose source column is past the image are not checked.
        if (c >= w) continue;
        for (int k = 0; k < bpp; ++k)
          ASSERT_EQ(d.Row(r)[x * bpp + k], value(c, y, k)) << "display row " << r << " column " << x;
      }
    }
    DrawIncomingBand(4, &pd, nullptr, 0);
    orb::FreeImageChain(s);
  }
}

// Black-and-white pages, shown either way (any black in a box, or its share of black as a
// grey): after the first layout the picture is the one a window laid out from the start shows.
TEST(DocDisplayBand, BilevelRowsThatCameBeforeTheFirstLayoutShowAsInAWindowSizedFromTheStart) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  const int32_t savedOption = MiscSettings.DisplayOption;
  const int32_t w = 401, h = 399;
  auto row = [&](int32_t y) {
    std::vector<uint8_t> r(static_cast<size_t>(w));
    // A pixel is black where 7x + 13y is a multiple of 5, so a fifth of each row is black and the
    // pattern shifts from row to row.
    for (int32_t x = 0; x < w; ++x) r[static_cast<size_t>(x)] = (x * 7 + y * 13) % 5 == 0 ? 0 : 255;
    return r;
  };
  // The picture of the whole page drawn into `view`, resized to 203 x 151 a third of the
  // way down when it starts with a stand-in size.
  auto picture = [&](bool standIn) {
    // With standIn false the window has its final 203 × 151 from the start, giving the picture the
    // other run must match byte for byte.
    FakeSurface view(standIn ? 40 : 203, standIn ? 40 : 151);
    view.provisional = standIn;
    ImageState* s = MakeRecord(IK_BW, w, h, &view);
    ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
    DrawIncomingBand(1, &pd, nullptr, 0);
    for (int32_t y = 0; y < h; ++y) {
      if (standIn && y == h / 3) {
        view.Resize(203, 151);
        EXPECT_TRUE(orb::RefitProgressiveDisplay(&view));
      }
      const std::vector<uint8_t> r = row(y);
      DrawIncomingBand(2, &pd, r.data(), 1);
    }
    DrawIncomingBand(4, &pd, nullptr, 0);
    const DisplayImage& d = Display(s);
    std::vector<uint8_t> pixels;
    // Takes the first width bytes of every picture row, one byte per pixel.
    for (int32_t y = 0; y < d.height; ++y) pixels.insert(pixels.end(), d.Row(y), d.Row(y) + d.width);
    orb::FreeImageChain(s);
    return pixels;
  };
  for (const int32_t option : {0, 1}) {
    SCOPED_TRACE(option ? "grey levels" : "any black");
    // Option 0 shows any black in a box as black, option 1 shows its share of black as grey.
    MiscSettings.DisplayOption = option;
    const std::vector<uint8_t> fromTheStart = picture(false);
    ASSERT_FALSE(fromTheStart.empty());
    // The page's dots show at all (a blank picture would match a blank one).
    EXPECT_TRUE(std::any_of(fromTheStart.begin(), fromTheStart.end(), [](uint8_t v) { return v < 255; }));
    EXPECT_EQ(picture(true), fromTheStart);
  }
  MiscSettings.DisplayOption = savedOption;
}

// Rows too many to keep (wide rows, a slow first layout) are still carried into the new fit,
// resampled: none of them turns white.
TEST(DocDisplayBand, RowsTooManyToKeepAreCarriedOverToTheNewFit) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  // The test relies on rows this wide being too many to keep before the refit.
  const int32_t w = 6001, h = 1400;  // 18 kB a row: the first 1000 rows are more than is kept
  FakeSurface view(50, 50);
  view.provisional = true;
  ImageState* s = MakeRecord(IK_RGB, w, h, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3, 0);
  for (int32_t y = 0; y < 1000; ++y) DrawIncomingBand(2, &pd, row.data(), 1);
  view.Resize(300, 300);
  ASSERT_TRUE(orb::RefitProgressiveDisplay(&view));
  const DisplayImage& d = Display(s);
  const int32_t f = TheView().Of(*s).fitScale;
  // The display row of image row 999, the last one sent before the refit; every row up to it must
  // be black.
  const auto lastRow = static_cast<int32_t>(999.0 * 10000.0 / f);
  ASSERT_LT(lastRow, d.height);
  // Only the middle column is read, which is inside the image at any fit.
  for (int32_t r = 0; r <= lastRow; ++r) ASSERT_EQ(d.Row(r)[d.width / 2 * 3], 0) << "display row " << r;
  DrawIncomingBand(4, &pd, nullptr, 0);
  orb::FreeImageChain(s);
}

TEST(DocDisplayBand, EnlargementShowsNothingUntilTheEnd) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  FakeSurface view(16, 16);
  ImageState* s = MakeRecord(IK_GREY, 5, 5, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  const int32_t f = TheView().Of(*s).fitScale;
  // By the table's rule the 4 × 4 region fills 16 pixels with factor 4 × 10000 / 16 = 2500, an
  // enlargement.
  ASSERT_LT(f, 10000);
  std::vector<uint8_t> row(5);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 5; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>(10 * y + x);
    DrawIncomingBand(2, &pd, row.data(), 1);
  }
  // While enlarging, no rows are shown during the run; the whole picture appears with the final
  // invalidate.
  EXPECT_TRUE(view.shown.empty());
  DrawIncomingBand(4, &pd, nullptr, 0);
  EXPECT_EQ(view.invalidated, 1);
  EXPECT_TRUE(view.lastErase);  // never prepared: erase
  DisplayImage& d = Display(s);
  for (int32_t r = 0; r < d.height; ++r) {
    // Each display row reads source row r × f / 10000, at most 4: with f = 2500, r = 13 reads row
    // 3 and column 3 reads column 0.
    const int32_t y = std::min(r * f / 10000, 4);
    const int32_t x = 3;
    const int32_t c = std::min(x * f / 10000, 4);
    EXPECT_EQ(d.Row(r)[x], 10 * y + c) << "row " << r;
  }
  orb::FreeImageChain(s);
}

TEST(DocDisplayBand, BottomUpImagesAreNotPaintedDuringTheRun) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  FakeSurface view(10, 10);
  ImageState* s = MakeRecord(IK_RGB, 100, 100, &view);
  // Rows arrive bottom row first; the test expects the run to paint nothing and to mark the
  // picture bottom-up.
  s->rowOrder = 1;
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  std::vector<uint8_t> row(300, 0);
  for (int i = 0; i < 100; ++i) DrawIncomingBand(2, &pd, row.data(), 1);
  EXPECT_TRUE(view.shown.empty());
  DrawIncomingBand(4, &pd, nullptr, 0);
  EXPECT_EQ(view.invalidated, 1);
  EXPECT_TRUE(Display(s).bottomUp);
  orb::FreeImageChain(s);
}

TEST(DocDisplayBand, FailedStartDrawsNothingAndReleasesNothing) {
  // A 0 × 0 client gives no fit, so stage 1 makes no picture; stages 2 and 4 must still be
  // harmless.
  FakeSurface view(0, 0);
  ImageState* s = MakeRecord(IK_RGB, 100, 100, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  std::vector<uint8_t> row(300, 0);
  DrawIncomingBand(2, &pd, row.data(), 1);
  DrawIncomingBand(4, &pd, nullptr, 0);
  EXPECT_EQ(TheView().Of(*s).bitmaps[2], nullptr);
  EXPECT_EQ(view.invalidated, 0);
  orb::FreeImageChain(s);
}

TEST(DocDisplayBand, AnyBlackKeepsAThinLineAtEveryReduction) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  const int32_t savedOption = MiscSettings.DisplayOption;
  MiscSettings.DisplayOption = 0;
  // Three sizes give three reductions, from about 8 source rows per display row at 100 to about 89
  // at 9.
  for (int32_t client : {100, 37, 9}) {
    FakeSurface view(client, client);
    ImageState* s = MakeRecord(IK_BW, 800, 800, &view);
    ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
    DrawIncomingBand(1, &pd, nullptr, 0);
    const int32_t f = TheView().Of(*s).fitScale;
    std::vector<uint8_t> white(800, 255), black(800, 0);
    // A single black row, 401, in a white page: the reduced picture must not lose it.
    for (int32_t y = 0; y < 800; ++y) DrawIncomingBand(2, &pd, y == 401 ? black.data() : white.data(), 1);
    DrawIncomingBand(4, &pd, nullptr, 0);
    DisplayImage& d = Display(s);
    const int32_t lineRow = static_cast<int32_t>(401 * 10000.0 / f);
    // Every display column whose source column lies inside the 800 columns must be black on the
    // line's row.
    for (int32_t x = 0; x * static_cast<int64_t>(f) / 10000 < 800 && x < d.width; ++x) {
      EXPECT_EQ(d.Row(lineRow)[x], 0) << "client " << client << " x " << x;
    }
    EXPECT_EQ(d.Row(0)[0], 255);
    orb::FreeImageChain(s);
  }
  MiscSettings.DisplayOption = savedOption;
}

TEST(DocDisplayBand, GreyLevelHalfBlackBoxShowsBlack) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay));
  const int32_t savedOption = MiscSettings.DisplayOption;
  MiscSettings.DisplayOption = 1;
  FakeSurface view(20, 20);
  ImageState* s = MakeRecord(IK_BW, 41, 41, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  // The 41-pixel region spans 40, so 40 × 10000 / 20 = 20000: each display pixel covers a 2 × 2
  // box.
  ASSERT_EQ(TheView().Of(*s).fitScale, 20000);
  // Left half: every even column black (half of each 2 x 2 box); right half white.
  std::vector<uint8_t> row(41, 255);
  for (int32_t x = 0; x < 20; x += 2) row[static_cast<size_t>(x)] = 0;
  for (int32_t y = 0; y < 41; ++y) DrawIncomingBand(2, &pd, row.data(), 1);
  DrawIncomingBand(4, &pd, nullptr, 0);
  DisplayImage& d = Display(s);
  // Display column 2 covers columns 4 and 5, half black, and shows black; column 15 covers 30 and
  // 31, both white.
  EXPECT_EQ(d.Row(3)[2], 0);
  EXPECT_EQ(d.Row(3)[15], 255);
  MiscSettings.DisplayOption = savedOption;
  orb::FreeImageChain(s);
}

// ----- rebuild over real files -----------------------------------------------------------

class DocRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary files of opening and rebuilding go into the test's own folder.
    orb::SetTempFilesFolder(dir.path().string());
    savedStatus = AppStatus.load();
  }
  void TearDown() override {
    AppStatus.store(savedStatus);
    orb::SetTempFilesFolder("");
  }
  // Opens a file the way a document does, drawing into `view`.
  ImageState* Open(const std::string& path, FakeSurface* view) {
    ImageState* s = orb::NewImageState();
    TheView().Of(*s).viewWindow = view;
    // Opening must succeed; a failure is recorded but the record is still returned and freed by
    // the test.
    EXPECT_EQ(orb::OpenImageIntoDocument(s, path, nullptr, TheView().Hold(*s), orbtest::ProgramSettings()), orb::OpenResult::Opened);
    return s;
  }
  orbtest::TempDir dir;
  uint32_t savedStatus = 0;
};

TEST_F(DocRebuild, OwnTiffOpensAndStatisticsOfWhiteImage) {
  const std::string path = (dir.path() / "white.tif").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_TIFF, {64, 48, 24, false, [](int32_t, int32_t, int) { return uint8_t{255}; }}));
  FakeSurface view(32, 32);
  ImageState* s = Open(path, &view);
  EXPECT_EQ(s->sourceForm, 0u);  // read by the program itself
  ASSERT_NE(TheView().Of(*s).bitmaps[2], nullptr);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  // The region now runs to 64 and 48 rather than the inclusive 63 and 47.
  TheView().Of(*s).region = PixelRect{0, 0, 64, 48};
  ASSERT_EQ(RebuildDisplayRgb(&pd), RebuildOutcome::Rebuilt);
  for (const auto& st : orb::LastChannelStatistics()) {
    EXPECT_EQ(st.minimum, 255);
    EXPECT_EQ(st.maximum, 255);
    EXPECT_EQ(st.mean, 255);
  }
  // An empty region samples nothing.
  TheView().Of(*s).region = PixelRect{10, 10, 10, 10};
  EXPECT_EQ(RebuildDisplayRgb(&pd), RebuildOutcome::Nothing);
  for (const auto& st : orb::LastChannelStatistics()) {
    // With nothing sampled each channel keeps its starting values: a minimum above any byte, a
    // maximum below any byte, and a mean of 0.
    EXPECT_EQ(st.minimum, 256);
    EXPECT_EQ(st.maximum, -1);
    EXPECT_EQ(st.mean, 0);
  }
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, StatisticsAreKeptBlueGreenRed) {
  const std::string path = (dir.path() / "rgb.tif").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_TIFF, {20, 20, 24, false, [](int32_t, int32_t, int c) {
                                      return static_cast<uint8_t>(c == 0 ? 200 : c == 1 ? 100 : 10);
                                    }}));
  FakeSurface view(20, 20);
  ImageState* s = Open(path, &view);
  TheView().Of(*s).region = PixelRect{0, 0, 20, 20};
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  ASSERT_EQ(RebuildDisplayRgb(&pd), RebuildOutcome::Rebuilt);
  auto st = orb::LastChannelStatistics();
  // The pattern's channel 0, value 200, comes back as the last entry, so the statistics are kept
  // in blue, green, red order.
  EXPECT_EQ(st[0].mean, 10);   // blue
  EXPECT_EQ(st[1].mean, 100);  // green
  EXPECT_EQ(st[2].mean, 200);  // red
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, BrightnessPreviewChangesOnlyTheShownPicture) {
  const std::string path = (dir.path() / "grey.tif").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_TIFF, {16, 16, 24, false, [](int32_t, int32_t, int) { return uint8_t{100}; }}));
  FakeSurface view(16, 16);
  ImageState* s = Open(path, &view);
  TheView().Of(*s).region = PixelRect{0, 0, 16, 16};
  const auto savedBc = BrightContSettings;
  BrightContSettings.Brightness = 60;
  s->brightnessPending = 1;
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  ASSERT_EQ(RebuildDisplayRgb(&pd), RebuildOutcome::Rebuilt);
  // Slot 2 carries the brightness preview and slot 3 the picture without previews, which keeps the
  // source's 100.
  DisplayImage* third = orb::AsDisplayImage(TheView().Of(*s).bitmaps[2]);
  DisplayImage* fourth = orb::AsDisplayImage(TheView().Of(*s).bitmaps[3]);
  ASSERT_TRUE(third && fourth);
  EXPECT_EQ(fourth->Row(3)[3], 100);  // the picture without previews
  EXPECT_NE(third->Row(3)[3], 100);
  // The program's brightness record is shared by every test, so it is put back before the record
  // is freed.
  BrightContSettings = savedBc;
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, PaletteImageKeepsIndicesAndRestoresColours) {
  const std::string path = (dir.path() / "pal.png").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_PNG, {16, 16, 8, true, [](int32_t x, int32_t, int) {
                                      return static_cast<uint8_t>(x * 10);
                                    }}));
  FakeSurface view(16, 16);
  ImageState* s = Open(path, &view);
  ASSERT_EQ(s->kind, IK_PALETTE256);
  TheView().Of(*s).region = PixelRect{0, 0, 16, 16};
  const auto savedBc = BrightContSettings;
  BrightContSettings.Brightness = 80;
  s->brightnessPending = 1;
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  ASSERT_EQ(RebuildDisplayIndexed(&pd), RebuildOutcome::Rebuilt);
  DisplayImage* d = orb::AsDisplayImage(TheView().Of(*s).bitmaps[2]);
  // Column 5 holds index 50 (5 × 10), and the picture keeps that index; the preview changes only
  // the colour table.
  EXPECT_EQ(d->Row(2)[5], 50);  // the index, not a colour
  const ColourBytes changed = d->colours[50];
  s->brightnessPending = 0;
  ASSERT_EQ(RebuildDisplayIndexed(&pd), RebuildOutcome::Rebuilt);
  d = orb::AsDisplayImage(TheView().Of(*s).bitmaps[2]);
  EXPECT_EQ(d->Row(2)[5], 50);
  // With the preview cleared, the rebuild brings entry 50 back to the low byte of the image's own
  // palette.
  EXPECT_NE(d->colours[50].red, changed.red);
  EXPECT_EQ(d->colours[50].red, s->palette2[50].red & 0xFF);
  BrightContSettings = savedBc;
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, NeighbourhoodPreviewsOnlyAtOneToOne) {
  const std::string path = (dir.path() / "n.tif").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_TIFF, {40, 40, 24, false, [](int32_t x, int32_t, int) { return uint8_t(x * 5); }}));
  // A 39-pixel window cannot show the 40-pixel image at 1:1, so the second rebuild must reduce it.
  FakeSurface exact(40, 40), reduced(39, 39);
  ImageState* s = Open(path, &exact);
  TheView().Of(*s).region = PixelRect{0, 0, 40, 40};
  const auto savedD = DescreenSettings;
  const auto savedS = SharpenSettings;
  DescreenSettings.preview = 1;
  SharpenSettings.preview = 1;
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  ASSERT_EQ(RebuildDisplayRgb(&pd), RebuildOutcome::Rebuilt);
  EXPECT_EQ(TheView().Of(*s).fitScale, 10000);
  EXPECT_EQ(DescreenSettings.preview, 1);
  EXPECT_EQ(SharpenSettings.preview, 1);
  TheView().Of(*s).viewWindow = &reduced;
  ASSERT_EQ(RebuildDisplayRgb(&pd), RebuildOutcome::Rebuilt);
  EXPECT_NE(TheView().Of(*s).fitScale, 10000);
  // Away from 1:1 the rebuild clears the descreen and sharpen previews in the program's records
  // themselves.
  EXPECT_EQ(DescreenSettings.preview, 0);
  EXPECT_EQ(SharpenSettings.preview, 0);
  DescreenSettings = savedD;
  SharpenSettings = savedS;
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, JoinCanvasShowsOnlyTheHatch) {
  FakeSurface view(40, 40);
  ImageState* s = MakeRecord(IK_RGB, 40, 40, &view);
  // A join canvas has no pixels of its own: the rebuild draws only the hatch.
  s->state = VS_JOIN_CANVAS;
  TheView().Of(*s).region = PixelRect{0, 0, 40, 40};
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  ASSERT_EQ(RebuildDisplayRgb(&pd), RebuildOutcome::Rebuilt);
  DisplayImage& d = Display(s);
  EXPECT_EQ(d.Row(0)[0], 216);
  EXPECT_EQ(d.Row(0)[2], 255);
  EXPECT_EQ(d.Row(1)[3 * 2], 255);  // between the hatch lines: white
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, BilevelRebuildWindows) {
  const std::string path = (dir.path() / "bw.tif").string();
  // One black pixel at (47, 0) of a white 800-wide image.
  ASSERT_TRUE(doctest::WritePattern(path, OF_TIFF, {800, 16, 1, false, [](int32_t x, int32_t y, int) {
                                      return static_cast<uint8_t>(x == 47 && y == 0 ? 0 : 255);
                                    }}));
  FakeSurface view(10, 10);
  ImageState* s = Open(path, &view);
  TheView().Of(*s).region = PixelRect{0, 0, 800, 16};
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  ASSERT_EQ(RebuildDisplayBilevel(&pd), RebuildOutcome::Rebuilt);
  // The region spans 800 columns into a 10-pixel window: 800 × 10000 / 10 = 800000.
  ASSERT_EQ(TheView().Of(*s).fitScale, 800000);
  // k = 40: display column 0 covers source columns 0..39, column 1 covers 40..119.
  DisplayImage& d = Display(s);
  EXPECT_EQ(d.Row(0)[0], 255);
  // Display column 1 covers source column 47, so the single black pixel shows.
  EXPECT_EQ(d.Row(0)[1], 0);
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, MagnifierOverTheTopLeftCorner) {
  const std::string path = (dir.path() / "m.tif").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_TIFF, {10, 10, 24, false, [](int32_t x, int32_t y, int) {
                                      return static_cast<uint8_t>(10 * y + x);
                                    }}));
  FakeSurface view(10, 10);
  ImageState* s = Open(path, &view);
  const int32_t savedZoom = MiscSettings.MagnifierZoom;
  MiscSettings.MagnifierZoom = 4;
  // The lens source starts two pixels above and left of the image; at zoom 4 lens pixels 0 to 7 on
  // each axis lie outside it.
  TheView().Of(*s).magnifierSource = PixelRect{-2, -2, 3, 3};
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  orb::DisplayImagePtr lens;
  ASSERT_EQ(RenderMagnifierRgb(&pd, 20, &lens), RebuildOutcome::Rebuilt);
  ASSERT_TRUE(lens);
  EXPECT_EQ(lens->Row(0)[0], 255);       // outside the image
  EXPECT_EQ(lens->Row(8)[3 * 8], 0);     // image pixel (0, 0) from lens (8, 8)
  EXPECT_EQ(lens->Row(11)[3 * 11], 0);   // ... a 4 x 4 block
  // Lens (12, 12) is the first pixel of source (1, 1), whose value is 10 × 1 + 1 = 11.
  EXPECT_EQ(lens->Row(12)[3 * 12], 11);  // image pixel (1, 1)
  MiscSettings.MagnifierZoom = savedZoom;
  orb::FreeImageChain(s);
}

// A record whose stored line width is not set yet (a document between versions) still
// gets whole rows: the lens reads by pixel, never past the row it was given (the address
// sanitizer build sees any such read).
TEST_F(DocRebuild, MagnifierOfARecordWithoutItsStoredWidthStaysInsideTheRow) {
  const std::string path = (dir.path() / "w.tif").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_TIFF, {40, 10, 24, false, [](int32_t x, int32_t, int) {
                                      return static_cast<uint8_t>(x);
                                    }}));
  FakeSurface view(10, 10);
  ImageState* s = Open(path, &view);
  // A stored line width of 0 leaves the lens only the pixel width to go by.
  s->storedLineWidth = 0;
  const int32_t savedZoom = MiscSettings.MagnifierZoom;
  MiscSettings.MagnifierZoom = 1;
  TheView().Of(*s).magnifierSource = PixelRect{20, 0, 40, 10};
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  orb::DisplayImagePtr lens;
  ASSERT_EQ(RenderMagnifierRgb(&pd, 20, &lens), RebuildOutcome::Rebuilt);
  ASSERT_TRUE(lens);
  // Source columns 20 to 40 at zoom 1 give a lens 20 pixels wide.
  EXPECT_EQ(lens->width, 20);
  MiscSettings.MagnifierZoom = savedZoom;
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, PrintRendersTheRegionFittedToThePage) {
  const std::string path = (dir.path() / "p.tif").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_TIFF, {100, 50, 24, false, [](int32_t x, int32_t, int c) {
                                      return static_cast<uint8_t>(c == 0 ? x : 0);
                                    }}));
  FakeSurface view(10, 10);
  ImageState* s = Open(path, &view);
  TheView().Of(*s).region = PixelRect{0, 0, 100, 50};
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  orb::DisplayImagePtr page;
  // The 100 × 50 region fits the 200 × 200 page at double size, limited by the width, so the page
  // is 200 × 100.
  ASSERT_EQ(RenderImageForPrint(&pd, 200, 200, &page), ShowOutcome::Done);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 200);
  EXPECT_EQ(page->height, 100);
  // Page column 100 comes from source column 50, whose first channel holds 50.
  EXPECT_EQ(page->Row(0)[3 * 100], 50);
  EXPECT_EQ(RenderImageForPrint(&pd, 0, 200, &page), ShowOutcome::Stopped);  // no page: nothing printed
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, DecodedFileIsDrawnWhileItArrives) {
  const std::string path = (dir.path() / "d.jpg").string();
  ASSERT_TRUE(doctest::WritePattern(path, OF_JPEG, {300, 200, 24, false, [](int32_t, int32_t, int) { return uint8_t{20}; }}));
  // The sink draws rows while the library decodes the file; it gets the record's view entries
  // through the callback.
  orb::ProgressiveDisplaySink sink(orbtest::ProgramSettings(), {}, [](ImageState* i) { return TheView().Hold(*i); });
  orb::EngineHost host = orb::Host();
  orb::EngineHost withSink = host;
  withSink.display = &sink;
  orb::SetEngineHost(withSink);
  FakeSurface view(100, 100);
  ImageState* s = Open(path, &view);
  // The host is put back right after opening, so later tests run without the sink.
  orb::SetEngineHost(host);
  // 2 marks a file read through the imaging library; the TIFF opened earlier gave 0.
  EXPECT_EQ(s->sourceForm, 2u);
  EXPECT_FALSE(s->file.RawPath().empty());
  ASSERT_NE(TheView().Of(*s).bitmaps[2], nullptr);
  EXPECT_GT(view.prepared, 0);
  EXPECT_FALSE(view.shown.empty());
  // JPEG is lossy, so the decoded grey of 20 may be off by a few levels.
  EXPECT_NEAR(Display(s).Row(10)[30], 20, 3);
  EXPECT_EQ(AppStatus.load() & 0x200001F0u, 0u);
  orb::FreeImageChain(s);
}

TEST_F(DocRebuild, UnreadableFilesAreRefusedWithAMessageNamingThem) {
  const std::string bad = (dir.path() / "bad.png").string();
  orbtest::WriteFile(bad, "not an image at all");
  const std::string fifo = (dir.path() / "pipe.tif").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir.path() / "folder.tif").string();
  std::filesystem::create_directory(folder);
  const struct {
    std::string path;
    orb::OpenResult result;
    int message;
  } cases[] = {
      {bad, orb::OpenResult::DecodeFailed, 201},
      {(dir.path() / "missing.tif").string(), orb::OpenResult::CannotOpen, 35230},
      {fifo, orb::OpenResult::CannotOpen, 35231},
      {folder, orb::OpenResult::CannotOpen, 35231},
  };
  // A pipe nobody writes to must not hold the caller: nobody ever will, so an open that
  // waited would hang; the guard then plays the writer to free it and fails the test.
  const auto writerTurnsUp = [fifo] {
    for (int i = 0; i < 1000; ++i) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  for (const auto& c : cases) {
    doctest::KeptMessages kept;
    ImageState* s = orb::NewImageState();
    {
      doctest::KeepMessages here(&kept);
      // Runs the open under the path's name; if it does not end in time, writerTurnsUp is called
      // to release it.
      orbtest::EndsWithin(
          c.path.c_str(), [&] { EXPECT_EQ(orb::OpenImageIntoDocument(s, c.path, nullptr, nullptr, orbtest::ProgramSettings()), c.result) << c.path; },
          writerTurnsUp);
    }
    // Each refusal shows exactly one message, with its own id, and the message's text is the path
    // alone.
    EXPECT_EQ(kept.ids, std::vector<int>{c.message}) << c.path;
    EXPECT_EQ(kept.texts, std::vector<std::string>{c.path});
    orb::FreeImageChain(s);
  }
}

}  // namespace

namespace {

TEST(DocDisplayBand, OpenEndedScanWrapsLikeAChart) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay) | orb::Bits(orb::ScanState::Scanning));
  const auto saved = ScanSettings;
  ScanSettings.SizeMode = 0;
  ScanSettings.CustomLength = 0xFFFF;
  FakeSurface view(100, 52);
  ImageState* s = MakeRecord(IK_GREY, 201, 100000, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  // As in the open-ended table case, the width decides: the 200-column region into 100 pixels
  // gives 20000, and the picture takes the client's 52 rows.
  ASSERT_EQ(TheView().Of(*s).fitScale, 20000);
  DisplayImage& d = Display(s);
  ASSERT_EQ(d.height, 52);
  std::vector<uint8_t> row(201);
  // Rows 0..103 fill display rows 0..51; row 104 maps to display row 52 = row 0 again.
  for (int32_t y = 0; y <= 104; ++y) {
    std::fill(row.begin(), row.end(), static_cast<uint8_t>(y));
    DrawIncomingBand(2, &pd, row.data(), 1);
  }
  // Row 0 was redrawn by the wrapped row 104; row 1 keeps 2, the first image row that landed on
  // it.
  EXPECT_EQ(d.Row(0)[5], 104);
  EXPECT_EQ(d.Row(1)[5], 2);
  DrawIncomingBand(4, &pd, nullptr, 0);
  ScanSettings = saved;
  orb::FreeImageChain(s);
}

TEST(DocDisplayBand, FullSizeFollowingCopiesTheVisibleColumnsAndWraps) {
  StatusGuard g;
  AppStatus.store(orb::Bits(orb::StatusBit::FullSizeDisplay));
  FakeSurface view(8, 3);
  ImageState* s = MakeRecord(IK_GREY, 10, 20, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  // Set after the start, so rows already arriving are copied from column 5 onwards.
  TheView().Of(*s).visibleSource.left = 5;  // scrolled right: only 5 columns remain
  std::vector<uint8_t> row(10);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 10; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>(10 * y + x);
    DrawIncomingBand(2, &pd, row.data(), 1);
  }
  orb::DisplayImagePtr full = orb::FullSizeImage();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width, 8);
  // Rows wrap after the three client rows: image row 3 lands on row 0 and its column 5 holds 10 ×
  // 3 + 5 = 35.
  EXPECT_EQ(full->Row(0)[0], 35);   // row 3 wrapped onto the top row
  EXPECT_EQ(full->Row(0)[4], 39);
  EXPECT_EQ(full->Row(0)[5], 255);  // beyond the row: white, never read past it
  EXPECT_EQ(full->Row(1)[0], 15);
  // The shown rows run 0, 1, 2 and then wrap to 0 for the fourth image row.
  EXPECT_EQ(view.fullRows, (std::vector<int32_t>{0, 1, 2, 0}));
  DrawIncomingBand(4, &pd, nullptr, 0);
  orb::FreeImageChain(s);
}

TEST(DocDisplayBand, ThumbnailIsDrawnWhileBusy) {
  StatusGuard g;
  // The Opening bit is set so the run counts as busy and draws the thumbnail as well.
  AppStatus.store(orb::Bits(orb::StatusBit::FittedDisplay) | orb::Bits(orb::StatusBit::Opening));
  FakeSurface view(50, 50), thumb(10, 10);
  orb::SetThumbnailSurface(&thumb);
  ImageState* s = MakeRecord(IK_RGB, 100, 100, &view);
  ProgressiveDisplay pd(s, TheView().Hold(*s), orbtest::ProgramSettings());
  DrawIncomingBand(1, &pd, nullptr, 0);
  std::vector<uint8_t> row(300);
  for (int32_t y = 0; y < 100; ++y) {
    std::fill(row.begin(), row.end(), static_cast<uint8_t>(y));
    DrawIncomingBand(2, &pd, row.data(), 1);
  }
  orb::DisplayImagePtr t = orb::ThumbnailImage();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 12);
  EXPECT_EQ(thumb.prepared, 1);
  EXPECT_FALSE(thumb.shown.empty());
  // Each row is filled with its own number, so the pixel value names the image row sampled.
  EXPECT_EQ(t->Row(5)[0], 50);  // thumbnail row 5 samples image row 50
  DrawIncomingBand(4, &pd, nullptr, 0);
  // The kept copy replaces the thumbnail in the first bitmap.
  EXPECT_NE(TheView().Of(*s).bitmaps[0], nullptr);
  // After stage 4 slot 0 holds the kept copy, a different picture from the thumbnail.
  EXPECT_NE(TheView().Of(*s).bitmaps[0], t);
  orb::SetThumbnailSurface(nullptr);
  orb::FreeImageChain(s);
}

}  // namespace
