// The image document and its view on the wx side: thin adapters over the display-free
// document (app/Document.h), the drawing into pixel buffers (app/Display.h) and the view
// geometry (app/ViewGeometry.h).
//
// A document opens its file while its view and child frame already exist, so the image
// is drawn band by band as it decodes; saving, save-as, copies and the close question
// run here with the progress and option dialogs. The view's canvas window paints the
// display bitmap the engine rendered and is the record's DisplaySurface.
#pragma once

#include <wx/docview.h>

#include <functional>
#include <wx/window.h>

#include <atomic>
#include <optional>
#include <memory>
#include <string>

#include "app/Display.h"
#include "app/Document.h"
#include "app/LupeView.h"
#include "app/ViewGeometry.h"
#include "app/ViewInteraction.h"
#include "app/WorkflowDocument.h"
#include "app/gui/ChildFrame.h"
#include "common/gui/AppMessage.h"
#include "engine/SettingsStore.h"

class COrbalonView;
namespace orb {
class ProgressiveDisplaySink;
}

// The tool pages follow the active image after a document was opened or closed.
void RefreshToolPages();

// The document manager, keeping four recent files. It opens several files from File >
// Open and installs the progressive display into the engine.
//
// A file goes to the image template by what it holds, not by its name: the toolkit would
// match the name's extension against the template's filter and refuse a BMP, or a JPEG
// named ".tif", with "format couldn't be determined". Every road to a document (File >
// Open, the command line, recent files, dropped files) asks here.
//
// The manager holds the settings store the start-up hands it; its documents and views
// reach the settings records through it, and the progressive display it installs draws by
// it.
class COrbalonDocManager : public wxDocManager {
 public:
  static constexpr int kRecentFiles = 4;
  explicit COrbalonDocManager(orb::SettingsStore& settings);
  // Closes the documents while this is still their manager: a closing document asks it for
  // the settings store, which the base class's destructor could no longer give.
  ~COrbalonDocManager() override;
  orb::SettingsStore& Settings() const { return m_settings; }
  wxFileHistory* OnCreateFileHistory() override { return new wxFileHistory(kRecentFiles); }
  wxDocument* CreateDocument(const wxString& path, long flags = 0) override;
  wxDocTemplate* FindTemplateForPath(const wxString& path) override;

 private:
  orb::SettingsStore& m_settings;
  std::unique_ptr<orb::ProgressiveDisplaySink> m_display;
};

class COrbalonDoc : public wxDocument, public FramedDocument, public orb::WorkflowDocument {
 public:
  COrbalonDoc();
  ~COrbalonDoc() override;

  // The scan document: its working image has state 0. Closed only by accepting or
  // rejecting the scan, never by the user through the frame.
  bool IsScanDocument() const override { return m_scanDocument; }
  void SetScanDocument(bool scan) { m_scanDocument = scan; }

  // The settings store of the manager that made the document.
  orb::SettingsStore& Settings() const;

  orb::ImageDocument& Image() { return m_image; }
  ImageState* WorkingImage() const { return m_image.working(); }
  ImageState* FileImage() const { return m_image.fileImage(); }
  void SetDiscardChanges(bool discard) { m_image.SetDiscardChanges(discard); }

  bool OnCreate(const wxString& path, long flags) override;
  bool OnNewDocument() override;
  bool OnOpenDocument(const wxString& file) override;
  // Saves the working image over the file image's file (the argument is not used).
  bool OnSaveDocument(const wxString& file) override;
  bool Save() override;
  bool SaveAs() override;
  // The close question: false when the user cancels.
  bool OnSaveModified() override;
  // Closes once: the manager closes the document and then its views, and each view would
  // close its document again (the question, the outside programs and the next batch step
  // would all come twice).
  bool Close() override;
  bool OnCloseDocument() override;
  // False (and running operations asked to stop) while the program is busy.
  bool CanCloseFrame();

  // The save-as dialog: a copy in a chosen format; the document keeps its file.
  void ShowSaveAsDialog();
  // Writes `doc`'s working image with its pending filters into `path` as `format`.
  static bool WriteImageFile(uint32_t format, COrbalonDoc* doc, const std::string& path);
  void UpdateTitle() override;
  // Reads the working version's file again after an outside program rewrote it, by its
  // content as a new file (kind, depth, size). False when it can no longer be read: the
  // message says why, a later version is dropped for the one before it, and a document
  // showing the user's file itself is closed.
  bool ReloadFromFile();
  // The main window's title after the active document changed: the active document's, or
  // the program's own when none is open.
  static void RefreshMainWindowTitle();

