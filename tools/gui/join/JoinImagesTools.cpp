/*
 * Runs the join-images tool: the user makes a canvas document, adds TIFF images onto it, arranges
 * them in align, free or seam mode, and writes the result to one file. The page keeps the canvas
 * document, its ImageState record and the join model that holds the items, and it rebuilds scaled
 * item pictures for the view as needed. The view calls the hooks (IsShowing, HitTest,
 * OnButtonDown, OnDrag, OnViewUpdated, Paint, PaintOverview, OnViewCommand). Through them the page
 * adopts the canvas record and turns view points into image points for the model. After a written
 * join the document becomes the opened output file, and the page lets go of it.
 */
#include "tools/gui/join/JoinImagesTools.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/docview.h>
#include <wx/filedlg.h>
#include <wx/mdi.h>
#include <wx/progdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "engine/Settings.h"
#include "engine/SharedRoutines.h"
#include "engine/ToolSettings.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolStrings.h"

namespace {

using namespace orb::join;
using orb::tools::kToolJoin;

// Texts of the page.
constexpr int kStrMakeCanvas = 35480;
// Tips for the add and canvas buttons, whose ids other windows use for other purposes.
constexpr int kStrTipAddImage = 35602, kStrTipMakeCanvas = 35603;
constexpr int kStrAdd = 35481;
constexpr int kStrAddTitle = 35494;
constexpr int kStrJoin = 35482;
constexpr int kStrCanvasSize = 35483;
constexpr int kStrWidth = 35484;
constexpr int kStrHeight = 35485;
constexpr int kStrShowEdges = 35486;
constexpr int kStrDeleteSources = 35487;
constexpr int kStrCrop = 35488;
constexpr int kStrTransparent = 35489;
constexpr int kStrOpaque = 35490;
constexpr int kStrAlign = 35491;
constexpr int kStrFree = 35492;
constexpr int kStrSeam = 35493;
constexpr int kLabelCanvas = 1358;
constexpr int kLabelTransparent = 1378;
constexpr int kLabelOpaque = 1379;

// wx filter string: pairs of label and pattern, separated by bars.
const char* const kTiffFilter = "Tiff Files (Uncompressed only)|*.tif;*.tiff|All Files (*.*)|*.*";

// The name the save dialog proposes for the joined image: beside the first image, named
// after it, and free: no file has it (the join never writes over one of its images).
std::string FreeJoinedName(const std::string& first) {
  namespace fs = std::filesystem;
  // Worked example: first image /s/a.tif proposes /s/a-joined.tif, then /s/a-joined-2.tif, and so
  // on. symlink_status makes a dangling link count as taken. Under the standard, an error during
  // the check counts as free.
  const fs::path p(first);
  std::error_code ec;
  for (int n = 1;; ++n) {
    const std::string stem = p.stem().string() + "-joined" + (n > 1 ? "-" + std::to_string(n) : std::string());
    const fs::path candidate = p.parent_path() / (stem + ".tif");
    // The search stops at n = 10000 and returns that name as it is.
    if (!fs::exists(fs::symlink_status(candidate, ec)) || n >= 10000) return candidate.string();
  }
}

// The progress of a join in a dialog; its Cancel (and Esc) stop the join.
class JoinProgressDialog final : public IJoinProgress {
 public:
  // A range of at least 1 keeps a join of zero lines from giving the dialog an empty range.
  JoinProgressDialog(wxWindow* parent, int lines)
      : m_dialog(ToolStr(kStrJoinProgress), ToolStr(kStrJoinProgress), std::max(lines, 1), parent,
                 wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_AUTO_HIDE) {}
  void Step() override {
    // The dialog is redrawn every few lines: a line takes far less than a redraw.
    if (++m_done % 64 != 0) return;
    // Worked example: 1000 lines update the dialog at 64, 128, ... 960. Update returns false once
    // Cancel is pressed, which raises CancelFlag for the join to see.
    if (!m_dialog.Update(std::min(m_done, m_dialog.GetRange()))) CancelFlag = 1;
  }

