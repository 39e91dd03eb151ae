/*
 * Builds the filter tool pages: two-slider pages that preview on the working image
 * (brightness/contrast, white/black point), one-level pages with an actual-size preview
 * (sharpen/blur, noise removal), despeckle, and apply-only pages (invert, mirror). Each page lays
 * out its controls in BuildControls and copies the settings into them in UpdateControls. Slider
 * moves are written straight into the settings through pointers held in the page's Pair or Level.
 * The pair pages redraw the view through the pending filter on every taken move; the preview pages
 * redraw at actual size only while their preview byte is set; the preview, despeckle and
 * apply-only pages apply through ApplyToolToActiveImage on OK.
 */
#include "tools/gui/FilterPages.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include "engine/AppStatus.h"
#include "engine/ImageState.h"
#include "engine/ToolSettings.h"
#include "tools/ApplyPipeline.h"
#include "tools/ToolDocumentHost.h"
#include "tools/ToolPageModels.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolStrings.h"

using namespace orb::tools;

namespace {

// Slider and value-text ids for the pages below; the noise slider has no value text, so its Level
// passes 0 for the text id.
constexpr int kBrightSlider = 1021, kBrightText = 1035, kContrastSlider = 1078, kContrastText = 1026;
constexpr int kWhiteSlider = 1085, kWhiteText = 1086, kBlackSlider = 1087, kBlackText = 1088;
constexpr int kSharpenSlider = 1179, kSharpenText = 1180;
constexpr int kNoiseSlider = 1082;
constexpr int kSpeckSlider = 1183, kSpeckText = 1182;

// Draws the view through the pending filter while the page's guard is held.
void Preview(ToolDocumentHost& host, bool& guard, PendingFilter which) {
  // While the guard is set, OnHScroll puts a moved slider back to the stored value instead of
  // taking a new one, so scroll events that arrive during the redraw change nothing.
  guard = true;
  PreviewPendingFilter(host, which);
  guard = false;
}

}  // namespace

// ----- two sliders previewed on the working image ----------------------------------------

void CSliderPairPage::BuildControls(wxSizer* sizer) {
  AddToggle(sizer);
  for (const Slider& s : m_pair.sliders)
    AddSlider(sizer, s.sliderId, m_pair.low, m_pair.high, s.captionId, s.textId, nullptr);
  AddResetAndApply(sizer);
  ApplyWaitsForPending(m_pair.filter);
}

void CSliderPairPage::UpdateControls() {
  // The settings values are the source: each position is derived from its value through the pair's
  // position function, and the text shows the value itself.
  for (const Slider& s : m_pair.sliders) ShowSlider(s.sliderId, m_pair.position(*s.value), s.textId, *s.value);
  SetToggle(*m_pair.enabled != 0);
  OnEnable();
}

void CSliderPairPage::OnHScroll(int code, int position, int sliderId) {
  const Slider& first = m_pair.sliders[0];
  const Slider& second = m_pair.sliders[1];
  if (sliderId != first.sliderId && sliderId != second.sliderId) return;
  const Slider& s = sliderId == first.sliderId ? first : second;
  // The order rule gets whether the first slider moved and both current positions; a returned
  // position puts the moved slider back there and drops the event, so white stays at or above
  // black on the white/black page.
  if (m_pair.orderRule) {
    if (auto back = m_pair.orderRule(&s == &first, SliderPosition(first.sliderId), SliderPosition(second.sliderId))) {
      SetSliderPosition(sliderId, *back);
      return;
    }
  }
  int32_t& value = *s.value;
  if (m_guard) {
    SetSliderPosition(sliderId, m_pair.position(value));
    return;
  }
  // Codes from kScrollEndScroll up take no value; only the moving codes get past here.
  if (code >= kScrollEndScroll) return;
  const int v = m_pair.valueAt(SliderPosition(sliderId));
  // A position of -1 forces the preview even when the value is unchanged; any other position with
  // an unchanged value returns without redrawing.
  if (position != -1 && v == value) return;
  value = v;
  ShowValue(s.textId, v);
  Preview(Host(), m_guard, m_pair.filter);
}

// The reset values are 0/0 for brightness and contrast and 255/0 for white and black.
void CSliderPairPage::OnReset() {
  for (const Slider& s : m_pair.sliders) *s.value = s.resetValue;
  AfterReset(m_pair.sliders[0].sliderId);
}

