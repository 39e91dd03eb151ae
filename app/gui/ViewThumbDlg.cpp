/*
 * Implements the thumbnail dialog and its navigator. CMapImage paints a reduced copy of the image
 * shown in the active view, or the running display's picture while a scan runs or a file opens,
 * and XORs a frame over it that marks the region the view shows. A left drag draws a new frame and
 * a right drag moves the current one; on release the frame becomes the view's region and a redraw
 * message goes to the dialog. CViewThumbDlg holds the navigator and the zoom, whole-image,
 * actual-size, magnifier and drag-scroll buttons, turns them into view update hints or settings
 * changes, and answers the refresh, clear and redraw messages. Both windows publish their handles
 * in globals, and the dialog learns of the active view through COrbalonView::s_activated.
 */
#include "app/gui/ViewThumbDlg.h"

#include <wx/bmpbuttn.h>
#include <wx/dcbuffer.h>
#include <wx/docview.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/Display.h"
#include "app/ViewGeometry.h"
#include "app/gui/OrbalonDoc.h"
#include "common/AppGlobals.h"
#include "common/ResourceIds.h"
#include "common/gui/Resources.h"
#include "engine/AppStatus.h"
#include "engine/SharedRoutines.h"
#include "tools/ToolViewHooks.h"

namespace {

// The navigator's background (R 255, G 255, B 240) and the frame's pattern colour (cyan).
constexpr uint8_t kNavigatorBackground[3] = {255, 255, 240};
constexpr uint8_t kFramePattern[3] = {0, 255, 255};
// Width in pixels of the band that XorFrame draws.
constexpr int kFrameThickness = 4;

// True only for the Scanning state of the status word, not for any other scan state.
bool Scanning(uint32_t status) { return orb::ScanStateOf(status) == orb::ScanState::Scanning; }

// Lays the frame over the picture: each pixel of a band `thickness` wide along the inside
// of `r` is combined with the pattern colour by exclusive or, each pixel once.
void XorFrame(wxImage& img, const orb::Rect& r, int thickness) {
  const int w = img.GetWidth(), h = img.GetHeight();
  // Rows and columns are clipped to the image, so a frame that lies partly outside draws only its
  // visible part. For r = {10,10,30,20} with thickness 4, rows 10–13 and 16–19 are drawn across
  // their full width, while rows 14–15 get only columns 10–13 and 26–29.
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, h); ++y) {
    const bool band = y < r.top + thickness || y >= r.bottom - thickness;
    for (int x = std::max(r.left, 0); x < std::min(r.right, w); ++x) {
      if (!band && x >= r.left + thickness && x < r.right - thickness) continue;
      // Addresses wxImage's packed RGB data: three bytes per pixel, rows without padding.
      uint8_t* p = img.GetData() + (static_cast<size_t>(y) * w + x) * 3;
      for (int c = 0; c < 3; ++c) p[c] ^= kFramePattern[c];
    }
  }
}

// Copies `picture` scaled into `target` of `img` (nearest pixels).
void StretchInto(wxImage& img, const orb::DisplayImage& picture, const orb::Rect& target) {
  const int w = img.GetWidth(), h = img.GetHeight();
  // An empty target or an empty picture leaves img untouched.
  if (target.Width() <= 0 || target.Height() <= 0 || picture.width <= 0 || picture.height <= 0) return;
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 3);
  // The picture's lock is held for the whole copy, so its rows cannot change while they are read.
  std::lock_guard<std::mutex> lock(picture.lock);
  int last = -1;
  for (int y = std::max(target.top, 0); y < std::min(target.bottom, h); ++y) {
    // Target row y samples source row (y - top) * height / targetHeight, computed in 64 bits so
    // the product cannot overflow. A 100-row target of a 1000-row picture samples rows 0, 10, 20
    // and so on. A row is fetched again only when the source row changes, so an enlarged picture
    // reads each row once.
    const int sy = static_cast<int>(static_cast<int64_t>(y - target.top) * picture.height / target.Height());
    if (sy != last) {
      picture.PictureRowRgb(sy, row.data());
      last = sy;
    }
    uint8_t* out = img.GetData() + static_cast<size_t>(y) * w * 3;
    for (int x = std::max(target.left, 0); x < std::min(target.right, w); ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x - target.left) * picture.width / target.Width());
      std::memcpy(out + static_cast<size_t>(x) * 3, row.data() + static_cast<size_t>(sx) * 3, 3);
    }
  }
}

