/*
 * Scan output page, the sheet's first tab: scan, accept, reject and medium buttons, colour mode,
 * resolution, output format, scan area, output name, batch scanning and totals, as a view over
 * ScanOutputPageModel. Its controls come from the module's template, or are built in code when the
 * template is missing or lacks one of the model's controls. Every event runs through Run: Pull
 * copies the controls into the model's states, the handler runs, and Push writes the states back
 * and refits the name field, with m_pushing keeping events that Push raises from re-entering. The
 * Host gives the model frame messages, dialogs, a one-shot resolution timer and a refresh of the
 * tool buttons.
 */
#include "scanning/gui/ScanToolsPropPage.h"

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include <utility>

#include <algorithm>

#include "common/Messages.h"
#include "common/ResourceIds.h"
#include "common/gui/Resources.h"
#include "common/gui/WndWithToolTip.h"
#include "scanning/gui/ScanPropSheet.h"
#include "tools/FileNaming.h"
#include "tools/gui/SetupFilenameDlg.h"
#include "tools/gui/ToolPage.h"

using namespace orb::page_ids;

namespace {
// Set at the end of each page's constructor and cleared only by the destructor of the page it
// points at, so Current() returns the most recently built page that still exists.
CScanToolsPropPage* g_page = nullptr;

wxString W(const std::string& s) { return wxString::FromUTF8(s); }
// The save dialog of the output name: its title from the module and the filter of the
// scan output (without the closing "||" of a filter list, which the toolkit does not use).
constexpr int kStrBrowseTitle = orb::res::IDS_BROWSE_OUTPUT_TITLE;
// The same filter serves every save dialog of the output name; the title comes from the module
// string.
const char* const kBrowseFilter =
    "Image Files (All supported formats)|*.tif;*.jpg;*.jp2;*.pdf;*.png;|All Files (*.*)|*.*";
std::string U(const wxString& s) { return std::string(s.ToUTF8()); }
}  // namespace

