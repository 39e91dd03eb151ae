#include "app/gui/OutputOptionDlgs.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "common/gui/Resources.h"
#include "app/SaveFormats.h"
#include "platform/Files.h"

namespace {

constexpr int kMsgProfileFolderBad = 33006;
constexpr int kMsgProfileIsFolder = 33007;
constexpr int kStrProfileTitle = orb::res::IDS_PROFILE_TITLE;

wxString Text(int id) { return wxString::FromUTF8(orb::LoadString(id)); }

// OK keeps what the dialog shows, whoever opened it: the dialog stores when its modal run
// ends with OK (by the button, the Enter key or a test's answer), so no caller can forget to.
template <class Dialog>
int ShowThenStore(Dialog& dlg) {
  // The qualified call runs the base wxDialog loop without virtual dispatch, so the ShowModal
  // overrides that call this helper do not call themselves again.
  const int answer = dlg.wxDialog::ShowModal();
  if (answer == wxID_OK) dlg.Store();
  return answer;
}

// The slider's ends and the value chosen: the highest value and the current one are
// labelled as such, so the two numbers beside each other cannot be taken one for the other.
constexpr int kStrQualityHighest = 36854;  // "%d (highest)"
constexpr int kStrQualityCurrent = 36855;  // "Current: %d"

// Replaces each "%d" in the loaded text with the number: value 80 in "Current: %d" gives "Current:
// 80". A text without "%d" comes back unchanged.
wxString Numbered(int stringId, int value) {
  wxString text = Text(stringId);
  text.Replace("%d", wxString::Format("%d", value));
  return text;
}

// The labels of the slider's top and of the current value; the current value's box is as
// wide as its widest text, whatever the template made it.
void LabelQualityEnds(wxStaticText* high, wxStaticText* number, int max) {
  high->SetLabel(Numbered(kStrQualityHighest, max));
  // The box is measured at the maximum, the widest number the slider can give. With a maximum of
  // 100 it fits "Current: 100" and so every smaller value while the label changes.
  const wxSize widest = number->GetTextExtent(Numbered(kStrQualityCurrent, max));
  number->SetMinSize(wxSize(widest.x + 2, -1));
}

}  // namespace

// ----- quality -----------------------------------------------------------------------------

CJpegQuality::CJpegQuality(int kind, orb::SettingsStore& settings, wxWindow* parent)
    : m_kind(kind), m_settings(settings) {
  // A template that loads but lacks a needed control also falls back, so every member pointer is
  // set past this line.
  if (!orb::gui::LoadDialogTemplate(this, parent, kTemplateId) || !FindControls()) BuildWithoutTemplate(parent);
  const int max = orb::QualityMaximum(kind);
  // The range is set before the value, so the stored quality is placed within the kind's own range
  // rather than the slider's earlier one.
  m_slider->SetRange(1, max);
  m_slider->SetValue(orb::StoredQuality(m_settings.misc, kind));
  m_low->SetLabel("1");
  LabelQualityEnds(m_high, m_number, max);
  ShowNumber();
  // When the stored flag is nonzero, the quality controls start disabled, as after a click in
  // OnLosslessClicked.
  m_lossless->Show(kind == orb::kQualityJpeg2000);
  if (kind == orb::kQualityJpeg2000) {
    m_lossless->SetValue(m_settings.misc.LosslessJpeg2000 != 0);
    EnableQuality(m_settings.misc.LosslessJpeg2000 == 0);
  }
  m_slider->Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) {
    ShowNumber();
    e.Skip();
  });
  m_lossless->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnLosslessClicked(); });
  // Size hints are taken after the lossless box is shown or hidden, so the dialog fits only the
  // controls that are visible.
  if (GetSizer()) GetSizer()->SetSizeHints(this);
  Layout();
}

int CJpegQuality::ShowModal() { return ShowThenStore(*this); }

