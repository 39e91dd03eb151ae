// The save-as dialog's name follows the file type the user picks: picking a type gives
// the name that type's extension, so that the name in the box, which decides what is
// written, always says what the user last asked for. The toolkit's dialog leaves the name
// as it was when the type changes.
#pragma once

#include <wx/filedlg.h>

#include <string>

namespace orb::gui {

class SaveAsTypeFollow {
 public:
  // From now on a change of `dlg`'s type rewrites its name for the type of `kind` at the
  // new position. Made after the dialog and gone before it.
  SaveAsTypeFollow(wxFileDialog& dlg, int kind);
  ~SaveAsTypeFollow();
  SaveAsTypeFollow(const SaveAsTypeFollow&) = delete;
  SaveAsTypeFollow& operator=(const SaveAsTypeFollow&) = delete;

  // The name in the dialog's name box (UTF-8), as typed or as a type change made it;
  // empty when the toolkit does not tell.
  std::string CurrentName() const;

  void TypeChanged();

 private:
  wxFileDialog& m_dlg;
  int m_kind;
  int m_type;  // the type shown, from 0
  unsigned long m_handler = 0;
};

}  // namespace orb::gui