 private:
  wxProgressDialog m_dialog;
  int m_done = 0;
};

}  // namespace

CJoinImagesTools::CJoinImagesTools(const orb::tools::ToolContext& context) : CToolPage(kToolJoin, context) {
  // A stored mode above kModeSeam is read as kModeSeam.
  m_model.SetMode(std::min<uint32_t>(Store().join.mode, kModeSeam));
  // A canvas closed by the user (Ctrl+W, its window's close box) tells this page nothing:
  // the page, while shown, sees it gone and offers again only what applies without one.
  Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
    e.Skip();
    // The document manager's list is checked on every UI update while the page exists.
    if (m_canvasDoc && !CanvasAlive()) {
      ForgetCanvas();
      UpdateControls();
    }
  });
}

CJoinImagesTools::~CJoinImagesTools() = default;

void CJoinImagesTools::BuildControls(wxSizer* sizer) {
  // Ids other windows use for other purposes (browse for the output file, the layout
  // toggle): these buttons carry texts of their own.
  SetTipString(kAdd, kStrTipAddImage);
  SetTipString(kMakeCanvas, kStrTipMakeCanvas);
  // Each button calls a page member through a member pointer captured in its handler.
  auto button = [&](int id, int text, void (CJoinImagesTools::*handler)()) {
    auto* b = new wxButton(this, id, ToolStr(text));
    b->Bind(wxEVT_BUTTON, [this, handler](wxCommandEvent&) { (this->*handler)(); });
    sizer->Add(b, 0, wxEXPAND | wxALL, 3);
    return b;
  };
  button(kMakeCanvas, kStrMakeCanvas, &CJoinImagesTools::MakeCanvas);
  // m_withCanvas gathers the controls that are enabled only while a canvas exists.
  m_withCanvas.push_back(new wxStaticText(this, kLabelCanvas, ToolStr(kStrCanvasSize)));
  sizer->Add(m_withCanvas.back(), 0, wxLEFT | wxTOP, 4);
  auto* grid = new wxFlexGridSizer(2, 4, 4);
  grid->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrWidth)), 0, wxALIGN_CENTER_VERTICAL);
  m_width = new wxTextCtrl(this, kWidth, wxEmptyString, wxDefaultPosition, wxSize(90, -1));
  grid->Add(m_width);
  grid->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrHeight)), 0, wxALIGN_CENTER_VERTICAL);
  m_height = new wxTextCtrl(this, kHeight, wxEmptyString, wxDefaultPosition, wxSize(90, -1));
  grid->Add(m_height);
  sizer->Add(grid, 0, wxALL, 4);
  // Edits are taken when focus leaves a field. Skip lets wx finish its own focus handling.
  m_width->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    OnSizeEdit(m_width, Store().join.canvasWidth);
    e.Skip();
  });
  m_height->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    OnSizeEdit(m_height, Store().join.canvasHeight);
    e.Skip();
  });
  m_withCanvas.push_back(button(kAdd, kStrAdd, &CJoinImagesTools::OnAddButton));

  const std::pair<int, int> modes[] = {{kModeAlign, kStrAlign}, {kModeFree, kStrFree}, {kModeSeam, kStrSeam}};
  for (size_t i = 0; i < 3; ++i) {
    m_modes[i] = new wxRadioButton(this, modes[i].first, ToolStr(modes[i].second), wxDefaultPosition, wxDefaultSize,
                                   i == 0 ? wxRB_GROUP : 0);
    // The mode constant follows the order of the modes table: align, free, seam.
    const uint32_t mode = i == 0 ? orb::join::kModeAlign : i == 1 ? orb::join::kModeFree : orb::join::kModeSeam;
    m_modes[i]->Bind(wxEVT_RADIOBUTTON, [this, mode](wxCommandEvent&) { SetMode(mode); });
    sizer->Add(m_modes[i], 0, wxLEFT | wxTOP, 4);
  }
  m_showEdges = new wxCheckBox(this, kShowEdges, ToolStr(kStrShowEdges));
  m_showEdges->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    Store().join.showEdges = m_showEdges->GetValue() ? 1 : 0;
    // Every edge flag follows the one stored setting.
    std::fill(std::begin(m_model.edgesShown), std::end(m_model.edgesShown), Store().join.showEdges != 0);
    Repaint();
  });
  sizer->Add(m_showEdges, 0, wxALL, 4);
  auto* alphaRow = new wxBoxSizer(wxHORIZONTAL);
  auto* low = new wxStaticText(this, kLabelTransparent, ToolStr(kStrTransparent));
  // Alpha runs from 32 to 255 and starts at 255.
  m_alpha = new wxSlider(this, kAlpha, 255, 32, 255, wxDefaultPosition, wxSize(60, -1));
  auto* high = new wxStaticText(this, kLabelOpaque, ToolStr(kStrOpaque));
  alphaRow->Add(low, 0, wxALIGN_CENTER_VERTICAL);
  alphaRow->Add(m_alpha, 1, wxEXPAND);
  alphaRow->Add(high, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(alphaRow, 0, wxEXPAND | wxALL, 4);
  // These are shown only in free mode; at the end of the build they also join the canvas-only
  // list.
  m_freeOnly = {m_showEdges, m_alpha, low, high};
  m_crop = new wxCheckBox(this, kCropToItems, ToolStr(kStrCrop));
  m_crop->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { Store().join.cropToItems = m_crop->GetValue() ? 1 : 0; });
  sizer->Add(m_crop, 0, wxALL, 4);
  m_deleteSources = new wxCheckBox(this, kDeleteSources, ToolStr(kStrDeleteSources));
  m_deleteSources->Bind(wxEVT_CHECKBOX,
                        [this](wxCommandEvent&) { Store().join.deleteSources = m_deleteSources->GetValue() ? 1 : 0; });
  sizer->Add(m_deleteSources, 0, wxALL, 4);
  button(kJoin, kStrJoin, &CJoinImagesTools::OnJoinButton);
  m_withCanvas.insert(m_withCanvas.end(), m_freeOnly.begin(), m_freeOnly.end());
}