bool CJpegQuality::FindControls() {
  m_slider = dynamic_cast<wxSlider*>(FindWindow(kSliderId));
  m_number = dynamic_cast<wxStaticText*>(FindWindow(kNumberId));
  m_low = dynamic_cast<wxStaticText*>(FindWindow(kLowLabelId));
  m_high = dynamic_cast<wxStaticText*>(FindWindow(kHighLabelId));
  m_lossless = dynamic_cast<wxCheckBox*>(FindWindow(kLosslessId));
  return m_slider && m_number && m_low && m_high && m_lossless;
}

void CJpegQuality::BuildWithoutTemplate(wxWindow* parent) {
  // A module without the template (or with one that lacks a control): the controls the
  // dialog needs, built here.
  if (!GetHandle()) Create(parent, wxID_ANY, wxTheApp ? wxTheApp->GetAppDisplayName() : wxString());
  DestroyChildren();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  m_low = new wxStaticText(this, kLowLabelId, "1");
  m_slider = new wxSlider(this, kSliderId, 1, 1, 100, wxDefaultPosition, wxSize(220, -1));
  m_high = new wxStaticText(this, kHighLabelId, "100");
  m_number = new wxStaticText(this, kNumberId, "100", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  row->Add(m_low, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  row->Add(m_slider, 1, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  row->Add(m_high, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  row->Add(m_number, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  sizer->Add(row, 0, wxEXPAND | wxALL, 6);
  m_lossless = new wxCheckBox(this, kLosslessId, "Lossless");
  sizer->Add(m_lossless, 0, wxALL, 6);
  sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 6);
  SetSizer(sizer);
}

int CJpegQuality::Quality() const { return m_slider->GetValue(); }

// The number is redrawn here because a slider's SetValue from code raises no slider event.
void CJpegQuality::SetQuality(int value) {
  m_slider->SetValue(value);
  ShowNumber();
}

void CJpegQuality::ShowNumber() { m_number->SetLabel(Numbered(kStrQualityCurrent, m_slider->GetValue())); }

void CJpegQuality::EnableQuality(bool enable) {
  m_slider->Enable(enable);
  m_low->Enable(enable);
  m_high->Enable(enable);
  m_number->Enable(enable);
}

bool CJpegQuality::QualityControlsEnabled() const { return m_slider->IsEnabled(); }
bool CJpegQuality::LosslessShown() const { return m_lossless->IsShown(); }

void CJpegQuality::OnLosslessClicked() {
  // The flag changes at once and stays even when the dialog is cancelled.
  uint8_t& lossless = m_settings.misc.LosslessJpeg2000;
  // Toggles from the stored flag, not from the box's state, then sets the box to match. A stored 0
  // becomes 1, the box is checked and the slider and its labels are disabled.
  lossless = lossless ? 0 : 1;
  m_lossless->SetValue(lossless != 0);
  EnableQuality(lossless == 0);
}

void CJpegQuality::Store() {
  // For a kind without a quality field, QualityField gives null and nothing is stored.
  if (int32_t* field = orb::QualityField(m_settings.misc, m_kind)) *field = m_slider->GetValue();
}

// ----- TIFF options ------------------------------------------------------------------------

CTiffOpt::CTiffOpt(int kind, orb::SettingsStore& settings, wxWindow* parent) : m_kind(kind), m_settings(settings) {
  if (!orb::gui::LoadDialogTemplate(this, parent, kTemplateId) || !FindControls()) BuildWithoutTemplate(parent);
  const orb::MiscSettingsRecord& misc = m_settings.misc;
  m_profile->ChangeValue(wxString::FromUTF8(orb::TextField(misc.IccProfile)));
  m_copyright->ChangeValue(wxString::FromUTF8(orb::TextField(misc.TiffCopyright)));
  m_artist->ChangeValue(wxString::FromUTF8(orb::TextField(misc.TiffArtist)));
  m_slider->SetRange(1, 100);
  m_slider->SetValue(orb::StoredQuality(m_settings.misc, orb::kQualityTiffJpeg));
  // Only the TIFF-JPEG kind shows the quality row (its label, both end labels, the slider and the
  // number); the other kinds keep just the three texts.
  const bool quality = kind == orb::kQualityTiffJpeg;
  for (int id : {kQualityLabelId, CJpegQuality::kLowLabelId, kSliderId, CJpegQuality::kHighLabelId, kNumberId})
    FindWindow(id)->Show(quality);
  if (auto* high = dynamic_cast<wxStaticText*>(FindWindow(CJpegQuality::kHighLabelId)))
    LabelQualityEnds(high, m_number, 100);
  m_number->SetLabel(Numbered(kStrQualityCurrent, m_slider->GetValue()));
  if (GetSizer()) GetSizer()->SetSizeHints(this);
  m_slider->Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) {
    m_number->SetLabel(Numbered(kStrQualityCurrent, m_slider->GetValue()));
    e.Skip();
  });
  FindWindow(kBrowseId)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseProfile(); });
  // Bound on the text box itself, because focus events are not passed up to the dialog.
  m_profile->Bind(wxEVT_KILL_FOCUS, &CTiffOpt::OnProfileKillFocus, this);
}