orb::Point PointOf(const wxMouseEvent& e) { return orb::Point{e.GetX(), e.GetY()}; }

// Whether p lies inside r widened by margin on every side, edges included.
bool Within(const orb::Rect& r, orb::Point p, int margin) {
  return p.x >= r.left - margin && p.x <= r.right + margin && p.y >= r.top - margin && p.y <= r.bottom + margin;
}

}  // namespace

// ----- navigator ---------------------------------------------------------------------------

CMapImage::CMapImage(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, parent->GetClientSize(), wxFULL_REPAINT_ON_RESIZE) {
  // With wxBG_STYLE_PAINT there is no background erase; the buffered paint handler covers every
  // pixel.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CMapImage::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CMapImage::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CMapImage::OnLeftUp, this);
  Bind(wxEVT_RIGHT_DOWN, &CMapImage::OnRightDown, this);
  // A press soon after the last one at the same place comes as a double click: on the
  // navigator it starts a drag all the same (a quick second drag was lost).
  Bind(wxEVT_LEFT_DCLICK, &CMapImage::OnLeftDown, this);
  Bind(wxEVT_RIGHT_DCLICK, &CMapImage::OnRightDown, this);
  Bind(wxEVT_RIGHT_UP, &CMapImage::OnRightUp, this);
  Bind(wxEVT_MOTION, &CMapImage::OnMotion, this);
  // If capture is taken away during a drag, the drag is dropped without applying the frame.
  // Because m_framing is cleared, the next paint derives the frame from the view's region again.
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
    m_dragState = 0;
    m_framing = false;
    Refresh(false);
  });
  // Publishes the handle and registers as the thumbnail surface. The destructor clears each one
  // only if it still refers to this window, so a newer navigator's registration survives.
  g_hMapImage.store(orb::gui::HandleOf(this));
  orb::SetThumbnailSurface(this);
}

CMapImage::~CMapImage() {
  orb::WindowHandle self = orb::gui::HandleOf(this);
  g_hMapImage.compare_exchange_strong(self, nullptr);
  if (orb::ThumbnailSurface() == this) orb::SetThumbnailSurface(nullptr);
}

// The client rectangle, with each side at least one pixel long.
orb::Rect CMapImage::ClientRect() const {
  const wxSize cs = GetClientSize();
  return orb::Rect{0, 0, std::max(cs.x, 1), std::max(cs.y, 1)};
}

// Called for bands of rows of the running display; the row range is ignored. At most one repaint
// is queued: exchange returns true while one is pending, so further calls return until the queued
// call clears the flag and repaints the whole navigator.
void CMapImage::ShowDisplayRows(int32_t, int32_t) {
  if (m_bandOwed.exchange(true)) return;
  CallAfter([this] {
    m_bandOwed = false;
    Refresh(false);
  });
}

// Builds the navigator picture anew for each paint. The background comes first, then either the
// running display's picture, or the shown image with its frame. With no shown view state, only the
// background remains.
wxImage CMapImage::Compose() {
  const wxSize cs = GetClientSize();
  wxImage img(std::max(cs.x, 1), std::max(cs.y, 1), false);
  orb::FillRgb(img.GetData(), img.GetWidth(), img.GetHeight(), kNavigatorBackground);
  // While a scan runs or a file opens, the running display's reduced picture stands here.
  const uint32_t status = AppStatus.load();
  orb::DisplayImagePtr running = orb::ThumbnailImage();
  if ((Scanning(status) || orb::HasStatus(status, orb::StatusBit::Opening)) && running) {
    StretchInto(img, *running, orb::NavigatorThumbRect(running->width, running->height, cs.x, cs.y));
    return img;
  }
  // The dialog sets m_views and m_pImage through SetImage. The image counts as shown only if its
  // version set still shows it.
  const orb::ViewState* shown = m_views && m_views->Shows(m_pImage) ? m_views->Find(m_pImage) : nullptr;
  if (!shown) return img;
  // A join canvas is painted by the join tool. Any other image, or a canvas the tool did not
  // paint, is stretched from the first display bitmap, taking the absolute value of its height.
  // m_thumb records where the picture landed, for mapping mouse points and frames.
  if (!PaintJoinCanvas(img)) {
    orb::DisplayImage* first = orb::AsDisplayImage(shown->bitmaps[0]);
    if (!first) return img;
    m_thumb = orb::NavigatorThumbRect(first->width, std::abs(first->height), cs.x, cs.y);
    StretchInto(img, *first, m_thumb);
  }
  // During a drag the frame follows the mouse; otherwise it is the view's region scaled into
  // m_thumb.
  if (!m_framing) m_frame = orb::NavigatorFrame(shown->region, m_pImage->width, m_pImage->height, m_thumb);
  XorFrame(img, m_frame, kFrameThickness);
  return img;
}