void CJoinImagesTools::OnSizeEdit(wxTextCtrl* edit, int32_t& value) {
  const int32_t unit = Store().misc.LengthUnit;
  // The stored value is never below 100. ChangeValue rewrites the field in the current unit
  // without raising a text event, so the user sees the value that was kept.
  value = std::max(100, ParseLength(edit->GetValue().utf8_string(), 100, unit));
  edit->ChangeValue(wxString::FromUTF8(FormatLength(unit, value, 100)));
}

void CJoinImagesTools::OnHScroll(int, int position, int sliderId) {
  if (sliderId != kAlpha) return;
  // The scroll code is ignored; the position is clamped to the slider's 32..255 range.
  Store().join.alpha = static_cast<uint32_t>(std::clamp(position, 32, 255));
  Repaint();
}

// ----- the canvas document ------------------------------------------------------------

bool CJoinImagesTools::CanvasAlive() const {
  if (!m_canvasDoc) return false;
  wxDocManager* manager = wxDocManager::GetDocumentManager();
  if (!manager) return false;
  // Only pointer values are compared, so a document already closed and destroyed is never
  // dereferenced here.
  for (wxDocument* d : manager->GetDocumentsVector()) {
    if (d == m_canvasDoc) return true;
  }
  return false;
}

void CJoinImagesTools::ForgetCanvas() {
  // Every trace of the canvas goes, including the model's items and both picture caches.
  m_canvasDoc = nullptr;
  m_canvas = nullptr;
  m_model.Clear();
  m_model.canvas = orb::join::Canvas{};
  m_pictures.clear();
  m_overview.clear();
}

