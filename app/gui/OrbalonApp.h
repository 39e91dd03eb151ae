// The application object: start-up (single instance, folders, first-run copy, settings,
// language module, recent files, document template, command line, main frame) and the
// saving of the settings when the program ends.
#pragma once

#include <wx/app.h>
#include <wx/docview.h>
#include <wx/snglinst.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "platform/InstanceChannel.h"
#include "app/Startup.h"
#include "app/gui/RecentFilesConfig.h"
#include "engine/SettingsStore.h"

class CMainFrame;
class wxFileConfig;
namespace orb::gui {
class ModalDialogs;
class ShutdownDriver;
}

class COrbalonApp : public wxApp {
 public:
  COrbalonApp();
  ~COrbalonApp() override;
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
  int FilterEvent(wxEvent& event) override;

  // Opens a file as a document (silently refused when it cannot be opened).
  wxDocument* OpenDocumentFile(const wxString& file);
  void OnAppAbout();
  // Brings the main window to the front, restored when minimised (a second start asks).
  void RaiseMainWindow();
  // Opens an image a second start handed over, as the command line's file opens, once no
  // dialog and no batch run is in the way.
  void OpenHandedOver(const std::string& path);

  const CcmdInfo& CommandLine() const { return m_cmdInfo; }

 private:
  // The start-up's steps, in order. The end signals are caught from here on.
  void CatchEndSignals();
  // One running copy: the first goes on; a second hands its command line to the first and
  // ends; a check that cannot be made ends the start (the user was told).
  enum class Instance { First, HandedOver, Unchecked };
  Instance CheckSingleInstance();
  // The process's folders and, on a first run, the user's data; false (told) without a
  // program folder.
  bool SetUpFolders();
  void LoadSettings();
  // The language module of the settings, else English; false (told) without either.
  bool LoadLanguageModule();
  void MakeDocumentManager();
  void ReadCommandLine();
  bool MakeMainFrame();
  void ShowMainFrame();
  // The batch commands' start check and hand-over gate, and the driver of an asked-for end.
  void TakeBatchesAndEndRequests();
  void AnswerSecondStarts();
  // The About box, the command line's file and what the start-up has to say, once the loop
  // runs.
  void AfterTheLoopStarts();

  // Shows a fixed text (no language module yet) and writes it to standard error.
  static void FixedMessage(const wxString& text);
  // The session asked the program to end: answer every open box, then close the frame.
  void BeginTermination();
  // A second start: sends the running instance the request, asking a few times.
  bool AskRunningInstance(const std::string& request);
  // What a second start asks of the running instance: to run the command line's batch
  // file, to open its image file, else to come to the front.
  std::string HandOverRequest() const;
  std::vector<std::string> CommandLineWords() const;

  wxDocTemplate* m_pDocTemplate = nullptr;
  CcmdInfo m_cmdInfo;
  std::unique_ptr<wxSingleInstanceChecker> m_instanceChecker;
  orb::InstanceServer m_instanceServer;
  // Whether handed-over batches are taken (a program the scheduler started stops taking them
  // as it ends); the lock orders the server's queueing of a batch against the closing.
  std::mutex m_handOverLock;
  bool m_takingBatches = true;
  wxDocManager* m_docManager = nullptr;
  orb::gui::RecentFilesConfig m_recentFiles;
  // The program's settings records as the start-up loads them and the frame's thread
  // reaches them: handed to the document manager and the frame, which hand them on. The
  // start-up alone asks the owner for the store of the process-wide records.
  orb::SettingsStore& m_settings = ProgramSettingsStore(orb::StartupKey{});
  CMainFrame* m_frame = nullptr;
  // Settings reach their files at exit only after a complete start-up.
  bool m_saveSettingsAtExit = false;
  // A second start: nothing runs, the process ends with m_exitCode.
  bool m_exitAtOnce = false;
  bool m_terminating = false;
  std::unique_ptr<orb::gui::ModalDialogs> m_modalDialogs;
  std::unique_ptr<orb::gui::ShutdownDriver> m_shutdown;
  // Images handed over while a dialog or a batch run was in the way, opened after it.
  std::vector<std::string> m_handedOverImages;
  wxTimer m_handOverTimer;
  wxWeakRef<wxWindow> m_frameRef;
  int m_exitCode = 0;
  orb::SettingsSaveRule m_saveRule;
};

wxDECLARE_APP(COrbalonApp);
