// The tools' settings files and presets: missing, empty, short, full and long files, and
// damaged values brought back into their ranges.
#include "tools/ToolRecords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "tools/ToolTable.h"
#include "tests/common/TestUtil.h"
#include "tests/common/ProgramSettings.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::tools;

// Reads the whole file as raw bytes, so a saved record can be compared with the expected record
// byte for byte.
std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Creates the parent folders first, so a preset can be written into the "presets/<family tag>"
// folder before anything else has made it.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Encodes a 32-bit value little-endian, the layout the record files are checked against; for
// example -40 is 0xFFFFFFD8, written as D8 FF FF FF.
std::vector<uint8_t> Le32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
}
// Joins the byte pieces in the order given, so a record can be built field by field.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class ToolRecords : public ::testing::Test {
 protected:
  // The program's records, as the tool pages are given them.
  orb::SettingsStore& settings_ = orbtest::ProgramSettings();
  // Each test gets a fresh data folder and the family tag "Vq", from which the settings and preset
  // paths are built. The old globals are kept so TearDown can restore them. The tone-curve record
  // starts from the factory curves, not from zeros.
  void SetUp() override {
    dir_ = orbtest::FreshTestFolder("toolrec");
    savedData_ = g_szDataFolder;
    savedTag_ = g_scanFamilyTag;
    g_szDataFolder = dir_.string();
    g_scanFamilyTag = "Vq";
    BrightContSettings = {};
    DespeckleSettings = {};
    BWThresholdSettings = {};
    GammaSettings = orb::MakeToneCurveDefaults();
  }
  // The globals are restored before the folder is removed, so no later test sees a path into a
  // deleted folder.
  void TearDown() override {
    g_szDataFolder = savedData_;
    g_scanFamilyTag = savedTag_;
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string savedData_, savedTag_;
};

// What a brightness/contrast file does to the record (defaults 0, 0, off).
struct FileCase {
  // Used as the trace label for the case.
  const char* what;
  // Decides whether the file is written at all or removed before the load.
  bool exists;
  std::vector<uint8_t> bytes;
  int32_t brightness, contrast;
  uint8_t enabled;
};

// The cases cover several file states. An empty file leaves the defaults. Four bytes replace only
// the brightness. Bytes past the 12-byte record are ignored. Damaged values are clamped, so 5000
// becomes 100 and -101 becomes -100, and an enabled byte of 7 reads as 1.
TEST_F(ToolRecords, SettingsFileTable) {
  const std::vector<FileCase> cases = {
      {"missing", false, {}, 0, 0, 0},
      {"empty", true, {}, 0, 0, 0},
      {"short: only the brightness", true, Le32(-40), -40, 0, 0},
      {"full", true, Cat({Le32(25), Le32(-7), {1, 0, 0, 0}}), 25, -7, 1},
      {"longer than the record", true, Cat({Le32(3), Le32(4), {1, 9, 9, 9}, {0xAA, 0xBB}}), 3, 4, 1},
      {"damaged: out of range", true, Cat({Le32(5000), Le32(-101), {7, 0, 0, 0}}), 100, -100, 1},
  };
  const fs::path file = dir_ / "BrightCont.flt";
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a cleared record, so none inherits values from the case before it.
    BrightContSettings = {};
    fs::remove(file);
    if (c.exists) WriteAll(file, c.bytes);
    // The load reports success whatever the file's state: missing, empty, short, long or damaged.
    EXPECT_TRUE(LoadToolSettings(settings_, kToolBrightCont));
    EXPECT_EQ(BrightContSettings.Brightness, c.brightness);
    EXPECT_EQ(BrightContSettings.Contrast, c.contrast);
    EXPECT_EQ(BrightContSettings.enabled, c.enabled);
    // A missing file is there afterwards, empty.
    EXPECT_TRUE(fs::exists(file));
    // Only a file the load had to create is known to be empty; a file the case wrote keeps its
    // bytes.
    if (!c.exists) {
      EXPECT_EQ(fs::file_size(file), 0u);
    }
  }
}