// The model's way out to the frame, the dialogs and this page's timer; the page owns it through
// m_host and it holds the page by reference.
class CScanToolsPropPage::Host : public orb::ScanOutputPageHost {
 public:
  explicit Host(CScanToolsPropPage& page) : page_(page) {}
  intptr_t SendToFrame(uint32_t msg, uintptr_t w, intptr_t l) override {
    return orb::SendAppMessage(g_hMainFrame.load(), msg, w, l);
  }
  std::string String(int id) override { return U(orb::gui::Str(id)); }
  void ShowMessage(int id) override {
    wxMessageBox(orb::gui::Str(id), wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(),
                 wxOK | wxICON_EXCLAMATION, &page_);
  }
  // For text the model composes itself, unlike ShowMessage, which takes a module string id.
  void ShowText(const std::string& text) override {
    wxMessageBox(wxString::FromUTF8(text), wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(),
                 wxOK | wxICON_EXCLAMATION, &page_);
  }
  // True only for Yes; any other way of closing the box counts as No.
  bool AskYesNo(int id) override {
    return wxMessageBox(orb::gui::Str(id), wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(),
                        wxYES_NO | wxICON_QUESTION, &page_) == wxYES;
  }
  std::optional<std::string> RunSetupFilename(const std::string& namePart) override {
    // The filename model works on the name part and the scan settings; its result is returned only
    // when the dialog closes with OK.
    CSetupFilenameDlg model(namePart, page_.m_settings.scan);
    orb::gui::SetupFilenameDialog dlg(&page_, model, page_.m_settings.misc.TooltipMode);
    if (dlg.RunModal() != wxID_OK) return std::nullopt;
    return model.GetFileName();
  }
  std::optional<std::string> BrowseOutputFile(const std::string& path) override {
    wxFileDialog dlg(&page_, orb::gui::Str(kStrBrowseTitle), wxString(), W(path), kBrowseFilter,
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // SetPath with the full path makes the dialog open in the path's folder, even when the path is
    // empty.
    dlg.SetPath(W(path));
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return U(dlg.GetPath());
  }
  // One-shot, 50 ms; calling again before it fires starts the wait over, so a burst of requests
  // selects the resolution once, through the page's timer handler.
  void StartResolutionTimer() override { page_.m_resolutionTimer.StartOnce(50); }
  // With no document open the tool buttons show the set of the mode the next scan makes.
  void UpdateToolButtons() override {
    // Nothing happens while no tool page has installed the refresh.
    if (CToolPage::s_refreshHosts) CToolPage::s_refreshHosts();
  }
  void WriteTotals(const orb::MiscSettingsRecord& settings) override {
    ::WriteScanLogTotals(page_.m_settings.scanLogTotals, settings);
  }

 private:
  CScanToolsPropPage& page_;
};

// The timer's owner is this page, which is where its events are bound below.
CScanToolsPropPage::CScanToolsPropPage(wxWindow* parent, orb::SettingsStore& settings)
    : m_settings(settings), m_resolutionTimer(this) {
  m_host = std::make_unique<Host>(*this);
  m_model = std::make_unique<orb::ScanOutputPageModel>(*m_host, settings.scan, settings.misc, nullptr, settings.paperSizes);
  // Controls must exist before the model initialises its states and Push shows them; g_page is set
  // only afterwards, so Current() never returns a page without states.
  Build(parent);
  m_model->OnInitDialog();
  Push();
  g_page = this;
  // A timer with an owner delivers to the owner: handlers bound on the timer itself never run.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Run([this] { m_model->SelectResolutionNumber(); }); },
       m_resolutionTimer.GetId());
  // As on the settings pages, the notebook's handler runs OnSetActive only when this page is the
  // one newly selected.
  if (auto* book = dynamic_cast<wxNotebook*>(parent)) {
    book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this, book](wxBookCtrlEvent& e) {
      if (e.GetSelection() >= 0 && book->GetPage(static_cast<size_t>(e.GetSelection())) == this) OnSetActive();
      e.Skip();
    });
  }
  // Runs once after the constructor returns, when the page is already in its notebook.
  CallAfter([this] { OnSetActive(); });
}

CScanToolsPropPage::~CScanToolsPropPage() {
  if (g_page == this) g_page = nullptr;
  // Stopping the timer first keeps a pending tick from reaching a page being torn down.
  m_resolutionTimer.Stop();
  // The controls go while this page is whole; their last focus events change nothing.
  m_pushing = true;
  // With m_pushing set, Run returns at once, so focus events raised while the children are
  // destroyed touch neither the controls nor the model.
  DestroyChildren();
  m_controls.clear();
}

CScanToolsPropPage* CScanToolsPropPage::Current() { return g_page; }

void CScanToolsPropPage::Build(wxWindow* parent) {
  // The code-built page is used when the template fails to load or lacks any of the model's
  // controls; a partial template is never mixed with built controls.
  if (!orb::gui::LoadPanelTemplate(this, parent, kTemplateId) || !FindControls()) BuildWithoutTemplate(parent);
  // The length limit is one less than kPathField.
  if (auto* name = dynamic_cast<wxTextCtrl*>(m_controls[kFileName]))
    name->SetMaxLength(static_cast<unsigned long>(orb::kPathField - 1));
  FitNameField();
  orb::gui::ApplyToolTips(this, m_settings.misc.TooltipMode);
  BindEvents();
}

// Returns false at the first model control the template lacks, leaving m_controls partly filled;
// BuildWithoutTemplate clears it again.
bool CScanToolsPropPage::FindControls() {
  m_controls.clear();
  for (const auto& [id, state] : m_model->Controls()) {
    // The model's ids are mapped to the toolkit's ids the same way the built buttons are, so an id
    // too large for the toolkit is still found.
    wxWindow* w = FindWindow(orb::res::WxCommandId(id));
    if (!w) return false;
    m_controls[id] = w;
  }
  return true;
}

