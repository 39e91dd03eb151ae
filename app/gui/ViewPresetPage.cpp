/*
 * Builds the presets page from its template or from code, then lists the presets of the settings'
 * store, with the selected one's eight description fields beside the list. Choosing an entry
 * records its name in the settings and has the main frame load it. The Delete key removes an entry
 * after a question. A delete, done or not, ends by listing again from the store.
 */
#include "app/gui/ViewPresetPage.h"

#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/Presets.h"
#include "common/AppGlobals.h"
#include "common/LanguageModule.h"
#include "common/Messages.h"
#include "common/gui/Resources.h"
#include "common/gui/WndWithToolTip.h"
#include "engine/Settings.h"

namespace res = orb::res;
using orb::presets::PresetStore;

namespace {
wxString Text(int id) { return wxString::FromUTF8(orb::LoadString(id)); }
}  // namespace

CViewPresetPropPage::CViewPresetPropPage(wxWindow* parent, orb::SettingsStore& settings) : m_settings(settings) {
  if (orb::gui::LoadPanelTemplate(this, parent, kTemplateId)) {
    m_list = dynamic_cast<wxListBox*>(FindWindow(kListId));
    for (size_t i = 0; i < kFieldIds.size(); ++i) m_texts[i] = dynamic_cast<wxStaticText*>(FindWindow(kFieldIds[i]));
  } else {
    Create(parent, wxID_ANY);
  }
  // The template's controls are kept only when the list and all eight texts were found; otherwise
  // every control is built afresh.
  bool all = m_list != nullptr;
  for (auto* t : m_texts) all = all && t;
  if (!all) BuildWithoutTemplate();
  orb::gui::ApplyToolTips(this, m_settings.misc.TooltipMode);
  m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { OnPresetSelect(); });
  // This handler takes the list's keys in place of the list's own handling; see OnListKey.
  m_list->Bind(wxEVT_KEY_DOWN, &CViewPresetPropPage::OnListKey, this);
}

void CViewPresetPropPage::BuildWithoutTemplate() {
  // A module without the template (or with one that lacks a control): the controls, built here.
  DestroyChildren();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  m_list = new wxListBox(this, kListId, wxDefaultPosition, wxSize(-1, 140));
  sizer->Add(m_list, 1, wxEXPAND | wxALL, 6);
  for (size_t i = 0; i < kFieldIds.size(); ++i) {
    m_texts[i] = new wxStaticText(this, kFieldIds[i], "");
    sizer->Add(m_texts[i], 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
  }
  SetSizer(sizer);
}

bool CViewPresetPropPage::OnSetActive() {
  PresetStore store = PresetStore::Current(m_settings);
  // The factory preset is ensured before the names are read, so the list reflects it.
  store.EnsureFactoryPreset(orb::LoadString(res::IDS_PRESET_FACTORY_TEXT));
  const std::vector<std::string> names = store.List();
  m_list->Clear();
  for (const auto& n : names) m_list->Append(wxString::FromUTF8(n));
  // SelectIndex gives -1 when the current preset name is not among the names. The list then has no
  // selection, and ShowPresetDetails leaves the fields as they were.
  const int index = orb::presets::SelectIndex(names, orb::TextField(m_settings.misc.PresetName));
  if (index >= 0) m_list->SetSelection(index);
  ShowPresetDetails();
  return true;
}

void CViewPresetPropPage::ShowPresetDetails() {
  const int sel = m_list->GetSelection();
  if (sel == wxNOT_FOUND) return;
  const std::string name(m_list->GetString(static_cast<unsigned>(sel)).utf8_str());
  auto fields = PresetStore::Current(m_settings).ReadHeader(name);
  if (!fields) {
    // The displays keep what they showed.
    wxMessageBox(wxString::Format(Text(res::IDS_PRESET_NO_HEADER), wxString::FromUTF8(name)),
                 wxString::FromUTF8(g_szAppTitle), wxOK | wxICON_EXCLAMATION, this);
    return;
  }
  // Header field i goes to m_texts[i], in kFieldIds order; Layout follows because the labels'
  // widths change.
  for (size_t i = 0; i < m_texts.size(); ++i) m_texts[i]->SetLabelText(wxString::FromUTF8((*fields)[i]));
  Layout();
}

void CViewPresetPropPage::OnPresetSelect() {
  const int sel = m_list->GetSelection();
  if (sel == wxNOT_FOUND) return;
  const std::string name(m_list->GetString(static_cast<unsigned>(sel)).utf8_str());
  if (!orb::SetTextField(m_settings.misc.PresetName, name)) return;  // listed names always fit
  ShowPresetDetails();
  // Loads every setting of the preset before it returns.
  orb::SendAppMessage(g_hMainFrame.load(), WM_LOAD_PRESET);
  m_list->SetFocus();
}

void CViewPresetPropPage::OnDeleteKey(int index) {
  // The range check also drops wxNOT_FOUND (-1), which OnListKey passes when nothing is selected.
  if (index < 0 || index >= static_cast<int>(m_list->GetCount())) return;
  const std::string name(m_list->GetString(static_cast<unsigned>(index)).utf8_str());
  const wxString title = wxString::FromUTF8(g_szAppTitle);
  // The factory preset is refused with a plain box, without asking; any other name is deleted only
  // on OK.
  if (orb::presets::IsFactoryPreset(name)) {
    wxMessageBox(Text(res::IDS_PRESET_FACTORY_DELETE), title, wxOK, this);
  } else if (wxMessageBox(Text(res::IDS_PRESET_DELETE_ASK), title, wxOK | wxCANCEL | wxICON_QUESTION, this) == wxOK) {
    std::string error;
    // Only Failed is reported, with the store's own error text; any other result passes without a
    // box.
    if (PresetStore::Current(m_settings).Delete(name, &error) == PresetStore::DeleteResult::Failed)
      wxMessageBox(wxString::FromUTF8(error), title, wxOK | wxICON_EXCLAMATION, this);
  }
  // Relisting after any outcome brings the list back in line with the store and reselects the
  // current preset by name.
  OnSetActive();
}

void CViewPresetPropPage::OnListKey(wxKeyEvent& e) {
  // The list does nothing of its own with keys (an arrow key would load the next preset);
  // Delete removes the entry with the caret, Tab still moves the focus.
  const int key = e.GetKeyCode();
  // GetSelection may be wxNOT_FOUND here; other keys are neither skipped nor handled, so they do
  // nothing.
  if (key == WXK_DELETE || key == WXK_NUMPAD_DELETE) OnDeleteKey(m_list->GetSelection());
  else if (key == WXK_TAB) e.Skip();
}
