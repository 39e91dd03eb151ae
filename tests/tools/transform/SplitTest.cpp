// Two-page split: page sizes and where each page starts, the page names, the pages written
// against ImageMagick's crops of the scan, Esc giving the scan its name back, and the line
// on the view.
#include "tools/transform/Split.h"

#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "tests/common/ProgramSettings.h"
#include "tests/tools/transform/TransformFixture.h"
#include "app/ViewContextOf.h"
#include "engine/VersionViews.h"

namespace {

using namespace orb::tools;
using namespace transform_test;

// Sets the global ScanSettings to a default record with '-' as name separator and every name
// counter stepping by 1, so page names are predictable; TearDown restores the saved record before
// the base fixture tears down, in reverse order of SetUp.
class Split : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    saved_ = ScanSettings;
    ScanSettings = orb::ScanSettingsRecord{};
    ScanSettings.NameSeparator[0] = '-';
    for (auto& c : ScanSettings.NameCounters) c = orb::NameCounter{1, 9999, 1, 0};
  }
  void TearDown() override {
    ScanSettings = saved_;
    Fixture::TearDown();
  }
  orb::ScanSettingsRecord saved_;
};

// Each row gives width1, height1, two fields not checked here, width2, height2, x2, y2 and
// position. Horizontal 1000x1000 at 400: page 1 is rows 0..399, row 400 is dropped, and page 2
// starts at 401 with 1000-401 = 599 rows.
TEST(SplitLayout, PagesAndWhereTheyStart) {
  struct Case {
    int w, h, orientation, p;
    SplitPages e;
  } cases[] = {
      // Vertical pages are rounded down to 8 and page 2 starts where page 1 ends (at 496
      // for a line at 500, as written for the tool); a horizontal line's row goes to neither.
      {1000, 300, kSplitVertical, 500, {496, 300, 0, 0, 496, 300, 496, 0, 500}},
      {1000, 1000, kSplitHorizontal, 400, {1000, 400, 0, 0, 1000, 599, 0, 401, 400}},
      {1000, 300, kSplitVertical, 0, {1, 300, 0, 0, 992, 300, 1, 0, 1}},      // held inside
      {1000, 300, kSplitVertical, 5000, {992, 300, 0, 0, 1, 300, 992, 0, 998}},
      {20, 10, kSplitHorizontal, 9, {20, 8, 0, 0, 20, 1, 0, 9, 8}},
      {12, 5, kSplitVertical, 5, {5, 5, 0, 0, 6, 5, 5, 0, 5}},                 // narrower than 8: kept
  };
  for (const Case& c : cases) {
    // Vertical 1000 at 333: 333 rounds down to 328, page 2 starts at 328 and 1000-328 = 672 rounds
    // down to 664, matching the crops in WritesBothPagesAndRemovesTheSource.
    const SplitPages s = SplitLayout(c.w, c.h, c.orientation, c.p);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.p));
    EXPECT_EQ(s.width1, c.e.width1);
    EXPECT_EQ(s.height1, c.e.height1);
    EXPECT_EQ(s.width2, c.e.width2);
    EXPECT_EQ(s.height2, c.e.height2);
    EXPECT_EQ(s.x2, c.e.x2);
    EXPECT_EQ(s.y2, c.e.y2);
    EXPECT_EQ(s.position, c.e.position);
    EXPECT_TRUE(s.Valid());
  }
  // A two-column image split at column 1 gives an invalid layout.
  EXPECT_FALSE(SplitLayout(2, 100, kSplitVertical, 1).Valid());
}

// The names and whether the split takes part follow the record handed in, not the
// program's: a record whose counter group starts elsewhere and steps by 5.
TEST_F(Split, NamesAndTheLineFollowTheRecordHandedIn) {
  // The record handed in steps by 5 and has PaperEndDetection on, while the global record has it
  // off and steps by 1, so each result shows which record was read.
  orb::ScanSettingsRecord own = ScanSettings;
  for (auto& c : own.NameCounters) c = orb::NameCounter{1, 9999, 5, 0};
  own.PaperEndDetection = 1;
  ScanSettings.PaperEndDetection = 0;
  std::string a, b;
  MakeSplitPageNames("/scans/Scan-0001.tif", own, &a, &b);
  EXPECT_EQ(a, "/scans/Scan-0001.tif");
  EXPECT_EQ(b, "/scans/Scan-0006.tif");
  EXPECT_EQ(SplitPageNameList("/scans/Scan-0001.tif", ScanSettings),
            (std::vector<std::string>{"/scans/Scan-0001.tif", "/scans/Scan-0002.tif"}));

  // A default image in VS_NORMAL state is enough for SplitApplies to decide from the record alone.
  ImageState image;
  image.state = VS_NORMAL;
  EXPECT_TRUE(SplitApplies(&image, true, own));
  EXPECT_FALSE(SplitApplies(&image, true, ScanSettings));
}

