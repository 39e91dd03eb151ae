/*
 * Holds the shared behavior of every tool page: loading and saving its settings, creating its
 * window, scroll and Enter handling, the enable toggle, apply and reset, tooltips and width-fitted
 * layout. A page object reads its record when constructed, builds its controls inside Create, and
 * writes the record when destroyed. Create routes every slider event through OnSliderEvent, which
 * turns the wx event type into a numeric code for the tool's OnHScroll. m_heardPosition remembers
 * each knob's last known position, so a move seen only as a changed event can still be reported.
 * Toggle and apply reach the host by messages posted to the page's grandparent window.
 */
#include "tools/gui/ToolPage.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/wrapsizer.h>

#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "common/gui/Resources.h"
#include "engine/AppStatus.h"
#include "engine/ImageState.h"
#include "engine/Settings.h"
#include "tools/ToolPageModels.h"
#include "tools/ToolRecords.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolStrings.h"

using namespace orb::tools;

namespace {

// Whether `image` carries `which` as a pending filter.
bool IsPending(const ImageState& image, PendingFilter which) {
  // Any value outside the four listed filters counts as not pending.
  switch (which) {
    case PendingFilter::BrightCont: return image.brightnessPending != 0;
    case PendingFilter::BWPoint: return image.bwPointPending != 0;
    case PendingFilter::ToneCurve: return image.toneCurvePending != 0;
    case PendingFilter::Threshold: return image.thresholdPending != 0;
  }
  return false;
}

}  // namespace

// Stays empty until a host assigns it; callers test it before calling.
std::function<void()> CToolPage::s_refreshHosts;

// Runs before the window exists, so the record is loaded before BuildControls and UpdateControls
// read it.
CToolPage::CToolPage(int toolId, const ToolContext& context) : m_toolId(toolId), m_context(context) {
  LoadSettings();
}

CToolPage::~CToolPage() { SaveSettings(); }

bool CToolPage::Create(wxWindow* parent) {
  // The page starts hidden, so it stays out of view until a host shows it.
  if (!wxPanel::Create(parent, wxID_ANY)) return false;
  Hide();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Controls are built before UpdateControls and DropLabelTips, which find them through FindWindow
  // and GetChildren.
  BuildControls(sizer);
  SetSizer(sizer);
  // Every slider event of every child reaches OnSliderEvent; the page binds them once, not per
  // slider.
  Bind(wxEVT_SCROLL_TOP, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_SCROLL_BOTTOM, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_SCROLL_LINEUP, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_SCROLL_LINEDOWN, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_SCROLL_PAGEUP, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_SCROLL_PAGEDOWN, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_SCROLL_THUMBTRACK, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_SCROLL_THUMBRELEASE, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_SCROLL_CHANGED, &CToolPage::OnSliderEvent, this);
  Bind(wxEVT_CHAR_HOOK, &CToolPage::OnCharHook, this);
  UpdateControls();
  DropLabelTips();
  RefreshToolTips(Store().misc.TooltipMode);
  return true;
}

void CToolPage::DropLabelTips() {
  for (wxWindow* child : GetChildren()) {
    // Only static texts with a positive id are mapped to string 0; wxID_ANY labels have a negative
    // id and are skipped.
    if (dynamic_cast<wxStaticText*>(child) && child->GetId() > 0) m_tipStrings[child->GetId()] = 0;
  }
}

void CToolPage::FitToWidth(int width) {
  // The same width again does no layout.
  if (width == m_fitWidth) return;
  m_fitWidth = width;
  Layout();
}

bool CToolPage::Layout() {
  // m_fitting stops the re-entry that the fitter or the parent's Layout could cause. With no width
  // set the page lays out like any panel.
  if (m_fitWidth <= 0 || m_fitting) return CWndWithToolTip::Layout();
  m_fitting = true;
  const wxSize need = m_fitter.Fit(this, m_fitWidth);
  // Grew is true for any change in the needed size, larger or smaller.
  const bool grew = need != GetMinSize();
  SetMinSize(need);
  // The page's own height is the frame's business; its controls take the room it has.
  if (GetSize().x >= need.x && GetSize().y >= need.y) GetSizer()->SetDimension(wxPoint(0, 0), GetSize());
  m_fitting = false;
  // A taller or shorter page changes what the host's frame scrolls over.
  if (grew && GetParent()) GetParent()->Layout();
  return true;
}

void CToolPage::LoadSettings() {
  if (FindTool(m_toolId)) LoadToolSettings(Store(), m_toolId);
}

void CToolPage::SaveSettings() {
  if (FindTool(m_toolId)) SaveToolSettings(Store(), m_toolId);
}

