#include "tools/gui/sheet/ToolsPropPages.h"
#include "tools/gui/join/JoinImagesTools.h"

#include <wx/settings.h>
#include <wx/bookctrl.h>
#include <wx/scrolbar.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>
#include <wx/wrapsizer.h>

#include <algorithm>

#include "common/Messages.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tools/ToolDocumentHost.h"
#include "tools/ToolPageModels.h"
#include "tools/ToolTable.h"
#include "tools/gui/ColorClassTools.h"
#include "tools/gui/FilterPages.h"
#include "tools/gui/GammaTools.h"
#include "tools/gui/OutsideToolPages.h"
#include "tools/gui/ThresholdPages.h"
#include "tools/gui/ToolStrings.h"
#include "tools/gui/transform/TransformPages.h"

using namespace orb::tools;

namespace {

constexpr int kToolsFrameId = 1060;
constexpr int kOtherToolsFrameId = 1007;

// Made and created inside the host's frame.
template <class P, class... Args>
CToolPage* Made(wxWindow* frame, Args&&... args) {
  auto* p = new P(std::forward<Args>(args)...);
  if (!p->Create(frame)) {
    delete p;
    return nullptr;
  }
  return p;
}

// The length a vertical scroll bar asks for, measured once on a real one.
int ScrollBarLength(wxWindow* parent) {
  static int length = 0;
  if (length == 0) {
    auto* bar = new wxScrollBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    length = std::max(bar->GetBestSize().y, 1);
    bar->Destroy();
  }
  return length;
}

// The tab's scrolled frame: the bank of tool buttons over the shown page, which takes its
// width (and breaks its labels to fit it). When the two are taller than the tab they scroll
// together, so a page's Apply can always be brought into sight with the page above it.
class ToolFrame : public wxScrolledWindow {
 public:
  ToolFrame(wxWindow* parent, int id) : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxVSCROLL) {
    SetScrollRate(0, 10);
  }
  bool Layout() override {
    // Setting the scrolled size lays the frame out again: that inner layout is the plain one.
    if (m_fitting) return wxScrolledWindow::Layout();
    m_fitting = true;
    const int width = GetClientSize().x;
    for (wxWindow* child : GetChildren()) {
      if (auto* page = dynamic_cast<CToolPage*>(child); page && page->IsShown()) page->FitToWidth(width);
    }
    // The bank wraps by the width it was last laid out at: laid out once at this width,
    // its height is known for the scrolled size.
    if (wxSizer* sizer = GetSizer()) sizer->SetDimension(wxPoint(0, 0), wxSize(width, sizer->GetMinSize().y));
    FitInside();
    m_fitting = false;
    return wxScrolledWindow::Layout();
  }

 private:
  bool m_fitting = false;
};

}  // namespace

// ----- the common host ---------------------------------------------------------------

CToolHostPage::CToolHostPage(wxWindow* parent, int frameId, const ToolContext& context)
    : CWndWithToolTip(parent, wxID_ANY), m_context(context) {
  m_frame = new ToolFrame(this, frameId);
  m_frame->SetSizer(new wxBoxSizer(wxVERTICAL));
  m_placeholder = Made<CDummyTools>(m_frame, m_context);
  if (m_placeholder) m_frame->GetSizer()->Add(m_placeholder, 1, wxEXPAND);
  m_messages.Attach(this);
  m_messages.On(WM_TOOL_APPLY, [this](uintptr_t, intptr_t) {
    m_nActiveTool = 0;
    ShowActiveTool();
    return intptr_t{0};
  });
  m_messages.On(WM_TOOL_ENABLE, [this](uintptr_t id, intptr_t state) {
    if (TakesEnableMessage(static_cast<int>(id))) SetButtonEnabledLook(static_cast<int>(id), state != 0);
    return intptr_t{0};
  });
  // A tool that draws on the view (crop rectangle, deskew line, colour areas) shows its
  // overlay exactly while its tab is the chosen one: the view paints again when this tab is
  // chosen or left.
  // (Bound with this page as the handler: the binding goes with the page.)
  if (auto* book = dynamic_cast<wxBookCtrlBase*>(parent)) {
    book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CToolHostPage::OnBookPageChanged, this);
  }
}

CToolHostPage::~CToolHostPage() = default;

void CToolHostPage::OnBookPageChanged(wxBookCtrlEvent& e) {
  e.Skip();
  auto* book = dynamic_cast<wxBookCtrlBase*>(GetParent());
  const int mine = book ? book->FindPage(this) : wxNOT_FOUND;
  if (mine == wxNOT_FOUND || (e.GetSelection() != mine && e.GetOldSelection() != mine)) return;
  if (m_nActiveTool == 0) return;
  if (m_context.host.ActiveImage()) m_context.host.UpdateView(kViewHintRepaint);
}

