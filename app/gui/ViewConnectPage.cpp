/*
 * Builds the connection page from its template or, when any of its controls is missing, from code,
 * then fills it from the scan settings. The radio buttons only enable or disable the network
 * fields; nothing reaches the settings until Apply. Apply gathers the entries and lets Check name
 * a wrong control. If all pass, it stores and writes them, refills the page from what was stored
 * and, inside the frame, looks for the scanner again.
 */
#include "app/gui/ViewConnectPage.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/gui/FrameParts.h"
#include "common/AppGlobals.h"
#include "common/LanguageModule.h"
#include "common/gui/Resources.h"
#include "engine/Settings.h"

namespace res = orb::res;
using namespace orb::connection;

namespace {
// Loads a resource string, held as UTF-8, into a wxString.
wxString Text(int id) { return wxString::FromUTF8(orb::LoadString(id)); }
std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }
}  // namespace

// Either way of building leaves the five fields, the Apply button and both labels in place, which
// EnableNetworkControls and OnApply rely on; OnInitDialog then fills them.
CViewConnectPropPage::CViewConnectPropPage(wxWindow* parent, orb::SettingsStore& settings) : m_settings(settings) {
  if (!orb::gui::LoadPanelTemplate(this, parent, kTemplateId)) Create(parent, wxID_ANY);
  if (!FindControls()) BuildWithoutTemplate();
  m_local->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnLocal(); });
  m_network->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnNetwork(); });
  // Handled here and not passed on: the main frame's layout button has the same id.
  FindWindow(kApply)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  // No tooltips on this page.
  OnInitDialog();
}

// True only when every control was found with the expected type; dynamic_cast yields null for a
// window of another kind.
bool CViewConnectPropPage::FindControls() {
  m_local = dynamic_cast<wxRadioButton*>(FindWindow(kLocal));
  m_network = dynamic_cast<wxRadioButton*>(FindWindow(kNetwork));
  m_address = dynamic_cast<wxTextCtrl*>(FindWindow(kAddress));
  m_port1 = dynamic_cast<wxTextCtrl*>(FindWindow(kPort1));
  m_port2 = dynamic_cast<wxTextCtrl*>(FindWindow(kPort2));
  return m_local && m_network && m_address && m_port1 && m_port2 && FindWindow(kApply) && FindWindow(kAddressLabel) &&
         FindWindow(kPortsLabel);
}

