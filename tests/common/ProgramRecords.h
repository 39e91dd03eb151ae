// The process-wide records under their names in the settings files' layouts, for the tests
// that set up and check them directly: each is the record of the program's store.
#pragma once

#include <vector>

#include "engine/SettingsStore.h"
#include "tests/common/ProgramSettings.h"

// Each name here is a reference bound once to a member of the store that ProgramSettings()
// returns, so assigning through it, as FrameScanFixture's SetUp does with a fresh
// ScanSettingsRecord, replaces the store's own record rather than a copy.
inline orb::ScanSettingsRecord& ScanSettings = orbtest::ProgramSettings().scan;
inline orb::MiscSettingsRecord& MiscSettings = orbtest::ProgramSettings().misc;
// A vector reference: tests that add, clear or change entries work on the store's paperSizes list
// itself.
inline std::vector<_WINDOWSIZES>& WindowSizes = orbtest::ProgramSettings().paperSizes;
inline _WINDOWSIZES& ScanWindowSize = orbtest::ProgramSettings().scanWindow;
inline orb::ScanLogTotalsRecord& ScanLogTotals = orbtest::ProgramSettings().scanLogTotals;

// The tool records follow. Several names differ from the member they bind: DescreenSettings is the
// store's noise record, GammaSettings its toneCurve and BWThresholdSettings its threshold.
inline orb::BrightContRecord& BrightContSettings = orbtest::ProgramSettings().brightCont;
inline orb::BWPointRecord& BWPointSettings = orbtest::ProgramSettings().bwPoint;
inline orb::BWThresholdRecord& BWThresholdSettings = orbtest::ProgramSettings().threshold;
inline orb::DescreenRecord& DescreenSettings = orbtest::ProgramSettings().noise;
inline orb::DespeckleRecord& DespeckleSettings = orbtest::ProgramSettings().despeckle;
inline orb::GammaRecord& GammaSettings = orbtest::ProgramSettings().toneCurve;
inline orb::InvertRecord& InvertSettings = orbtest::ProgramSettings().invert;
inline orb::MirrorRecord& MirrorSettings = orbtest::ProgramSettings().mirror;
inline orb::SharpenRecord& SharpenSettings = orbtest::ProgramSettings().sharpen;
inline orb::PaletteRecord& PaletteSettings = orbtest::ProgramSettings().palette;
inline orb::Rotate90Record& Rotate90Settings = orbtest::ProgramSettings().rotate90;
// Bound to the store's split member.
inline orb::AcceptAs2ImagesRecord& AcceptAs2ImagesSettings = orbtest::ProgramSettings().split;
inline orb::EditorRecord& EditorSettings = orbtest::ProgramSettings().editor;
inline orb::IndexRecord& IndexSettings = orbtest::ProgramSettings().indexer;
inline orb::ColorClassRecord& ColorClassSettings = orbtest::ProgramSettings().colorClass;
inline orb::JoinImagesRecord& JoinImagesSettings = orbtest::ProgramSettings().join;
