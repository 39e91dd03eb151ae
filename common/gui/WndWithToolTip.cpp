#include "common/gui/WndWithToolTip.h"

#include <wx/tooltip.h>

#include <set>

#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "common/ToolTipText.h"

namespace orb::gui {

namespace {

// Every window whose children got tips, while it lives: a change of the tooltip mode
// reaches them all at once.
std::set<wxWindow*>& TipParents() {
  static std::set<wxWindow*> parents;
  return parents;
}

void Remember(wxWindow* parent) {
  if (!TipParents().insert(parent).second) return;
  parent->Bind(wxEVT_DESTROY, [parent](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == parent) TipParents().erase(parent);
    e.Skip();
  });
}

}  // namespace

void ReapplyToolTips(int mode) {
  // A copy: applying never adds a parent, but the set must not change under the loop.
  const std::set<wxWindow*> parents = TipParents();
  for (wxWindow* parent : parents) ApplyToolTips(parent, mode);
}

void ApplyToolTips(wxWindow* parent, int mode) {
  Remember(parent);
  for (wxWindow* child : parent->GetChildren()) {
    if (child->IsTopLevel()) continue;
    // Commands past the toolkit's ids carry a moved id; their tips are under the command's.
    int id = orb::res::CommandFromWx(child->GetId());
    if (auto* owner = dynamic_cast<const CWndWithToolTip*>(parent); owner && id > 0) id = owner->ToolTipStringId(id);
    std::string text = orb::ToolTipText(mode, id, [](int i) { return orb::LoadString(i); });
    if (text.empty())
      child->UnsetToolTip();
    else
      child->SetToolTip(wxString::FromUTF8(text));
  }
}

void ConfigureToolTips() {
  wxToolTip::Enable(true);
  wxToolTip::SetAutoPop(orb::kToolTipShowMs);
  // The width limit of the tips is the toolkit's own on this platform.
}

}  // namespace orb::gui

void CWndWithToolTip::RefreshToolTips(int mode) { orb::gui::ApplyToolTips(this, mode); }
