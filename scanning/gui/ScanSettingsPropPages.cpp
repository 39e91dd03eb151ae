/*
 * Shows the general, media handling and extended scan settings pages as panels loaded from the
 * module's templates, each a thin view over its page model. SettingsPageView finds the model's
 * controls by id. Every bound event goes through Run: Pull copies the controls' values into the
 * model's control states, the model's handler runs, then Push writes the states back onto the
 * controls and hides groups left with nothing to show. A Host per page is the model's way out:
 * frame messages, module strings, message boxes, a palette file dialog and the format options
 * runner the program installs. InstallScanSettingsPages registers one factory per page with the
 * sheet, so pages are made whenever a sheet is built.
 */
#include "scanning/gui/ScanSettingsPropPages.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/ResourceIds.h"
#include "common/gui/Resources.h"
#include "common/gui/WndWithToolTip.h"
#include "scanning/gui/ControlBinding.h"
#include "scanning/gui/ScanPropSheet.h"

namespace orb::gui {
namespace {

// A function-local static exists before SetFormatOptionsRunner first assigns it, whatever the
// order of static initialisation; it stays empty until the program installs a runner.
FormatOptionsRunner& OptionsRunner() {
  static FormatOptionsRunner runner;
  return runner;
}

// The models hold UTF-8 std::string; these convert to and from wxString at the toolkit's edge.
wxString W(const std::string& s) { return wxString::FromUTF8(s); }
std::string U(const wxString& s) { return std::string(s.ToUTF8()); }
// Message boxes take the application's display name as their caption, or an empty one when no
// wxApp exists.
wxString Caption() { return wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(); }
const char* const kPaletteFilter = "Palette Files(*.apt)|*.apt";

}  // namespace

// One runner serves every page; installing an empty function makes the options buttons do nothing
// again.
void SetFormatOptionsRunner(FormatOptionsRunner runner) { OptionsRunner() = std::move(runner); }

// The model's only link to the toolkit and the frame. It keeps the page by reference and the page
// owns it through host_, so it never outlives the page.
class SettingsPageView::Host final : public orb::ScanSettingsPageHost {
 public:
  explicit Host(wxWindow& page) : page_(page) {}
  intptr_t SendToFrame(uint32_t msg, uintptr_t w, intptr_t l) override {
    // The frame handle is read atomically at each call, so a frame registered after the page was
    // built is still reached.
    return orb::SendAppMessage(g_hMainFrame.load(), msg, w, l);
  }
  void PostToFrame(uint32_t msg, uintptr_t w, intptr_t l) override {
    (void)orb::PostAppMessage(g_hMainFrame.load(), msg, w, l);
  }
  std::string String(int id) override { return U(Str(id)); }
  void ShowMessage(int id) override { wxMessageBox(Str(id), Caption(), wxOK | wxICON_EXCLAMATION, &page_); }
  std::optional<std::string> BrowsePaletteFile(const std::string& path) override {
    // The dialog opens on `path`: it is the default file name, and SetPath then gives the full
    // path so the dialog starts in its folder. An empty path leaves the choice of folder to the
    // dialog; cancelling yields nullopt.
    wxFileDialog dlg(&page_, wxString(), wxString(), W(path), kPaletteFilter,
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (!path.empty()) dlg.SetPath(W(path));
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    return U(dlg.GetPath());
  }
  void RunFormatOptions(orb::FormatOptionsDialog dialog, int argument) override {
    // With no runner installed the options button does nothing.
    if (OptionsRunner()) OptionsRunner()(&page_, dialog, argument);
  }

 private:
  wxWindow& page_;
};

// The host only stores a reference to this window here; it uses it as a dialog parent after Build
// has created the panel.
SettingsPageView::SettingsPageView(SettingsStore& settings) : settings_(settings) { host_ = std::make_unique<Host>(*this); }

SettingsPageView::~SettingsPageView() {
  // The controls go while the page is whole; their last focus events change nothing.
  pushing_ = true;
  // pushing_ makes Run return at once, so focus events raised while the children go never reach
  // Pull or State: the derived page's model is already destroyed by now and State is pure virtual
  // in this destructor.
  DestroyChildren();
  controls_.clear();
}

// Null for an id the template lacks, because controls_ holds only the controls FindModelControls
// found.
wxWindow* SettingsPageView::ControlWindow(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void SettingsPageView::Build(wxWindow* parent, int templateId, const std::map<int, ControlState>& controls) {
  // A missing template still leaves a created, empty panel; its model controls are then simply
  // absent, and On and OnKillFocus bind nothing for them.
  if (!LoadPanelTemplate(this, parent, templateId)) Create(parent, wxID_ANY);
  controls_ = FindModelControls(this, controls);
  ApplyToolTips(this, settings_.misc.TooltipMode);
}

// The handler is bound on the notebook, so each page of it sees every tab change and acts only
// when the newly selected page is itself; Skip lets the other pages' handlers see the event too.
void SettingsPageView::BindActivation(wxWindow* parent) {
  if (auto* book = dynamic_cast<wxNotebook*>(parent)) {
    book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this, book](wxBookCtrlEvent& e) {
      if (e.GetSelection() >= 0 && book->GetPage(static_cast<size_t>(e.GetSelection())) == this) OnSetActive();
      e.Skip();
    });
  }
}

template <class E>
void SettingsPageView::On(int id, const wxEventTypeTag<E>& type, std::function<void()> f) {
  wxWindow* w = ControlWindow(id);
  if (!w) return;
  w->Bind(type, [this, f](E& e) {
    Run(f);
    e.Skip();
  });
}

// A typed value is taken when the field loses focus and also on Enter; the Enter handler does not
// skip, so that event ends here.
void SettingsPageView::OnKillFocus(int id, std::function<void()> f) {
  wxWindow* w = ControlWindow(id);
  if (!w) return;
  w->Bind(wxEVT_KILL_FOCUS, [this, f](wxFocusEvent& e) {
    Run(f);
    e.Skip();
  });
  w->Bind(wxEVT_TEXT_ENTER, [this, f](wxCommandEvent&) { Run(f); });
}

void SettingsPageView::Pull() {
  // Only controls found in the template are pulled; the model keeps its own state for the rest.
  for (auto& [id, w] : controls_) PullControl(w, State(id));
}

namespace {
// Whether a control of `sizer` shows (spacers do not count: they hold no control).
bool AnyControlShown(wxSizer* sizer) {
  // Nested sizers are searched too, so a group counts as shown when any control at any depth
  // shows.
  for (wxSizerItem* item : sizer->GetChildren()) {
    if (wxWindow* w = item->GetWindow(); w && w->IsShown()) return true;
    if (wxSizer* inner = item->GetSizer(); inner && AnyControlShown(inner)) return true;
  }
  return false;
}

// A group whose controls are all hidden (a scanner family without them) hides its frame
// too: the frame alone would be drawn squeezed to its caption.
void HideEmptyGroups(wxSizer* sizer) {
  if (!sizer) return;
  for (wxSizerItem* item : sizer->GetChildren()) {
    wxSizer* inner = item->GetSizer();
    if (!inner) continue;
    // Inner groups are settled first; an outer group still shows while an inner one holds a shown
    // control, because the inner frame is not an item of the sizer and is never counted itself.
    HideEmptyGroups(inner);
    if (auto* group = dynamic_cast<wxStaticBoxSizer*>(inner)) {
      const bool any = AnyControlShown(group);
      // Show is called only on a change, so repeated pushes do not re-show or re-hide frames.
      if (group->GetStaticBox()->IsShown() != any) group->GetStaticBox()->Show(any);
    }
  }
}
}  // namespace

void SettingsPageView::Push() {
  // While pushing_ is set, events that the programmatic changes raise reach Run and return,
  // instead of pulling half-written values back into the model.
  pushing_ = true;
  for (auto& [id, w] : controls_) PushControl(id, w, State(id));
  pushing_ = false;
  // Pushed states may have shown or hidden controls, so the group frames and then the layout
  // follow them.
  HideEmptyGroups(GetSizer());
  Layout();
}

}  // namespace orb::gui

