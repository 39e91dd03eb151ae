// The message boxes the code under test shows, answered as the user would.
#pragma once

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <string>
#include <vector>

namespace orbtest {

// While it lives, every message box is answered with OK and its text kept in order; other
// dialogs are left to run as they would.
class MessageBoxes : public wxModalDialogHook {
 public:
  MessageBoxes() { Register(); }
  ~MessageBoxes() override { Unregister(); }
  std::vector<wxString> texts;
  // The text of the `i`th box, as UTF-8.
  std::string Text(size_t i) const { return texts.at(i).utf8_string(); }

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    if (!box) return wxID_NONE;
    texts.push_back(box->GetMessage());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

}  // namespace orbtest
