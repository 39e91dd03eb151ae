// The batch engine's work on one file, without a display: open the source, stream it once
// through the operations its batch file switches on (the apply pipeline, in the in-scan
// chain's order), convert and rotate it when asked, then save it (over the source, or in a
// folder and format), delete the source when asked and safe, and say in the log what
// really happened. The frame steps through a batch one file per message on top of this;
// tests and the benchmark run whole batches with RunBatch.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/batch/BatchFile.h"
#include "engine/ImageState.h"
#include "tools/ApplyPipeline.h"

namespace orb::batch {

// Where the engine's log lines go (none: no log is written).
class IBatchLog {
 public:
  virtual ~IBatchLog() = default;
  virtual void Write(std::string_view text) = 0;
};

// The batch log beside the batch file, opened for appending for one file's entries. A
// symbolic link, a pipe or a device at the log's name is not opened: appending through it
// would write into whatever file the link names.
class FileBatchLog final : public IBatchLog {
 public:
  explicit FileBatchLog(const std::string& path);
  ~FileBatchLog() override;
  FileBatchLog(const FileBatchLog&) = delete;
  FileBatchLog& operator=(const FileBatchLog&) = delete;
  bool IsOpen() const { return file_ != nullptr; }
  // The name is taken by something that is not a plain file (a link among them).
  bool Refused() const { return refused_; }
  void Write(std::string_view text) override;

 private:
  std::FILE* file_ = nullptr;
  bool refused_ = false;
};


// Opens a source as the first version of a chain of its own; null (after the log line, or
// the message when there is no log) when it cannot be read.
ImageState* OpenBatchSource(const std::string& path, IBatchLog* log);
// Opens a source into `first`, the first record of a chain (a new document's); false
// (after the log line, or the message when there is no log) when it cannot be read.
bool ProbeBatchSource(ImageState* first, const std::string& path, IBatchLog* log);

// Where a run shows each file while it works on it (the frame: a new document per file,
// whose view draws the result's lines as the pass writes them). Without one the engine
// works on records of its own, unseen.
class IBatchView {
 public:
  virtual ~IBatchView() = default;
  // The first record of a new empty document for the source, shown in its view; null when
  // none could be made (the file is then worked on unseen).
  virtual ImageState* Open(const std::string& source) = 0;
  // What the pass over the lines reports to: it draws them as they are written.
  virtual tools::ApplyProgressFactory Progress() = 0;
  // The document's working version is now `working`; `drawn` when the pass drew it to its
  // end already (otherwise the view draws it whole).
  virtual void Show(ImageState* working, bool drawn) = 0;
  // The file is done: the document closes, its chain with it (the later versions' files
  // are already gone).
  virtual void Close() = 0;
  // The program is ending: the file is left as it is, from the next step on.
  virtual bool Stopping() { return false; }
};

struct RecipeResult {
  ImageState* working = nullptr;  // the newest version (the first when nothing ran)
  ImageState* drawn = nullptr;    // the version the pass reported line by line, if any
  bool error = false;             // an operation failed or could not be done
  bool cancelled = false;         // Esc, a full disk or a failed pass: nothing to save
  bool noRoom = false;            // the disk was full
};
// Runs the recipe over `first` (the opened source); the pass over the lines reports to
// `progress` when given. What the program's settings still decide (the kind of a black and
// white result) comes from `settings`, the caller's store.
RecipeResult ApplyRecipe(ImageState* first, const Recipe& recipe, const SettingsStore& settings, IBatchLog* log,
                         const tools::ApplyProgressFactory& progress = {});

// Cancelled: Esc; Stopped: the program was ending.
enum class EntryOutcome { End, Unreadable, Cancelled, Stopped, Failed, Held, SavedOver, SavedAs };
// Why a file was not done.
enum class FailCause { None, Unreadable, DiskFull, NotWritten, Damaged };
struct EntryReport {
  EntryOutcome outcome = EntryOutcome::End;
  FailCause cause = FailCause::None;
  std::string source;
  std::string output;
  bool sourceDeleted = false;
  bool damaged = false;  // the source could not be read whole: what was saved is what could be read
};

// A result an earlier run of the same batch file wrote, as its log names it: the output
// and the source it was made from.
struct LoggedResult {
  std::string output;
  std::string source;
};
// The results the log at `logPath` says were saved, with their sources, in the log's
// order; none when there is no log or it cannot be read.
std::vector<LoggedResult> ReadLoggedResults(const std::string& logPath);

// Files by name and by identity, indexed once: whether a path names one of them is answered
// from the index and one look at the path itself, however many there are. A name is known
// by its spelling (made absolute and plain) and, when a file was there as it was added, by
// that file's device and inode, so another spelling of the same file (a link, "..") is
// known too.
class FileSet {
 public:
  FileSet() = default;
  explicit FileSet(const std::vector<std::string>& paths);
  void Add(const std::string& path);
  // Whether `path` names one of the files; `there` is what a stat of path found (null: no
  // file there).
  bool Holds(const std::string& path, const struct stat* there) const;

