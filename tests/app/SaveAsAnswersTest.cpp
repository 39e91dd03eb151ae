// What the save-as dialog answers a chosen name with: the file type an image file's
// extension asks for, or a message that says why not; the kind's name reads as a word of
// the sentence (no blank left from its "(8 bit)"), and every message names what it is about.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/Document.h"
#include "app/SaveAsText.h"
#include "common/LanguageModule.h"
#include "engine/ImageState.h"
#include "tests/common/TestUtil.h"

namespace {

// The kind names as the language module lists them: name, then the depth in brackets.
constexpr const char* kKinds =
    "RGB Color (24 bit)|256 Colors (8 bit)|16 Colors (4 bit)|Grayscale (8 bit)|Black/White (1 bit)|"
    "Grayscale from green (8 bit)|Black/White from green (1 bit)|Black/White separates (1 bit)|CMYK (32 bit)|"
    "16-bit palette|Black/White (1 bit)";

TEST(SaveAsAnswers, TheKindNameStandsInTheSentenceWithoutStrayBlanks) {
  const struct {
    int kind;
    const char* name;
  } cases[] = {
      {IK_RGB, "RGB Color"},      {IK_PALETTE256, "256 Colors"},
      {IK_PALETTE16, "16 Colors"}, {IK_GREY, "Grayscale"},
      {IK_BW, "Black/White"},     {IK_GREY_FROM_GREEN, "Grayscale from green"},
      {IK_BW_SAVED_AS_4, "Black/White"},  // 10 counts as 4
  };
  for (const auto& c : cases) EXPECT_EQ(orb::KindNameInText(kKinds, c.kind), c.name) << c.kind;
  // Blanks on both sides go; an entry without brackets stays whole; none beyond the list.
  EXPECT_EQ(orb::KindNameInText(" Grey  (8 bit)", 0), "Grey");
  EXPECT_EQ(orb::KindNameInText("Grey", 0), "Grey");
  EXPECT_EQ(orb::KindNameInText("Grey (8 bit)", 3), "");
  EXPECT_EQ(orb::KindNameInText("   (8 bit)", 0), "");
}

TEST(SaveAsAnswers, TheRefusalNamesTheKindTheExtensionAndTheTypesOffered) {
  const std::string templ = "A %s image cannot be saved as a %s file. Types: %s.";
  EXPECT_EQ(orb::TypeRefusalText(templ, kKinds, IK_GREY, ".jp2"),
            "A Grayscale image cannot be saved as a .jp2 file. Types: JPEG (*.jpg, *.jpeg), PDF compressed jpg "
            "(*.pdf), PNG (*.png), TIFF Uncompressed (*.tif, *.tiff), TIFF Packbits (*.tif, *.tiff).");
  EXPECT_EQ(orb::TypeRefusalText(templ, kKinds, IK_PALETTE16, ".BMP"),
            "A 16 Colors image cannot be saved as a .BMP file. Types: PNG (*.png), TIFF Uncompressed (*.tif, *.tiff), "
            "TIFF Packbits (*.tif, *.tiff).");
}

// The texts the program shows, from its English module: one blank between words, whatever
// the kind, and the file's path in the answers about one file.
TEST(SaveAsAnswers, TheEnglishTextsReadAsSentences) {
  std::string error;
  const auto module =
      orb::LanguageModule::Load(orb::LanguageModulePath(orbtest::ProgramFolder(), 9), &error);
  ASSERT_TRUE(module) << error;
  const std::string kinds = module->String(33002);
  const std::string refusal = module->String(36810);
  ASSERT_FALSE(refusal.empty());
  for (int kind : {IK_RGB, IK_PALETTE256, IK_PALETTE16, IK_GREY, IK_BW, IK_GREY_FROM_GREEN, IK_BW_SAVED_AS_4}) {
    const std::string text = orb::TypeRefusalText(refusal, kinds, kind, ".bmp");
    EXPECT_EQ(text.find("  "), std::string::npos) << text;
    EXPECT_NE(text.find(orb::KindNameInText(kinds, kind) + " image"), std::string::npos) << text;
    EXPECT_NE(text.find(".bmp file"), std::string::npos) << text;
  }
  EXPECT_EQ(orb::TypeRefusalText(refusal, kinds, IK_GREY, ".jp2").rfind("This Grayscale image cannot be saved", 0), 0u);
  for (int id : {36850, 36851}) {
    const std::string text = orb::FileMessageText(module->String(id), "/home/u/sb.tif");
    EXPECT_NE(text.find("/home/u/sb.tif"), std::string::npos) << id << ": " << text;
    EXPECT_EQ(text.find("%"), std::string::npos) << text;
  }
  EXPECT_NE(orb::FileMessageText(module->String(36850), "/x/sb.tif").find("already the file /x/sb.tif"),
            std::string::npos);
}

// Any image file's extension asks for its format: written when one of the kind's types takes
// it, whatever type is shown, else refused, never made part of another format's file name.
TEST(SaveAsAnswers, AnImageFilesExtensionIsWrittenOrRefusedNeverRenamed) {
  const struct {
    int kind;
    const char* chosen;
    int shown;           // from 0
    const char* path;    // "" when refused
    uint32_t format;
  } cases[] = {
      {IK_RGB, "/o/a.gif", 3, "", 0},
      {IK_RGB, "/o/a.WEBP", 0, "", 0},
      {IK_RGB, "/o/a.j2k", 1, "", 0},
      {IK_GREY, "/o/a.jp2", 2, "", 0},
      {IK_GREY, "/o/a.JPEG", 2, "/o/a.JPEG", OF_JPEG},
      {IK_PALETTE16, "/o/a.pdf", 0, "", 0},
      {IK_PALETTE256, "/o/a.Tiff", 0, "/o/a.Tiff", OF_TIFF},
      {IK_BW, "/o/a.png", 0, "", 0},
      {IK_BW, "/o/a.TIF", 0, "/o/a.TIF", OF_TIFF},
      {IK_BW, "/o/a.tif", 3, "/o/a.tif", OF_TIFF_G4},  // the shown TIFF type is kept
      {IK_BW_SAVED_AS_4, "/o/a.pdf", 3, "/o/a.pdf", OF_PDF_G4},
      // Not an image file's: the shown type's extension is added.
      {IK_GREY, "/o/a.scan", 3, "/o/a.scan.tif", OF_TIFF},
      {IK_GREY, "/o/a", 0, "/o/a.jpg", OF_JPEG},
  };
  for (const auto& c : cases) {
    const auto choice = orb::ResolveSaveAs(c.kind, c.chosen, c.shown, -1);
    ASSERT_TRUE(choice.has_value()) << c.chosen;
    if (!*c.path) {
      EXPECT_EQ(choice->refusedExtension, std::filesystem::path(c.chosen).extension().string()) << c.chosen;
      EXPECT_TRUE(choice->path.empty()) << c.chosen;
      continue;
    }
    EXPECT_EQ(choice->refusedExtension, "") << c.chosen;
    EXPECT_EQ(choice->path, c.path) << c.chosen;
    EXPECT_EQ(choice->format, c.format) << c.chosen;
  }
}

}  // namespace
