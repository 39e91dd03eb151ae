// The one owner of the settings records. The program makes a SettingsStore on the frame's
// thread and hands it, by reference, to everything that reads or changes the records there:
// the tool pages, the batch engine, the presets, the option pages and the scan start. Code
// that is given a store reaches the records only through it.
//
// A scan's threads never see the store: the scan start copies what they need into the
// pipeline's set-up and the filters' own records (its snapshot), and what a scan learns (the
// measured length) comes back as a change the frame's thread carries out
// (ScanHost::ChangeSettings).
//
// The process-wide records have no name outside SettingsStore.cpp: the one store bound to
// them is made there, on the first ask, and only a StartupKey asks for it, which the start-up
// alone can make (tests reach it through their own key maker, tests/common/ProgramSettings.h).
// Tests and benchmarks make stores of records of their own (SettingsRecordValues). There is
// no store made from nothing: whoever holds one was handed it.
//
// The records keep their byte layouts (Settings.h, ToolSettings.h): the store only decides
// who reaches them.
#pragma once

#include <vector>

#include "engine/FilterTypes.h"
#include "engine/OutputValues.h"
#include "engine/ScanLog.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"

class COrbalonApp;
namespace orbtest {
struct ProgramStoreKeyMaker;
}  // namespace orbtest

namespace orb {

class SettingsStore;

// A set of the tools' records of its own, apart from the program's: what a batch file is
// written from when its values come from a preset, without touching the program's records.
struct ToolRecordValues {
  ToolRecordValues() = default;
  // A copy of the tools' records of `from`.
  explicit ToolRecordValues(const SettingsStore& from);
  BrightContRecord brightCont;
  BWPointRecord bwPoint;
  BWThresholdRecord threshold;
  DescreenRecord noise;
  DespeckleRecord despeckle;
  // Made here, not copied from ToneCurveDefaults: a set may be made before that constant is.
  GammaRecord toneCurve = MakeToneCurveDefaults();
  InvertRecord invert;
  MirrorRecord mirror;
  SharpenRecord sharpen;
  PaletteRecord palette;
  Rotate90Record rotate90;
  AcceptAs2ImagesRecord split;
  EditorRecord editor;
  IndexRecord indexer;
  ColorClassRecord colorClass;
  JoinImagesRecord join;
};

// A whole set of records of its own, at their defaults: what a store apart from the
// program's (a test's, a benchmark's) works on.
struct SettingsRecordValues {
  ScanSettingsRecord scan;
  MiscSettingsRecord misc;
  std::vector<_WINDOWSIZES> paperSizes;
  _WINDOWSIZES scanWindow{};
  ScanLogTotalsRecord scanLogTotals;
  ToolRecordValues tools;
};

class SettingsStore {
 public:
  // The records of `own`, which outlive the store.
  explicit SettingsStore(SettingsRecordValues& own);
  // The scan, misc, paper-size, scan-area and log records of `program` with the tools'
  // records of `tools` (a scratch set).
  SettingsStore(SettingsStore& program, ToolRecordValues& tools);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  ScanSettingsRecord& scan;
  MiscSettingsRecord& misc;
  // The paper-size table and the working record of the current scan area.
  std::vector<_WINDOWSIZES>& paperSizes;
  _WINDOWSIZES& scanWindow;
  // The scan log's counters ("ScanLogTots.dat").
  ScanLogTotalsRecord& scanLogTotals;

  BrightContRecord& brightCont;
  BWPointRecord& bwPoint;
  BWThresholdRecord& threshold;
  DescreenRecord& noise;
  DespeckleRecord& despeckle;
  GammaRecord& toneCurve;
  InvertRecord& invert;
  MirrorRecord& mirror;
  SharpenRecord& sharpen;
  PaletteRecord& palette;
  Rotate90Record& rotate90;
  AcceptAs2ImagesRecord& split;
  EditorRecord& editor;
  IndexRecord& indexer;
  ColorClassRecord& colorClass;
  JoinImagesRecord& join;

  // A copy of the filters' records as they are now: a pass or a scan works on it alone.
  FilterSettings Filters() const;
  // What a writer made now is handed (writers never read the records themselves): the
  // qualities of the compressed formats and the texts a TIFF carries, as the misc record
  // holds them.
  orb::OutputQualities OutputQualities() const;
  orb::TiffTexts TiffTexts() const;

 private:
  SettingsStore(ScanSettingsRecord& scan, MiscSettingsRecord& misc, std::vector<_WINDOWSIZES>& paperSizes,
                _WINDOWSIZES& scanWindow, ScanLogTotalsRecord& scanLogTotals, ToolRecordValues& tools);
};

// A store with a whole set of records of its own, at their defaults: a test's or a
// benchmark's, which changes nothing of the program's.
struct OwnSettingsRecords {
  SettingsRecordValues records;
};
class OwnSettingsStore : private OwnSettingsRecords, public SettingsStore {
 public:
  OwnSettingsStore() : SettingsStore(records) {}
};

// What asks for the store of the process-wide records (one set per process: the settings
// files hold one set). Only the start-up makes one, and hands the store on; the tests' key
// maker is theirs alone (scripts/check-settings-owner.py keeps it out of the program).
class StartupKey {
  StartupKey() = default;
  friend class ::COrbalonApp;
  friend struct ::orbtest::ProgramStoreKeyMaker;
  // Found only through its key (no code without one can name it, nor take its address):
  // the store of the process-wide records, made on the first call.
  friend SettingsStore& ProgramSettingsStore(StartupKey);
};

}  // namespace orb
