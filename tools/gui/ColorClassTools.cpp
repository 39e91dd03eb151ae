/*
 * Hosts the colour-classification tool page. It starts the external classification control, keeps
 * the palette file path in the store's colorClass record and drives classification from the image
 * or from user-drawn areas. Palette edits reported back by the control are copied both into the
 * active image, for display, and into m_reported, for saving when the dialog closes. Applying
 * converts the image to the loaded palette or splits it into one black-and-white file per colour.
 * The display mode and the colour-pick and area-merge requests live in shared AppStatus bits that
 * the view reads. The area rectangles are edited and drawn through the view hooks.
 */
#include "tools/gui/ColorClassTools.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "color_control/TintwellRegistration.h"
#include "common/AppGlobals.h"
#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"
#include "tools/ToolDocumentHost.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolStrings.h"

using namespace orb::tools;

namespace {

// Status bits 20 to 23: 20 shows the image in RGB while classifying, 21 through the
// classification palette.
constexpr uint32_t kStatusClassRgb = orb::Bits(orb::StatusBit::ClassRgb);
// The whole classification display field, cleared as a unit whenever one mode is chosen or
// classification ends.
constexpr uint32_t kStatusClassField = orb::Bits(orb::StatusBit::ClassField);
// View commands of the areas' context menu.
constexpr int kCmdRemoveArea = 139;
constexpr int kCmdRemoveAllAreas = 149;
// Texts of the page.
constexpr int kStrPaletteFile = 35380, kStrBrowse = 35381, kStrEditPalette = 35382, kStrNewColours = 35383;
constexpr int kStrClassify = 35384, kStrAddArea = 35385, kStrDefaultPalette = 35386, kStrSeparate = 35387;
constexpr int kStrSavePaletteTitle = 35600, kStrOpenPaletteTitle = 35601;
// "%d black-and-white images, one per colour, were written to %s (%s to %s)."
constexpr int kMsgSeparated = 35391;
constexpr const char* kPaletteFilter = "Palette files(*.apt)|*.apt";

// The field is cleared before the new bits are set, so exactly the chosen display mode remains;
// passing 0 leaves no mode set.
void SetClassStatus(uint32_t bits) {
  AppStatus.fetch_and(~kStatusClassField);
  AppStatus.fetch_or(bits);
}

// The toolkit may know the chosen folder and name without the whole path.
std::string ChosenPath(const wxFileDialog& dlg) {
  wxString path = dlg.GetPath();
  // Fallback when the dialog reports no full path: the path is built from its folder and file
  // name. If both are empty the result is empty, and callers treat that as cancelled.
  if (path.empty() && !dlg.GetFilename().empty()) path = wxFileName(dlg.GetDirectory(), dlg.GetFilename()).GetFullPath();
  return path.utf8_string();
}

// The name the palette's save dialog proposes: the palette in use, or else a free
// "palette.apt" in the folder a bare typed name goes to (the scans' folder). Never an
// empty name: the toolkit's save dialog then keeps its Save button and Return dead even
// after a name is typed.
std::string ProposedPaletteName(const std::string& inUse, const std::string& outputName) {
  if (!inUse.empty()) return inUse;
  namespace fs = std::filesystem;
  std::error_code ec;
  // Tries palette.apt, then palette-2.apt, palette-3.apt and so on. If palette.apt and
  // palette-2.apt exist, the proposal is palette-3.apt's full path.
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? "palette.apt" : "palette-" + std::to_string(n) + ".apt";
    const PathCheck c = CheckPalettePath(name, outputName);
    // When the checker does not resolve a name to a storable path, the bare name is proposed and
    // the dialog places it.
    if (c.result != PathCheck::Stored) return name;
    // symlink_status makes a dangling link count as taken. The loop stops at 10000 even when every
    // candidate exists.
    if (!fs::exists(fs::symlink_status(c.path, ec)) || n >= 10000) return c.path;
  }
}

}  // namespace

// The control is not started here; BuildControls starts it.
CColorClassTools::CColorClassTools(const ToolContext& context) : CToolPage(kToolColorClass, context) {}

// Unadvise comes before Release so the control makes no more callbacks into a page being
// destroyed. The classification field and both pick/merge requests are cleared so the view does
// not stay in those modes once the page is gone.
CColorClassTools::~CColorClassTools() {
  if (m_control) {
    m_control->Unadvise(this);
    m_control->Release();
    m_control = nullptr;
    AppStatus.fetch_and(~(kStatusClassField | orb::Bits(orb::StatusBit::ColourPickRequested) |
                          orb::Bits(orb::StatusBit::AreaMergeRequested)));
  }
}

