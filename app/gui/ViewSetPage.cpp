/*
 * Builds and drives the general settings page. The constructor loads the module's panel template,
 * or builds the controls itself when any expected control is missing, then binds each control to a
 * handler and fills the controls from the settings store. Each handler writes its change straight
 * into m_settings.misc and then pushes it to where it shows: tooltips are reapplied, the scan
 * tools page and every document title are refreshed, or the active view is redrawn. A working
 * folder is stored only when CheckWorkFolder accepts it or the user agrees to have it created, and
 * m_applying stops the focus events raised by its message boxes from re-entering that check.
 */
#include "app/gui/ViewSetPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/docview.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/ViewGeometry.h"
#include "app/gui/OrbalonDoc.h"
#include "common/AppGlobals.h"
#include "common/LanguageModule.h"
#include "common/gui/Resources.h"
#include "common/gui/WndWithToolTip.h"
#include "engine/AppStatus.h"
#include "engine/SharedRoutines.h"
#include "scanning/gui/ScanToolsPropPage.h"

namespace res = orb::res;
using namespace orb::general;

namespace {

// Loads a resource string from the language module and turns its UTF-8 text into a wxString.
wxString Text(int id) { return wxString::FromUTF8(orb::LoadString(id)); }
// FindControls requires all five of these radio buttons; a template that lacks any of them is
// replaced by the controls built here.
constexpr int kRadioIds[] = {kTooltipNone, kTooltipFirstLine, kTooltipWhole, kUnitInch, kUnitCm};

// Returns null when there is no document manager, no current document, or the current document is
// not a COrbalonDoc.
COrbalonDoc* ActiveDocument() {
  wxDocManager* docs = wxDocManager::GetDocumentManager();
  return docs ? dynamic_cast<COrbalonDoc*>(docs->GetCurrentDocument()) : nullptr;
}

}  // namespace

// The order matters. The panel must exist before FindControls searches it, and the controls must
// be found or built before BindControls dereferences them. OnInitDialog sets their values last. If
// the template fails to load, the bare panel has no children, so FindControls fails and the
// controls are built instead.
CViewSetPropPage::CViewSetPropPage(wxWindow* parent, orb::SettingsStore& settings) : m_settings(settings) {
  if (!orb::gui::LoadPanelTemplate(this, parent, kTemplateId)) Create(parent, wxID_ANY);
  if (!FindControls()) BuildWithoutTemplate();
  BindControls();
  OnInitDialog();
}

wxRadioButton* CViewSetPropPage::Radio(int id) const { return dynamic_cast<wxRadioButton*>(FindWindow(id)); }

// Fills the member pointers from the template's children and reports whether every control the
// page uses is present with the expected type. A false result makes the constructor destroy the
// children and build its own.
bool CViewSetPropPage::FindControls() {
  m_folder = dynamic_cast<wxTextCtrl*>(FindWindow(kWorkFolder));
  m_language = dynamic_cast<wxChoice*>(FindWindow(kLanguage));
  m_display = dynamic_cast<wxCheckBox*>(FindWindow(kDisplayOption));
  m_scanLog = dynamic_cast<wxCheckBox*>(FindWindow(kScanLog));
  // The browse button is only checked for presence; BindControls looks it up again.
  bool all = m_folder && m_language && m_display && m_scanLog && FindWindow(kBrowse);
  for (int id : kRadioIds) all = all && Radio(id);
  return all;
}