// The saved file is exactly the record. It holds two little-endian ints, then the enabled byte,
// then three zero bytes that fill out the 12.
TEST_F(ToolRecords, SavedRecordIsTheRecordsBytesAndReadsBack) {
  BrightContSettings.Brightness = -12;
  BrightContSettings.Contrast = 34;
  BrightContSettings.enabled = 1;
  ASSERT_TRUE(SaveToolSettings(settings_, kToolBrightCont));
  EXPECT_EQ(ReadAll(dir_ / "BrightCont.flt"), Cat({Le32(-12), Le32(34), {1, 0, 0, 0}}));
  BrightContSettings = {};
  ASSERT_TRUE(LoadToolSettings(settings_, kToolBrightCont));
  EXPECT_EQ(BrightContSettings.Brightness, -12);
  EXPECT_EQ(BrightContSettings.Contrast, 34);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The speck width is kept within 0 to 100: 250 gives 100, -3 gives 0, and in-range values are
// kept. The load's result is not checked here.
TEST_F(ToolRecords, DespeckleWidthIsKeptWithinTheSliderRange) {
  const std::pair<int32_t, int32_t> cases[] = {{250, 100}, {-3, 0}, {5, 5}, {100, 100}, {0, 0}};
  for (auto [stored, shown] : cases) {
    SCOPED_TRACE(stored);
    WriteAll(dir_ / "Despeckle.flt", Cat({Le32(stored), Le32(5), {0, 0, 0, 0}}));
    LoadToolSettings(settings_, kToolDespeckle);
    EXPECT_EQ(DespeckleSettings.SpeckWidth, shown);
  }
}

// KeepInRange returns something non-empty when it changed a value and an empty result for a sound
// record. The noise level is kept to 1..3, the sharpen level is raised to -10, black is clamped to
// 255 with white raised to at least black, and curve points are clamped to 0..255.
TEST_F(ToolRecords, DamagedValuesOfEveryFilterComeBackIntoRange) {
  orb::DescreenRecord noise;
  noise.Level = 9;
  EXPECT_FALSE(KeepInRange(noise).empty());
  EXPECT_EQ(noise.Level, 3);
  noise.Level = 0;
  // The return value is not needed here; only the clamped level is checked.
  KeepInRange(noise);
  EXPECT_EQ(noise.Level, 1);

  orb::SharpenRecord sharpen;
  sharpen.Level = -99;
  KeepInRange(sharpen);
  EXPECT_EQ(sharpen.Level, -10);

  orb::BWPointRecord bw;
  bw.White = 10;
  bw.Black = 300;
  KeepInRange(bw);
  EXPECT_EQ(bw.Black, 255);
  EXPECT_GE(bw.White, bw.Black);

  orb::BWThresholdRecord thr;
  thr.ThresholdingType = 7;
  thr.AdaptiveWindowSize = -4;
  thr.HybridDecisionWindow = 0;
  KeepInRange(thr);
  EXPECT_EQ(thr.ThresholdingType, 0);
  EXPECT_EQ(thr.AdaptiveWindowSize, 1);
  EXPECT_EQ(thr.HybridDecisionWindow, 2);

  // The record starts from the factory curves, so only the fields damaged below are out of range.
  orb::GammaRecord g = orb::MakeToneCurveDefaults();
  g.Channel = 12;
  g.curves[2][1] = {-5, 999};
  KeepInRange(g);
  EXPECT_EQ(g.Channel, 0u);
  EXPECT_EQ(g.curves[2][1], (orb::CurvePoint{0, 255}));

  // A sound record is left alone.
  orb::BrightContRecord sound;
  // Brightness 100 is the top of its range (the damaged file case clamps 5000 to it), so nothing
  // changes.
  sound.Brightness = 100;
  EXPECT_TRUE(KeepInRange(sound).empty());
}

// With no file, the threshold record is not left all zero: the type is 0, the fixed threshold is
// 32 and software thresholding is on.
TEST_F(ToolRecords, ThresholdWithoutFileIsFixedAt32InSoftware) {
  ASSERT_TRUE(LoadToolSettings(settings_, kToolThreshold));
  EXPECT_EQ(BWThresholdSettings.ThresholdingType, 0);
  EXPECT_EQ(BWThresholdSettings.FixedThreshhold, 32);
  EXPECT_EQ(BWThresholdSettings.SoftwareThreshold, 1);
}

// A short Gamma file sets only the channel and the enabled byte. Point [0][1] comes back as the
// factory (86, 86) rather than the in-memory (10, 200), so a load starts from the factory record,
// not from the current one.
TEST_F(ToolRecords, ToneCurvesStartFromTheFactoryCurvesUnderAShortFile) {
  GammaSettings.curves[0][1] = {10, 200};  // a change the file does not cover
  WriteAll(dir_ / "Gamma.flt", Cat({Le32(2), {1, 0, 0, 0}}));
  ASSERT_TRUE(LoadToolSettings(settings_, kToolGamma));
  EXPECT_EQ(GammaSettings.Channel, 2u);
  EXPECT_EQ(GammaSettings.enabled, 1);
  EXPECT_EQ(GammaSettings.curves[0][1], (orb::CurvePoint{86, 86}));
}

// Presets live at <data>/presets/<family tag>/<name>.<ext>, and the Sharpen preset holds its
// 8-byte record. Loading a preset that does not exist still returns true, leaves the record alone,
// and leaves a file of that name behind.
TEST_F(ToolRecords, PresetsGoIntoTheFamilyFolderAndAMissingPresetChangesNothing) {
  SharpenSettings = {};
  SharpenSettings.Level = 4;
  ASSERT_TRUE(SaveToolPreset(settings_, kToolSharpen, "fine"));
  const fs::path preset = dir_ / "presets" / "Vq" / "fine.sha";
  ASSERT_TRUE(fs::exists(preset));
  EXPECT_EQ(ReadAll(preset), Cat({Le32(4), {0, 0, 0, 0}}));
  SharpenSettings.Level = -2;
  ASSERT_TRUE(LoadToolPreset(settings_, kToolSharpen, "fine"));
  EXPECT_EQ(SharpenSettings.Level, 4);
  ASSERT_TRUE(LoadToolPreset(settings_, kToolSharpen, "nothing"));
  EXPECT_EQ(SharpenSettings.Level, 4);
  EXPECT_TRUE(fs::exists(dir_ / "presets" / "Vq" / "nothing.sha"));
}

// Each row pins one tool's settings file, preset extension, record size and OK action. An unknown
// id has no entry, and Crop has no settings path.
TEST_F(ToolRecords, ToolTableNamesTheFilesAndExtensions) {
  struct Row {
    int id;
    const char* file;
    const char* ext;
    size_t bytes;
    OkAction ok;
  };
  const Row rows[] = {
      {kToolDespeckle, "Despeckle.flt", "dsp", 12, OkAction::Pipeline},
      {kToolBrightCont, "BrightCont.flt", "brc", 12, OkAction::PostApply},
      {kToolBWPoint, "BWPoint.flt", "bwp", 12, OkAction::PostApply},
      {kToolSharpen, "Sharpen.flt", "sha", 8, OkAction::Pipeline},
      {kToolMirror, "Mirror.flt", "mir", 1, OkAction::Pipeline},
      {kToolInvert, "Invert.flt", "inv", 1, OkAction::Pipeline},
      {kToolGamma, "Gamma.flt", "gma", 1160, OkAction::PostApply},
      {kToolDescreen, "Descreen.flt", "des", 8, OkAction::Pipeline},
      {kToolThreshold, "BWThreshold.flt", "thr", 36, OkAction::PostApply},
  };
  for (const Row& r : rows) {
    const ToolPageInfo* t = FindTool(r.id);
    ASSERT_NE(t, nullptr) << r.id;
    EXPECT_STREQ(t->settingsFile, r.file);
    EXPECT_STREQ(t->presetExt, r.ext);
    EXPECT_EQ(t->recordBytes, r.bytes);
    EXPECT_EQ(t->ok, r.ok);
    // The settings path is the data folder and the file name joined by "/".
    EXPECT_EQ(ToolSettingsPath(r.id), dir_.string() + "/" + r.file);
  }
  EXPECT_EQ(FindTool(4242), nullptr);
  EXPECT_TRUE(ToolSettingsPath(kToolCrop).empty());
}

// The main frame's presets carry fifteen tools in a fixed order, the extensions of the
// tool table; reduce resolution and join keep preset files of their own outside them.
TEST_F(ToolRecords, FramePresetsListFifteenToolsInTheirFileOrder) {
  // This is the fixed order of the frame preset's tools, given by their preset extensions.
  const char* exts[] = {"thr", "mir", "inv", "bwp", "brc", "gma", "sha", "des",
                        "dsp", "r90", "plt", "edt", "idx", "cls", "a2i"};
  const auto list = FramePresetTools();
  ASSERT_EQ(list.size(), std::size(exts));
  for (size_t i = 0; i < list.size(); ++i) {
    const ToolPageInfo* t = FindTool(list[i].toolId);
    ASSERT_NE(t, nullptr) << i;
    EXPECT_STREQ(t->presetExt, exts[i]) << i;
    // Both the current and the factory record bytes have the size the tool table gives.
    EXPECT_EQ(ToolRecordBytes(settings_, list[i].toolId).size(), t->recordBytes) << exts[i];
    EXPECT_EQ(FactoryToolRecordBytes(list[i].toolId).size(), t->recordBytes) << exts[i];
  }
  for (const auto& entry : list) EXPECT_NE(entry.toolId, kToolReduceRes);
  for (const auto& entry : list) EXPECT_NE(entry.toolId, kToolJoin);
}

// Bytes laid over a record through the tool's id (as a preset load does) are kept in range
// as a settings file's are; short ones replace a prefix.
TEST_F(ToolRecords, RecordBytesFromAPresetAreKeptInRange) {
  // 500 is above the brightness range and must come back as 100, just as a settings file's value
  // would.
  const auto bytes = Cat({Le32(500), Le32(-7), {1, 0, 0, 0}});
  ASSERT_TRUE(SetToolRecordBytes(settings_, kToolBrightCont, bytes.data(), bytes.size()));
  EXPECT_EQ(BrightContSettings.Brightness, 100);
  EXPECT_EQ(BrightContSettings.Contrast, -7);
  EXPECT_EQ(BrightContSettings.enabled, 1);
  EXPECT_EQ(ToolRecordBytes(settings_, kToolBrightCont), Cat({Le32(100), Le32(-7), {1, 0, 0, 0}}));
  // A 4-byte buffer replaces only the brightness, so the contrast keeps the -7 set by the previous
  // call.
  const auto shortBytes = Le32(-30);
  ASSERT_TRUE(SetToolRecordBytes(settings_, kToolBrightCont, shortBytes.data(), shortBytes.size()));
  EXPECT_EQ(BrightContSettings.Brightness, -30);
  EXPECT_EQ(BrightContSettings.Contrast, -7);
  // An 8-byte Despeckle buffer with 9999 in its second field must still leave the whole record in
  // range.
  const auto speck = Cat({Le32(0), Le32(9999)});
  ASSERT_TRUE(SetToolRecordBytes(settings_, kToolDespeckle, speck.data(), speck.size()));
  EXPECT_TRUE(KeepInRange(DespeckleSettings).empty());
  // Crop has no record, so laying bytes over it fails.
  EXPECT_FALSE(SetToolRecordBytes(settings_, kToolCrop, bytes.data(), bytes.size()));
  // The tone curves' factory record is the factory curves, not zeros.
  const auto gamma = FactoryToolRecordBytes(kToolGamma);
  const auto defaults = orb::EncodeRecord(orb::MakeToneCurveDefaults());
  EXPECT_TRUE(std::equal(gamma.begin(), gamma.end(), defaults.begin(), defaults.end()));
}

}  // namespace