// A name ending in a counter keeps it for page 1 and gives page 2 the next value; a name without
// one gets "Page1" and "Page2" after the '-' separator.
TEST_F(Split, PageNamesFollowTheCountersOrGetPageSuffixes) {
  std::string a, b;
  MakeSplitPageNames("/scans/Scan-0001.tif", ScanSettings, &a, &b);
  EXPECT_EQ(a, "/scans/Scan-0001.tif");
  EXPECT_EQ(b, "/scans/Scan-0002.tif");
  MakeSplitPageNames("/scans/Scan.tif", ScanSettings, &a, &b);
  EXPECT_EQ(a, "/scans/Scan-Page1.tif");
  EXPECT_EQ(b, "/scans/Scan-Page2.tif");
}

// Crops use ImageMagick's WxH+X+Y form on the 1000x60 source. Horizontal at 40: rows 0..39, then
// 60-41 = 19 rows from row 41.
TEST_F(Split, WritesBothPagesAndRemovesTheSource) {
  struct Case {
    int kind, orientation, p;
    const char* crop1;
    const char* crop2;
    const char* size1;
    const char* size2;
  } cases[] = {
      {IK_GREY, kSplitVertical, 500, "496x60+0+0", "496x60+496+0", "496 60", "496 60"},
      {IK_RGB, kSplitHorizontal, 40, "1000x40+0+0", "1000x19+0+41", "1000 40", "1000 19"},
      {IK_BW, kSplitVertical, 333, "328x60+0+0", "664x60+328+0", "328 60", "664 60"},
  };
  // i steps by 2, so each case uses its own counter pair (0010/0011, 0012/0013, 0014/0015) and its
  // own seed.
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    const std::string scan = Path("Scan-00" + std::to_string(10 + i) + ".tif");
    const std::string next = Path("Scan-00" + std::to_string(11 + i) + ".tif");
    ImageState* src = Synth("made.tif", c.kind, 1000, 60, static_cast<unsigned>(i + 1));
    // Renaming to a counter name makes page 2 take the next counter name.
    fs::rename(src->sourcePath, scan);
    src->sourcePath = scan;
    src->state = VS_NORMAL;
    const std::string copy = Path("copy" + std::to_string(i) + ".tif");
    // The split writes page 1 over the scan, so the copy keeps the original pixels to crop for
    // comparison.
    fs::copy_file(scan, copy);
    ASSERT_EQ(SplitScan(src, orbtest::ProgramSettings(), c.orientation, c.p), SplitResult::Split);
    // The temporary SplitSource.tif must be removed once both pages are written.
    EXPECT_FALSE(fs::exists(Path("SplitSource.tif")));
    EXPECT_EQ(ImageSize(scan), c.size1);
    EXPECT_EQ(ImageSize(next), c.size2);
    // +repage drops the crop's page offset, so the comparison covers pixels only.
    EXPECT_TRUE(Samples(scan, "gray") == Samples(copy, "gray", std::string("-crop ") + c.crop1 + " +repage"));
    EXPECT_TRUE(Samples(next, "gray") == Samples(copy, "gray", std::string("-crop ") + c.crop2 + " +repage"));
    EXPECT_NE(Shell("tiffinfo '" + next + "' 2>&1").find("Image Width"), std::string::npos);
    fs::remove(scan);
    fs::remove(next);
    // Forget frees the chain and drops it from the fixture's list, so TearDown does not free it
    // again.
    Forget(src);
    i += 2;
  }
}