void CColorClassTools::StartControl() {
  // The control of this installation: a registration (another build's, perhaps) serves
  // hosts outside it, and only when this one has none.
  std::string own, registered;
  // The library beside the program is tried first; the registered one is tried only when that
  // fails.
  if (!m_library.Load(ProgramLibraryFolder() + "/" + tintwell::kLibraryFile, &own) &&
      !m_library.LoadRegistered(tintwell::ControlsFolder(), &registered)) {
    // When both loads fail, both reasons are printed and m_control stays null. RefreshEnabling
    // then keeps the edit and classify buttons disabled.
    std::fprintf(stderr, "orbalon: no colour classification control: %s; %s\n", own.c_str(), registered.c_str());
    return;
  }
  // Only reached after one of the two loads succeeded.
  m_control = m_library.CreateControl(this, this);
}

void CColorClassTools::BuildControls(wxSizer* sizer) {
  // Started before the buttons exist so that the first RefreshEnabling already sees whether a
  // control is present.
  StartControl();
  sizer->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrPaletteFile)), 0, wxLEFT | wxTOP, 4);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  m_path = new wxTextCtrl(this, kPath, wxString(), wxDefaultPosition, wxSize(100, -1));
  row->Add(m_path, 1, wxRIGHT, 2);
  row->Add(new wxButton(this, kBrowse, ToolStr(kStrBrowse), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT));
  sizer->Add(row, 0, wxALL | wxEXPAND, 4);
  sizer->Add(new wxStaticText(this, kInfo, wxString()), 0, wxLEFT | wxRIGHT, 4);
  sizer->Add(new wxButton(this, kEdit, ToolStr(kStrEditPalette)), 0, wxALL, 4);
  wxSizer* colours = NewRow();
  colours->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrNewColours)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  // Spin range 1 to 256 colours, starting at 16, the same range UpdateControls clamps the record
  // into.
  m_colours = new wxSpinCtrl(this, kColours, wxString(), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 256, 16);
  colours->Add(m_colours);
  sizer->Add(colours, 0, wxALL, 4);
  wxSizer* classify = NewRow();
  classify->Add(new wxButton(this, kClassify, ToolStr(kStrClassify)), 0, wxRIGHT, 4);
  classify->Add(new wxButton(this, kAddArea, ToolStr(kStrAddArea)));
  sizer->Add(classify, 0, wxALL, 4);
  sizer->Add(new wxButton(this, kDefault, ToolStr(kStrDefaultPalette)), 0, wxALL, 4);
  m_separate = new wxCheckBox(this, kSeparate, ToolStr(kStrSeparate));
  sizer->Add(m_separate, 0, wxALL, 4);
  sizer->Add(new wxButton(this, kApply, ToolStr(kStrApply)), 0, wxALL, 4);

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnLoadPalette(); }, kBrowse);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClassify(); }, kEdit);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBuildHistogram(); }, kClassify);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddArea(); }, kAddArea);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDefaultPalette(); }, kDefault);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); }, kApply);
  // The spin event and the text event both store the count, so a typed number counts before the
  // spin control commits it. Skip lets the control go on handling the text.
  m_colours->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { TakeNumberOfColours(m_colours->GetTextValue().ToStdString()); });
  m_colours->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    TakeNumberOfColours(e.GetString().ToStdString());
    e.Skip();
  });
  m_path->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    m_path->SetInsertionPointEnd();
    ShowPaletteInfo();
    e.Skip();
  });
  m_path->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    // Leaving the field commits the typed path; an invalid path is reported and focus returns to
    // the field.
    TakeTypedPath();
    e.Skip();
  });
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    RedrawView(kViewHintRepaint);  // the areas' outlines come and go with the page
    e.Skip();
  });
}

// ----- controls ---------------------------------------------------------------------------

std::string CColorClassTools::Path() const { return orb::GetPathField(Store().colorClass.PaletteFile); }

// Stores the path first, then shows it, the palette's colour count and the button states, all read
// back from the record.
void CColorClassTools::SetPath(const std::string& path) {
  orb::SetPathField(Store().colorClass.PaletteFile, path);
  ShowPath();
  ShowPaletteInfo();
  RefreshEnabling();
}

void CColorClassTools::ShowPath() {
  // ChangeValue sends no text event, so showing the path does not re-enter the editing handlers.
  if (m_path) m_path->ChangeValue(wxString::FromUTF8(Path()));
}