// The bank of buttons wraps by the tab's width alone, so that a button stays where it is
// whichever page shows below it; the pages fit that width and scroll vertically in the
// frame (a wide page never widens the bank).
bool CToolHostPage::Layout() {
  wxSizer* sizer = GetSizer();
  if (!sizer) return CWndWithToolTip::Layout();
  // The frame takes the whole tab and scrolls what is taller. The sheet makes its pages at
  // the toolkit's default size long before the frame gives them theirs: the frame then
  // overruns the tab's edges rather than being squeezed (the toolkit complains of a button
  // squeezed to a few pixels, or of a scroll bar shorter than it can be drawn). It is never
  // narrower than the bank's widest button beside the scroll bar, nor lower than the bar.
  wxSize size = GetClientSize();
  if (wxSizer* inner = m_frame ? m_frame->GetSizer() : nullptr) {
    if (wxSizerItem* bank = inner->GetItem(size_t{0}); bank && bank->IsSizer())
      size.x = std::max(size.x, bank->GetMinSizeWithBorder().x + 8 + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this));
  }
  size.y = std::max(size.y, ScrollBarLength(this) + 8);
  sizer->SetDimension(wxPoint(0, 0), size);
  return true;
}

int CToolHostPage::ToolTipStringId(int controlId) const {
  return m_frame && controlId == m_frame->GetId() ? 0 : controlId;
}

void CToolHostPage::AddTool(int id, CToolPage* page, int labelId) {
  m_tools.push_back(Tool{id, page, labelId});
  if (page) m_frame->GetSizer()->Add(page, 1, wxEXPAND);
}

void CToolHostPage::Finish() {
  auto* buttons = new wxWrapSizer(wxHORIZONTAL);
  for (const Tool& t : m_tools) {
    auto* b = new wxToggleButton(m_frame, t.id, ButtonLabel(t, true), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    // Room for the mark of a switched-on tool: switching a tool on moves no button.
    b->SetMinSize(b->GetBestSize());
    b->SetLabel(ButtonLabel(t, false));
    b->Bind(wxEVT_TOGGLEBUTTON, [this, id = t.id](wxCommandEvent&) { OnToolButton(id); });
    buttons->Add(b, 0, wxALL, 2);
    // The toggle states the pages reported while they were made.
    auto it = m_enabledLook.find(t.id);
    if (it != m_enabledLook.end()) SetButtonEnabledLook(t.id, it->second);
  }
  m_frame->GetSizer()->Prepend(buttons, 0, wxALL | wxEXPAND, 4);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_frame, 1, wxALL | wxEXPAND, 4);
  SetSizer(sizer);
  m_nActiveTool = 0;
  ShowActiveTool();
  RefreshToolTips(m_context.settings.misc.TooltipMode);
  // The tool buttons are the scrolled frame's: their tips follow the mode as the tab's do.
  orb::gui::ApplyToolTips(m_frame, m_context.settings.misc.TooltipMode);
}

CToolPage* CToolHostPage::Page(int toolId) const {
  for (const Tool& t : m_tools) {
    if (t.id == toolId) return t.page;
  }
  return nullptr;
}

wxToggleButton* CToolHostPage::Button(int toolId) const { return dynamic_cast<wxToggleButton*>(FindWindow(toolId)); }

void CToolHostPage::ShowActiveTool() {
  if (m_placeholder) m_placeholder->Show(m_nActiveTool == 0);
  for (const Tool& t : m_tools) {
    const bool active = t.id == m_nActiveTool;
    if (wxToggleButton* b = Button(t.id)) b->SetValue(active);
    if (t.page) t.page->Show(active);
    if (active && t.page) t.page->UpdateControls();
  }
  m_frame->Layout();
  Layout();
}

void CToolHostPage::OnToolButton(int toolId) {
  m_nActiveTool = m_nActiveTool == toolId ? 0 : toolId;
  ShowActiveTool();
}

void CToolHostPage::AttachActiveImage() { m_pImage = m_context.host.ActiveImage(); }

bool CToolHostPage::FollowsNewImage() {
  // The record and its size tell a new image: a closed document's record may be reused by
  // the next one opened, but a close attaches another image (or none) first.
  const Followed now = m_pImage ? Followed{m_pImage, m_pImage->width, m_pImage->height} : Followed{};
  if (now.image == m_followed.image && now.width == m_followed.width && now.height == m_followed.height) return false;
  m_followed = now;
  return true;
}