void CViewSetPropPage::BuildWithoutTemplate() {
  // A module without the template (or with one that lacks a control): the controls, built here.
  DestroyChildren();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // wxRB_GROUP starts a new group, so the three tooltip buttons and the two unit buttons form two
  // separate sets of exclusive choices.
  sizer->Add(new wxRadioButton(this, kTooltipNone, "None", wxDefaultPosition, wxDefaultSize, wxRB_GROUP), 0, wxALL, 2);
  sizer->Add(new wxRadioButton(this, kTooltipFirstLine, "Short"), 0, wxALL, 2);
  sizer->Add(new wxRadioButton(this, kTooltipWhole, "Full text"), 0, wxALL, 2);
  sizer->Add(new wxRadioButton(this, kUnitInch, "in", wxDefaultPosition, wxDefaultSize, wxRB_GROUP), 0, wxALL, 2);
  sizer->Add(new wxRadioButton(this, kUnitCm, "cm"), 0, wxALL, 2);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // wxTE_PROCESS_ENTER makes Enter raise wxEVT_TEXT_ENTER, which BindControls uses to apply the
  // folder.
  m_folder = new wxTextCtrl(this, kWorkFolder, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  row->Add(m_folder, 1, wxEXPAND);
  row->Add(new wxButton(this, kBrowse, "...", wxDefaultPosition, wxSize(32, -1)), 0, wxLEFT, 4);
  sizer->Add(row, 0, wxEXPAND | wxALL, 4);
  m_language = new wxChoice(this, kLanguage);
  sizer->Add(m_language, 0, wxEXPAND | wxALL, 4);
  m_display = new wxCheckBox(this, kDisplayOption, "Grey levels");
  sizer->Add(m_display, 0, wxALL, 4);
  m_scanLog = new wxCheckBox(this, kScanLog, "Scan log");
  sizer->Add(m_scanLog, 0, wxALL, 4);
  SetSizer(sizer);
}

// Requires every control to exist, as FindControls or BuildWithoutTemplate ensures. Otherwise
// Radio, FindWindow or a member pointer would be null here.
void CViewSetPropPage::BindControls() {
  for (int id : {kTooltipNone, kTooltipFirstLine, kTooltipWhole})
    Radio(id)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnTooltipMode(); });
  for (int id : {kUnitInch, kUnitCm}) Radio(id)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnLengthUnit(); });
  m_display->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnDisplayOption(); });
  m_scanLog->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnScanLog(); });
  m_language->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnLanguageCloseUp(); });
  FindWindow(kBrowse)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseFolder(); });
  // When the box gains focus it shows the stored folder again, dropping any text that was not
  // applied. This is skipped while ApplyWorkFolder runs, because a closing message box hands the
  // focus back. The event is skipped so that default focus handling still runs.
  m_folder->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    if (!m_applying) ShowWorkFolder();
    e.Skip();
  });
  m_folder->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    // Checked once the focus has settled: a message box must not open inside the change.
    CallAfter([this] { ApplyWorkFolder(); });
  });
  // Enter applies the folder at once. Afterwards the box shows the stored folder, so the later
  // kill-focus call finds no change and returns early.
  m_folder->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { ApplyWorkFolder(); });
}

void CViewSetPropPage::ApplyTips() {
  // The radio buttons sit in static boxes, which are their parents.
  orb::gui::ApplyToolTips(this, m_settings.misc.TooltipMode);
  // Only direct children that are static boxes are visited, so controls nested deeper get their
  // tips only from the first call.
  for (wxWindow* child : GetChildren())
    if (dynamic_cast<wxStaticBox*>(child)) orb::gui::ApplyToolTips(child, m_settings.misc.TooltipMode);
}

// Sets each control from the stored settings and always returns true. Each radio button is set on
// its own, so an id that matches none of them leaves all of its group unchecked.
bool CViewSetPropPage::OnInitDialog() {
  const int tip = TooltipRadioFor(m_settings.misc.TooltipMode);
  for (int id : {kTooltipNone, kTooltipFirstLine, kTooltipWhole}) Radio(id)->SetValue(id == tip);
  const int unit = UnitRadioFor(m_settings.misc.LengthUnit);
  for (int id : {kUnitInch, kUnitCm}) Radio(id)->SetValue(id == unit);
  // Any non-zero low byte of DisplayOption counts as on, while OnDisplayOption writes back only 1
  // or 0.
  m_display->SetValue((m_settings.misc.DisplayOption & 0xFF) != 0);
  m_scanLog->SetValue(m_settings.misc.ScanLogEnabled != 0);
  ShowWorkFolder();
  ApplyTips();
  return true;
}

// Rebuilds the list from the language modules in the program data folder each time the page is
// shown, so m_languages and the choice entries stay aligned by index. When the stored id is not
// among them, nothing is selected.
bool CViewSetPropPage::OnSetActive() {
  m_language->Clear();
  m_languages = ListLanguages(ProgramDataFolder());
  for (const auto& l : m_languages) m_language->Append(wxString::FromUTF8(l.name));
  const int sel = LanguageIndex(m_languages, m_settings.misc.LanguageId);
  if (sel >= 0) m_language->SetSelection(sel);
  return true;
}

void CViewSetPropPage::OnTooltipMode() {
  auto mode = TooltipModeFor(Radio(kTooltipNone)->GetValue(), Radio(kTooltipFirstLine)->GetValue(),
                             Radio(kTooltipWhole)->GetValue());
  // When TooltipModeFor yields no mode, the setting stays as it is.
  if (!mode) return;
  m_settings.misc.TooltipMode = *mode;
  // Every page and dialog of the program shows its tips in the new mode at once.
  orb::gui::ReapplyToolTips(m_settings.misc.TooltipMode);
  ApplyTips();
}

// Called after the length unit or the scan log switch changes, so that an open scan tools page
// rereads the settings.
void CViewSetPropPage::RefreshScanOutputPage() {
  if (auto* page = CScanToolsPropPage::Current()) page->OnSetActive();
}

