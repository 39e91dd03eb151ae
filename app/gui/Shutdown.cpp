#include "app/gui/Shutdown.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>

namespace orb::gui {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;
bool g_sessionEnding = false;  // GUI thread only

void OnSignal(int sig) {
  // Only what a signal handler may do: a flag and one byte into a non-blocking pipe.
  g_signalled = 1;
  const int saved = errno;
  const char c = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
  errno = saved;
}

class PipeReader final : public wxEventLoopSourceHandler {
 public:
  explicit PipeReader(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {}
  void OnReadWaiting() override {
    char buf[64];
    bool any = false;
    while (::read(g_pipe[0], buf, sizeof buf) > 0) any = true;
    if (!any || !m_onSignal) return;
    m_onSignal();
    // Closing the frame leaves its deletion (and the end of the loop) to idle time, and a
    // descriptor's callback is no event that brings idle time: without a wake-up an idle
    // window would end only at the next mouse movement.
    wxWakeUpIdle();
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}

 private:
  std::function<void()> m_onSignal;
};

std::unique_ptr<PipeReader> g_reader;
std::unique_ptr<wxEventLoopSource> g_source;

// The toolkit runs its own message boxes in a loop of its own that wx cannot end; the
// toolkit's call that answers such a dialog is looked up in the loaded toolkit itself.
bool AnswerNativeDialog(wxDialog* dialog) {
  using Response = void (*)(void*, int);
  using TypeOf = unsigned long (*)();
  using IsA = int (*)(void*, unsigned long);
  static const auto response = reinterpret_cast<Response>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
  static const auto dialogType = reinterpret_cast<TypeOf>(::dlsym(RTLD_DEFAULT, "gtk_dialog_get_type"));
  static const auto isA = reinterpret_cast<IsA>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  void* widget = dialog->GetHandle();
  if (!response || !dialogType || !isA || !widget || !isA(widget, dialogType())) return false;
  constexpr int kResponseCancel = -6;  // GTK_RESPONSE_CANCEL
  response(widget, kResponseCancel);
  return true;
}

}  // namespace

ModalDialogs::ModalDialogs() { Register(); }
ModalDialogs::~ModalDialogs() { Unregister(); }

int ModalDialogs::Enter(wxDialog* dialog) {
  if (m_refusing) return wxID_CANCEL;
  m_open.push_back(dialog);
  return wxID_NONE;
}

void ModalDialogs::Exit(wxDialog* dialog) {
  auto it = std::find(m_open.rbegin(), m_open.rend(), dialog);
  if (it != m_open.rend()) m_open.erase(std::next(it).base());
}

void ModalDialogs::CancelAll() {
  // A copy: answering a dialog may take it off the list.
  const std::vector<wxDialog*> open = m_open;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    wxDialog* dialog = *it;
    if (dialog->IsModal()) {
      // Ending a modal dialog ends its loop, which only works while that loop is the one
      // running: the innermost of ours. The ones below follow at the next call.
      dialog->EndModal(wxID_CANCEL);
      return;
    }
    // One of ours already ended, its loop still unwinding: the ones below wait for it.
    if (!AnswerNativeDialog(dialog)) return;
    // The toolkit's own box is answered at once; its loop ends whatever runs above it.
  }
}

ShutdownDriver::ShutdownDriver(ModalDialogs& dialogs, std::function<bool()> safe, std::function<void()> close)
    : m_dialogs(dialogs), m_safe(std::move(safe)), m_close(std::move(close)) {}

void ShutdownDriver::Begin() {
  m_begun = true;
  // Boxes open now are answered Cancel; boxes their callers open on the way out are
  // answered the same without being shown.
  m_dialogs.SetRefusing(true);
  Step();
}

void ShutdownDriver::Step() {
  if (!m_begun || m_closed) return;
  // The frame is closed only from the main loop itself: a dialog's loop or a message pump
  // below would return into windows that no longer exist.
  if (!m_safe()) {
    m_dialogs.CancelAll();
    StartOnce(20);
    return;
  }
  m_closed = true;
  m_close();
}

bool CatchShutdownSignals() {
  // Made once and kept for the life of the process: a handler writing into a closed
  // descriptor could reach a file opened later under its number.
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  bool ok = true;
  for (int sig : kSignals) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
  return ok;
}

bool ShutdownSignalled() { return g_signalled != 0; }

bool InstallShutdownSignals(std::function<void()> onSignal) {
  RemoveShutdownSignals();
  if (!CatchShutdownSignals()) return false;
  g_reader = std::make_unique<PipeReader>(std::move(onSignal));
  // Bytes already in the pipe make it readable: the loop delivers those signals too.
  g_source.reset(wxEventLoopBase::AddSourceForFD(g_pipe[0], g_reader.get(), wxEVENT_SOURCE_INPUT));
  if (!g_source) {
    RemoveShutdownSignals();
    return false;
  }
  return true;
}

void RemoveShutdownSignals() {
  g_source.reset();
  g_reader.reset();
}

bool SessionEnding() { return g_sessionEnding; }
void SetSessionEnding(bool ending) { g_sessionEnding = ending; }

bool SafeToCloseFrame(const ModalDialogs& dialogs) {
  if (dialogs.Open() != 0) return false;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  return loop && loop->IsMain() && !loop->IsYielding();
}

}  // namespace orb::gui
