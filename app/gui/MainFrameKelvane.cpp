// The frame's connection to a Kelvane-family scanner: made before the scanner is looked for,
// which happens on a thread of its own beside the frame (a network scanner that answers
// slowly or not at all holds neither the window nor the instance channel); what it found is
// taken into use on the frame's thread; the scan button's command, posted by the status poll
// or the button callback from their own threads, arrives here as a private message and runs
// as the menu command. The family's scan run goes through the frame's scan host, like the
// SCSI family's. Scan, button registration and poll are ended before the frame goes.
#include "app/gui/MainFrame.h"

#include <cstring>

#include "app/MessageText.h"
#include "app/gui/ScanHostGui.h"
#include "common/LanguageModule.h"
#include "common/AppGlobals.h"
#include "common/ResourceIds.h"
#include "scanning/kelvane/EventCallback.h"
#include "scanning/kelvane/KelvaneConnection.h"
#include "scanning/kelvane/KelvaneScanControl.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "tools/transform/Split.h"

void CMainFrame::InitKelvane() {
  if (m_kelvane) return;
  MakeKelvaneObjects();
  m_messages.On(orb::kelvane::kWmCommand, [this](uintptr_t command, intptr_t) -> intptr_t {
    wxCommandEvent e(wxEVT_MENU, orb::res::WxCommandId(static_cast<int>(command)));
    e.SetEventObject(this);
    ProcessWindowEvent(e);
    return 0;
  });
  // The look for the scanner has ended: what it found is taken into use here.
  m_messages.On(kWmScannerSearchDone, [this](uintptr_t, intptr_t) -> intptr_t {
    if (m_searchThread.joinable()) ScannerFound(FinishScannerSearch());
    return 0;
  });
  // The network scanner's connection was found lost: said once; the next scan connects again.
  m_messages.On(orb::kelvane::kWmConnectionLost, [this](uintptr_t, intptr_t) -> intptr_t {
    if (m_scanHost && m_kelvane)
      m_scanHost->ShowMessage(orb::kelvane::kStrConnectionLost, orb::MessageIcon::Exclamation,
                              {m_kelvane->NetworkAddress(), m_kelvane->NetworkPort()});
    return 0;
  });
  // The scan writes into a document that closes with the frame: it ends first.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (m_kelvaneScan && m_kelvaneScan->Scanning()) {
      EndKelvaneScanNow();
      m_scanHost->SetDetached(false);
      // What the scan asked for at its end is done while its document is still there.
      m_scanHost->Flush();
    }
    e.Skip();
  });
}

orb::ScannerFamilyOps* CMainFrame::KelvaneFamily() { return m_kelvaneOps.get(); }

void CMainFrame::EndKelvaneScanNow() {
  if (!m_kelvaneScan) return;
  // Nothing may wait for the GUI thread while it waits for the scan.
  m_scanHost->SetDetached(true);
  if (m_kelvaneScan->Scanning()) {
    // The page is given up: a stopped scan is not completed with white lines.
    CancelFlag.store(1);
    m_kelvaneScan->StopScan();
  }
  m_kelvaneScan->WaitForScan();
}

void CMainFrame::MakeKelvaneObjects() {
  m_kelvane = std::make_unique<CKelvaneScanner>();
  m_eventCallback = std::make_unique<CEventCallback>();
  if (m_scanHost) {
    m_kelvaneScan = std::make_unique<orb::kelvane::KelvaneScanControl>(*m_kelvane, *m_scanHost);
    m_kelvaneScan->splitPageNames = orb::tools::SplitPageNameList;
    m_kelvaneOps = std::make_unique<orb::kelvane::KelvaneFamilyOps>(*m_kelvaneScan);
  }
}

void CMainFrame::StartScannerSearch() {
  if (m_searchThread.joinable() || !m_kelvane) return;
  // The thread works on a copy of the connection settings and on the connection object,
  // which nothing else uses until the search is over (no scanner is present meanwhile).
  m_search = {};
  m_searchFrom = m_settings.scan;
  g_bScannerPresent = 0;
  m_searchThread = std::thread([this, settings = m_searchFrom, frame = orb::gui::HandleOf(this)] {
    m_search = orb::kelvane::SearchScanner(*m_kelvane, settings);
    orb::PostAppMessage(frame, kWmScannerSearchDone);
  });
}

bool CMainFrame::FinishScannerSearch() {
  if (m_searchThread.joinable()) m_searchThread.join();
  // The scan page, made meanwhile without a scanner's resolution list, could not show the
  // stored resolution as a choice of the list; the choice holds for the scanner found.
  orb::ScanSettingsRecord& scan = m_settings.scan;
  if (scan.ResolutionIndex == 0 && m_searchFrom.ResolutionIndex != 0 &&
      std::memcmp(scan.ResolutionText, m_searchFrom.ResolutionText, sizeof scan.ResolutionText) == 0)
    scan.ResolutionIndex = m_searchFrom.ResolutionIndex;
  // The Kelvane family first, then the SCSI family.
  orb::IdentifiedScanner s;
  bool present = m_kelvane && m_eventCallback &&
                 orb::kelvane::ApplySearch(*m_kelvane, *m_eventCallback, orb::gui::HandleOf(this), m_settings.scan,
                                           m_search, &s);
  if (present) TakeIdentified(s);
  m_peerFault = {};
  if (!present) {
    if (m_settings.scan.NetworkOption && m_kelvane)
      m_peerFault = orb::kelvane::DescribePeerFault(m_search.fault, m_kelvane->NetworkAddress(), m_kelvane->NetworkPort());
    present = IdentifyScannerScsi();
  }
  return ScannerPresent(present);
}

void CMainFrame::WaitForScannerSearch() {
  if (m_searchThread.joinable()) ScannerFound(FinishScannerSearch());
}

wxString CMainFrame::PeerFaultText() const {
  if (!m_peerFault.stringId) return {};
  std::vector<orb::MessageArg> args(m_peerFault.args.begin(), m_peerFault.args.end());
  return wxString::FromUTF8(orb::FormatMessageText(orb::LoadString(m_peerFault.stringId), args));
}

void CMainFrame::ShutdownKelvane() {
  if (m_searchThread.joinable()) {
    // The look for the scanner is given up: a connection under way is cut.
    m_kelvane->AbortTransfer();
    m_searchThread.join();
  }
  if (m_kelvaneScan) {
    EndKelvaneScanNow();
    m_scanHost->SetDetached(false);
  }
  m_kelvaneOps.reset();
  m_kelvaneScan.reset();
  // Nothing may post to the frame once it is gone: end the button's registration and the
  // poll thread first.
  if (m_eventCallback) m_eventCallback->Unregister();
  if (m_kelvane) m_kelvane->Disconnect();
  m_eventCallback.reset();
  m_kelvane.reset();
}