void CToolHostPage::EnableTools() {
  const bool enabled = !orb::IsScanning();
  for (const Tool& t : m_tools) {
    if (t.page) t.page->EnableChildren(enabled);
  }
}

bool CToolHostPage::ShowsEnabled(int toolId) const {
  auto it = m_enabledLook.find(toolId);
  return it != m_enabledLook.end() && it->second;
}

void CToolHostPage::SetButtonEnabledLook(int toolId, bool enabled) {
  m_enabledLook[toolId] = enabled;
  wxToggleButton* b = Button(toolId);
  if (!b) return;
  for (const Tool& t : m_tools) {
    if (t.id != toolId) continue;
    // A switched-on tool carries a mark and the green of "on".
    b->SetLabel(ButtonLabel(t, enabled));
    b->SetForegroundColour(enabled ? wxColour(0, 120, 0) : wxNullColour);
  }
  Layout();
}

wxString CToolHostPage::ButtonLabel(const Tool& t, bool enabled) const {
  return (enabled ? wxString::FromUTF8("\u25CF ") : wxString()) + ToolStr(t.labelId);
}

bool CToolHostPage::ShowButton(int toolId, bool show) {
  wxToggleButton* b = Button(toolId);
  return b && b->Show(show);
}

void CToolHostPage::EnableButton(int toolId, bool enable) {
  if (wxToggleButton* b = Button(toolId)) b->Enable(enable);
}

// ----- the tools page ----------------------------------------------------------------

CViewToolsPropPage::CViewToolsPropPage(wxWindow* parent, const ToolContext& context)
    : CToolHostPage(parent, kToolsFrameId, context) {
  // In the order the pages are made; the button labels follow the same order.
  int label = kStrToolButtonBase;
  AddTool(kToolDeskew, Made<CDeskewTools>(m_frame, m_context), label++);
  AddTool(kToolDespeckle, Made<CDespeckleTools>(m_frame, m_context), label++);
  AddTool(kToolCrop, Made<CCropTools>(m_frame, m_context), label++);
  AddTool(kToolBrightCont, Made<CBrightContTools>(m_frame, m_context), label++);
  AddTool(kToolBWPoint, Made<CBWPointTools>(m_frame, m_context), label++);
  AddTool(kToolPalette, Made<CPaletteTools>(m_frame, m_context), label++);
  AddTool(kToolSharpen, Made<CSharpenTools>(m_frame, m_context), label++);
  AddTool(kToolGamma, Made<CGammaTools>(m_frame, m_context), label++);
  AddTool(kToolDescreen, Made<CDescreenTools>(m_frame, m_context), label++);
  AddTool(kToolRotate90, Made<CRotate90Tools>(m_frame, m_context), label++);
  AddTool(kToolMirror, Made<CMirrorTools>(m_frame, m_context), label++);
  AddTool(kToolInvert, Made<CInvertTools>(m_frame, m_context), label++);
  AddTool(kToolReduceRes, Made<CReduceResTools>(m_frame, m_context), label++);
  AddTool(kToolThreshold, Made<CBWThreshTools>(m_frame, m_context), label++);
  Finish();
  g_hToolsPage = orb::gui::HandleOf(this);
  AttachActiveImage();
  UpdateButtons();
}

CViewToolsPropPage::~CViewToolsPropPage() {
  if (g_hToolsPage.load() == orb::gui::HandleOf(this)) g_hToolsPage = nullptr;
}

bool CViewToolsPropPage::TakesEnableMessage(int toolId) const { return ShowsEnabledPicture(toolId); }

