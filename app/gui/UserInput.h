// Whether the user has done something the program has not yet handled: a key, a click, a
// touch, a window's close. Long work asks it between its looks at the cancel flag.
#pragma once

namespace orb::gui {

// True when a key, a button or a touch, or a request to close a window, waits for the
// program. The display server's other news (a window to paint, a new size, a window
// mapped) does not count: it waits for the next turn by time. Where the display is not X11
// this is any event at all.
bool UserInputWaiting();

}  // namespace orb::gui
