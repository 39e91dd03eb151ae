// Ending the program when the session asks (SIGTERM, SIGINT, SIGHUP): the signal reaches the
// GUI thread at once through a pipe the event loop watches, every open modal dialog and
// message box is answered Cancel, and only when no dialog's loop is left on the stack is the
// frame closed, so that nothing is destroyed under a box that is still being answered.
#pragma once

#include <wx/modalhook.h>
#include <wx/timer.h>

#include <functional>
#include <vector>

class wxDialog;

namespace orb::gui {

// Keeps the modal dialogs and message boxes that are open, innermost last. While refusing,
// every dialog about to open is answered Cancel without being shown.
class ModalDialogs final : public wxModalDialogHook {
 public:
  ModalDialogs();
  ~ModalDialogs() override;
  size_t Open() const { return m_open.size(); }
  // Answers Cancel to the open dialogs, innermost first; each returns when the loop that
  // shows it next runs. A dialog of the toolkit's own (a message box run by GTK) is answered
  // at once wherever it stands; of our modal dialogs only the innermost, whose loop is the
  // one running: a loop below it cannot be ended before it runs again (the toolkit ignores
  // the request and the dialog would go on running hidden), so call again until none is left.
  void CancelAll();
  void SetRefusing(bool refusing) { m_refusing = refusing; }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  std::vector<wxDialog*> m_open;
  bool m_refusing = false;
};

// Ends the session's way out: every box is answered Cancel (and boxes opened meanwhile are
// refused), one modal loop at a time, innermost first, then `close` runs once no dialog's
// loop is left on the stack (`safe` says so; SafeToCloseFrame in the program).
class ShutdownDriver final : public wxTimer {
 public:
  ShutdownDriver(ModalDialogs& dialogs, std::function<bool()> safe, std::function<void()> close);
  void Begin();
  // One step: answers what can be answered now, closes when safe, else looks again soon.
  void Step();

 private:
  void Notify() override { Step(); }
  ModalDialogs& m_dialogs;
  std::function<bool()> m_safe;
  std::function<void()> m_close;
  bool m_begun = false;
  bool m_closed = false;
};

// Catches the shutdown signals from the program's first moment (the first thing main does):
// a signal is noted in a pipe, never ends the process by the default action, and is acted
// on once InstallShutdownSignals watches the pipe and an event loop runs. False when the
// pipe or a handler could not be set.
bool CatchShutdownSignals();
// Whether a shutdown signal has come (for start-up steps that run no event loop).
bool ShutdownSignalled();
// Routes the shutdown signals, those noted before included, to `onSignal`, run on the GUI
// thread from the event loop (also while a modal dialog's loop runs). False when the pipe
// or a handler could not be set.
bool InstallShutdownSignals(std::function<void()> onSignal);
// Stops routing them; they stay caught (an end signal during the exit's saving is ignored).
void RemoveShutdownSignals();

// Whether the session's end has begun (an end signal came). Nobody is left to answer a
// question: a document closes unasked and unsaved (its file stays as it was), without
// handing its file to the outside programs, and a batch takes no further file.
bool SessionEnding();
void SetSessionEnding(bool ending);

// Whether the GUI thread is at a point where the frame may be closed: no modal dialog open,
// the main loop running, no message pump (a decode or scan yielding) under way.
bool SafeToCloseFrame(const ModalDialogs& dialogs);

}  // namespace orb::gui
