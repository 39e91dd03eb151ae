#include "tools/gui/LabelFitter.h"

#include <wx/anybutton.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textwrapper.h>
#include <wx/window.h>

#include <algorithm>

namespace {

// Room kept free at the page's right edge, as on its left.
constexpr int kEdge = 4;
// Enough rounds for labels whose breaking moves others (a label and a field in one row).
constexpr int kRounds = 4;

bool HasTextLabel(const wxWindow* w) {
  return dynamic_cast<const wxStaticText*>(w) || dynamic_cast<const wxCheckBox*>(w) ||
         dynamic_cast<const wxRadioButton*>(w) || dynamic_cast<const wxAnyButton*>(w);
}

// The toolkit's word wrapping into a string of lines.
class LinesOf : public wxTextWrapper {
 public:
  wxString Break(wxWindow* w, const wxString& text, int width) {
    m_text.clear();
    Wrap(w, text, width);
    return m_text;
  }

 protected:
  void OnOutputLine(const wxString& line) override { m_text += line; }
  void OnNewLine() override { m_text += '\n'; }

 private:
  wxString m_text;
};

// The widest line of `text` in `w`'s font.
int TextWidth(const wxWindow* w, const wxString& text) {
  int widest = 0;
  for (const wxString& line : wxSplit(text, '\n', '\0')) widest = std::max(widest, w->GetTextExtent(line).x);
  return widest;
}

// Lays the page's sizer out `width` wide (or as wide as its widest control, never
// squeezing one) and as tall as it needs; a row that wraps learns its width in the first
// round and its height in the second.
void LayOut(wxWindow* page, int width) {
  wxSizer* sizer = page->GetSizer();
  for (int round = 0; round < 2; ++round) {
    const wxSize min = sizer->GetMinSize();
    sizer->SetDimension(wxPoint(0, 0), wxSize(std::max(width, min.x), min.y));
  }
}

}  // namespace

void CLabelFitter::Restore(wxWindow* page) {
  for (wxWindow* child : page->GetChildren()) {
    if (!HasTextLabel(child)) continue;
    auto it = m_labels.find(child);
    const wxString now = child->GetLabel();
    if (it == m_labels.end()) {
      m_labels[child] = Label{now, now};
    } else if (now != it->second.shown) {
      it->second = Label{now, now};  // the page set a new label
    } else if (it->second.shown != it->second.full) {
      child->SetLabel(it->second.full);
      child->InvalidateBestSize();
      it->second.shown = it->second.full;
    }
  }
}

bool CLabelFitter::BreakOverflowing(wxWindow* page, int limit) {
  bool changed = false;
  LinesOf lines;
  for (wxWindow* child : page->GetChildren()) {
    if (!child->IsShown() || !HasTextLabel(child)) continue;
    const int left = child->GetPosition().x;
    const int width = std::max(child->GetSize().x, child->GetBestSize().x);
    if (left + width <= limit) continue;
    Label& label = m_labels[child];
    // What the control draws around its text (a check box's box, a button's frame).
    const int frame = child->GetBestSize().x - TextWidth(child, child->GetLabel());
    const wxString broken = lines.Break(child, label.full, std::max(1, limit - left - frame));
    if (broken == child->GetLabel()) continue;
    child->SetLabel(broken);
    child->InvalidateBestSize();
    label.shown = broken;
    changed = true;
  }
  return changed;
}

wxSize CLabelFitter::Fit(wxWindow* page, int width) {
  wxSizer* sizer = page->GetSizer();
  if (!sizer || width <= 0) return page->GetMinSize();
  Restore(page);
  LayOut(page, width);
  for (int round = 0; round < kRounds && BreakOverflowing(page, width - kEdge); ++round) LayOut(page, width);
  return sizer->GetMinSize();
}
