/*
 * Turns off the toolkit's label select-on-focus setting for the process.
 */
#include "app/gui/GtkLabels.h"

#include "app/gui/ToolkitSettings.h"

namespace orb::gui {

bool KeepLabelsUnselectedOnFocus() { return SwitchToolkitSettingOff("gtk-label-select-on-focus"); }

}  // namespace orb::gui
