/*
 * Turns the toolkit's animation setting off once per process and keeps whether it took.
 */
#include "app/gui/ToolkitAnimations.h"

#include "app/gui/ToolkitSettings.h"

namespace orb::gui {

bool StopToolkitAnimations() {
  static const bool stopped = SwitchToolkitSettingOff("gtk-enable-animations");
  return stopped;
}

}  // namespace orb::gui
