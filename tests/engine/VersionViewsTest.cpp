#include "engine/VersionViews.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace {

using orb::DisplayBitmap;
using orb::VersionViews;

ImageState* NewSized(int32_t w, int32_t h) {
  ImageState* s = orb::NewImageState();
  s->width = w;
  s->height = h;
  return s;
}

std::shared_ptr<DisplayBitmap> Bitmap() { return std::make_shared<DisplayBitmap>(); }

void ExpectRect(const PixelRect& r, int32_t l, int32_t t, int32_t rt, int32_t b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rt);
  EXPECT_EQ(r.bottom, b);
}

using Bitmaps = decltype(orb::ViewState::bitmaps);

// A 400 x 300 version shown from (100, 50) with every bitmap drawn; returns the bitmaps.
Bitmaps DrawPartOf(orb::ViewState& shown) {
  shown.region = PixelRect{100, 50, 399, 299};
  shown.clientRect = orb::Rect{3, 4, 303, 204};
  for (auto& b : shown.bitmaps) b = Bitmap();
  return shown.bitmaps;
}

// The record a save of `version` reads back: the file is smaller than the version.
std::unique_ptr<ImageState> SavedRecordOf(const ImageState& version) {
  auto record = std::make_unique<ImageState>(version);
  record->width = 350;
  record->height = 200;
  return record;
}

// The saved record's state is the version's, its region cut to the record's size; the
// version keeps no bitmap.
void ExpectHandedOver(const orb::ViewState& from, const orb::ViewState& to, const Bitmaps& drawn) {
  ExpectRect(to.region, 100, 50, 349, 199);
  EXPECT_EQ(to.clientRect, from.clientRect);
  EXPECT_EQ(to.bitmaps, drawn);
  for (const auto& b : from.bitmaps) EXPECT_EQ(b, nullptr);
}

TEST(VersionViews, AVersionNotShownYetStartsAtTheWholeImage) {
  ImageState* a = NewSized(133, 97);
  VersionViews views;
  EXPECT_EQ(views.Find(a), nullptr);
  ExpectRect(views.Of(*a).region, 0, 0, 132, 96);
  EXPECT_EQ(views.Count(), 1u);
  FreeImageChain(a);
}

TEST(VersionViews, ANewVersionTakesOverTheViewOfTheVersionItWasMadeFromButItsRegion) {
  ImageState* a = NewSized(400, 300);
  VersionViews views;
  orb::ViewState& sa = views.Of(*a);
  struct Window : orb::DisplaySurface {
    orb::Rect ClientRect() const override { return {}; }
  } window;
  sa.viewWindow = &window;
  sa.region = PixelRect{10, 20, 110, 120};
  sa.clientRect = orb::Rect{5, 6, 405, 306};
  sa.fitScale = 25000;
  for (auto& b : sa.bitmaps) b = Bitmap();
  ImageState* b = PushImageState(a);
  b->width = 300;  // a turn
  b->height = 400;
  const orb::ViewState& sb = views.Of(*b);
  EXPECT_EQ(sb.viewWindow, static_cast<orb::DisplaySurface*>(&window));
  EXPECT_EQ(sb.clientRect, sa.clientRect);
  EXPECT_EQ(sb.fitScale, 25000);
  ExpectRect(sb.region, 0, 0, 299, 399);
  // The first and third are drawn again for it; the others it shares.
  EXPECT_EQ(sb.bitmaps[0], nullptr);
  EXPECT_EQ(sb.bitmaps[2], nullptr);
  EXPECT_EQ(sb.bitmaps[1], sa.bitmaps[1]);
  EXPECT_EQ(sb.bitmaps[3], sa.bitmaps[3]);
  // Nothing of the older version's state changed.
  ExpectRect(sa.region, 10, 20, 110, 120);
  EXPECT_NE(sa.bitmaps[0], nullptr);
  FreeImageChain(a);
  EXPECT_EQ(views.Count(), 0u);
}

TEST(VersionViews, ATransformsMappingPlacesTheOldRegionOnTheNewVersion) {
  ImageState* a = NewSized(400, 300);
  VersionViews views;
  views.Of(*a).region = PixelRect{10, 20, 110, 120};
  ImageState* b = PushImageState(a);
  b->width = 300;
  b->height = 400;
  // A quarter turn clockwise: column x of the source becomes row x, row y column h - 1 - y.
  const orb::RegionMapping turn = [h = a->height](const PixelRect& r) {
    return PixelRect{h - 1 - r.bottom, r.left, h - 1 - r.top, r.right};
  };
  ExpectRect(views.MapRegion(*a, *b, turn).region, 179, 10, 279, 110);
  ExpectRect(views.Of(*b).region, 179, 10, 279, 110);
  // Without a state for the source its whole image is mapped.
  VersionViews other;
  ExpectRect(other.MapRegion(*a, *b, turn).region, 0, 0, 299, 399);
  FreeImageChain(a);
}

