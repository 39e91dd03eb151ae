// The display draws by the settings of the store its maker hands it: a store over tool
// records of its own (as a preset's) gives the pending previews its values, and what the
// display switches off is switched off there, not in the program's records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/Display.h"
#include "app/Document.h"
#include "engine/AppStatus.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/SettingsStore.h"
#include "engine/VersionViews.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/TestUtil.h"

namespace {

// A window of a fixed client size.
class Window : public orb::DisplaySurface {
 public:
  Window(int32_t w, int32_t h) : w_(w), h_(h) {}
  orb::Rect ClientRect() const override { return orb::Rect{0, 0, w_, h_}; }

 private:
  int32_t w_, h_;
};

class DisplayHandedStore : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 41;  // odd, as scans are
  static constexpr int32_t kHeight = 23;

  void SetUp() override {
    orb::SetTempFilesFolder(dir_.path().string());
    savedStatus_ = AppStatus.load();
    savedTools_ = orb::ToolRecordValues(program_);
    // A flat grey colour image made by ImageMagick: every sample 100.
    path_ = (dir_.path() / "flat.tif").string();
    ASSERT_EQ(orbtest::ShellExit("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                 " xc:'rgb(100,100,100)' -type TrueColor -depth 8 -compress none '" + path_ + "'"),
              0);
  }
  void TearDown() override {
    if (image_) orb::FreeImageChain(image_);
    program_.brightCont = savedTools_.brightCont;
    program_.noise = savedTools_.noise;
    program_.sharpen = savedTools_.sharpen;
    AppStatus.store(savedStatus_);
    orb::SetTempFilesFolder("");
  }
  // The file opened as a document opens it, shown in `window`, its whole area the region.
  ImageState* Open(Window* window) {
    image_ = orb::NewImageState();
    views_.Of(*image_).viewWindow = window;
    EXPECT_EQ(orb::OpenImageIntoDocument(image_, path_, nullptr, views_.Hold(*image_), program_), orb::OpenResult::Opened);
    views_.Of(*image_).region = PixelRect{0, 0, kWidth, kHeight};
    return image_;
  }
  // The red sample of the shown picture's pixel (x, y).
  uint8_t ShownRed(int32_t x, int32_t y) {
    orb::DisplayImage* shown = orb::AsDisplayImage(views_.Of(*image_).bitmaps[2]);
    return shown ? shown->Row(y)[3 * x] : 0;
  }

  orbtest::TempDir dir_;
  orb::SettingsStore& program_ = orbtest::ProgramSettings();
  orb::ToolRecordValues savedTools_;
  orb::ToolRecordValues own_;  // the tool records of the store handed to the display
  orb::SettingsStore handed_{program_, own_};
  orb::VersionViews views_;
  ImageState* image_ = nullptr;
  std::string path_;
  uint32_t savedStatus_ = 0;
};

TEST_F(DisplayHandedStore, ThePendingBrightnessIsTheHandedStores) {
  Window window(kWidth, kHeight);
  ImageState* s = Open(&window);
  ASSERT_EQ(s->kind, IK_RGB);
  program_.brightCont.Brightness = 0;
  program_.brightCont.Contrast = 0;
  handed_.brightCont.Brightness = 10;
  handed_.brightCont.Contrast = 0;
  s->brightnessPending = 1;
  // Brightness 10 adds trunc(10 x 2.55) = 25 to every value; brightness and contrast 0
  // leave every value as it is.
  ProgressiveDisplay byHanded(s, views_.Hold(*s), handed_);
  ASSERT_EQ(RebuildDisplayRgb(&byHanded), RebuildOutcome::Rebuilt);
  ASSERT_EQ(views_.Of(*s).fitScale, 10000);
  EXPECT_EQ(ShownRed(1, 3), 125);
  EXPECT_EQ(ShownRed(kWidth - 1, kHeight - 1), 125);
  ProgressiveDisplay byProgram(s, views_.Hold(*s), program_);
  ASSERT_EQ(RebuildDisplayRgb(&byProgram), RebuildOutcome::Rebuilt);
  EXPECT_EQ(ShownRed(1, 3), 100);
}

TEST_F(DisplayHandedStore, NeighbourhoodPreviewsAreSwitchedOffInTheHandedStoreOnly) {
  Window reduced(kWidth - 2, kHeight - 2);  // the picture is reduced to fit
  ImageState* s = Open(&reduced);
  program_.noise.preview = 1;
  program_.sharpen.preview = 1;
  handed_.noise.preview = 1;
  handed_.sharpen.preview = 1;
  ProgressiveDisplay pd(s, views_.Hold(*s), handed_);
  ASSERT_EQ(RebuildDisplayRgb(&pd), RebuildOutcome::Rebuilt);
  ASSERT_NE(views_.Of(*s).fitScale, 10000);
  EXPECT_EQ(handed_.noise.preview, 0);
  EXPECT_EQ(handed_.sharpen.preview, 0);
  EXPECT_EQ(program_.noise.preview, 1);
  EXPECT_EQ(program_.sharpen.preview, 1);
}

}  // namespace