TEST_F(Split, EscGivesTheScanItsNameBack) {
  const std::string scan = Path("Scan.tif");
  ImageState* src = Synth("made.tif", IK_GREY, 200, 400);
  fs::rename(src->sourcePath, scan);
  src->sourcePath = scan;
  const std::string before = Samples(scan, "gray");
  // Esc arrives on the 100th message pump, during the split; HostScope keeps that pump installed
  // until the test ends.
  EscAfter esc(100);
  HostScope scope(&esc);
  EXPECT_EQ(SplitScan(src, orbtest::ProgramSettings(), kSplitHorizontal, 200), SplitResult::Cancelled);
  EXPECT_EQ(src->sourcePath, scan);
  EXPECT_EQ(Samples(scan, "gray"), before);
  EXPECT_FALSE(fs::exists(Path("Scan-Page1.tif")));
  EXPECT_FALSE(fs::exists(Path("Scan-Page2.tif")));
  EXPECT_FALSE(fs::exists(Path("SplitSource.tif")));
}

// The source sits in a folder that does not exist, so the split fails; the notifier must receive
// kMsgSplitFailed exactly once, and the path stays unchanged.
TEST_F(Split, ASourceThatCannotBeRenamedChangesNothing) {
  ImageState* src = Synth("made.tif", IK_GREY, 50, 40);
  src->sourcePath = Path("missing/Scan.tif");
  KeptIds kept;
  HostScope scope(nullptr, &kept);
  EXPECT_EQ(SplitScan(src, orbtest::ProgramSettings(), kSplitHorizontal, 20), SplitResult::Failed);
  EXPECT_EQ(kept.ids, std::vector<int>{kMsgSplitFailed});
  EXPECT_EQ(src->sourcePath, Path("missing/Scan.tif"));
}

// The client rectangle equals the image region, so client x 260 is image column 260 below.
TEST_F(Split, TheLineOnTheView) {
  orb::VersionViews views;  // the view showing the image
  ImageState image;
  image.width = 400;
  image.height = 300;
  views.Of(image).region = PixelRect{0, 0, 400, 300};
  views.Of(image).clientRect = orb::Rect{0, 0, 400, 300};
  views.Of(image).fitScale = 10000;
  image.state = VS_NORMAL;
  const orb::ViewContext view = orb::ContextOf(&image, views.Find(&image));
  SplitHooks hooks(ScanSettings);
  hooks.SetEnabled(true);
  // The hooks were built with ScanSettings, and IsShowing sees PaperEndDetection changes made
  // after construction.
  ScanSettings.PaperEndDetection = 0;
  EXPECT_FALSE(hooks.IsShowing(view));
  ScanSettings.PaperEndDetection = 1;
  EXPECT_TRUE(hooks.IsShowing(view));
  hooks.SetOrientation(kSplitVertical);
  // Centring a vertical line on a 400-wide image gives 400/2 = 200.
  hooks.CenterSplitLine(image);
  EXPECT_EQ(hooks.Position(), 200);
  // 201 is within the hit tolerance of the line at 200; 150 is not.
  EXPECT_EQ(hooks.HitTest(view, {201, 50}), orb::cursor::SizeWE);
  EXPECT_EQ(hooks.HitTest(view, {150, 50}), orb::cursor::None);
  ASSERT_EQ(hooks.OnButtonDown(view, {200, 50}), orb::drag::Move);
  hooks.OnDrag(view, orb::drag::Move, {260, 80});
  EXPECT_EQ(hooks.Position(), 260);
  // Drags past either edge are clamped: 1 on the left, 398 (width - 2) on the right.
  hooks.OnDrag(view, orb::drag::Move, {-400, 80});
  EXPECT_EQ(hooks.Position(), 1);  // never below the first column
  hooks.OnDrag(view, orb::drag::Move, {900, 80});
  EXPECT_EQ(hooks.Position(), 398);
  // Switching the orientation puts the line back in the middle.
  hooks.SetOrientation(kSplitHorizontal);
  // Height 300 gives 150; the hit test then reports the vertical-resize cursor.
  hooks.CenterSplitLine(image);
  EXPECT_EQ(hooks.Position(), 150);
  EXPECT_EQ(hooks.HitTest(view, {50, 151}), orb::cursor::SizeNS);
}

}  // namespace
