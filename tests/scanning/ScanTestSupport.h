// Shared set-up of the scanning tests: a private data folder, the process-wide settings saved
// and restored around each test, and a simulated scanner on the still-image device list.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "platform/sim/SimAttach.h"
#include "scanning/ResolutionList.h"

namespace orb::test {

// Makes a new, uniquely named folder under the test framework's temporary folder. mkdtemp
// overwrites the six X characters in place, so the template must be a writable string. An empty
// result means the folder could not be made.
inline std::string MakeTempDir() {
  std::string base = ::testing::TempDir();
  // A slash is added only when the base lacks one, so both "/tmp" and "/tmp/" give
  // "/tmp/orbscanXXXXXX".
  if (base.empty() || base.back() != '/') base += '/';
  std::string tmpl = base + "orbscanXXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  return made ? std::string(made) : std::string();
}

class ScanTestBase : public ::testing::Test {
 protected:
  // Every process-wide record a scan test may change is copied first. Only then are the data
  // folder and the working folder pointed into the private folder, so TearDown can put back
  // exactly this set.
  void SetUp() override {
    dir_ = MakeTempDir();
    // A fatal failure here keeps the test body from running against no folder at all.
    ASSERT_FALSE(dir_.empty());
    savedData_ = g_szDataFolder;
    savedSettings_ = ScanSettings;
    savedMisc_ = MiscSettings;
    savedThreshold_ = BWThresholdSettings;
    savedTone_ = GammaSettings;
    savedBright_ = BrightContSettings;
    savedBWPoint_ = BWPointSettings;
    savedNoise_ = DescreenSettings;
    savedSharpen_ = SharpenSettings;
    savedMirror_ = MirrorSettings;
    savedInvert_ = InvertSettings;
    savedDespeckle_ = DespeckleSettings;
    savedSplit_ = AcceptAs2ImagesSettings;
    savedTag_ = g_scanFamilyTag;
    // ResolutionList() hands out the list itself, which TearDown assigns back through the same
    // call.
    savedList_ = ResolutionList();
    g_szDataFolder = dir_ + "/data";
    std::filesystem::create_directories(g_szDataFolder);
    std::filesystem::create_directories(dir_ + "/work");
    SetTextField(MiscSettings.WorkingFolder, dir_ + "/work");
    // Both flags start at zero, so a stop or status left by an earlier test cannot end this one's
    // scan.
    CancelFlag.store(0);
    AppStatus.store(0);
  }
  void TearDown() override {
    ScanSettings = savedSettings_;
    MiscSettings = savedMisc_;
    BWThresholdSettings = savedThreshold_;
    GammaSettings = savedTone_;
    BrightContSettings = savedBright_;
    BWPointSettings = savedBWPoint_;
    DescreenSettings = savedNoise_;
    SharpenSettings = savedSharpen_;
    MirrorSettings = savedMirror_;
    InvertSettings = savedInvert_;
    DespeckleSettings = savedDespeckle_;
    AcceptAs2ImagesSettings = savedSplit_;
    g_szDataFolder = savedData_;
    g_scanFamilyTag = savedTag_;
    ResolutionList() = savedList_;
    CancelFlag.store(0);
    AppStatus.store(0);
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Tests build their output paths under this folder, which is removed with everything in it after
  // each test.
  std::string dir_;

 private:
  std::string savedData_;
  ScanSettingsRecord savedSettings_;
  MiscSettingsRecord savedMisc_;
  BWThresholdRecord savedThreshold_;
  GammaRecord savedTone_;
  BrightContRecord savedBright_;
  BWPointRecord savedBWPoint_;
  DescreenRecord savedNoise_;
  SharpenRecord savedSharpen_;
  MirrorRecord savedMirror_;
  InvertRecord savedInvert_;
  DespeckleRecord savedDespeckle_;
  AcceptAs2ImagesRecord savedSplit_;
  std::string savedTag_;
  std::vector<std::string> savedList_;
};

}  // namespace orb::test