// Every road a version is freed by drops its state from the view and the bitmaps it alone
// held; a bitmap another version shares lives on.
TEST(VersionViews, AFreedVersionLeavesNothingBehindWhicheverRoadFreesIt) {
  struct Road {
    const char* name;
    std::function<void(ImageState* a, ImageState* b)> free;
  };
  const Road roads[] = {
      {"undo", [](ImageState*, ImageState* b) { FreeImageState(b); }},
      {"the chain whole", [](ImageState* a, ImageState*) { FreeImageChain(a); }},
      {"taken out and dropped", [](ImageState*, ImageState* b) { orb::TakeImageState(b).reset(); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ImageState* a = NewSized(40, 30);
    VersionViews views;
    views.Of(*a).bitmaps[1] = Bitmap();
    ImageState* b = PushImageState(a);
    orb::ViewState& sb = views.Of(*b);
    sb.bitmaps[2] = Bitmap();
    std::weak_ptr<DisplayBitmap> own = sb.bitmaps[2];
    std::weak_ptr<DisplayBitmap> shared = sb.bitmaps[1];
    ASSERT_EQ(views.Count(), 2u);
    const bool chainWhole = std::string(road.name) == "the chain whole";
    road.free(a, b);
    EXPECT_EQ(views.Find(b), nullptr);
    EXPECT_TRUE(own.expired());
    EXPECT_EQ(shared.expired(), chainWhole);
    EXPECT_EQ(views.Count(), chainWhole ? 0u : 1u);
    if (!chainWhole) FreeImageChain(a);
    EXPECT_EQ(views.Count(), 0u);
  }
}

TEST(VersionViews, UndoLeavesTheOlderVersionAsItWasLastDrawn) {
  ImageState* a = NewSized(400, 300);
  VersionViews views;
  orb::ViewState& sa = views.Of(*a);
  sa.region = PixelRect{10, 20, 110, 120};
  for (auto& b : sa.bitmaps) b = Bitmap();
  const auto drawn = sa.bitmaps;
  ImageState* b = PushImageState(a);
  views.Of(*b).region = PixelRect{0, 0, 5, 5};
  EXPECT_EQ(FreeImageState(b), a);
  ASSERT_EQ(views.Find(a), &sa);
  ExpectRect(sa.region, 10, 20, 110, 120);
  EXPECT_EQ(sa.bitmaps, drawn);
  FreeImageChain(a);
}

// The views and the magnifier watch the same record, each for itself.
TEST(VersionViews, EveryHolderOfAVersionIsToldWhenItGoesAndNoneByItsCopies) {
  ImageState* a = NewSized(40, 30);
  ImageState* b = PushImageState(a);
  VersionViews views;
  views.Of(*b);
  const ImageState* held = b;
  int magnifier = 0;
  b->viewers.Add(&magnifier, [&held] { held = nullptr; });
  ImageState* c = PushImageState(b);  // a copy of b: watched by no one
  EXPECT_FALSE(c->viewers.Watches(&magnifier));
  EXPECT_FALSE(c->viewers.Watches(&views));
  views.Of(*c);
  FreeImageState(c);
  EXPECT_EQ(held, b);
  EXPECT_NE(views.Find(b), nullptr);
  FreeImageState(b);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(views.Find(b), nullptr);
  FreeImageChain(a);
}

TEST(VersionViews, AViewThatGoesFirstIsNotToldOfVersionsFreedLater) {
  ImageState* a = NewSized(40, 30);
  std::weak_ptr<DisplayBitmap> drawn;
  {
    VersionViews views;
    views.Of(*a).bitmaps[2] = Bitmap();
    drawn = views.Of(*a).bitmaps[2];
    EXPECT_TRUE(a->viewers.Watches(&views));
  }
  EXPECT_TRUE(drawn.expired());
  FreeImageChain(a);  // under the sanitizers: no call into the view that went
}

TEST(VersionViews, ASavesNewRecordTakesOverTheDrawnStateCutToItsSize) {
  ImageState* w = NewSized(400, 300);
  VersionViews views;
  orb::ViewState& sw = views.Of(*w);
  const Bitmaps drawn = DrawPartOf(sw);
  std::unique_ptr<ImageState> n = SavedRecordOf(*w);
  views.Adopt(*w, *n);
  ExpectHandedOver(sw, views.Of(*n), drawn);
  FreeImageChain(w);
  EXPECT_EQ(views.Count(), 1u);
  n.reset();
  EXPECT_EQ(views.Count(), 0u);
}

TEST(VersionViews, ACopyOfARecordIsNotWatchedByTheViewsOfTheOriginal) {
  ImageState* a = NewSized(40, 30);
  VersionViews views;
  views.Of(*a);
  auto copy = std::make_unique<ImageState>(*a);
  EXPECT_FALSE(copy->viewers.Watches(&views));
  copy.reset();
  EXPECT_NE(views.Find(a), nullptr);
  FreeImageChain(a);
}

}  // namespace

namespace {

TEST(VersionViews, AViewShowsTheVersionsItKeepsAndThoseMadeFromThem) {
  ImageState* a = NewSized(40, 30);
  ImageState* lone = NewSized(10, 10);
  const void* gone = nullptr;
  {
    VersionViews views;
    gone = &views;
    EXPECT_FALSE(views.Shows(a));  // nothing shown yet
    EXPECT_FALSE(a->viewers.Watches(&views));
    views.Of(*a);
    ImageState* b = PushImageState(a);
    EXPECT_TRUE(views.Shows(a));
    EXPECT_TRUE(views.Shows(b));  // made from a version it shows
    EXPECT_FALSE(views.Shows(lone));
    EXPECT_FALSE(views.Shows(nullptr));
    EXPECT_EQ(views.Find(b), nullptr);  // asking starts nothing
  }
  EXPECT_FALSE(a->viewers.Watches(gone));  // the view that went is told nothing more
  FreeImageChain(a);
  FreeImageChain(lone);
}

}  // namespace

namespace {

// A display run holds the state it draws into: the view closing or the version going
// during the run leaves it a state to finish into, freed when the run lets it go.
TEST(VersionViews, AStateHeldByADisplayRunOutlivesItsViewAndItsVersion) {
  ImageState* a = NewSized(40, 30);
  std::shared_ptr<orb::ViewState> held;
  {
    VersionViews views;
    held = views.Hold(*a);
    EXPECT_EQ(held.get(), views.Find(a));
    ExpectRect(held->region, 0, 0, 39, 29);
  }
  held->region.right = 5;  // the sanitizers see a freed state here if it was not held
  FreeImageChain(a);
  held->bitmaps[2] = Bitmap();
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace

namespace {

// The data path tells a version's watchers what it did; the view watching adopts it in its
// own state, and a version nobody watches tells nobody.
TEST(VersionViews, AViewWatchingAVersionShowsItWholeWhenItsPixelsAreMadeAnew) {
  ImageState* a = NewSized(50, 40);
  VersionViews views;
  orb::ViewState& shown = views.Of(*a);
  shown.region = PixelRect{5, 6, 20, 21};
  for (auto& b : shown.bitmaps) b = Bitmap();
  const auto third = shown.bitmaps[2];
  a->width = 80;  // the page came longer and wider than planned
  a->height = 120;
  a->viewers.Tell(orb::PixelsRenewed{false});
  ExpectRect(shown.region, 0, 0, 79, 119);
  EXPECT_EQ(shown.bitmaps[2], third);  // kept: nothing asked it drawn again
  shown.region = PixelRect{1, 1, 2, 2};
  a->viewers.Tell(orb::PixelsRenewed{true});
  ExpectRect(shown.region, 0, 0, 79, 119);
  EXPECT_EQ(shown.bitmaps[2], nullptr);  // drawn at the old size: it goes
  EXPECT_NE(shown.bitmaps[0], nullptr);
  EXPECT_NE(shown.bitmaps[3], nullptr);
  FreeImageChain(a);
}

// A save tells the version it saved that its new record stands for it: the view keeping it
// hands its state over, as the direct adoption does; one that keeps nothing starts nothing.
TEST(VersionViews, AViewHearingASavesNewRecordHandsItsStateOver) {
  ImageState* w = NewSized(400, 300);
  VersionViews views;
  orb::ViewState& sw = views.Of(*w);
  const Bitmaps drawn = DrawPartOf(sw);
  std::unique_ptr<ImageState> n = SavedRecordOf(*w);
  w->viewers.Tell(orb::RecordReplaced{n.get()});
  ASSERT_NE(views.Find(n.get()), nullptr);
  ExpectHandedOver(sw, *views.Find(n.get()), drawn);
  // The record read back in place of itself, at another size: its own region is cut.
  views.Of(*n).region = PixelRect{10, 10, 349, 199};
  n->width = 200;
  n->height = 100;
  n->viewers.Tell(orb::RecordReplaced{n.get()});
  ExpectRect(views.Find(n.get())->region, 10, 10, 199, 99);
  EXPECT_EQ(views.Find(n.get())->bitmaps, drawn);
  // No new record named: nothing changes.
  n->viewers.Tell(orb::RecordReplaced{nullptr});
  ExpectRect(views.Find(n.get())->region, 10, 10, 199, 99);
  // A version the view keeps no state for tells it nothing.
  ImageState* other = NewSized(30, 20);
  std::unique_ptr<ImageState> m = std::make_unique<ImageState>(*other);
  other->viewers.Tell(orb::RecordReplaced{m.get()});
  EXPECT_EQ(views.Find(m.get()), nullptr);
  EXPECT_EQ(views.Find(other), nullptr);
  FreeImageChain(other);
  FreeImageChain(w);
  n.reset();
  m.reset();
  EXPECT_EQ(views.Count(), 0u);
}

// A join canvas written into the joined image: nothing drawn of the canvas holds.
TEST(VersionViews, PixelsMadeAnewWithNothingDrawnHoldingDropEveryBitmap) {
  ImageState* a = NewSized(50, 40);
  VersionViews views;
  orb::ViewState& shown = views.Of(*a);
  shown.region = PixelRect{5, 6, 20, 21};
  for (auto& b : shown.bitmaps) b = Bitmap();
  a->width = 90;
  a->height = 70;
  a->viewers.Tell(orb::PixelsRenewed{false, true});
  ExpectRect(shown.region, 0, 0, 89, 69);
  for (const auto& b : shown.bitmaps) EXPECT_EQ(b, nullptr);
  FreeImageChain(a);
}

TEST(VersionViews, AVersionNoViewKeepsTellsNoOneAndStartsNoState) {
  ImageState* a = NewSized(50, 40);
  ImageState* other = NewSized(30, 20);
  VersionViews views;
  views.Of(*other).region = PixelRect{3, 4, 5, 6};
  a->viewers.Tell(orb::PixelsRenewed{true});
  a->viewers.Tell(orb::RegionKept{PixelRect{1, 2, 3, 4}, nullptr, {}});
  EXPECT_EQ(views.Find(a), nullptr);
  EXPECT_EQ(views.Count(), 1u);
  ExpectRect(views.Find(other)->region, 3, 4, 5, 6);
  FreeImageChain(a);
  FreeImageChain(other);
}

TEST(VersionViews, AViewThatDroppedAVersionHearsNoMoreOfIt) {
  ImageState* a = NewSized(50, 40);
  VersionViews views;
  views.Of(*a);
  views.Drop(a);
  a->viewers.Tell(orb::PixelsRenewed{false});
  EXPECT_EQ(views.Find(a), nullptr);
  EXPECT_EQ(views.Count(), 0u);
  FreeImageChain(a);
}

TEST(VersionViews, ARunsKeptRegionStaysOnTheSourceAndGoesMappedToWhatItMade) {
  ImageState* a = NewSized(400, 300);
  VersionViews views;
  orb::ViewState& sa = views.Of(*a);
  sa.region = PixelRect{0, 0, 399, 299};  // the whole-image update a run ends with
  ImageState* b = PushImageState(a);
  b->width = 300;
  b->height = 400;
  // A quarter turn clockwise: column x of the source becomes row x, row y column h - 1 - y.
  const orb::RegionMapping turn = [h = a->height](const PixelRect& r) {
    return PixelRect{h - 1 - r.bottom, r.left, h - 1 - r.top, r.right};
  };
  a->viewers.Tell(orb::RegionKept{PixelRect{10, 20, 110, 120}, b, turn});
  ExpectRect(sa.region, 10, 20, 110, 120);
  ASSERT_NE(views.Find(b), nullptr);
  ExpectRect(views.Find(b)->region, 179, 10, 279, 110);
  // No mapping: the made version shows the same part.
  ImageState* c = PushImageState(b);
  c->width = 300;
  c->height = 400;
  b->viewers.Tell(orb::RegionKept{PixelRect{7, 8, 9, 10}, c, {}});
  ExpectRect(views.Find(b)->region, 7, 8, 9, 10);
  ExpectRect(views.Find(c)->region, 7, 8, 9, 10);
  // Nothing made (a cancelled run): only the source's region comes back.
  c->viewers.Tell(orb::RegionKept{PixelRect{1, 1, 2, 2}, nullptr, turn});
  ExpectRect(views.Find(c)->region, 1, 1, 2, 2);
  EXPECT_EQ(views.Count(), 3u);
  FreeImageChain(a);
  EXPECT_EQ(views.Count(), 0u);
}

}  // namespace