void CColorClassTools::ShowPaletteInfo() {
  auto* info = dynamic_cast<wxStaticText*>(FindWindow(kInfo));
  if (!info) return;
  // A path whose palette gives no colours, or an empty path, leaves the info label blank.
  const int colours = PaletteOutputColours(Path());
  info->SetLabel(colours > 0 ? wxString::Format(ToolStr(kStrPaletteColours), colours) : wxString());
}

void CColorClassTools::UpdateControls() {
  // A record value outside 1..256 is corrected in the record itself, for example 0 becomes 1,
  // before the spin control shows it.
  Store().colorClass.NumColors = std::clamp<int32_t>(Store().colorClass.NumColors, 1, 256);
  if (m_colours) m_colours->SetValue(Store().colorClass.NumColors);
  ShowPath();
  ShowPaletteInfo();
  RefreshEnabling();
}

void CColorClassTools::EnableChildren(bool enable) {
  // Remembered because RefreshEnabling treats a disabled page like a running scan.
  m_enabled = enable;
  CToolPage::EnableChildren(enable);
  if (enable) RefreshEnabling();
}

void CColorClassTools::RefreshEnabling() {
  ImageState* image = Host().ActiveImage();
  // Edit and classify need a started control and no running classification; adding areas needs
  // only the latter. The rest come from ColorClassEnablingFor.
  const bool classifying = (AppStatus.load() & kStatusClassField) != 0;
  const ColorClassEnabling e =
      ColorClassEnablingFor(!Path().empty(), orb::IsScanning() || !m_enabled, image ? image->kind : -1);
  const std::pair<int, bool> states[] = {
      {kEdit, e.edit && !classifying && m_control},
      {kClassify, e.classify && !classifying && m_control},
      {kAddArea, e.addArea && !classifying},
      {kApply, e.apply},
      {kDefault, e.defaultPal},
      {kSeparate, e.separate},
  };
  for (const auto& [id, on] : states) {
    if (wxWindow* w = FindWindow(id)) w->Enable(on);
  }
}

void CColorClassTools::TakeNumberOfColours(const std::string& text) {
  // ParseNumberOfColours decides what bad text turns into; the spin control's own range is not
  // consulted here.
  Store().colorClass.NumColors = ParseNumberOfColours(text);
}

bool CColorClassTools::TakeTypedPath() {
  if (!m_path) return false;
  // A bare typed name is resolved against the scan output file name's setting.
  const PathCheck c = CheckPalettePath(m_path->GetValue().utf8_string(), orb::TextField(Store().scan.OutputFileName));
  switch (c.result) {
    case PathCheck::Cleared: SetPath(""); return true;
    case PathCheck::Stored: SetPath(c.path); return true;
    case PathCheck::FolderMissing: orb::Notify(kMsgFolderMissing, orb::MessageIcon::Exclamation); break;
    case PathCheck::IsFolder: orb::Notify(kMsgPathIsFolder, orb::MessageIcon::Exclamation); break;
  }
  // Refocusing is deferred until the current focus event has finished, since this often runs from
  // the field's own kill-focus handler. The stored path is left unchanged.
  CallAfter([this] {
    if (m_path) m_path->SetFocus();
  });
  return false;
}

