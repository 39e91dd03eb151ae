#include "app/gui/MainFrame.h"

#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/utils.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "common/AppGlobals.h"
#include "app/FrameRules.h"
#include "app/ViewInteraction.h"
#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "scanning/ScannerEntryPoints.h"
#include "app/gui/GtkLabels.h"
#include "app/gui/ModalAboveFrame.h"
#include "app/gui/FileOpen.h"
#include "app/gui/MainFrameCommands.h"
#include "app/gui/BatchCommands.h"
#include "common/gui/FolderChooserDlg.h"
#include "common/gui/Resources.h"
#include "app/gui/ScanHostGui.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewThumbDlg.h"
#include "engine/Settings.h"
#include "platform/imagemill/imagemill.h"
#include "engine/AppStatus.h"
#include "scanning/ScanProgress.h"
#include "scanning/kelvane/KelvaneConnection.h"
#include "scanning/ScsiScanControl.h"
#include "scanning/kelvane/EventCallback.h"
#include "scanning/kelvane/KelvaneScanControl.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "scanning/gui/ManualStitchDlg.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanSettingsPropPages.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tools/gui/sheet/ToolsPropPages.h"

namespace res = orb::res;

const char* const CMainFrame::kPaneScanSheet = "scanSheet";
const char* const CMainFrame::kPaneThumbnail = "thumbnail";
const char* const CMainFrame::kPaneViewSheet = "viewSheet";
const char* const CMainFrame::kPaneDialogBar = "dialogBar";

CMainFrame::CMainFrame(wxDocManager* manager, const wxString& title, orb::SettingsStore& settings)
    : CFrameParts(manager, nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(1200, 800),
                  wxDEFAULT_FRAME_STYLE | wxFRAME_NO_WINDOW_MENU),
      m_settings(settings) {
  // Published before any scanner object, page or thread exists that could post to it;
  // messages that arrive before the frame is complete wait in its queue.
  g_hMainFrame.store(orb::gui::HandleOf(this));
  orb::gui::SetMainWindow(this);
  m_messages.Attach(this);
  orb::gui::KeepLabelsUnselectedOnFocus();
  m_modalAbove = std::make_unique<orb::gui::ModalAboveFrame>();
}

CMainFrame* CMainFrame::Create(wxDocManager* manager, const wxString& title, orb::SettingsStore& settings) {
  auto* frame = new CMainFrame(manager, title, settings);
  if (!frame->GetHandle() || !frame->Build()) {
    frame->Destroy();
    return nullptr;
  }
  return frame;
}

bool CMainFrame::Build() {
  // The SCSI family's scanner object, its scan control and the scan's host, and the scan
  // workflow over them, exist before the scanner is identified: the identification
  // installed here reaches the frame's own scanner object.
  InitScsi();
  InitKelvane();
  orb::gui::MainFrameCommands* commands = orb::gui::InstallMainFrameCommands(this);
  orb::gui::InstallBatchCommands(this, GetDocumentManager(), m_settings);
  if (wxMenuBar* menus = wxXmlResource::Get()->LoadMenuBar(this, orb::gui::ResName(res::IDR_MAINFRAME)))
    SetMenuBar(menus);

  // The scanner is looked for beside the frame, which comes up meanwhile.
  StartScannerSearch();

  BuildStatusBar();
  m_scanStatusTimer.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnScanStatusTick(); }, m_scanStatusTimer.GetId());
  m_scanStatusTimer.Start(250);
  BuildPanes();
  Maximize(true);
  // Without a window manager (a bare X server) nothing maximises: take the screen.
  if (!IsMaximized()) SetSize(wxGetClientDisplayRect());
  BuildToolBar();
  BuildDialogBar();
  m_mgr.Update();
  PlaceLayoutButton();

  WriteScannerLine();
  if (g_bBatchMode) StartBatchRun();
  InitImagingLibrary();
  g_outputFormatListIds = {res::IDS_FORMATS_COLOR, res::IDS_FORMATS_PALETTE, res::IDS_FORMATS_GREY,
                           res::IDS_FORMATS_BW};
  // E-mail goes through the desktop's mail hand-over; without it the command stays off.
  m_mailProgram = wxString::FromUTF8(orb::FindProgramInPath("xdg-email"));
  // The optional library is only loaded and released.
  if (!g_szProgramFolder.empty()) {
    wxString optional = wxString::FromUTF8(ProgramLibraryFolder()) + "/libMorvast.so";
    if (wxFileExists(optional)) m_optionalLibrary.Load(optional, wxDL_DEFAULT | wxDL_QUIET);
  }

  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ToggleCompactLayout(); }, res::WxCommandId(res::ID_TOGGLE_LAYOUT));
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleCompactLayout(); }, res::IDC_LAYOUT_BUTTON);
  Bind(wxEVT_MENU, &CMainFrame::OnAbout, this, wxID_ABOUT);
  // The folder chooser of the settings pages opens over this window.
  orb::gui::InstallFolderChooser(this);
  commands->Attach();
  orb::gui::AcceptDroppedFiles(this, GetDocumentManager());
  return true;
}

