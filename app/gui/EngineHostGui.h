// The engine's ways to reach the user, on the wx side: message boxes with the language
// module's texts, and the message pump of long operations on the GUI thread.
#pragma once

#include <functional>

#include "engine/EngineHost.h"

class wxWindow;

namespace orb::gui {

// The message box style of a message's icon.
long IconStyle(MessageIcon icon);

// Installs the notifier and the message pump into the engine host (what other parts have
// installed there, such as the progressive display, is kept).
void InstallEngineHost();

// While a long operation pumps messages, keyboard input is taken away from the windows:
// Esc sets CancelFlag, other keys are dropped. The application's event filter calls this;
// true when the event was consumed.
bool FilterPumpedKey(int eventType, int keyCode);

// A document that could not be opened or scanned into goes before the user reads why: the
// message boxes asked for on the GUI thread while a holder lives wait, and are shown once the
// last holder has gone (GUI thread only).
class HeldMessageBoxes {
 public:
  HeldMessageBoxes();
  ~HeldMessageBoxes();
  HeldMessageBoxes(const HeldMessageBoxes&) = delete;
  HeldMessageBoxes& operator=(const HeldMessageBoxes&) = delete;
};
// Shows the box now (`show` runs), or keeps it while boxes are held.
void ShowOrHoldBox(std::function<void()> show);
// The window a box the program shows belongs to: the innermost modal dialog open now, so
// the box comes above it (and is not disabled by it), or else `fallback`.
wxWindow* BoxParent(wxWindow* fallback);

}  // namespace orb::gui