bool CMapImage::PaintJoinCanvas(wxImage& img) {
  // Returns false and leaves m_thumb unchanged when the image is not a join canvas, the thumbnail
  // would be empty, no join tool is showing, or the tool does not paint. The canvas writes
  // straight into img's buffer with a stride of width * 3.
  if (!m_pImage || m_pImage->state != VS_JOIN_CANVAS) return false;
  // The canvas is drawn by the join page over the view's background (its display bitmap
  // holds only the hatch): the navigator has the page draw the whole canvas at its size.
  const int32_t w = m_pImage->width, h = m_pImage->height;
  const orb::Rect thumb = orb::NavigatorThumbRect(w, h, img.GetWidth(), img.GetHeight());
  if (thumb.Width() <= 0 || thumb.Height() <= 0) return false;
  orb::ViewContext whole(m_pImage);
  whole.shown = true;
  whole.region = orb::VersionViews::WholeImage(*m_pImage);
  whole.clientRect = thumb;
  whole.fitScale = ComputeFitScale(w, h, img.GetWidth(), img.GetHeight(), nullptr);
  orb::IToolViewHooks* join = orb::ShowingViewTool(orb::ViewToolRole::Join, whole);
  orb::ViewCanvas canvas(img.GetData(), img.GetWidth(), img.GetHeight(), static_cast<size_t>(img.GetWidth()) * 3);
  if (!join || !join->PaintOverview(whole, canvas)) return false;
  m_thumb = thumb;
  return true;
}

void CMapImage::OnPaint(wxPaintEvent&) {
  // Every paint composes the picture afresh, so the XOR frame never needs to be erased.
  wxAutoBufferedPaintDC dc(this);
  dc.DrawBitmap(wxBitmap(Compose()), 0, 0);
}

// Mouse input on the navigator is ignored while scanning or while the view refreshes.
bool CMapImage::Blocked() const {
  const uint32_t status = AppStatus.load();
  return Scanning(status) || orb::HasStatus(status, orb::StatusBit::ViewRefresh);
}

// m_dragState is 0 when idle, 1 while a right drag moves the frame and 2 while a left drag draws a
// new one. A press starts a drag only when idle, with an image and a painted picture. The point is
// clamped into m_thumb, and the frame starts as an empty rectangle there.
void CMapImage::OnLeftDown(wxMouseEvent& e) {
  if (Blocked() || m_dragState != 0 || !m_pImage || m_thumb.Width() <= 0) return;
  const orb::Point p = orb::ClampIntoRect(PointOf(e), m_thumb);
  // Capturing the mouse makes motion and release outside the window still arrive here.
  if (!HasCapture()) CaptureMouse();
  m_frame = orb::Rect{p.x, p.y, p.x, p.y};
  m_anchor = m_last = p;
  m_dragState = 2;
  m_framing = true;
  Refresh(false);
}

