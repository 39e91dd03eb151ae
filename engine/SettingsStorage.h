// The settings records' process-wide storage. Only their owner includes this header: the
// files that load, reset and store the records (Settings.cpp, ToolSettings.cpp, ScanLog.cpp) and the
// store that hands them on (SettingsStore.cpp); tests may too. Everyone else is handed an
// orb::SettingsStore, or the values they need, by whoever makes them, so the compiler
// refuses a record named anywhere else; scripts/check-settings-owner.sh keeps the header
// to its owner.
#pragma once

#include <vector>

#include "engine/SettingsRecordTypes.h"

// The tools' record types are in ToolSettings.h, whose source includes this header: named
// here only, so that the two do not include each other.
namespace orb {
struct BrightContRecord;
struct BWPointRecord;
struct BWThresholdRecord;
struct DescreenRecord;
struct DespeckleRecord;
struct GammaRecord;
struct EnabledByteRecord;
using InvertRecord = EnabledByteRecord;
using MirrorRecord = EnabledByteRecord;
struct SharpenRecord;
struct PaletteRecord;
struct Rotate90Record;
struct AcceptAs2ImagesRecord;
struct EditorRecord;
struct IndexRecord;
struct ColorClassRecord;
struct JoinImagesRecord;
struct ScanLogTotalsRecord;
}  // namespace orb

// Loaded once at start-up; their layouts and files are in Settings.h and ToolSettings.h.
extern orb::ScanSettingsRecord ScanSettings;
extern orb::MiscSettingsRecord MiscSettings;
// The paper-size table (rebuilt by LoadWindowSizes) and the working record of the
// current scan area.
extern std::vector<_WINDOWSIZES> WindowSizes;
extern _WINDOWSIZES ScanWindowSize;
// The scan log's counters (engine/ScanLog.h), loaded and saved with the settings.
extern orb::ScanLogTotalsRecord ScanLogTotals;

// One record per tool, at its defaults until a file is loaded.
extern orb::BrightContRecord BrightContSettings;
extern orb::BWPointRecord BWPointSettings;
extern orb::BWThresholdRecord BWThresholdSettings;
extern orb::DescreenRecord DescreenSettings;
extern orb::DespeckleRecord DespeckleSettings;
extern orb::GammaRecord GammaSettings;
extern orb::InvertRecord InvertSettings;
extern orb::MirrorRecord MirrorSettings;
extern orb::SharpenRecord SharpenSettings;
extern orb::PaletteRecord PaletteSettings;
extern orb::Rotate90Record Rotate90Settings;
extern orb::AcceptAs2ImagesRecord AcceptAs2ImagesSettings;
extern orb::EditorRecord EditorSettings;
extern orb::IndexRecord IndexSettings;
extern orb::ColorClassRecord ColorClassSettings;
extern orb::JoinImagesRecord JoinImagesSettings;