ImageState* CJoinImagesTools::CanvasImage() {
  // A stale document pointer is cleared as a side effect, so later calls see no canvas.
  if (!CanvasAlive()) {
    if (m_canvasDoc) ForgetCanvas();
    return nullptr;
  }
  // A record whose state is no longer VS_JOIN_CANVAS does not count as a canvas.
  return m_canvas && m_canvas->state == VS_JOIN_CANVAS ? m_canvas : nullptr;
}

void CJoinImagesTools::SyncCanvasRecord() {
  const orb::join::Canvas& g = m_model.canvas;
  if (!m_canvas || !g.exists) return;
  ImageState& c = *m_canvas;
  // The record is described as an RGB image with the canvas's width, height and resolution, stored
  // as raw little-endian RGB.
  c.Description() = orb::OwnTiffDescription(orb::join::CanvasResolution(g), IK_RGB, g.width, g.height);
  c.outputFormat = OF_RAW_RGB_LE;
  // The view shows the canvas whole at its new size.
  c.viewers.Tell(orb::PixelsRenewed{false});
}

void CJoinImagesTools::MakeCanvas() {
  wxDocManager* manager = wxDocManager::GetDocumentManager();
  if (!manager) return;
  // An existing canvas is brought to front; otherwise a new document is made.
  if (CanvasAlive()) {
    if (wxView* v = m_canvasDoc->GetFirstView()) {
      if (auto* child = dynamic_cast<wxMDIChildFrame*>(v->GetFrame())) child->Activate();
    }
  } else {
    ForgetCanvas();
    m_model.MakeCanvas(Store().join);
    // The JoinCanvas status bit is set only while CreateDocument runs.
    orb::SetStatus(orb::StatusBit::JoinCanvas);
    wxDocument* doc = manager->CreateDocument(wxEmptyString, wxDOC_NEW);
    orb::ClearStatus(orb::StatusBit::JoinCanvas);
    if (!doc) return;
    m_canvasDoc = doc;
    m_model.ClearSelection();
    // The new view hands its record to the hooks on its first update (IsShowing).
    doc->UpdateAllViews();
  }
  // Both paths rebuild the canvas from the stored join settings, so a second press applies a
  // changed width or height to the existing canvas.
  m_model.MakeCanvas(Store().join);
  SyncCanvasRecord();
  if (m_canvasDoc) m_canvasDoc->UpdateAllViews();
  UpdateControls();
}

bool CJoinImagesTools::AddImage(const std::string& path) {
  if (!CanvasImage()) return false;
  // On refusal the model's message is shown and nothing else changes.
  if (!m_model.AddItem(path)) {
    orb::Notify(m_model.refusal, orb::MessageIcon::Exclamation);
    return false;
  }
  SyncCanvasRecord();
  // Both caches are dropped, so the next paint builds pictures for the new item list.
  m_pictures.clear();
  m_overview.clear();
  m_canvasDoc->UpdateAllViews();
  UpdateControls();
  Repaint();
  return true;
}