  COrbalonView* View() const;
  // The document whose working image is `image` (null when none).
  static COrbalonDoc* FindByImage(const ImageState* image);

 protected:
  bool DoOpenDocument(const wxString& file) override;
  bool DoSaveDocument(const wxString& file) override;

 private:
  bool SaveToFile();
  wxWindow* DialogParent() const;
  // Whether the display's whole-image pass draws one of this document's versions now,
  // letting events through: the document must stay until the pass has returned.
  bool DrawnByPass() const;
  // The close that came meanwhile: asked for again once the pass has ended.
  void CloseAfterPass();

  orb::ImageDocument m_image;
  bool m_scanDocument = false;
  bool m_closeDecided = false;  // the close question was answered Yes or No
  bool m_closed = false;        // the close ran to its end
  // Its open was refused: nothing of it may stay, whatever else is being opened meanwhile.
  bool m_openFailed = false;
  // What a close asked for later holds of the document: it finds out the document is gone.
  std::shared_ptr<const char> m_life = std::make_shared<const char>(0);
  wxDECLARE_DYNAMIC_CLASS(COrbalonDoc);
};

// The window the image is painted in.
class COrbalonCanvas : public wxWindow, public orb::DisplaySurface {
 public:
  COrbalonCanvas(wxWindow* parent, COrbalonView* view);
  orb::Rect ClientRect() const override;
  void PrepareView() override;
  void ShowDisplayRows(int32_t first, int32_t count) override;
  void ShowFullSizeRow(int32_t row) override;
  void Invalidate(bool erase) override;
  bool SizeIsProvisional() const override { return m_provisional; }
  // The picture as last painted (for tests and screenshots).
  wxImage Snapshot();
  // The colour of the client pixel `p` as last painted (white outside).
  ColourBytes PaintedPixel(orb::Point p) const;
  // How the views' windows were painted since the count was cleared: whole, or a band of
  // rows (with the rows the bands covered).
  struct PaintCounts {
    int whole = 0;
    int bands = 0;
    int64_t bandRows = 0;
  };
  static PaintCounts Painted();
  static void ClearPainted();

 private:
  void OnPaint(wxPaintEvent& e);
  void OnSize(wxSizeEvent& e);
  // Asks for a repaint of what changed since the last one (the rows of the band drawn
  // since, or all), at most about 25 times a second.
  void RefreshSoon();
  // The client rows that show the display rows drawn since the last repaint (none: all of
  // the window is wanted, or nothing is known of them; empty: none of them is seen).
  std::optional<orb::RowSpan> PendingBand() const;
  // Draws the part `box` of the composed picture (the whole of it when `box` is empty).
  void Paint(wxDC& dc, wxRect box);
  // Draws the part `box` of the composed picture, its plain background filled.
  void PaintBox(wxDC& dc, const wxRect& box);
  // The client-size picture: the display, the tool overlays, the rubber band and the lens.
  wxImage Compose(int width, int height);
  // Whether the picture would be the background alone (no image, or none drawn yet).
  bool ShowsNothing();

  wxImage m_painted;  // the last composed picture, for the pixel readout
  bool m_composedEmpty = false;  // it holds nothing but the background
  orb::Rect m_pictureBox;        // where it holds the image's display picture

  COrbalonView* m_view;
  std::atomic<int> m_width{0};
  std::atomic<int> m_height{0};
  // Made before its frame was laid out, at a stand-in size; cleared by the first real size.
  bool m_provisional = false;
  long long m_lastRefreshMs = 0;
  bool m_rebuildPending = false;
  // Display rows drawn since the last repaint was asked for, [first, end); and whether the
  // whole window is wanted all the same (the picture was placed anew).
  int32_t m_bandFirst = 0;
  int32_t m_bandEnd = 0;
  bool m_wholeWanted = false;
};

class COrbalonView : public wxView {
 public:
  static constexpr int kIdSaveAndNext = 2;
  static constexpr int kIdDiscardAndNext = 3;
  static constexpr int kIdZoomInAt = 40023;
  static constexpr int kIdZoomOut = 40024;