// The pages go with the frame: while it is being deleted none is handed out.
CToolHostPage* CMainFrame::ToolsPage() const {
  if (!m_viewSheet || IsBeingDeleted()) return nullptr;
  return dynamic_cast<CToolHostPage*>(m_viewSheet->GetPage(orb::kPageTools));
}

COtherToolsPropPage* CMainFrame::OtherToolsPage() const {
  if (!m_viewSheet || IsBeingDeleted()) return nullptr;
  return dynamic_cast<COtherToolsPropPage*>(m_viewSheet->GetPage(orb::kPageOtherTools));
}

CMainFrame::~CMainFrame() {
  orb::gui::RemoveBatchCommands();
  ShutdownKelvane();
  orb::gui::RemoveFolderChooser();
  ShutdownScsi();
  orb::WindowHandle self = orb::gui::HandleOf(this);
  g_hMainFrame.compare_exchange_strong(self, nullptr);
  if (orb::gui::MainWindow() == this) orb::gui::SetMainWindow(nullptr);
  if (m_optionalLibrary.IsLoaded()) m_optionalLibrary.Unload();
  m_mgr.UnInit();
}

bool CMainFrame::IdentifyScanner() {
  StartScannerSearch();
  return FinishScannerSearch();
}

bool CMainFrame::ScannerPresent(bool present) {
  g_bScannerPresent = present ? 1 : 0;
  if (!present)
    g_scanFamilyTag = orb::FamilyTagFromSaved(static_cast<int8_t>(m_settings.scan.StoredScannerType & 0xFF),
                                              static_cast<uint8_t>(m_settings.scan.StoredSubType & 0xFF),
                                              g_scanFamilyTag);
  return present;
}

void CMainFrame::ScannerFound(bool present) {
  WriteScannerLine();
  RefreshScanPages();
  // A network peer that answered, but not as a scanner does, is said (nothing found at all
  // is not: the tab says it).
  if (!present && m_peerFault.stringId && m_scanHost) {
    std::vector<orb::MessageArg> args(m_peerFault.args.begin(), m_peerFault.args.end());
    m_scanHost->ShowMessage(m_peerFault.stringId, orb::MessageIcon::Exclamation, args);
  }
}

void CMainFrame::RefreshScanPages() {
  // The pages show what the scanner offers (resolutions, modes, the Scan button).
  for (int i = 0; m_scanSheet && i < CScanPropSheet::kPageCount; ++i) {
    wxWindow* page = m_scanSheet->GetPage(i);
    if (auto* output = dynamic_cast<CScanToolsPropPage*>(page)) output->OnSetActive();
    else if (auto* settings = dynamic_cast<orb::gui::SettingsPageView*>(page)) settings->OnSetActive();
  }
}

CMainFrame::LookAgain CMainFrame::LookForScannerAgain() {
  // The scanner objects belong to a scan, a paper move or the stitch dialog while they run;
  // the user's settings are the stitch dialog's test settings while it is open.
  const uint32_t status = AppStatus.load();
  if (orb::ScanStateOf(status) != orb::ScanState::Idle || orb::HasStatus(status, orb::StatusBit::MediumMoving) ||
      CManualStitchDlg::Current())
    return LookAgain::Busy;
  wxBusyCursor wait;
  // A Kelvane scanner is connected through new objects, as at the start: nothing of the
  // old connection (its status poll, its button's registration, what it learnt of its
  // scanner) is carried over. The SCSI family's scanner object opens its device anew.
  ShutdownKelvane();
  MakeKelvaneObjects();
  m_strVendor.clear();
  m_strModel.clear();
  m_strFirmware.clear();
  m_scannerChanged = false;
  const bool present = IdentifyScanner();
  WriteScannerLine();
  RefreshScanPages();
  return present ? LookAgain::Found : LookAgain::NotFound;
}