void CScanToolsPropPage::BuildWithoutTemplate(wxWindow* parent) {
  // A module without the page's template (or with one that lacks a control): the controls
  // built here.
  if (!GetHandle()) Create(parent, wxID_ANY);
  DestroyChildren();
  SetSizer(nullptr);
  m_controls.clear();
  auto bitmapOr = [](int bitmapId) { return orb::gui::ModuleBitmap(bitmapId); };
  auto button = [&](int id, const char* label, int bitmapId) -> wxWindow* {
    wxBitmap bmp = bitmapId ? bitmapOr(bitmapId) : wxBitmap();
    // Ids of 32767 and above do not fit the toolkit: the button carries the moved id.
    wxButton* b = new wxButton(this, orb::res::WxCommandId(id), label);
    // Buttons show the module's picture when there is one and their text otherwise.
    if (bmp.IsOk()) b->SetBitmap(bmp);
    m_controls[id] = b;
    return b;
  };
  auto label = [&](int id, const char* text) {
    auto* s = new wxStaticText(this, id, text);
    m_controls[id] = s;
    return s;
  };
  auto edit = [&](int id, int width) {
    auto* e = new wxTextCtrl(this, id, "", wxDefaultPosition, wxSize(width, -1), wxTE_PROCESS_ENTER);
    m_controls[id] = e;
    return e;
  };

  // The four groups sit side by side; the sheet turns this row into a wrapping one, and only the
  // output group, with proportion 1, takes the remaining width.
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  // Scan, Accept, Reject and the medium buttons.
  auto* actions = new wxBoxSizer(wxVERTICAL);
  actions->Add(button(kScan, "Scan", orb::page_bitmaps::kScanIdle), 0, wxEXPAND | wxBOTTOM, 4);
  auto* decide = new wxBoxSizer(wxHORIZONTAL);
  decide->Add(button(kAccept, "Accept", 0), 1, wxRIGHT, 4);
  decide->Add(button(kReject, "Reject", 0), 1);
  actions->Add(decide, 0, wxEXPAND | wxBOTTOM, 4);
  auto* medium = new wxBoxSizer(wxHORIZONTAL);
  medium->Add(button(kUnload, "Unload", 0), 1, wxRIGHT, 4);
  medium->Add(button(kLoad, "Load", 0), 1);
  actions->Add(medium, 0, wxEXPAND);
  top->Add(actions, 0, wxALL, 6);

  // Colour mode and resolution.
  auto* modes = new wxFlexGridSizer(2, 4, 6);
  modes->Add(new wxStaticText(this, wxID_ANY, "Colour mode"), 0, wxALIGN_CENTER_VERTICAL);
  auto* colour = new wxChoice(this, kColourMode, wxDefaultPosition, wxSize(220, -1));
  m_controls[kColourMode] = colour;
  modes->Add(colour, 0, wxEXPAND);
  modes->Add(new wxStaticText(this, wxID_ANY, "Resolution"), 0, wxALIGN_CENTER_VERTICAL);
  auto* res = new wxComboBox(this, kResolution, "", wxDefaultPosition, wxSize(220, -1), 0, nullptr,
                             wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
  m_controls[kResolution] = res;
  modes->Add(res, 0, wxEXPAND);
  modes->Add(new wxStaticText(this, wxID_ANY, "Output format"), 0, wxALIGN_CENTER_VERTICAL);
  auto* format = new wxChoice(this, kOutputFormat, wxDefaultPosition, wxSize(220, -1));
  m_controls[kOutputFormat] = format;
  modes->Add(format, 0, wxEXPAND);
  top->Add(modes, 0, wxALL, 6);

  // Size.
  auto* size = new wxFlexGridSizer(4, 4, 6);
  // wxRB_GROUP starts the group, so the three size radios exclude one another.
  auto* rAuto = new wxRadioButton(this, kSizeAuto, "Automatic width", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  auto* rStd = new wxRadioButton(this, kSizeStandard, "Paper size");
  auto* rCustom = new wxRadioButton(this, kSizeCustom, "Custom");
  m_controls[kSizeAuto] = rAuto;
  m_controls[kSizeStandard] = rStd;
  m_controls[kSizeCustom] = rCustom;
  size->Add(rAuto);
  size->Add(rStd);
  size->Add(rCustom);
  size->AddSpacer(1);
  auto* paper = new wxChoice(this, kPaperSize, wxDefaultPosition, wxSize(150, -1));
  auto* orient = new wxChoice(this, kOrientation, wxDefaultPosition, wxSize(110, -1));
  m_controls[kPaperSize] = paper;
  m_controls[kOrientation] = orient;
  size->Add(paper);
  size->Add(orient);
  size->AddSpacer(1);
  size->AddSpacer(1);
  size->Add(label(kWidthLabel, "Width"), 0, wxALIGN_CENTER_VERTICAL);
  size->Add(edit(kWidth, 80));
  size->Add(label(kLengthLabel, "Length"), 0, wxALIGN_CENTER_VERTICAL);
  size->Add(edit(kLength, 80));
  size->Add(label(kLeftLabel, "Left"), 0, wxALIGN_CENTER_VERTICAL);
  size->Add(edit(kLeft, 80));
  size->Add(label(kTopLabel, "Top"), 0, wxALIGN_CENTER_VERTICAL);
  size->Add(edit(kTop, 80));
  top->Add(size, 0, wxALL, 6);

  // Output name, naming, batch scanning, totals.
  auto* out = new wxBoxSizer(wxVERTICAL);
  auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
  nameRow->Add(edit(kFileName, 360), 1, wxRIGHT, 4);
  nameRow->Add(button(kBrowse, "...", 0), 0, wxRIGHT, 4);
  nameRow->Add(button(kSetupFilename, "Naming", 0));
  out->Add(nameRow, 0, wxEXPAND | wxBOTTOM, 6);
  auto* extra = new wxBoxSizer(wxHORIZONTAL);
  // A toggle button raises wxEVT_TOGGLEBUTTON, not wxEVT_BUTTON, so it is bound on its own below
  // rather than through OnButton.
  auto* batch = new wxToggleButton(this, kBatchScan, "Batch scanning");
  m_controls[kBatchScan] = batch;
  extra->Add(batch, 0, wxRIGHT, 4);
  extra->Add(button(kTotals, "Totals", 0));
  out->Add(extra);
  top->Add(out, 1, wxALL, 6);
  SetSizer(top);
}

void CScanToolsPropPage::BindEvents() {
  // The handlers below dereference these controls directly; they rely on Build having filled every
  // one of these ids.
  auto* batch = m_controls[kBatchScan];
  auto* colour = m_controls[kColourMode];
  auto* format = m_controls[kOutputFormat];
  auto* paper = m_controls[kPaperSize];
  auto* orient = m_controls[kOrientation];
  auto* rAuto = m_controls[kSizeAuto];
  auto* rStd = m_controls[kSizeStandard];
  auto* rCustom = m_controls[kSizeCustom];
  auto* res = m_controls[kResolution];
  auto* name = m_controls[kFileName];
  // Button clicks bubble up to the page, where OnButton dispatches them by id.
  Bind(wxEVT_BUTTON, &CScanToolsPropPage::OnButton, this);
  batch->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { Run([this] { m_model->ToggleBatchScan(); }); });
  colour->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Run([this] { m_model->OnColourModeCloseUp(); }); });
  format->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Run([this] { m_model->OnOutputFormatCloseUp(); }); });
  paper->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Run([this] { m_model->OnPaperSizeCloseUp(); }); });
  orient->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Run([this] { m_model->OnOrientationCloseUp(); }); });
  rAuto->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Run([this] { m_model->OnSizeAuto(); }); });
  rStd->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Run([this] { m_model->OnSizeStandard(); }); });
  rCustom->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Run([this] { m_model->OnSizeCustom(); }); });
  res->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { Run([this] { m_model->OnResolutionCloseUp(); }); });
  res->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    if (!m_pushing) Run([this] { m_model->OnResolutionEditUpdate(); });
  });
  // GTK puts the caret where a click fell after the focus arrives, and again when the button
  // goes up: the number is selected after both, so typed digits replace it instead of landing
  // among the old ones.
  res->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    // Remembering whether the focus came with a mouse press tells the release handler to select
    // the number once more.
    m_selectOnRelease = wxGetMouseState().LeftIsDown();
    // Selection waits for CallAfter so it runs after the toolkit has placed the caret.
    CallAfter([this] { Run([this] { m_model->SelectResolutionNumber(); }); });
  });
  res->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    e.Skip();
    // std::exchange clears the flag, so only the first release after a click that gave the focus
    // reselects.
    if (!std::exchange(m_selectOnRelease, false)) return;
    CallAfter([this] { Run([this] { m_model->SelectResolutionNumber(); }); });
  });
  res->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    Run([this] { m_model->OnResolutionKillFocus(); });
    e.Skip();
  });
  // Enter takes a typed resolution as leaving the box does.
  res->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Run([this] { m_model->OnResolutionKillFocus(); }); });
  // Numeric fields and the output name take their value on focus loss or Enter, both calling the
  // given model member through Run.
  auto kill = [this](int id, void (orb::ScanOutputPageModel::*h)()) {
    m_controls[id]->Bind(wxEVT_KILL_FOCUS, [this, h](wxFocusEvent& e) {
      Run([this, h] { (m_model.get()->*h)(); });
      e.Skip();
    });
    m_controls[id]->Bind(wxEVT_TEXT_ENTER, [this, h](wxCommandEvent&) { Run([this, h] { (m_model.get()->*h)(); }); });
  };
  kill(kWidth, &orb::ScanOutputPageModel::OnKillFocusWidth);
  kill(kLength, &orb::ScanOutputPageModel::OnKillFocusLength);
  kill(kLeft, &orb::ScanOutputPageModel::OnKillFocusLeftOffset);
  kill(kTop, &orb::ScanOutputPageModel::OnKillFocusTopOffset);
  kill(kFileName, &orb::ScanOutputPageModel::OnKillFocusFileName);
  name->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    Run([this] { m_model->OnSetFocusFileName(); });
    e.Skip();
  });
}

