/*
 * A wx dialog that shows the controls of a CSetupFilenameDlg model and holds no naming logic
 * itself. It loads the module's template or builds equal controls, then keeps maps from control id
 * to edit and check box. Pull copies every control's value into model.controls(); a model handler
 * recomputes; Push writes the values and enabled states back. Focus changes drive this: leaving
 * any edit pulls, calls the handler for that id and pushes. Entering the separator pulls and
 * notifies the model, and OK pulls then calls the model's OnOK. m_closing stops the handlers once
 * destruction starts.
 */
#include "tools/gui/SetupFilenameDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

#include "common/gui/Resources.h"
#include "common/gui/WndWithToolTip.h"

namespace orb::gui {
namespace {
using namespace orb::naming_ids;

wxString Text(const std::string& s) { return wxString::FromUTF8(s); }
std::string Utf8(const wxString& s) { return std::string(s.ToUTF8()); }
}  // namespace

SetupFilenameDialog::SetupFilenameDialog(wxWindow* parent, CSetupFilenameDlg& model, int tooltipMode)
    : m_model(model) {
  // Either path fills m_edits and m_boxes for every id before the lines below index them;
  // operator[] on a missing id would insert a null pointer.
  if (!LoadDialogTemplate(this, parent, kTemplate) || !FindControls()) BuildWithoutTemplate(parent);
  m_edits[kName]->SetMaxLength(static_cast<unsigned long>(orb::kMaxFileNameBytes));
  m_edits[kSeparator]->SetMaxLength(1);
  if (GetSizer()) GetSizer()->SetSizeHints(this);
  ApplyToolTips(this, tooltipMode);

  // Fourteen edits: name, separator and start, limit and step for each of the four counters.
  for (auto& [id, edit] : m_edits) edit->Bind(wxEVT_KILL_FOCUS, &SetupFilenameDialog::OnEditKillFocus, this);
  m_edits[kSeparator]->Bind(wxEVT_SET_FOCUS, &SetupFilenameDialog::OnSeparatorSetFocus, this);
  Bind(wxEVT_BUTTON, &SetupFilenameDialog::OnOk, this, wxID_OK);

  // The model is initialised first so the first Push shows its values and enabled states.
  m_model.OnInitDialog();
  Push();
}

bool SetupFilenameDialog::FindControls() {
  std::vector<int> edits = {kName, kSeparator};
  for (int k = 0; k < 4; ++k) edits.insert(edits.end(), {kStart[k], kLimit[k], kStep[k]});
  for (int id : edits) {
    auto* e = dynamic_cast<wxTextCtrl*>(FindWindow(id));
    if (!e) return false;
    m_edits[id] = e;
  }
  for (int id : kCarry) {
    auto* b = dynamic_cast<wxCheckBox*>(FindWindow(id));
    if (!b) return false;
    m_boxes[id] = b;
  }
  return true;
}

void SetupFilenameDialog::BuildWithoutTemplate(wxWindow* parent) {
  // A module without the dialog's template (or with one that lacks a control).
  if (!GetHandle()) Create(parent, wxID_ANY, "File naming");
  // Drops any partly loaded template controls and sizer, and the pointers FindControls stored, so
  // no control is doubled.
  DestroyChildren();
  SetSizer(nullptr);
  m_edits.clear();
  m_boxes.clear();
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* nameRow = new wxFlexGridSizer(2, 4, 8);
  nameRow->AddGrowableCol(1);
  auto addEdit = [&](wxSizer* sizer, int id, int width, long style = 0) {
    auto* e = new wxTextCtrl(this, id, "", wxDefaultPosition, wxSize(width, -1), style);
    m_edits[id] = e;
    sizer->Add(e, 0, wxEXPAND);
    return e;
  };
  nameRow->Add(new wxStaticText(this, wxID_ANY, "File name"), 0, wxALIGN_CENTER_VERTICAL);
  addEdit(nameRow, kName, 320);
  nameRow->Add(new wxStaticText(this, wxID_ANY, "Separator"), 0, wxALIGN_CENTER_VERTICAL);
  addEdit(nameRow, kSeparator, 40);
  top->Add(nameRow, 0, wxEXPAND | wxALL, 8);
  // Five columns per counter row: caption, start, limit, step and carry box; the fourth counter
  // has a spacer where its box would be.
  auto* grid = new wxFlexGridSizer(5, 4, 8);
  for (const char* h : {"", "Start", "Limit", "Step", "Carry only"}) grid->Add(new wxStaticText(this, wxID_ANY, h));
  for (int k = 0; k < 4; ++k) {
    grid->Add(new wxStaticText(this, wxID_ANY, wxString::Format("Counter %d", k + 1)), 0, wxALIGN_CENTER_VERTICAL);
    addEdit(grid, kStart[k], 90);
    addEdit(grid, kLimit[k], 90);
    addEdit(grid, kStep[k], 60);
    if (k < 3) {
      auto* b = new wxCheckBox(this, kCarry[k], "");
      m_boxes[kCarry[k]] = b;
      grid->Add(b, 0, wxALIGN_CENTER);
    } else {
      grid->AddSpacer(1);
    }
  }
  top->Add(grid, 0, wxALL, 8);
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  SetSizer(top);
}

SetupFilenameDialog::~SetupFilenameDialog() {
  // The controls go while this object is whole, so their last focus events find it intact.
  m_closing = true;
  // While m_closing is set, kill-focus events from children being destroyed return before touching
  // the maps or model.
  DestroyChildren();
}

wxWindow* SetupFilenameDialog::ControlWindow(int id) const {
  // Edits are searched before check boxes; an unknown id gives nullptr.
  if (auto it = m_edits.find(id); it != m_edits.end()) return it->second;
  if (auto it = m_boxes.find(id); it != m_boxes.end()) return it->second;
  return nullptr;
}

void SetupFilenameDialog::Pull() {
  auto& c = m_model.controls();
  c.name = Utf8(m_edits[kName]->GetValue());
  c.separator = Utf8(m_edits[kSeparator]->GetValue());
  for (int k = 0; k < 4; ++k) {
    c.start[k] = Utf8(m_edits[kStart[k]]->GetValue());
    c.limit[k] = Utf8(m_edits[kLimit[k]]->GetValue());
    c.step[k] = Utf8(m_edits[kStep[k]]->GetValue());
    // Only counters 1 to 3 have a carry box.
    if (k < 3) c.carry[k] = m_boxes[kCarry[k]]->GetValue();
  }
}

void SetupFilenameDialog::Push() {
  const auto& c = m_model.controls();
  auto set = [&](int id, const std::string& v) {
    // Edits whose text already matches are left alone, so their caret and selection stay put.
    if (Utf8(m_edits[id]->GetValue()) != v) m_edits[id]->ChangeValue(Text(v));
  };
  set(kName, c.name);
  set(kSeparator, c.separator);
  for (int k = 0; k < 4; ++k) {
    set(kStart[k], c.start[k]);
    set(kLimit[k], c.limit[k]);
    set(kStep[k], c.step[k]);
    // The model decides per counter whether its three edits, and per carry box whether that box,
    // can be used.
    for (int id : {kStart[k], kLimit[k], kStep[k]}) m_edits[id]->Enable(c.counterEnabled[k]);
    if (k < 3) {
      m_boxes[kCarry[k]]->SetValue(c.carry[k]);
      m_boxes[kCarry[k]]->Enable(c.carryEnabled[k]);
    }
  }
}

void SetupFilenameDialog::OnEditKillFocus(wxFocusEvent& e) {
  e.Skip();
  if (m_closing) return;
  const int id = e.GetId();
  Pull();
  // The id selects the handler: the name edit, the separator edit, or a limit or start edit of any
  // counter; step edits only pull and push.
  if (id == kName) m_model.UpdateCounterFields();
  else if (id == kSeparator) m_model.OnKillFocusSeparator();
  for (int k = 0; k < 4; ++k) {
    if (id == kLimit[k]) m_model.OnKillFocusLimit();
    if (id == kStart[k]) m_model.OnKillFocusStart();
  }
  Push();
}

void SetupFilenameDialog::OnSeparatorSetFocus(wxFocusEvent& e) {
  e.Skip();
  if (m_closing) return;
  Pull();
  // No Push follows; only leaving an edit writes model changes back.
  m_model.OnSetFocusSeparator();
}

void SetupFilenameDialog::OnOk(wxCommandEvent& e) {
  // Pulling here takes text still in the focused edit, whose kill-focus may not have reached the
  // model yet.
  Pull();
  m_model.OnOK();
  e.Skip();  // the dialog ends with wxID_OK
}

int SetupFilenameDialog::RunModal() { return ShowModal(); }

}  // namespace orb::gui
