// A batch file written from a stored preset: the preset's tool files give the sections'
// values (a tool without a file in the preset keeps the program's), and the program's own
// tool settings are not touched on the way. The preset files' bytes are written by hand in
// the records' stored layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Presets.h"
#include "app/batch/BatchFile.h"
#include "app/batch/BatchSetup.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/TestUtil.h"
#include "tools/ToolTable.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

std::string PresetFile(const fs::path& folder, int toolId) {
  return (folder / (std::string("P.") + orb::tools::FindTool(toolId)->presetExt)).string();
}

TEST(BatchFromPreset, TakesThePresetsValuesAndLeavesTheProgramsSettingsAlone) {
  const fs::path dir = orbtest::FreshTestFolder("bchpreset");
  const fs::path family = dir / "presets" / "Fam";
  fs::create_directories(family);
  const orb::SharpenRecord savedSharpen = SharpenSettings;
  const orb::InvertRecord savedInvert = InvertSettings;
  const orb::BrightContRecord savedBrightCont = BrightContSettings;
  SharpenSettings = {};
  SharpenSettings.Level = 3;
  SharpenSettings.enabled = 1;
  InvertSettings.enabled = 0;
  BrightContSettings = {};
  BrightContSettings.Brightness = 10;
  BrightContSettings.Contrast = 20;
  BrightContSettings.enabled = 1;
  // The preset: sharpen at level 7 (switched on) and invert switched on; no file for
  // brightness and contrast.
  WriteBytes(PresetFile(family, orb::tools::kToolSharpen), {7, 0, 0, 0, 1, 0, 0, 0});
  WriteBytes(PresetFile(family, orb::tools::kToolInvert), {1});
  const std::string batch = (dir / "job.bch").string();
  std::ofstream(batch) << "[General]\n";

  const orb::presets::PresetStore store(orbtest::ProgramSettings(), dir.string(), "Fam");
  ASSERT_TRUE(orb::batch::WriteProcessingSectionsFromPreset(batch, store, "P"));

  const orb::batch::Recipe r = orb::batch::ReadRecipe(batch);
  EXPECT_TRUE(r.sharpen);
  EXPECT_EQ(r.sharpenValues.Level, 7);
  EXPECT_TRUE(r.invert);
  EXPECT_TRUE(r.brightCont);
  EXPECT_EQ(r.brightContValues.Brightness, 10);
  EXPECT_EQ(r.brightContValues.Contrast, 20);
  // The program's records are as they were, every byte.
  EXPECT_EQ(SharpenSettings.Level, 3);
  EXPECT_EQ(SharpenSettings.enabled, 1);
  EXPECT_EQ(InvertSettings.enabled, 0);
  EXPECT_EQ(BrightContSettings.Brightness, 10);
  EXPECT_EQ(BrightContSettings.Contrast, 20);

  SharpenSettings = savedSharpen;
  InvertSettings = savedInvert;
  BrightContSettings = savedBrightCont;
  fs::remove_all(dir);
}

}  // namespace