// A field's caption shows the tooltip of its field, so both explain the same setting.
int CScanToolsPropPage::ToolTipStringId(int controlId) const {
  switch (controlId) {
    case kWidthLabel: return kWidth;
    case kLengthLabel: return kLength;
    case kLeftLabel: return kLeft;
    case kTopLabel: return kTop;
    default: return controlId;
  }
}

// Null for an id not in m_controls.
wxWindow* CScanToolsPropPage::ControlWindow(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

// Only choices, the resolution box and text fields are pulled; radio buttons, the batch toggle and
// buttons reach the model through their handlers instead.
void CScanToolsPropPage::Pull() {
  auto& m = *m_model;
  if (auto* c = dynamic_cast<wxChoice*>(m_controls[kColourMode])) m.Control(kColourMode).selection = c->GetSelection();
  if (auto* c = dynamic_cast<wxChoice*>(m_controls[kPaperSize])) m.Control(kPaperSize).selection = c->GetSelection();
  if (auto* c = dynamic_cast<wxChoice*>(m_controls[kOrientation])) m.Control(kOrientation).selection = c->GetSelection();
  if (auto* c = dynamic_cast<wxChoice*>(m_controls[kOutputFormat])) m.Control(kOutputFormat).selection = c->GetSelection();
  if (auto* c = dynamic_cast<wxComboBox*>(m_controls[kResolution])) {
    auto& r = m.Control(kResolution);
    r.text = U(c->GetValue());
    int sel = c->GetSelection();
    // Typed text that is no longer the row's entry counts as typed (no row).
    if (sel >= 0 && static_cast<size_t>(sel) < r.items.size() && r.items[static_cast<size_t>(sel)] != r.text) sel = -1;
    r.selection = sel;
  }
  for (int id : {kWidth, kLength, kLeft, kTop, kFileName}) {
    if (auto* e = dynamic_cast<wxTextCtrl*>(m_controls[id])) m.Control(id).text = U(e->GetValue());
  }
}

void CScanToolsPropPage::Push() {
  // While m_pushing is set, events raised by the writes below are ignored by Run.
  m_pushing = true;
  auto& m = *m_model;
  for (auto& [id, w] : m_controls) {
    const orb::ControlState& c = m.Control(id);
    // Show and Enable are called only on a change, so a push that alters nothing does not disturb
    // the controls.
    if (w->IsShown() != c.shown) w->Show(c.shown);
    if (w->IsEnabled() != c.enabled) w->Enable(c.enabled);
    // Under GTK a combo box is a choice too: it is asked for first, or its text is never shown.
    if (auto* cb = dynamic_cast<wxComboBox*>(w)) {
      wxArrayString items;
      for (const auto& s : c.items) items.Add(W(s));
      if (cb->GetStrings() != items) cb->Set(items);
      // A selection of -1 leaves the row alone so typed text is kept; the text is then written
      // with ChangeValue, which raises no text event.
      if (c.selection >= 0 && cb->GetSelection() != c.selection) cb->SetSelection(c.selection);
      if (U(cb->GetValue()) != c.text) cb->ChangeValue(W(c.text));
      // The cast reaches the text-range SetSelection of wxTextEntry, since the combo box's own
      // one-argument SetSelection picks a row.
      if (c.selFrom >= 0 && c.selTo >= c.selFrom) static_cast<wxTextEntry*>(cb)->SetSelection(static_cast<long>(c.selFrom), static_cast<long>(c.selTo));
    } else if (auto* ch = dynamic_cast<wxChoice*>(w)) {
      wxArrayString items;
      for (const auto& s : c.items) items.Add(W(s));
      if (ch->GetStrings() != items) ch->Set(items);
      // A plain choice takes the model's selection as it is, -1 clearing it.
      if (ch->GetSelection() != c.selection) ch->SetSelection(c.selection);
    } else if (auto* e = dynamic_cast<wxTextCtrl*>(w)) {
      if (U(e->GetValue()) != c.text) e->ChangeValue(W(c.text));
      // Only the output name places its caret, at selFrom.
      if (id == kFileName && c.selFrom >= 0) e->SetInsertionPoint(c.selFrom);
    } else if (auto* r = dynamic_cast<wxRadioButton*>(w)) {
      // A radio is only ever set, never cleared: checking one clears the others in its group.
      if (c.checked && !r->GetValue()) r->SetValue(true);
    } else if (auto* t = dynamic_cast<wxToggleButton*>(w)) {
      if (t->GetValue() != c.checked) t->SetValue(c.checked);
      if (c.bitmap) {
        wxBitmap bmp = orb::gui::ModuleBitmap(c.bitmap);
        if (bmp.IsOk()) t->SetBitmap(bmp);
      }
    } else if (auto* b = dynamic_cast<wxButton*>(w)) {
      if (c.bitmap) {
        wxBitmap bmp = orb::gui::ModuleBitmap(c.bitmap);
        if (bmp.IsOk()) b->SetBitmap(bmp);
      }
      // Without the module's pictures the Scan button says what it will do.
      if (id == kScan) {
        // The label follows the picture id the model chose: the stop picture gives "Stop", the
        // again picture "Scan again", any other "Scan".
        const char* label = c.bitmap == orb::page_bitmaps::kScanStop    ? "Stop"
                            : c.bitmap == orb::page_bitmaps::kScanAgain ? "Scan again"
                                                                        : "Scan";
        if (b->GetLabel() != label) b->SetLabel(label);
      }
    }
  }
  m_pushing = false;
  // The name may have changed, so its field's wanted width is worked out again before the layout.
  FitNameField();
  Layout();
}

void CScanToolsPropPage::FitNameField() {
  auto* name = dynamic_cast<wxTextCtrl*>(ControlWindow(kFileName));
  if (!name) return;
  // The field asks for the width its whole name needs: a row with less room left (a sheet
  // whose first row is short, as a Kelvane scanner's is) moves the name's group onto a row
  // of its own instead of squeezing it to its tail. A name longer than the sheet can show
  // still scrolls, and a narrow sheet still gets its buttons.
  const int chars = name->GetCharWidth();
  // The width the control needs for its text plus one character of room.
  const int want = name->GetSizeFromTextSize(name->GetTextExtent(name->GetValue()).x + chars).x;
  // Example: a character 8 pixels wide keeps the field between 192 and 576 pixels, whatever the
  // name's length.
  const int width = std::clamp(want, 24 * chars, 72 * chars);
  if (name->GetMinSize().x != width) name->SetMinSize(wxSize(width, -1));
}

template <class F>
void CScanToolsPropPage::Run(F handler) {
  // Skipped while Push is writing, so programmatic changes never start another round.
  if (m_pushing) return;
  Pull();
  handler();
  Push();
}

void CScanToolsPropPage::OnButton(wxCommandEvent& e) {
  auto& m = *m_model;
  // Ids arrive in the toolkit's form and are turned back into the model's ids; clicks of other
  // buttons are skipped on so they keep travelling.
  switch (orb::res::CommandFromWx(e.GetId())) {
    case kScan: Run([&] { m.OnScan(); }); break;
    case kAccept: Run([&] { m.OnAcceptPage(); }); break;
    case kReject: Run([&] { m.OnRejectPage(); }); break;
    case kUnload: Run([&] { m.OnUnloadMedium(); }); break;
    case kLoad: Run([&] { m.OnLoadMedium(); }); break;
    case kTotals: Run([&] { m.OnReportTotals(); }); break;
    case kBrowse: Run([&] { m.OnBrowseOutputFile(); }); break;
    case kSetupFilename: Run([&] { m.OnSetupFilename(); }); break;
    default: e.Skip(); break;
  }
}

// Presses a control on behalf of other code: a missing or disabled control does nothing, the batch
// toggle goes straight to the model, and any other id becomes a synthetic click passed to OnButton
// directly.
void CScanToolsPropPage::PressButton(int id) {
  wxWindow* w = ControlWindow(id);
  if (!w || !w->IsEnabled()) return;
  if (id == kBatchScan) {
    Run([this] { m_model->ToggleBatchScan(); });
    return;
  }
  wxCommandEvent e(wxEVT_BUTTON, orb::res::WxCommandId(id));
  e.SetEventObject(w);
  OnButton(e);
}

bool CScanToolsPropPage::OnSetActive() {
  // Always reports success, after the model's activation has run through Run.
  Run([this] { m_model->OnSetActive(); });
  return true;
}

// Entry points for other code, run through Run like the page's own events.
void CScanToolsPropPage::ToggleBatchScan() { Run([this] { m_model->ToggleBatchScan(); }); }

void CScanToolsPropPage::ValidateCustomArea() { Run([this] { m_model->ValidateCustomArea(); }); }

namespace orb::gui {
void InstallScanOutputPage(SettingsStore& settings) {
  // The factory captures `settings` by reference, so it must outlive every sheet built afterwards.
  CScanPropSheet::SetPageFactory(CScanPropSheet::kScanOutput,
                                 [&settings](wxWindow* parent) -> wxWindow* { return new CScanToolsPropPage(parent, settings); });
}
}  // namespace orb::gui
