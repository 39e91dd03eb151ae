/*
 * Builds the modeless classification dialog and turns each widget's events into calls on the
 * control's classification model or on the control itself, then shows the model again. The model
 * holds the state (current entry, sort key, merges, undo, replacement colour); the dialog keeps
 * only the view kind and drag state, and after a change calls MakeCurrent or RedrawAll so the
 * palette view, swatch, sliders, labels and merge list follow the model. Settings are applied once
 * the widgets exist and saved in Finish, the one exit for OK, Cancel and closing. Handlers that
 * reach the control check ctrl_ first, which Detach clears when the control goes before the
 * dialog.
 */
#include "color_control/gui/ClassificationDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>
#include <wx/vlbox.h>

#include "color_control/gui/PaletteView.h"
#include "platform/Folders.h"

// The colours merged into the current one, each item a swatch.
class MergeListBox : public wxVListBox {
public:
  // Multiple selection lets Unmerge take several merged colours at once; the model is held by
  // reference and read at each draw, so rows show the colours as they are now.
  MergeListBox(wxWindow* parent, CClassificationModel& m)
      : wxVListBox(parent, CClassificationDlg::kMergeList, wxDefaultPosition, wxSize(140, 90),
                   wxLB_MULTIPLE),
        model_(m) {}
  std::vector<int32_t> ids;
  // Replaces the ids and drops any selection, since old selected indexes would name other colours
  // in the new list.
  void Fill(const std::vector<int32_t>& cellIds) {
    ids = cellIds;
    DeselectAll();
    SetItemCount(ids.size());
    Refresh();
  }

private:
  // Looks the cell id up anew at each draw; an id the model no longer places (position below 0)
  // leaves its row blank. A selected row keeps its swatch and gets a dotted frame 2 pixels inside
  // it.
  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override {
    const int p = model_.PositionOfCell(ids[n]);
    if (p < 0) return;
    const ColorEntry& e = model_.Entries()[p];
    dc.SetBrush(wxBrush(wxColour(e.Red(), e.Green(), e.Blue())));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
    if (IsSelected(n)) {
      dc.SetBrush(*wxTRANSPARENT_BRUSH);
      dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
      dc.DrawRectangle(wxRect(rect).Deflate(2));
    }
  }
  wxCoord OnMeasureItem(size_t) const override { return 16; }
  // Left empty so the list's own selection highlight is not painted over the swatches; selection
  // shows only as the dotted frame.
  void OnDrawBackground(wxDC&, const wxRect&, size_t) const override {}
  CClassificationModel& model_;
};

namespace {
// The sort choice gets its entries in this order, so an entry's index is the SortKey given to the
// model (0 to 4, as ApplySettings and OnSort clamp).
const int kSortStrings[5] = {3, 6, 4, 7, 5};  // Index, Count, Hue, Lightness, Saturation
}

// The widgets must exist before ApplySettings fills them; with no settings folder the defaults of
// HueflockSettings are applied.
CClassificationDlg::CClassificationDlg(wxWindow* parent, CTintwellCtrl& ctrl)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(ctrl.Strings().Get(215)), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      ctrl_(&ctrl), model_(ctrl.Model()), refresh_(this) {
  BuildControls();
  HueflockSettings s;
  if (!ctrl.SettingsFolder().empty()) s = HueflockSettings::Load(ctrl.SettingsFolder());
  ApplySettings(s);
  // refresh_ is owned by the dialog, so its timer event arrives here; once detached there is no
  // control to refresh.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { if (ctrl_) ctrl_->OnRefreshTimer(); });
  // Closing the window counts as Cancel; every way out goes through Finish, which saves settings
  // and tells the control.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(2); });
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(1); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(2); }, wxID_CANCEL);
}

CClassificationDlg::~CClassificationDlg() {
  // Lets whoever holds a pointer to the dialog, as DialogView does, forget it before the window is
  // gone.
  if (onGone) onGone();
}

