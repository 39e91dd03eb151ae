/*
 * Checks how a simulated scanner's inquiry answer becomes the program's scan settings: the shown
 * product and revision texts, the model row with its optical resolution and limits, the firmware
 * threshold, the resolution list, the reset and preset file written when the scanner type changes,
 * and the fallbacks when nothing matches. Each test builds a simulated still-image scanner from a
 * config, opens a fresh CTrennic and calls IdentifyScsiScanner against the shared ScanSettings
 * record. Settings carry from one call to the next within a test, so the expectations read the
 * record after each call.
 */
#include "scanning/ScannerIdentification.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/ProgramRecords.h"
#include "scanning/ScannerEntryPoints.h"
#include "platform/Files.h"
#include "scanner_library/trennic.h"
#include "tests/scanning/ScanTestSupport.h"

namespace orb {
namespace {

// Builds the simulated scanner only for the duration of the call, so every call identifies a fresh
// device. Unless the test says otherwise, the revision is "1.52" and byte 36 is 1.
class Identification : public test::ScanTestBase {
 protected:
  IdentifyResult Identify(const std::string& product, const std::string& revision = "1.52",
                          uint8_t byte36 = 1) {
    sim::SimScannerConfig c;
    c.product = product;
    c.revision = revision;
    c.byte36 = byte36;
    sim::ScopedStiScanner sti(c);
    CTrennic trennic;
    return IdentifyScsiScanner(trennic, ScanSettings);
  }
};

TEST_F(Identification, InquiryPaddingIsNotPartOfTheShownNames) {
  // The device pads its 16-character product field with blanks; the series letter follows
  // the name itself, so the caption reads "TR6729e", not "TR6729          e".
  IdentifyResult r = Identify("TR6729");
  ASSERT_TRUE(r.matched);
  // rfind with position 0 returning 0 means the product text starts with "TR6729".
  EXPECT_EQ(r.texts.product.rfind("TR6729", 0), 0u);
  EXPECT_EQ(r.texts.product.find(' '), std::string::npos) << r.texts.product;
  EXPECT_EQ(r.texts.revision, "1.52");
}

// CameraCount is set to 9 before each identification, so a row that rewrites the count would show
// it. Subtype, extra-settings feature and family tag "Vq" are expected to be the same for every
// listed model.
TEST_F(Identification, ModelTableByProductId) {
  struct Case { const char* product; int code; int optical; int maxWidth; int paperEnd; };
  const Case cases[] = {
      {"TR9020X", 7, 508, 4199, 0}, {"TR9020", 8, 508, 4199, 0},  {"TR6729", 3, 400, 5399, 0},
      {"HALD23", 21, 600, 2399, 1}, {"TK2231", 16, 600, 2400, 1}, {"TK7191", 19, 200, 3599, 0},
  };
  for (const Case& c : cases) {
    ScanSettings.CameraCount = 9;
    IdentifyResult r = Identify(c.product);
    EXPECT_TRUE(r.matched) << c.product;
    EXPECT_EQ(ScanSettings.ModelCode, c.code) << c.product;
    EXPECT_EQ(ScanSettings.OpticalDpi, c.optical) << c.product;
    EXPECT_EQ(ScanSettings.MaxWidth, c.maxWidth) << c.product;
    EXPECT_EQ(ScanSettings.PaperEndDetection, c.paperEnd) << c.product;
    EXPECT_EQ(ScanSettings.ScannerSubType, 1);
    EXPECT_EQ(ScanSettings.ExtraSettingsFeature, 1);
    EXPECT_EQ(g_scanFamilyTag, "Vq");
  }
  // TR9020X keeps the camera count it had.
  ScanSettings.CameraCount = 9;
  // TR9020X leaves the camera count at the 9 it was given.
  Identify("TR9020X");
  EXPECT_EQ(ScanSettings.CameraCount, 9);
  // TK2231 also sets MaxLength to 3599 and the media handling byte to 0.
  Identify("TK2231");
  EXPECT_EQ(ScanSettings.MaxLength, 3599);
  EXPECT_EQ(ScanSettings.MediaHandlingByte, 0);
}

// Entry 0 holds the current resolution text "150 dpi", and the model's rows follow it. Values
// below 100 carry two spaces ("64  dpi", "50  dpi"), and entry 8 is empty for TR5578.
TEST_F(Identification, ResolutionListEntries) {
  SetTextField(ScanSettings.ResolutionText, "150 dpi");
  Identify("TR5578");
  const auto& list = ResolutionList();
  ASSERT_GE(list.size(), 9u);
  EXPECT_EQ(list[0], "150 dpi");
  EXPECT_EQ(list[1], "64  dpi");
  EXPECT_EQ(list[2], "100 dpi");
  EXPECT_EQ(list[7], "1016 dpi");
  EXPECT_EQ(list[8], "");
  EXPECT_EQ(ResolutionEntry(50), "50  dpi");
}

// Byte 36 picks the series: with 1 the revision must reach 1.52 (1.51 fails), with 0 it must reach
// 1.37 (1.36 fails). ScannerType and HardwareThreshold follow byte 36, and the product text ends
// in 'e' exactly when byte 36 is nonzero.
TEST_F(Identification, FirmwareThresholdBySeries) {
  struct Case { const char* rev; uint8_t byte36; uint8_t atLeast; int type; };
  const Case cases[] = {
      {"1.52", 1, 1, 1}, {"1.51", 1, 0, 1},  // series 3: threshold 52
      {"1.37", 0, 1, 0}, {"1.36", 0, 0, 0},  // other series: 37
  };
  for (const Case& c : cases) {
    IdentifyResult r = Identify("TR6729", c.rev, c.byte36);
    EXPECT_EQ(ScanSettings.FirmwareAtLeast, c.atLeast) << c.rev << "/" << int(c.byte36);
    EXPECT_EQ(ScanSettings.ScannerType, c.type);
    EXPECT_EQ(ScanSettings.HardwareThreshold, c.byte36 ? 1 : 0);
    EXPECT_EQ(r.texts.revision, c.rev);
    EXPECT_EQ(r.texts.product.back() == 'e', c.byte36 != 0) << r.texts.product;
  }
  // A model whose table row forces it off.
  Identify("TR9014", "1.99", 1);
  EXPECT_EQ(ScanSettings.FirmwareAtLeast, 0);
  EXPECT_EQ(ScanSettings.MediaFeature, 1);
}

// A stored type of 80 differs from the identified scanner, so gamma, brightness and colour mode go
// back to 1.5, 5 and 0. The saved settings file and the factory preset under the family tag are
// then byte-identical and one record long.
TEST_F(Identification, ChangeOfScannerResetsDefaultsAndWritesPreset) {
  ScanSettings.StoredScannerType = 80;  // a Kelvane scanner before
  ScanSettings.StoredSubType = 1;
  ScanSettings.GammaRed = 2.2f;
  ScanSettings.ScanBrightness = 17;
  ScanSettings.ColourMode = 3;
  IdentifyResult r = Identify("TR6729", "1.52", 0);
  EXPECT_TRUE(r.scannerChanged);
  EXPECT_FLOAT_EQ(ScanSettings.GammaRed, 1.5f);
  EXPECT_FLOAT_EQ(ScanSettings.GammaBlue, 1.5f);
  EXPECT_EQ(ScanSettings.ScanBrightness, 5);
  EXPECT_EQ(ScanSettings.ColourMode, 0);
  const std::string preset = g_szDataFolder + "/presets/Vq/_FactoryDefaults.s";
  auto saved = ReadFileBytes(g_szDataFolder + "/ScanData.dat");
  auto copy = ReadFileBytes(preset);
  ASSERT_TRUE(saved && copy);
  EXPECT_EQ(*saved, *copy);
  EXPECT_EQ(saved->size(), ScanSettingsRecord::kSize);

  // The same scanner again: nothing is reset.
  ScanSettings.ScanBrightness = 9;
  // The stored type now matches, so the brightness of 9 set just before survives.
  r = Identify("TR6729", "1.52", 0);
  EXPECT_FALSE(r.scannerChanged);
  EXPECT_EQ(ScanSettings.ScanBrightness, 9);
}

// With no matching row, the family tag stays, the defaults apply (400 dpi, width 5399, three
// cameras, row 2 "400 dpi") and no presets folder is created.
TEST_F(Identification, UnmatchedModelKeepsFamilyTag) {
  g_scanFamilyTag = "QRDM";
  IdentifyResult r = Identify("ZX1234");
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(g_scanFamilyTag, "QRDM");
  EXPECT_EQ(ScanSettings.OpticalDpi, 400);
  EXPECT_EQ(ScanSettings.MaxDpi, 400);
  EXPECT_EQ(ScanSettings.MaxWidth, 5399);
  EXPECT_EQ(ScanSettings.CameraCount, 3);
  EXPECT_EQ(ResolutionList()[2], "400 dpi");
  EXPECT_FALSE(std::filesystem::exists(g_szDataFolder + "/presets"));
}

TEST_F(Identification, NoScannerAtAll) {
  // A null pass-through with no STI scanner leaves no device at all, and the default width 5399
  // still applies.
  sim::ScopedPassThrough none(nullptr);
  CTrennic trennic;
  IdentifyResult r = IdentifyScsiScanner(trennic, ScanSettings);
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(ScanSettings.MaxWidth, 5399);
}

// The entry points are saved first and restored at the end, so later tests see the originals. The
// identification installed here is reached through identifyScsi, which fills vendor, model and
// firmware and sets ModelCode 20 for HALD22.
TEST_F(Identification, FrameEntryPointUsesTheScanner) {
  const ScanningEntryPoints saved = GetScanningEntryPoints();
  sim::SimScannerConfig c;
  c.product = "HALD22";
  c.revision = "2.10";
  sim::ScopedStiScanner sti(c);
  CTrennic trennic;
  InstallScsiIdentification(&trennic, ScanSettings);
  IdentifiedScanner found;
  EXPECT_TRUE(GetScanningEntryPoints().identifyScsi(&found));
  EXPECT_EQ(found.vendor, "TESSIVAN");
  EXPECT_EQ(found.model.substr(0, 6), "HALD22");
  EXPECT_EQ(found.firmware, "2.10");
  EXPECT_EQ(ScanSettings.ModelCode, 20);
  SetScanningEntryPoints(saved);
}

// The resolution survives a change of scanner by its value: the row of the new list that
// holds it, the nearest row when the list lacks it (said through the result), a custom
// value as it was. Rows of the 400 dpi models: 50 100 200 300 400 600 800; of the 300 dpi
// models: 50 100 200 300 450 600.
TEST_F(Identification, ResolutionIsCarriedByItsValue) {
  struct Case {
    const char* product;
    int32_t index;
    const char* text;
    int32_t wantIndex;
    const char* wantText;
    int32_t before, after;
  };
  // With 400 dpi rows 50 to 800, "600 dpi" moves from index 7 to index 6. 75 is missing, so the
  // nearest row, 100, is chosen. On the 300 dpi rows, 400 is closer to 450 (50 away) than to 300
  // (100 away), and 800 falls to 600.
  const Case cases[] = {
      {"TR6729", 7, "600 dpi", 6, "600 dpi", 600, 600},  // row 7 here would be 800
      {"TR6729", 1, "100 dpi", 2, "100 dpi", 100, 100},
      {"TR6729", 3, "75 dpi", 2, "100 dpi", 75, 100},
      {"TR6641", 5, "400 dpi", 5, "450 dpi", 400, 450},
      {"TR6641", 7, "800 dpi", 6, "600 dpi", 800, 600},
      {"TR6641", 0, "150 dpi", 0, "150 dpi", 150, 150},  // custom stays custom
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " from row " + std::to_string(c.index) + " " + c.text);
    ScanSettings.ResolutionIndex = c.index;
    SetTextField(ScanSettings.ResolutionText, c.text);
    const IdentifyResult r = Identify(c.product);
    ASSERT_TRUE(r.matched);
    EXPECT_EQ(ScanSettings.ResolutionIndex, c.wantIndex);
    EXPECT_EQ(TextField(ScanSettings.ResolutionText), c.wantText);
    // Index 0 is the custom entry, so only rows above 0 are checked against the list.
    if (c.wantIndex > 0) {
      EXPECT_EQ(ResolutionList()[static_cast<size_t>(c.wantIndex)], c.wantText);
    }
    EXPECT_EQ(r.resolution.before, c.before);
    EXPECT_EQ(r.resolution.after, c.after);
    EXPECT_EQ(r.resolution.Changed(), c.before != c.after);
  }
}

}  // namespace
}  // namespace orb
