/*
 * The manual stitch dialog window: it loads its template, or falls back to a bare OK/Cancel
 * dialog, then maps the model's control ids to windows. Scroll, button, close and 250 ms timer
 * events all go through Run, which pulls control values into the ManualStitchModel, calls the
 * handler and pushes the model's state back. A file-scope pointer tracks the one open dialog, so
 * Show raises it instead of making another. The image-access callbacks are process-wide and reach
 * the model through the Host adapter.
 */
#include "scanning/gui/ManualStitchDlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/gui/Resources.h"
#include "common/gui/WndWithToolTip.h"
#include "scanning/gui/ControlBinding.h"

using namespace orb::stitch_ids;

namespace {
// The open dialog; whichever of Tick, CloseDialog or the destructor ends it first clears it.
CManualStitchDlg* g_dialog = nullptr;
// A function-local static, so callbacks installed by SetImageAccess exist before the first dialog
// and outlive each one.
CManualStitchDlg::ImageAccess& Access() {
  static CManualStitchDlg::ImageAccess access;
  return access;
}
}  // namespace

class CManualStitchDlg::Host final : public orb::ManualStitchHost {
 public:
  intptr_t SendToFrame(uint32_t msg, uintptr_t w, intptr_t l) override {
    return orb::SendAppMessage(g_hMainFrame.load(), msg, w, l);
  }
  // False when no size callback is installed, so the model then sees no active image.
  bool ActiveImage(int32_t* w, int32_t* h, int32_t* cw, int32_t* ch) override {
    return Access().size && Access().size(w, h, cw, ch);
  }
  void ShowRegion(const orb::Rect& r) override {
    if (Access().showRegion) Access().showRegion(r);
  }
  void RefreshOutputPage() override {
    if (Access().refreshOutputPage) Access().refreshOutputPage();
  }
};

void CManualStitchDlg::SetImageAccess(ImageAccess access) { Access() = std::move(access); }

CManualStitchDlg* CManualStitchDlg::Current() { return g_dialog; }

CManualStitchDlg* CManualStitchDlg::Show(wxWindow* parent, CTrennic& scanner, orb::SettingsStore& settings) {
  if (g_dialog) {
    g_dialog->Raise();
    return g_dialog;
  }
  // No owner here: the window is freed through Destroy in Tick or CloseDialog, and the constructor
  // has already set g_dialog.
  auto* dlg = new CManualStitchDlg(parent, scanner, settings);
  dlg->wxDialog::Show();
  return dlg;
}

CManualStitchDlg::CManualStitchDlg(wxWindow* parent, CTrennic& scanner, orb::SettingsStore& settings)
    : m_timer(this) {
  g_dialog = this;
  m_host = std::make_unique<Host>();
  m_model = std::make_unique<orb::ManualStitchModel>(scanner, *m_host, settings.scan, settings.misc);
  if (!orb::gui::LoadDialogTemplate(this, parent, kTemplateId)) {
    // A module without the template: a bare dialog that can still be closed.
    Create(parent, wxID_ANY, wxString::FromUTF8(g_szAppTitle));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALL, 8);
    SetSizerAndFit(sizer);
  }
  m_controls = orb::gui::FindModelControls(this, m_model->Controls());
  // OK is found by its stock id and added under kOk, so Push and Pull treat it like the model's
  // controls.
  if (wxWindow* ok = FindWindow(wxID_OK)) m_controls[kOk] = ok;
  orb::gui::ApplyToolTips(this, settings.misc.TooltipMode);

  for (int k = 0; k < 5; ++k) {
    for (int id : {kFrontBack[k], kStitch[k]}) {
      orb::gui::BindScroll(ControlWindow(id), [this, id](wxScrollEvent& e) {
        orb::SliderCode code;
        if (orb::gui::SliderCodeOf(e.GetEventType(), &code)) Run([this, id, code] { m_model->OnScroll(id, code); });
        e.Skip();
      });
    }
  }
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    const int id = e.GetId();
    // OK and Cancel both go through CloseDialog, so the model can hold the close while a test scan
    // stops.
    if (id == wxID_OK || id == wxID_CANCEL) return CloseDialog();
    if (id == kTestScan) return Run([this] { m_model->OnTestScan(); });
    if (id == kStop) return Run([this] { m_model->OnStop(); });
    if (id == kRevert) return Run([this] { m_model->Revert(); });
    for (int z = 0; z < 4; ++z)
      if (id == kZoom[z]) return Run([this, z] { m_model->OnZoom(z + 1); });
    e.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { CloseDialog(); });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); }, m_timer.GetId());

  m_model->OnInitDialog();
  Push();
  // Hidden seam groups narrow the dialog to what is shown.
  Fit();
  m_timer.Start(250);
}

CManualStitchDlg::~CManualStitchDlg() {
  m_timer.Stop();
  if (g_dialog == this) g_dialog = nullptr;
  // Run returns early while m_pushing is set, so no event fired during teardown reaches the model.
  m_pushing = true;
}

wxWindow* CManualStitchDlg::ControlWindow(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

void CManualStitchDlg::Pull() {
  for (auto& [id, w] : m_controls) orb::gui::PullControl(w, m_model->Control(id));
}

void CManualStitchDlg::Push() {
  // Setting a control can fire its events; the flag makes Run drop them, so the model is not
  // re-entered by its own push.
  m_pushing = true;
  for (auto& [id, w] : m_controls) {
    orb::ControlState c = m_model->Control(id);
    // Value texts and labels are shown as the model says, even "0".
    orb::gui::PushControl(id, w, c);
  }
  m_pushing = false;
  Layout();
}

template <class F>
void CManualStitchDlg::Run(F handler) {
  if (m_pushing || m_closing) return;
  Pull();
  handler();
  Push();
}

void CManualStitchDlg::Tick() {
  if (m_closing) return;
  bool closeNow = false;
  // The tick goes through Run, so whatever the model changed on the timer is pushed to the
  // controls; true asks for the close.
  Run([&] { closeNow = m_model->OnTimer(); });
  if (closeNow) {
    m_closing = true;
    m_timer.Stop();
    if (g_dialog == this) g_dialog = nullptr;
    Destroy();
  }
}

void CManualStitchDlg::CloseDialog() {
  if (m_closing) return;
  bool goNow = false;
  Run([&] { goNow = m_model->OnClose(); });
  if (!goNow) return;  // the test scan is being stopped; the timer finishes the close
  // Set before Destroy, which defers the deletion: any tick or event arriving meanwhile returns at
  // the m_closing checks.
  m_closing = true;
  m_timer.Stop();
  if (g_dialog == this) g_dialog = nullptr;
  Destroy();
}
