/*
 * Builds and runs the pages of the rotate, reduce resolution, palette, deskew, crop and split
 * tools. On each page, BuildControls lays out the controls and UpdateControls loads them from the
 * shared settings store (Store()). OnOK applies the tool to the active image through Context() and
 * then calls the shared refresh hook so the hosting pages can update. Text edits commit their
 * value when they lose the focus, and again just before they are applied. The deskew, crop and
 * split pages keep a hooks object holding the line or rectangle the view draws, and they repaint
 * the view whenever that changes.
 */
#include "tools/gui/transform/TransformPages.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "engine/Settings.h"
#include "engine/ToolSettings.h"
#include "tools/ToolDocumentHost.h"
#include "tools/ToolTable.h"
#include "tools/gui/ThresholdPages.h"
#include "tools/gui/ToolStrings.h"
#include "tools/transform/PaletteConvert.h"
#include "tools/transform/ReduceRes.h"
#include "tools/transform/Rotate90.h"

using namespace orb::tools;

namespace {

// String ids for ToolStr. kStrTurnLeft, kStrClockwise and kStrHorizontal each start a run of
// consecutive ids, so the label arrays below are built by adding 1 and 2 to them.
constexpr int kStrTurnLeft = 35703, kStrResolution = 35706, kStrColour24 = 35707;
constexpr int kStrSave16 = 35712, kStrSave256 = 35713, kStrAngle = 35714, kStrClockwise = 35715;
constexpr int kStrTipMeasure = 35604;
constexpr int kStrMeasure = 35717, kStrHorizontal = 35718, kStrCropHelp = 35720, kStrDeskewHelp = 35721;
constexpr int kMsgPaletteCopyFailed = 35722;

// The position in this array is the rotate90.Direction value: UpdateControls indexes it with the
// stored direction, and the radio at index i stores i.
constexpr int kTurnRadios[3] = {1109, 1111, 1112};
constexpr int kResEdit = 1422;
// The mode radios in mode order: colour, 256, 16, grey, black and white.
constexpr int kModeRadios[5] = {1100, 1101, 1106, 1102, 1104};
// These labels pair index for index with kModeRadios. The index is also the mode that OnMode
// stores in palette.ConvertTo.
constexpr int kModeLabels[5] = {35707, 35708, 35709, 35710, 35711};
constexpr int kSave16 = 1232, kSave256 = 1234;
constexpr int kAngleEdit = 1075, kSenseRadios[2] = {1076, 1077}, kMeasure = 1079;
constexpr int kSplitRadios[2] = {1426, 1427};

// Returns null when no child has the id or when the child is of another type, which is why every
// caller checks the result before using it.
template <typename T>
T* Find(wxWindow* page, int id) {
  return dynamic_cast<T*>(page->FindWindow(id));
}

// A column of radio buttons, the first starting their group.
void AddRadios(wxWindow* page, wxSizer* sizer, const int* ids, const int* labels, int count,
               const std::function<void(int)>& chosen) {
  // Each radio passes its index to `chosen`, not its control id. Only the first radio gets
  // wxRB_GROUP, so any radio created later without that style joins this group.
  for (int i = 0; i < count; ++i) {
    auto* r = new wxRadioButton(page, ids[i], ToolStr(labels[i]), wxDefaultPosition, wxDefaultSize,
                                i == 0 ? wxRB_GROUP : 0);
    r->Bind(wxEVT_RADIOBUTTON, [chosen, i](wxCommandEvent&) { chosen(i); });
    sizer->Add(r, 0, wxALL, 3);
  }
}

void Check(wxWindow* page, int id) {
  // Checking a radio through SetValue sends no wxEVT_RADIOBUTTON, so the `chosen` callbacks do not
  // run again here.
  if (auto* r = Find<wxRadioButton>(page, id)) r->SetValue(true);
}

void Redraw(ToolDocumentHost& host) { host.UpdateView(kViewHintRedraw); }

void RefreshHosts() {
  // When no refresh hook is set, applying a tool refreshes nothing.
  if (CToolPage::s_refreshHosts) CToolPage::s_refreshHosts();
}

}  // namespace

