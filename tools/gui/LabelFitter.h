// Fits a tool page into the width of its tab: the labels of texts, check boxes, radio
// buttons and buttons that would reach past the page's right edge break into lines at
// their spaces (a single word too wide for any line stays whole). The full labels are
// kept, so a wider page shows them again, and a label the page sets anew is taken as the
// new full one.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <map>

class wxWindow;

class CLabelFitter {
 public:
  // Lays the children of `page` out `width` pixels wide, breaking labels as needed, and
  // returns the size the page needs at that width.
  wxSize Fit(wxWindow* page, int width);

 private:
  struct Label {
    wxString full;   // as the page set it
    wxString shown;  // as broken here
  };
  // Shows the full labels again where the page did not change them since.
  void Restore(wxWindow* page);
  // Breaks the labels that reach past `limit`; whether any label changed.
  bool BreakOverflowing(wxWindow* page, int limit);

  std::map<wxWindow*, Label> m_labels;
};
