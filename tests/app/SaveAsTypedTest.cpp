// The save-as choice from what the user typed: an extension typed with the name picks the
// type it names among the image kind's types; one that no type of the kind takes is refused;
// an extension left as the dialog proposed it counts as much as a typed one (the dialog gives
// the name the type's extension when the user picks a type).
#include <gtest/gtest.h>

#include "app/Document.h"
#include "engine/ImageState.h"

namespace {

TEST(SaveAsTyped, TheTypedExtensionPicksTheType) {
  struct Case {
    int kind;
    const char* typed;
    int shownIndex;        // the type the dialog showed, from 0
    const char* path;      // the file written ("" when refused)
    uint32_t format;
    const char* refused;
  };
  // Colour types: 1 JPEG, 2 JPEG 2000, 3 PDF, 4 PNG, 5 TIFF, 6 TIFF Packbits, 7 TIFF JPEG.
  const Case cases[] = {
      {IK_RGB, "/o/photo.jpg", 4, "/o/photo.jpg", OF_JPEG, ""},
      {IK_RGB, "/o/photo.JPEG", 4, "/o/photo.JPEG", OF_JPEG, ""},
      {IK_RGB, "/o/photo.png", 0, "/o/photo.png", OF_PNG, ""},
      {IK_RGB, "/o/photo.jp2", 3, "/o/photo.jp2", OF_JPEG2000, ""},
      {IK_RGB, "/o/photo.tiff", 3, "/o/photo.tiff", OF_TIFF, ""},
      // The shown type takes the extension: it stays (TIFF JPEG is a TIFF).
      {IK_RGB, "/o/photo.tif", 6, "/o/photo.tif", OF_TIFF_JPEG, ""},
      // The proposed extension left as it was, another type shown: the extension decides.
      {IK_RGB, "/o/copy.tif", 0, "/o/copy.tif", OF_TIFF, ""},
      {IK_GREY, "/o/sb.jp2", 2, "", 0, ".jp2"},
      // No extension, or one that is not an image file's: the shown type's is added.
      {IK_RGB, "/o/plan", 3, "/o/plan.png", OF_PNG, ""},
      {IK_RGB, "/o/plan.v2", 3, "/o/plan.v2.png", OF_PNG, ""},
      {IK_RGB, "/o/photo.bmp", 0, "", 0, ".bmp"},
      // Grey: 1 JPEG, 2 PDF, 3 PNG, 4 TIFF, 5 TIFF Packbits.
      {IK_GREY, "/o/g.pdf", 3, "/o/g.pdf", OF_PDF_JPEG, ""},
      {IK_GREY, "/o/g.jp2", 3, "", 0, ".jp2"},
      // Palette: 1 PNG, 2 TIFF, 3 TIFF Packbits.
      {IK_PALETTE16, "/o/p.tif", 0, "/o/p.tif", OF_TIFF, ""},
      {IK_PALETTE256, "/o/p.jpg", 1, "", 0, ".jpg"},
      // Black and white: 1 PDF G4, 2 TIFF, 3 TIFF G3, 4 TIFF G4, 5 TIFF Packbits.
      {IK_BW, "/o/b.pdf", 3, "/o/b.pdf", OF_PDF_G4, ""},
      {IK_BW, "/o/b.jpg", 3, "", 0, ".jpg"},
      {IK_BW_SAVED_AS_4, "/o/b.png", 1, "", 0, ".png"},
  };
  for (const Case& c : cases) {
    const auto choice = orb::ResolveSaveAs(c.kind, c.typed, c.shownIndex, -1);
    ASSERT_TRUE(choice.has_value()) << c.typed;
    EXPECT_EQ(choice->refusedExtension, c.refused) << c.typed;
    if (*c.refused) continue;
    EXPECT_EQ(choice->path, c.path) << c.typed;
    EXPECT_EQ(choice->format, c.format) << c.typed;
    EXPECT_EQ(orb::SaveAsTypes(c.kind)[static_cast<size_t>(choice->position - 1)].format, c.format) << c.typed;
  }
}

}  // namespace