// ----- rotate by 90 ----------------------------------------------------------------------

CRotate90Tools::CRotate90Tools(const ToolContext& context) : CToolPage(kToolRotate90, context) {}

uint8_t* CRotate90Tools::EnabledByte() { return &Store().rotate90.enabled; }

void CRotate90Tools::BuildControls(wxSizer* sizer) {
  AddToggle(sizer);
  const int labels[3] = {kStrTurnLeft, kStrTurnLeft + 1, kStrTurnLeft + 2};
  AddRadios(this, sizer, kTurnRadios, labels, 3, [this](int i) { Store().rotate90.Direction = i; });
  AddApply(sizer);
}

void CRotate90Tools::UpdateControls() {
  const int d = Store().rotate90.Direction;
  // A stored direction outside 0..2 shows the middle radio; the stored value itself is left as it
  // is.
  Check(this, kTurnRadios[d >= 0 && d <= 2 ? d : 1]);
  SetToggle(Store().rotate90.enabled != 0);
  OnEnable();
}

void CRotate90Tools::OnOK() {
  TurnActiveImage(Context(), Store().rotate90.Direction);
  RefreshHosts();
}

// ----- reduce resolution -------------------------------------------------------------------

CReduceResTools::CReduceResTools(const ToolContext& context)
    : CToolPage(kToolReduceRes, context), m_value(LoadReduceResSetting(DataFolder())) {}

// Writes back the value that the constructor read from the data folder, so the next page starts
// from the last committed value.
CReduceResTools::~CReduceResTools() { SaveReduceResSetting(DataFolder(), m_value); }

void CReduceResTools::BuildControls(wxSizer* sizer) {
  wxSizer* row = NewRow();
  row->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrResolution)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  auto* edit = new wxTextCtrl(this, kResEdit, wxEmptyString, wxDefaultPosition, wxSize(80, -1));
  // Sixteen characters is also as much as CommitValue reads.
  edit->SetMaxLength(16);
  // Skip lets the toolkit's own focus handling run after the commit.
  edit->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    CommitValue();
    e.Skip();
  });
  row->Add(edit, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(row, 0, wxALL, 4);
  AddApply(sizer);
}

void CReduceResTools::UpdateControls() {
  int32_t shown = m_value;
  // With an active image, the edit shows the stored value converted by ReduceResShown for that
  // image's horizontal resolution; without one it shows the raw stored value.
  if (ImageState* image = Host().ActiveImage()) shown = ReduceResShown(m_value, image->xDpi);
  if (auto* e = Find<wxTextCtrl>(this, kResEdit)) e->ChangeValue(wxString::Format("%d", shown));
}

void CReduceResTools::CommitValue() {
  ImageState* image = Host().ActiveImage();
  auto* e = Find<wxTextCtrl>(this, kResEdit);
  if (!image || !e) return;  // without an image the edit keeps what was typed
  // strtol reads the leading digits and gives 0 for text that does not start with a number. The
  // clamp to 0..1048576 (1 << 20) comes before the narrowing cast, so a long typed number cannot
  // overflow int32_t.
  const long typed = std::strtol(e->GetValue().Left(16).utf8_str(), nullptr, 10);
  m_value = ReduceResCommitted(static_cast<int32_t>(std::clamp<long>(typed, 0, 1 << 20)), image->xDpi);
  e->ChangeValue(wxString::Format("%d", m_value));
}

void CReduceResTools::OnOK() {
  // Committing first means that text still in the edit is the value applied, even when no focus
  // change has committed it yet.
  CommitValue();
  ReduceActiveImage(Context(), m_value);
  RefreshHosts();
}

// ----- palette conversion ------------------------------------------------------------------