void CMainFrame::TakeIdentified(const orb::IdentifiedScanner& s) {
  m_strVendor = wxString::FromUTF8(s.vendor);
  m_strModel = wxString::FromUTF8(s.model);
  m_strFirmware = wxString::FromUTF8(s.firmware);
  m_scannerChanged = s.changed;
  SayResolutionCarried(s.resolutionBefore, s.resolutionAfter);
}

void CMainFrame::SayResolutionCarried(int before, int after) {
  if (before == after || before <= 0) return;
  // Said where it does not stop the start: the status bar.
  const wxString text = wxString::Format(orb::gui::Str(res::IDS_RESOLUTION_CARRIED), before, after);
  if (wxStatusBar* bar = GetStatusBar()) bar->SetStatusText(text, 0);
  m_resolutionNote = text;
}

bool CMainFrame::IdentifyScannerScsi() {
  orb::IdentifiedScanner s;
  if (!orb::GetScanningEntryPoints().identifyScsi(&s)) return false;
  TakeIdentified(s);
  return true;
}

void CMainFrame::OnScanStatusTick() {
  wxStatusBar* bar = GetStatusBar();
  if (!bar) return;
  if (!orb::IsScanning()) {
    // Back to "Ready", unless the scan's end put its own word there.
    if (!m_scanStatusShown.empty() && bar->GetStatusText(0) == m_scanStatusShown)
      bar->SetStatusText(orb::gui::Str(res::IDS_STATUS_READY), 0);
    m_scanStatusShown.clear();
    return;
  }
  if (m_scanStatusShown.empty()) m_scanStatusStart = std::chrono::steady_clock::now();
  orb::ScanProgressFigures f;
  if (m_settings.scan.ScannerType == orb::kelvane::kScannerTypeKelvane) {
    if (!m_kelvaneScan) return;
    f.lines = m_kelvaneScan->LinesReceived();
    f.planned = m_kelvaneScan->LastPlan().scan.heightPx;
    f.yDpi = m_kelvaneScan->LastPlan().scan.yDpi;
  } else {
    if (!m_scsi) return;
    f.lines = m_scsi->LinesReceived();
    f.planned = m_scsi->LastPlan().heightPx;
    f.yDpi = m_scsi->LastPlan().yDpi;
  }
  f.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_scanStatusStart).count();
  f.lengthUnit = m_settings.misc.LengthUnit;
  const std::string pattern(orb::gui::Str(orb::ScanProgressStringId(f)).utf8_str());
  m_scanStatusShown = wxString::FromUTF8(orb::ScanProgressText(pattern, f));
  bar->SetStatusText(m_scanStatusShown, 0);
}

void CMainFrame::StartBatchRun() { orb::PostAppMessage(orb::gui::HandleOf(this), WM_RUN_BATCH_FILE); }

namespace {

// The frame's status bar. While a batch runs, a text set for the next file shows with the
// toolkit's next turn (the work lets it run every few tens of milliseconds) instead of
// having the whole window drawn at once for it, twice a file.
class FrameStatusBar final : public wxStatusBar {
 public:
  using wxStatusBar::wxStatusBar;

 protected:
  void DoUpdateStatusText(int number) override {
    if (!g_bBatchMode.load()) {
      wxStatusBar::DoUpdateStatusText(number);
      return;
    }
    wxRect field;
    if (GetFieldRect(number, field)) Refresh(true, &field);
  }
};

}  // namespace

void CMainFrame::BuildStatusBar() {
  wxStatusBar* bar = new FrameStatusBar(this, wxID_ANY);
  bar->SetFieldsCount(3);
  SetStatusBar(bar);
  wxString ind1 = orb::gui::Str(res::IDS_INDICATOR_1), ind2 = orb::gui::Str(res::IDS_INDICATOR_2);
  // Wide enough for the longest readouts the view writes there, not only their labels.
  const wxString longestPosition = wxString::FromUTF8(
      orb::PositionReadout(orb::LoadString(res::IDS_INDICATOR_1), orb::Point{999999, 999999}));
  const wxString longestPixel = wxString::FromUTF8(
      orb::PixelReadout(orb::LoadString(res::IDS_INDICATOR_2), ColourBytes{255, 255, 255}));
  int widths[3] = {-1, std::max(bar->GetTextExtent(ind1).x, bar->GetTextExtent(longestPosition).x) + 24,
                   std::max(bar->GetTextExtent(ind2).x, bar->GetTextExtent(longestPixel).x) + 24};
  bar->SetStatusWidths(3, widths);
  bar->SetStatusText(m_resolutionNote.empty() ? orb::gui::Str(res::IDS_STATUS_READY) : m_resolutionNote, 0);
  bar->SetStatusText(ind1, 1);
  bar->SetStatusText(ind2, 2);
}