void CClassificationDlg::BuildControls() {
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  view_ = new PaletteView(this, kViewFrame, model_);
  // The palette view reports clicks by position; scrolling done in the view moves the bar's thumb,
  // checked for null because the bar is made after the view.
  view_->onSelect = [this](int p) { MakeCurrent(p); };
  view_->onMerge = [this](int p) { OnMerge(p); };
  view_->onScrolled = [this](int s) { if (scroll_) scroll_->SetThumbPosition(s); };
  left->Add(view_, 1, wxEXPAND | wxALL, 4);
  scroll_ = new wxScrollBar(this, kScroll);
  // Each kind of scroll event sets the view's scroll, so dragging, arrows and paging all move the
  // histogram at once.
  scroll_->Bind(wxEVT_SCROLL_CHANGED, &CClassificationDlg::OnHistScroll, this);
  scroll_->Bind(wxEVT_SCROLL_THUMBTRACK, &CClassificationDlg::OnHistScroll, this);
  scroll_->Bind(wxEVT_SCROLL_LINEUP, &CClassificationDlg::OnHistScroll, this);
  scroll_->Bind(wxEVT_SCROLL_LINEDOWN, &CClassificationDlg::OnHistScroll, this);
  scroll_->Bind(wxEVT_SCROLL_PAGEUP, &CClassificationDlg::OnHistScroll, this);
  scroll_->Bind(wxEVT_SCROLL_PAGEDOWN, &CClassificationDlg::OnHistScroll, this);
  left->Add(scroll_, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
  auto* views = new wxBoxSizer(wxHORIZONTAL);
  for (int i = 0; i < 3; ++i) {
    // Ids kGrid to kGrid+2 double as the string ids of the labels, and OnViewRadio turns the id
    // back into the view kind; the first button starts the group.
    radios_[i] = new wxRadioButton(this, kGrid + i, wxString::FromUTF8(ctrl_->Strings().Get(kGrid + i)),
                                   wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
    radios_[i]->Bind(wxEVT_RADIOBUTTON, &CClassificationDlg::OnViewRadio, this);
    views->Add(radios_[i], 0, wxALL, 4);
  }
  left->Add(views);
  auto* countRow = new wxBoxSizer(wxHORIZONTAL);
  // Starts with a range of 1 to 2; SetCountRange gives the real range once the control knows it.
  count_ = new wxSlider(this, kCountSlider, 1, 1, 2, wxDefaultPosition, wxSize(160, -1));
  count_->Bind(wxEVT_SCROLL_CHANGED, &CClassificationDlg::OnCountSlider, this);
  count_->Bind(wxEVT_SCROLL_THUMBTRACK, &CClassificationDlg::OnCountSlider, this);
  countBox_ = new wxTextCtrl(this, kCountBox, "0", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
  countBox_->SetInitialSize(countBox_->GetSizeFromTextSize(countBox_->GetTextExtent("8888")));
  // A number typed into the box moves the slider, within its range: on Enter, when the box
  // is left, and before Classify.
  countBox_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { TakeTypedCount(); });
  // While typing, the slider follows every count it can show; the box keeps the digits as
  // typed until it is left (a half-typed number is not corrected under the fingers).
  countBox_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    long v = 0;
    if (countBox_->GetValue().ToLong(&v) && v >= count_->GetMin() && v <= count_->GetMax())
      count_->SetValue(static_cast<int>(v));
    e.Skip();
  });
  countBox_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    TakeTypedCount();
    e.Skip();
  });
  classify_ = new wxButton(this, kClassify, "Classify");
  classify_->Bind(wxEVT_BUTTON, &CClassificationDlg::OnClassify, this);
  countRow->Add(count_, 1, wxALL, 4);
  countRow->Add(countBox_, 0, wxALL, 4);
  countRow->Add(classify_, 0, wxALL, 4);
  left->Add(countRow, 0, wxEXPAND);
  mergedTo_ = new wxStaticText(this, kMergedTo, "");
  left->Add(mergedTo_, 0, wxALL, 4);
  top->Add(left, 1, wxEXPAND);

  auto* right = new wxBoxSizer(wxVERTICAL);
  sort_ = new wxChoice(this, kSortCombo);
  for (int id : kSortStrings) sort_->Append(wxString::FromUTF8(ctrl_->Strings().Get(id)));
  sort_->Bind(wxEVT_CHOICE, &CClassificationDlg::OnSort, this);
  right->Add(sort_, 0, wxEXPAND | wxALL, 4);
  auto* labels = new wxFlexGridSizer(2, 2, 4);
  sortName_ = new wxStaticText(this, kSortName, "");
  sortValue_ = new wxStaticText(this, kSortValue, "", wxDefaultPosition, wxSize(70, -1));
  countLabel_ = new wxStaticText(this, kCountLabel, "", wxDefaultPosition, wxSize(70, -1));
  labels->Add(sortName_);
  labels->Add(sortValue_);
  labels->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(ctrl_->Strings().Get(6)) + ":"));
  labels->Add(countLabel_);
  right->Add(labels, 0, wxALL, 4);
  auto* edit = new wxBoxSizer(wxHORIZONTAL);
  swatch_ = new wxPanel(this, kSwatch, wxDefaultPosition, wxSize(40, 120), wxBORDER_SIMPLE);
  edit->Add(swatch_, 0, wxALL, 4);
  const wxColour boxBg[3] = {*wxRED, *wxGREEN, *wxBLUE}, boxFg[3] = {*wxWHITE, *wxBLACK, *wxWHITE};
  for (int k = 0; k < 3; ++k) {
    auto* col = new wxBoxSizer(wxVERTICAL);
    // wx puts a vertical slider's minimum at the top, so positions hold 255 minus the component to
    // put bright values up: component 200 sits at position 55.
    rgb_[k] = new wxSlider(this, kRed + k, 0, 0, 255, wxDefaultPosition, wxSize(-1, 120), wxSL_VERTICAL);
    // Every way the thumb can move is bound; THUMBRELEASE only ends a drag in OnColorSlider.
    rgb_[k]->Bind(wxEVT_SCROLL_THUMBTRACK, &CClassificationDlg::OnColorSlider, this);
    rgb_[k]->Bind(wxEVT_SCROLL_THUMBRELEASE, &CClassificationDlg::OnColorSlider, this);
    rgb_[k]->Bind(wxEVT_SCROLL_LINEUP, &CClassificationDlg::OnColorSlider, this);
    rgb_[k]->Bind(wxEVT_SCROLL_LINEDOWN, &CClassificationDlg::OnColorSlider, this);
    rgb_[k]->Bind(wxEVT_SCROLL_PAGEUP, &CClassificationDlg::OnColorSlider, this);
    rgb_[k]->Bind(wxEVT_SCROLL_PAGEDOWN, &CClassificationDlg::OnColorSlider, this);
    rgb_[k]->Bind(wxEVT_SCROLL_TOP, &CClassificationDlg::OnColorSlider, this);
    rgb_[k]->Bind(wxEVT_SCROLL_BOTTOM, &CClassificationDlg::OnColorSlider, this);
    rgbBox_[k] = new wxTextCtrl(this, kRedBox + k, "0", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    // Room for three digits ("255") whatever the theme's margins (measured before the dialog
    // shows, the margins come out small: one digit more).
    rgbBox_[k]->SetInitialSize(rgbBox_[k]->GetSizeFromTextSize(rgbBox_[k]->GetTextExtent("8888")));
    // Each box takes its channel's colour, with text chosen to stay readable on it.
    rgbBox_[k]->SetBackgroundColour(boxBg[k]);
    rgbBox_[k]->SetForegroundColour(boxFg[k]);
    col->Add(rgb_[k], 1, wxALIGN_CENTER);
    col->Add(rgbBox_[k], 0, wxALIGN_CENTER);
    edit->Add(col, 0, wxALL, 2);
  }
  // Fills the whole panel with the current entry's colour; the Refresh calls after each edit
  // repaint it.
  swatch_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(swatch_);
    const ColorEntry& e = model_.Entries()[model_.Current()];
    dc.SetBrush(wxBrush(wxColour(e.Red(), e.Green(), e.Blue())));
    dc.DrawRectangle(wxPoint(0, 0), swatch_->GetClientSize());
  });
  right->Add(edit);
  undo_ = new wxButton(this, kUndo, "Undo");
  undo_->Bind(wxEVT_BUTTON, &CClassificationDlg::OnUndo, this);
  right->Add(undo_, 0, wxALL, 4);
  mergeLabel_ = new wxStaticText(this, kMergeLabel, wxString::FromUTF8(ctrl_->Strings().Get(261)));
  right->Add(mergeLabel_, 0, wxLEFT, 4);
  mergeList_ = new MergeListBox(this, model_);
  right->Add(mergeList_, 0, wxEXPAND | wxALL, 4);
  unmerge_ = new wxButton(this, kUnmerge, wxString::FromUTF8(ctrl_->Strings().Get(260)));
  unmerge_->Bind(wxEVT_BUTTON, &CClassificationDlg::OnUnmerge, this);
  right->Add(unmerge_, 0, wxALL, 4);
  auto* toggles = new wxGridSizer(2, 2, 2);
  pick_ = new wxToggleButton(this, kPick, "Pick");
  area_ = new wxToggleButton(this, kArea, "Area");
  rgbDisplay_ = new wxToggleButton(this, kRgbDisplay, "RGB");
  palDisplay_ = new wxToggleButton(this, kPaletteDisplay, "Palette");
  // All four toggles share OnToggle, which tells them apart by id.
  for (auto* t : {pick_, area_, rgbDisplay_, palDisplay_}) {
    t->Bind(wxEVT_TOGGLEBUTTON, &CClassificationDlg::OnToggle, this);
    toggles->Add(t, 0, wxEXPAND);
  }
  replace_ = new wxCheckBox(this, kReplace, "Replace");
  replace_->Bind(wxEVT_CHECKBOX, &CClassificationDlg::OnReplace, this);
  auto* choose = new wxButton(this, kChooseColor, "Colour...");
  choose->Bind(wxEVT_BUTTON, &CClassificationDlg::OnChooseColor, this);
  toggles->Add(replace_);
  toggles->Add(choose);
  right->Add(toggles, 0, wxALL, 4);
  auto* help = new wxButton(this, kHelp, "Help");
  // A non-empty notice is shown and acknowledged before the help file opens; with the control
  // detached the button does nothing.
  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (!ctrl_) return;
    if (!ctrl_->HelpNotice().empty())
      wxMessageBox(wxString::FromUTF8(ctrl_->HelpNotice()), "Tintwell", wxOK | wxICON_WARNING, this);
    wxLaunchDefaultApplication(wxString::FromUTF8(ctrl_->HelpFile()));
  });
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALL, 2);
  buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 2);
  buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 2);
  right->Add(buttons);
  top->Add(right, 0, wxEXPAND);
  // Fit sizes the dialog to its contents; ApplySettings may then move and resize it.
  SetSizerAndFit(top);
  // Palette display starts on, and Undo off until the model has something to undo.
  palDisplay_->SetValue(true);
  undo_->Disable();
}