CPaletteTools::CPaletteTools(const ToolContext& context) : CToolPage(kToolPalette, context) {}

uint8_t* CPaletteTools::EnabledByte() { return &Store().palette.enabled; }

void CPaletteTools::BuildControls(wxSizer* sizer) {
  AddToggle(sizer);
  AddRadios(this, sizer, kModeRadios, kModeLabels, 5, [this](int i) { OnMode(i); });
  // Created after the five radios and without wxRB_GROUP, so it falls into their group. Checking
  // it unchecks all five.
  m_noMode = new wxRadioButton(this, wxID_ANY, wxEmptyString);
  m_noMode->Hide();
  auto* save16 = new wxButton(this, kSave16, ToolStr(kStrSave16));
  save16->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SavePalette(true); });
  auto* save256 = new wxButton(this, kSave256, ToolStr(kStrSave256));
  save256->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SavePalette(false); });
  sizer->Add(save16, 0, wxALL, 3);
  sizer->Add(save256, 0, wxALL, 3);
  AddApply(sizer);
}

// `mode` indexes kModeRadios, so it must be 0..4; UpdateControls holds the stored value in range
// before it calls here.
void CPaletteTools::OnMode(int mode) {
  Store().palette.ConvertTo = static_cast<uint32_t>(mode);
  Check(this, kModeRadios[mode]);
  if (auto* ok = Find<wxButton>(this, wxID_OK)) ok->Enable();
  // The after-scan conversion skips black and white: no toggle for it.
  if (auto* t = FindWindow(IDC_TOOL_ENABLE)) t->Enable(mode != kToBilevel);
}

void CPaletteTools::UpdateControls() {
  // While a scan runs, the controls keep what they show.
  if (orb::IsScanning()) return;
  const int mode = EffectivePaletteMode(static_cast<int>(Store().palette.ConvertTo));
  // Any value outside kToRgb..kToBilevel falls back to kToRgb.
  Store().palette.ConvertTo = static_cast<uint32_t>(mode >= kToRgb && mode <= kToBilevel ? mode : kToRgb);
  OnMode(static_cast<int>(Store().palette.ConvertTo));
  SetToggle(Store().palette.enabled != 0);
  ImageState* image = Host().ActiveImage();
  bool checkedOffered = true;
  for (int m = 0; m < 5; ++m) {
    auto* r = Find<wxRadioButton>(this, kModeRadios[m]);
    if (!r) continue;
    // With no image, or with an image kind of IK_BW_SEPARATES or above, all five modes are
    // offered; otherwise IsOfferedConversion decides mode by mode.
    const bool offered = !image || image->kind >= IK_BW_SEPARATES || IsOfferedConversion(image->kind, m);
    r->Enable(offered);
    // A mode the image does not take is not left checked from an earlier image.
    if (!offered && r->GetValue()) {
      if (m_noMode) m_noMode->SetValue(true);
      // This overrides the OK enable from OnMode at the call above: with the checked mode no
      // longer offered, OK stays disabled until a mode is chosen.
      checkedOffered = false;
    }
  }
  // Each save button needs the image's palette file and the matching palette kind.
  const bool hasFile = image && !image->paletteFilePath.empty();
  if (auto* b = FindWindow(kSave16)) b->Enable(hasFile && image->kind == IK_PALETTE16);
  if (auto* b = FindWindow(kSave256)) b->Enable(hasFile && image->kind == IK_PALETTE256);
  if (auto* ok = Find<wxButton>(this, wxID_OK)) ok->Enable(image && checkedOffered);
}

void CPaletteTools::OnOK() {
  const int mode = static_cast<int>(Store().palette.ConvertTo);
  ImageState* image = Host().ActiveImage();
  // The threshold dialog appears only for a conversion to black and white that this image's kind
  // offers.
  if (image && EffectivePaletteMode(mode) == kToBilevel && IsOfferedConversion(image->kind, mode) &&
      !ChooseThreshold(image))
    return;  // the threshold dialog was cancelled: nothing changes
  ConvertActiveImage(Context(), mode);
  RefreshHosts();
  // The conversion changes the image's kind, and with it which modes are offered, so the controls
  // are loaded again.
  UpdateControls();
}

