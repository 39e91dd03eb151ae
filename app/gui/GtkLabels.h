// The toolkit's labels keep their text unselected when they take the focus.
#pragma once

namespace orb::gui {

// A message box's text is a selectable label that the toolkit selects whole when it takes
// the focus, so every message was shown highlighted as if about to be typed over. Turns the
// toolkit's select-on-focus setting off for the process; true once it is off.
bool KeepLabelsUnselectedOnFocus();

}  // namespace orb::gui