void CClassificationDlg::ApplySettings(const HueflockSettings& s) {
  // Stored values are clamped so a damaged file cannot pick a sort entry or radio button that does
  // not exist.
  const int key = std::clamp(s.sortKey, 0, 4);
  model_.SetSortKey(SortKey(key));
  sort_->SetSelection(key);
  view_kind_ = std::clamp(s.view, 0, 2);
  radios_[view_kind_]->SetValue(true);
  view_->SetKind(PaletteViewKind(view_kind_));
  // The switch is stored here and applied by the refresh after a classification.
  model_.SetReplacement(false, uint32_t(s.replaceColor));
  replace_->SetValue(s.replaceOn != 0);
  // Centred first, so a stored position of -1 leaves it centred.
  Centre();
  if (s.top != -1 && s.left != -1) {
    const wxSize sz = GetSize();
    // The stored corner picks the display it lies on, or the first display when it lies on none,
    // and PlaceInside keeps the window within that display's client area.
    const int at = wxDisplay::GetFromPoint(wxPoint(s.left, s.top));
    const wxRect screen = wxDisplay(at == wxNOT_FOUND ? 0u : unsigned(at)).GetClientArea();
    const HueflockSettings::Area placed = HueflockSettings::PlaceInside(
        s.left, s.top, sz.x + 5, sz.y + 7, {screen.x, screen.y, screen.width, screen.height});
    SetSize(placed.x, placed.y, placed.width, placed.height);
  }
  sortName_->SetLabel(sort_->GetStringSelection() + ":");
}