bool CPaletteTools::ChooseThreshold(ImageState* image) {
  // While the dialog is open the view shows the grey image as the threshold makes it black
  // and white, and follows the dialog's changes; the image itself is left as it was.
  const ImageKind kind = image->kind;
  const uint8_t pending = image->thresholdPending, edited = image->edited;
  image->kind = IK_BW_SAVED_AS_4;
  Redraw(Host());
  int result = -1;
  {
    CBWThreshDlg dlg(wxGetTopLevelParent(this), Context());
    result = dlg.RunModal();
  }
  image->kind = kind;
  image->thresholdPending = pending;
  image->edited = edited;
  Redraw(Host());
  // Only a result of 0 counts as accepted; every other result counts as cancelled.
  return result == 0;
}

void CPaletteTools::SavePalette(bool sixteen) {
  ImageState* image = Host().ActiveImage();
  if (!image || image->paletteFilePath.empty()) return;
  wxFileDialog dlg(this, wxEmptyString, wxString::FromUTF8(DataFolder()), "*.apt", "Palette Files(*.apt)|*.apt",
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  const std::string target = dlg.GetPath().utf8_string();
  std::error_code ec;
  // The error_code overload reports a failure without throwing; the user is then told the target
  // path and the stored path is left unchanged.
  std::filesystem::copy_file(image->paletteFilePath, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    orb::Notify(kMsgPaletteCopyFailed, orb::MessageIcon::Error, {orb::MessageArg{target}});
    return;
  }
  char* field = sixteen ? Store().scan.Palette16File : Store().scan.Palette256File;
  // snprintf cuts the path to kPathField bytes including the terminator. `sixteen` chooses which
  // stored palette path is set.
  std::snprintf(field, orb::kPathField, "%s", target.c_str());
}

// ----- deskew ----------------------------------------------------------------------------

CDeskewTools::CDeskewTools(const ToolContext& context) : CToolPage(kToolDeskew, context) {
  // When the hooks report a change, the edit and the radios are refreshed. The shown query lets
  // the hooks ask whether this page is on screen.
  m_hooks.SetOnChange([this] { ShowAngle(); });
  m_hooks.SetShownQuery([this] { return IsOnScreen(); });
}

void CDeskewTools::BuildControls(wxSizer* sizer) {
  // 1079 is the adaptive threshold elsewhere.
  SetTipString(kMeasure, kStrTipMeasure);
  sizer->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrDeskewHelp)), 0, wxALL, 4);
  wxSizer* row = NewRow();
  row->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrAngle)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  auto* edit = new wxTextCtrl(this, kAngleEdit, wxEmptyString, wxDefaultPosition, wxSize(80, -1));
  edit->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    CommitAngle();
    e.Skip();
  });
  row->Add(edit, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(row, 0, wxALL, 4);
  const int labels[2] = {kStrClockwise, kStrClockwise + 1};
  AddRadios(this, sizer, kSenseRadios, labels, 2, [this](int i) {
    DeskewAngle a = m_hooks.Angle();
    // The radio's index becomes the sense flag: 0 for the first radio, 1 for the second.
    a.flag = static_cast<uint8_t>(i);
    m_hooks.SetAngle(a);
  });
  wxSizer* buttons = NewRow();
  AddReset(buttons);
  auto* measure = new wxButton(this, kMeasure, ToolStr(kStrMeasure));
  measure->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnMeasure(); });
  buttons->Add(measure, 0, wxALL, 3);
  AddApply(buttons);
  sizer->Add(buttons);
  Bind(wxEVT_SHOW, &CDeskewTools::OnShow, this);
}