void CToolPage::EnableChildren(bool enable) {
  // Only direct children are affected; a control inside a child window follows its parent.
  for (wxWindow* child : GetChildren()) child->Enable(enable);
}

void CToolPage::OnEnable() {
  const bool on = ToggleOn();
  if (m_toggle) {
    wxBitmap bmp = orb::gui::ModuleBitmap(on ? IDB_TOGGLE_ON : IDB_TOGGLE_OFF);
    if (bmp.IsOk()) m_toggle->SetBitmap(bmp);
  }
  // The grandparent is the host page, since the parent is the host's frame control. Without a
  // parent the message gets a null window.
  wxWindow* host = GetParent() ? GetParent()->GetParent() : nullptr;
  orb::PostAppMessage(orb::gui::HandleOf(host), WM_TOOL_ENABLE, static_cast<uintptr_t>(m_toolId), on ? 1 : 0);
  // Tools without an enabled byte update only the toggle and the host.
  if (uint8_t* b = EnabledByte()) *b = on ? 1 : 0;
}

void CToolPage::PostApply() {
  wxWindow* host = GetParent() ? GetParent()->GetParent() : nullptr;
  orb::PostAppMessage(orb::gui::HandleOf(host), WM_TOOL_APPLY, static_cast<uintptr_t>(m_toolId), 0);
}

int CToolPage::ToolTipStringId(int controlId) const {
  auto it = m_tipStrings.find(controlId);
  // An unmapped control uses its own id as its string id; labels mapped by DropLabelTips give 0.
  return it == m_tipStrings.end() ? controlId : it->second;
}

bool CToolPage::IsOnScreen() const {
  const wxWindow* child = nullptr;
  // child is the window one step below w, so a book control can be asked whether that window is
  // its current page.
  for (const wxWindow* w = this; w; child = w, w = w->GetParent()) {
    if (!w->IsShown()) return false;
    if (auto* book = dynamic_cast<const wxBookCtrlBase*>(w); book && child && book->GetCurrentPage() != child) {
      return false;
    }
    if (w->IsTopLevel()) return true;
  }
  // A chain of shown windows with no top-level window at its end counts as not on screen.
  return false;
}

// Tools without sliders keep this empty handler.
void CToolPage::OnHScroll(int, int, int) {}

void CToolPage::OnSliderEvent(wxScrollEvent& e) {
  static const std::pair<wxEventType, int> kCodes[] = {
      {wxEVT_SCROLL_LINEUP, 0},     {wxEVT_SCROLL_LINEDOWN, 1},   {wxEVT_SCROLL_PAGEUP, 2},
      {wxEVT_SCROLL_PAGEDOWN, 3},   {wxEVT_SCROLL_THUMBRELEASE, 4}, {wxEVT_SCROLL_THUMBTRACK, 5},
      {wxEVT_SCROLL_TOP, 6},        {wxEVT_SCROLL_BOTTOM, 7},     {wxEVT_SCROLL_CHANGED, 8},
  };
  // Worked example: the wheel moves a knob from 40 to 43 and only a changed event arrives. The
  // stored 40 differs from 43, so OnHScroll gets kScrollThumbPosition and then code 8, and 43 is
  // stored. A later changed event at 43 passes code 8 alone.
  const int id = e.GetId();
  // The wheel moves the knob with an end-of-scroll code alone: a knob that stands elsewhere
  // than the page last heard is a new position, taken as the thumb's, so that value, figure,
  // preview and knob always agree whatever moved it.
  const auto heard = m_heardPosition.find(id);
  if (e.GetEventType() == wxEVT_SCROLL_CHANGED &&
      (heard == m_heardPosition.end() || heard->second != SliderPosition(id))) {
    m_heardPosition[id] = SliderPosition(id);
    OnHScroll(kScrollThumbPosition, e.GetPosition(), id);
  }
  // The codes 0..8 run in the platform's order; an event type missing from the table is dropped.
  for (const auto& [type, code] : kCodes) {
    if (e.GetEventType() == type) {
      OnHScroll(code, e.GetPosition(), id);
      m_heardPosition[id] = SliderPosition(id);
      return;
    }
  }
}

void CToolPage::OnCharHook(wxKeyEvent& e) {
  // Enter on the keypad or the main keyboard runs OnOK and is consumed. Every other key goes on
  // through Skip.
  if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) {
    OnOK();
    return;
  }
  e.Skip();
}

wxBitmapToggleButton* CToolPage::AddToggle(wxSizer* sizer) {
  wxBitmap off = orb::gui::ModuleBitmap(IDB_TOGGLE_OFF);
  // If the resource is missing, a blank 16x16 bitmap keeps the button usable.
  if (!off.IsOk()) off = wxBitmap(16, 16);
  m_toggle = new wxBitmapToggleButton(this, IDC_TOOL_ENABLE, off);
  m_toggle->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { OnEnable(); });
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(m_toggle, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  row->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrToggleCaption)), 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(row, 0, wxALL, 4);
  return m_toggle;
}