// Repaints everything that shows the model; DialogView::Redraw reaches it too.
void CClassificationDlg::RedrawAll() {
  UpdateScrollBar();
  view_->Refresh();
  swatch_->Refresh();
  undo_->Enable(model_.CanUndo());
  UpdateLabels();
}

void CClassificationDlg::UpdateScrollBar() {
  const auto& t = model_.Tables();
  const int max = HistogramScrollMax(t.colorCount, t.activeCount);
  // The bar shows only in the histogram view (kind 1) and only with something to scroll; otherwise
  // the view returns to the start so a hidden bar never leaves it scrolled.
  const bool show = view_kind_ == 1 && max > 0;
  if (!show) view_->SetScroll(0);
  // A thumb of 1 in a range of max + 1 gives positions 0 to max; a page moves 16.
  scroll_->SetScrollbar(view_->Scroll(), 1, max + 1, 16);
  scroll_->Show(show);
  // Needed because showing or hiding the bar changes the left column's sizer.
  Layout();
}

void CClassificationDlg::ShowComponents() {
  const ColorEntry& e = model_.Entries()[model_.Current()];
  const uint8_t v[3] = {e.Red(), e.Green(), e.Blue()};
  for (int k = 0; k < 3; ++k) {
    // Inverted as in BuildControls; ChangeValue fills the box without sending a text event.
    rgb_[k]->SetValue(255 - v[k]);
    rgbBox_[k]->ChangeValue(wxString::Format("%d", v[k]));
  }
}

