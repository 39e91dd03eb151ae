/*
 * The tone curve page: a channel choice, a square graph window that draws the curves and the
 * selected channel's four control points, and reset and apply buttons. All curve data lives in
 * Store().toneCurve; the page itself keeps only the picked point index and a dragging flag. A left
 * press hit-tests a point and captures the mouse. Each move while dragging writes the clamped
 * pointer position into that point, repaints the graph and calls RefreshView, which marks the
 * active image's tone curve pending so the view repaints it. Every channel index is held to 0..3
 * before it selects a curve or colour.
 */
#include "tools/gui/GammaTools.h"

#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <algorithm>

#include "engine/AppStatus.h"
#include "engine/ToolSettings.h"
#include "tools/ToolDocumentHost.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolStrings.h"

using namespace orb::tools;

namespace {

// Indexed by channel: 0 is the master curve in black, 1 to 3 are red, green and blue;
// kPointColours gives darker shades for the selected channel's boxes and dotted lines.
const wxColour kCurveColours[] = {*wxBLACK, wxColour(255, 0, 0), wxColour(0, 255, 0), wxColour(0, 0, 255)};
const wxColour kPointColours[] = {wxColour(128, 128, 128), wxColour(128, 0, 0), wxColour(0, 128, 0),
                                  wxColour(0, 0, 128)};

// A Channel past 3 (say 7) reads the last, blue curve instead of indexing past the four curves.
std::array<orb::CurvePoint, 4>& CurveOf(orb::GammaRecord& curves, uint32_t channel) {
  return curves.curves[std::min<uint32_t>(channel, 3)];
}

}  // namespace

CGammaTools::CGammaTools(const ToolContext& context) : CToolPage(kToolGamma, context) {}

uint8_t* CGammaTools::EnabledByte() { return &Store().toneCurve.enabled; }

void CGammaTools::BuildControls(wxSizer* sizer) {
  // The enable toggle exists but its row is hidden; SetToggle and EnabledByte still work through
  // it.
  AddToggle(sizer)->GetContainingSizer()->ShowItems(false);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrChannel)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  m_channel = new wxChoice(this, kChannelId);
  for (const std::string& n : SplitChannelNames(std::string(ToolStr(kStrChannelNames).utf8_str()))) {
    m_channel->Append(wxString::FromUTF8(n));
  }
  m_channel->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnChannelSelected(); });
  row->Add(m_channel, 1);
  sizer->Add(row, 0, wxALL | wxEXPAND, 4);

  m_graph = new wxWindow(this, kGraphId, wxDefaultPosition, wxSize(180, 180), wxBORDER_SIMPLE);
  m_graph->SetMinSize(wxSize(180, 180));
  // wxAutoBufferedPaintDC in the paint handler needs the paint background style, so the graph does
  // its own clearing in PaintGraph.
  m_graph->SetBackgroundStyle(wxBG_STYLE_PAINT);
  m_graph->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(m_graph);
    PaintGraph(dc);
  });
  m_graph->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { OnLButtonDown(e.GetX(), e.GetY()); });
  m_graph->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { OnMouseMove(e.GetX(), e.GetY()); });
  m_graph->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { OnLButtonUp(); });
  // Losing the capture ends a drag without the final RefreshView that a button release would make.
  m_graph->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
    m_dragging = false;
    m_picked = -1;
  });
  sizer->Add(m_graph, 0, wxALL, 4);

  auto* coords = new wxBoxSizer(wxHORIZONTAL);
  coords->Add(new wxStaticText(this, kInputTextId, "", wxDefaultPosition, wxSize(40, -1)), 0, wxRIGHT, 8);
  coords->Add(new wxStaticText(this, kOutputTextId, "", wxDefaultPosition, wxSize(40, -1)));
  sizer->Add(coords, 0, wxLEFT, 4);
  wxSizer* buttons = NewRow();
  AddReset(buttons);
  AddApply(buttons);
  sizer->Add(buttons);
  ApplyWaitsForPending(PendingFilter::ToneCurve);
}

CurveGraph CGammaTools::GraphGeometry() const {
  CurveGraph g;
  // Before BuildControls the graph is null and the geometry keeps CurveGraph's defaults.
  if (m_graph) m_graph->GetClientSize(&g.width, &g.height);
  return g;
}

void CGammaTools::UpdateControls() {
  // An out-of-range stored channel falls back to the master before it selects the choice.
  if (Store().toneCurve.Channel > 3) Store().toneCurve.Channel = 0;
  if (m_channel) m_channel->SetSelection(static_cast<int>(Store().toneCurve.Channel));
  SetToggle(Store().toneCurve.enabled != 0);
  OnEnable();
  if (m_graph) m_graph->Refresh();
}