  COrbalonView() = default;
  ~COrbalonView() override;
  bool OnCreate(wxDocument* doc, long flags) override;
  void OnDraw(wxDC* dc) override;
  void OnUpdate(wxView* sender, wxObject* hint) override;
  bool OnClose(bool deleteWindow) override;
  // The view that becomes active hands itself to whoever is told of it (the thumbnail
  // dialog, for its buttons and navigator).
  void OnActivateView(bool activate, wxView* activeView, wxView* deactiveView) override;
  static std::function<void(COrbalonView*)> s_activated;
  wxPrintout* OnCreatePrintout() override;

  COrbalonDoc* GetDocument() const { return wxStaticCast(wxView::GetDocument(), COrbalonDoc); }
  // The settings store of the view's document.
  orb::SettingsStore& Settings() const { return GetDocument()->Settings(); }
  COrbalonCanvas* Canvas() const { return m_canvas; }

  // The update with hint 0 to 6 (orb::ViewHint).
  void UpdateView(int hint);
  void ZoomRegion(int percent);
  void UpdateScrollBars();
  void Scroll(int orientation, orb::ScrollCode code, int position);
  void OnSaveAndNext();
  void OnDiscardAndNext();
  void OnZoomInAt();
  void OnZoomOut();
  // The last clicked client point (zoom target).

  // Mouse handling (client points); wx mouse events arrive through the canvas.
  void OnLButtonDown(orb::Point p);
  void OnMouseMove(orb::Point p, bool leftHeld);
  void OnLButtonUp(orb::Point p);
  void OnRButtonDown(orb::Point p);
  void OnRButtonUp(orb::Point p);
  // Command 144: the colours of the classification page's area become one colour.
  void OnPickColors();
  // WM_SHOW_MAGNIFIER: shows or hides the lens as the settings say.
  void OnShowMagnifier();
  // Draws the tool pages' overlays, the rubber band and the lens over the picture; true
  // when a page drew the picture itself (the join canvas).
  bool PagePaintsPicture();
  void PaintOverlays(orb::ViewCanvas& canvas);

  CLupeView* Lupe() const { return m_pLupe.get(); }
  uint16_t CursorId() const { return m_nCursorId; }
  orb::ViewContext Context() const;
  // What this view keeps of each version of its document it has shown.
  orb::VersionViews& Versions() { return m_views; }
  orb::ViewState& Shown(const ImageState& version) { return m_views.Of(version); }

 private:
  void OnKeyDown(wxKeyEvent& e);
  void OnScrollEvent(wxScrollWinEvent& e);
  void BindMouse();
  void OnCaptureLost();
  void OnCanvasDestroyed(wxWindowDestroyEvent& e);
  // The view stops drawing into its canvas: the window is going or gone.
  void LeaveCanvas();
  void ShowCursor(uint16_t id);
  void ShowReadouts(orb::Point p);
  void DragToScroll(orb::Point p);
  void EndRubberBand(orb::Point p);
  void EndRightBand(orb::Point p);
  void ClickAt(orb::Point p);
  void ShowContextMenu(int menu, orb::Point p);
  void Capture();
  void Release();
  bool RouteToLens(orb::Point p) const;
  void RefreshNavigator();

  COrbalonCanvas* m_canvas = nullptr;
  orb::Point m_ptClick;
  // Drag state between events.
  orb::Rect m_rcDrag, m_rcLast;
  orb::Point m_sizeDrag{1, 1};
  orb::Point m_ptStart, m_ptCurrent;
  orb::Point m_pressPoint;           // where the left button went down with drag-to-scroll
  bool m_scrolled = false;           // drag-to-scroll moved the picture since the press
  bool m_bandShown = false;          // a rubber band is drawn
  bool m_rightBand = false;          // the band was started by the right button (despeckle)
  bool m_lensCaptured = false;       // the lens took the left button
  orb::IToolViewHooks* m_dragOwner = nullptr;
  uint16_t m_nCursorId = orb::cursor::View;
  // Before the lens: the lens lets go of the state it names itself in as it goes.
  orb::VersionViews m_views;
  std::unique_ptr<CLupeView> m_pLupe;
  orb::gui::MessageMap m_messages;
  wxDECLARE_DYNAMIC_CLASS(COrbalonView);
};

// An update hint carried through the toolkit's UpdateAllViews.
class COrbalonViewHint : public wxObject {
 public:
  explicit COrbalonViewHint(int hint) : m_hint(hint) {}
  int hint() const { return m_hint; }

 private:
  int m_hint;
};