void CClassificationDlg::UpdateLabels() {
  const int cur = model_.Current();
  sortValue_->SetLabel(model_.SortValueText(cur));
  countLabel_->SetLabel(wxString::Format("%u", model_.Entries()[cur].count));
  const auto& t = model_.Tables();
  // Shown only after a classification (activeCount non-zero) that ended with a count other than
  // asked: asked 16, got 12 gives "Merged to 12 colors" with the fallback text.
  const bool merged = t.activeCount != 0 && t.activeCount != t.requestedCount;
  std::string text = ctrl_ ? ctrl_->Strings().Get(8) : "Merged to %d colors";
  // Only the first %d is filled in; a text without one is shown as it stands.
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(t.activeCount));
  mergedTo_->SetLabel(wxString::FromUTF8(text));
  mergedTo_->Show(merged);
}

void CClassificationDlg::MakeCurrent(int position) {
  model_.SelectCurrent(position);
  ShowComponents();
  // Reads back the model's current entry rather than using position, and enables the merge list,
  // its label and Unmerge only when that entry has merged colours.
  const auto ids = model_.MergeListOf(model_.Current());
  mergeList_->Fill(ids);
  for (wxWindow* w : std::initializer_list<wxWindow*>{mergeList_, mergeLabel_, unmerge_}) w->Enable(!ids.empty());
  RedrawAll();
}

void CClassificationDlg::SetCountRange(int max, int pos) {
  // The slider's maximum and value are held at 1 or more.
  count_->SetRange(1, std::max(1, max));
  count_->SetValue(std::max(1, pos));
  countBox_->ChangeValue(wxString::Format("%d", pos));
}

void CClassificationDlg::EnableClassify(bool on) {
  count_->Enable(on);
  countBox_->Enable(on);
  classify_->Enable(on);
}

void CClassificationDlg::OnSort(wxCommandEvent&) {
  // GetSelection gives -1 when nothing is chosen; the clamp makes that the first key.
  model_.SetSortKey(SortKey(std::clamp(sort_->GetSelection(), 0, 4)));
  model_.SortAndRebuild();
  sortName_->SetLabel(sort_->GetStringSelection() + ":");
  RedrawAll();
}

void CClassificationDlg::OnViewRadio(wxCommandEvent& e) {
  // Radio ids run from kGrid to kGrid+2, so this yields 0, 1 or 2 in PaletteViewKind order.
  view_kind_ = e.GetId() - kGrid;
  view_->SetKind(PaletteViewKind(view_kind_));
  RedrawAll();
}

