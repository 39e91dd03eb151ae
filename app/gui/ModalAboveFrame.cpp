#include "app/gui/ModalAboveFrame.h"

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace orb::gui {

ModalAboveFrame::ModalAboveFrame() { Register(); }

ModalAboveFrame::~ModalAboveFrame() {
  for (const Open& o : m_open) Watch(o.owner.get(), false);
  Unregister();
}

int ModalAboveFrame::Enter(wxDialog* dialog) {
  // The toolkit's own message boxes are placed by the toolkit over their parent.
  if (!dialog || dynamic_cast<wxMessageDialogBase*>(dialog) || !dialog->GetHandle()) return wxID_NONE;
  wxWindow* owner = dialog->GetParent() ? wxGetTopLevelParent(dialog->GetParent()) : nullptr;
  if (!owner || !owner->IsShown()) return wxID_NONE;
  dialog->CentreOnParent();
  m_open.push_back({dialog, owner});
  Watch(owner, true);
  // The toolkit gives the box its final size (its frame, its fonts) only once it is shown:
  // it is centred again on every size it takes, and once it stands.
  dialog->Bind(wxEVT_SIZE, &ModalAboveFrame::OnOwnerSize, this);
  wxWeakRef<wxDialog> ref(dialog);
  dialog->CallAfter([ref] {
    if (ref && ref->IsShown()) ref->CentreOnParent();
  });
  return wxID_NONE;
}

void ModalAboveFrame::Exit(wxDialog* dialog) {
  auto it = std::find_if(m_open.rbegin(), m_open.rend(), [dialog](const Open& o) { return o.dialog.get() == dialog; });
  if (it == m_open.rend()) return;
  wxWindow* owner = it->owner.get();
  dialog->Unbind(wxEVT_SIZE, &ModalAboveFrame::OnOwnerSize, this);
  m_open.erase(std::next(it).base());
  Watch(owner, false);
}

void ModalAboveFrame::Watch(wxWindow* owner, bool on) {
  // One binding per open dialog: each Exit takes away its own.
  if (!owner) return;
  if (on) {
    owner->Bind(wxEVT_ACTIVATE, &ModalAboveFrame::OnOwnerActivate, this);
    owner->Bind(wxEVT_SIZE, &ModalAboveFrame::OnOwnerSize, this);
  } else {
    owner->Unbind(wxEVT_ACTIVATE, &ModalAboveFrame::OnOwnerActivate, this);
    owner->Unbind(wxEVT_SIZE, &ModalAboveFrame::OnOwnerSize, this);
  }
}

wxDialog* ModalAboveFrame::InnermostOf(wxWindow* owner) const {
  for (auto it = m_open.rbegin(); it != m_open.rend(); ++it)
    if (it->owner.get() == owner && it->dialog && it->dialog->IsShown()) return it->dialog.get();
  return nullptr;
}

void ModalAboveFrame::OnOwnerActivate(wxActivateEvent& e) {
  e.Skip();
  if (!e.GetActive()) return;
  wxDialog* dialog = InnermostOf(dynamic_cast<wxWindow*>(e.GetEventObject()));
  if (!dialog) return;
  // After the activation has been handled: the window manager has finished raising the
  // owner by then.
  wxWeakRef<wxDialog> ref(dialog);
  dialog->CallAfter([ref] {
    if (ref && ref->IsShown()) ref->Raise();
  });
}

void ModalAboveFrame::OnOwnerSize(wxSizeEvent& e) {
  e.Skip();
  auto* window = dynamic_cast<wxWindow*>(e.GetEventObject());
  if (auto* own = dynamic_cast<wxDialog*>(window); own && own->IsShown()) {
    own->CentreOnParent();
    return;
  }
  if (wxDialog* dialog = InnermostOf(window)) dialog->CentreOnParent();
}

}  // namespace orb::gui