void CViewSetPropPage::OnLengthUnit() {
  auto unit = UnitFor(Radio(kUnitInch)->GetValue(), Radio(kUnitCm)->GetValue());
  if (!unit) return;
  m_settings.misc.LengthUnit = *unit;
  RefreshScanOutputPage();
  // Every open document's title shows its size in the new unit, the tabs behind the active
  // one too; the active one goes last, as the main window takes the title set last.
  COrbalonDoc* active = ActiveDocument();
  if (wxDocManager* docs = wxDocManager::GetDocumentManager()) {
    for (wxDocument* d : docs->GetDocumentsVector()) {
      auto* doc = dynamic_cast<COrbalonDoc*>(d);
      if (doc && doc != active) doc->UpdateTitle();
    }
  }
  if (active) active->UpdateTitle();
}

void CViewSetPropPage::OnDisplayOption() {
  // When DisplayOptionMayChange refuses for the current program status, the box goes back to the
  // stored value and the click has no effect.
  if (!DisplayOptionMayChange(AppStatus.load())) {
    m_display->SetValue((m_settings.misc.DisplayOption & 0xFF) != 0);
    return;
  }
  m_settings.misc.DisplayOption = m_display->GetValue() ? 1 : 0;
  // The active document's view, if there is one, redraws with the new option.
  if (COrbalonDoc* doc = ActiveDocument()) {
    if (COrbalonView* view = doc->View()) view->UpdateView(orb::kHintRedraw);
  }
}

void CViewSetPropPage::OnScanLog() {
  m_settings.misc.ScanLogEnabled = m_scanLog->GetValue() ? 1 : 0;
  RefreshScanOutputPage();
}

void CViewSetPropPage::ShowWorkFolder() {
  // ChangeValue sets the text without raising a text event. The caret and scroll position are then
  // moved to the end, so the tail of a long path stays visible.
  m_folder->ChangeValue(wxString::FromUTF8(orb::TextField(m_settings.misc.WorkingFolder)));
  m_folder->SetInsertionPointEnd();
  m_folder->ShowPosition(m_folder->GetLastPosition());
}

// Applies the typed folder at most once at a time, and an unchanged value returns at once.
// Whatever the outcome, ShowWorkFolder then puts the stored folder back in the box, so a refused
// path does not stay on show.
void CViewSetPropPage::ApplyWorkFolder() {
  if (m_applying) return;
  const std::string path(m_folder->GetValue().utf8_str());
  if (path == orb::TextField(m_settings.misc.WorkingFolder)) return;
  m_applying = true;
  const wxString title = wxString::FromUTF8(g_szAppTitle);
  bool take = false;
  // take is set only by Accept, or by AskCreate followed by Yes and a successful CreateWorkFolder.
  // Empty is dropped without a message, and the other cases warn the user and keep the old folder.
  switch (CheckWorkFolder(path)) {
    case FolderCheck::Accept: take = true; break;
    case FolderCheck::Empty: break;
    case FolderCheck::TooLong: wxMessageBox(Text(res::IDS_FOLDER_TOO_LONG), title, wxOK | wxICON_WARNING, this); break;
    case FolderCheck::NotPlain:
      wxMessageBox(wxString::Format(Text(res::IDS_FOLDER_NOT_PLAIN), wxString::FromUTF8(path)), title,
                   wxOK | wxICON_WARNING, this);
      break;
    case FolderCheck::AskCreate:
      if (wxMessageBox(Text(res::IDS_FOLDER_CREATE_ASK), title, wxYES_NO | wxICON_WARNING, this) != wxYES) break;
      take = CreateWorkFolder(path);
      if (!take) wxMessageBox(Text(res::IDS_FOLDER_NOT_CREATED), title, wxOK | wxICON_WARNING, this);
      break;
  }
  if (take) orb::SetTextField(m_settings.misc.WorkingFolder, path);
  ShowWorkFolder();
  m_applying = false;
}

void CViewSetPropPage::OnBrowseFolder() {
  std::string path(m_folder->GetValue().utf8_str());
  // The current text is cut to fewer than kPathField bytes before BrowseForFolder receives it.
  if (path.size() >= orb::kPathField) path.resize(orb::kPathField - 1);
  // Only a chosen folder goes on. It is put in the box and then passes the same checks as typed
  // text.
  if (BrowseForFolder(path) != orb::kFolderChosen) return;
  m_folder->ChangeValue(wxString::FromUTF8(path));
  ApplyWorkFolder();
}

void CViewSetPropPage::OnLanguageCloseUp() {
  const int sel = m_language->GetSelection();
  // Ignores an empty or out-of-range selection and a choice of the current language. Otherwise it
  // stores the new id and tells the user the change takes effect at the next start.
  if (sel < 0 || sel >= static_cast<int>(m_languages.size())) return;
  const int id = m_languages[static_cast<size_t>(sel)].id;
  if (id == m_settings.misc.LanguageId) return;
  m_settings.misc.LanguageId = static_cast<uint16_t>(id);  // the sub-language stays
  wxMessageBox(Text(res::IDS_LANGUAGE_NEXT_START), wxString::FromUTF8(g_szAppTitle), wxOK, this);
}