using orb::gui::SettingsPageView;

// ---- general page ---------------------------------------------------------------------

CGenScanSetPropPage::CGenScanSetPropPage(wxWindow* parent, orb::SettingsStore& settings) : SettingsPageView(settings) {
  using namespace orb::general_ids;
  // The model comes first because Build needs its map of controls to find them in the template.
  model_ = std::make_unique<orb::GeneralPageModel>(*host_, settings.scan, settings.misc);
  Build(parent, kTemplateId, model_->Controls());
  // Four output format boxes and options buttons, whose ids the model derives from the index 0 to
  // 3.
  for (int g = 0; g < 4; ++g) {
    On(orb::GeneralPageModel::FormatBoxOf(g), wxEVT_CHOICE, [this, g] { model_->OnFormatCloseUp(g); });
    On(orb::GeneralPageModel::OptionsButtonOf(g), wxEVT_BUTTON, [this, g] { model_->OnFormatOptions(g); });
  }
  for (int id : {kPalette16File, kPalette16Auto, kPalette256File, kPalette256Auto})
    On(id, wxEVT_RADIOBUTTON, [this, id] { model_->OnPaletteRadio(id); });
  On(kPalette16Browse, wxEVT_BUTTON, [this] { model_->OnBrowsePalette(16); });
  On(kPalette256Browse, wxEVT_BUTTON, [this] { model_->OnBrowsePalette(256); });
  for (int colours : {16, 256}) {
    const int edit = colours == 16 ? kPalette16Edit : kPalette256Edit;
    On(edit, wxEVT_SET_FOCUS, [this, colours] { model_->OnSetFocusPalette(colours); });
    // The model sets refocus to the edit's id to ask for the focus back. The focus is still moving
    // to another control inside this handler, so SetFocus waits with CallAfter; refocus is cleared
    // first so the request is served once.
    OnKillFocus(edit, [this, colours, edit] {
      model_->OnKillFocusPalette(colours);
      if (model_->refocus == edit) {
        model_->refocus = 0;
        if (wxWindow* w = ControlWindow(edit)) w->CallAfter([w] { w->SetFocus(); });
      }
    });
  }
  for (int id : {kHighResRgb, kHighResBilevel, kHighResGrey})
    On(id, wxEVT_CHECKBOX, [this, id] { model_->OnHighRes(id); });
  // The model fills its states before Push shows them, and tab changes are bound only after, so no
  // activation reaches a half-built page.
  model_->OnInitDialog();
  Push();
  BindActivation(parent);
  // The general page also runs OnSetActive once after construction, when the constructor has
  // returned; the other two pages run it only when their tab is chosen.
  CallAfter([this] { OnSetActive(); });
}