void CMainFrame::BuildPanes() {
  m_mgr.SetManagedWindow(this);
  m_mgr.AddPane(GetClientWindow(), wxAuiPaneInfo().Name("documents").CenterPane());

  m_scanSheet = new CScanPropSheet(this);
  m_mgr.AddPane(m_scanSheet, wxAuiPaneInfo()
                                 .Name(kPaneScanSheet)
                                 .Caption(orb::gui::Str(res::IDS_PANE_SCAN))
                                 .Top()
                                 .Layer(0)
                                 .CaptionVisible(false)
                                 .Gripper(false)
                                 .CloseButton(false)
                                 .Floatable(false)
                                 .MinSize(wxSize(-1, m_scanSheet->GetBestSize().y))
                                 .BestSize(wxSize(-1, m_scanSheet->GetBestSize().y)));
  // The sheet's groups wrap to its width, which the frame's width sets: the pane's height
  // follows (after the layout that changed it).
  m_scanSheet->SetHeightWanted([this](int height) { CallAfter([this, height] { FitScanSheet(height); }); });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    if (m_scanSheetWanted > 0) CallAfter([this] { FitScanSheet(m_scanSheetWanted); });
    e.Skip();
  });

  m_viewSheet = new CViewPropSheet(this, Tools());
  m_dlgThumb = new CViewThumbDlg(this, m_settings);
  int width = m_viewSheet->SheetWidth();
  m_mgr.AddPane(m_dlgThumb, wxAuiPaneInfo()
                                .Name(kPaneThumbnail)
                                .Caption(orb::gui::Str(res::IDS_PANE_THUMBNAIL))
                                .Left()
                                .Layer(1)
                                .Position(0)
                                .CaptionVisible(false)
                                .Gripper(false)
                                .CloseButton(false)
                                .Floatable(false)
                                .BestSize(wxSize(width, m_dlgThumb->GetBestSize().y)));
  m_mgr.AddPane(m_viewSheet, wxAuiPaneInfo()
                                 .Name(kPaneViewSheet)
                                 .Caption(orb::gui::Str(res::IDS_PANE_VIEW_OPTIONS))
                                 .Left()
                                 .Layer(1)
                                 .Position(1)
                                 .CaptionVisible(false)
                                 .Gripper(false)
                                 .CloseButton(false)
                                 .Floatable(false)
                                 .MinSize(wxSize(width, -1))
                                 .BestSize(wxSize(width, 400)));
}

void CFramePanes::SetPaneHeight(wxWindow* window, int height) {
  wxAuiPaneInfo& pane = GetPane(window);
  if (!pane.IsOk()) return;
  pane.MinSize(wxSize(-1, height)).BestSize(wxSize(-1, height));
  // A dock of size 0 takes its panes' best size again (it never shrinks by itself).
  for (size_t i = 0; i < m_docks.GetCount(); ++i) {
    wxAuiDockInfo& dock = m_docks.Item(i);
    if (dock.dock_direction == pane.dock_direction && dock.dock_layer == pane.dock_layer &&
        dock.dock_row == pane.dock_row)
      dock.size = 0;
  }
}

void CMainFrame::FitScanSheet(int wanted) {
  m_scanSheetWanted = wanted;
  if (!m_scanSheet) return;
  const int height = std::min(wanted, std::max(GetClientSize().y / 2, 1));
  const wxAuiPaneInfo& pane = m_mgr.GetPane(m_scanSheet);
  if (!pane.IsOk() || (pane.min_size.y == height && pane.best_size.y == height && m_scanSheet->GetSize().y == height))
    return;
  m_mgr.SetPaneHeight(m_scanSheet, height);
  m_mgr.Update();
}

void CMainFrame::BuildToolBar() {
  // The toolbar is made hidden: the frame always starts with the sheets shown.
  wxToolBar* bar = wxXmlResource::Get()->LoadToolBar(this, orb::gui::ResName(res::IDR_TOOLBAR));
  if (bar) {
    SetToolBar(bar);
    bar->Hide();
  }
}

