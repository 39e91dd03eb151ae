#include "app/gui/OrbalonApp.h"

#include <wx/dialog.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/AppGlobals.h"
#include "app/FrameRules.h"
#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "app/gui/AboutDlg.h"
#include "common/gui/AppMessage.h"
#include "app/gui/EngineHostGui.h"
#include "app/gui/FileNameText.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/RecentFilesConfig.h"
#include "app/gui/Shutdown.h"
#include "app/gui/BatchCommands.h"
#include "common/gui/Resources.h"
#include "app/gui/ViewPropSheet.h"
#include "common/gui/WndWithToolTip.h"
#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "engine/Settings.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/TempNames.h"

COrbalonApp::COrbalonApp() = default;
COrbalonApp::~COrbalonApp() = default;

void COrbalonApp::FixedMessage(const wxString& text) {
  std::fprintf(stderr, "orbalon: %s\n", static_cast<const char*>(text.utf8_str()));
  std::fflush(stderr);
  wxMessageBox(text, "Orbalon", wxOK | wxICON_ERROR);
}

bool COrbalonApp::AskRunningInstance(const std::string& request) {
  // The running instance may still be starting: its socket appears at the end of its
  // start-up. Ask a few times before giving up.
  std::string path = orb::InstanceSocketPath(orb::SingleInstanceName());
  for (int attempt = 0; attempt < 30; ++attempt) {
    // Asked to end meanwhile: this process has nothing to save and ends now.
    if (orb::gui::ShutdownSignalled()) return false;
    if (orb::SendInstanceRequest(path, request, 2000)) return true;
    orb::DefaultClock().Sleep(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> COrbalonApp::CommandLineWords() const {
  // File names are bytes: the toolkit's conversion drops one that is not text, so its
  // words are put together with the raw arguments.
  std::vector<std::string> toolkit;
  for (int i = 0; i < argc; ++i) toolkit.emplace_back(argv[i].utf8_str());
  return orb::ProgramWords(orb::RawProcessArguments(), toolkit);
}

std::string COrbalonApp::HandOverRequest() const {
  CcmdInfo info;
  orb::ParseCommandLine(CommandLineWords(), info);
  if (info.m_strFileName.empty() || info.m_strFileName.find('\n') != std::string::npos) return orb::kRaiseRequest;
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(info.m_strFileName, ec);
  return (info.m_bBatch ? orb::kRunBatchRequest : orb::kOpenImageRequest) + (ec ? info.m_strFileName : whole.string());
}

bool COrbalonApp::OnInit() {
  SetAppName("Orbalon");
  CatchEndSignals();
  switch (CheckSingleInstance()) {
    case Instance::Unchecked: return false;
    case Instance::HandedOver: return true;
    case Instance::First: break;
  }
  orb::gui::InstallMessageTransport();
  orb::gui::InstallEngineHost();
  if (!SetUpFolders()) return false;
  LoadSettings();
  if (!LoadLanguageModule()) return false;
  g_szAppTitle = orb::LoadString(orb::res::IDS_APP_TITLE);
  MakeDocumentManager();
  ReadCommandLine();
  if (!MakeMainFrame()) return false;
  ShowMainFrame();
  TakeBatchesAndEndRequests();
  AnswerSecondStarts();
  m_saveSettingsAtExit = true;
  AfterTheLoopStarts();
  return true;
}

void COrbalonApp::CatchEndSignals() {
  // Asked to end (log-out, kill, Ctrl+C in a terminal, the terminal gone): close as the user
  // would, so the settings are saved. The signals are caught from main's start; one that
  // came during the start-up answers the boxes the start-up shows and ends the program
  // once its frame can close.
  m_modalDialogs = std::make_unique<orb::gui::ModalDialogs>();
  if (!orb::gui::InstallShutdownSignals([this] { BeginTermination(); }))
    std::fprintf(stderr, "orbalon: the end signals cannot be caught; ending the session may lose the settings\n");
}

COrbalonApp::Instance COrbalonApp::CheckSingleInstance() {
  // A running instance is asked to come to the front, and this process ends without reading
  // or writing any settings.
  m_instanceChecker = std::make_unique<wxSingleInstanceChecker>();
  wxString lockDir = wxString::FromUTF8(orb::InstanceSocketPath(orb::SingleInstanceName()));
  lockDir = lockDir.BeforeLast('/');
  if (!m_instanceChecker->Create(wxString::FromUTF8(orb::SingleInstanceName()) + ".lock", lockDir)) {
    FixedMessage("Unable to check for a running copy of the program.");
    return Instance::Unchecked;
  }
  if (!m_instanceChecker->IsAnotherRunning()) return Instance::First;
  // Ends at once without a window; the exit status says whether the running one heard. A
  // batch file on the command line is handed to the running one, which runs it when it is
  // free (raising it alone would lose the batch).
  m_exitCode = AskRunningInstance(HandOverRequest()) ? 0 : 1;
  m_exitAtOnce = true;
  return Instance::HandedOver;
}

bool COrbalonApp::SetUpFolders() {
  // The user folder and its images folder are made when missing.
  orb::SetUpProcessFolders();
  if (g_szProgramFolder.empty()) {
    FixedMessage("Unable to find the program folder.");
    return false;
  }
  // First run: the program folder's initial data becomes the user's data.
  if (orb::NeedsFirstRunCopy(g_szDataFolder)) orb::CopyInitialData(ProgramDataFolder(), g_szDataFolder);
  return true;
}

void COrbalonApp::LoadSettings() {
  m_saveRule = orb::LoadAllSettings(m_settings, g_szDataFolder);
  // Only the one running copy gets here: what killed earlier runs left behind goes now.
  orb::RemoveStaleTemporaries(m_settings);
}

bool COrbalonApp::LoadLanguageModule() {
  // From the program's data folder only, with English as the fallback.
  orb::LanguageChoice lang = orb::ChooseLanguageModule(ProgramDataFolder(), m_settings.misc.LanguageId);
  if (lang.usedFallback) {
    wxString text = wxString::Format(orb::kLanguageFallbackMessage, wxString::FromUTF8(lang.requestedName));
    std::fprintf(stderr, "orbalon: %s\n", static_cast<const char*>(text.utf8_str()));
    wxMessageBox(text, "Orbalon", wxOK);
  }
  wxString xrcError;
  if (!lang.module || !orb::gui::LoadXrcModule(*lang.module, &xrcError)) {
    FixedMessage(wxString::Format(orb::kNoEnglishModuleMessage,
                                  wxString::FromUTF8(orb::LanguageModuleFileName(orb::kEnglishLanguageId))));
    return false;
  }
  orb::SetCurrentLanguage(std::move(lang.module));
  orb::gui::ConfigureToolTips();
  return true;
}

void COrbalonApp::MakeDocumentManager() {
  // The recent files and the document template.
  m_docManager = new COrbalonDocManager(m_settings);
  m_docManager->SetMaxDocsOpen(1000);
  m_pDocTemplate = new wxDocTemplate(m_docManager, "Image", orb::gui::Str(orb::res::IDS_DOC_FILTER), "", "tif",
                                     "COrbalonDoc", "COrbalonView", CLASSINFO(COrbalonDoc),
                                     CLASSINFO(COrbalonView));
  m_recentFiles = orb::gui::LoadRecentFiles(orb::JoinPath(g_szDataFolder, orb::kRecentFilesFile));
}

void COrbalonApp::ReadCommandLine() {
  g_bBatchMode = 0;
  orb::ParseCommandLine(CommandLineWords(), m_cmdInfo);
  if (m_cmdInfo.m_bBatch) {
    g_bBatchMode = 1;
    g_szBatchFile = m_cmdInfo.m_strFileName;
  }
}

bool COrbalonApp::MakeMainFrame() {
  // Making the view sheet activates each of its pages, which records them in turn; the page
  // recorded before is restored afterwards.
  int activePage = m_settings.misc.ActiveViewPage;
  m_frame = CMainFrame::Create(m_docManager, wxString::FromUTF8(g_szAppTitle), m_settings);
  if (!m_frame) return false;
  m_frameRef = m_frame;
  SetTopWindow(m_frame);
  m_settings.misc.ActiveViewPage = activePage;
  m_frame->ViewSheet()->SetActivePage(orb::ClampViewPage(activePage));
  if (wxMenuBar* menus = m_frame->GetMenuBar()) {
    int fileMenu = menus->FindMenu("File");
    if (fileMenu != wxNOT_FOUND) {
      m_docManager->FileHistoryUseMenu(menus->GetMenu(fileMenu));
    }
  }
  m_docManager->FileHistoryLoad(*m_recentFiles.config);
  return true;
}

void COrbalonApp::ShowMainFrame() {
  m_frame->Show(true);
  m_frame->SetTitle(wxString::FromUTF8(g_szAppTitle));
  // A saved compact layout is applied once.
  if (m_settings.misc.ShowSettingsSheets == 0) {
    m_settings.misc.ShowSettingsSheets = 1;
    m_frame->ToggleCompactLayout();
  }
}

void COrbalonApp::TakeBatchesAndEndRequests() {
  if (orb::gui::BatchCommands* b = orb::gui::GetBatchCommands()) {
    b->SetStartCheck([this] { return !m_terminating && orb::gui::SafeToCloseFrame(*m_modalDialogs); });
    b->SetHandOverGate(
        [this] {
          std::lock_guard lock(m_handOverLock);
          m_takingBatches = false;
        },
        [this] {
          std::lock_guard lock(m_handOverLock);
          m_takingBatches = true;
        });
  }
  m_shutdown = std::make_unique<orb::gui::ShutdownDriver>(
      *m_modalDialogs, [this] { return orb::gui::SafeToCloseFrame(*m_modalDialogs); },
      [this] {
        wxWindow* frame = m_frameRef.get();
        if (frame && !frame->IsBeingDeleted()) frame->Close(true);
      });
  m_handOverTimer.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    std::vector<std::string> waiting;
    waiting.swap(m_handedOverImages);
    for (const std::string& image : waiting) OpenHandedOver(image);
  }, m_handOverTimer.GetId());
  // An end signal that came during the start-up: the frame closes once the loop runs.
  if (m_terminating) m_shutdown->Begin();
}

void COrbalonApp::AnswerSecondStarts() {
  // From here on a second start raises this window.
  std::string err;
  if (!m_instanceServer.StartAnswering(orb::InstanceSocketPath(orb::SingleInstanceName()),
                              [this](const std::string& request) {
                                if (request == orb::kRaiseRequest) {
                                  wxTheApp->CallAfter([] { static_cast<COrbalonApp*>(wxTheApp)->RaiseMainWindow(); });
                                } else if (request.rfind(orb::kOpenImageRequest, 0) == 0) {
                                  std::string image = request.substr(std::string(orb::kOpenImageRequest).size());
                                  wxTheApp->CallAfter([image] {
                                    auto* app = static_cast<COrbalonApp*>(wxTheApp);
                                    app->RaiseMainWindow();
                                    app->OpenHandedOver(image);
                                  });
                                } else if (request.rfind(orb::kRunBatchRequest, 0) == 0) {
                                  std::string batch = request.substr(std::string(orb::kRunBatchRequest).size());
                                  // Refused (no "ok") once the program has begun to end after
                                  // its scheduled run: the scheduler then starts it elsewhere.
                                  std::lock_guard lock(m_handOverLock);
                                  if (!m_takingBatches) return false;
                                  wxTheApp->CallAfter([batch] {
                                    if (orb::gui::BatchCommands* b = orb::gui::GetBatchCommands()) b->RunHandedOver(batch);
                                  });
                                }
                                return true;
                              },
                              &err)) {
    std::fprintf(stderr, "orbalon: a second start cannot reach this one: %s\n", err.c_str());
  }
}

void COrbalonApp::AfterTheLoopStarts() {
  // The About box and the file named on the command line, once the loop runs.
  bool about = m_settings.misc.ShowAboutBox != 0 && m_cmdInfo.m_bShowSplash;
  const std::string name = m_cmdInfo.m_strFileName;
  bool open = !name.empty() && !g_bBatchMode;
  CallAfter([this, about, open, name] {
    if (about) OnAppAbout();
    if (!open) return;
    OpenDocumentFile(orb::gui::FileNameText(name));
  });
  // Damaged lines of the recent files list were left out: said once the window stands.
  if (!m_recentFiles.damagedLines.empty()) {
    const std::string path = orb::JoinPath(g_szDataFolder, orb::kRecentFilesFile);
    const std::string lines = orb::LineNumbersText(m_recentFiles.damagedLines);
    CallAfter([this, path, lines] {
      if (m_terminating) return;
      orb::Notify(orb::gui::kMsgRecentFilesDamaged, orb::MessageIcon::Exclamation, {path, lines});
    });
  }
}

void COrbalonApp::BeginTermination() {
  m_terminating = true;
  orb::gui::SetSessionEnding(true);
  // A file still decoding stops at its next row.
  if (orb::HasStatus(orb::StatusBit::Opening)) CancelFlag.store(1);
  if (m_shutdown) {
    m_shutdown->Begin();
    return;
  }
  // Still starting (a box of the start-up's own is open): it is answered, later ones are
  // refused, and the driver begins once it is made.
  m_modalDialogs->SetRefusing(true);
  m_modalDialogs->CancelAll();
}

int COrbalonApp::OnRun() {
  if (m_exitAtOnce) return m_exitCode;
  return wxApp::OnRun();
}

int COrbalonApp::OnExit() {
  orb::gui::RemoveShutdownSignals();
  if (m_shutdown) m_shutdown->Stop();
  m_handOverTimer.Stop();
  m_instanceServer.Stop();
  if (m_saveSettingsAtExit) {
    // Saving the settings makes the data folder on a first run; the recent files go
    // beside them, and a failure there only loses that list, without a message box.
    orb::SaveAllSettings(m_settings, g_szDataFolder, m_saveRule);
    if (m_docManager && m_recentFiles.config && orb::EnsureFolder(g_szDataFolder)) {
      wxLogNull quiet;
      m_docManager->FileHistorySave(*m_recentFiles.config);
      orb::gui::SaveRecentFiles(m_recentFiles, orb::JoinPath(g_szDataFolder, orb::kRecentFilesFile));
    }
  }
  delete m_docManager;
  m_docManager = nullptr;
  // A clean end: the temporaries went with their owners, and their journal goes now.
  orb::EndTempJournal();
  orb::gui::UnloadXrcModule();
  return wxApp::OnExit();
}

int COrbalonApp::FilterEvent(wxEvent& event) {
  // Whether a mouse button is held anywhere in the program: the view's wait cursor.
  wxEventType t = event.GetEventType();
  if (event.IsKindOf(wxCLASSINFO(wxKeyEvent)) &&
      orb::gui::FilterPumpedKey(t, static_cast<wxKeyEvent&>(event).GetKeyCode()))
    return Event_Processed;
  if (t == wxEVT_LEFT_DOWN || t == wxEVT_RIGHT_DOWN)
    g_bMouseButtonDown = 1;
  else if (t == wxEVT_LEFT_UP || t == wxEVT_RIGHT_UP)
    g_bMouseButtonDown = 0;
  return Event_Skip;
}

wxDocument* COrbalonApp::OpenDocumentFile(const wxString& file) {
  if (!m_docManager) return nullptr;
  return m_docManager->CreateDocument(file, wxDOC_SILENT);
}

void COrbalonApp::OnAppAbout() {
  if (m_terminating) return;
  orb::gui::ShowAboutBox(m_frame, m_settings);
}

void COrbalonApp::OpenHandedOver(const std::string& path) {
  if (m_terminating || !m_frame) return;
  // A dialog's own loop or a running batch would have a document appear under them.
  if (!m_modalDialogs || !orb::gui::SafeToCloseFrame(*m_modalDialogs) || g_bBatchMode.load()) {
    m_handedOverImages.push_back(path);
    if (!m_handOverTimer.IsRunning()) m_handOverTimer.StartOnce(250);
    return;
  }
  // A name that is not UTF-8 text opens by its bytes, as the command line's does.
  OpenDocumentFile(orb::gui::FileNameText(path));
}

void COrbalonApp::RaiseMainWindow() {
  if (!m_frame) return;
  if (m_frame->IsIconized()) m_frame->Iconize(false);
  m_frame->Show(true);
  m_frame->Raise();
  if (wxWindow* modal = wxGetTopLevelParent(wxWindow::FindFocus())) modal->Raise();
}