void CGenScanSetPropPage::OnSetActive() { Run([this] { model_->OnSetActive(); }); }

// ---- extended page --------------------------------------------------------------------

CGenScanSetExPropPage::CGenScanSetExPropPage(wxWindow* parent, orb::SettingsStore& settings) : SettingsPageView(settings) {
  using namespace orb::extended_ids;
  model_ = std::make_unique<orb::ExtendedPageModel>(*host_, settings.scan, settings.misc);
  Build(parent, kTemplateId, model_->Controls());
  // Every scroll event of the brightness slider reruns the model's brightness handler through Run.
  orb::gui::BindScroll(ControlWindow(kBrightness), [this](wxScrollEvent& e) {
    Run([this] { model_->OnBrightnessScroll(); });
    e.Skip();
  });
  // Each gamma field is taken by the model when it loses focus or on Enter.
  for (int id : {kGammaRed, kGammaGreen, kGammaBlue}) OnKillFocus(id, [this, id] { model_->OnKillFocusGamma(id); });
  for (int id : {kRgbControlOn, kRgbControlOff, kSpecialOn, kSpecialOff})
    On(id, wxEVT_RADIOBUTTON, [this, id] { model_->OnRadio(id); });
  for (int id : {kExtraOption, kLightOnly}) On(id, wxEVT_CHECKBOX, [this, id] { model_->OnCheck(id); });
  On(kCalibrate, wxEVT_BUTTON, [this] { model_->OnCalibrate(); });
  On(kAlign, wxEVT_BUTTON, [this] { model_->OnAlign(); });
  On(kDiagnostics, wxEVT_BUTTON, [this] { model_->OnDiagnostics(); });
  model_->OnInitDialog();
  Push();
  BindActivation(parent);
}

