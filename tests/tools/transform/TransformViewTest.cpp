// What the view shows after a transform: the transform hands the view showing the image the
// mapping of the part the user looked at, and the view applies it to the new version; the
// older version keeps what the view drew of it. With no view, nothing is kept anywhere.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/VersionViews.h"
#include "tests/common/ProgramSettings.h"
#include "tests/tools/transform/TransformFixture.h"
#include "tools/transform/ReduceRes.h"
#include "tools/transform/Rotate90.h"

namespace {

using namespace orb::tools;
using namespace transform_test;

// A version holds no view state: there is nothing in it for a view (or anyone) to own.
template <class T>
concept HoldsAViewState = requires(T t) { t.viewState; };
static_assert(!HoldsAViewState<ImageState>);

// The document the tools work on, without a window: it follows the working version, and
// its view (when it has one) is the one the tools read the shown region from.
class Document final : public ToolDocumentHost {
 public:
  ImageState* ActiveImage() override { return image; }
  void SetWorkingImage(ImageState* i) override { image = i; }
  void UpdateView(int) override {}
  void ImageChanged() override {}
  PixelRect RegionShown(const ImageState& i) override {
    return view ? view->Of(i).region : ToolDocumentHost::RegionShown(i);
  }
  std::unique_ptr<IApplyProgress> MakeProgress(int, int) override { return nullptr; }
  ImageState* image = nullptr;
  orb::VersionViews* view = nullptr;
};

class TransformView : public Fixture {};

struct MapCase {
  const char* name;
  std::function<int(ToolDocumentHost&)> run;
  PixelRect want;  // worked out by hand for a 201 x 120 picture at 300 dpi
};

const MapCase kMapCases[] = {
    // A quarter turn right: row y becomes column 120 - y, column x row x.
    {"right", [](ToolDocumentHost& h) { return TurnActiveImage(orb::tools::ToolContext{h, orbtest::ProgramSettings()}, kTurnRight); }, {70, 20, 110, 80}},
    // A quarter turn left: column x becomes row 201 - x, row y column y.
    {"left", [](ToolDocumentHost& h) { return TurnActiveImage(orb::tools::ToolContext{h, orbtest::ProgramSettings()}, kTurnLeft); }, {10, 121, 50, 181}},
    {"half", [](ToolDocumentHost& h) { return TurnActiveImage(orb::tools::ToolContext{h, orbtest::ProgramSettings()}, kTurnHalf); }, {121, 70, 181, 110}},
    // 300 to 150 dpi: every coordinate halved.
    {"reduced", [](ToolDocumentHost& h) { return ReduceActiveImage(orb::tools::ToolContext{h, orbtest::ProgramSettings()}, 150); }, {10, 5, 40, 25}},
};

void ExpectRect(const PixelRect& r, const PixelRect& want) {
  EXPECT_EQ(r.left, want.left);
  EXPECT_EQ(r.top, want.top);
  EXPECT_EQ(r.right, want.right);
  EXPECT_EQ(r.bottom, want.bottom);
}

TEST_F(TransformView, ANewVersionShowsTheMappedRegionAndTheOlderOneKeepsWhatWasDrawn) {
  const int kinds[] = {IK_RGB, IK_GREY, IK_PALETTE256, IK_PALETTE16, IK_BW};
  int made = 0;
  for (int kind : kinds) {
    for (const MapCase& c : kMapCases) {
      SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind));
      ImageState* src = Synth("v" + std::to_string(made++) + ".tif", kind, 201, 120);
      orb::VersionViews view;
      orb::ViewState& shown = view.Of(*src);
      shown.region = PixelRect{20, 10, 80, 50};
      shown.fitScale = 5000;
      for (auto& b : shown.bitmaps) b = std::make_shared<orb::DisplayBitmap>();
      const auto drawn = shown.bitmaps;
      Document doc;
      doc.image = src;
      doc.view = &view;
      ASSERT_EQ(c.run(doc), 0);
      ImageState* result = doc.image;
      ASSERT_NE(result, src);
      ASSERT_EQ(result->prev, src);
      const orb::ViewState* next = view.Find(result);
      ASSERT_NE(next, nullptr) << "the view took the mapping over";
      ExpectRect(next->region, c.want);
      EXPECT_EQ(next->fitScale, 5000);  // what else the view kept goes on
      EXPECT_EQ(next->bitmaps[0], nullptr);  // drawn again for the new version
      EXPECT_EQ(next->bitmaps[2], nullptr);
      // The older version is as the view last drew it (what undo shows).
      ASSERT_EQ(view.Find(src), &shown);
      ExpectRect(shown.region, PixelRect{20, 10, 80, 50});
      EXPECT_EQ(shown.bitmaps, drawn);
      Forget(src);
      EXPECT_EQ(view.Count(), 0u);
    }
  }
}

// A tool run with no view showing the image (a headless apply): the new version is shown
// by no view, and a view of another document gains nothing.
TEST_F(TransformView, AHeadlessRunLeavesNoViewStateAnywhere) {
  ImageState* other = Synth("other.tif", IK_GREY, 31, 17);
  orb::VersionViews otherView;
  otherView.Of(*other).region = PixelRect{1, 2, 3, 4};
  for (const MapCase& c : kMapCases) {
    SCOPED_TRACE(c.name);
    ImageState* src = Synth(std::string("h-") + c.name + ".tif", IK_RGB, 201, 120);
    Document doc;
    doc.image = src;
    ASSERT_EQ(c.run(doc), 0);
    ASSERT_NE(doc.image, src);
    // The only view there is shows neither.
    EXPECT_FALSE(otherView.Shows(doc.image));
    EXPECT_FALSE(otherView.Shows(src));
    EXPECT_EQ(otherView.Count(), 1u);
    ExpectRect(otherView.Of(*other).region, PixelRect{1, 2, 3, 4});
    Forget(src);
  }
}

}  // namespace
