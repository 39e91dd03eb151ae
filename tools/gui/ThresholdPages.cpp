/*
 * Builds and runs the black-and-white threshold controls, which the tool page and the modal dialog
 * both use, each through its own CThresholdControls bound to the shared threshold record. Build
 * makes the radios, option boxes and three sliders. SetType then copies the record into them,
 * shows only the controls the chosen type uses, and runs OnHScroll on each shown slider. OnHScroll
 * writes a slider's value into the record's field for the current type, rewrites the slider's
 * label, and on its last call marks the active image's threshold pending. The page adds the
 * software-threshold box and its enabling rules; the dialog adds OK and Cancel and widens itself
 * to fit its title.
 */
#include "tools/gui/ThresholdPages.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"
#include "tools/ToolDocumentHost.h"
#include "tools/ToolPageModels.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolStrings.h"

using namespace orb::tools;

namespace {

// An out-of-band position that tells OnHScroll to store the value and update the label but stop
// before any preview.
constexpr int kSkipPreview = -999;
// The three arrays are indexed alike: entry i of each belongs to slider i.
constexpr int kSliders[] = {IDC_THR_SLIDER1, IDC_THR_SLIDER2, IDC_THR_SLIDER3};
constexpr int kLabels[] = {IDC_THR_LABEL1, IDC_THR_LABEL2, IDC_THR_LABEL3};
constexpr int kLabelNames[] = {kStrSlider1, kStrSlider2, kStrSlider3};
constexpr int kRadios[] = {IDC_THR_FIXED, IDC_THR_ADAPTIVE, IDC_THR_COMBINED};

// While the ViewRefresh status bit is set, the controls write nothing to the record.
bool ViewBusy() { return orb::HasStatus(orb::StatusBit::ViewRefresh); }

template <class T>
T* Find(wxWindow* w, int id) {
  return dynamic_cast<T*>(w->FindWindow(id));
}

// The offset from IDC_THR_SLIDER1 indexes kLabels, so it must be 0..2; OnHScroll checks the slider
// range before calling this.
int LabelOf(int slider) { return kLabels[slider - IDC_THR_SLIDER1]; }

}  // namespace

// ----- shared controls ------------------------------------------------------------------

void CThresholdControls::Build(wxSizer* sizer) {
  wxWindow* o = m_owner;
  // Only the page gets the software-threshold box; the dialog has none.
  if (m_page) sizer->Add(new wxCheckBox(o, IDC_THR_SOFTWARE, ToolStr(kStrSoftware)), 0, wxALL, 4);
  sizer->Add(new wxStaticText(o, wxID_ANY, ToolStr(kStrThresholding)), 0, wxLEFT | wxTOP, 4);
  const int names[] = {kStrFixed, kStrAdaptive, kStrCombined};
  for (int i = 0; i < 3; ++i) {
    // wxRB_GROUP on the first radio makes the three one exclusive group.
    auto* r = new wxRadioButton(o, kRadios[i], ToolStr(names[i]), wxDefaultPosition, wxDefaultSize,
                                i == 0 ? wxRB_GROUP : 0);
    r->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) { SetType(i); });
    sizer->Add(r, 0, wxLEFT, 8);
  }
  auto* option = new wxCheckBox(o, IDC_THR_OPTION, ToolStr(kStrOption));
  auto* part = new wxCheckBox(o, IDC_THR_ADAPTIVE_PART, ToolStr(kStrAdaptivePart));
  option->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnOptionCheck(IDC_THR_OPTION); });
  part->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnOptionCheck(IDC_THR_ADAPTIVE_PART); });
  sizer->Add(option, 0, wxLEFT | wxTOP, 8);
  sizer->Add(part, 0, wxLEFT, 8);
  for (int i = 0; i < 3; ++i) {
    // The range depends on whether this is the page or the dialog. Each slider starts at its low
    // end until ShowFields moves it.
    const SliderRange range = ThresholdSliderRange(kSliders[i], m_page);
    sizer->Add(new wxStaticText(o, kLabels[i], ToolStr(kLabelNames[i])), 0, wxLEFT | wxTOP, 4);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(o, 1378 + 2 * i, ToolStr(kStrLow)), 0, wxALIGN_CENTER_VERTICAL);
    row->Add(new wxSlider(o, kSliders[i], range.low, range.low, range.high, wxDefaultPosition, wxSize(130, -1)), 1);
    row->Add(new wxStaticText(o, 1379 + 2 * i, ToolStr(kStrHigh)), 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxLEFT | wxRIGHT | wxEXPAND, 4);
  }
}

void CThresholdControls::ShowFields() {
  const int type = Record().ThresholdingType;
  for (int id : kSliders) {
    // A null field means the type has no value behind this slider, which then keeps its position.
    if (int32_t* f = ThresholdField(Record(), type, id)) {
      if (auto* s = Find<wxSlider>(m_owner, id)) s->SetValue(*f);
    }
  }
}