void CJoinImagesTools::OnAddButton() {
  wxFileDialog dlg(this, ToolStr(kStrAddTitle), wxEmptyString, wxEmptyString, kTiffFilter,
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // Cancel adds nothing.
  if (dlg.ShowModal() != wxID_OK) return;
  AddImage(dlg.GetPath().utf8_string());
}

JoinResult CJoinImagesTools::JoinAndSave(const std::string& path) {
  ImageState* canvas = CanvasImage();
  // With no canvas or no items nothing is written.
  if (!canvas || m_model.items.empty()) return JoinResult::Failed;
  JoinOptions options;
  options.outputPath = path;
  options.cropToItems = Store().join.cropToItems != 0;
  options.deleteSources = Store().join.deleteSources != 0;
  options.texts = Store().TiffTexts();
  JoinReport report;
  {
    // The progress dialog lives in its own scope, so it closes before the canvas is reopened. Its
    // range is the output's height in lines.
    JoinProgressDialog progress(this, m_model.OutputExtent(options.cropToItems).Height());
    report = WriteJoinedImage(m_model, options, &progress);
  }
  if (report.result == JoinResult::Written) {
    // The canvas document becomes the joined image, opened from its file.
    canvas->state = VS_OPENED;
    canvas->sourcePath = path;
    canvas->file.DropRaw();
    LineReader probe(canvas);
    ProbeImageFile(&probe, true);
    // The view draws the joined image afresh, whole.
    canvas->viewers.Tell(orb::PixelsRenewed{false, true});
    m_canvasDoc->SetFilename(wxString::FromUTF8(path), true);
    m_canvasDoc->Modify(false);
    wxDocument* doc = m_canvasDoc;
    // The page lets go of the document before updating its views; the model's items are not
    // cleared here.
    m_canvasDoc = nullptr;
    m_canvas = nullptr;
    m_model.canvas = orb::join::Canvas{};
    m_pictures.clear();
    m_overview.clear();
    doc->UpdateAllViews();
  } else {
    // An aligned item keeps its turn; the canvas shows it.
    m_pictures.clear();
    m_overview.clear();
    m_canvasDoc->UpdateAllViews();
  }
  UpdateControls();
  if (s_refreshHosts) s_refreshHosts();
  return report.result;
}

void CJoinImagesTools::OnJoinButton() {
  if (!CanvasImage() || m_model.items.empty()) return;
  const std::string proposed = FreeJoinedName(m_model.items[0].image->sourcePath);
  std::string path;
  // When chooseOutput is set it replaces the save dialog and receives the proposed name.
  if (chooseOutput) {
    path = chooseOutput(proposed);
  } else {
    const std::filesystem::path where(proposed);
    wxFileDialog dlg(this, ToolStr(kMsgJoinSaveAs), wxString::FromUTF8(where.parent_path().string()),
                     wxString::FromUTF8(where.filename().string()), kTiffFilter, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() == wxID_OK) path = dlg.GetPath().utf8_string();
  }
  if (path.empty()) {
    // An empty path, as after Cancel, raises CancelFlag and writes nothing.
    CancelFlag = 1;
    return;
  }
  const std::string ext = std::filesystem::path(path).extension().string();
  // Only these four spellings are kept: a.Tif becomes a.Tif.tif.
  if (ext != ".tif" && ext != ".tiff" && ext != ".TIF" && ext != ".TIFF") path += ".tif";
  JoinAndSave(path);
}

bool CJoinImagesTools::SetMode(uint32_t mode) {
  // After a refusal the message is shown, and the store takes whatever mode the model kept.
  const bool ok = m_model.SetMode(mode);
  if (!ok) orb::Notify(kMsgSeamOneItem, orb::MessageIcon::Exclamation);
  Store().join.mode = m_model.Mode();
  ShowModeControls();
  UpdateButtons();
  Repaint();
  return ok;
}

// ----- controls -------------------------------------------------------------------------

void CJoinImagesTools::UpdateControls() {
  // Until BuildControls has run there are no controls to fill.
  if (!m_width) return;
  const bool canvas = CanvasImage() != nullptr;
  const int32_t unit = Store().misc.LengthUnit;
  m_width->ChangeValue(wxString::FromUTF8(FormatLength(unit, Store().join.canvasWidth, 100)));
  m_height->ChangeValue(wxString::FromUTF8(FormatLength(unit, Store().join.canvasHeight, 100)));
  m_showEdges->SetValue(Store().join.showEdges != 0);
  m_deleteSources->SetValue(Store().join.deleteSources != 0);
  m_crop->SetValue(Store().join.cropToItems != 0);
  // Worked example: a stored 0x120 masks to 0x20 = 32 and shows 32; a stored 10 is raised to 32.
  m_alpha->SetValue(static_cast<int>(std::clamp<uint32_t>(Store().join.alpha & 0xFF, 32, 255)));
  for (wxWindow* w : m_withCanvas) w->Enable(canvas);
  ShowModeControls();
  UpdateButtons();
}

void CJoinImagesTools::ShowModeControls() {
  const uint32_t mode = m_model.Mode();
  // Any mode other than align or free checks the seam radio. m_modes[0] is null before the build.
  if (m_modes[0]) m_modes[mode == orb::join::kModeAlign ? 0 : mode == orb::join::kModeFree ? 1 : 2]->SetValue(true);
  for (wxWindow* w : m_freeOnly) w->Show(mode == orb::join::kModeFree);
  Layout();
}

void CJoinImagesTools::UpdateButtons() {
  // Without a canvas both buttons take a default-constructed ButtonStates.
  const ButtonStates b = CanvasImage() ? m_model.Buttons() : ButtonStates{};
  if (wxWindow* add = FindWindow(kAdd)) add->Enable(b.add);
  if (wxWindow* join = FindWindow(kJoin)) join->Enable(b.join);
}

void CJoinImagesTools::Repaint() {
  if (!CanvasAlive()) return;
  if (wxView* v = m_canvasDoc->GetFirstView()) {
    // Refresh(false) redraws the frame without erasing its background first.
    if (wxWindow* f = v->GetFrame()) f->Refresh(false);
  }
}

// ----- view hooks -----------------------------------------------------------------------

bool CJoinImagesTools::IsShowing(const orb::ViewContext& view) const {
  if (!view.image || view.image->state != VS_JOIN_CANVAS || !CanvasAlive()) return false;
  // The canvas's record is taken from its view: there is only ever one canvas.
  auto* self = const_cast<CJoinImagesTools*>(this);
  // The record is adopted and described the first time a view shows it, and again whenever a
  // different record appears.
  if (self->m_canvas != view.image) {
    self->m_canvas = view.image;
    self->SyncCanvasRecord();
  }
  return true;
}

HitContext CJoinImagesTools::Hits(const orb::ViewContext& view) const {
  HitContext hc;
  // A zoom below 1 is taken as 1 for hit testing.
  hc.zoom = std::max(view.Zoom(), 1);
  return hc;
}

uint16_t CJoinImagesTools::HitTest(const orb::ViewContext& view, orb::Point p) {
  // The view point is turned into image coordinates before the model sees it; the hit code is
  // returned as the model gives it.
  return m_model.HitTest(view.ToImage(p), Hits(view));
}

uint16_t CJoinImagesTools::OnButtonDown(const orb::ViewContext& view, orb::Point p) {
  return m_model.ButtonDown(view.ToImage(p), Hits(view));
}

void CJoinImagesTools::OnDrag(const orb::ViewContext& view, uint16_t mode, orb::Point p) {
  m_model.Drag(mode, view.ToImage(p));
}

void CJoinImagesTools::BuildPictures(int32_t zoom) { BuildPictures(zoom, m_pictures); }

void CJoinImagesTools::BuildPictures(int32_t zoom, std::vector<ItemPicture>& pictures) {
  // Resizing keeps existing pictures, so only missing or stale ones are rebuilt.
  pictures.resize(m_model.items.size());
  std::unique_ptr<wxBusyCursor> wait;
  for (size_t i = 0; i < m_model.items.size(); ++i) {
    ImageState* newest = m_model.items[i].Newest();
    ItemPicture& pic = pictures[i];
    if (pic.record == newest && pic.zoom == zoom) continue;
    // The busy cursor appears only when a picture is actually built, and ends when the loop
    // returns.
    if (!wait) wait = std::make_unique<wxBusyCursor>();
    // A failed build still records the image, so the same image is not tried again at this zoom.
    if (!BuildItemPicture(newest, zoom, pic)) pic.record = newest;  // drawn white; not read again
  }
}

bool CJoinImagesTools::PaintOverview(const orb::ViewContext& whole, orb::ViewCanvas& canvas) {
  if (!IsShowing(whole) || whole.Zoom() <= 0) return false;
  // The whole canvas, whatever part of it the view shows: the items' visible parts are
  // taken for it while it is painted, then the view's are put back.
  const orb::Rect shown = m_model.canvas.region;
  const PixelRect r = whole.Region();
  // The region's right and bottom are passed one larger: a PixelRect with right 99 gives a Rect
  // right of 100.
  m_model.canvas.region = orb::Rect{r.left, r.top, r.right + 1, r.bottom + 1};
  m_model.UpdateVisible();
  // A cache built for a different item count is dropped entirely.
  if (m_overview.size() != m_model.items.size()) m_overview.clear();
  BuildPictures(whole.Zoom(), m_overview);
  PaintOptions options;
  options.alpha = static_cast<uint8_t>(std::clamp<uint32_t>(Store().join.alpha & 0xFF, 32, 255));
  // Only the overview sets a marker size; Paint leaves the option at its default.
  options.markerSize = 6;
  PaintJoinCanvas(m_model, m_overview, whole, options, canvas);
  m_model.canvas.region = shown;
  m_model.UpdateVisible();
  return true;
}

void CJoinImagesTools::OnViewUpdated(const orb::ViewContext& view) {
  const PixelRect r = view.Region();
  m_model.canvas.region = orb::Rect{r.left, r.top, r.right + 1, r.bottom + 1};
  std::fill(std::begin(m_model.edgesShown), std::end(m_model.edgesShown), Store().join.showEdges != 0);
  m_model.UpdateVisible();
  // With no positive zoom the pictures are left as they are.
  if (view.Zoom() > 0) BuildPictures(view.Zoom());
}

void CJoinImagesTools::Paint(const orb::ViewContext& view, orb::ViewCanvas& canvas) {
  // Pictures are built when the item count has changed since the last build.
  if (view.Zoom() > 0 && m_pictures.size() != m_model.items.size()) BuildPictures(view.Zoom());
  // Pictures made before a turn or at another zoom are made again.
  for (size_t i = 0; i < m_pictures.size(); ++i) {
    if (m_pictures[i].record != m_model.items[i].Newest() || m_pictures[i].zoom != view.Zoom()) {
      BuildPictures(view.Zoom());
      break;
    }
  }
  PaintOptions options;
  options.alpha = static_cast<uint8_t>(std::clamp<uint32_t>(Store().join.alpha & 0xFF, 32, 255));
  PaintJoinCanvas(m_model, m_pictures, view, options, canvas);
}

bool CJoinImagesTools::OnViewCommand(const orb::ViewContext& view, int id) {
  (void)view;
  switch (id) {
    case kCmdRemove:
      // Removing shifts item indices, so both picture caches are dropped.
      m_model.RemoveHovered();
      m_pictures.clear();
    m_overview.clear();
      UpdateControls();
      break;
    case kCmdSelect: m_model.SelectHovered(); break;
    case kCmdClearSelection: m_model.ClearSelection(); break;
    case kCmdFirstPoint: m_model.SetAlignPointOnHovered(true); break;
    case kCmdSecondPoint: m_model.SetAlignPointOnHovered(false); break;
    case kCmdNudgeRight: m_model.Nudge(1, 0); break;
    case kCmdNudgeLeft: m_model.Nudge(-1, 0); break;
    case kCmdNudgeUp: m_model.Nudge(0, -1); break;
    case kCmdNudgeDown: m_model.Nudge(0, 1); break;
    // An unknown command returns false, leaving it to the caller; every handled one repaints.
    default: return false;
  }
  Repaint();
  return true;
}
