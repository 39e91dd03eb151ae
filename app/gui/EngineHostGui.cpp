#include "app/gui/EngineHostGui.h"
#include "app/gui/UserInput.h"

#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>

#include <vector>

#include "common/AppGlobals.h"
#include "common/LanguageModule.h"
#include "app/Display.h"
#include "app/MessageText.h"
#include "engine/EngineHost.h"
#include "engine/PumpCadence.h"

namespace orb::gui {
namespace {
int g_boxHolders = 0;  // GUI thread only
std::vector<std::function<void()>> g_heldBoxes;
}  // namespace

long IconStyle(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return wxICON_INFORMATION;
    case MessageIcon::Exclamation: return wxICON_EXCLAMATION;
    case MessageIcon::Error: return wxICON_ERROR;
    case MessageIcon::None: break;
  }
  return 0;
}

namespace {

class WxNotifier final : public INotifier {
 public:
  void ShowMessage(int stringId, MessageIcon icon, const std::vector<MessageArg>& args) override {
    std::string text = FormatMessageText(LoadString(stringId), args);
    if (text.empty()) text = "(message " + std::to_string(stringId) + ")";
    Show(text, g_szAppTitle, icon);
  }
  void ShowText(std::string_view text, std::string_view caption, MessageIcon icon) override {
    Show(std::string(text), std::string(caption), icon);
  }

 private:
  static void Show(const std::string& text, const std::string& caption, MessageIcon icon) {
    wxString t = wxString::FromUTF8(text), c = wxString::FromUTF8(caption.empty() ? g_szAppTitle : caption);
    if (!wxThread::IsMain()) {
      // Message boxes belong to the GUI thread; a worker's message is shown from there.
      wxTheApp->CallAfter([t, c, icon] { wxMessageBox(t, c, wxOK | IconStyle(icon)); });
      return;
    }
    ShowOrHoldBox([t, c, icon] {
      wxMessageBox(t, c, wxOK | IconStyle(icon), BoxParent(wxTheApp ? wxTheApp->GetTopWindow() : nullptr));
    });
  }
};

bool g_pumping = false;  // GUI thread only

// While long work lets the toolkit run, the menus and tool buttons are brought up to date
// at most this often: each update asks every command's handler and measures the bars
// again, and the work asks many times a second.
constexpr long kUpdateUiDuringWorkMs = 500;

class UpdateUiSlowed {
 public:
  UpdateUiSlowed() : saved_(wxUpdateUIEvent::GetUpdateInterval()) {
    if (saved_ >= 0 && saved_ < kUpdateUiDuringWorkMs) wxUpdateUIEvent::SetUpdateInterval(kUpdateUiDuringWorkMs);
  }
  ~UpdateUiSlowed() { wxUpdateUIEvent::SetUpdateInterval(saved_); }
  UpdateUiSlowed(const UpdateUiSlowed&) = delete;
  UpdateUiSlowed& operator=(const UpdateUiSlowed&) = delete;

 private:
  long saved_;
};

// While long work lets the toolkit run, idle events go only to the windows that ask for
// them: a turn would otherwise offer one to each of the frame's several hundred windows,
// every handler table searched, for handlers that all wait for the work to end anyway.
class IdleOnlyWhereAsked {
 public:
  IdleOnlyWhereAsked() : saved_(wxIdleEvent::GetMode()) { wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED); }
  ~IdleOnlyWhereAsked() { wxIdleEvent::SetMode(saved_); }
  IdleOnlyWhereAsked(const IdleOnlyWhereAsked&) = delete;
  IdleOnlyWhereAsked& operator=(const IdleOnlyWhereAsked&) = delete;

 private:
  wxIdleMode saved_;
};

class WxPump final : public IMessagePump {
 public:
  void PumpMessages() override {
    if (!wxThread::IsMain() || !wxTheApp || g_pumping) return;
    if (!cadence_.Due(PumpCadence::Clock::now(), UserInputWaiting)) return;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop) return;
    g_pumping = true;
    {
      UpdateUiSlowed slowed;
      IdleOnlyWhereAsked idle;
      loop->YieldFor(wxEVT_CATEGORY_ALL);
    }
    g_pumping = false;
    cadence_.Ran(PumpCadence::Clock::now());
  }

 private:
  PumpCadence cadence_;
};

}  // namespace

HeldMessageBoxes::HeldMessageBoxes() { ++g_boxHolders; }

HeldMessageBoxes::~HeldMessageBoxes() {
  if (--g_boxHolders > 0) return;
  std::vector<std::function<void()>> boxes = std::move(g_heldBoxes);
  g_heldBoxes.clear();
  for (auto& show : boxes) show();
}

wxWindow* BoxParent(wxWindow* fallback) {
  // Top-level windows are listed in the order they were made: the last modal one shown is
  // the one the user faces.
  wxWindow* innermost = nullptr;
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(w);
    if (dialog && dialog->IsModal() && dialog->IsShown() && !dialog->IsBeingDeleted()) innermost = dialog;
  }
  return innermost ? innermost : fallback;
}

void ShowOrHoldBox(std::function<void()> show) {
  if (g_boxHolders > 0 && wxThread::IsMain()) {
    g_heldBoxes.push_back(std::move(show));
    return;
  }
  show();
}

bool FilterPumpedKey(int eventType, int keyCode) {
  if (!g_pumping) return false;
  if (eventType != wxEVT_KEY_DOWN && eventType != wxEVT_KEY_UP && eventType != wxEVT_CHAR &&
      eventType != wxEVT_CHAR_HOOK)
    return false;
  // The toolkit offers a key press to the frame as a char hook before any window sees its
  // key down, and a char hook taken here is never followed by one: Esc counts in either.
  if ((eventType == wxEVT_CHAR_HOOK || eventType == wxEVT_KEY_DOWN) && keyCode == WXK_ESCAPE) CancelFlag = 1;
  return true;
}

void InstallEngineHost() {
  static WxNotifier notifier;
  static WxPump pump;
  EngineHost host = Host();
  host.notifier = &notifier;
  if (!host.pump) host.pump = &pump;
  SetEngineHost(host);
  // A command kept until the display's passes end runs from the event loop, not from inside
  // the code that started the pass (a view's update deep in a handler).
  SetDisplayPassPoster([](std::function<void()> command) {
    if (wxTheApp) wxTheApp->CallAfter(std::move(command));
  });
}

}  // namespace orb::gui