void CDeskewTools::ShowAngle() {
  // Shows two decimals, for example an angle of 3.5 as "3.50". A flag of 0 checks the first sense
  // radio, and any other value checks the second.
  if (auto* e = Find<wxTextCtrl>(this, kAngleEdit)) e->ChangeValue(wxString::Format("%02.2f", m_hooks.Angle().angle));
  Check(this, kSenseRadios[m_hooks.Angle().flag ? 1 : 0]);
}

void CDeskewTools::CommitAngle() {
  auto* e = Find<wxTextCtrl>(this, kAngleEdit);
  if (!e) return;
  double v = 0;
  // Text that is not a number, or that lies outside 0..45, keeps the current angle. For example,
  // "50" leaves the old angle in place. NaN also fails the test, because every comparison with it
  // is false.
  if (!e->GetValue().ToCDouble(&v) || !(v >= 0 && v <= 45)) v = m_hooks.Angle().angle;
  DeskewAngle a = m_hooks.Angle();
  a.angle = v;
  m_hooks.SetAngle(a);
  // Shown to two places; the value typed is the one applied.
  e->ChangeValue(wxString::Format("%02.2f", v));
}

void CDeskewTools::UpdateControls() {
  if (ImageState* image = Host().ActiveImage()) {
    // An all-zero line means it has not been placed yet. Only then is it laid across the shown
    // region, so a line the user has placed survives an update.
    if (m_hooks.A().x == 0 && m_hooks.A().y == 0 && m_hooks.B().x == 0 && m_hooks.B().y == 0) {
      m_hooks.ResetLine(Host().RegionShown(*image));
    }
  }
  ShowAngle();
}

void CDeskewTools::OnReset() {
  if (ImageState* image = Host().ActiveImage()) m_hooks.ResetLine(Host().RegionShown(*image));
  ShowAngle();
  Redraw(Host());
}

void CDeskewTools::ResetForImage(const ImageState* image) {
  if (image) {
    // A region not yet set by a paint stands for the whole image.
    const PixelRect shown = Host().RegionShown(*image);
    // For example, a shown region of {0,0,0,0} on an 800 by 600 image gives {0,0,799,599}.
    const PixelRect r = shown.right > shown.left && shown.bottom > shown.top
                            ? shown
                            : PixelRect{0, 0, image->width - 1, image->height - 1};
    m_hooks.ResetLine(r);
  } else {
    // With no image, the line and the angle go back to their default values.
    m_hooks.SetLine({}, {});
    m_hooks.SetAngle({});
  }
  // The view paints the new image (and the line with it) on its own.
  ShowAngle();
}

void CDeskewTools::OnMeasure() {
  DeskewAngle a;
  // When the measure fails, the angle stays as it was; ShowAngle runs either way.
  if (MeasureSkew(Host().ActiveImage(), 10.0, &a)) m_hooks.SetAngle(a);
  ShowAngle();
}

void CDeskewTools::OnOK() {
  CommitAngle();
  // A zero angle applies nothing and skips the refresh hook.
  if (m_hooks.Angle().angle == 0) return;
  // Only a result of 0 lays the line across the new image and runs PostApply; RefreshHosts runs
  // whatever the result.
  if (DeskewActiveImage(Context(), m_hooks.Angle()) == 0) {
    if (ImageState* image = Host().ActiveImage()) m_hooks.ResetLine(Host().RegionShown(*image));
    ShowAngle();
    PostApply();
  }
  RefreshHosts();
}

void CDeskewTools::OnShow(wxShowEvent& e) {
  // The controls are loaded only when the page appears. The view repaints on hiding too, since the
  // hooks' shown query answers from IsOnScreen.
  if (e.IsShown()) UpdateControls();
  Redraw(Host());
  e.Skip();
}

// ----- crop --------------------------------------------------------------------------------

CCropTools::CCropTools(const ToolContext& context) : CToolPage(kToolCrop, context) {
  m_hooks.SetShownQuery([this] { return IsOnScreen(); });
}

