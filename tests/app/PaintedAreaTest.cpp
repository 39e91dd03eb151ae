// The part of a composed view picture that has to be sent pixel by pixel: the picture's
// rectangle when all around it is plain background, the whole picture otherwise.
#include "app/PaintedArea.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint8_t kGround[3] = {255, 255, 240};

// A 7 x 5 picture of background with the rectangle `image` filled grey.
struct Composed {
  static constexpr int32_t kWidth = 7, kHeight = 5;
  std::vector<uint8_t> rgb = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3);
  explicit Composed(orb::Rect image) {
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool in = x >= image.left && x < image.right && y >= image.top && y < image.bottom;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
        for (int c = 0; c < 3; ++c) p[c] = in ? 128 : kGround[c];
      }
  }
  void Mark(int32_t x, int32_t y) { rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + 1] = 0; }
  orb::Rect Area(orb::Rect picture) const {
    return orb::PaintedArea(rgb.data(), kWidth, kHeight, static_cast<size_t>(kWidth) * 3, picture, kGround);
  }
};

const orb::Rect kWhole{0, 0, Composed::kWidth, Composed::kHeight};

TEST(PaintedArea, ThePictureAloneWhenAllAroundItIsPlainBackground) {
  const struct {
    orb::Rect picture;
    orb::Rect expected;
  } cases[] = {
      {{2, 0, 5, 5}, {2, 0, 5, 5}},     // upright page in a wide window: margins left and right
      {{0, 1, 7, 4}, {0, 1, 7, 4}},     // wide picture: margins above and below
      {{0, 0, 7, 5}, kWhole},           // the picture fills the window
      {{-3, -2, 9, 8}, kWhole},         // larger than the window: clipped to it
      {{3, 2, 4, 3}, {3, 2, 4, 3}},     // one pixel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.left << "," << c.picture.top << "," << c.picture.right << ","
                                    << c.picture.bottom);
    const Composed composed(c.picture);
    EXPECT_EQ(composed.Area(c.picture), c.expected);
  }
}

TEST(PaintedArea, EverythingWhenSomethingWasDrawnOutsideThePicture) {
  // A rubber band or a label in a margin, in each margin and at each corner.
  const orb::Rect picture{2, 1, 5, 4};
  for (const orb::Point mark : {orb::Point{0, 0}, orb::Point{6, 4}, orb::Point{1, 2}, orb::Point{5, 2},
                                orb::Point{3, 0}, orb::Point{3, 4}, orb::Point{6, 0}}) {
    SCOPED_TRACE(testing::Message() << mark.x << "," << mark.y);
    Composed composed(picture);
    composed.Mark(mark.x, mark.y);
    EXPECT_EQ(composed.Area(picture), kWhole);
  }
  // Inside the picture a mark changes nothing.
  Composed composed(picture);
  composed.Mark(4, 3);
  EXPECT_EQ(composed.Area(picture), picture);
}

TEST(PaintedArea, NoPictureIsNothingToSendOnPlainBackgroundAndAllOtherwise) {
  Composed plain(orb::Rect{});
  EXPECT_EQ(plain.Area(orb::Rect{}), orb::Rect{});
  plain.Mark(6, 4);
  EXPECT_EQ(plain.Area(orb::Rect{}), kWhole);
  // Rows padded beyond their pixels: the padding is never read as picture.
  std::vector<uint8_t> padded(static_cast<size_t>(4 + 2) * 3 * 3, 7);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) padded[static_cast<size_t>(y) * 18 + static_cast<size_t>(x) * 3 + c] = kGround[c];
  EXPECT_EQ(orb::PaintedArea(padded.data(), 4, 3, 18, orb::Rect{1, 1, 2, 2}, kGround), (orb::Rect{1, 1, 2, 2}));
  EXPECT_EQ(orb::PaintedArea(nullptr, 4, 3, 18, orb::Rect{1, 1, 2, 2}, kGround), (orb::Rect{0, 0, 4, 3}));
}

}  // namespace
