/*
 * Holds the state of the scan output page's controls (texts, rows, selections, shown and enabled
 * flags, bitmaps) apart from any toolkit, and keeps it in step with the scan settings record and
 * the resolution list. The host supplies strings, the status word, dialogs and messages to the
 * frame. OnInitDialog sets up bitmaps, the resolution box and the file name, and OnSetActive
 * rebuilds lists and states from the settings and the status word. The handlers read the controls,
 * write the settings and then re-derive the dependent controls. Several handlers end in
 * OnColourModeCloseUp, which recomputes the format box, the padding and TIFF flags, the file
 * extension and auto-size availability.
 */
#include "scanning/ScanOutputPageModel.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "engine/AppStatus.h"
#include "engine/ImageState.h"
#include "engine/ScanLog.h"
#include "engine/SharedRoutines.h"
#include "platform/Files.h"
#include "scanning/ResolutionList.h"

namespace orb {
namespace {

// The row of the resolution box a stored row shows: the custom entry when the list has no
// such row (a row kept from a scanner not found yet).
int ShownRow(int32_t stored, size_t rows) {
  // E.g. a stored row 5 with 3 rows in the box shows row 0; the stored value itself is not changed
  // here.
  return stored >= 0 && static_cast<size_t>(stored) < rows ? stored : 0;
}

using namespace page_ids;

// Texts used when the language module lacks one, so the page never shows empty lists.
std::string FallbackString(int id) {
  // Only the ids listed here have a fallback; any other id yields an empty string.
  switch (id) {
    case page_strings::kColourModes:
      return "Colour|256 Colours|16 Colours|Greyscale|Black and White|Greyscale (green)|"
             "Black and White (green)";
    case page_strings::kPortrait: return "Portrait";
    case page_strings::kLandscape: return "Landscape";
    case page_strings::kCustomResolution: return "Custom";
    case page_strings::kPaletteFileSuffix: return " (palette file)";
    case page_strings::kAutoPaletteSuffix: return " (automatic palette)";
    default: return {};
  }
}

// Case-insensitive equality of two strings of the same length; characters pass through unsigned
// char because tolower accepts only that range or EOF.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The four groups of image kinds that share an output-format list.
enum class FormatGroup { Colour, Palette, Grey, Bilevel, None };

FormatGroup GroupOf(int32_t kind) {
  switch (kind) {
    case IK_RGB: return FormatGroup::Colour;
    case IK_PALETTE256:
    case IK_PALETTE16: return FormatGroup::Palette;
    case IK_GREY:
    case IK_GREY_FROM_GREEN: return FormatGroup::Grey;
    case IK_BW:
    case IK_BW_FROM_GREEN:
    case IK_BW_SEPARATES:
    case IK_BW_SAVED_AS_4: return FormatGroup::Bilevel;
    default: return FormatGroup::None;  // the kinds only met while a file is read
  }
}

// An empty folder means the current one. The access check needs both write and search permission,
// so a folder one may write to but not enter fails.
bool FolderIsWritable(const std::string& folder) {
  std::string f = folder.empty() ? std::string(".") : folder;
  return IsDirectory(f) && ::access(f.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

// The lists are function statics, so the returned references stay valid for the program's life; a
// kind outside the four groups gets the empty list.
const std::vector<std::string>& FormatNamesForKind(int32_t kind) {
  static const std::vector<std::string> colour = {"jpg", "jp2", "pdf-jpeg", "png", "tif-uncompressed",
                                                  "tif-packbits", "tif-jpeg", "bmp"};
  static const std::vector<std::string> palette = {"png", "tif-uncompressed", "tif-packbits", "bmp"};
  static const std::vector<std::string> grey = {"jpg", "pdf-jpeg", "png", "tif-uncompressed", "tif-packbits", "bmp"};
  static const std::vector<std::string> bilevel = {"pdf-g4", "tif-uncompressed", "tif-g3", "tif-g4", "tif-packbits",
                                                   "bmp"};
  static const std::vector<std::string> none;
  switch (GroupOf(kind)) {
    case FormatGroup::Colour: return colour;
    case FormatGroup::Palette: return palette;
    case FormatGroup::Grey: return grey;
    case FormatGroup::Bilevel: return bilevel;
    case FormatGroup::None: return none;
  }
  return none;
}

// The index comes from the settings field of the kind's group. A negative or too large index falls
// back to the first format, and a kind without a list yields an empty name.
std::string ChosenFormatName(const ScanSettingsRecord& s, int32_t kind) {
  const auto& names = FormatNamesForKind(kind);
  if (names.empty()) return {};
  int32_t index = 0;
  switch (GroupOf(kind)) {
    case FormatGroup::Colour: index = s.FormatIndexRgb; break;
    case FormatGroup::Palette: index = s.FormatIndexPalette; break;
    case FormatGroup::Grey: index = s.FormatIndexGrey; break;
    case FormatGroup::Bilevel:
    case FormatGroup::None: index = s.FormatIndexBilevel; break;
  }
  if (index < 0 || static_cast<size_t>(index) >= names.size()) index = 0;
  return names[static_cast<size_t>(index)];
}

// listText holds '|'-separated items in pairs. Only the first item of each pair (the even items)
// replaces the internal name of the next row, and an empty one keeps that name. E.g. 'JPEG|a|JPEG
// 2000|b' over the colour list renames rows 0 and 1. Rows beyond the text keep their internal
// names.
std::vector<std::string> FormatDisplayNames(int32_t kind, std::string_view listText) {
  std::vector<std::string> names = FormatNamesForKind(kind);
  size_t from = 0;
  // from may equal the text's size after a trailing '|', which yields one more, empty item.
  for (size_t item = 0, row = 0; row < names.size() && from <= listText.size(); ++item) {
    size_t bar = listText.find('|', from);
    std::string_view text = listText.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    if (item % 2 == 0 && !text.empty()) names[row] = std::string(text);
    if (item % 2 == 0) ++row;
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  return names;
}

// True for the formats listed for the kind's group, and the sets differ per group: bmp counts only
// for colour kinds. OnColourModeCloseUp sets NoPadOutput from this.
bool FormatNeedsNoPad(int32_t kind, std::string_view f) {
  switch (GroupOf(kind)) {
    case FormatGroup::Colour: return f == "jpg" || f == "pdf-jpeg" || f == "png" || f == "tif-packbits" || f == "bmp";
    case FormatGroup::Palette: return f == "png" || f == "tif-packbits";
    case FormatGroup::Grey: return f == "jpg" || f == "pdf-jpeg" || f == "png" || f == "tif-packbits";
    case FormatGroup::Bilevel: return f == "pdf-g4" || f == "tif-g3" || f == "tif-g4" || f == "tif-packbits";
    case FormatGroup::None: return false;
  }
  return false;
}

// colour comes from ScannerSubType. Each branch sets the highest mode number and the run of modes
// offered, from 0 on colour scanners and from 3 on grey-only ones. E.g. ScannerType 0 without
// colour offers modes 3 and 4. Other scanner types get an empty list.
ColourModeList ColourModesFor(const ScanSettingsRecord& s) {
  ColourModeList l;
  l.colour = s.ScannerSubType != 0;
  auto range = [&](int from, int to) {
    for (int m = from; m <= to; ++m) l.modes.push_back(m);
  };
  if (s.ScannerType == 0 || s.ScannerType == 1) {
    l.maxMode = 6;
    l.colour ? range(0, 6) : range(3, 4);
  } else if (s.ScannerType == 80 &&
             (s.ScannerVariant == 1 ||
              (s.ScannerVariant == 0 && s.ModelCode >= 96 && s.ModelCode <= 107))) {
    l.maxMode = 4;
    l.colour ? range(0, 4) : range(3, 4);
  } else if (s.ScannerType == 80 && s.ScannerVariant == 0 && s.ModelCode < 93) {
    l.maxMode = 6;
    l.colour ? range(0, 6) : range(3, 6);
  }
  return l;
}

// The lower bound is 100 for ScannerType 80, and otherwise OpticalDpi/8 rounded (600 gives 75).
// The upper bound is ResolutionOptionValue × OpticalDpi for type 80, except 9600 for model codes
// 87 to 92. Other types also use that product when ResolutionOption is set outside palette modes 1
// and 2, and MaxDpi otherwise. E.g. factor 2 at 600 dpi gives 1200.
ResolutionBounds CustomResolutionBounds(const ScanSettingsRecord& s) {
  ResolutionBounds b;
  bool kelvane = s.ScannerType == 80;
  bool paletteMode = s.ColourMode == 1 || s.ColourMode == 2;
  // The product is taken in 64 bits, so a large factor cannot overflow before the clamp below.
  int64_t optionUpper = static_cast<int64_t>(s.ResolutionOptionValue) * s.OpticalDpi;
  b.lower = kelvane ? 100 : static_cast<int32_t>(std::lround(s.OpticalDpi / 8.0));
  int64_t upper = s.MaxDpi;
  if (kelvane) {
    upper = s.ModelCode >= 87 && s.ModelCode <= 92 ? 9600 : optionUpper;
  } else if (s.ResolutionOption && !paletteMode) {
    upper = optionUpper;
  }
  // A model without its factor (or any other missing value) must not make every number
  // "too high": fall back to the maximum resolution, never below the lower bound.
  if (upper <= 0) upper = s.MaxDpi;
  upper = std::clamp<int64_t>(upper, b.lower, INT32_MAX);
  b.upper = static_cast<int32_t>(upper);
  return b;
}

// Reads the digits after the 'caption: ' prefix, or after the first blank when the text lacks that
// prefix. E.g. 'Custom: 150 dpi' with caption 'Custom' gives 150, and 'Own: 200 dpi' gives 200. A
// text with no blank, or with no digit at that place, gives nullopt.
std::optional<int32_t> CustomResolutionNumber(std::string_view text, std::string_view caption) {
  std::string prefix = std::string(caption) + ": ";
  size_t i;
  if (!caption.empty() && text.substr(0, prefix.size()) == prefix) {
    i = prefix.size();
  } else {
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    i = blank + 1;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Digits stop adding once v passes INT32_MAX, which keeps v inside int64 however long the run
    // is; the result is then capped at INT32_MAX.
    if (v <= INT32_MAX) v = v * 10 + (text[i] - '0');
    ++i;
  }
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

// Accepts leading blanks, a run of digits, then optional blanks and 'dpi' or 'DPI'. E.g. '150' and
// ' 150 dpi ' give 150, while '150 dots' and 'dpi 150' give nullopt.
std::optional<int32_t> TypedResolutionNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (v <= INT32_MAX) v = v * 10 + (text[i] - '0');
    ++i;
  }
  // What follows the number may only be the unit.
  std::string_view rest = text.substr(i);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (!rest.empty() && rest != "dpi" && rest != "DPI") return std::nullopt;
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

// Each of these reads one of the program's atomic globals at the moment of the call.
uint32_t ScanOutputPageHost::Status() { return AppStatus.load(); }
bool ScanOutputPageHost::ScannerPresent() { return g_bScannerPresent.load() != 0; }
bool ScanOutputPageHost::BatchMode() { return g_bBatchMode.load() != 0; }
bool ScanOutputPageHost::BatchScanInterrupted() { return g_bBatchScanInterrupted.load() != 0; }

// A null resolutions pointer makes the page use the process-wide list. The list and the paper
// sizes are held by pointer, not copied.
ScanOutputPageModel::ScanOutputPageModel(ScanOutputPageHost& host, ScanSettingsRecord& scan,
                                         MiscSettingsRecord& misc,
                                         std::vector<std::string>* resolutions,
                                         std::vector<_WINDOWSIZES>& paperSizes)
    : host_(host),
      s_(scan),
      m_(misc),
      resolutions_(resolutions ? resolutions : &ResolutionList()),
      paperSizes_(&paperSizes) {
  // Every control id the page uses gets a default state up front.
  for (int id : {kColourMode, kResolution, kSizeAuto, kSizeStandard, kSizeCustom, kPaperSize,
                 kOrientation, kWidth, kLength, kLeft, kTop, kWidthLabel, kLengthLabel, kLeftLabel,
                 kTopLabel, kFileName, kBatchScan, kScan, kAccept, kReject, kBrowse,
                 kSetupFilename, kUnload, kLoad, kTotals, kOutputFormat}) {
    controls_[id] = ControlState{};
  }
}

// An empty host string counts as missing and is replaced by the fallback text, which may itself be
// empty.
std::string ScanOutputPageModel::Str(int id) {
  std::string s = host_.String(id);
  return s.empty() ? FallbackString(id) : s;
}

std::string ScanOutputPageModel::CustomCaption() { return Str(page_strings::kCustomResolution); }

// E.g. number '300' with caption 'Custom' gives 'Custom: 300 dpi'.
std::string ScanOutputPageModel::CustomEntryText(std::string_view number) {
  return CustomCaption() + ": " + std::string(number) + " dpi";
}

// Puts the caret after the last character, with nothing selected.
void ScanOutputPageModel::SetEditCaretAtEnd(int id, const std::string& text) {
  ControlState& c = controls_[id];
  c.text = text;
  c.selFrom = c.selTo = static_cast<int>(text.size());
}

// ---------------------------------------------------------------- initialisation

void ScanOutputPageModel::FillResolutionBox() {
  ControlState& box = controls_[kResolution];
  box.items.clear();
  // The custom entry is the settings' resolution text: a custom resolution a preset brought
  // is the one its row shows.
  auto& list = *resolutions_;
  // list[0] is overwritten from the settings, so the list's custom entry always follows what the
  // settings hold now.
  if (!list.empty()) list[0] = TextField(s_.ResolutionText);
  // Rows stop at the first empty entry. Box row 0 is 'caption: ' plus the settings text, e.g.
  // 'Custom: 300 dpi'.
  for (size_t i = 0; i < list.size() && !list[i].empty(); ++i) {
    box.items.push_back(i == 0 ? CustomCaption() + ": " + list[0] : list[i]);
  }
  // An empty list still leaves one custom row, so reading row 0 later always finds an entry.
  if (box.items.empty()) box.items.push_back(CustomEntryText(std::to_string(100)));
  // Without a scanner's list (the custom entry alone) the stored row is kept for the scanner
  // still to be found: its list then shows that row's value as its own entry, not as a
  // custom value. The box shows the custom entry meanwhile.
  if (s_.ResolutionIndex < 0 || (box.items.size() > 1 && static_cast<size_t>(s_.ResolutionIndex) >= box.items.size()))
    s_.ResolutionIndex = 0;
}

void ScanOutputPageModel::OnInitDialog() {
  controls_[kAccept].bitmap = page_bitmaps::kAccept;
  controls_[kReject].bitmap = page_bitmaps::kReject;
  controls_[kUnload].bitmap = page_bitmaps::kUnload;
  controls_[kLoad].bitmap = page_bitmaps::kLoad;
  controls_[kSetupFilename].bitmap = page_bitmaps::kFileNaming;
  controls_[kTotals].bitmap = page_bitmaps::kTotals;
  controls_[kScan].bitmap = page_bitmaps::kScanIdle;
  controls_[kResolution].selFrom = controls_[kResolution].selTo = 0;
  FillResolutionBox();
  host_.LoadPaperSizes(s_, *paperSizes_);
  // The box is filled first because ShownRow needs its row count; FillResolutionBox leaves at
  // least one row, so the text lookup below has a row to read.
  controls_[kResolution].selection = ShownRow(s_.ResolutionIndex, controls_[kResolution].items.size());
  controls_[kResolution].text = controls_[kResolution].items[static_cast<size_t>(controls_[kResolution].selection)];
  SetEditCaretAtEnd(kFileName, TextField(s_.OutputFileName));
}

// ---------------------------------------------------------------- activation

void ScanOutputPageModel::OnSetActive() {
  const uint32_t status = host_.Status();
  // A page of a batch run that goes on by itself is accepted by the run, not by the user:
  // until the next page starts, the page keeps the look of a running scan (Stop, the
  // settings locked), as a single scan shows it.
  const ScanState scanState = ScanStateOf(status);
  // DecisionPending with a batch run that was not interrupted is shown as Scanning. scanState
  // keeps the raw state for the steps that need it.
  const bool runGoesOn = scanState == ScanState::DecisionPending && s_.BatchScan && !host_.BatchScanInterrupted();
  const ScanState state = runGoesOn ? ScanState::Scanning : scanState;
  const bool kelvane = s_.ScannerType == 80;

  // 1. The scanner's paper staging follows the settings while no scan runs.
  if (scanState != ScanState::Scanning) host_.SendToFrame(WM_APPLY_PAPER_STAGING);

  // 2. Colour modes.
  ColourModeList modes = ColourModesFor(s_);
  // Grey-only scanners list modes from 3 upward, so for them box rows and mode numbers differ by
  // 3; this flag carries that offset here and in OnColourModeCloseUp.
  greyScanner_ = !modes.colour;
  ControlState& cm = controls_[kColourMode];
  cm.items.clear();
  if (!modes.modes.empty()) {
    // A mode above the scanner's highest is lowered to it before the rows are built.
    if (s_.ColourMode > modes.maxMode) s_.ColourMode = modes.maxMode;
    std::string all = Str(page_strings::kColourModes);
    std::vector<std::string> names;
    size_t from = 0;
    // Splits the '|'-separated names; an empty string still yields one empty name.
    for (;;) {
      size_t bar = all.find('|', from);
      names.push_back(all.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    // At least seven names, so any mode number up to 6 indexes a name; missing names are empty.
    names.resize(std::max<size_t>(names.size(), 7));
    if (modes.colour) {
      // Modes 1 and 2 get a suffix that tells whether their palette is automatic or comes from a
      // file.
      names[1] += Str(s_.AutoPalette256 ? page_strings::kAutoPaletteSuffix : page_strings::kPaletteFileSuffix);
      names[2] += Str(s_.AutoPalette16 ? page_strings::kAutoPaletteSuffix : page_strings::kPaletteFileSuffix);
    }
    for (int32_t m : modes.modes) cm.items.push_back(names[static_cast<size_t>(m)]);
  }

  // 3. Buttons by scan state.
  ControlState& scan = controls_[kScan];
  ControlState& accept = controls_[kAccept];
  ControlState& reject = controls_[kReject];
  // The file name controls are usable only when idle, which is stricter than the settings
  // controls: those stay usable while a decision is pending.
  bool nameEnabled = state == ScanState::Idle;
  switch (state) {
    case ScanState::Idle:
      scan.bitmap = page_bitmaps::kScanIdle;
      accept.shown = reject.shown = false;
      scan.shown = true;
      focus_ = kScan;
      break;
    case ScanState::Scanning:
      scan.bitmap = page_bitmaps::kScanStop;
      accept.shown = reject.shown = false;
      scan.shown = true;
      focus_ = kScan;
      break;
    case ScanState::DecisionPending:
      scan.bitmap = page_bitmaps::kScanAgain;
      accept.shown = reject.shown = true;
      scan.shown = !kelvane;  // the Kelvane family offers only Accept and Reject
      focus_ = kAccept;
      break;
  }
  controls_[kFileName].enabled = controls_[kBrowse].enabled = controls_[kSetupFilename].enabled = nameEnabled;
  bool settingsEnabled = state != ScanState::Scanning;
  for (int id : {kBatchScan, kPaperSize, kOrientation, kWidth, kWidthLabel, kLength, kLengthLabel, kLeft,
                 kLeftLabel, kTop, kTopLabel, kSizeAuto, kSizeCustom, kSizeStandard, kResolution,
                 kColourMode, kTotals, kOutputFormat}) {
    controls_[id].enabled = settingsEnabled;
  }
  // While the medium moves, Scan, Unload and Load are disabled whatever the scan state.
  if (HasStatus(status, StatusBit::MediumMoving)) {
    scan.enabled = controls_[kUnload].enabled = controls_[kLoad].enabled = false;
  } else {
    scan.enabled = true;
    controls_[kUnload].enabled = controls_[kLoad].enabled = settingsEnabled;
  }

  // 4. The stored values into the controls.
  int row = s_.ColourMode - (greyScanner_ ? 3 : 0);
  if (row < 0 || row >= static_cast<int>(cm.items.size())) row = cm.items.empty() ? -1 : 0;
  cm.selection = row;
  // The list is the identified scanner's: another scanner found since (the connection's
  // Apply) brings its own, and the row the settings hold is a row of that list.
  ControlState& res = controls_[kResolution];
  FillResolutionBox();
  // The paper sizes too are those the scanner found last can take (none before it is found).
  host_.LoadPaperSizes(s_, *paperSizes_);
  res.selection = ShownRow(s_.ResolutionIndex, res.items.size());
  res.text = res.items[static_cast<size_t>(res.selection)];
  // Re-derives the format box, the flags, the file extension and the auto-size state from the
  // colour mode; skipped when there is no mode row.
  if (cm.selection >= 0) OnColourModeCloseUp();
  UpdateSizeControls();
  // BatchScan is flipped here and flipped back by ToggleBatchScan, so its value ends as stored.
  // The button's bitmap and check mark, and MediaHandlingByte when batch is on, are refreshed on
  // the way.
  s_.BatchScan = s_.BatchScan ? 0 : 1;
  ToggleBatchScan();
  WriteLengthEdit(kWidth, s_.CustomWidth);
  WriteLengthEdit(kLength, s_.CustomLength);
  WriteLengthEdit(kLeft, s_.AreaLeft);
  WriteLengthEdit(kTop, s_.AreaTop);
  SetEditCaretAtEnd(kFileName, TextField(s_.OutputFileName));

  // 5. What the scanner and the program's mode allow.
  if (!host_.ScannerPresent()) scan.enabled = controls_[kUnload].enabled = controls_[kLoad].enabled = false;
  // Like the scanner check above, this runs after step 3, so it overrides the enabling done there.
  if (host_.BatchMode()) scan.enabled = false;
  controls_[kBatchScan].shown = controls_[kUnload].shown = controls_[kLoad].shown = true;
  // With PaperEndDetection 1 the batch, unload and load buttons are hidden, and Load alone returns
  // when MediaHandlingByte is 2. ScannerType 80 hides Unload and Load in any case.
  if (s_.PaperEndDetection == 1) {
    controls_[kBatchScan].shown = controls_[kUnload].shown = controls_[kLoad].shown = false;
    if (s_.MediaHandlingByte == 2) controls_[kLoad].shown = true;
  }
  if (kelvane) controls_[kUnload].shown = controls_[kLoad].shown = false;
  // The totals button shows only when the scan log is enabled.
  controls_[kTotals].shown = m_.ScanLogEnabled != 0;
}

// ---------------------------------------------------------------- buttons

void ScanOutputPageModel::OnScan() {
  const uint32_t status = host_.Status();
  // The button is disabled while the medium moves; a press that arrives then is dropped.
  if (HasStatus(status, StatusBit::MediumMoving)) return;
  // The button does what it shows: "Stop" between the pages of a batch run stops the run
  // (the page scanned last then waits for the user's decision, and the page says so).
  if (ScanStateOf(status) != ScanState::Scanning && controls_[kScan].bitmap == page_bitmaps::kScanStop) {
    host_.SendToFrame(WM_SCAN_STOP);
    OnSetActive();
    return;
  }
  // A resolution typed into the box and not yet taken (the box kept the focus) is taken or
  // refused now, as leaving the box would: the scan never runs at a value other than the one
  // the box shows. A refused one is said, and the scan waits for the user.
  if (ScanStateOf(status) != ScanState::Scanning && controls_[kResolution].selection < 0) {
    if (!OnResolutionKillFocus()) return;
  }
  // A state word outside the three states (3) matches no case and sends nothing.
  switch (ScanStateOf(status)) {
    // Idle sends WM_SCAN_NEW_DOCUMENT and a pending decision sends WM_SCAN_DISCARD_RESTART, each
    // as the wParam of WM_SCAN_BATCH_WAIT.
    case ScanState::Idle: host_.SendToFrame(WM_SCAN_BATCH_WAIT, WM_SCAN_NEW_DOCUMENT); break;
    case ScanState::Scanning: host_.SendToFrame(WM_SCAN_STOP); break;
    case ScanState::DecisionPending: host_.SendToFrame(WM_SCAN_BATCH_WAIT, WM_SCAN_DISCARD_RESTART); break;
  }
}

void ScanOutputPageModel::OnAcceptPage() { host_.SendToFrame(WM_SCAN_ACCEPT_PAGE); }
void ScanOutputPageModel::OnRejectPage() { host_.SendToFrame(WM_SCAN_REJECT_PAGE); }
void ScanOutputPageModel::OnUnloadMedium() { host_.SendToFrame(WM_SCANNER_UNLOAD, 0); }
void ScanOutputPageModel::OnLoadMedium() { host_.SendToFrame(WM_SCANNER_LOAD, 0); }

void ScanOutputPageModel::ToggleBatchScan() {
  // Switching on also sets MediaHandlingByte to 1; switching off leaves it as it is.
  s_.BatchScan = s_.BatchScan ? 0 : 1;
  ControlState& b = controls_[kBatchScan];
  if (s_.BatchScan) {
    s_.MediaHandlingByte = 1;
    b.bitmap = page_bitmaps::kBatchOn;
    b.checked = true;
  } else {
    b.bitmap = page_bitmaps::kBatchOff;
    b.checked = false;
  }
}

void ScanOutputPageModel::OnReportTotals() {
  if (host_.AskYesNo(page_strings::kTotalsQuestion)) host_.WriteTotals(m_);
}

// Returns what SetTextField returns. The callers ignore it and re-read the stored name instead.
bool ScanOutputPageModel::StoreOutputName(const std::string& path) {
  return SetTextField(s_.OutputFileName, path);
}

void ScanOutputPageModel::OnBrowseOutputFile() {
  std::string start = TextField(s_.OutputFileName);
  std::optional<std::string> chosen = host_.BrowseOutputFile(start);
  // A cancelled browse stores the start name again; OnColourModeCloseUp then gives the name the
  // current format's extension.
  StoreOutputName(chosen.value_or(start));
  OnColourModeCloseUp();
}

void ScanOutputPageModel::OnSetupFilename() {
  SplitName parts = SplitFileName(TextField(s_.OutputFileName));
  // Only the name part goes to the dialog; Join puts the folder and the extension back.
  std::optional<std::string> name = host_.RunSetupFilename(parts.name);
  if (name) {
    parts.name = *name;
    StoreOutputName(parts.Join());  // a name too long for the field leaves the old one
    SetEditCaretAtEnd(kFileName, TextField(s_.OutputFileName));
    OnColourModeCloseUp();
  }
}

// ---------------------------------------------------------------- colour mode

void ScanOutputPageModel::OnColourModeCloseUp() {
  ControlState& cm = controls_[kColourMode];
  // The box row becomes the mode number, offset by 3 for grey-only scanners; a row out of range
  // leaves ColourMode as it was.
  if (cm.selection >= 0 && cm.selection < static_cast<int>(cm.items.size()))
    s_.ColourMode = cm.selection + (greyScanner_ ? 3 : 0);
  // NoPadOutput is cleared first, so it reflects only the format chosen now.
  s_.NoPadOutput = 0;
  const int32_t kind = s_.ColourMode;
  const std::string format = ChosenFormatName(s_, kind);
  // The extension is the format name's first three letters: 'tif-packbits' gives 'tif' and
  // 'pdf-g4' gives 'pdf'.
  const std::string ext = format.substr(0, 3);
  // Only 'tif-uncompressed' counts as plain TIFF.
  s_.OutputIsPlainTiff = format == "tif-uncompressed" ? 1 : 0;
  if (FormatNeedsNoPad(kind, format)) s_.NoPadOutput = 1;
  FillOutputFormatBox();

  // Palette modes cannot exceed the maximum resolution with a custom number.
  ControlState& res = controls_[kResolution];
  // Applies in palette modes 1 and 2 with the custom row and ResolutionOption set: the custom
  // number is capped at MaxDpi (at least 1). E.g. 'Custom: 2400 dpi' with MaxDpi 1200 becomes
  // 1200, and a number within range is rewritten in the same form. An unreadable text is left
  // alone.
  if ((kind == 1 || kind == 2) && res.selection == 0 && s_.ResolutionOption) {
    std::optional<int32_t> n = CustomResolutionNumber(res.text, CustomCaption());
    if (n) SetCustomResolution(std::min(*n, std::max(s_.MaxDpi, 1)));
  }

  host_.UpdateToolButtons();

  // The output name gets the format's extension; an unknown extension stays in the name.
  if (!ext.empty()) {
    SplitName parts = SplitFileName(TextField(s_.OutputFileName));
    bool known = false;
    // The old extension's first three letters after the dot are compared, ignoring case, with the
    // first three letters of every format name of kinds 0, 1, 3 and 4.
    if (parts.ext.size() > 1) {
      std::string old = parts.ext.substr(1, 3);
      for (int group : {0, 1, 3, 4}) {
        for (const auto& name : FormatNamesForKind(group)) {
          if (SameLetters(old, name.substr(0, 3))) known = true;
        }
      }
    }
    // An unknown extension stays part of the name: with jpg, 'page.v2' becomes 'page.v2.jpg',
    // while 'page.TIF' becomes 'page.jpg'.
    if (!known) parts.name += parts.ext;
    parts.ext = "." + ext;
    StoreOutputName(parts.Join());
  }
  // The edit shows the stored name afterwards, whether or not storing the new name succeeded.
  SetEditCaretAtEnd(kFileName, TextField(s_.OutputFileName));
  controls_[kSizeAuto].enabled = ScanStateOf(host_.Status()) != ScanState::Scanning;

  // With PaperEndDetection 1, a format other than plain TIFF, or kind 4, 6, 7 or 10, disables
  // automatic size. A page set to automatic size then moves to custom size.
  if (s_.PaperEndDetection == 1 &&
      (!s_.OutputIsPlainTiff || kind == 4 || kind == 6 || kind == 7 || kind == 10)) {
    controls_[kSizeAuto].enabled = false;
    if (s_.SizeMode == 0) OnSizeCustom();
  }
}

// Returns the settings field that holds the chosen format row for the kind's group, or null for
// kinds without a list.
int32_t* ScanOutputPageModel::FormatIndexField(int32_t kind) {
  switch (GroupOf(kind)) {
    case FormatGroup::Colour: return &s_.FormatIndexRgb;
    case FormatGroup::Palette: return &s_.FormatIndexPalette;
    case FormatGroup::Grey: return &s_.FormatIndexGrey;
    case FormatGroup::Bilevel: return &s_.FormatIndexBilevel;
    case FormatGroup::None: return nullptr;
  }
  return nullptr;
}

void ScanOutputPageModel::FillOutputFormatBox() {
  ControlState& box = controls_[kOutputFormat];
  int listId = 0;
  // The language list id follows the group; kinds without a group get neither text nor rows.
  switch (GroupOf(s_.ColourMode)) {
    case FormatGroup::Colour: listId = g_outputFormatListIds.colour; break;
    case FormatGroup::Palette: listId = g_outputFormatListIds.palette; break;
    case FormatGroup::Grey: listId = g_outputFormatListIds.grey; break;
    case FormatGroup::Bilevel: listId = g_outputFormatListIds.bilevel; break;
    case FormatGroup::None: break;
  }
  box.items = FormatDisplayNames(s_.ColourMode, listId ? host_.String(listId) : std::string());
  const int32_t* index = FormatIndexField(s_.ColourMode);
  // The stored row when it is in range, else the first row; -1 only when the box is empty.
  box.selection = -1;
  if (index && *index >= 0 && *index < static_cast<int32_t>(box.items.size()))
    box.selection = *index;
  else if (!box.items.empty())
    box.selection = 0;
}

void ScanOutputPageModel::OnOutputFormatCloseUp() {
  const ControlState& box = controls_[kOutputFormat];
  int32_t* index = FormatIndexField(s_.ColourMode);
  // The row is stored only when it is valid; OnColourModeCloseUp then re-derives the extension and
  // the flags from it.
  if (index && box.selection >= 0 && box.selection < static_cast<int>(box.items.size())) *index = box.selection;
  OnColourModeCloseUp();
}

void ScanOutputPageModel::OnPaperSizeCloseUp() {
  int row = controls_[kPaperSize].selection;
  // A row outside the paper sizes is ignored and the stored index is kept.
  if (row >= 0 && static_cast<size_t>(row) < paperSizes_->size()) s_.PaperSizeIndex = row;
}

void ScanOutputPageModel::OnOrientationCloseUp() {
  int row = controls_[kOrientation].selection;
  // Only row 0 (Portrait) and row 1 (Landscape) are taken.
  if (row == 0 || row == 1) s_.Landscape = row;
}

// ---------------------------------------------------------------- size

void ScanOutputPageModel::OnSizeAuto() {
  s_.SizeMode = 0;
  UpdateSizeControls();
}
void ScanOutputPageModel::OnSizeStandard() {
  s_.SizeMode = 1;
  UpdateSizeControls();
}
void ScanOutputPageModel::OnSizeCustom() {
  s_.SizeMode = 2;
  UpdateSizeControls();
}

void ScanOutputPageModel::ShowSizeEdit(int id, int labelId, bool shown, bool enabled) {
  controls_[id].shown = controls_[labelId].shown = shown;
  controls_[id].enabled = enabled;
}

// SizeMode 0 shows width and length read-only, and 2 lets them be edited when no scan runs. Any
// other value counts as standard size and shows the paper list and the orientation.
void ScanOutputPageModel::UpdateSizeControls() {
  const bool scanning = ScanStateOf(host_.Status()) == ScanState::Scanning;
  controls_[kSizeAuto].checked = s_.SizeMode == 0;
  controls_[kSizeCustom].checked = s_.SizeMode == 2;
  controls_[kSizeStandard].checked = s_.SizeMode != 0 && s_.SizeMode != 2;
  // The offsets stay hidden in every mode.
  ShowSizeEdit(kLeft, kLeftLabel, false, s_.LeftOffsetMode != 0 && !scanning);
  ShowSizeEdit(kTop, kTopLabel, false, !scanning);
  ControlState& paper = controls_[kPaperSize];
  ControlState& orient = controls_[kOrientation];
  if (s_.SizeMode == 0) {
    paper.shown = orient.shown = false;
    ShowSizeEdit(kWidth, kWidthLabel, true, false);
    ShowSizeEdit(kLength, kLengthLabel, true, false);
  } else if (s_.SizeMode == 2) {
    paper.shown = orient.shown = false;
    ShowSizeEdit(kWidth, kWidthLabel, true, !scanning);
    ShowSizeEdit(kLength, kLengthLabel, true, !scanning);
  } else {
    paper.shown = orient.shown = true;
    paper.items.clear();
    for (const auto& w : *paperSizes_) paper.items.push_back(TextField(w.Name));
    // A stored paper index outside the list is reset to 0; with no paper sizes the selection is
    // -1.
    if (s_.PaperSizeIndex < 0 || static_cast<size_t>(s_.PaperSizeIndex) >= paper.items.size())
      s_.PaperSizeIndex = 0;
    paper.selection = paper.items.empty() ? -1 : s_.PaperSizeIndex;
    orient.items = {Str(page_strings::kPortrait), Str(page_strings::kLandscape)};
    orient.selection = s_.Landscape ? 1 : 0;
    ShowSizeEdit(kWidth, kWidthLabel, false, !scanning);
    ShowSizeEdit(kLength, kLengthLabel, false, !scanning);
  }
}

void ScanOutputPageModel::WriteLengthEdit(int id, int32_t value) {
  controls_[id].text = FormatLength(m_.LengthUnit, value, 100);
}

int32_t ScanOutputPageModel::ReadLengthEdit(int id) {
  return ParseLength(controls_[id].text, 100, m_.LengthUnit);
}

void ScanOutputPageModel::OnKillFocusWidth() {
  // Clamped to 100 .. max(MaxWidth, 100). Raising the upper end to 100 keeps it from lying below
  // the lower, which std::clamp requires; e.g. MaxWidth 0 makes every width 100. The edit then
  // shows the clamped value.
  s_.CustomWidth = std::clamp(ReadLengthEdit(kWidth), 100, std::max(s_.MaxWidth, 100));
  WriteLengthEdit(kWidth, s_.CustomWidth);
}

void ScanOutputPageModel::OnKillFocusLength() {
  s_.CustomLength = std::clamp(ReadLengthEdit(kLength), 100, std::max(s_.MaxLength, 100));
  WriteLengthEdit(kLength, s_.CustomLength);
}

void ScanOutputPageModel::OnKillFocusLeftOffset() {
  // The left offset is only capped at MaxWidth; the top offset below is taken as read.
  s_.AreaLeft = std::min(ReadLengthEdit(kLeft), s_.MaxWidth);
  WriteLengthEdit(kLeft, s_.AreaLeft);
}

void ScanOutputPageModel::OnKillFocusTopOffset() {
  s_.AreaTop = ReadLengthEdit(kTop);
  WriteLengthEdit(kTop, s_.AreaTop);
}

void ScanOutputPageModel::ValidateCustomArea() {
  // Only the custom size mode has a width and length to check; both are read back from their edits
  // and clamped.
  if (s_.SizeMode != 2) return;
  OnKillFocusWidth();
  OnKillFocusLength();
}

// ---------------------------------------------------------------- resolution box

void ScanOutputPageModel::SetCustomResolution(int32_t dpi) {
  // Keeps three places in step: box row 0 and its text, the settings' row and text, and the list's
  // custom entry. E.g. 300 gives the row 'Custom: 300 dpi' and the settings text '300 dpi'.
  std::string number = std::to_string(dpi);
  ControlState& res = controls_[kResolution];
  if (res.items.empty()) res.items.push_back({});
  res.items[0] = CustomEntryText(number);
  res.selection = 0;
  res.text = res.items[0];
  s_.ResolutionIndex = 0;
  std::string text = number + " dpi";
  SetTextField(s_.ResolutionText, text);
  auto& list = *resolutions_;
  if (list.empty()) list.push_back({});
  list[0] = text;
}

// The chosen row is not stored here; this only starts the host's resolution timer.
void ScanOutputPageModel::OnResolutionCloseUp() { host_.StartResolutionTimer(); }

void ScanOutputPageModel::SelectResolutionNumber() {
  ControlState& res = controls_[kResolution];
  // No row (text typed into the box) leaves the settings untouched.
  if (res.selection < 0) return;
  s_.ResolutionIndex = res.selection;
  // The value goes with the row: another scanner's list finds it again by its value.
  if (res.selection > 0 && static_cast<size_t>(res.selection) < res.items.size())
    SetTextField(s_.ResolutionText, res.items[static_cast<size_t>(res.selection)]);
  if (res.selection == 0) {
    std::string prefix = CustomCaption() + ": ";
    // Starts after 'caption: ', else after the first blank. Without a blank, find returns npos and
    // npos + 1 wraps to 0, which the next line treats as the whole text.
    size_t from = res.text.compare(0, prefix.size(), prefix) == 0 ? prefix.size() : res.text.find(' ') + 1;
    size_t last = res.text.rfind(' ');
    // E.g. 'Custom: 300 dpi' selects from 8 to 11, the '300'.
    if (from == 0 || last == std::string::npos || last < from) last = res.text.size();
    res.selFrom = static_cast<int>(std::min(from, res.text.size()));
    res.selTo = static_cast<int>(last);
  } else {
    res.selFrom = 0;
    res.selTo = static_cast<int>(res.text.size());
  }
}

void ScanOutputPageModel::OnResolutionEditUpdate() {
  ControlState& res = controls_[kResolution];
  if (res.selection == 0 || res.selection < 0) {
    // Keep only the digits the user typed, between the caption and the unit.
    std::string prefix = CustomCaption() + ": ";
    std::string_view rest = res.text;
    if (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
    size_t last = rest.rfind(' ');
    if (last != std::string_view::npos) rest = rest.substr(0, last);
    std::string digits;
    for (char ch : rest) {
      // At most nine digits are kept, so the number stays below INT32_MAX.
      if (std::isdigit(static_cast<unsigned char>(ch)) && digits.size() < 9) digits += ch;
    }
    // E.g. 'Custom: 3a00 dpi' becomes 'Custom: 300 dpi', with the caret after the digits.
    res.text = prefix + digits + " dpi";
    res.selFrom = res.selTo = static_cast<int>(prefix.size() + digits.size());
  } else if (res.selection < static_cast<int>(res.items.size())) {
    // In a list row, edits are undone by restoring the row's text.
    res.text = res.items[static_cast<size_t>(res.selection)];
  }
}

bool ScanOutputPageModel::OnResolutionKillFocus() {
  ControlState& res = controls_[kResolution];
  // A chosen row needs no check; only typed text (no row) is read.
  if (res.selection >= 0) return true;
  // A number typed into the box is a custom resolution, with or without the custom entry's
  // caption and the unit ("150", "150 dpi", "Custom: 150 dpi").
  std::string prefix = CustomCaption() + ": ";
  std::optional<int32_t> n;
  // Text that begins with the custom caption is read by CustomResolutionNumber; anything else must
  // be a bare number with an optional unit.
  if (res.text.compare(0, prefix.size(), prefix) == 0) {
    n = CustomResolutionNumber(res.text, CustomCaption());
  } else {
    n = TypedResolutionNumber(res.text);
  }
  // Returns the box to the stored row, or to row 0 when that row is outside the box.
  auto restoreRow = [&] {
    int row = s_.ResolutionIndex;
    if (row < 0 || row >= static_cast<int>(res.items.size())) row = 0;
    res.selection = res.items.empty() ? -1 : row;
    if (!res.items.empty()) res.text = res.items[static_cast<size_t>(row)];
  };
  if (!n) {
    // No number: the stored row comes back.
    restoreRow();
    return true;
  }
  const ResolutionBounds b = CustomResolutionBounds(s_);
  // Typed values are checked only against CustomResolutionBounds; a false return keeps OnScan from
  // starting.
  if (*n < b.lower || *n > b.upper) {
    // Refused, with the range the scanner takes; the resolution stays as it was.
    std::string text = host_.String(page_strings::kResolutionOutOfRange);
    // Each '%d' in turn gets the typed value, then the lower bound, then the upper bound; missing
    // placeholders are skipped.
    for (int32_t v : {*n, b.lower, b.upper}) {
      const size_t at = text.find("%d");
      if (at != std::string::npos) text.replace(at, 2, std::to_string(v));
    }
    host_.ShowText(text);
    restoreRow();
    return false;
  }
  // An accepted value becomes the custom row, and the host timer starts as it does for a chosen
  // row.
  SetCustomResolution(*n);
  host_.StartResolutionTimer();
  return true;
}

// ---------------------------------------------------------------- output file name

void ScanOutputPageModel::OnSetFocusFileName() {
  ControlState& c = controls_[kFileName];
  c.selFrom = c.selTo = static_cast<int>(c.text.size());
}

void ScanOutputPageModel::OnKillFocusFileName() {
  SplitName typed = SplitFileName(controls_[kFileName].text);
  SplitName stored = SplitFileName(TextField(s_.OutputFileName));
  // A name typed without a folder goes into the stored name's folder.
  if (typed.folder.empty()) typed.folder = stored.folder;
  std::string folder = typed.folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string full = typed.Join();
  // A refused name keeps the stored one and asks for the focus back. Either way the edit then
  // shows the stored name, so the typed text is replaced.
  if (!FolderIsWritable(folder)) {
    host_.ShowMessage(page_strings::kBadFolder);
    focus_ = kFileName;
  } else if (IsDirectory(full)) {
    host_.ShowMessage(page_strings::kNameIsFolder);
    focus_ = kFileName;
  } else {
    StoreOutputName(full);  // a name too long for the field leaves the stored one
  }
  SetEditCaretAtEnd(kFileName, TextField(s_.OutputFileName));
  // Re-applies the format's extension to whatever name is now stored.
  OnColourModeCloseUp();
}

}  // namespace orb
