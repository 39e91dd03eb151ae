// Batch files: an INI file (".bch") with [General] (how results are handled), [Files]
// (the images, "File0" upwards) and one section per operation. Every reader and writer of
// batch files goes through here, over the private-profile calls of platform/Ini.h.
// Also the schedule hand-over: "<name>.sch" holding the batch path and "processing.flg",
// both in the "Scheduled" folder of the data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SettingsStore.h"
#include "engine/ToolSettings.h"

namespace orb::batch {

inline constexpr const char* kGeneral = "General";
inline constexpr const char* kFiles = "Files";
// The text a reader asks a missing [Files] key for; it ends the list when it comes back.
inline constexpr const char* kNotFound = "NotFound";
inline constexpr size_t kPathBuffer = 260;    // paths: up to 259 characters
inline constexpr size_t kFormatBuffer = 32;   // format names, run dates: up to 31

// ----- the reading of a batch file -------------------------------------------------------

// A batch file as one reading found it, parsed once. A run reads every file's values from
// the reading its first step made, whatever is done to the file meanwhile; the readers that
// take a path read the file anew.
class BatchReading {
 public:
  // Reads `path`; a missing or unreadable file reads as one without keys.
  static BatchReading Of(const std::string& path);
  const std::string& Path() const { return path_; }
  // Whether the file at the path now holds other text than this reading read (rewritten,
  // replaced, made or removed since).
  bool FileChanged() const;
  // The value of the first `key` of the first section `section` (names without regard to
  // case); null when there is none.
  const std::string* Get(std::string_view section, std::string_view key) const;
  // Whether the section is there with a key.
  bool Present(std::string_view section) const;

 private:
  struct Parsed;
  BatchReading() = default;
  std::string path_;
  std::shared_ptr<const Parsed> parsed_;
};

// ----- [Files] ---------------------------------------------------------------------------

// "File0", "File1" ... up to the first missing key (or one reading "NotFound").
std::vector<std::string> ReadFileList(const BatchReading& batch);
std::vector<std::string> ReadFileList(const std::string& batchPath);
// The file's key `index` ("File%d"), nullopt when it ends the list.
std::optional<std::string> ReadFileEntry(const BatchReading& batch, int index);
std::optional<std::string> ReadFileEntry(const std::string& batchPath, int index);
// Rewrites [Files] whole: the section is removed, then File0.. written without gaps.
bool WriteFileList(const std::string& batchPath, const std::vector<std::string>& files);
// Appends every path not yet listed (exact comparison), in the given order.
bool AddFiles(const std::string& batchPath, const std::vector<std::string>& paths);
// Removes the entries at the given list positions (the file-removal dialog's OK). With an
// empty list the file stays as it was.
bool RemoveFiles(const std::string& batchPath, const std::vector<size_t>& positions);

// ----- [General] -------------------------------------------------------------------------

struct RunDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const RunDate&) const = default;
};
// "%d/%d/%d,%d:%d:%d".
std::string FormatRunDate(const RunDate& d);
// Splits at the slashes, the comma and the colons, a part without a number counting as 0;
// nullopt when the parts name no moment of the calendar (a year 0 or outside 1..9999,
// 30 February, hour 24 ...), as the scheduler reads the value.
std::optional<RunDate> ParseRunDate(std::string_view text);

// What the engine reads at every file (its defaults: handle automatically, no log).
struct EngineGeneral {
  bool hold = false;
  bool log = false;
  bool scheduled = false;
  bool deleteOriginals = false;
  std::string location;  // with a trailing separator when not empty
  std::string format;    // a format name, as written
};
EngineGeneral ReadEngineGeneral(const BatchReading& batch);
EngineGeneral ReadEngineGeneral(const std::string& batchPath);

// The editor's view of [General] (its defaults: hold for inspection).
struct EditorGeneral {
  bool automatic = false;
  bool log = false;
  bool folderBox = false;
  std::string folder;
  bool formatBox = false;
  std::string format;
  bool deleteOriginals = false;
  bool scheduleBox = false;
  RunDate runDate;
};
EditorGeneral ReadEditorGeneral(const std::string& batchPath);
// Replaces [General]: hold writes "HoldForQC" "1" alone; automatic writes the keys chosen.
bool WriteGeneral(const std::string& batchPath, const EditorGeneral& g);