void CViewConnectPropPage::BuildWithoutTemplate() {
  // A module without the template (or with one that lacks a control): the controls, built here.
  DestroyChildren();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  m_local = new wxRadioButton(this, kLocal, "Local", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  m_network = new wxRadioButton(this, kNetwork, "Network");
  sizer->Add(m_local, 0, wxALL, 4);
  sizer->Add(m_network, 0, wxALL, 4);
  sizer->Add(new wxStaticText(this, kAddressLabel, "IP"), 0, wxLEFT, 4);
  m_address = new wxTextCtrl(this, kAddress, "");
  sizer->Add(m_address, 0, wxEXPAND | wxALL, 4);
  sizer->Add(new wxStaticText(this, kPortsLabel, "Ports"), 0, wxLEFT, 4);
  m_port1 = new wxTextCtrl(this, kPort1, "");
  m_port2 = new wxTextCtrl(this, kPort2, "");
  sizer->Add(m_port1, 0, wxEXPAND | wxALL, 4);
  sizer->Add(m_port2, 0, wxEXPAND | wxALL, 4);
  sizer->Add(new wxButton(this, kApply, "Apply"), 0, wxALL, 4);
  SetSizer(sizer);
}

// FindWindow is used without a null check: each of these ids exists after the constructor,
// whichever way the page was built.
void CViewConnectPropPage::EnableNetworkControls(bool enable) {
  for (int id : {kAddress, kPort1, kAddressLabel, kPortsLabel, kPort2}) FindWindow(id)->Enable(enable);
}

// Both radio buttons are set from the one stored flag, and ChangeValue fills the boxes without
// raising text events.
bool CViewConnectPropPage::OnInitDialog() {
  const Entered e = FromSettings(m_settings.scan);
  m_network->SetValue(e.network);
  m_local->SetValue(!e.network);
  EnableNetworkControls(e.network);
  m_address->ChangeValue(wxString::FromUTF8(e.address));
  m_port1->ChangeValue(wxString::FromUTF8(e.port1));
  m_port2->ChangeValue(wxString::FromUTF8(e.port2));
  return true;
}

bool CViewConnectPropPage::OnSetActive() { return OnInitDialog(); }

void CViewConnectPropPage::OnLocal() { EnableNetworkControls(false); }
void CViewConnectPropPage::OnNetwork() { EnableNetworkControls(true); }

// The network flag is read from the local button alone.
bool CViewConnectPropPage::OnApply() {
  Entered e;
  e.network = !m_local->GetValue();
  e.address = Utf8(m_address->GetValue());
  e.port1 = Utf8(m_port1->GetValue());
  e.port2 = Utf8(m_port2->GetValue());
  const wxString title = wxString::FromUTF8(g_szAppTitle);
  // Check gives the id of a control with a wrong entry, or zero when all pass. Any id but the
  // address's gets the port message, and that box takes the focus with its text selected.
  if (const int wrong = Check(e).control) {
    wxMessageBox(Text(wrong == kAddress ? res::IDS_ADDRESS_BAD : res::IDS_PORT_BAD), title, wxOK | wxICON_EXCLAMATION,
                 this);
    if (auto* box = dynamic_cast<wxTextCtrl*>(FindWindow(wrong))) {
      box->SetFocus();
      box->SelectAll();
    }
    return false;
  }
  // Store changes the settings in memory before the write, so after a failed write they hold the
  // entries while the file does not.
  Store(e, m_settings.scan);
  if (SaveScanData(m_settings.scan) != SettingsWrite::Written) {
    wxMessageBox(wxString::Format(Text(res::IDS_CONNECTION_NOT_SAVED), wxString::FromUTF8(orb::DataFile(orb::kScanDataFile))),
                 title, wxOK | wxICON_EXCLAMATION, this);
    return false;
  }
  OnInitDialog();  // shows the stored values (a disabled field that held junk shows what is kept)
  ConnectWithThem(e);
  return true;
}

void CViewConnectPropPage::ConnectWithThem(const Entered& e) {
  // In the program's frame the scanner is looked for again at once, so that the tab and
  // the Scan button show the scanner without a restart; the result is said either way.
  auto* frame = dynamic_cast<CFrameParts*>(wxGetTopLevelParent(this));
  // When the page's top-level window is not the program's frame, the search and its messages are
  // skipped.
  if (!frame) return;
  const wxString title = wxString::FromUTF8(g_szAppTitle);
  switch (frame->LookForScannerAgain()) {
    case CFrameParts::LookAgain::Found:
      wxMessageBox(wxString::Format(Text(res::IDS_CONNECTION_FOUND), frame->Model()), title,
                   wxOK | wxICON_INFORMATION, this);
      break;
    case CFrameParts::LookAgain::NotFound:
      // On the network, a fault text the frame kept is shown in place of the message naming the
      // address and the first port; on this computer a fixed text is shown.
      if (e.network && !frame->PeerFaultText().empty())
        wxMessageBox(frame->PeerFaultText(), title, wxOK | wxICON_EXCLAMATION, this);
      else if (e.network)
        wxMessageBox(wxString::Format(Text(res::IDS_CONNECTION_NONE_AT), wxString::FromUTF8(e.address),
                                      wxString::FromUTF8(e.port1)),
                     title, wxOK | wxICON_EXCLAMATION, this);
      else
        wxMessageBox(Text(res::IDS_CONNECTION_NONE_LOCAL), title, wxOK | wxICON_EXCLAMATION, this);
      break;
    // Busy gets an information box, not a warning: the entries were already stored and written.
    case CFrameParts::LookAgain::Busy:
      wxMessageBox(Text(res::IDS_CONNECTION_AFTER_SCAN), title, wxOK | wxICON_INFORMATION, this);
      break;
  }
}