void CMapImage::OnMotion(wxMouseEvent& e) {
  if (Blocked()) return;
  // The pointer is held inside the picture while a frame is drawn.
  const orb::Point p = orb::ClampIntoRect(PointOf(e), m_thumb);
  // Each kind of drag goes on only while its own button alone is held. Motion with any other
  // combination is ignored but leaves the drag open.
  if (m_dragState == 2 && e.LeftIsDown() && !e.RightIsDown() && !e.MiddleIsDown()) {
    m_last = p;
    m_frame = orb::NormalisedRect(m_anchor, p);
    Refresh(false);
  } else if (m_dragState == 1 && e.RightIsDown() && !e.LeftIsDown() && !e.MiddleIsDown()) {
    // The frame moves by the step since the last point, bounded by m_thumb through
    // MoveNavigatorFrame.
    m_frame = orb::MoveNavigatorFrame(m_frame, p.x - m_last.x, p.y - m_last.y, m_thumb);
    m_last = p;
    Refresh(false);
  }
}

void CMapImage::OnLeftUp(wxMouseEvent& e) {
  // Capture is released before the Blocked check, so the mouse is freed even when input is
  // ignored.
  if (HasCapture()) ReleaseMouse();
  if (Blocked()) return;
  if (m_dragState == 2) {
    const orb::Point p = orb::ClampIntoRect(PointOf(e), m_thumb);
    // The frame is applied only when NavigatorBandCounts accepts the band from the anchor to the
    // last motion point.
    if (m_pImage && Within(m_thumb, p, 2) && orb::NavigatorBandCounts(m_anchor, m_last)) {
      m_frame = orb::NormalisedRect(m_anchor, p);
      ApplyFrameToRegion();
    }
    // A band too small to mean anything (or a release outside) ends the drag all the same.
    m_dragState = 0;
    m_framing = false;
    Refresh(false);
  }
}

void CMapImage::OnRightDown(wxMouseEvent& e) {
  if (Blocked() || m_dragState != 0 || !m_pImage) return;
  const orb::Point p = PointOf(e);
  // A right press starts a move only within two pixels of the current frame. The point is not
  // clamped, so a press just outside the frame's edge also counts.
  if (!Within(m_frame, p, 2)) return;
  m_last = p;
  m_dragState = 1;
  m_framing = true;
  if (!HasCapture()) CaptureMouse();
}

void CMapImage::OnRightUp(wxMouseEvent&) {
  if (HasCapture()) ReleaseMouse();
  if (Blocked()) return;
  if (m_dragState == 1) {
    // Releasing the right button applies the moved frame.
    ApplyFrameToRegion();
    m_dragState = 0;
    m_framing = false;
    Refresh(false);
  }
}

// Converts the frame from navigator pixels into an image region stored in the view state, then
// asks the dialog to redraw the view. Nothing happens if the image is no longer shown.
void CMapImage::ApplyFrameToRegion() {
  if (!m_views || !m_views->Shows(m_pImage)) return;
  m_views->Of(*m_pImage).region = orb::NavigatorRegion(m_frame, m_thumb, m_pImage->width, m_pImage->height);
  orb::SendAppMessage(g_hThumbDlg.load(), WM_THUMB_REDRAW_VIEW);
}

// ----- dialog ------------------------------------------------------------------------------

namespace {

// Whether actual size in `view` shows the whole image: the image is not larger than the
// window both ways.
bool ActualSizeIsWholeImage(COrbalonView& view) {
  COrbalonDoc* doc = view.GetDocument();
  ImageState* w = doc ? doc->WorkingImage() : nullptr;
  if (!w || !view.Canvas()) return false;
  const orb::Rect client = view.Canvas()->ClientRect();
  const PixelRect whole{0, 0, w->width, w->height};
  // The region the view would show at actual size. It is compared side by side with the full image
  // rectangle.
  const PixelRect r = orb::RegionForHint(orb::kHintActualSize, view.Shown(*w).region, client.Width(), client.Height(),
                                         w->width, w->height, 0, 0);
  return r.left == whole.left && r.top == whole.top && r.right == whole.right && r.bottom == whole.bottom;
}

// The buttons' pictures from the language module, by control.
struct ButtonPicture {
  int control;
  int image;
  bool toggle;
};
// Maps each control id to its module picture and records whether it is a toggle button.
constexpr ButtonPicture kButtons[] = {
    {CViewThumbDlg::kIdZoomIn, 173, false},      {CViewThumbDlg::kIdZoomOut, 174, false},
    {CViewThumbDlg::kIdWholeImage, 175, false},  {CViewThumbDlg::kIdActualSize, 176, false},
    {CViewThumbDlg::kIdMagnifier, 256, true},    {CViewThumbDlg::kIdDragScroll, 260, true},
};

// Only toggle buttons take a state; plain buttons and missing controls are skipped.
void SetChecked(wxWindow* w, bool on) {
  if (auto* t = dynamic_cast<wxBitmapToggleButton*>(w)) t->SetValue(on);
}

}  // namespace

