// Windows whose child controls show the tooltip rule's texts: the language module's string
// whose id is the control's id, cut to its first line or shown whole by the tooltip mode
// (the program settings' TooltipMode, handed in by the caller), the general tip 33008 for a control without a text.
#pragma once

#include <wx/panel.h>

namespace orb::gui {

// Gives every direct child of `parent` with a real control id its tip under `mode`
// (removes the tips in mode 0). Hidden controls get theirs too and show it once visible;
// disabled controls keep theirs.
void ApplyToolTips(wxWindow* parent, int mode);
// Gives the tips again under `mode` to every window that got them and still lives (the
// tooltip mode changed).
void ReapplyToolTips(int mode);
// The tooltip settings of the whole program: how long tips stay and how wide they get.
void ConfigureToolTips();

}  // namespace orb::gui

// A panel that applies the tooltip rule to its children, again whenever the tooltip
// mode changes (RefreshToolTips, given the mode by whoever holds the settings).
class CWndWithToolTip : public wxPanel {
 public:
  CWndWithToolTip() = default;
  CWndWithToolTip(wxWindow* parent, wxWindowID id = wxID_ANY) : wxPanel(parent, id) {}
  void RefreshToolTips(int mode);
  // The string whose text is the tip of child control `controlId`: the control's id, unless
  // the window gives that control a text of its own (an id that other windows use for
  // another control, such as 1019 for browse buttons).
  virtual int ToolTipStringId(int controlId) const { return controlId; }
};
