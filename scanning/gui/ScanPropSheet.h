// The scan settings sheet docked at the top of the main frame: four pages (scan output,
// general, media handling, extended). The frame writes the scanner line into the first
// tab's caption. The pages' controls come with the scanning work; until then each page is
// its template from the language module.
//
// The sheet spans the frame's width and never scrolls sideways: each page's groups of
// controls wrap onto further rows when the sheet is narrower than the row they make, and
// the sheet asks its owner for the height its tallest page then needs (on a screen too
// small even for that it scrolls up and down).
#pragma once

#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <array>
#include <functional>

class CScanPropSheet : public wxScrolled<wxPanel> {
 public:
  static constexpr int kPageCount = 4;
  enum Page { kScanOutput = 0, kGeneral = 1, kMedia = 2, kExtended = 3 };
  using PageFactory = std::function<wxWindow*(wxWindow* parent)>;
  static void SetPageFactory(int index, PageFactory factory);

  explicit CScanPropSheet(wxWindow* parent);

  wxWindow* GetPage(int index) const;
  wxNotebook* GetTabControl() const { return m_tabs; }
  // Caption of a tab (the first holds the scanner line).
  void SetTabCaption(int index, const wxString& caption);
  wxString GetTabCaption(int index) const;

  // The sheet's height that shows every page whole at `width`, its groups wrapped to it.
  int HeightFor(int width) const;
  // Told the height the sheet wants whenever its width or its pages' contents change it;
  // the owner gives the sheet that height (a pane's size is the owner's to set).
  void SetHeightWanted(std::function<void(int height)> wanted);

 protected:
  // The height for the sheet's present width.
  wxSize DoGetBestSize() const override;

 private:
  // Lays the pages out for the present width and tells the owner a changed height.
  void Refit();

  wxNotebook* m_tabs = nullptr;
  std::array<wxWindow*, kPageCount> m_pages{};
  std::function<void(int)> m_heightWanted;
  int m_lastWanted = -1;
};
