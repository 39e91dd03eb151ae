// The magnifier keeps a pointer to the record it enlarges: when a save or an undo frees
// that record first, the lens must forget it rather than touch freed memory.
#include <gtest/gtest.h>

#include "app/LupeView.h"
#include "engine/ImageState.h"
#include "engine/SettingsStore.h"
#include "engine/VersionViews.h"

namespace {

TEST(LupeView, ForgetsARecordFreedUnderIt) {
  orb::OwnSettingsStore settings;  // where the lens keeps its size
  orb::VersionViews views;  // the view showing the image
  CLupeView lens(settings, views);
  ImageState* first = orb::NewImageState();
  views.Of(*first);  // the document's view shows it
  lens.SetImage(first);
  ASSERT_EQ(lens.Image(), first);
  EXPECT_EQ(views.Of(*first).magnifierWindow, static_cast<orb::DisplaySurface*>(&lens));

  orb::FreeImageChain(first);
  EXPECT_EQ(lens.Image(), nullptr);

  // The next record comes as before; the lens moves over it without the old one.
  ImageState* second = orb::NewImageState();
  lens.SetImage(second);
  EXPECT_EQ(lens.Image(), second);
  orb::FreeImageChain(second);
  EXPECT_EQ(lens.Image(), nullptr);
  lens.MoveTo(true, 10, 10);
  EXPECT_EQ(lens.Box().Width(), lens.Box().Height());
}

TEST(LupeView, ALensGoneBeforeItsRecordLeavesNoCallBehind) {
  orb::OwnSettingsStore settings;  // where the lens keeps its size
  orb::VersionViews views;  // the view showing the image
  ImageState* record = orb::NewImageState();
  views.Of(*record);
  {
    CLupeView lens(settings, views);
    lens.SetImage(record);
  }
  EXPECT_EQ(views.Of(*record).magnifierWindow, nullptr);
  orb::FreeImageChain(record);  // would call into the destroyed lens if the watch stayed
}

TEST(LupeView, HandingOverARecordReleasesTheOldOne) {
  orb::OwnSettingsStore settings;  // where the lens keeps its size
  orb::VersionViews views;  // the view showing the image
  ImageState* a = orb::NewImageState();
  ImageState* b = orb::NewImageState();
  views.Of(*a);
  views.Of(*b);
  CLupeView lens(settings, views);
  lens.SetImage(a);
  lens.SetImage(b);
  EXPECT_EQ(views.Of(*a).magnifierWindow, nullptr);
  orb::FreeImageChain(a);
  EXPECT_EQ(lens.Image(), b);  // freeing the old record does not touch the lens
  orb::FreeImageChain(b);
  EXPECT_EQ(lens.Image(), nullptr);
}

}  // namespace
