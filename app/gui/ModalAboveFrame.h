// A modal dialog stays above the window it belongs to and is centred on it.
#pragma once

#include <wx/modalhook.h>
#include <wx/weakref.h>

#include <vector>

class wxActivateEvent;
class wxDialog;
class wxSizeEvent;
class wxWindow;

namespace orb::gui {

// A window manager that maps the main frame after a dialog of the frame's start (the About
// box) gives the frame the focus and raises it over the dialog: the program looked frozen
// behind an unseen modal box, which had been centred on the frame before the frame had its
// size. While one of our modal dialogs is open, its owner taking the focus hands it back to
// the dialog, and the owner's size change centres the dialog again.
class ModalAboveFrame final : public wxModalDialogHook {
 public:
  ModalAboveFrame();
  ~ModalAboveFrame() override;

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  // Weak: a dialog another hook answered without showing never comes to Exit.
  struct Open {
    wxWeakRef<wxDialog> dialog;
    wxWeakRef<wxWindow> owner;
  };
  void OnOwnerActivate(wxActivateEvent& e);
  void OnOwnerSize(wxSizeEvent& e);
  wxDialog* InnermostOf(wxWindow* owner) const;
  void Watch(wxWindow* owner, bool on);
  std::vector<Open> m_open;
};

}  // namespace orb::gui
