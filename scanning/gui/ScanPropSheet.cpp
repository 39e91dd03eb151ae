#include "scanning/gui/ScanPropSheet.h"

#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/wrapsizer.h>

#include <algorithm>

#include "common/ResourceIds.h"
#include "common/gui/Resources.h"

namespace {
std::array<CScanPropSheet::PageFactory, CScanPropSheet::kPageCount>& Factories() {
  static std::array<CScanPropSheet::PageFactory, CScanPropSheet::kPageCount> f;
  return f;
}
constexpr int kTemplates[CScanPropSheet::kPageCount] = {
    orb::res::IDD_PAGE_SCAN_OUTPUT, orb::res::IDD_PAGE_SCAN_GENERAL, orb::res::IDD_PAGE_SCAN_MEDIA,
    orb::res::IDD_PAGE_SCAN_EXTENDED};
constexpr int kCaptions[CScanPropSheet::kPageCount] = {
    orb::res::IDS_SCANNER_TAB, orb::res::IDS_PAGE_SCAN_GENERAL, orb::res::IDS_PAGE_SCAN_MEDIA,
    orb::res::IDS_PAGE_SCAN_EXTENDED};

// A page's templates lay its groups side by side in one row; that row becomes a wrapping
// one, so a narrow sheet moves whole groups below instead of cutting them off. The groups
// keep their order, stretch and borders (the output name's group still takes what is left).
void WrapPageGroups(wxWindow* page) {
  auto* row = dynamic_cast<wxBoxSizer*>(page->GetSizer());
  if (!row || dynamic_cast<wxWrapSizer*>(row) || row->GetOrientation() != wxHORIZONTAL) return;
  // Not wxEXTEND_LAST_ON_EACH_LINE: the toolkit gives the last group of a row a weight so
  // large that the row sizer's share of the spare width comes out as nothing.
  auto* wrap = new wxWrapSizer(wxHORIZONTAL, wxREMOVE_LEADING_SPACES);
  while (!row->IsEmpty()) {
    wxSizerItem* item = row->GetItem(static_cast<size_t>(0));
    const int proportion = item->GetProportion(), flag = item->GetFlag(), border = item->GetBorder();
    if (wxWindow* w = item->GetWindow()) {
      row->Detach(0);
      wrap->Add(w, proportion, flag, border);
    } else if (wxSizer* s = item->GetSizer()) {
      row->Detach(0);
      wrap->Add(s, proportion, flag, border);
    } else {
      const wxSize spacer = item->GetMinSize();
      row->Remove(0);
      wrap->Add(spacer.x, spacer.y, proportion, flag, border);
    }
  }
  page->SetSizer(wrap);
}

// The sheet's notebook asks for what its pages need at the width it has: their groups
// wrap, so the height depends on the width, and the width it cannot do without is that of
// the widest group.
class SheetTabs : public wxNotebook {
 public:
  explicit SheetTabs(CScanPropSheet* sheet) : wxNotebook(sheet, wxID_ANY), sheet_(sheet) {}

 protected:
  wxSize DoGetBestSize() const override {
    const int width = GetSize().x;
    if (width <= 1) return wxNotebook::DoGetBestSize();
    int widest = 0;
    for (size_t i = 0; i < GetPageCount(); ++i) {
      const wxSizer* sizer = GetPage(i)->GetSizer();
      if (!sizer) continue;
      for (const wxSizerItem* item : sizer->GetChildren())
        if (item->IsShown()) widest = std::max(widest, item->GetMinSizeWithBorder().x);
    }
    const int least = widest + CalcSizeFromPage(wxSize(0, 0)).x;
    return wxSize(std::min(width, least), sheet_->HeightFor(width));
  }

 private:
  CScanPropSheet* sheet_;
};
}  // namespace

void CScanPropSheet::SetPageFactory(int index, PageFactory factory) {
  if (index >= 0 && index < kPageCount) Factories()[index] = std::move(factory);
}

CScanPropSheet::CScanPropSheet(wxWindow* parent) : wxScrolled<wxPanel>(parent, wxID_ANY) {
  m_tabs = new SheetTabs(this);
  for (int i = 0; i < kPageCount; ++i) {
    wxWindow* page = Factories()[i] ? Factories()[i](m_tabs) : nullptr;
    if (!page) page = orb::gui::LoadPanel(m_tabs, kTemplates[i]);
    if (!page) page = new wxPanel(m_tabs);
    WrapPageGroups(page);
    m_pages[i] = page;
    m_tabs->AddPage(page, orb::gui::Str(kCaptions[i]));
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_tabs, 1, wxEXPAND);
  SetSizer(sizer);
  // Up and down only: a sideways scroll hid the page's buttons whenever a field on its
  // right took the focus.
  SetScrollRate(0, 10);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    Refit();
    e.Skip();
  });
  // A page that shows or hides controls (a custom size's fields) may need other rows.
  Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
    Refit();
    e.Skip();
  });
}

int CScanPropSheet::HeightFor(int width) const {
  // The notebook's own room around a page: its tabs and its frame.
  const wxSize around = m_tabs->CalcSizeFromPage(wxSize(0, 0));
  const int pageWidth = std::max(1, width - around.x);
  int tallest = 0;
  for (wxWindow* page : m_pages) {
    wxSizer* sizer = page->GetSizer();
    if (!sizer) {
      tallest = std::max(tallest, page->GetBestSize().y);
      continue;
    }
    // Told the width first, a wrapping row works out how many rows it needs.
    sizer->InformFirstDirection(wxHORIZONTAL, pageWidth, -1);
    tallest = std::max(tallest, sizer->CalcMin().y);
  }
  return tallest + around.y;
}

void CScanPropSheet::SetHeightWanted(std::function<void(int)> wanted) {
  m_heightWanted = std::move(wanted);
  m_lastWanted = -1;
  Refit();
}

void CScanPropSheet::Refit() {
  // The owner is asked for the height at the sheet's whole width: a scroll bar that shows
  // for a moment (while the pane is still too short) must not make it ask for more rows.
  const int width = GetSize().x;
  if (width <= 0) return;
  const int wanted = HeightFor(width);
  // The scrolled area: the pages as wide as they are laid out, beside a scroll bar when
  // the sheet is shorter than they need.
  const int shown =
      wanted <= GetSize().y ? wanted : HeightFor(width - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this));
  if (m_tabs->GetMinSize() != wxSize(1, shown)) {
    m_tabs->SetMinSize(wxSize(1, shown));
    FitInside();
    Layout();
  }
  if (wanted != m_lastWanted) {
    m_lastWanted = wanted;
    if (m_heightWanted) m_heightWanted(wanted);
  }
}

wxSize CScanPropSheet::DoGetBestSize() const {
  const int width = GetClientSize().x > 0 ? GetClientSize().x : m_tabs->GetBestSize().x;
  return wxSize(m_tabs->GetBestSize().x, HeightFor(width));
}

wxWindow* CScanPropSheet::GetPage(int index) const {
  return index >= 0 && index < kPageCount ? m_pages[index] : nullptr;
}

void CScanPropSheet::SetTabCaption(int index, const wxString& caption) {
  if (index >= 0 && index < kPageCount) m_tabs->SetPageText(index, caption);
}

wxString CScanPropSheet::GetTabCaption(int index) const {
  return index >= 0 && index < kPageCount ? m_tabs->GetPageText(index) : wxString();
}