 private:
  std::unordered_set<std::string> names_;
  std::set<std::pair<uint64_t, uint64_t>> ids_;
};

// What a result of a run may and may not be written over: the results the run wrote before
// and the sources of its [Files] list (still there, or not yet processed) never; a file
// there is never either, unless it is the result an earlier run of the same batch file
// made of the same source (`earlier`, from the log: a run again replaces its own results).
// Built once for a run (the list and the log are read at its start); a result written is
// added to it.
class TakenNames {
 public:
  TakenNames() = default;
  TakenNames(const std::vector<std::string>& written, const std::vector<std::string>& sources,
             const std::vector<LoggedResult>& earlier);
  void AddWritten(const std::string& path) { written_.Add(path); }
  const FileSet& written() const { return written_; }
  const FileSet& sources() const { return sources_; }
  // Whether `path` is the result an earlier run made of `source`.
  bool EarlierResultOf(const std::string& path, const std::string& source) const;

 private:
  FileSet written_, sources_;
  std::unordered_map<std::string, std::vector<std::string>> earlier_;  // source: its results
};
// Why a result did not take the name it was given.
enum class NameTaken { No, Written, Source, OtherFile };
// Where the result named `wanted` goes: `wanted` itself when it is free, the source's own
// file, or this source's result of an earlier run; else the first of wanted's name with
// "_2", "_3", ... before its extension that is free in the same way. `why` (when given)
// says why wanted was not taken.
std::string FreeResultName(const std::string& wanted, const std::string& source, const TakenNames& taken,
                           NameTaken* why = nullptr);

// Saves `working` as [General] asks, then deletes the source when asked and safe. The
// result's qualities and TIFF texts, and the values of the filters still owed on the way
// out, are those of `settings`. A result goes over no file but its source's own or one
// `taken` allows (without it, no file there at all); a save stopped by Esc or the end
// signal comes back Cancelled, with nothing written and nothing logged.
EntryReport SaveBatchResult(ImageState* first, ImageState* working, const EngineGeneral& general, bool error,
                            const SettingsStore& settings, IBatchLog* log, const TakenNames* taken = nullptr);

// One whole file of a batch (hold: processed, then nothing saved). The log header and
// the blank line after the file's entries are written here.
EntryReport ProcessBatchEntry(const std::string& source, const EngineGeneral& general, const Recipe& recipe,
                              const SettingsStore& settings, IBatchLog* log, IBatchView* view = nullptr,
                              const TakenNames* taken = nullptr);

// The date and time of a log entry's header: "MM/DD/YY - HH:MM:SS".
std::string LogStamp();

// One run of a batch file: the file as the run read it at its start, the results the run
// has written so far, and those its earlier runs wrote (read from its log once, before the
// run's first file).
struct RunOutputs {
  std::optional<BatchReading> reading;
  bool changeLogged = false;  // the log said the file changed during the run
  std::vector<std::string> written;
  // The names no result of the run may take, built at its first step.
  std::optional<TakenNames> taken;
};
// The run's reading of `batchPath`, read at the run's first call for that path: every file
// of the run goes by it, a batch file changed during the run included. A call for another
// path reads that file (the reading held is of one path only).
const BatchReading& RunReading(RunOutputs& run, const std::string& batchPath);

// The file `index` of a batch, as one message of the frame handles it: takes [General],
// the entry and the sections from the run's reading (a step without a run reads the file
// for itself), writes the log when asked; the log says once when the file was changed
// since the run read it. End when the list is done.
// No result goes over a file of its list, nor over a file there that no earlier run of the
// batch file made of the same source (its log says which). With `outputs`, the run's
// results so far are kept from each other too, and the result written is added.
EntryReport RunBatchStep(const std::string& batchPath, int index, const SettingsStore& settings,
                         IBatchView* view = nullptr, RunOutputs* outputs = nullptr);
// The run was stopped (the program is ending) before the file `index`: said in the log
// when the batch writes one.
void LogRunStopped(const BatchReading& batch, int index);

// Every file of a batch in turn, one step each (held results are not saved).
// Saved counts whole results only: a result of a damaged source is counted apart.
struct BatchSummary {
  int files = 0, saved = 0, skipped = 0, failed = 0, damaged = 0;
};
BatchSummary RunBatch(const std::string& batchPath, const SettingsStore& settings);

}  // namespace orb::batch