std::optional<std::string> CColorClassTools::ChooseOpenPath(const std::string& initial) {
  wxFileDialog dlg(this, ToolStr(kStrOpenPaletteTitle), wxString(), wxString::FromUTF8(initial), kPaletteFilter,
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // Cancel and an empty result both give nullopt, so callers keep the old path.
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  std::string path = ChosenPath(dlg);
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> CColorClassTools::ChooseSavePath(const std::string& initial) {
  wxFileDialog dlg(this, ToolStr(kStrSavePaletteTitle), wxString(), wxString::FromUTF8(initial), kPaletteFilter,
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  dlg.SetFilterIndex(0);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  std::string path = ChosenPath(dlg);
  if (path.empty()) return std::nullopt;  // never a bare ".apt" in whatever folder is current
  // The extension check is case-sensitive: "scan" becomes "scan.apt", and "scan.APT" becomes
  // "scan.APT.apt".
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".apt") != 0) path += ".apt";
  return path;
}

bool CColorClassTools::AskReplace(const std::string& target) {
  const wxString text = wxString::FromUTF8(target) + " " + ToolStr(kMsgTargetExists);
  // Only an explicit Yes allows replacing the file.
  return wxMessageBox(text, wxString::FromUTF8(g_szAppTitle), wxYES_NO | wxICON_QUESTION, this) == wxYES;
}

void CColorClassTools::OnLoadPalette() {
  if (auto chosen = ChooseOpenPath(Path())) SetPath(*chosen);
}

void CColorClassTools::OnDefaultPalette() {
  // Commits a path still being typed before the default palette is made from it. The scan data is
  // saved only when making it succeeds.
  TakeTypedPath();
  if (MakeDefaultScanPalette(Store().scan, Path())) SaveScanData(Store().scan);
}

// ----- classification -------------------------------------------------------------------

void CColorClassTools::OnBuildHistogram() {
  ImageState* image = Host().ActiveImage();
  if (!m_control || !image) return;
  // A zeroed 65536-byte lookup table is created if the image has none, because the classification
  // display reads it.
  if (!image->lookupTable) image->lookupTable = std::shared_ptr<uint8_t[]>(new uint8_t[65536]());
  m_control->SetLanguageAndHelpPath(static_cast<uint16_t>(Store().misc.LanguageId), ProgramDataFolder().c_str());
  // Returns when initialisation is refused; nothing else has been changed by then.
  if (m_control->InitClassify() != kTwTrue) return;  // a classification dialog is open already
  // The progress is sized by the image height, and the histogram reports its steps in rows.
  std::unique_ptr<IApplyProgress> progress = Host().MakeProgress(kStrReadingColours, image->height);
  const bool complete = FeedHistogram(image, m_areas.All(), *m_control, [&](int n) {
    if (progress) progress->Step(n);
  });
  progress.reset();
  // The areas are cleared whether or not reading finished, so they serve one histogram only.
  m_areas.Clear();
  RedrawView(kViewHintRepaint);
  if (!complete) return;  // Esc: the histogram keeps what was read; nothing is classified
  SetClassStatus(kStatusClassRgb);
  m_control->SetNumberOfColors(static_cast<int16_t>(Store().colorClass.NumColors));
  // The colour count comes from the record, and kTwFalse starts a new classification from the
  // histogram; OnClassify passes kTwTrue with a loaded palette instead.
  m_control->RunClassify(kTwFalse);
  RefreshEnabling();
}

void CColorClassTools::OnClassify() {
  ImageState* image = Host().ActiveImage();
  if (!m_control) return;
  auto file = std::make_unique<PaletteFile>();
  // A palette that cannot be loaded stops the edit before the control is touched.
  if (!LoadPalette(Path(), *file)) return;
  if (image && !image->lookupTable) image->lookupTable = std::shared_ptr<uint8_t[]>(new uint8_t[65536]());
  m_control->SetLanguageAndHelpPath(static_cast<uint16_t>(Store().misc.LanguageId), ProgramDataFolder().c_str());
  if (m_control->InitClassify() != kTwTrue) return;
  SetClassStatus(kStatusClassRgb);
  // The loaded palette's M + 1 output colours, its output palette and its scanner lookup table are
  // handed to the control.
  m_control->SetNumberOfColors(static_cast<int16_t>(file->M + 1));
  m_control->SetPalette(file->OutputPalette);
  m_control->SetScannerLut(file->Lookup);
  m_control->RunClassify(kTwTrue);
  RefreshEnabling();
}

void CColorClassTools::PaletteModified(const uint8_t* pal, uint32_t colours, const uint8_t* lut) {
  // m_copying keeps a report that arrives during copying from starting a second copy. A null
  // palette or null table is ignored.
  if (m_copying || !pal || !lut) return;
  m_copying = true;
  // 768 bytes: 256 RGB triples. These and the 65536-byte table stay in m_reported so that
  // HueflockDlgClosed can save exactly what the control last reported.
  std::memcpy(m_reported.palette.data(), pal, 768);
  m_reported.colours = colours;
  m_reported.lut.assign(lut, lut + 65536);
  if (ImageState* image = Host().ActiveImage()) {
    // The same palette and table go into the active image so the view shows the classification
    // live.
    for (size_t i = 0; i < 256; ++i) image->classPalette[i] = ColourBytes{pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
    image->lutColourCount = static_cast<int32_t>(colours);
    if (!image->lookupTable) image->lookupTable = std::shared_ptr<uint8_t[]>(new uint8_t[65536]());
    std::memcpy(image->lookupTable.get(), lut, 65536);
    RedrawView(kViewHintRepaint);
  }
  m_copying = false;
}

void CColorClassTools::HueflockDlgClosed(uint32_t state) {
  // Whatever the outcome, the classification display ends here.
  AppStatus.fetch_and(~kStatusClassField);
  // Only state 1 offers saving. The proposal is the palette in use, or a free palette name; on
  // success that file becomes the page's palette, on failure it is reported.
  if (state == 1) {
    if (Store().colorClass.notice) orb::Notify(kMsgSaveNotice, orb::MessageIcon::Information);
    if (auto chosen = ChooseSavePath(ProposedPaletteName(Path(), orb::TextField(Store().scan.OutputFileName)))) {
      if (SaveReportedPalette(*chosen, m_reported)) {
        SetPath(*chosen);
      } else {
        orb::Notify(kMsgApplyWriteFailed, orb::MessageIcon::Error, {orb::MessageArg{*chosen}});
      }
    }
  }
  RedrawView(kViewHintRepaint);
  RefreshEnabling();
}

void CColorClassTools::DisplayUsingRGB() {
  // RGB display while classifying; the view reads the bit on its repaint.
  SetClassStatus(kStatusClassRgb);
  RedrawView(kViewHintRepaint);
}

void CColorClassTools::DisplayUsingPalette() {
  // Display through the classification palette.
  SetClassStatus(orb::Bits(orb::StatusBit::ClassPreview));
  RedrawView(kViewHintRepaint);
}

// The view sees the request bit and lets the next click pick a class.
void CColorClassTools::RequestCurrentColor() { orb::SetStatus(orb::StatusBit::ColourPickRequested); }
void CColorClassTools::CancelRequestCurrentColor() { orb::ClearStatus(orb::StatusBit::ColourPickRequested); }

void CColorClassTools::RequestMergeArea() {
  orb::SetStatus(orb::StatusBit::AreaMergeRequested);
  // The merge request also adds the shown region as an area, so there is always something to merge
  // from.
  OnAddArea();
}

void CColorClassTools::CancelRequestMergeArea() {
  orb::ClearStatus(orb::StatusBit::AreaMergeRequested);
  // Cancelling discards the areas as well as the request.
  m_areas.Clear();
  RedrawView(kViewHintRepaint);
}

// These four forward to the control; without one they do nothing.
void CColorClassTools::SetCursorToSelectCurrentColor() {
  if (m_control) m_control->SetCursorToSelectCurrentColor();
}
void CColorClassTools::SetCurrentColor(uint8_t classIndex) {
  if (m_control) m_control->SetCurrentColor(classIndex);
}
void CColorClassTools::SetCursorToAreaMerge() {
  if (m_control) m_control->SetCursorToAreaMerge();
}
void CColorClassTools::MergeAreaToCurrentColor(const std::array<uint32_t, 256>& flags) {
  if (m_control) m_control->MergeAreaToCurrentColor(flags.data());
}

orb::Rect CColorClassTools::CurrentArea() const {
  const int i = m_areas.Current();
  // No current area gives an empty rectangle.
  if (i < 0) return {};
  const ClassArea& a = m_areas.All()[static_cast<size_t>(i)];
  // Converts width and height to exclusive edges: left 10 with width 5 gives right 15.
  return orb::Rect{a.left, a.top, a.left + a.width, a.top + a.height};
}

// ----- applying ---------------------------------------------------------------------------

void CColorClassTools::OnApply() {
  // Commits a typed path first, then stops if there is no image or the palette does not load.
  TakeTypedPath();
  ImageState* image = Host().ActiveImage();
  if (!image) return;
  auto file = std::make_unique<PaletteFile>();
  if (!LoadPalette(Path(), *file)) return;
  // In separate mode each colour is written to its own black-and-white file, and the image itself
  // is not converted. AskReplace decides, file by file, whether existing files are overwritten.
  if (m_separate && m_separate->GetValue()) {
    std::unique_ptr<IApplyProgress> progress = Host().MakeProgress(kStrSeparating, image->height);
    std::vector<std::string> written;
    const bool done = SeparateByColour(
        image, *file, Store().TiffTexts(), [this](const std::string& t) { return AskReplace(t); },
        [&](int n) {
          if (progress) progress->Step(n);
        },
        &written);
    progress.reset();
    // The files lie beside the document's own file, not in view: say how many and where.
    if (done && !written.empty()) {
      const std::filesystem::path first(written.front());
      // The message names the count, the folder of the first file and the first and last file
      // names.
      orb::Notify(kMsgSeparated, orb::MessageIcon::Information,
                  {orb::MessageArg{static_cast<int64_t>(written.size())}, orb::MessageArg{first.parent_path().string()},
                   orb::MessageArg{first.filename().string()},
                   orb::MessageArg{std::filesystem::path(written.back()).filename().string()}});
    }
    return;
  }
  // The texts are read once, before the apply; the lambda captures them and the palette by
  // reference.
  const orb::TiffTexts texts = Store().TiffTexts();
  ApplyToActiveImage(Host(), [&file, &texts](ImageState* source, const ApplyProgressFactory& progress) {
    return ConvertToPaletteImage(source, *file, texts, progress);
  });
  RefreshEnabling();
}

void CColorClassTools::OnAddArea() {
  ImageState* image = Host().ActiveImage();
  if (!image) return;
  // The new area is the image region the view currently shows.
  m_areas.Add(Host().RegionShown(*image));
  RedrawView(kViewHintRepaint);
}

void CColorClassTools::ResetSelectionRect() {
  m_areas.Clear();
  // Also forgets which grip a drag had taken.
  m_grip = 0;
}

void CColorClassTools::RedrawView(int hint) {
  // Without an active image there is no view to repaint.
  if (Host().ActiveImage()) Host().UpdateView(hint);
}

// ----- the view's hooks ------------------------------------------------------------------

bool CColorClassTools::IsShowing(const orb::ViewContext&) const { return IsOnScreen(); }

uint16_t CColorClassTools::HitTest(const orb::ViewContext& view, orb::Point p) {
  const uint16_t c = m_areas.HitTest(view.ToImage(p));
  // The page's own no-area code becomes cursor::None, so the view keeps its cursor.
  return c == kCursorAreaNone ? static_cast<uint16_t>(orb::cursor::None) : c;
}

uint16_t CColorClassTools::OnButtonDown(const orb::ViewContext& view, orb::Point p) {
  // The press point is kept in image pixels as the start of the drag.
  m_dragFrom = view.ToImage(p);
  m_grip = m_areas.HitTest(m_dragFrom, true);
  if (m_grip == kCursorAreaNone) return orb::drag::None;
  // Inside an area the whole area moves; any other hit grip resizes.
  if (m_grip == kCursorAreaInside) return orb::drag::Move;
  return orb::drag::Resize;
}

void CColorClassTools::OnDrag(const orb::ViewContext& view, uint16_t, orb::Point p) {
  ImageState* image = view.image;
  if (!image) return;
  const orb::Point to = view.ToImage(p);
  // Deltas are incremental: moving from (10, 10) to (13, 8) passes 3 and -2. The image size bounds
  // the areas.
  m_areas.Drag(m_grip, to.x - m_dragFrom.x, to.y - m_dragFrom.y, image->width, image->height);
  // Each move becomes the start of the next, so every call passes only the step since the last
  // one.
  m_dragFrom = to;
}

void CColorClassTools::Paint(const orb::ViewContext& view, orb::ViewCanvas& canvas) {
  for (const ClassArea& a : m_areas.All()) {
    const orb::Point tl = view.ToClient({a.left - 1, a.top - 1});
    const orb::Point br = view.ToClient({a.left + a.width + 1, a.top + a.height + 1});
    // The frame lies one image pixel outside the area; br is widened by 1 because InvertFrame's
    // rectangle excludes its right and bottom edges.
    canvas.InvertFrame(orb::Rect{tl.x, tl.y, br.x + 1, br.y + 1}, 1);
    // The eight handles.
    const int32_t mx = (tl.x + br.x) / 2, my = (tl.y + br.y) / 2;
    for (const orb::Point h : {tl, br, orb::Point{tl.x, br.y}, orb::Point{br.x, tl.y}, orb::Point{mx, tl.y},
                               orb::Point{mx, br.y}, orb::Point{tl.x, my}, orb::Point{br.x, my}}) {
      // Each handle is a 7 x 7 square centred on a corner or an edge midpoint.
      canvas.InvertRect(orb::Rect{h.x - 3, h.y - 3, h.x + 4, h.y + 4});
    }
  }
}

bool CColorClassTools::OnViewCommand(const orb::ViewContext&, int id) {
  if (id == kCmdRemoveArea) m_areas.RemoveCurrent();
  else if (id == kCmdRemoveAllAreas) m_areas.Clear();
  else return false;
  RedrawView(kViewHintRepaint);
  return true;
}