// The content comes from the module's template panel or a bare panel, and BuildControls adds
// whatever is missing. The three messages are routed to their handlers and the toggles take the
// stored states. The published handle and the activation hook make the dialog reachable from the
// views.
CViewThumbDlg::CViewThumbDlg(wxWindow* parent, orb::SettingsStore& settings)
    : CWndWithToolTip(parent, orb::res::IDD_THUMBNAIL), m_settings(settings) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  wxPanel* content = orb::gui::LoadPanel(this, orb::res::IDD_THUMBNAIL);
  if (!content) content = new wxPanel(this);
  sizer->Add(content, 1, wxEXPAND);
  SetSizer(sizer);
  BuildControls(content);
  m_messages.Attach(this);
  m_messages.On(WM_THUMB_REFRESH, [this](uintptr_t, intptr_t) { return OnRefreshThumbnail(); });
  m_messages.On(WM_THUMB_CLEAR, [this](uintptr_t, intptr_t) { return OnClearThumbnail(); });
  m_messages.On(WM_THUMB_REDRAW_VIEW, [this](uintptr_t, intptr_t) { return OnRedrawView(); });
  RefreshToolTips(m_settings.misc.TooltipMode);
  orb::gui::ApplyToolTips(content, m_settings.misc.TooltipMode);
  CheckToggles();
  g_hThumbDlg.store(orb::gui::HandleOf(this));
  // s_activated is a single slot. The destructor resets it, and any later assignment takes it
  // over.
  COrbalonView::s_activated = [this](COrbalonView* view) { ShowView(view); };
}

CViewThumbDlg::~CViewThumbDlg() {
  COrbalonView::s_activated = nullptr;
  orb::WindowHandle self = orb::gui::HandleOf(this);
  g_hThumbDlg.compare_exchange_strong(self, nullptr);
}

wxWindow* CViewThumbDlg::Control(int id) const { return FindWindow(id); }

int CViewThumbDlg::ToolTipStringId(int controlId) const {
  // The dialog's own id maps to string id 0; each control uses its own id as its tooltip string
  // id.
  return controlId == orb::res::IDD_THUMBNAIL ? 0 : controlId;
}

void CViewThumbDlg::BuildControls(wxWindow* content) {
  // A module without the controls gets them made here, in the template's arrangement.
  if (!content->FindWindow(kIdFrame)) {
    auto* v = new wxBoxSizer(wxVERTICAL);
    auto* frame = new wxPanel(content, kIdFrame, wxDefaultPosition, wxSize(200, 150), wxBORDER_SUNKEN);
    v->Add(frame, 1, wxEXPAND | wxALL, 4);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (const ButtonPicture& b : kButtons) {
      wxWindow* button = b.toggle ? static_cast<wxWindow*>(new wxBitmapToggleButton(content, b.control, wxBitmap(1, 1)))
                                  : new wxBitmapButton(content, b.control, wxBitmap(1, 1));
      row->Add(button, 0, wxALL, 1);
    }
    v->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 4);
    content->SetSizer(v);
  }
  // Each button that is found gets its picture from the language module when the picture loads;
  // otherwise it keeps its current bitmap.
  for (const ButtonPicture& b : kButtons) {
    auto* button = dynamic_cast<wxAnyButton*>(content->FindWindow(b.control));
    if (!button) continue;
    const wxBitmap picture = orb::gui::ModuleBitmap(b.image);
    if (picture.IsOk()) button->SetBitmap(picture);
  }
  wxWindow* frame = content->FindWindow(kIdFrame);
  // The navigator takes the frame panel's client size at construction and afterwards fills the
  // panel through the sizer.
  m_map = new CMapImage(frame, kIdNavigator);
  auto* fill = new wxBoxSizer(wxVERTICAL);
  fill->Add(m_map, 1, wxEXPAND);
  frame->SetSizer(fill);
  // The handlers are bound on the dialog, so command events from the content panel's buttons
  // propagate up to them.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnZoomIn(); }, kIdZoomIn);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnZoomOut(); }, kIdZoomOut);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnWholeImage(); }, kIdWholeImage);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnActualSize(); }, kIdActualSize);
  Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { OnMagnifier(); }, kIdMagnifier);
  Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { OnDragScrollMode(); }, kIdDragScroll);
  content->Layout();
}