void CThresholdControls::SetType(int type) {
  // Nothing changes during a view refresh, not even the radios.
  if (ViewBusy()) return;
  Record().ThresholdingType = type;
  for (int i = 0; i < 3; ++i) {
    if (auto* r = Find<wxRadioButton>(m_owner, kRadios[i])) r->SetValue(i == type);
  }
  ShowFields();
  if (auto* c = Find<wxCheckBox>(m_owner, IDC_THR_OPTION)) c->SetValue(Record().DiffusionSerpentine != 0);
  if (auto* c = Find<wxCheckBox>(m_owner, IDC_THR_ADAPTIVE_PART)) c->SetValue(Record().DiffusionHybrid != 0);
  // Which ids are shown depends on the type, the hybrid flag and page versus dialog; Layout must
  // follow the show and hide calls.
  const ControlVisibility v = ThresholdControls(type, Record().DiffusionHybrid != 0, m_page);
  for (int id : v.shown) {
    if (wxWindow* w = m_owner->FindWindow(id)) w->Show();
  }
  for (int id : v.hidden) {
    if (wxWindow* w = m_owner->FindWindow(id)) w->Hide();
  }
  m_owner->Layout();
  // Each shown slider's label follows its value; the last one previews.
  switch (type) {
    // Code 4 is the finished-change code. For types 1 and 2 the earlier sliders pass kSkipPreview,
    // so only slider 2 previews and the view is asked to update once.
    case 0: OnHScroll(4, 0, IDC_THR_SLIDER1); break;
    case 1:
      OnHScroll(4, kSkipPreview, IDC_THR_SLIDER1);
      OnHScroll(4, 0, IDC_THR_SLIDER2);
      break;
    default:
      OnHScroll(4, kSkipPreview, IDC_THR_SLIDER1);
      OnHScroll(4, kSkipPreview, IDC_THR_SLIDER3);
      OnHScroll(4, 0, IDC_THR_SLIDER2);
      break;
  }
}

void CThresholdControls::OnOptionCheck(int id) {
  auto* c = Find<wxCheckBox>(m_owner, id);
  const uint8_t on = c && c->GetValue() ? 1 : 0;
  if (id == IDC_THR_OPTION) Record().DiffusionSerpentine = on;
  if (id == IDC_THR_ADAPTIVE_PART) Record().DiffusionHybrid = on;
  // Either box switches to type 2, the combined radio, and redraws every control from the record.
  SetType(2);
}

void CThresholdControls::OnHScroll(int code, int position, int sliderId) {
  // Ids outside the three sliders are ignored, as are codes at or above kScrollEndScroll. The
  // dialog sends 4 for a finished change and 5 while dragging; on the page's scale these are thumb
  // release and thumb track.
  if (sliderId < IDC_THR_SLIDER1 || sliderId > IDC_THR_SLIDER3 || code >= kScrollEndScroll) return;
  auto* slider = Find<wxSlider>(m_owner, sliderId);
  int32_t* field = ThresholdField(Record(), Record().ThresholdingType, sliderId);
  if (!slider || !field) return;
  // During a view refresh the knob snaps back to the stored value, so the record and the slider
  // stay equal.
  if (ViewBusy()) {
    slider->SetValue(*field);
    return;
  }
  *field = slider->GetValue();
  if (auto* label = Find<wxStaticText>(m_owner, LabelOf(sliderId))) {
    // The new label is built from the label's current text and the stored value.
    label->SetLabel(wxString::FromUTF8(ThresholdSliderLabel(std::string(label->GetLabel().utf8_str()), *field)));
  }
  if (position == kSkipPreview) return;
  // On the page a preview needs software thresholding on, and slider 1 gives none while a scan
  // runs. The dialog has no such conditions.
  if (m_page && (!Record().SoftwareThreshold || (sliderId == IDC_THR_SLIDER1 && orb::IsScanning()))) {
    return;
  }
  ImageState* image = m_context.host.ActiveImage();
  // The page previews only images whose lines are stored one byte per pixel.
  if (!image || (m_page && !image->linesOneBytePerPixel)) return;
  // Pending is the flag ApplyWaitsForPending watches for threshold, so setting it enables the
  // page's Apply button.
  image->thresholdPending = 1;
  image->edited = 1;
  // The view follows when the thumb is let go, not while it is dragged.
  if (code != kScrollThumbTrack) m_context.host.UpdateView(kViewHintRepaint);
}

// ----- the page ---------------------------------------------------------------------------

CBWThreshTools::CBWThreshTools(const ToolContext& context)
    : CToolPage(kToolThreshold, context), m_controls(this, true, context) {}

// The software box exists only after Build, so its handler is bound afterwards.
void CBWThreshTools::BuildControls(wxSizer* sizer) {
  m_controls.Build(sizer);
  wxSizer* row = NewRow();
  AddApply(row);
  sizer->Add(row);
  if (auto* c = dynamic_cast<wxCheckBox*>(FindWindow(IDC_THR_SOFTWARE))) {
    c->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSoftwareThreshold(); });
  }
  Bind(wxEVT_SHOW, &CBWThreshTools::OnShow, this);
}