wxButton* CToolPage::AddReset(wxSizer* sizer) {
  auto* b = new wxButton(this, IDC_TOOL_RESET, ToolStr(kStrReset));
  wxBitmap bmp = orb::gui::ModuleBitmap(IDB_RESET);
  if (bmp.IsOk()) b->SetBitmap(bmp);
  b->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnReset(); });
  sizer->Add(b, 0, wxALL, 4);
  return b;
}

wxButton* CToolPage::AddApply(wxSizer* sizer) {
  // The wxID_OK id is how ApplyWaitsForPending finds this button.
  auto* b = new wxButton(this, wxID_OK, ToolStr(kStrApply));
  b->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  sizer->Add(b, 0, wxALL, 4);
  return b;
}

void CToolPage::ApplyWaitsForPending(PendingFilter which) {
  // It must run after AddApply; without the button nothing is bound.
  wxWindow* apply = FindWindow(wxID_OK);
  if (!apply) return;
  apply->Bind(wxEVT_UPDATE_UI, [this, which](wxUpdateUIEvent& e) {
    const ImageState* image = Host().ActiveImage();
    // The update-UI handler asks again on every UI update: there must be an active image, no scan
    // running, and the filter pending on that image.
    e.Enable(image && !orb::IsScanning() && IsPending(*image, which));
  });
}

wxCheckBox* CToolPage::AddPreview(wxSizer* sizer) {
  auto* c = new wxCheckBox(this, IDC_TOOL_PREVIEW, ToolStr(kStrPreview));
  sizer->Add(c, 0, wxALL, 4);
  return c;
}

wxSlider* CToolPage::AddSlider(wxSizer* sizer, int id, int low, int high, int captionId, int textId,
                               wxStaticText** text) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, ToolStr(captionId)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // A textId of 0 gives no value text, and *text is set to null.
  wxStaticText* t = textId ? new wxStaticText(this, textId, "0", wxDefaultPosition, wxSize(40, -1)) : nullptr;
  if (t) row->Add(t, 0, wxALIGN_CENTER_VERTICAL);
  if (text) *text = t;
  sizer->Add(row, 0, wxLEFT | wxRIGHT | wxTOP, 4);
  auto* s = new wxSlider(this, id, low, low, high, wxDefaultPosition, wxSize(170, -1));
  sizer->Add(s, 0, wxLEFT | wxRIGHT | wxEXPAND, 4);
  return s;
}

// wxREMOVE_LEADING_SPACES drops the border in front of a control that wraps to a new line.
wxSizer* CToolPage::NewRow() { return new wxWrapSizer(wxHORIZONTAL, wxREMOVE_LEADING_SPACES); }

void CToolPage::AddResetAndApply(wxSizer* sizer) {
  wxSizer* row = NewRow();
  AddReset(row);
  AddApply(row);
  sizer->Add(row);
}

int CToolPage::SliderPosition(int sliderId) const {
  auto* s = dynamic_cast<wxSlider*>(FindWindow(sliderId));
  // A missing slider reads as 0.
  return s ? s->GetValue() : 0;
}

void CToolPage::SetSliderPosition(int sliderId, int position) {
  if (auto* s = dynamic_cast<wxSlider*>(FindWindow(sliderId))) s->SetValue(position);
  // Storing the position means the changed event that SetValue may cause does not look like a
  // wheel move to OnSliderEvent.
  m_heardPosition[sliderId] = SliderPosition(sliderId);
}

void CToolPage::ShowSlider(int sliderId, int position, int textId, int value) {
  SetSliderPosition(sliderId, position);
  if (textId) ShowValue(textId, value);
}

void CToolPage::AfterReset(int sliderId) {
  UpdateControls();
  // Position -1 makes the handler take the slider's value again rather than a moved one.
  OnHScroll(orb::tools::kScrollThumbPosition, -1, sliderId);
}

void CToolPage::SetToggle(bool on) {
  if (m_toggle) m_toggle->SetValue(on);
}

// A page without a toggle reports off.
bool CToolPage::ToggleOn() const { return m_toggle && m_toggle->GetValue(); }

void CToolPage::ShowValue(int textId, int value) {
  if (auto* t = dynamic_cast<wxStaticText*>(FindWindow(textId))) t->SetLabel(wxString::Format("%d", value));
}

// The empty page has no controls.
void CDummyTools::BuildControls(wxSizer*) {}