void CViewToolsPropPage::UpdateButtons() {
  const bool attached = m_pImage != nullptr;
  const int kind = attached ? static_cast<int>(m_pImage->kind) : static_cast<int>(static_cast<uint16_t>(m_context.settings.scan.ColourMode));
  const ToolButtonPlan plan = ViewToolButtons(attached, kind, attached ? static_cast<int>(m_pImage->state) : 0);
  if (plan.change) {
    // Laid out again only when a button came or went: every document that becomes active
    // asks, and a batch makes one for each file.
    bool moved = false;
    for (int id : plan.shown) moved = ShowButton(id, true) || moved;
    for (int id : plan.hidden) moved = ShowButton(id, false) || moved;
    const int active = ActiveToolAfter(plan, m_nActiveTool);
    if (active != m_nActiveTool) {
      m_nActiveTool = active;
      ShowActiveTool();
      moved = true;
    }
    if (moved) Layout();
  }
  // A join canvas keeps the pages as they are: only its deskew is offered.
  if (attached && m_pImage->state == VS_JOIN_CANVAS) return;
  // The pages that depend on the image follow it: a new image starts with a fresh crop
  // rectangle and deskew line, never the previous image's geometry.
  if (FollowsNewImage()) {
    if (auto* crop = dynamic_cast<CCropTools*>(Page(kToolCrop))) crop->ResetForImage();
    if (auto* deskew = dynamic_cast<CDeskewTools*>(Page(kToolDeskew))) deskew->ResetForImage(m_pImage);
  }
  for (int id : {kToolPalette, kToolReduceRes}) {
    if (CToolPage* page = Page(id)) page->UpdateControls();
  }
}

void CViewToolsPropPage::EnableTools() {
  CToolHostPage::EnableTools();
  const bool enabled = !orb::IsScanning();
  // After a scan the palette page shows the settings the scan may have changed.
  if (enabled) {
    if (CToolPage* palette = Page(kToolPalette)) palette->UpdateControls();
  }
  if (auto* thr = dynamic_cast<CBWThreshTools*>(Page(kToolThreshold))) thr->EnableControls(enabled);
}

// ----- the other tools page ----------------------------------------------------------

COtherToolsPropPage::COtherToolsPropPage(wxWindow* parent, const ToolContext& context)
    : CToolHostPage(parent, kOtherToolsFrameId, context) {
  int label = kStrOtherToolButtonBase;
  AddTool(kToolEditor, Made<CEditorTools>(m_frame, m_context), label++);
  AddTool(kToolIndex, Made<CIndexTools>(m_frame, m_context), label++);
  {
    // Without the classification control the page goes and the rest works without it.
    CToolPage* page = Made<CColorClassTools>(m_frame, m_context);
    if (page && !static_cast<CColorClassTools*>(page)->HasControl()) {
      page->Destroy();
      page = nullptr;
    }
    AddTool(kToolColorClass, page, label++);
  }
  AddTool(kToolJoin, Made<CJoinImagesTools>(m_frame, m_context), label++);
  AddTool(kToolSplit, Made<CAcceptAs2ImagesTools>(m_frame, m_context), label++);
  Finish();
  g_hOtherToolsPage = orb::gui::HandleOf(this);
  AttachActiveImage();
  UpdateButtons();
  OnSetActive();
}

COtherToolsPropPage::~COtherToolsPropPage() {
  if (g_hOtherToolsPage.load() == orb::gui::HandleOf(this)) g_hOtherToolsPage = nullptr;
}

bool COtherToolsPropPage::TakesEnableMessage(int toolId) const {
  return toolId == kToolEditor || toolId == kToolIndex || toolId == kToolColorClass || toolId == kToolSplit;
}

void COtherToolsPropPage::UpdateButtons() {
  const int kind = m_pImage ? static_cast<int>(m_pImage->kind) : static_cast<int>(static_cast<uint16_t>(m_context.settings.scan.ColourMode));
  // The button stays in its place whatever the image (the rows below it never move under
  // the pointer); it is offered for colour images only.
  if (kind == IK_RGB) {
    EnableButton(kToolColorClass, true);
  } else if ((kind >= 1 && kind <= 6) || kind == IK_BW_SAVED_AS_4) {
    EnableButton(kToolColorClass, false);
  }
  auto* colours = dynamic_cast<CColorClassTools*>(Page(kToolColorClass));
  // A new image starts without the previous one's marked areas.
  if (FollowsNewImage() && colours) colours->ResetSelectionRect();
  // The enabling of the page's buttons follows the image's kind (a palette conversion
  // undone makes the image colour again).
  if (colours) colours->UpdateControls();
  // The split line starts in the middle of a newly attached image.
  if (auto* split = dynamic_cast<CAcceptAs2ImagesTools*>(Page(kToolSplit))) split->FollowImage(m_pImage);
  Layout();
}

void COtherToolsPropPage::OnSetActive() {
  const bool shown = m_context.settings.scan.PaperEndDetection == 1;
  ShowButton(kToolJoin, shown);
  ShowButton(kToolSplit, shown);
  // A hidden tool's page goes with its button: the user can no longer reach it to close it.
  if (!shown && (m_nActiveTool == kToolJoin || m_nActiveTool == kToolSplit)) {
    m_nActiveTool = 0;
    ShowActiveTool();
  }
  Layout();
}