int CTiffOpt::ShowModal() { return ShowThenStore(*this); }

bool CTiffOpt::FindControls() {
  m_slider = dynamic_cast<wxSlider*>(FindWindow(kSliderId));
  m_number = dynamic_cast<wxStaticText*>(FindWindow(kNumberId));
  m_profile = dynamic_cast<wxTextCtrl*>(FindWindow(kProfileId));
  m_copyright = dynamic_cast<wxTextCtrl*>(FindWindow(kCopyrightId));
  m_artist = dynamic_cast<wxTextCtrl*>(FindWindow(kArtistId));
  // Ids without a member are checked too, because the constructor calls methods on FindWindow's
  // result for each of them.
  bool others = true;
  for (int id : {kQualityLabelId, CJpegQuality::kLowLabelId, CJpegQuality::kHighLabelId, kBrowseId})
    others = others && FindWindow(id);
  return m_slider && m_number && m_profile && m_copyright && m_artist && others;
}

void CTiffOpt::BuildWithoutTemplate(wxWindow* parent) {
  // The end labels reuse CJpegQuality's ids, so the constructor finds them under the same ids
  // whether they come from a template or are built here.
  if (!GetHandle()) Create(parent, wxID_ANY, wxTheApp ? wxTheApp->GetAppDisplayName() : wxString());
  DestroyChildren();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, wxSize(6, 6));
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, kProfileLabelId, "ICC profile"), 0, wxALIGN_CENTER_VERTICAL);
  auto* profileRow = new wxBoxSizer(wxHORIZONTAL);
  m_profile = new wxTextCtrl(this, kProfileId, "", wxDefaultPosition, wxSize(260, -1));
  profileRow->Add(m_profile, 1, wxEXPAND);
  profileRow->Add(new wxButton(this, kBrowseId, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), 0, wxLEFT, 4);
  grid->Add(profileRow, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "Copyright"), 0, wxALIGN_CENTER_VERTICAL);
  m_copyright = new wxTextCtrl(this, kCopyrightId, "");
  grid->Add(m_copyright, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "Artist"), 0, wxALIGN_CENTER_VERTICAL);
  m_artist = new wxTextCtrl(this, kArtistId, "");
  grid->Add(m_artist, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, kQualityLabelId, "JPEG quality"), 0, wxALIGN_CENTER_VERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, CJpegQuality::kLowLabelId, "1"), 0, wxALIGN_CENTER_VERTICAL);
  m_slider = new wxSlider(this, kSliderId, 1, 1, 100);
  row->Add(m_slider, 1, wxEXPAND);
  row->Add(new wxStaticText(this, CJpegQuality::kHighLabelId, "100"), 0, wxALIGN_CENTER_VERTICAL);
  m_number = new wxStaticText(this, kNumberId, "100", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  row->Add(m_number, 0, wxLEFT, 4);
  grid->Add(row, 1, wxEXPAND);
  sizer->Add(grid, 1, wxEXPAND | wxALL, 8);
  sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 6);
  SetSizer(sizer);
}

