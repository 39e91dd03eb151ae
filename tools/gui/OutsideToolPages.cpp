#include "tools/gui/OutsideToolPages.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/gui/Resources.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"
#include "tools/ToolDocumentHost.h"
#include "tools/ToolTable.h"
#include "tools/outside/OutsideTools.h"

namespace {

using namespace orb::tools;

constexpr int kIdcBrowseProgram = 1019;
constexpr int kIdcBrowseProject = 1322;
constexpr int kIdcProgramEdit = 1291;
constexpr int kIdcProjectEdit = 1292;
constexpr int kStrProgram = 36441;
constexpr int kStrProject = 36442;
constexpr int kStrBrowse = 36443;
constexpr int kStrRun = 36444;
constexpr int kIdcApply = wxID_OK;  // the Run button
constexpr int kStrTipRun = 35605, kStrTipBrowseProgram = 35606;
constexpr int kStrProgramFilter = 36445;
constexpr int kStrProjectFilter = 36446;

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

// The narrowest the path edit gets. The tab is narrower than a long path anyway: the edit
// takes what the Browse button leaves of the page's width and shows the path's end, so the
// row asks for no more than the narrowest tab gives and the button is never cut off.
constexpr int kPathEditMinWidth = 60;

// An edit with its caption and browse button; the text is checked when it loses the focus.
// A typed name without a folder is taken in the folder of `scan`'s output file.
wxTextCtrl* AddPathRow(wxWindow* page, wxSizer* sizer, int captionId, int editId, int browseId, int filterId,
                       orb::PathField* field, const orb::ScanSettingsRecord& scan) {
  sizer->Add(new wxStaticText(page, wxID_ANY, orb::gui::Str(captionId)), 0, wxLEFT | wxTOP, 4);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* edit = new wxTextCtrl(page, editId, "", wxDefaultPosition, wxSize(kPathEditMinWidth, -1));
  auto* browse = new wxButton(page, browseId, orb::gui::Str(kStrBrowse));
  row->Add(edit, 1, wxEXPAND);
  row->Add(browse, 0, wxLEFT, 4);
  sizer->Add(row, 0, wxEXPAND | wxALL, 4);
  auto show = [edit, field] {
    edit->ChangeValue(wxString::FromUTF8(orb::GetPathField(*field)));
    edit->SetInsertionPointEnd();
  };
  browse->Bind(wxEVT_BUTTON, [page, edit, field, filterId, show](wxCommandEvent&) {
    wxFileDialog dlg(page, orb::gui::Str(filterId), "", edit->GetValue(), orb::gui::Str(filterId),
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dlg.ShowModal() == wxID_OK) orb::SetPathField(*field, Utf8(dlg.GetPath()));
    show();
  });
  edit->Bind(wxEVT_KILL_FOCUS, [page, edit, field, show, &scan](wxFocusEvent& e) {
    e.Skip();
    const std::string typed = Utf8(edit->GetValue());
    if (typed == orb::GetPathField(*field)) return;
    if (typed.empty()) {
      orb::SetPathField(*field, "");
      return;
    }
    const TypedPath r = CheckTypedPath(typed, scan.OutputFileName);
    if (r.result != TypedPath::Ok) {
      wxMessageBox(orb::gui::Str(r.result == TypedPath::FolderMissing ? kMsgProgramFolderMissing
                                                                        : kMsgProgramNameIsFolder),
                   wxTheApp->GetAppDisplayName(), wxOK | wxICON_EXCLAMATION, page);
      edit->CallAfter([edit] { edit->SetFocus(); });
      return;
    }
    orb::SetPathField(*field, r.path);
    show();
  });
  return edit;
}

std::string ActiveImagePath(ToolDocumentHost& host) {
  ImageState* image = host.ActiveImage();
  return image ? image->sourcePath : std::string();
}

}  // namespace

CEditorTools::CEditorTools(const ToolContext& context) : CToolPage(kToolEditor, context) {}

uint8_t* CEditorTools::EnabledByte() { return &Store().editor.enabled; }

void CEditorTools::BuildControls(wxSizer* sizer) {
  // The apply button runs the program; 1019 browses for the output file elsewhere.
  SetTipString(kIdcApply, kStrTipRun);
  SetTipString(kIdcBrowseProgram, kStrTipBrowseProgram);
  AddToggle(sizer);
  m_program = AddPathRow(this, sizer, kStrProgram, kIdcProgramEdit, kIdcBrowseProgram, kStrProgramFilter,
                         &Store().editor.AppName, Store().scan);
  auto* run = new wxButton(this, wxID_OK, orb::gui::Str(kStrRun));
  run->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  sizer->Add(run, 0, wxALL, 4);
}

void CEditorTools::UpdateControls() {
  SetToggle(Store().editor.enabled != 0);
  if (m_program) m_program->ChangeValue(wxString::FromUTF8(orb::GetPathField(Store().editor.AppName)));
  OnEnable();
}

int CEditorTools::Apply() {
  bool ran = false;
  const int r = RunEditor(Store().editor, ActiveImagePath(Host()), {}, &ran);
  // The editor may have changed the file: the view shows it again.
  if (ran) {
    if (Host().ActiveImage()) {
      Host().FileChanged();
      Host().ImageChanged();
    }
  }
  return r;
}

void CEditorTools::OnOK() { Apply(); }

CIndexTools::CIndexTools(const ToolContext& context) : CToolPage(kToolIndex, context) {}

uint8_t* CIndexTools::EnabledByte() { return &Store().indexer.enabled; }

void CIndexTools::BuildControls(wxSizer* sizer) {
  // The apply button runs the program; 1019 browses for the output file elsewhere.
  SetTipString(kIdcApply, kStrTipRun);
  SetTipString(kIdcBrowseProgram, kStrTipBrowseProgram);
  AddToggle(sizer);
  m_program = AddPathRow(this, sizer, kStrProgram, kIdcProgramEdit, kIdcBrowseProgram, kStrProgramFilter,
                         &Store().indexer.AppName, Store().scan);
  m_project = AddPathRow(this, sizer, kStrProject, kIdcProjectEdit, kIdcBrowseProject, kStrProjectFilter,
                         &Store().indexer.ProjName, Store().scan);
  auto* run = new wxButton(this, wxID_OK, orb::gui::Str(kStrRun));
  run->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  sizer->Add(run, 0, wxALL, 4);
}

void CIndexTools::UpdateControls() {
  SetToggle(Store().indexer.enabled != 0);
  if (m_program) m_program->ChangeValue(wxString::FromUTF8(orb::GetPathField(Store().indexer.AppName)));
  if (m_project) m_project->ChangeValue(wxString::FromUTF8(orb::GetPathField(Store().indexer.ProjName)));
  OnEnable();
}

int CIndexTools::Apply() { return RunIndexer(Store().indexer, ActiveImagePath(Host())); }

void CIndexTools::OnOK() { Apply(); }
