/*
 * Keeps the state of three scan-settings pages (general, extended, media handling) as per-control
 * entries in controls_, keyed by control id, and moves values between those entries and the scan
 * record s_ (and the misc record m_ for the length unit). Each constructor creates an entry for
 * every control of its page. OnInitDialog sets the fixed parts; the extended and media pages then
 * call OnSetActive. Each OnSetActive first repairs the record with RepairPageFields, shows and
 * enables every control, then hides or disables them by scanner type, model code and whether the
 * host's status says a scan is running. The event handlers write what the user changed back into
 * the record.
 */
#include "scanning/ScanSettingsPages.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "common/Messages.h"
#include "engine/AppStatus.h"
#include "engine/ImageState.h"
#include "engine/PaletteFile.h"
#include "engine/SharedRoutines.h"
#include "platform/Files.h"

namespace orb {
namespace {

// The four groups are always in the order RGB, palette, grey, bilevel, so an index g means the
// same group in kFormatBoxes, kOptionButtons, kGroupKinds, kFormatLists, FormatIndex and
// FormatOptionsFor.
constexpr int kFormatBoxes[4] = {general_ids::kFormatRgb, general_ids::kFormatPalette,
                                 general_ids::kFormatGrey, general_ids::kFormatBilevel};
constexpr int kOptionButtons[4] = {general_ids::kOptionsRgb, general_ids::kOptionsPalette,
                                   general_ids::kOptionsGrey, general_ids::kOptionsBilevel};
// A kind of each group, for its list of format names.
constexpr int32_t kGroupKinds[4] = {IK_RGB, IK_PALETTE256, IK_GREY, IK_BW};
constexpr int kFormatLists[4] = {settings_strings::kFormatListRgb, settings_strings::kFormatListPalette,
                                 settings_strings::kFormatListGrey, settings_strings::kFormatListBilevel};

// Both bounds are inclusive.
bool InRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Folder part of a slash-separated path: "/a/b.pal" gives "/a", "/b.pal" gives "/", and "b.pal"
// gives an empty string, which callers treat as the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Needs both write and search permission on the folder, as checked by access(); an empty string is
// not a directory and fails.
bool FolderIsWritable(const std::string& folder) {
  return IsDirectory(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

// One table per group, indexed by the group's format row; each entry holds whether the options
// button is enabled, which options dialog it opens and the argument passed to that dialog. A group
// outside 0..3 or a row past the table's end gives a disabled entry with no dialog.
FormatOptions FormatOptionsFor(int group, int row) {
  using D = FormatOptionsDialog;
  static const std::vector<FormatOptions> colour = {
      {true, D::Quality, 1}, {true, D::Quality, 6}, {true, D::Quality, 2}, {false, D::None, 0},
      {true, D::Tiff, 11},   {true, D::Tiff, 11},   {true, D::Tiff, 3},    {false, D::Quality, 0}};
  static const std::vector<FormatOptions> palette = {
      {false, D::None, 0}, {true, D::Tiff, 13}, {true, D::Tiff, 13}, {false, D::Quality, 0}};
  static const std::vector<FormatOptions> grey = {{true, D::Quality, 5}, {true, D::Quality, 4},
                                                  {false, D::None, 0},   {true, D::Tiff, 14},
                                                  {true, D::Tiff, 14},   {false, D::Quality, 0}};
  static const std::vector<FormatOptions> bilevel = {{false, D::None, 0}, {true, D::Tiff, 15},
                                                     {true, D::Tiff, 15},  {true, D::Tiff, 15},
                                                     {true, D::Tiff, 15},  {false, D::Quality, 0}};
  static const std::vector<FormatOptions>* const groups[4] = {&colour, &palette, &grey, &bilevel};
  if (group < 0 || group > 3) return {false, D::None, 0};
  const auto& table = *groups[group];
  if (row < 0 || static_cast<size_t>(row) >= table.size()) return {false, D::None, 0};
  return table[static_cast<size_t>(row)];
}

uint32_t ScanSettingsPageHost::Status() { return AppStatus.load(); }

// Puts every out-of-range field back to a default, taken mostly from a default-constructed record,
// and returns how many were reset (0 when the record was already valid).
int RepairPageFields(ScanSettingsRecord& s) {
  const ScanSettingsRecord d;
  int repaired = 0;
  auto fix = [&](bool bad, auto& field, auto value) {
    if (!bad) return;
    field = value;
    ++repaired;
  };
  int32_t* formats[4] = {&s.FormatIndexRgb, &s.FormatIndexPalette, &s.FormatIndexGrey, &s.FormatIndexBilevel};
  const int32_t formatDefaults[4] = {d.FormatIndexRgb, d.FormatIndexPalette, d.FormatIndexGrey,
                                     d.FormatIndexBilevel};
  for (int g = 0; g < 4; ++g) {
    const auto count = static_cast<int32_t>(FormatNamesForKind(kGroupKinds[g]).size());
    // The valid range comes from the number of format names for the group's kind: with 5 names, an
    // index of 5 or -1 goes back to the default. With no names at all, every index counts as bad.
    fix(!InRange(*formats[g], 0, count - 1), *formats[g], formatDefaults[g]);
  }
  fix(!InRange(s.AutoPalette16, 0, 1), s.AutoPalette16, d.AutoPalette16);
  fix(!InRange(s.AutoPalette256, 0, 1), s.AutoPalette256, d.AutoPalette256);
  // The gamma field's default is 1.5; the brightness the identification gives a new
  // scanner is 5.
  for (float* g : {&s.GammaRed, &s.GammaGreen, &s.GammaBlue})
    fix(!std::isfinite(*g) || *g > 10.0f, *g, 1.5f);
  // The same bound as the extended page's brightness slider, so a repaired value always lies on
  // the slider: 1..20 for scanner type 80, 1..50 otherwise.
  const int32_t maxBrightness = s.ScannerType == 80 ? 20 : 50;
  fix(!InRange(s.ScanBrightness, 1, maxBrightness), s.ScanBrightness, 5);
  // The media page uses this byte as an index into its three-radio table, so values above 2 must
  // not survive.
  fix(s.MediaHandlingByte > 2, s.MediaHandlingByte, d.MediaHandlingByte);
  fix(!InRange(s.ScanSpeed, 1, 8), s.ScanSpeed, d.ScanSpeed);
  fix(!InRange(s.AutoLoadDelay, 0, 5), s.AutoLoadDelay, d.AutoLoadDelay);
  // Written as a negated range test so that a NaN also counts as out of range.
  fix(!(s.StagingPosition >= -0.5 && s.StagingPosition <= 0.5), s.StagingPosition, d.StagingPosition);
  fix(!(s.RunOnLength >= 0.0 && s.RunOnLength <= 1.0), s.RunOnLength, d.RunOnLength);
  fix(!InRange(s.LeftOffsetMode, 0, 1), s.LeftOffsetMode, 0);
  return repaired;
}

// ---- shared ---------------------------------------------------------------------------

bool SettingsPageModel::Scanning() const { return (host_.Status() & Bits(ScanState::Scanning)) != 0; }

// Checks only checkedId and unchecks the rest of the group; a checkedId outside the group leaves
// all of them unchecked.
void SettingsPageModel::SetRadio(std::initializer_list<int> group, int checkedId) {
  for (int id : group) controls_[id].checked = id == checkedId;
}

// OnSetActive calls this first and then narrows visibility and enabling per scanner, so what one
// scanner hid does not carry over to the next.
void SettingsPageModel::ShowAllControls() {
  for (auto& [id, c] : controls_) c.shown = c.enabled = true;
}

// Puts the caret after the last character with nothing selected.
void SettingsPageModel::SetCaretAtEnd(int id, const std::string& text) {
  ControlState& c = controls_[id];
  c.text = text;
  c.selFrom = c.selTo = static_cast<int>(text.size());
}

// ---- general page ---------------------------------------------------------------------

using namespace general_ids;

GeneralPageModel::GeneralPageModel(ScanSettingsPageHost& host, ScanSettingsRecord& scan,
                                   MiscSettingsRecord& misc)
    : SettingsPageModel(host, scan, misc) {
  // Touching each id creates its entry, so ShowAllControls, which walks the existing entries,
  // covers the whole page from the start.
  for (int id : {kFormatRgb, kFormatPalette, kFormatGrey, kFormatBilevel, kOptionsRgb, kOptionsPalette,
                 kOptionsGrey, kOptionsBilevel, kPalette16File, kPalette16Auto, kPalette256File,
                 kPalette256Auto, kPalette16Edit, kPalette16Browse, kPalette256Edit, kPalette256Browse,
                 kHighResRgb, kHighResBilevel, kHighResGrey, kColourLabel1, kColourLabel2, kColourLabel3})
    controls_[id];
}

// 0 means no such group; OnFormatCloseUp returns early on it.
int GeneralPageModel::FormatBoxOf(int group) { return group >= 0 && group < 4 ? kFormatBoxes[group] : 0; }
int GeneralPageModel::OptionsButtonOf(int group) { return group >= 0 && group < 4 ? kOptionButtons[group] : 0; }

// Any group other than 0..2, including an out-of-range one, maps to the bilevel index.
int32_t& GeneralPageModel::FormatIndex(int group) {
  switch (group) {
    case 0: return s_.FormatIndexRgb;
    case 1: return s_.FormatIndexPalette;
    case 2: return s_.FormatIndexGrey;
    default: return s_.FormatIndexBilevel;
  }
}

// All three are hidden first; the bilevel box is shown whenever HighResWindow is set, and the RGB
// and grey boxes only when the scanner type is also 1.
void GeneralPageModel::ShowHighResBoxes() {
  for (int id : {kHighResRgb, kHighResBilevel, kHighResGrey}) controls_[id].shown = false;
  if (s_.HighResWindow) {
    controls_[kHighResBilevel].shown = true;
    if (s_.ScannerType == 1) controls_[kHighResRgb].shown = controls_[kHighResGrey].shown = true;
  }
}

void GeneralPageModel::OnInitDialog() {
  for (int id : {kHighResRgb, kHighResBilevel, kHighResGrey}) controls_[id].bitmap = settings_bitmaps::kHighRes;
  ShowHighResBoxes();
  for (int id : kOptionButtons) controls_[id].bitmap = settings_bitmaps::kOptions;
  for (int g = 0; g < 4; ++g)
    controls_[kFormatBoxes[g]].items = FormatDisplayNames(kGroupKinds[g], host_.String(kFormatLists[g]));
  // A negative colour mode is raised to 0 once, when the page is created.
  if (s_.ColourMode < 0) s_.ColourMode = 0;
}

void GeneralPageModel::OnSetActive() {
  // Repair comes before anything is shown, so the selections and radios below reflect valid
  // values.
  RepairPageFields(s_);
  // What is offered is worked out anew for the scanner identified last (another one may
  // have been found since the page was last shown), never from what the page showed before.
  ShowAllControls();
  ShowHighResBoxes();
  controls_[kHighResRgb].checked = s_.HighResRgb != 0;
  controls_[kHighResBilevel].checked = s_.HighResBilevel != 0;
  controls_[kHighResGrey].checked = s_.HighResGrey != 0;
  for (int g = 0; g < 4; ++g) controls_[kFormatBoxes[g]].selection = FormatIndex(g);
  SetCaretAtEnd(kPalette16Edit, TextField(s_.Palette16File));
  SetCaretAtEnd(kPalette256Edit, TextField(s_.Palette256File));

  SetRadio({kPalette16File, kPalette16Auto}, s_.AutoPalette16 ? kPalette16Auto : kPalette16File);
  SetRadio({kPalette256File, kPalette256Auto}, s_.AutoPalette256 ? kPalette256Auto : kPalette256File);
  // During a scan the format lists and palette choices are disabled; the palette edit and browse
  // controls also stay off while the automatic palette is chosen.
  const bool scanning = Scanning();
  for (int id : {kPalette16File, kPalette16Auto, kPalette256File, kPalette256Auto, kFormatRgb, kFormatPalette,
                 kFormatGrey, kFormatBilevel})
    controls_[id].enabled = !scanning;
  controls_[kPalette16Edit].enabled = controls_[kPalette16Browse].enabled = !s_.AutoPalette16 && !scanning;
  controls_[kPalette256Edit].enabled = controls_[kPalette256Browse].enabled = !s_.AutoPalette256 && !scanning;
  // The labels follow the scanner alone: after a grey scanner a colour one shows them plain.
  for (int id : {kColourLabel1, kColourLabel2, kColourLabel3}) controls_[id].enabled = true;

  // Runs after the scanning checks, so a grey scanner keeps these controls disabled even when
  // idle.
  if (s_.ScannerSubType == 0) {
    // A grey scanner takes no palette and no colour: nothing of them can be changed.
    for (int id : {kPalette16File, kPalette16Auto, kPalette256File, kPalette256Auto, kPalette16Edit,
                   kPalette256Edit, kPalette16Browse, kPalette256Browse, kFormatRgb, kFormatPalette,
                   kColourLabel1, kColourLabel2, kColourLabel3})
      controls_[id].enabled = false;
  }
  // Syncs each group's options button with its current format index; the list selection was just
  // set from that index, so the stored value does not change.
  for (int g = 0; g < 4; ++g) OnFormatCloseUp(g);
}

void GeneralPageModel::OnFormatCloseUp(int group) {
  const int box = FormatBoxOf(group);
  if (!box) return;
  // A selection outside the list, such as -1 when nothing is picked, keeps the stored index, and
  // the options button then follows the stored index.
  const int row = controls_[box].selection;
  const auto count = static_cast<int>(FormatNamesForKind(kGroupKinds[group]).size());
  if (row >= 0 && row < count) FormatIndex(group) = row;
  controls_[kOptionButtons[group]].enabled = FormatOptionsFor(group, FormatIndex(group)).enabled;
}

void GeneralPageModel::OnFormatOptions(int group) {
  if (group < 0 || group > 3) return;
  // The enabled state is worked out again from the stored index before any dialog opens; an
  // enabled row whose dialog is None opens nothing.
  const FormatOptions o = FormatOptionsFor(group, FormatIndex(group));
  controls_[kOptionButtons[group]].enabled = o.enabled;
  if (o.enabled && o.dialog != FormatOptionsDialog::None) host_.RunFormatOptions(o.dialog, o.argument);
}

void GeneralPageModel::OnPaletteRadio(int id) {
  const bool scanning = Scanning();
  if (id == kPalette16File || id == kPalette16Auto) {
    s_.AutoPalette16 = id == kPalette16Auto ? 1 : 0;
    SetRadio({kPalette16File, kPalette16Auto}, id);
    // The file edit and browse controls are usable only for the file choice and only while no scan
    // runs.
    controls_[kPalette16Edit].enabled = controls_[kPalette16Browse].enabled = !s_.AutoPalette16 && !scanning;
  } else if (id == kPalette256File || id == kPalette256Auto) {
    s_.AutoPalette256 = id == kPalette256Auto ? 1 : 0;
    SetRadio({kPalette256File, kPalette256Auto}, id);
    controls_[kPalette256Edit].enabled = controls_[kPalette256Browse].enabled = !s_.AutoPalette256 && !scanning;
  }
}

// A 16-colour slot accepts a palette of 1 to 16 entries and a 256-colour slot one of 17 or more.
// For example, a count of 16 fits only the 16-colour slot, 40 fits only the 256-colour slot, and a
// count of 0 or below fits neither.
bool GeneralPageModel::CheckPaletteFile(const std::string& path, int colours) {
  const int count = ReadPaletteOutputCount(path);
  const bool fits = count > 0 && (colours == 16 ? count <= 16 : count > 16);
  if (!fits) host_.ShowMessage(settings_strings::kBadPalette);
  return fits;
}

void GeneralPageModel::StorePalette(int colours, const std::string& path) {
  // SetTextField can refuse the path; the user then sees the same bad-palette message as for a
  // palette that does not fit.
  const bool stored = colours == 16 ? SetTextField(s_.Palette16File, path) : SetTextField(s_.Palette256File, path);
  if (!stored) host_.ShowMessage(settings_strings::kBadPalette);
}

void GeneralPageModel::OnBrowsePalette(int colours) {
  const int edit = colours == 16 ? kPalette16Edit : kPalette256Edit;
  const std::string stored = TextField(colours == 16 ? s_.Palette16File : s_.Palette256File);
  // The browser starts at the stored name, and a chosen file is stored only if it passes the
  // palette check.
  if (auto chosen = host_.BrowsePaletteFile(stored)) {
    if (CheckPaletteFile(*chosen, colours)) StorePalette(colours, *chosen);
  }
  // The edit is refilled from the record either way, so a rejected choice leaves the old name
  // showing.
  SetCaretAtEnd(edit, TextField(colours == 16 ? s_.Palette16File : s_.Palette256File));
}

void GeneralPageModel::OnSetFocusPalette(int colours) {
  const int edit = colours == 16 ? kPalette16Edit : kPalette256Edit;
  // Rewrites the current text only to move the caret to its end.
  SetCaretAtEnd(edit, controls_[edit].text);
}

void GeneralPageModel::OnKillFocusPalette(int colours) {
  const int edit = colours == 16 ? kPalette16Edit : kPalette256Edit;
  std::string path = controls_[edit].text;
  const std::string stored = TextField(colours == 16 ? s_.Palette16File : s_.Palette256File);
  // Empty text or text equal to the stored name changes nothing.
  if (!path.empty() && path != stored) {
    // A name without a folder, or a relative one, is taken in the output file's folder.
    if (path.front() != '/') {
      // For example, with an output of "/scans/out.tif", typing "p.pal" gives "/scans/p.pal". An
      // output name without a slash gives "./p.pal".
      std::string base = FolderOf(TextField(s_.OutputFileName));
      if (base.empty()) base = ".";
      // A base of "/" already ends in a slash, so "p.pal" becomes "/p.pal" rather than "//p.pal".
      path = base + (base.back() == '/' ? "" : "/") + path;
    }
    if (IsDirectory(path)) {
      host_.ShowMessage(settings_strings::kNameIsFolder);
      // refocus tells the page's owner to put the focus back in this edit.
      refocus = edit;
    } else if (!FolderIsWritable(FolderOf(path))) {
      host_.ShowMessage(settings_strings::kFolderMissing);
      refocus = edit;
    } else if (CheckPaletteFile(path, colours)) {
      StorePalette(colours, path);
    }
  }
  // The edit always ends up showing the stored name, so any rejected text is replaced by the
  // previous name.
  SetCaretAtEnd(edit, TextField(colours == 16 ? s_.Palette16File : s_.Palette256File));
}

void GeneralPageModel::OnHighRes(int id) {
  // Copies the checkbox state into the record; ids other than the three high-resolution boxes are
  // ignored.
  const uint8_t v = controls_[id].checked ? 1 : 0;
  if (id == kHighResRgb) s_.HighResRgb = v;
  if (id == kHighResBilevel) s_.HighResBilevel = v;
  if (id == kHighResGrey) s_.HighResGrey = v;
}

// ---- extended page --------------------------------------------------------------------

using namespace extended_ids;

// Text that does not parse gives 0, not the 1.5 default, and parsed values are clamped to 0..10:
// "12" gives 10 and "-1" gives 0.
float GammaFromText(const std::string& text) {
  const double v = ParseDecimal(text);
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, 0.0, 10.0));
}

std::string GammaText(float gamma) { return FormatFixed(gamma, 2, 1); }

ExtendedPageModel::ExtendedPageModel(ScanSettingsPageHost& host, ScanSettingsRecord& scan,
                                     MiscSettingsRecord& misc)
    : SettingsPageModel(host, scan, misc) {
  for (int id : {kBrightness, kBrightnessLabel, kGammaRed, kGammaGreen, kGammaBlue, kRgbControlOn, kRgbControlOff,
                 kSpecialOn, kSpecialOff, kExtraOption, kLightOnly, kCalibrate, kAlign, kDiagnostics,
                 kSpecialLabel, kRgbControlLabel, kCalibrationLabel})
    controls_[id];
}

float& ExtendedPageModel::GammaField(int id) {
  if (id == kGammaGreen) return s_.GammaGreen;
  if (id == kGammaBlue) return s_.GammaBlue;
  return s_.GammaRed;
}

void ExtendedPageModel::OnInitDialog() {
  // Negative gammas become 1.0 here because RepairPageFields does not treat them as bad.
  for (float* g : {&s_.GammaRed, &s_.GammaGreen, &s_.GammaBlue})
    if (*g < 0.0f) *g = 1.0f;
  OnSetActive();
}

void ExtendedPageModel::OnSetActive() {
  for (float* g : {&s_.GammaRed, &s_.GammaGreen, &s_.GammaBlue})
    if (*g < 0.0f) *g = 1.0f;
  RepairPageFields(s_);
  // Worked out anew for the scanner identified last, as on the other pages.
  ShowAllControls();
  ControlState& slider = controls_[kBrightness];
  slider.low = 1;
  // The range matches the brightness bound in RepairPageFields, which has just run.
  slider.high = s_.ScannerType == 80 ? 20 : 50;
  slider.tick = 5;
  SetRadio({kRgbControlOn, kRgbControlOff}, s_.RgbControl == 1 ? kRgbControlOn : kRgbControlOff);
  SetRadio({kSpecialOn, kSpecialOff}, s_.SpecialWindowOption == 1 ? kSpecialOn : kSpecialOff);

  const int32_t model = s_.ModelCode;
  // The special window option is offered only for model codes 17 and 21.
  const bool special = model == 17 || model == 21;
  for (int id : {kSpecialOn, kSpecialOff, kSpecialLabel}) controls_[id].shown = special;

  controls_[kBrightness].position = s_.ScanBrightness;
  controls_[kBrightnessLabel].text = std::to_string(s_.ScanBrightness);
  for (int id : {kGammaRed, kGammaGreen, kGammaBlue}) controls_[id].text = GammaText(GammaField(id));

  // The RGB-control group is hidden for every scanner here; only the type-80 branch below can show
  // it again.
  for (int id : {kRgbControlOn, kRgbControlOff, kRgbControlLabel}) controls_[id].shown = false;
  const bool idle = !Scanning();
  for (int id : {kBrightness, kGammaRed, kGammaGreen, kGammaBlue, kCalibrate, kAlign, kDiagnostics})
    controls_[id].enabled = idle;

  const bool kelvane = s_.ScannerType == 80;
  // Alignment and diagnostics are disabled for variant 1, for model 13 and for scanner type 80;
  // models 2, 5, 6 and 15 lose only alignment.
  if (s_.ScannerVariant == 1 || model == 13 || kelvane) controls_[kAlign].enabled = controls_[kDiagnostics].enabled = false;
  if (s_.ScannerSubType == 0) {
    for (int id : {kGammaRed, kGammaGreen, kGammaBlue}) controls_[id].enabled = false;
    for (int id : {kRgbControlOn, kRgbControlOff, kRgbControlLabel}) controls_[id].shown = false;
  }
  if (model == 2 || model == 5 || model == 6 || model == 15) controls_[kAlign].enabled = false;
  if (kelvane) {
    // Only these type-80 models offer RGB control; for the others the value is forced to 0 and the
    // Off radio is checked, so a hidden control cannot leave 1 stored.
    const bool rgb = (model >= 61 && model <= 65) || (model >= 97 && model <= 104) || model == 106 || model == 107;
    for (int id : {kRgbControlOn, kRgbControlOff, kRgbControlLabel}) controls_[id].shown = rgb;
    if (!rgb) {
      s_.RgbControl = 0;
      SetRadio({kRgbControlOn, kRgbControlOff}, kRgbControlOff);
    }
    for (int id : {kCalibrate, kLightOnly, kCalibrationLabel}) controls_[id].enabled = false;
  }
  controls_[kExtraOption].checked = s_.WindowExtraOption != 0;
  // Offered only when FirmwareAtLeast is nonzero and no scan is running.
  controls_[kExtraOption].enabled = s_.FirmwareAtLeast != 0 && idle;
  controls_[kLightOnly].checked = s_.LightCalibrationOnly != 0;
}

void ExtendedPageModel::OnBrightnessScroll() {
  const ControlState& slider = controls_[kBrightness];
  // std::max keeps the upper bound at least as large as the lower one, because std::clamp requires
  // low <= high.
  const int position = std::clamp(slider.position, slider.low, std::max(slider.low, slider.high));
  s_.ScanBrightness = position;
  controls_[kBrightnessLabel].text = std::to_string(position);
}

void ExtendedPageModel::OnKillFocusGamma(int id) {
  if (id != kGammaRed && id != kGammaGreen && id != kGammaBlue) return;
  const float g = GammaFromText(controls_[id].text);
  GammaField(id) = g;
  controls_[id].text = GammaText(g);
  // When ExtraSettingsFeature is 0, all three gammas follow the one just typed: "2" in the red
  // field sets red, green and blue to 2.
  if (s_.ExtraSettingsFeature == 0) {
    for (int other : {kGammaRed, kGammaGreen, kGammaBlue}) {
      GammaField(other) = g;
      controls_[other].text = GammaText(g);
    }
  }
}

void ExtendedPageModel::OnRadio(int id) {
  switch (id) {
    case kRgbControlOn:
    case kRgbControlOff:
      s_.RgbControl = id == kRgbControlOn ? 1 : 0;
      SetRadio({kRgbControlOn, kRgbControlOff}, id);
      break;
    case kSpecialOn:
    case kSpecialOff:
      s_.SpecialWindowOption = id == kSpecialOn ? 1 : 0;
      SetRadio({kSpecialOn, kSpecialOff}, id);
      break;
    default: break;
  }
}

void ExtendedPageModel::OnCheck(int id) {
  const uint8_t v = controls_[id].checked ? 1 : 0;
  if (id == kExtraOption) s_.WindowExtraOption = v;
  if (id == kLightOnly) s_.LightCalibrationOnly = v;
}

void ExtendedPageModel::OnCalibrate() { host_.SendToFrame(WM_SCANNER_CALIBRATE); }
void ExtendedPageModel::OnAlign() { host_.SendToFrame(WM_SCANNER_ALIGN); }
void ExtendedPageModel::OnDiagnostics() { host_.PostToFrame(WM_SCANNER_DIAGNOSTICS); }

// ---- media handling page --------------------------------------------------------------

using namespace media_ids;

double LengthFromText(const std::string& text, int32_t unit, int32_t dpi, double low, double high) {
  std::string inches = text;
  // For units 1 and 2 the text is parsed in that unit at dpi into pixels and reformatted in unit 0
  // before the decimal parse; other units are parsed as they stand.
  if (unit == 1 || unit == 2) inches = FormatLength(0, ParseLength(text, dpi, unit), dpi);
  double v = ParseDecimal(inches);
  // Unparsable text becomes the lower bound, and every value is clamped into [low, high].
  if (std::isnan(v)) v = low;
  return std::clamp(v, low, high);
}

std::string LengthText(double inches, int32_t unit, int32_t dpi) {
  // Pixels are rounded by size, so a negative length shows as far from 0 as the positive
  // one (rounding up would take half a pixel off a negative length).
  const int32_t pixels = ParseLength(FormatFixed(std::fabs(inches), 2, 2), dpi, 0);
  return FormatLength(unit, inches < 0 ? -int64_t{pixels} : pixels, dpi);
}

MediaPageModel::MediaPageModel(ScanSettingsPageHost& host, ScanSettingsRecord& scan, MiscSettingsRecord& misc)
    : SettingsPageModel(host, scan, misc) {
  for (int id : {kMediaHandling0, kMediaHandling1, kMediaHandling2, kUnload, kManualTransport, kVendorOption,
                 kLeftEdge0, kLeftEdge1, kLeftEdge1Alt, kSpeed, kSpeedLabel, kDelay, kDelayLabel, kStaging, kRunOn,
                 kTemplate1362, kTemplate1363, kTemplate1365, kTemplate1366, kTemplate1432, kTemplate1433})
    controls_[id];
}

void MediaPageModel::OnInitDialog() {
  // The slider ranges are the same as the bounds RepairPageFields enforces: speed 1..8 and delay
  // 0..5.
  ControlState& speed = controls_[kSpeed];
  speed.low = 1;
  speed.high = 8;
  speed.tick = 1;
  ControlState& delay = controls_[kDelay];
  delay.low = 0;
  delay.high = 5;
  delay.tick = 1;
  // The captions the page came with (empty: the template's own, left alone).
  templateCaptions_[0] = controls_[kMediaHandling0].text;
  // Saved before ShowMediaCaptions first overwrites these texts, so the captions can be put back
  // for a scanner without paper-end detection or when a staging string is empty.
  templateCaptions_[1] = controls_[kMediaHandling2].text;
  OnSetActive();
}

void MediaPageModel::ShowMediaCaptions() {
  // A scanner that detects the paper's end names the first and last choice after staging.
  std::string a, b;
  if (s_.PaperEndDetection == 1) {
    a = host_.String(settings_strings::kStagingCaption0);
    b = host_.String(settings_strings::kStagingCaption2);
  }
  controls_[kMediaHandling0].text = a.empty() ? templateCaptions_[0] : a;
  controls_[kMediaHandling2].text = b.empty() ? templateCaptions_[1] : b;
}

void MediaPageModel::ShowLengths() {
  controls_[kStaging].text = LengthText(s_.StagingPosition, m_.LengthUnit, 100);
  controls_[kRunOn].text = LengthText(s_.RunOnLength, m_.LengthUnit, 1000);
}

void MediaPageModel::OnSetActive() {
  RepairPageFields(s_);
  // Worked out anew for the scanner identified last, as on the other pages.
  ShowAllControls();
  ShowMediaCaptions();
  // In split mode the pair offers staging or ejecting, and a scan that ends without
  // staging leaves the paper out: an unload asked for elsewhere (batch scanning sets it)
  // is that ejection here, shown and stored as such rather than as a hidden choice.
  if (s_.PaperEndDetection == 1 && s_.MediaHandlingByte == 1) s_.MediaHandlingByte = 2;
  static constexpr int kMediaRadios[3] = {kMediaHandling0, kMediaHandling1, kMediaHandling2};
  // Safe as an index because RepairPageFields has just limited MediaHandlingByte to 0..2.
  SetRadio({kMediaHandling0, kMediaHandling1, kMediaHandling2}, kMediaRadios[s_.MediaHandlingByte]);
  controls_[kVendorOption].checked = s_.WindowVendorOption != 0;
  controls_[kUnload].checked = s_.UnloadMode == 1;

  // Showing the page passes the transport settings to the scanner again.
  s_.ManualTransport = s_.ManualTransport ? 0 : 1;
  OnManualTransportClick();

  ShowLengths();
  controls_[kSpeed].position = s_.ScanSpeed;
  controls_[kSpeedLabel].text = std::to_string(s_.ScanSpeed);
  controls_[kDelay].position = s_.AutoLoadDelay;
  controls_[kDelayLabel].text = std::to_string(s_.AutoLoadDelay);

  const bool idle = !Scanning();
  for (int id : {kMediaHandling0, kMediaHandling1, kMediaHandling2, kLeftEdge0, kLeftEdge1, kSpeed})
    controls_[id].enabled = idle;
  for (int id : {kVendorOption, kUnload, kLeftEdge1Alt, kStaging, kRunOn}) controls_[id].shown = false;
  // The labels of the two lengths go with their edits.
  controls_[kTemplate1365].shown = controls_[kTemplate1366].shown = false;

  const int32_t model = s_.ModelCode;
  // Type-80 models 60 to 65 use the alternative radio for the second left-edge choice in place of
  // the usual one.
  const bool altEdge = Kelvane() && model >= 60 && model <= 65;
  controls_[kLeftEdge1].shown = !altEdge;
  controls_[kLeftEdge1Alt].shown = altEdge;
  // MediaFeature forces the second left-edge mode and locks the radios before the choice below is
  // shown.
  if (s_.MediaFeature) {
    s_.LeftOffsetMode = 1;
    for (int id : {kLeftEdge0, kLeftEdge1, kLeftEdge1Alt}) controls_[id].enabled = false;
  }
  // Any nonzero mode is shown on the second radio, alternative or usual, depending on the model.
  if (s_.LeftOffsetMode != 0) {
    SetRadio({kLeftEdge0, kLeftEdge1, kLeftEdge1Alt}, altEdge ? kLeftEdge1Alt : kLeftEdge1);
  } else {
    s_.LeftOffsetMode = 0;
    SetRadio({kLeftEdge0, kLeftEdge1, kLeftEdge1Alt}, kLeftEdge0);
  }

  // Only scanner type 1 offers the run-on length and the load delay.
  if (s_.ScannerType != 1) {
    controls_[kRunOn].enabled = false;
    controls_[kDelay].shown = controls_[kDelayLabel].shown = false;
  }
  // Paper-end detection hides the automatic-load and transport controls, the middle media choice
  // and their labels.
  if (s_.PaperEndDetection == 1) {
    for (int id : {kDelayLabel, kDelay, kManualTransport, kLeftEdge0, kLeftEdge1, kMediaHandling1, kVendorOption,
                   kUnload, kRunOn, kTemplate1362, kTemplate1365, kTemplate1366, kTemplate1433})
      controls_[id].shown = false;
    controls_[kTemplate1363].enabled = false;
  }
  // Runs after the idle-based enabling above and overrides it for type-80 scanners: media choice 0
  // is enabled only for model 84 and up, and choice 1 is always enabled.
  if (Kelvane()) {
    for (int id : {kDelayLabel, kDelay, kManualTransport}) controls_[id].shown = false;
    if (model >= 81 && model <= 86) controls_[kLeftEdge0].enabled = controls_[kLeftEdge1].enabled = false;
    controls_[kMediaHandling0].enabled = model >= 84;
    controls_[kMediaHandling1].enabled = true;
    for (int id : {kVendorOption, kUnload, kStaging, kRunOn}) controls_[id].enabled = false;
    for (int id : {kTemplate1362, kTemplate1365, kTemplate1366, kTemplate1432, kTemplate1433})
      controls_[id].shown = false;
    controls_[kTemplate1363].enabled = true;
  }
}

void MediaPageModel::OnMediaRadio(int id) {
  static constexpr int kMediaRadios[3] = {kMediaHandling0, kMediaHandling1, kMediaHandling2};
  // Only the matching id is stored; an id that is not one of the three radios changes nothing.
  for (uint8_t v = 0; v < 3; ++v) {
    if (kMediaRadios[v] != id) continue;
    s_.MediaHandlingByte = v;
    SetRadio({kMediaHandling0, kMediaHandling1, kMediaHandling2}, id);
  }
}

void MediaPageModel::OnLeftEdgeRadio(int id) {
  if (id != kLeftEdge0 && id != kLeftEdge1 && id != kLeftEdge1Alt) return;
  s_.LeftOffsetMode = id == kLeftEdge0 ? 0 : 1;
  SetRadio({kLeftEdge0, kLeftEdge1, kLeftEdge1Alt}, id);
}

void MediaPageModel::OnUnloadClick() {
  // Toggled from the record's value, not from the checkbox state, and the checkbox is then set to
  // match.
  s_.UnloadMode = s_.UnloadMode ? 0 : 1;
  controls_[kUnload].checked = s_.UnloadMode != 0;
}

void MediaPageModel::OnVendorOptionClick() {
  s_.WindowVendorOption = controls_[kVendorOption].checked ? 1 : 0;
}

void MediaPageModel::OnManualTransportClick() {
  s_.ManualTransport = s_.ManualTransport ? 0 : 1;
  controls_[kManualTransport].checked = s_.ManualTransport != 0;
  // The delay slider goes with its label; neither is offered where the scanner has no
  // automatic load delay.
  const bool delayOffered = s_.ScannerType == 1 && s_.PaperEndDetection != 1 && !Kelvane();
  // The delay is offered only for automatic transport on a type-1 scanner without paper-end
  // detection and not of type 80.
  controls_[kDelay].shown = controls_[kDelayLabel].shown = s_.ManualTransport == 0 && delayOffered;
  // Sent on every call, including the refresh from OnSetActive.
  host_.SendToFrame(WM_APPLY_PAPER_TRANSPORT);
}

void MediaPageModel::OnScroll(int sliderId, SliderCode code) {
  ControlState& slider = controls_[sliderId];
  // Clamped as on the brightness slider; the slider's range is set in OnInitDialog.
  const int position = std::clamp(slider.position, slider.low, std::max(slider.low, slider.high));
  if (sliderId == kSpeed) {
    s_.ScanSpeed = position;
    controls_[kSpeedLabel].text = std::to_string(position);
  } else if (sliderId == kDelay) {
    s_.AutoLoadDelay = position;
    controls_[kDelayLabel].text = std::to_string(position);
    // A delay change reaches the scanner only on line steps and on the final thumb position; other
    // slider codes store the value without sending it.
    if (code == SliderCode::LineLeft || code == SliderCode::LineRight || code == SliderCode::ThumbPosition)
      host_.SendToFrame(WM_APPLY_PAPER_TRANSPORT);
  }
}

void MediaPageModel::OnKillFocusStaging() {
  // The staging position is read at 100 dots per inch and limited to -0.5..0.5. ShowLengths then
  // rewrites both edits with the clamped values.
  s_.StagingPosition = LengthFromText(controls_[kStaging].text, m_.LengthUnit, 100, -0.5, 0.5);
  ShowLengths();
}

void MediaPageModel::OnKillFocusRunOn() {
  // The run-on length is read at 1000 dots per inch and limited to 0..1.
  s_.RunOnLength = LengthFromText(controls_[kRunOn].text, m_.LengthUnit, 1000, 0.0, 1.0);
  ShowLengths();
}

}  // namespace orb