void CClassificationDlg::TakeTypedCount() {
  long v = 0;
  // Text that is not a number leaves the slider as it was; either way the box is rewritten with
  // the slider's value, so with a range of 1 to 256 a typed 999 becomes 256 and "abc" returns to
  // the last count.
  if (countBox_->GetValue().ToLong(&v)) count_->SetValue(std::clamp(int(v), count_->GetMin(), count_->GetMax()));
  countBox_->ChangeValue(wxString::Format("%d", count_->GetValue()));
}

void CClassificationDlg::OnClassify(wxCommandEvent&) {
  // A count typed without Enter counts too.
  TakeTypedCount();
  // A refused or failed classification changes nothing here; on success the view scrolls to the
  // start and the first position becomes current.
  if (!ctrl_ || !ctrl_->Reclassify(count_->GetValue())) return;
  view_->SetScroll(0);
  MakeCurrent(0);
}

void CClassificationDlg::OnUndo(wxCommandEvent&) {
  model_.Undo();
  const auto& t = model_.Tables();
  // The count slider takes the undone state's requested count as both its maximum and its
  // position; MakeCurrent then shows that state.
  SetCountRange(t.requestedCount, t.requestedCount);
  MakeCurrent(model_.Current());
}

void CClassificationDlg::OnUnmerge(wxCommandEvent&) {
  std::vector<int32_t> chosen;
  // Only ids whose rows are selected are unmerged; with none selected the click does nothing.
  for (size_t i = 0; i < mergeList_->ids.size(); ++i) {
    if (mergeList_->IsSelected(i)) chosen.push_back(mergeList_->ids[i]);
  }
  if (chosen.empty()) return;
  model_.Unmerge(chosen);
  MakeCurrent(model_.Current());
}

void CClassificationDlg::OnMerge(int target) {
  // Passes a snapshot of every entry's flag; the target's cell id is taken first so that after the
  // merge the target is found by id, not by its old position, and its representative made current.
  std::vector<uint8_t> flags;
  for (const auto& e : model_.Entries()) flags.push_back(e.flagged);
  const int32_t targetId = model_.Entries()[target].cellId;
  if (!model_.MergeFlagged(flags, target)) return;
  MakeCurrent(model_.RepresentativeOf(model_.PositionOfCell(targetId)));
}

void CClassificationDlg::OnColorSlider(wxScrollEvent& e) {
  const wxEventType t = e.GetEventType();
  // newDrag is true for any step that is not a thumb drag and for the first thumb step of a drag,
  // so a drag passes true only once however many steps it has.
  const bool dragStep = t == wxEVT_SCROLL_THUMBTRACK;
  const bool newDrag = !dragStep || !inDrag_;
  // Release only closes the drag: the value came with the last track event.
  if (t == wxEVT_SCROLL_THUMBRELEASE) {
    inDrag_ = false;
    return;
  }
  inDrag_ = dragStep;
  const int k = e.GetId() - kRed;
  // Turns the position back into the component (position 55 gives 200); only this channel's box
  // and the views that show the colour are refreshed, not the whole dialog.
  const uint8_t v = uint8_t(255 - std::clamp(e.GetPosition(), 0, 255));
  model_.EditCurrentComponent(k, v, newDrag);
  rgbBox_[k]->ChangeValue(wxString::Format("%d", v));
  undo_->Enable(model_.CanUndo());
  UpdateLabels();
  swatch_->Refresh();
  view_->Refresh();
}

void CClassificationDlg::OnCountSlider(wxScrollEvent& e) {
  // ChangeValue shows the slider's value without a text event, so the wxEVT_TEXT handler does not
  // set the slider back.
  countBox_->ChangeValue(wxString::Format("%d", e.GetPosition()));
}

void CClassificationDlg::OnHistScroll(wxScrollEvent& e) { view_->SetScroll(e.GetPosition()); }

