// The batch commands of the main frame and the application: the batch-run message (one
// file per message), process files, new and open batch file, start the scheduler and the
// step to the next batch file, which also ends a scheduled run. Thin over app/batch/.
#pragma once

#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/BatchEngine.h"
#include "app/batch/BatchRun.h"
#include "engine/PumpCadence.h"

class COrbalonDoc;
class wxFrame;
class wxWindow;
class wxDocManager;

namespace orb::gui {

// Command numbers (menu ids through res::WxCommandId).
inline constexpr int kCmdProcessFiles = 40005;
inline constexpr int kCmdNewBatchFile = 40007;
inline constexpr int kCmdOpenBatchFile = 40009;
inline constexpr int kCmdStartScheduler = 40010;
inline constexpr int kCmdBatchNext = 32872;

// Strings of the batch commands.
inline constexpr int kStrHoldQuestion = 33091;
inline constexpr int kStrProcessFilesTitle = 36400;
inline constexpr int kStrProcessFilesFilter = 36401;
inline constexpr int kStrOpenBatchTitle = 36402;
inline constexpr int kStrBatchFilter = 36403;
inline constexpr int kStrProcessingFile = 36404;  // "%s"
inline constexpr int kStrHoldSave = 36405;
inline constexpr int kStrHoldDiscard = 36406;
inline constexpr int kStrHoldCaption = 36407;
inline constexpr int kStrProcessFilesFailed = 36408;
inline constexpr int kStrHoldSaveFailed = 36409;  // "%s"
// The end of a batch file's run, and the held image's place in it.
inline constexpr int kStrRunEnded = 36820;       // "%s" batch file, "%d" done, "%d" of, "%d" failed, "%d" deleted
inline constexpr int kStrRunLog = 36821;         // "%s": the log
inline constexpr int kStrRunNoneDone = 36822;    // "%d" files, "%s" why
inline constexpr int kStrWhyUnreadable = 36823;
inline constexpr int kStrWhyDiskFull = 36824;
inline constexpr int kStrWhyNotWritten = 36825;
inline constexpr int kStrHoldPlace = 36826;      // "%s" image, "%d" n, "%d" of N
inline constexpr int kStrRunEndedTitle = 36827;
inline constexpr int kStrRunDamaged = 36828;     // "%d" results of damaged sources
inline constexpr int kStrNotRunUntrusted = 36829;  // "%s" batch file, "%s" why

class BatchCommands {
 public:
  // The batch files are written from and edited over the records of `settings`.
  BatchCommands(wxFrame* frame, wxDocManager* docs, SettingsStore& settings);
  ~BatchCommands();
  BatchCommands(const BatchCommands&) = delete;
  BatchCommands& operator=(const BatchCommands&) = delete;

  // The handler of WM_RUN_BATCH_FILE: the next file of the running batch file.
  void OnRunBatchFile();
  // The step to the next batch file of the list (or the end of the run).
  void BatchNext();
  // The process-files command after its dialog and question.
  void ProcessFiles(const std::vector<std::string>& chosen, bool hold);
  // Starts the scheduler program beside this one, without waiting; nothing is said when it
  // is missing.
  void StartScheduler();

  // A batch file handed to this running program (by the scheduler, or by a second start
  // of the program with a batch file): run as soon as the program is free (no batch
  // running, no scan, nothing being opened, no dialog open), one at a time, in the order
  // they came; one already waiting or running is not taken twice. A scheduled one removes
  // its schedule files when it ends, but this program, which the user may be using, goes
  // on.
  void RunHandedOver(const std::string& batchFile);
  // What else must hold for a handed-over batch to start (the application: no dialog
  // open and the main loop at rest).
  void SetStartCheck(std::function<bool()> check) { startCheck_ = std::move(check); }
  // The application's hand-over channel: `close` stops taking handed-over batches (a batch
  // taken before has already been queued for RunHandedOver when it returns); `open` takes
  // them again.
  void SetHandOverGate(std::function<void()> close, std::function<void()> open) {
    closeHandOvers_ = std::move(close);
    openHandOvers_ = std::move(open);
  }

  // Hold mode: the inspected document's two answers.
  void SaveHeld();
  void DiscardHeld();
  bool Holding() const { return holding_; }

  const batch::BatchRun& Run() const { return run_; }
  // The note shown when a batch file's run ended (null before the first), and the bar of
  // the held image's answers (null before the first hold).
  wxWindow* EndNote() const;
  std::string EndNoteText() const { return endText_; }
  wxWindow* HoldBarWindow() const;

 private:
  void OnCommand(int command);
  void ProcessFilesCommand();
  void OpenBatchFileCommand();
  void PostNext();
  void Hold(const std::string& source, int index);
  // What one file of the batch came to, and what the batch file's run came to at its end.
  void Count(const batch::EntryReport& r);
  void ReportEnd(const std::string& batchFile);
  // Ends the run of a batch file with a run date that another user could have written:
  // nothing of it runs, and the note and the standard error say why.
  void RefuseUntrusted(const std::string& batchFile, const std::string& why);
  void ShowEndNote(const wxString& text);
  void CloseHeld(bool save);
  // The held document is still one of the program's (the user may have closed it).
  bool HeldStillOpen() const;
  void RefreshScanPage();
  bool FreeForHandedOver() const;
  void StartHandedOver();
  // The end of a program the scheduler started, once its batch is done: it ends unless a
  // batch was handed over meanwhile, which then runs.
  void EndScheduledProgram();

  wxFrame* frame_;
  SettingsStore& settings_;
  wxDocManager* docs_;
  batch::BatchRun run_;
  bool scheduled_ = false;
  class HoldBar;
  HoldBar* bar_ = nullptr;
  // A document is held for the user's answer; the document itself, null once it is gone
  // (the user may close it before answering).
  bool holding_ = false;
  wxWeakRef<COrbalonDoc> held_;
  std::vector<std::string> handedOver_;  // waiting to run
  bool runningHandedOver_ = false;
  std::function<bool()> startCheck_;
  std::function<void()> closeHandOvers_;
  std::function<void()> openHandOvers_;
  class RetryTimer;
  class DocumentView;
  // What an automatic run's document windows share from one file to the next.
  struct BatchScreen {
    std::optional<wxSize> pageMargin;  // the tabs beside a window's page; unknown before the first
    bool waitedForSize = false;        // the toolkit was waited for to size a first window
    PumpCadence paints;  // a document is painted at most as often as the toolkit runs in long work
  };
  BatchScreen screen_;
  std::unique_ptr<RetryTimer> retry_;
  struct Tally {
    // A result of a damaged source is neither done nor failed: it holds what could be read.
    int total = 0, done = 0, failed = 0, deleted = 0, unreadable = 0, diskFull = 0, damaged = 0;
  } tally_;
  batch::RunOutputs outputs_;  // the results the running batch file wrote so far
  bool stopLogged_ = false;     // the log says the run stopped
  class EndNoteDialog;
  // Owned by the window it belongs to (the frame, or a dialog open when it was made).
  wxWeakRef<wxDialog> note_;
  std::string endText_;
};

// The frame's batch commands (null before the frame installs them).
BatchCommands* InstallBatchCommands(wxFrame* frame, wxDocManager* docs, SettingsStore& settings);
void RemoveBatchCommands();
BatchCommands* GetBatchCommands();

}  // namespace orb::gui
