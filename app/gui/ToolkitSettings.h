// The toolkit's own process-wide settings, switched by the program.
#pragma once

namespace orb::gui {

// Turns the toolkit's boolean setting `name` off for the process; true once it reads off.
bool SwitchToolkitSettingOff(const char* name);

}  // namespace orb::gui