// Brightness and contrast: positions 0..200 show -100..100.
CBrightContTools::CBrightContTools(const ToolContext& c)
    : CSliderPairPage(c, Pair{kToolBrightCont,
                              {Slider{kBrightSlider, kBrightText, kStrBrightness, &c.settings.brightCont.Brightness, 0},
                               Slider{kContrastSlider, kContrastText, kStrContrast, &c.settings.brightCont.Contrast, 0}},
                              0, 200, &c.settings.brightCont.enabled, BrightContPosition, BrightContValue, nullptr,
                           PendingFilter::BrightCont}) {}

// White and black point: the positions are the levels, and the white point never goes
// below the black one.
CBWPointTools::CBWPointTools(const ToolContext& c)
    : CSliderPairPage(c, Pair{kToolBWPoint,
                              {Slider{kWhiteSlider, kWhiteText, kStrWhitePoint, &c.settings.bwPoint.White, 255},
                               Slider{kBlackSlider, kBlackText, kStrBlackPoint, &c.settings.bwPoint.Black, 0}},
                              0, 255, &c.settings.bwPoint.enabled, [](int v) { return v; }, [](int p) { return p; },
                           BWPointOrderRule, PendingFilter::BWPoint}) {}

// ----- one level with a preview at actual size (sharpen/blur, noise removal) ------------

CPreviewToolPage::CPreviewToolPage(const ToolContext& context, const Level& level)
    : CToolPage(level.toolId, context), m_level(level) {
  // A preview is never switched on by the settings file.
  *m_level.preview = 0;
}

void CPreviewToolPage::BuildControls(wxSizer* sizer) {
  AddToggle(sizer);
  AddSlider(sizer, m_level.sliderId, m_level.low, m_level.high, m_level.captionId, m_level.textId, nullptr);
  m_preview = AddPreview(sizer);
  m_preview->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnPreview(); });
  // The display switches the preview off when it no longer shows actual size; the check
  // follows the record.
  m_preview->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Check(PreviewByte() != 0); });
  // Hiding the page switches an active preview off (see OnShow).
  Bind(wxEVT_SHOW, &CPreviewToolPage::OnShow, this);
  AddResetAndApply(sizer);
}

void CPreviewToolPage::UpdateControls() {
  const int32_t level = *m_level.level;
  ShowSlider(m_level.sliderId, m_level.position(level), m_level.textId, level);
  SetToggle(*m_level.enabled != 0);
  OnEnable();
}

// Every accepted move stores the level and redraws the preview; unlike the pair page there is no
// unchanged-value check.
void CPreviewToolPage::OnHScroll(int code, int, int sliderId) {
  if (sliderId != m_level.sliderId || !TakesValue(code)) return;
  *m_level.level = m_level.levelAt(SliderPosition(m_level.sliderId));
  // A text id of 0 means the page shows no value text, as on the noise page.
  if (m_level.textId) ShowValue(m_level.textId, *m_level.level);
  RedrawPreview();
}

void CPreviewToolPage::OnReset() {
  *m_level.level = m_level.resetLevel;
  AfterReset(m_level.sliderId);
}

void CPreviewToolPage::OnOK() {
  // Sharpen has an idle level of 0, so OK at level 0 does nothing; noise removal has none, so OK
  // always applies.
  if (m_level.idleLevel && *m_level.level == *m_level.idleLevel) return;
  // The preview byte and its check are cleared before the change reaches the image.
  ClearPreviewCheck();
  ApplyToolToActiveImage(Host(), m_level.plan(*m_level.level), Store().Filters(), Store().TiffTexts());
}

void CPreviewToolPage::OnPreview() {
  // A missing check box counts as unchecked and writes 0.
  PreviewByte() = m_preview && m_preview->GetValue() ? 1 : 0;
  // On, the view is asked for actual size; off, for an ordinary redraw; with no active image
  // nothing is redrawn.
  if (Host().ActiveImage()) Host().UpdateView(PreviewByte() ? kViewHintActualSize : kViewHintRedraw);
}

void CPreviewToolPage::ClearPreviewCheck() {
  PreviewByte() = 0;
  if (m_preview) m_preview->SetValue(false);
}

void CPreviewToolPage::RedrawPreview() {
  // Level changes redraw only while the preview is on.
  if (!PreviewByte()) return;
  if (Host().ActiveImage()) Host().UpdateView(kViewHintActualSize);
}

void CPreviewToolPage::OnShow(wxShowEvent& e) {
  // Skipped so the event still reaches the other handlers.
  e.Skip();
  // Only a hide with the preview on is handled: the check is cleared and OnPreview writes 0 and
  // redraws normally.
  if (!e.IsShown() && PreviewByte() == 1) {
    if (m_preview) m_preview->SetValue(false);
    OnPreview();
  }
}

