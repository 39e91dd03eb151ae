// The save-as dialog and the quality dialog answered as a user answers them, with what
// they showed kept for the test to check.
#pragma once

#include <wx/filedlg.h>
#include <wx/testing.h>

#include <utility>

#include "app/gui/OutputOptionDlgs.h"

namespace orbtest {

// What the user does in the save-as dialog, and where to keep what it showed.
struct SaveAsAnswer {
  wxString path;                     // the name typed
  int type = -1;                     // the type picked in the list, from 0; -1 leaves the one shown
  bool typeAfterName = false;        // picked after typing: the dialog then gives the name its extension
  wxString* proposedName = nullptr;  // the name the dialog proposed
  int* shownType = nullptr;          // the type the dialog showed
  wxString* folder = nullptr;        // the folder it started in
};

// Answers the save-as dialog with Save.
class SaveAsReply : public wxExpectModalBase<wxFileDialog, SaveAsReply> {
 public:
  explicit SaveAsReply(SaveAsAnswer answer) : m_answer(std::move(answer)) {}
  SaveAsReply(const wxString& path, int type) : m_answer{.path = path, .type = type} {}

 protected:
  int OnInvoked(wxFileDialog* dlg) const override {
    if (m_answer.proposedName) *m_answer.proposedName = dlg->GetFilename();
    if (m_answer.shownType) *m_answer.shownType = dlg->GetFilterIndex();
    if (m_answer.folder) *m_answer.folder = dlg->GetDirectory();
    const bool pick = m_answer.type >= 0;
    if (pick && !m_answer.typeAfterName) dlg->SetFilterIndex(m_answer.type);
    dlg->SetPath(m_answer.path);
    if (pick && m_answer.typeAfterName) dlg->SetFilterIndex(m_answer.type);
    return wxID_OK;
  }
  wxString GetDefaultDescription() const override { return "the save-as dialog"; }

 private:
  SaveAsAnswer m_answer;
};

// Answers the quality dialog with OK, at `quality` or at the quality it shows; keeps the
// quality kind it was opened for in `*kind` when given.
class QualityReply : public wxExpectModalBase<CJpegQuality, QualityReply> {
 public:
  static constexpr int kAsShown = -1;
  explicit QualityReply(int quality = kAsShown, int* kind = nullptr) : m_quality(quality), m_kind(kind) {}

 protected:
  int OnInvoked(CJpegQuality* dlg) const override {
    if (m_kind) *m_kind = dlg->kind();
    if (m_quality != kAsShown) dlg->SetQuality(m_quality);
    return wxID_OK;
  }
  wxString GetDefaultDescription() const override { return "the quality dialog"; }

 private:
  int m_quality;
  int* m_kind;
};

}  // namespace orbtest
