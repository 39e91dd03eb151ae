// The main frame: an MDI parent whose docked panes (wxAuiManager) hold the scan settings
// sheet at the top, the thumbnail dialog and the view options sheet at the left and the
// dialog bar with the layout button at the left edge; a status bar of three panes and a
// toolbar that shows only in the compact layout.
#pragma once

#include <chrono>

#include <wx/timer.h>

#include <wx/aui/framemanager.h>
#include <wx/docmdi.h>
#include <wx/dynlib.h>

#include <memory>
#include <thread>

#include "app/gui/FrameParts.h"
#include "app/gui/ToolDocumentHostGui.h"
#include "common/gui/AppMessage.h"
#include "engine/SettingsStore.h"
#include "scanner_library/trennic.h"
#include "scanning/kelvane/KelvaneConnection.h"

class CEventCallback;
class CKelvaneScanner;
class CScanPropSheet;
class CViewPropSheet;
class CViewThumbDlg;
class wxBitmapButton;
namespace orb {
class ScsiScanControl;
class ScannerFamilyOps;
namespace kelvane {
class KelvaneScanControl;
}
namespace gui {
class ModalAboveFrame;
class ScanHostGui;
}
}  // namespace orb

// The frame's docking: a docked pane keeps the size its dock was first given (a sash
// would change it); here a dock can also be given the height its window asks for anew.
class CFramePanes : public wxAuiManager {
 public:
  // The pane of `window` gets `height` as its least and best height, and its dock works
  // out its size again at the next Update (shrinking too).
  void SetPaneHeight(wxWindow* window, int height);
};

class CMainFrame : public CFrameParts {
 public:
  // Creates the frame and everything it holds (the creation sequence); nullptr when the
  // toolkit's frame creation fails. The frame reaches the settings records through
  // `settings` (the start-up's) and hands that store on to whatever it makes.
  static CMainFrame* Create(wxDocManager* manager, const wxString& title, orb::SettingsStore& settings);
  ~CMainFrame() override;

  // Flips between the layout with the sheets shown and the compact one (toolbar only).
  void ToggleCompactLayout();

  bool IdentifyScannerScsi();
  // Ends the look for the scanner that the frame's creation began (waiting for it, within
  // its network time-outs) and takes what it found into use, as its end would.
  void WaitForScannerSearch();
  // What the network peer did when it was looked for and could not be used (empty when it
  // did nothing worth saying).
  wxString PeerFaultText() const override;
  LookAgain LookForScannerAgain() override;
  // A resolution the new scanner lacks was replaced by the nearest it offers: said in the
  // status bar (and kept there until the bar is first written).
  void SayResolutionCarried(int before, int after);
  // Posts the first batch-run message (batch mode from the command line).
  void StartBatchRun();

  // The SCSI family's routines (MainFrameScsi.cpp): thin calls into the scan control.
  void StopScanScsi();
  bool IsPaperPresentScsi();
  void LoadObjectScsi(bool wait);
  void UnloadObjectScsi(bool wait);
  void ApplyPaperStaging();
  void ApplyPaperTransport();
  // Not part of this version: they say so in the status bar and return 0.
  int AlignScannerScsi();
  int ShowDiagnosticsScsi();
  int CalibrateScsi();
  CTrennic& Scanner() override { return m_scanner; }
  // The connection to a Kelvane-family scanner (MainFrameKelvane.cpp).
  CKelvaneScanner& Kelvane() { return *m_kelvane; }
  // The Kelvane family's scan run and its routines as the scan workflow calls them.
  orb::kelvane::KelvaneScanControl& KelvaneControl() override { return *m_kelvaneScan; }
  orb::ScannerFamilyOps* KelvaneFamily() override;
  orb::ScsiScanControl& ScsiControl() override { return *m_scsi; }
  // The SCSI family's routines as the scan workflow calls them.
  orb::ScannerFamilyOps* ScsiFamily() override;
  orb::gui::ScanHostGui& GuiScanHost() { return *m_scanHost; }
  // The settings records as the frame's thread owns them, and what the tools are given:
  // the active document and those settings.
  orb::SettingsStore& Settings() override { return m_settings; }
  orb::tools::ToolContext Tools() override { return orb::tools::ToolContext{m_toolHost, m_settings}; }

  CScanPropSheet* ScanSheet() const override { return m_scanSheet; }
  CViewPropSheet* ViewSheet() const override { return m_viewSheet; }
  CViewThumbDlg* ThumbDlg() const override { return m_dlgThumb; }
  CToolHostPage* ToolsPage() const override;
  COtherToolsPropPage* OtherToolsPage() const override;
  wxAuiManager& Panes() { return m_mgr; }
  wxBitmapButton* LayoutButton() const { return m_layoutButton; }
  bool MailAvailable() const { return !m_mailProgram.empty(); }
  const wxString& Vendor() const { return m_strVendor; }
  const wxString& Model() const override { return m_strModel; }
  const wxString& Firmware() const { return m_strFirmware; }
  // Names of the docked panes.
  static const char* const kPaneScanSheet;
  static const char* const kPaneThumbnail;
  static const char* const kPaneViewSheet;
  static const char* const kPaneDialogBar;

