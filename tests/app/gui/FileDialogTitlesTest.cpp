// The Open dialog has the module's title and the image filter of the open command.
#include <gtest/gtest.h>
#include <wx/docview.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/testing.h>

#include "app/gui/FileOpen.h"
#include "common/LanguageModule.h"

namespace {

// Expectation for wxTEST_DIALOG: it takes the file dialog the open command shows, copies its
// message and wildcard out through the two pointers, and answers Cancel so no file is chosen.
class FileDialogSeen : public wxExpectModalBase<wxFileDialog, FileDialogSeen> {
 public:
  FileDialogSeen(wxString* title, wxString* filter) : m_title(title), m_filter(filter) {}

 protected:
  int OnInvoked(wxFileDialog* dlg) const override {
    *m_title = dlg->GetMessage();
    *m_filter = dlg->GetWildcard();
    return wxID_CANCEL;
  }
  wxString GetDefaultDescription() const override { return "open dialog"; }

 private:
  wxString* m_title;
  wxString* m_filter;
};

TEST(FileDialogs, OpenHasItsTitleAndFilter) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "open");
  wxDocManager manager;
  orb::OwnSettingsStore settings;
  wxString title, filter;
  wxTEST_DIALOG(orb::gui::OnFileOpen(&manager, frame, settings), FileDialogSeen(&title, &filter));
  // Checked first so that an empty language string cannot match an empty title.
  EXPECT_FALSE(title.empty());
  EXPECT_EQ(title, wxString::FromUTF8(orb::CurrentLanguage()->String(orb::gui::kStrOpenTitle)));
  // The filter is compared whole: the supported-formats entry first, then the all-files entry.
  EXPECT_EQ(filter, "Image Files (All supported formats)|*.tif;*.jpg;*.jp2;*.pdf;*.png;|All Files (*.*)|*.*");
  // Destroy, not delete, lets the toolkit free the frame once it is idle.
  frame->Destroy();
}

}  // namespace