// Sharpen (positive levels) and blur (negative ones); level 0 changes nothing.
CSharpenTools::CSharpenTools(const ToolContext& c)
    : CPreviewToolPage(c, Level{kToolSharpen, kSharpenSlider, 0, 20, kStrSharpenLevel, kSharpenText,
                             &c.settings.sharpen.Level, &c.settings.sharpen.enabled, &c.settings.sharpen.preview,
                             [](int32_t level) { return SharpenPosition(level); },
                             [](int position) { return static_cast<int32_t>(SharpenLevel(position)); }, 0, 0,
                             [](int32_t level) { return SharpenApply(level); }}) {}

// Noise removal: the window size is the slider's position.
CDescreenTools::CDescreenTools(const ToolContext& c)
    : CPreviewToolPage(c, Level{kToolDescreen, kNoiseSlider, 1, 3, kStrNoiseWindow, 0, &c.settings.noise.Level,
                             &c.settings.noise.enabled, &c.settings.noise.preview,
                             [](int32_t level) { return static_cast<int>(level); },
                             [](int position) { return static_cast<int32_t>(position); }, 1, std::nullopt,
                             [](int32_t) { return NoiseRemovalApply(); }}) {}

// ----- despeckle ------------------------------------------------------------------------

CDespeckleTools::CDespeckleTools(const ToolContext& context) : CToolPage(kToolDespeckle, context) {}

uint8_t* CDespeckleTools::EnabledByte() { return &Store().despeckle.enabled; }

void CDespeckleTools::BuildControls(wxSizer* sizer) {
  // The toggle changes only through the settings file and presets.
  AddToggle(sizer)->GetContainingSizer()->ShowItems(false);
  AddSlider(sizer, kSpeckSlider, 1, 100, kStrSpeckSize, kSpeckText, nullptr);
  AddResetAndApply(sizer);
}

void CDespeckleTools::UpdateControls() {
  // The stored width is replaced by what DespeckleShownWidth returns before it is shown, so the
  // settings hold the width the slider displays.
  Store().despeckle.SpeckWidth = DespeckleShownWidth(Store().despeckle.SpeckWidth);
  // Here the slider position is the width itself, 1..100.
  ShowSlider(kSpeckSlider, Store().despeckle.SpeckWidth, kSpeckText, Store().despeckle.SpeckWidth);
  SetToggle(Store().despeckle.enabled != 0);
  OnEnable();
}

void CDespeckleTools::OnHScroll(int code, int, int sliderId) {
  // Despeckle has no preview: a move only stores and shows the width.
  if (sliderId != kSpeckSlider || code >= kScrollEndScroll) return;
  Store().despeckle.SpeckWidth = SliderPosition(kSpeckSlider);
  ShowValue(kSpeckText, Store().despeckle.SpeckWidth);
}

void CDespeckleTools::OnReset() {
  // Reset puts the width back to 5.
  Store().despeckle.SpeckWidth = 5;
  AfterReset(kSpeckSlider);
}

// The plan is applied whatever the enabled byte holds.
void CDespeckleTools::OnOK() { ApplyToolToActiveImage(Host(), DespeckleApply(), Store().Filters(), Store().TiffTexts()); }

// ----- invert and mirror ----------------------------------------------------------------

CApplyOnlyTools::CApplyOnlyTools(const ToolContext& context, int toolId, uint8_t& enabled, Plan plan)
    : CToolPage(toolId, context), m_enabled(enabled), m_plan(plan) {}

void CApplyOnlyTools::BuildControls(wxSizer* sizer) {
  AddToggle(sizer);
  AddApply(sizer);
}

void CApplyOnlyTools::UpdateControls() {
  // m_enabled refers to the settings byte itself, so the toggle shows the current setting.
  SetToggle(m_enabled != 0);
  OnEnable();
}

void CApplyOnlyTools::OnOK() { ApplyToolToActiveImage(Host(), m_plan(), Store().Filters(), Store().TiffTexts()); }

// The invert page keeps a reference to the settings' enabled byte, so the settings must outlive
// the page.
CInvertTools::CInvertTools(const ToolContext& c) : CApplyOnlyTools(c, kToolInvert, c.settings.invert.enabled, InvertApply) {}

CMirrorTools::CMirrorTools(const ToolContext& c) : CApplyOnlyTools(c, kToolMirror, c.settings.mirror.enabled, MirrorApply) {}