 private:
  CMainFrame(wxDocManager* manager, const wxString& title, orb::SettingsStore& settings);
  bool Build();
  void BuildStatusBar();
  void BuildPanes();
  void BuildToolBar();
  void BuildDialogBar();
  // Identifies the scanner (either family) and sets the scanner-present flag and the
  // family tag; true when a scanner was found.
  bool IdentifyScanner();
  // The look for the scanner: the Kelvane family's on a thread of its own (it may wait on a
  // network peer), posting kWmScannerSearchDone at its end; FinishScannerSearch takes its
  // result into use on the frame's thread, then looks for the SCSI family when it found none.
  void StartScannerSearch();
  bool FinishScannerSearch();
  void TakeIdentified(const orb::IdentifiedScanner& s);
  // Sets the scanner-present flag (and, without one, the family tag from the saved type).
  bool ScannerPresent(bool present);
  // After the look at the start: the tab, the scan pages and what a network peer did.
  void ScannerFound(bool present);
  void RefreshScanPages();
  void WriteScannerLine();
  void PlaceLayoutButton();
  // Gives the scan sheet's pane the height the sheet wants (`wanted`, its pages whole at
  // its width), at most half the frame's height: below that the sheet scrolls.
  void FitScanSheet(int wanted);
  void InitImagingLibrary();
  void OnAbout(wxCommandEvent& e);
  // Makes the scan host and control and lets the identification reach the scanner object
  // (first thing while the frame is built); ends a running scan and frees them.
  void InitScsi();
  void ShutdownScsi();
  void OnCloseScsi(wxCloseEvent& e);
  // Stops a running scan and waits for its threads without waiting on the GUI thread.
  void EndScanNow();
  // Makes the Kelvane connection and the button callback before identification; stops the
  // status poll and ends the button's registration before the frame goes.
  void InitKelvane();
  void ShutdownKelvane();
  // The connection object, its button callback, its scan control and the identification
  // that reaches them.
  void MakeKelvaneObjects();
  // Stops a running Kelvane scan and waits for its threads without waiting on the GUI thread.
  void EndKelvaneScanNow();

  orb::gui::MessageMap m_messages;
  std::unique_ptr<orb::gui::ModalAboveFrame> m_modalAbove;
  orb::SettingsStore& m_settings;
  ToolDocumentHostGui m_toolHost;
  std::unique_ptr<CKelvaneScanner> m_kelvane;
  std::unique_ptr<CEventCallback> m_eventCallback;
  std::unique_ptr<orb::kelvane::KelvaneScanControl> m_kelvaneScan;
  std::unique_ptr<orb::ScannerFamilyOps> m_kelvaneOps;
  std::thread m_searchThread;
  orb::kelvane::KelvaneSearch m_search;  // the thread's, read once it is joined
  orb::ScanSettingsRecord m_searchFrom;  // the settings as the search began
  orb::kelvane::PeerFaultMessage m_peerFault;
  static constexpr uint32_t kWmScannerSearchDone = WM_APP + 0x41;
  uint8_t m_bStopRequested = 0;
  wxString m_strVendor, m_strModel, m_strFirmware;
  bool m_scannerChanged = false;
  wxString m_resolutionNote;
  // The status bar during a scan: what has arrived of the planned length, and the rate.
  void OnScanStatusTick();
  wxTimer m_scanStatusTimer;
  wxString m_scanStatusShown;  // the last progress line written, empty when none
  std::chrono::steady_clock::time_point m_scanStatusStart;
  CFramePanes m_mgr;
  CScanPropSheet* m_scanSheet = nullptr;
  int m_scanSheetWanted = 0;
  CViewPropSheet* m_viewSheet = nullptr;
  CViewThumbDlg* m_dlgThumb = nullptr;
  wxWindow* m_dlgBar = nullptr;
  wxBitmapButton* m_layoutButton = nullptr;
  wxBitmap m_bmpCompact, m_bmpSheetsShown;
  wxString m_mailProgram;
  wxDynamicLibrary m_optionalLibrary;
  // The SCSI family: the scanner object, the host through which the scan reaches the
  // program, and the scan control over both.
  CTrennic m_scanner;
  std::unique_ptr<orb::gui::ScanHostGui> m_scanHost;
  std::unique_ptr<orb::ScsiScanControl> m_scsi;
  std::unique_ptr<orb::ScannerFamilyOps> m_scsiOps;
  bool m_installedScsiIdentification = false;
};
