/*
 * Builds the About box from the language module's template, or from a plain sizer when the
 * template does not load. Either way the constructor then finds the controls by id, so both paths
 * must use the same ids. It scales the texts, paints them black on cream, and sets the check box
 * from settings.misc.ShowAboutBox. ShowAboutBox runs the box modally and writes the check box back
 * only on OK.
 */
#include "app/gui/AboutDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "common/gui/Resources.h"
#include "engine/SettingsStore.h"

namespace {

// The program's version block.
constexpr const char* kProductName = "Orbalon";
constexpr const char* kProductVersion = "0, 1, 0, 0";
constexpr const char* kLegalCopyright = "Copyright (C) 2026 the Orbalon developers";
const wxColour kCream(250, 241, 208);

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent, orb::SettingsStore& settings) : m_settings(settings) {
  m_fromModule = LoadTemplate(parent);
  if (!m_fromModule) BuildWithoutTemplate(parent);
  SetBackgroundColour(kCream);
  SetScaledText(kTitleId, TitleLine(kProductName, kProductVersion), 2.0);
  SetScaledText(kLineId, orb::gui::Str(kLineString), 2.0);
  SetScaledText(kCopyrightId, kLegalCopyright, 1.5);
  // A template without this check box leaves the pointer null; the constructor and StoreChoice
  // then skip it.
  m_showAtStart = dynamic_cast<wxCheckBox*>(FindWindow(kShowAtStartId));
  if (m_showAtStart) m_showAtStart->SetValue(m_settings.misc.ShowAboutBox != 0);
  // A template may bring no sizer; then its own size stands.
  if (GetSizer()) GetSizer()->SetSizeHints(this);
  CentreOnParent();
}

bool CAboutDlg::LoadTemplate(wxWindow* parent) { return orb::gui::LoadDialogTemplate(this, parent, kTemplateId); }

void CAboutDlg::BuildWithoutTemplate(wxWindow* parent) {
  Create(parent, wxID_ANY, wxString(kProductName));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  for (int id : {kTitleId, kLineId, kCopyrightId}) sizer->Add(new wxStaticText(this, id, wxString()), 0, wxALL, 10);
  sizer->Add(new wxCheckBox(this, kShowAtStartId, wxString()), 0, wxLEFT | wxRIGHT, 10);
  sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
  SetSizer(sizer);
}

void CAboutDlg::SetScaledText(int id, const wxString& text, double scale) {
  // A control missing from the template is skipped silently, and its text stays unset.
  auto* t = dynamic_cast<wxStaticText*>(FindWindow(id));
  if (!t) return;
  wxFont f = t->GetFont();
  // Whole points, as a font made from a height would have.
  f.SetPointSize(static_cast<int>(f.GetPointSize() * scale));
  t->SetFont(f);
  t->SetLabel(text);
  t->SetBackgroundColour(kCream);
  t->SetForegroundColour(*wxBLACK);
}

wxString CAboutDlg::TitleLine(const wxString& product, const wxString& version) {
  wxString text = wxString::Format("%s v%s", product, version);
  // Every comma becomes a point and the spaces stay, so "0, 1, 0, 0" gives "Orbalon v0. 1. 0. 0".
  text.Replace(",", ".");
  return text;
}

void CAboutDlg::StoreChoice() {
  if (m_showAtStart) m_settings.misc.ShowAboutBox = m_showAtStart->GetValue() ? 1 : 0;
}

namespace orb::gui {

void ShowAboutBox(wxWindow* parent, SettingsStore& settings) {
  CAboutDlg dlg(parent, settings);
  if (dlg.ShowModal() == wxID_OK) dlg.StoreChoice();
}

}  // namespace orb::gui