void CGenScanSetExPropPage::OnSetActive() { Run([this] { model_->OnSetActive(); }); }

// ---- media handling page --------------------------------------------------------------

CScanMediaHandlingPropPage::CScanMediaHandlingPropPage(wxWindow* parent, orb::SettingsStore& settings) : SettingsPageView(settings) {
  using namespace orb::media_ids;
  model_ = std::make_unique<orb::MediaPageModel>(*host_, settings.scan, settings.misc);
  Build(parent, kTemplateId, model_->Controls());
  for (int id : {kMediaHandling0, kMediaHandling1, kMediaHandling2})
    On(id, wxEVT_RADIOBUTTON, [this, id] { model_->OnMediaRadio(id); });
  for (int id : {kLeftEdge0, kLeftEdge1, kLeftEdge1Alt})
    On(id, wxEVT_RADIOBUTTON, [this, id] { model_->OnLeftEdgeRadio(id); });
  On(kUnload, wxEVT_CHECKBOX, [this] { model_->OnUnloadClick(); });
  On(kManualTransport, wxEVT_CHECKBOX, [this] { model_->OnManualTransportClick(); });
  On(kVendorOption, wxEVT_CHECKBOX, [this] { model_->OnVendorOptionClick(); });
  for (int id : {kSpeed, kDelay}) {
    orb::gui::BindScroll(ControlWindow(id), [this, id](wxScrollEvent& e) {
      orb::SliderCode code;
      // Scroll events that SliderCodeOf cannot map to a slider code never reach the model; they
      // are only skipped on.
      if (orb::gui::SliderCodeOf(e.GetEventType(), &code)) Run([this, id, code] { model_->OnScroll(id, code); });
      e.Skip();
    });
  }
  OnKillFocus(kStaging, [this] { model_->OnKillFocusStaging(); });
  OnKillFocus(kRunOn, [this] { model_->OnKillFocusRunOn(); });
  // The template's captions, for a scanner found later that does not rename the choices.
  for (int id : {kMediaHandling0, kMediaHandling2})
    if (auto* r = dynamic_cast<wxRadioButton*>(ControlWindow(id))) model_->Control(id).text = orb::gui::U(r->GetLabel());
  // The captions are copied after the handlers are bound and before OnInitDialog, so the model
  // starts from the template's text.
  model_->OnInitDialog();
  Push();
  BindActivation(parent);
}

void CScanMediaHandlingPropPage::OnSetActive() { Run([this] { model_->OnSetActive(); }); }

namespace orb::gui {
// The factories capture `settings` by reference, so it must live as long as any sheet may still be
// built. The scan output page is registered separately by InstallScanOutputPage; a page with no
// factory falls back to the bare template in the sheet.
void InstallScanSettingsPages(SettingsStore& settings) {
  CScanPropSheet::SetPageFactory(CScanPropSheet::kGeneral,
                                 [&settings](wxWindow* parent) -> wxWindow* { return new CGenScanSetPropPage(parent, settings); });
  CScanPropSheet::SetPageFactory(CScanPropSheet::kMedia,
                                 [&settings](wxWindow* parent) -> wxWindow* { return new CScanMediaHandlingPropPage(parent, settings); });
  CScanPropSheet::SetPageFactory(CScanPropSheet::kExtended,
                                 [&settings](wxWindow* parent) -> wxWindow* { return new CGenScanSetExPropPage(parent, settings); });
}
}  // namespace orb::gui