void CMainFrame::BuildDialogBar() {
  m_bmpCompact = orb::gui::ModuleBitmap(res::IDB_LAYOUT_COMPACT);
  m_bmpSheetsShown = orb::gui::ModuleBitmap(res::IDB_LAYOUT_SHEETS);
  m_dlgBar = orb::gui::LoadPanel(this, res::IDD_DIALOGBAR);
  if (!m_dlgBar) m_dlgBar = new wxPanel(this);
  m_layoutButton = dynamic_cast<wxBitmapButton*>(m_dlgBar->FindWindow(res::IDC_LAYOUT_BUTTON));
  if (!m_layoutButton) {
    m_layoutButton = new wxBitmapButton(m_dlgBar, res::IDC_LAYOUT_BUTTON, m_bmpSheetsShown);
  } else if (m_bmpSheetsShown.IsOk()) {
    m_layoutButton->SetBitmap(m_bmpSheetsShown);
  }
  orb::gui::ApplyToolTips(m_dlgBar, m_settings.misc.TooltipMode);
  int w = m_dlgBar->GetBestSize().x;
  m_mgr.AddPane(m_dlgBar, wxAuiPaneInfo()
                              .Name(kPaneDialogBar)
                              .Left()
                              .Layer(2)
                              .CaptionVisible(false)
                              .Gripper(false)
                              .CloseButton(false)
                              .Floatable(false)
                              .Resizable(false)
                              .MinSize(wxSize(w, -1))
                              .BestSize(wxSize(w, -1)));
}

void CMainFrame::PlaceLayoutButton() {
  // The bar's sizer stretches the button over the height of the left side.
  if (m_dlgBar) m_dlgBar->Layout();
}

void CMainFrame::WriteScannerLine() {
  std::string caption = orb::ScannerTabCaption(
      g_bScannerPresent != 0, orb::LoadString(res::IDS_SCANNER_TAB), std::string(m_strModel.utf8_str()),
      std::string(m_strFirmware.utf8_str()),
      orb::LoadString(m_searchThread.joinable() ? res::IDS_LOOKING_FOR_SCANNER : res::IDS_NO_SCANNER));
  if (g_bScannerPresent &&
      (m_scannerChanged || orb::ScannerChanged(m_settings.scan.ScannerType, m_settings.scan.ScannerSubType,
                                               m_settings.scan.StoredScannerType, m_settings.scan.StoredSubType))) {
    orb::SetTextField(m_settings.misc.PresetName, "_FactoryDefaults");
    orb::PostAppMessage(orb::gui::HandleOf(this), WM_LOAD_PRESET);
    SaveScanData(m_settings.scan);
  }
  m_scanSheet->SetTabCaption(0, wxString::FromUTF8(caption));
}

void CMainFrame::InitImagingLibrary() {
  int rc = IM_Init();
  if (rc != 0)
    wxMessageBox(wxString::Format(orb::gui::Str(res::IDS_IMAGING_INIT_FAILED), rc), g_szAppTitle,
                 wxOK | wxICON_EXCLAMATION, this);
}

void CMainFrame::ToggleCompactLayout() {
  m_settings.misc.ShowSettingsSheets = m_settings.misc.ShowSettingsSheets ? 0 : 1;
  bool shown = m_settings.misc.ShowSettingsSheets != 0;
  m_mgr.GetPane(kPaneScanSheet).Show(shown);
  m_mgr.GetPane(kPaneThumbnail).Show(shown);
  m_mgr.GetPane(kPaneViewSheet).Show(shown);
  if (m_layoutButton) {
    const wxBitmap& bmp = shown ? m_bmpSheetsShown : m_bmpCompact;
    if (bmp.IsOk()) m_layoutButton->SetBitmap(bmp);
  }
  if (wxToolBar* bar = GetToolBar()) bar->Show(!shown);
  SendSizeEvent();
  m_mgr.Update();
  PlaceLayoutButton();
  if (shown) m_viewSheet->SetFocus();
  Tile(wxVERTICAL);
}

void CMainFrame::OnAbout(wxCommandEvent&) {
  wxDialog dlg;
  if (wxXmlResource::Get()->LoadDialog(&dlg, this, orb::gui::ResName(res::IDD_ABOUTBOX))) dlg.ShowModal();
}