void CGammaTools::PaintGraph(wxDC& dc) {
  const CurveGraph g = GraphGeometry();
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  // Channel 0 draws curve 0 alone; channels 1 to 3 each draw curves 1 to 3, so picking red still
  // shows green and blue.
  const uint32_t channel = std::min<uint32_t>(Store().toneCurve.Channel, 3);
  // The master curve alone, or the three colour curves together.
  for (uint32_t c = channel == 0 ? 0 : 1; c <= (channel == 0 ? 0u : 3u); ++c) {
    dc.SetPen(wxPen(kCurveColours[c], 1));
    std::vector<orb::Point> line = g.Polyline(CurveOf(Store().toneCurve, c));
    std::vector<wxPoint> pts;
    for (const orb::Point& p : line) pts.emplace_back(p.x, p.y);
    dc.DrawLines(static_cast<int>(pts.size()), pts.data());
  }
  const auto& points = CurveOf(Store().toneCurve, channel);
  dc.SetPen(wxPen(kPointColours[channel], 1, wxPENSTYLE_DOT));
  // Dotted lines join point 0 to point 1 and point 2 to point 3; then each point gets a 7 by 7 box
  // centred on its clamped graph position.
  const orb::Point p0 = g.ToGraph(points[0]), p1 = g.ToGraph(points[1]), p2 = g.ToGraph(points[2]),
                   p3 = g.ToGraph(points[3]);
  dc.DrawLine(p0.x, p0.y, p1.x, p1.y);
  dc.DrawLine(p2.x, p2.y, p3.x, p3.y);
  dc.SetPen(wxPen(kPointColours[channel], 1));
  dc.SetBrush(*wxWHITE_BRUSH);
  for (const orb::CurvePoint& p : points) {
    const orb::Point c = g.ClampedBox(p);
    dc.DrawRectangle(c.x - 3, c.y - 3, 7, 7);
  }
}

// With no active image the drag still edits the stored curve, but no view is marked or repainted.
void CGammaTools::RefreshView() {
  ImageState* image = Host().ActiveImage();
  if (!image) return;
  image->toneCurvePending = 1;
  image->edited = 1;
  Host().UpdateView(kViewHintRepaint);
}

void CGammaTools::OnChannelSelected() {
  // GetSelection gives -1 when nothing is selected; std::max turns that into the master channel.
  Store().toneCurve.Channel = static_cast<uint32_t>(std::max(0, m_channel->GetSelection()));
  if (m_graph) m_graph->Refresh();
  RefreshView();
}

void CGammaTools::OnReset() {
  // The defaults also restore the channel and enable byte, so UpdateControls resyncs choice and
  // toggle.
  Store().toneCurve = ToneCurveDefaults;
  UpdateControls();
  RefreshView();
}

void CGammaTools::OnLButtonDown(int x, int y) {
  if (orb::IsScanning()) return;
  m_picked = GraphGeometry().HitTest(CurveOf(Store().toneCurve, Store().toneCurve.Channel), x, y);
  // The mouse is captured even when no point was hit, so the matching release always finds a
  // capture to let go.
  m_dragging = m_picked != -1;
  // The pointer stays with the graph until the button is let go; positions outside it are
  // held at its edges.
  if (m_graph && !m_graph->HasCapture()) m_graph->CaptureMouse();
}

void CGammaTools::OnMouseMove(int x, int y) {
  if (orb::IsScanning() || !m_graph) return;
  const CurveGraph g = GraphGeometry();
  // While dragging, the cursor follows the picked point even off its box: end points 0 and 3 get
  // the vertical cursor, inner points 1 and 2 the four-way one.
  const int hover = m_dragging ? m_picked : g.HitTest(CurveOf(Store().toneCurve, Store().toneCurve.Channel), x, y);
  m_graph->SetCursor(hover == 0 || hover == 3 ? wxCursor(wxCURSOR_SIZENS)
                     : hover == 1 || hover == 2 ? wxCursor(wxCURSOR_SIZING)
                                                : *wxSTANDARD_CURSOR);
  if (m_picked != -1 && m_dragging) {
    // With a width of 180, x = -20 gives 2 and x = 300 gives 179; std::max keeps the upper bound
    // at least 2 so clamp never gets high below low on a tiny graph.
    const int cx = std::clamp(x, 2, std::max(2, g.width - 1));
    const int cy = std::clamp(y, 2, std::max(2, g.height - 1));
    DragCurvePoint(CurveOf(Store().toneCurve, Store().toneCurve.Channel), m_picked, g, cx, cy);
    m_graph->Refresh();
    // Update paints at once, so the graph follows the pointer before the view repaint.
    m_graph->Update();
    RefreshView();
  } else if (g.Near(x, y)) {
    ShowValue(kInputTextId, g.InputAt(x));
    ShowValue(kOutputTextId, g.OutputAt(y));
  }
}

void CGammaTools::OnLButtonUp() {
  // The pointer is always let go, even when a scan started meanwhile.
  if (m_graph && m_graph->HasCapture()) m_graph->ReleaseMouse();
  if (orb::IsScanning()) return;
  m_dragging = false;
  // One more repaint on release, only when a point was being dragged.
  if (m_picked != -1) RefreshView();
  m_picked = -1;
}
