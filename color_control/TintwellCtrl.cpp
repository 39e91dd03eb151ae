/*
 * Implements the classification control: each dispatch call that needs a session first checks
 * Ready (an open dialog, its view and a palette builder), then drives the CMedianCutQuantizer
 * builder, the classification model's tables and the view, and results go back to the advised
 * sinks as events. InitClassify must come first; it makes the view through the injected factory,
 * and only one dialog may exist in the process at a time. RunClassify fills the model's tables
 * from the builder and starts the view's refresh timer, whose OnRefreshTimer finishes the list.
 * OnDialogClosing lets go of the builder, so later calls answer FALSE until the next InitClassify.
 */
#include "color_control/TintwellCtrl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Folders.h"

namespace {

// Target of Latest(): set by each constructor, cleared only by the destructor of the control it
// points at.
CTintwellCtrl* g_latest = nullptr;
// Per thread, so TintwellError reports the last failing call of the calling thread only.
thread_local std::string t_error;
// One classification dialog in the process at a time.
bool g_dialogExists = false;

// Substitutes arg for the first "%s" only; a pattern without one comes back unchanged, e.g.
// Format("Unable to load %s", "a.hlp") gives "Unable to load a.hlp".
std::string Format(const char* pattern, const std::string& arg) {
  std::string out = pattern;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

}  // namespace

// Unknown ids answer an empty string, which TintwellStrings::Get then returns too.
std::string TintwellEnglishString(int id) {
  switch (id) {
    case 1: return "Tintwell Control";
    case 2: return "Tintwell Property Page";
    case 3: return "Index";
    case 4: return "Hue";
    case 5: return "Saturation";
    case 6: return "Count";
    case 7: return "Lightness";
    case 8: return "Merged to %d colors";
    case 200: return "General";
    case 215: return "Color Classification";
    case 221: return "Grid";
    case 222: return "Histogram";
    case 223: return "3D Cube";
    case 260: return "Unmerge";
    case 261: return "* Merge list:";
    case 262: return "Unable to keep the classification settings in %s";
    default: return {};
  }
}

void SetTintwellError(std::string why) { t_error = std::move(why); }
const char* TintwellError() { return t_error.c_str(); }

// A module's string wins unless it is empty, so a module needs only the ids it translates; the
// rest fall back to English.
std::string TintwellStrings::Get(int id) const {
  if (lookup) {
    std::string s = lookup(id);
    if (!s.empty()) return s;
  }
  return TintwellEnglishString(id);
}

CTintwellCtrl::CTintwellCtrl(ViewFactory views, MessageFn message, ModuleLoader loader,
                             std::string moduleFolder, std::string settingsFolder)
    : settingsFolder_(std::move(settingsFolder)), views_(std::move(views)), message_(std::move(message)),
      loader_(std::move(loader)), moduleFolder_(std::move(moduleFolder)) {
  // The model reports palette changes through this sink, so they reach the host as PaletteModified
  // on every advised sink.
  model_.SetPaletteSink([this](const uint8_t* p, uint32_t n, const uint8_t* l) {
    FirePaletteModified(p, n, l);
  });
  g_latest = this;
}

CTintwellCtrl::~CTintwellCtrl() {
  // The plain exports must never reach a control that is gone.
  if (g_latest == this) g_latest = nullptr;
  // Only the control whose dialog is open clears the process-wide flag.
  if (dialogOpen_) g_dialogExists = false;
  sinks_.clear();
  view_.reset();
}

CTintwellCtrl* CTintwellCtrl::Latest() { return g_latest; }

void CTintwellCtrl::Release() { delete this; }

void CTintwellCtrl::Advise(_DTintwellEvents* sink) {
  // Null sinks and sinks already advised are ignored, so each sink gets each event once.
  if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void CTintwellCtrl::Unadvise(_DTintwellEvents* sink) {
  // Removes every entry equal to sink; an unknown sink leaves the list as it is.
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

namespace {

// A parameterless event by its dispatch id; PaletteModified and HueflockDlgClosed carry data
// and have their own calls.
void FireEvent(_DTintwellEvents& sink, int32_t dispid) {
  // Ids not listed here, PaletteModified and HueflockDlgClosed among them, fire nothing.
  switch (dispid) {
    case kEvClick: sink.Click(); break;
    case kEvDisplayUsingRGB: sink.DisplayUsingRGB(); break;
    case kEvDisplayUsingPalette: sink.DisplayUsingPalette(); break;
    case kEvRequestCurrentColor: sink.RequestCurrentColor(); break;
    case kEvCancelRequestCurrentColor: sink.CancelRequestCurrentColor(); break;
    case kEvRequestMergeArea: sink.RequestMergeArea(); break;
    case kEvCancelRequestMergeArea: sink.CancelRequestMergeArea(); break;
    default: break;
  }
}

}  // namespace

void CTintwellCtrl::Fire(int32_t dispid) {
  const auto sinks = sinks_;  // a sink may unadvise itself from its handler
  for (auto* s : sinks) FireEvent(*s, dispid);
}

void CTintwellCtrl::FirePaletteModified(const uint8_t* pal, uint32_t n, const uint8_t* lut) {
  const auto sinks = sinks_;
  for (auto* s : sinks) s->PaletteModified(pal, n, lut);
}

void CTintwellCtrl::LoadLanguageModule() {
  strings_ = {};
  // Language 9 uses the built-in English strings, which the reset above already selected.
  if (language_ == 9) return;
  // E.g. language 7 reads Lang7_ColorClass.xrs from the module folder.
  const std::string name = "Lang" + std::to_string(language_) + "_ColorClass.xrs";
  const std::string path = orb::JoinPath(moduleFolder_, name);
  TintwellStrings loaded;
  // strings_ changes only on success; a missing loader or a failed load keeps English and, when a
  // message function was given, tells the user.
  if (loader_ && loader_(path, loaded)) {
    strings_ = loaded;
  } else if (message_) {
    message_(Format("Unable to load language resource %s, defaulting to English", name));
  }
}

TwBool CTintwellCtrl::InitClassify() {
  SetTintwellError({});
  // Refused while any control in the process has its dialog open.
  if (g_dialogExists) {
    SetTintwellError("a classification dialog is open already");
    return kTwFalse;
  }
  view_.reset();  // a dialog object left from an earlier session
  LoadLanguageModule();
  // Without a view factory view_ stays null and Create is never called, so the session fails
  // below.
  if (views_) view_ = views_(*this);
  dialogOpen_ = view_ && view_->Create();
  // Keeps a more specific reason the view set while failing, and only otherwise supplies this
  // general one.
  if (!dialogOpen_ && !*TintwellError()) SetTintwellError("the classification dialog could not be made");
  g_dialogExists = dialogOpen_;
  if (dialogOpen_) {
    // A fresh builder each session, so pixels gathered in an earlier session are not carried over.
    builder_ = std::make_unique<CMedianCutQuantizer>(24);
    model_.ResetList();
  } else {
    view_.reset();
  }
  auto& t = model_.Tables();
  // The counts are cleared whether or not the dialog opened.
  t.colorCount = t.activeCount = t.requestedCount = 0;
  return dialogOpen_ ? kTwTrue : kTwFalse;
}

std::array<uint8_t, 768> CTintwellCtrl::GetPalette() {
  // The control's palette is overwritten with a grey ramp and that ramp is returned: the
  // classified palette reaches the host through PaletteModified only.
  auto& pal = model_.Tables().palette;
  for (int k = 0; k < 256; ++k) pal[3 * k] = pal[3 * k + 1] = pal[3 * k + 2] = uint8_t(k);
  return pal;
}

TwBool CTintwellCtrl::SetPalette(const uint8_t* pPal) {
  // pPal must hold 768 bytes, 256 entries of R, G, B.
  if (!Ready() || !pPal) return kTwFalse;
  std::copy(pPal, pPal + 768, model_.Tables().palette.begin());
  model_.FillFromPalette();
  model_.Sort();
  view_->Redraw();
  // Only the first palette of a session shows the dialog and fires DisplayUsingPalette; later ones
  // just redraw.
  if (!view_->IsShown()) {
    view_->Show();
    Fire(kEvDisplayUsingPalette);
  }
  return kTwTrue;
}

TwBool CTintwellCtrl::SetNumberOfColors(int16_t sNbr) {
  if (!Ready()) return kTwFalse;
  auto& t = model_.Tables();
  // Sets the requested and current counts alike, and the slider gets max = pos = sNbr, e.g. 16
  // puts the thumb at the top of a 1..16 range.
  t.requestedCount = t.colorCount = sNbr;
  view_->SetCountRange(sNbr, sNbr);
  return kTwTrue;
}

TwBool CTintwellCtrl::BuildHistogram(const uint8_t* pLines, int32_t lLineWid, int32_t lLines) {
  if (!Ready()) return kTwFalse;
  // Pixels go into the builder's histogram and are classified only by RunClassify or Reclassify.
  builder_->AddPixels(pLines, lLineWid, lLines);
  return kTwTrue;
}

TwBool CTintwellCtrl::SetCursorToSelectCurrentColor() {
  // Needs no session: with no view it does nothing and still answers TRUE, as does
  // SetCursorToAreaMerge.
  if (view_) view_->SetPickCursor(205);
  return kTwTrue;
}

TwBool CTintwellCtrl::SetCursorToAreaMerge() {
  if (view_) view_->SetPickCursor(204);
  return kTwTrue;
}

TwBool CTintwellCtrl::SetCurrentColor(uint8_t bPalIdx) {
  if (!Ready()) return kTwFalse;
  // A negative answer leaves the current colour as it is, and the call still answers TRUE.
  const int rep = model_.RepresentativeOf(bPalIdx);
  if (rep >= 0) view_->MakeCurrent(rep);
  return kTwTrue;
}

TwBool CTintwellCtrl::MergeAreaToCurrentColor(const uint32_t* pArrMergeIdx) {
  if (!Ready() || !pArrMergeIdx) return kTwFalse;
  model_.MergeAreaIntoCurrent(pArrMergeIdx);
  // The view follows the model's current position after the merge.
  view_->MakeCurrent(model_.Current());
  view_->Redraw();
  return kTwTrue;
}

TwBool CTintwellCtrl::RunClassify(TwBool fEdit) {
  if (!Ready()) return kTwFalse;
  auto& t = model_.Tables();
  // fEdit keeps the tables already in the model and only disables classifying; otherwise the
  // builder classifies the gathered pixels to requestedCount colours, filling colorCount, lut,
  // palette and counts, and SetPalette loads the result into the list.
  if (fEdit) {
    view_->EnableClassify(false);
  } else {
    t.counts.fill(0);
    builder_->Run(t.requestedCount, &t.colorCount, t.lut.data(), t.palette.data(), t.counts.data());
    SetPalette(t.palette.data());
  }
  // baseLut is taken in both branches, as the lut stands right after classifying.
  t.baseLut = t.lut;
  t.requestedCount = t.activeCount = t.colorCount;
  model_.MarkUnusedFrom(t.colorCount);
  view_->SetCountRange(t.colorCount, t.colorCount);
  // max keeps a negative colorCount from turning into a huge unsigned count.
  FirePaletteModified(t.palette.data(), uint32_t(std::max(0, t.colorCount)), t.lut.data());
  // OnRefreshTimer finishes the list when the timer fires.
  view_->StartRefreshTimer();
  return kTwTrue;
}

TwBool CTintwellCtrl::SetScannerLut(const uint8_t* pLut) {
  // Needs no session; pLut must hold 65536 bytes, one palette index per 5-6-5 cell.
  if (!pLut) return kTwFalse;
  std::copy(pLut, pLut + 65536, model_.Tables().lut.begin());
  return kTwTrue;
}

TwBool CTintwellCtrl::SetLanguageAndHelpPath(uint16_t usLanguageID, const char* pszHelpPath) {
  SetTintwellError({});
  // The language is kept even when the help file is missing; it picks the module at the next
  // InitClassify.
  language_ = usLanguageID;
  // A null path means an empty folder.
  const std::string folder = pszHelpPath ? pszHelpPath : "";
  helpFile_ = orb::JoinPath(folder, "Tintwell" + std::to_string(usLanguageID) + ".hlp");
  helpNotice_.clear();
  // Showing help only reads the file: a read-only help file is fine. A missing one is
  // told by the dialog when help is asked for; here, in a call a host may make with no one
  // to answer a box, it is the answer FALSE.
  if (::access(helpFile_.c_str(), R_OK) != 0) {
    helpNotice_ = Format("Unable to load %s, defaulting to English help file", helpFile_);
    SetTintwellError(helpNotice_);
    // The fallback's existence is not checked; helpNotice_ stays for the dialog to show when help
    // is asked for.
    helpFile_ = orb::JoinPath(folder, "Tintwell9.hlp");
    return kTwFalse;
  }
  return kTwTrue;
}

bool CTintwellCtrl::Reclassify(int requested) {
  // False when no session is ready or the model refuses the count; the slider is then left
  // untouched.
  if (!Ready() || !model_.Reclassify(*builder_, requested)) return false;
  const auto& t = model_.Tables();
  view_->SetCountRange(t.colorCount, t.colorCount);
  return true;
}

void CTintwellCtrl::OnRefreshTimer() {
  if (!Ready()) return;
  model_.SortAndRebuild();
  model_.ApplyReplacement();
  model_.Report();
  // The current colour becomes the list position of palette index 0, or position 0 when it has
  // none.
  view_->MakeCurrent(std::max(0, model_.RepresentativeOf(0)));
  view_->Redraw();
}

void CTintwellCtrl::OnDialogClosing(uint32_t state) {
  // Resetting builder_ below makes Ready false, so control calls answer FALSE from here until the
  // next InitClassify, though dialogOpen_ stays true until OnDialogDestroyed.
  model_.WithdrawReplacement();
  model_.Report();
  Fire(kEvCancelRequestMergeArea);
  Fire(kEvCancelRequestCurrentColor);
  builder_.reset();
  // Iterates a copy, so a sink may unadvise itself from HueflockDlgClosed.
  for (auto* s : std::vector<_DTintwellEvents*>(sinks_)) s->HueflockDlgClosed(state);
  model_.ClearUndo();
}

void CTintwellCtrl::OnDialogDestroyed() {
  // Clears the process-wide flag only when this control held it, letting a new InitClassify
  // proceed.
  if (dialogOpen_) g_dialogExists = false;
  dialogOpen_ = false;
}