void CViewThumbDlg::CheckToggles() {
  SetChecked(Control(kIdMagnifier), m_settings.misc.MagnifierShown != 0);
  SetChecked(Control(kIdDragScroll), m_settings.misc.DragScroll != 0);
}

void CViewThumbDlg::ShowView(COrbalonView* view) { m_view = view; }

// Null when no view has been activated or m_view does not hold a COrbalonView.
COrbalonView* CViewThumbDlg::ActiveView() const { return dynamic_cast<COrbalonView*>(m_view.get()); }

void CViewThumbDlg::OnZoomIn() {
  COrbalonView* view = ActiveView();
  // Each view command does nothing without an active view, or while the status is exactly a view
  // refresh.
  if (!view || orb::StatusIsExactly(AppStatus.load(), orb::StatusBit::ViewRefresh)) return;
  view->UpdateView(orb::kHintZoomIn);
}

void CViewThumbDlg::OnZoomOut() {
  COrbalonView* view = ActiveView();
  if (!view || orb::StatusIsExactly(AppStatus.load(), orb::StatusBit::ViewRefresh)) return;
  view->UpdateView(orb::kHintZoomOut);
}

void CViewThumbDlg::OnWholeImage() {
  COrbalonView* view = ActiveView();
  if (!view || orb::StatusIsExactly(AppStatus.load(), orb::StatusBit::ViewRefresh)) return;
  // The mode is set first. While a scan runs or a file opens, only the scroll bars are updated;
  // otherwise the view redraws fitted and the display-field bit is cleared.
  orb::SetDisplayMode(orb::StatusBit::FittedDisplay);
  const uint32_t status = AppStatus.load();
  if (Scanning(status) || orb::HasStatus(status, orb::StatusBit::Opening)) {
    view->UpdateScrollBars();  // the running display follows the mode itself
    return;
  }
  view->UpdateView(orb::kHintWholeImage);
  orb::ClearStatus(orb::StatusBit::DisplayField);
}

void CViewThumbDlg::OnActualSize() {
  COrbalonView* view = ActiveView();
  if (!view || orb::StatusIsExactly(AppStatus.load(), orb::StatusBit::ViewRefresh)) return;
  const uint32_t status = AppStatus.load();
  const bool running = Scanning(status) || orb::HasStatus(status, orb::StatusBit::Opening);
  // Where the image is smaller than the window one way, actual size is the whole image:
  // drawn exactly as Whole image draws it, by the same command.
  if (!running && ActualSizeIsWholeImage(*view)) {
    OnWholeImage();
    return;
  }
  // Otherwise full-size mode is set; during a running display only the scroll bars follow it.
  orb::SetDisplayMode(orb::StatusBit::FullSizeDisplay);
  if (running) {
    view->UpdateScrollBars();
    return;
  }
  view->UpdateView(orb::kHintActualSize);
  orb::ClearStatus(orb::StatusBit::DisplayField);
}