void CBWThreshTools::HardwareRule() {
  // With a hardware threshold available the user chooses. Without one, software thresholding is
  // forced on and its box is checked and hidden.
  if (Store().scan.HardwareThreshold) return;
  Store().threshold.SoftwareThreshold = 1;
  if (auto* c = dynamic_cast<wxCheckBox*>(FindWindow(IDC_THR_SOFTWARE))) {
    c->SetValue(true);
    c->Hide();
  }
}

void CBWThreshTools::UpdateControls() {
  // The box is set from the record first, so that HardwareRule can then override both the box and
  // the record.
  if (auto* c = dynamic_cast<wxCheckBox*>(FindWindow(IDC_THR_SOFTWARE))) c->SetValue(Store().threshold.SoftwareThreshold != 0);
  HardwareRule();
  m_controls.SetType(Store().threshold.ThresholdingType);
}

void CBWThreshTools::OnHScroll(int code, int position, int sliderId) { m_controls.OnHScroll(code, position, sliderId); }

// During a view refresh the box may change on screen, but the record keeps its value.
void CBWThreshTools::OnSoftwareThreshold() {
  if (orb::HasStatus(orb::StatusBit::ViewRefresh)) return;
  auto* c = dynamic_cast<wxCheckBox*>(FindWindow(IDC_THR_SOFTWARE));
  Store().threshold.SoftwareThreshold = c && c->GetValue() ? 1 : 0;
  // Which buttons the hosts offer may change with it.
  if (s_refreshHosts) s_refreshHosts();
}

void CBWThreshTools::EnableControls(bool enable) {
  // These follow enable. Sliders 1 and 3 are enabled whatever enable says.
  for (int id : {IDC_THR_FIXED, IDC_THR_ADAPTIVE, IDC_THR_COMBINED, IDC_THR_SLIDER2, IDC_THR_SOFTWARE}) {
    if (wxWindow* w = FindWindow(id)) w->Enable(enable);
  }
  for (int id : {IDC_THR_SLIDER1, IDC_THR_SLIDER3}) {
    if (wxWindow* w = FindWindow(id)) w->Enable(true);
  }
  HardwareRule();
  ImageState* image = Host().ActiveImage();
  // For scanner type 0 with a high-res window and bilevel high-res, on an 800 dpi image, the
  // sliders and the fixed and adaptive radios are disabled even after the steps above.
  if (Store().scan.ScannerType == 0 && Store().scan.HighResWindow && Store().scan.HighResBilevel && image &&
      image->xDpi == 800) {
    for (int id : {IDC_THR_SLIDER1, IDC_THR_SLIDER2, IDC_THR_SLIDER3, IDC_THR_FIXED, IDC_THR_ADAPTIVE}) {
      if (wxWindow* w = FindWindow(id)) w->Enable(false);
    }
  }
}

void CBWThreshTools::OnShow(wxShowEvent& e) {
  // Skip lets other handlers see the show event too.
  e.Skip();
  ImageState* image = Host().ActiveImage();
  if (!e.IsShown() || !image) return;
  // Once a tool changed the image, its threshold is what it is.
  const bool enable = image->operationCode == 0;
  for (int id : {IDC_THR_SLIDER1, IDC_THR_SLIDER2, IDC_THR_SLIDER3, IDC_THR_FIXED, IDC_THR_ADAPTIVE, IDC_THR_COMBINED}) {
    if (wxWindow* w = FindWindow(id)) w->Enable(enable);
  }
}

// ----- the dialog -------------------------------------------------------------------------

CBWThreshDlg::CBWThreshDlg(wxWindow* parent, const ToolContext& context)
    : wxDialog(parent, wxID_ANY, ToolStr(kStrThresholdDlgTitle)), m_controls(this, false, context) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  m_controls.Build(sizer);
  sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 6);
  SetSizerAndFit(sizer);
  // A window manager cuts a title wider than its window ("Black a... eshold"): the dialog is
  // as wide as its title in a title bar's larger type, beside the bar's buttons.
  const int titled = GetTextExtent(GetTitle()).x * 3 / 2 + FromDIP(160);
  // Worked example: a title 200 px wide gives 200 * 3 / 2 + 160 = 460 px at 100 % scale; a dialog
  // that fit in 400 px is widened to 460.
  if (GetSize().x < titled) {
    SetMinSize(wxSize(titled, GetSize().y));
    SetSize(wxSize(titled, GetSize().y));
  }
  // The dialog maps wx scroll events straight to the page's scroll codes: a finished change
  // becomes 4 and dragging becomes 5.
  Bind(wxEVT_SCROLL_CHANGED, [this](wxScrollEvent& e) { m_controls.OnHScroll(4, e.GetPosition(), e.GetId()); });
  Bind(wxEVT_SCROLL_THUMBTRACK, [this](wxScrollEvent& e) { m_controls.OnHScroll(5, e.GetPosition(), e.GetId()); });
  m_controls.SetType(context.settings.threshold.ThresholdingType);
  CentreOnParent();
}

// OK gives 0 and anything else gives -1.
int CBWThreshDlg::RunModal() { return ShowModal() == wxID_OK ? 0 : -1; }