bool CTiffOpt::QualityShown() const { return m_slider->IsShown(); }

void CTiffOpt::SetTexts(const wxString& profile, const wxString& copyright, const wxString& artist) {
  m_profile->ChangeValue(profile);
  m_copyright->ChangeValue(copyright);
  m_artist->ChangeValue(artist);
}

void CTiffOpt::SetQuality(int value) {
  m_slider->SetValue(value);
  m_number->SetLabel(Numbered(kStrQualityCurrent, value));
}

void CTiffOpt::Store() {
  auto cut = [](const wxString& s) {
    // At most 259 characters, then bounded in bytes by the field itself.
    return std::string(s.Left(259).utf8_str());
  };
  orb::MiscSettingsRecord& misc = m_settings.misc;
  orb::SetTextField(misc.IccProfile, cut(m_profile->GetValue()));
  orb::SetTextField(misc.TiffCopyright, cut(m_copyright->GetValue()));
  orb::SetTextField(misc.TiffArtist, cut(m_artist->GetValue()));
  // The quality is written only for the TIFF-JPEG kind, the only kind that shows the slider; other
  // kinds leave the stored value as it was.
  if (m_kind == orb::kQualityTiffJpeg) misc.TiffJpegQualityColour = m_slider->GetValue();
}

void CTiffOpt::OnBrowseProfile() {
  // The file dialog opens on the folder and name of the current text, and Cancel puts that text
  // back.
  const wxString start = m_profile->GetValue();
  wxFileDialog dlg(this, Text(kStrProfileTitle), wxFileName(start).GetPath(), wxFileName(start).GetFullName(),
                   "ICC Color Profiles (*.icm, *.icc)|*.icm;*.icc;", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  m_profile->ChangeValue(dlg.ShowModal() == wxID_OK ? dlg.GetPath() : start);
}

int CTiffOpt::CheckProfilePath() const {
  const std::string text(m_profile->GetValue().utf8_str());
  if (text.empty()) return 0;
  std::filesystem::path p(text);
  std::filesystem::path folder = p.parent_path();
  // A path with a folder is checked as given. With a scan output name of "/scans/out.tif", a bare
  // "a.icc" checks the folder "/scans" and the path "/scans/a.icc".
  if (folder.empty()) {
    // A bare name is taken from the folder of the scan output name.
    folder = std::filesystem::path(orb::TextField(m_settings.scan.OutputFileName)).parent_path();
    p = folder / p;
  }
  // The folder must exist and be writable by this process, or the folder message is returned. Only
  // then is the full path tested for being a folder itself.
  if (!orb::IsDirectory(folder.string()) || ::access(folder.c_str(), W_OK) != 0) return kMsgProfileFolderBad;
  if (orb::IsDirectory(p.string())) return kMsgProfileIsFolder;
  return 0;
}

void CTiffOpt::OnProfileKillFocus(wxFocusEvent& e) {
  e.Skip();
  // Leaving for Cancel never warns: the user can always get out of the dialog.
  if (e.GetWindow() && e.GetWindow()->GetId() == wxID_CANCEL) return;
  // The message is shown after the focus change has finished, once per text, so that it
  // never fights the window taking the focus nor comes back at every click.
  if (m_checkPending) return;
  const wxString text = m_profile->GetValue();
  // m_lastWarned is set only when a warning is shown. A text that passed is checked again on each
  // leave, while a text already warned about is left alone until it is edited.
  if (text == m_lastWarned) return;
  m_checkPending = true;
  CallAfter([this, text] {
    const int msg = CheckProfilePath();
    if (msg != 0) {
      m_lastWarned = text;
      wxMessageBox(Text(msg), GetTitle(), wxOK | wxICON_EXCLAMATION, this);
      // Focus goes back to the box. Leaving it again with the same text returns at the
      // m_lastWarned test, so the user is not held there.
      m_profile->SetFocus();
    }
    // Cleared only after the message box closes, so focus changes during the message queue no
    // second check.
    m_checkPending = false;
  });
}