void CViewThumbDlg::OnMagnifier() {
  // The setting and the button flip before the view check, so the toggle changes even with no
  // active view. The view then gets WM_SHOW_MAGNIFIER, or only a scroll-bar update during a scan
  // or while a file opens.
  m_settings.misc.MagnifierShown = m_settings.misc.MagnifierShown ? 0 : 1;
  SetChecked(Control(kIdMagnifier), m_settings.misc.MagnifierShown != 0);
  COrbalonView* view = ActiveView();
  const uint32_t status = AppStatus.load();
  if (!view || orb::StatusIsExactly(status, orb::StatusBit::ViewRefresh)) return;
  if (!Scanning(status) && !orb::HasStatus(status, orb::StatusBit::Opening)) {
    orb::SendAppMessage(orb::gui::HandleOf(view), WM_SHOW_MAGNIFIER);
  } else {
    view->UpdateScrollBars();
  }
}

void CViewThumbDlg::OnDragScrollMode() {
  // Only the setting and the button change; no view is told here.
  m_settings.misc.DragScroll = m_settings.misc.DragScroll ? 0 : 1;
  SetChecked(Control(kIdDragScroll), m_settings.misc.DragScroll != 0);
}

intptr_t CViewThumbDlg::OnRefreshThumbnail() {
  // Each of the three message handlers increments m_refreshes. This one passes the active
  // document's working image to the lens and the navigator, and for a normal black-and-white scan
  // it switches the magnifier off and hides its button. The navigator is repainted even with no
  // view.
  ++m_refreshes;
  COrbalonView* view = ActiveView();
  if (view && view->GetDocument()) {
    m_pImage = view->GetDocument()->WorkingImage();
    if (view->Lupe()) view->Lupe()->SetImage(m_pImage);
    if (m_map) m_map->SetImage(m_pImage, &view->Versions());
    // A black-and-white scan has nothing a lens could enlarge better than the view.
    const bool bilevelScan = m_pImage && m_pImage->state == VS_NORMAL && (m_pImage->kind == IK_BW || m_pImage->kind == IK_BW_FROM_GREEN);
    if (bilevelScan) m_settings.misc.MagnifierShown = 0;
    // While a scan runs the button stays hidden (it comes back when the scan ends).
    if (wxWindow* lens = Control(kIdMagnifier)) lens->Show(!bilevelScan && !Scanning(AppStatus.load()));
    CheckToggles();
    Layout();
  }
  RepaintMap();
  return 0;
}

intptr_t CViewThumbDlg::OnClearThumbnail() {
  ++m_refreshes;
  // Drops the image from the dialog and the navigator, so the navigator paints only its
  // background.
  m_pImage = nullptr;
  if (m_map) m_map->SetImage(nullptr, nullptr);
  RepaintMap();
  return 0;
}

void CViewThumbDlg::RepaintMap() {
  if (!m_map) return;
  m_map->Refresh(true);
  // Drawn at once, except while a batch runs: each of its files comes and goes in a
  // document of its own, and the toolkit's next turn (a few tens of milliseconds away)
  // draws the navigator without the whole window being drawn for it twice a file.
  if (!g_bBatchMode.load()) m_map->Update();
}

intptr_t CViewThumbDlg::OnRedrawView() {
  ++m_refreshes;
  COrbalonView* view = ActiveView();
  // The navigator sends this message after applying a frame. The active view redraws unless the
  // status is exactly a view refresh.
  if (view && !orb::StatusIsExactly(AppStatus.load(), orb::StatusBit::ViewRefresh)) view->UpdateView(orb::kHintRedraw);
  return 0;
}

void CViewThumbDlg::UpdateForScanState() {
  // The zoom, magnifier and drag-scroll buttons are hidden while scanning and shown otherwise. For
  // a normal black-and-white image with software thresholding on or ThresholdingType 2, the
  // magnifier is then switched off and its button hidden again.
  const bool visible = !Scanning(AppStatus.load());
  for (int id : {kIdZoomIn, kIdZoomOut, kIdMagnifier, kIdDragScroll}) {
    if (wxWindow* w = Control(id)) w->Show(visible);
  }
  if (m_pImage && m_pImage->state == VS_NORMAL && (m_pImage->kind == IK_BW || m_pImage->kind == IK_BW_FROM_GREEN) &&
      (m_settings.threshold.SoftwareThreshold != 0 || m_settings.threshold.ThresholdingType == 2)) {
    m_settings.misc.MagnifierShown = 0;
    if (wxWindow* w = Control(kIdMagnifier)) w->Hide();
  }
  Layout();
}