void CCropTools::BuildControls(wxSizer* sizer) {
  sizer->Add(new wxStaticText(this, wxID_ANY, ToolStr(kStrCropHelp)), 0, wxALL, 4);
  wxSizer* row = NewRow();
  AddReset(row);
  AddApply(row);
  sizer->Add(row);
  Bind(wxEVT_SHOW, &CCropTools::OnShow, this);
}

void CCropTools::OnReset() {
  m_hooks.ResetRectangle();
  Redraw(Host());
}

void CCropTools::ResetForImage() {
  // The view paints the new image (and the rectangle with it) on its own.
  m_hooks.ResetRectangle();
}

void CCropTools::OnOK() {
  ImageState* image = Host().ActiveImage();
  if (!image) return;
  // Without an image nothing is cropped. Otherwise the rectangle is taken from the hooks relative
  // to the region shown.
  CropActiveImage(Context(), m_hooks.Current(Host().RegionShown(*image)));
  // After the crop, the rectangle covers the new image again.
  m_hooks.ResetRectangle();
  PostApply();
  RefreshHosts();
}

void CCropTools::OnShow(wxShowEvent& e) {
  Redraw(Host());
  e.Skip();
}

// ----- two-page split ----------------------------------------------------------------------

CAcceptAs2ImagesTools::CAcceptAs2ImagesTools(const ToolContext& context)
    : CToolPage(kToolSplit, context), m_hooks(context.settings.scan) {
  // The hooks read the switched-on byte straight from the store, so they see every change to it.
  m_hooks.SetEnabledSource(&Store().split.enabled);
}

uint8_t* CAcceptAs2ImagesTools::EnabledByte() { return &Store().split.enabled; }

void CAcceptAs2ImagesTools::BuildControls(wxSizer* sizer) {
  AddToggle(sizer);
  const int labels[2] = {kStrHorizontal, kStrHorizontal + 1};
  AddRadios(this, sizer, kSplitRadios, labels, 2, [this](int i) { OnOrientation(i); });
}

void CAcceptAs2ImagesTools::OnOrientation(int orientation) {
  // The stored byte is 1 only for kSplitVertical and 0 otherwise, which makes it a safe index into
  // kSplitRadios.
  Store().split.orientation = static_cast<uint8_t>(orientation == kSplitVertical ? 1 : 0);
  Check(this, kSplitRadios[Store().split.orientation]);
  m_hooks.SetOrientation(Store().split.orientation);
  // Any change of orientation puts the line back in the middle of the active image, so a dragged
  // position is lost.
  if (ImageState* image = Host().ActiveImage()) m_hooks.CenterSplitLine(*image);
  Redraw(Host());
}

void CAcceptAs2ImagesTools::UpdateControls() {
  SetToggle(Store().split.enabled != 0);
  OnEnable();
  // Going through OnOrientation also centres the line on the active image and repaints the view.
  OnOrientation(Store().split.orientation);
}

int CAcceptAs2ImagesTools::Apply() {
  const SplitResult r =
      SplitActiveScan(Context(), Store().split.enabled != 0, m_hooks.Orientation(), m_hooks.Position());
  // NoImage and NoRoom give -1; every other result gives 0.
  return r == SplitResult::NoImage || r == SplitResult::NoRoom ? -1 : 0;
}

void CAcceptAs2ImagesTools::FollowImage(const ImageState* image) {
  if (!image) return;
  // A new image (a scan, or a tool's new version of it) gets the line in its middle; the
  // same image keeps where the user dragged it.
  if (image == m_centredFor && image->width == m_centredSize.x && image->height == m_centredSize.y) return;
  m_hooks.SetOrientation(Store().split.orientation);
  m_hooks.CenterSplitLine(*image);
  m_centredFor = image;
  // The size is remembered too, so a new record at the same address with other dimensions still
  // counts as new. For example, a quarter turn swaps width and height and recentres the line.
  m_centredSize = orb::Point{image->width, image->height};
}
