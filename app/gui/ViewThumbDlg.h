// The thumbnail dialog docked at the top of the left side (template 238): the navigator,
// four view buttons (zoom in, zoom out, whole image, one to one), the magnifier toggle and
// the drag-to-scroll toggle. Other parts reach it through g_hThumbDlg with the three
// thumbnail messages, and repaint the navigator through g_hMapImage (common/Messages.h).
#pragma once

#include <wx/docview.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <atomic>

#include "app/Display.h"
#include "app/ViewGeometry.h"
#include "common/gui/AppMessage.h"
#include "common/gui/WndWithToolTip.h"
#include "engine/SettingsStore.h"
#include "engine/VersionViews.h"

class COrbalonView;
class wxAnyButton;

// The reduced picture of the active image with a frame around the part the view shows.
// A left drag draws a new frame (the view then shows that part), a right drag inside the
// frame moves it.
// The navigator is also the thumbnail surface of the running display: while a scan runs
// (or a file opens) the display draws the sheet's reduced picture as it arrives, and the
// navigator shows it row by row.
class CMapImage : public wxWindow, public orb::DisplaySurface {
 public:
  CMapImage(wxWindow* parent, wxWindowID id);
  ~CMapImage() override;

  orb::Rect ClientRect() const override;
  void PrepareView() override { Refresh(false); }
  // Rows come one at a time while a file opens: the ones that came before the toolkit's next
  // turn are repainted together then, as one band.
  void ShowDisplayRows(int32_t, int32_t) override;
  void Invalidate(bool) override { Refresh(false); }

  // `views` is what the view showing `image` keeps of its versions (null with no image).
  void SetImage(ImageState* image, orb::VersionViews* views) {
    m_pImage = image;
    m_views = image ? views : nullptr;
  }
  ImageState* Image() const { return m_pImage; }
  // Where the picture lies and the frame as last painted (client pixels).
  orb::Rect ThumbRect() const { return m_thumb; }
  orb::Rect Frame() const { return m_frame; }
  // The picture as it would be painted now.
  wxImage Compose();

 private:
  void OnPaint(wxPaintEvent& e);
  void OnLeftDown(wxMouseEvent& e);
  void OnLeftUp(wxMouseEvent& e);
  void OnRightDown(wxMouseEvent& e);
  void OnRightUp(wxMouseEvent& e);
  void OnMotion(wxMouseEvent& e);
  void ApplyFrameToRegion();
  // A join canvas as the join page draws it in the view, the whole canvas at the
  // navigator's size; false when no page draws it (the display's picture stands then).
  bool PaintJoinCanvas(wxImage& img);
  bool Blocked() const;

  ImageState* m_pImage = nullptr;
  orb::VersionViews* m_views = nullptr;
  orb::Rect m_frame;     // the visible-area frame
  orb::Rect m_thumb;     // the thumbnail rectangle
  int m_dragState = 0;   // 0 none, 1 moving the frame, 2 rubber band
  orb::Point m_anchor, m_last;
  bool m_framing = false;  // a drag has drawn its own frame: painting keeps it
  std::atomic<bool> m_bandOwed{false};  // rows came since the last repaint was asked for
};

class CViewThumbDlg : public CWndWithToolTip {
 public:
  static constexpr int kIdFrame = 1055;
  static constexpr int kIdZoomIn = 1056;
  static constexpr int kIdZoomOut = 1057;
  static constexpr int kIdWholeImage = 1058;
  static constexpr int kIdActualSize = 1059;
  static constexpr int kIdNavigator = 1096;
  static constexpr int kIdMagnifier = 1243;
  static constexpr int kIdDragScroll = 31837;  // the drag-to-scroll command (window ids stop at 32767)

  // The magnifier and drag-scroll buttons switch the program settings of `settings`.
  CViewThumbDlg(wxWindow* parent, orb::SettingsStore& settings);
  // The panel that holds the dialog's controls is no control: it shows no tip.
  int ToolTipStringId(int controlId) const override;
  ~CViewThumbDlg() override;

  int RefreshCount() const { return m_refreshes; }
  // The view that became active: the buttons and the navigator work on it (and on nothing
  // once it has gone).
  void ShowView(COrbalonView* view);
  CMapImage* Navigator() const { return m_map; }

  void OnZoomIn();
  void OnZoomOut();
  void OnWholeImage();
  void OnActualSize();
  void OnMagnifier();
  void OnDragScrollMode();
  // Shows or hides the zoom and magnifier buttons for the scan state (a scan starts or ends).
  void UpdateForScanState();
  // The message handlers.
  intptr_t OnRefreshThumbnail();
  intptr_t OnClearThumbnail();
  // Repaints the navigator (at once unless a batch runs).
  void RepaintMap();
  intptr_t OnRedrawView();

 private:
  void BuildControls(wxWindow* content);
  wxWindow* Control(int id) const;
  void CheckToggles();
  COrbalonView* ActiveView() const;

  orb::SettingsStore& m_settings;
  orb::gui::MessageMap m_messages;
  CMapImage* m_map = nullptr;
  ImageState* m_pImage = nullptr;
  wxWeakRef<wxView> m_view;  // handed by the view when it becomes active
  int m_refreshes = 0;
};