void CClassificationDlg::OnToggle(wxCommandEvent& e) {
  if (!ctrl_) return;
  const bool on = e.IsChecked();
  switch (e.GetId()) {
    // Pick and Area exclude each other: turning one on turns the other off and sends the other's
    // cancel event first; turning one off sends its own cancel.
    case kPick:
      if (on) {
        area_->SetValue(false);
        ctrl_->Fire(kEvCancelRequestMergeArea);
      }
      ctrl_->Fire(on ? kEvRequestCurrentColor : kEvCancelRequestCurrentColor);
      break;
    case kArea:
      if (on) {
        pick_->SetValue(false);
        ctrl_->Fire(kEvCancelRequestCurrentColor);
      }
      ctrl_->Fire(on ? kEvRequestMergeArea : kEvCancelRequestMergeArea);
      break;
    // RGB and Palette work as a pair with one always on: clicking either, even to release it,
    // leaves it on and the other off.
    case kRgbDisplay:
      palDisplay_->SetValue(false);
      rgbDisplay_->SetValue(true);
      ctrl_->Fire(kEvDisplayUsingRGB);
      break;
    case kPaletteDisplay:
      rgbDisplay_->SetValue(false);
      palDisplay_->SetValue(true);
      ctrl_->Fire(kEvDisplayUsingPalette);
      break;
  }
}

void CClassificationDlg::OnReplace(wxCommandEvent&) {
  // Changes the switch only, keeping the colour.
  model_.SetReplacement(replace_->GetValue(), model_.ReplacementColor());
}

void CClassificationDlg::OnChooseColor(wxCommandEvent&) {
  wxColourData data;
  const uint32_t c = model_.ReplacementColor();
  // The replacement colour keeps red in the low byte, green next and blue above: red 255, green
  // 128, blue 0 is 0x0080FF.
  data.SetColour(wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  wxColourDialog dlg(this, &data);
  // Cancel keeps the colour; a chosen colour keeps the switch as it was.
  if (dlg.ShowModal() != wxID_OK) return;
  const wxColour got = dlg.GetColourData().GetColour();
  model_.SetReplacement(model_.ReplacementOn(), uint32_t(got.Red()) | got.Green() << 8 | got.Blue() << 16);
}

// Once a process: a folder that cannot be written stays so, and every close would say it.
void CClassificationDlg::TellSettingsNotKept(const std::string& folder) {
  static bool told = false;
  if (told) return;
  told = true;
  // String 262 while attached, the English table's otherwise; %s becomes the full path of the
  // settings file. The parent owns the box, since the dialog is closing.
  wxString text = wxString::FromUTF8(ctrl_ ? ctrl_->Strings().Get(262) : TintwellEnglishString(262));
  text.Replace("%s", wxString::FromUTF8(orb::JoinPath(folder, HueflockSettings::kFileName)));
  wxMessageBox(text, "Tintwell", wxOK | wxICON_WARNING, GetParent());
}

void CClassificationDlg::Finish(uint32_t state) {
  // A detached dialog, or one already being destroyed, neither saves nor tells the control again,
  // so a close event arriving after Destroy ends here.
  if (!ctrl_ || IsBeingDeleted()) return;
  // Stopped first so no refresh reaches the control once it has been told the dialog closes.
  refresh_.Stop();
  HueflockSettings s;
  s.sortKey = int32_t(model_.Key());
  s.view = view_kind_;
  const wxPoint at = GetPosition();
  s.top = at.y;
  s.left = at.x;
  s.replaceOn = replace_->GetValue() ? 1 : 0;
  s.replaceColor = int32_t(model_.ReplacementColor());
  // Taken before the control is told, since ctrl_ may be null afterwards.
  const std::string folder = ctrl_->SettingsFolder();
  CTintwellCtrl* ctrl = ctrl_;
  // The host may release the control from its HueflockDlgClosed handler: the dialog
  // then hears of it through Detach and touches the control no more.
  ctrl->OnDialogClosing(state);
  // Saved after the control is told, from the settings and folder gathered beforehand, so it does
  // not need the control to still exist.
  if (!folder.empty() && !s.Save(folder)) TellSettingsNotKept(folder);
  Destroy();
  // wx deletes a top-level window only later, so ctrl_ can still be read here; it is null when the
  // control detached during OnDialogClosing, and then nothing is told.
  if (ctrl_) ctrl_->OnDialogDestroyed();
}