// ----- processing sections ---------------------------------------------------------------

// The operations a batch file switches on, with their values (the engine's defaults for
// keys that are missing).
struct Recipe {
  bool threshold = false, despeckle = false, brightCont = false, bwPoint = false, noise = false,
       gamma = false, invert = false, mirror = false, palette = false, rotate = false, sharpen = false;
  BWThresholdRecord thresholdValues;
  DespeckleRecord despeckleValues;
  BrightContRecord brightContValues;
  BWPointRecord bwPointValues;
  DescreenRecord noiseValues;
  GammaRecord gammaValues;
  PaletteRecord paletteValues;
  Rotate90Record rotateValues;
  SharpenRecord sharpenValues;
  // Values of the batch file outside what their tool takes, brought into range as a tool's
  // settings file's are: per section, the log's words for each ("FixedThreshhold = 128 is out
  // of range: 100 is used").
  std::vector<std::pair<std::string, std::string>> corrected;
};
Recipe ReadRecipe(const BatchReading& batch);
Recipe ReadRecipe(const std::string& batchPath);

// The tool records a batch file's operations are written from.
struct ToolRecordSet {
  const BWThresholdRecord* threshold;
  const DespeckleRecord* despeckle;
  const BrightContRecord* brightCont;
  const BWPointRecord* bwPoint;
  const DescreenRecord* noise;
  const GammaRecord* gamma;
  const InvertRecord* invert;
  const MirrorRecord* mirror;
  const PaletteRecord* palette;
  const Rotate90Record* rotate;
  const SharpenRecord* sharpen;
  const EditorRecord* editor;
  const IndexRecord* index;
  // The records of a settings store.
  static ToolRecordSet Of(const SettingsStore& settings);
};
// Writes the section of every enabled tool with its record's values ("BinaryThreshold"
// only when the palette tool is on with mode 4).
bool WriteProcessingSections(const std::string& batchPath, const ToolRecordSet& tools);

// ----- save-as formats -------------------------------------------------------------------

// The output format a name selects for a source of `kind` (names compare without regard
// to case); nullopt when the name is not allowed for that kind.
std::optional<uint32_t> SaveAsFormatFor(int kind, std::string_view name);

// A new empty file "Qel...tmp" in `folder` for a batch file being made (the process-files
// command's batch, the editor's working copy); empty when the folder takes no new file.
std::string MakeWorkingBatchFile(const std::string& folder);

// ----- log and schedule files ------------------------------------------------------------

// The batch path with its extension replaced by ".log".
std::string LogPathFor(const std::string& batchPath);
// "<root>/Scheduled".
std::string ScheduledFolder(const std::string& root);
// The batch file's schedule file in "<root>/Scheduled": the one that names it already (its
// own "<name>.sch" first), else "<name>.sch" when that name is free, else the first free
// "<name> (2).sch", "<name> (3).sch" ...: a batch of the same name in another folder keeps
// its own schedule. Empty when no name is free.
std::string ScheduleFilePath(const std::string& root, const std::string& batchPath);
// Replaces the batch's schedule file (ScheduleFilePath) with one holding the batch path (no
// line end). The "Scheduled" folder is made for this user alone, and the schedule and the
// batch file lose any write access of others, which the scheduler would refuse.
bool WriteScheduleFile(const std::string& root, const std::string& batchPath);
// The end of a scheduled run: every schedule file naming the batch (whatever its name,
// so that none starts it again) and "processing.flg" go.
void EndScheduledRun(const std::string& root, const std::string& batchPath);
// Before each file of a batch the scheduler started: when "processing.flg" names this
// batch, it is rewritten to name this process and the entry about to be worked on
// ("<pid>\n<batch>\nFile<index>\n"), so that a scheduler finding this process gone
// knows the batch had begun and does not run it again from its start. False when the
// flag is missing, names another batch, or could not be written.
bool MarkScheduledEntry(const std::string& root, const std::string& batchPath, int index);

}  // namespace orb::batch
