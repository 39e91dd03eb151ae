/*
 * Keeps the scheduler running behind a window and a tray icon. The timer started at the end of the
 * constructor calls Check at each interval. Each check collects ended children, runs one
 * CheckScheduledFolder pass with retries_ carried between checks, and turns the result into stderr
 * lines and the tray tip. Minimizing hides the window, so only the tray icon, where there is one,
 * brings it back. Menu commands from the tray are deferred with CallAfter, and closing the window
 * asks first whenever the close can be vetoed.
 */
#include "scheduler/gui/SchedulerWindow.h"

#include <wx/accel.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstdio>
#include <ctime>
#include <string_view>

namespace orb::scheduler {

// A left click shows the window; the right button gives the tray menu, as tray programs on
// Linux desktops do. GTK's tray icon sends a left click as LEFT_DOWN and the right button
// as the base class's CLICK (which pops up CreatePopupMenu), never LEFT_UP.
class SchedulerWindow::TrayIcon : public wxTaskBarIcon {
 public:
  explicit TrayIcon(SchedulerWindow* owner) : owner_(owner) {
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { owner_->RestoreFromTray(); });
    // Run after the menu has closed: the About box and the exit question are modal.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { owner_->CallAfter([o = owner_] { o->RestoreFromTray(); }); },
         kCmdOpen);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { owner_->CallAfter([o = owner_] { o->ShowAbout(); }); }, kCmdAbout);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { owner_->CallAfter([o = owner_] { o->Close(); }); }, kCmdExit);
  }

 protected:
  // Built anew for each right click. The items reuse the menu bar's command ids but are handled by
  // the bindings on the icon itself.
  wxMenu* CreatePopupMenu() override {
    auto* menu = new wxMenu;
    menu->Append(kCmdOpen, "&Open");
    menu->Append(kCmdAbout, "&About ...");
    menu->AppendSeparator();
    menu->Append(kCmdExit, "E&xit");
    return menu;
  }

 private:
  SchedulerWindow* owner_;
};

// Draws a page with a clock face, every measure in proportion to `size`. For 32: a rectangle at
// (4,4) of 20×24, a circle at (20,20) of radius 8, hands to (20,14) and (24,20), pen width 2.
wxIcon SchedulerIcon(int size) {
  wxBitmap bmp(size, size, 32);
  {
    wxMemoryDC dc(bmp);
    dc.SetBackground(wxBrush(wxColour(40, 70, 120)));
    dc.Clear();
    dc.SetPen(wxPen(wxColour(30, 30, 30), 1));
    dc.SetBrush(wxBrush(*wxWHITE));
    dc.DrawRectangle(size / 8, size / 8, size * 5 / 8, size * 3 / 4);
    const int r = size / 4, cx = size * 5 / 8, cy = size * 5 / 8;
    dc.SetBrush(wxBrush(wxColour(250, 200, 40)));
    dc.DrawCircle(cx, cy, r);
    dc.SetPen(wxPen(wxColour(30, 30, 30), std::max(1, size / 16)));
    dc.DrawLine(cx, cy, cx, cy - r * 3 / 4);
    dc.DrawLine(cx, cy, cx + r / 2, cy);
  }
  // The memory DC ended with the block above, which releases the bitmap so the drawing is in it
  // before it is copied.
  wxIcon icon;
  icon.CopyFromBitmap(bmp);
  return icon;
}

// No text gives the default interval. Otherwise only 1 to 7 decimal digits are taken, so the value
// cannot overflow an int. "2000" gives 2000, while "", "+5", "0" and "12345678" give nullopt, as
// does any value above kLongestCheckIntervalMs.
std::optional<int> CheckIntervalFrom(const char* text) {
  if (text == nullptr) return kCheckIntervalMs;
  const std::string_view digits(text);
  if (digits.empty() || digits.size() > 7) return std::nullopt;
  int ms = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + (c - '0');
  }
  if (ms < 1 || ms > kLongestCheckIntervalMs) return std::nullopt;
  return ms;
}

SchedulerWindow::SchedulerWindow(std::string scheduledFolder, std::string programFolder, std::string instanceSocket,
                                 int checkIntervalMs)
    : wxFrame(nullptr, wxID_ANY, kTitle),
      folder_(std::move(scheduledFolder)),
      launcher_(std::move(programFolder), std::move(instanceSocket)),
      timer_(this),
      tip_(kTitle) {
  SetName("PLOVIS");
  wxIconBundle icons;
  icons.AddIcon(SchedulerIcon(32));
  icons.AddIcon(SchedulerIcon(16));
  SetIcons(icons);

  auto* file = new wxMenu;
  file->Append(kCmdExit, "E&xit");
  auto* help = new wxMenu;
  help->Append(kCmdAbout, "&About ...");
  auto* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(help, "&Help");
  SetMenuBar(bar);
  wxAcceleratorEntry keys[2];
  keys[0].Set(wxACCEL_ALT, '?', kCmdAbout);
  keys[1].Set(wxACCEL_ALT, '/', kCmdAbout);
  SetAcceleratorTable(wxAcceleratorTable(2, keys));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { ShowAbout(); }, kCmdAbout);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, kCmdExit);
  Bind(wxEVT_CLOSE_WINDOW, &SchedulerWindow::OnClose, this);
  Bind(wxEVT_ICONIZE, &SchedulerWindow::OnIconize, this);

  // Where the desktop has no tray the scheduler runs on without an icon (and without a
  // way to show its window): it still checks and starts.
  if (wxTaskBarIcon::IsAvailable()) {
    tray_ = std::make_unique<TrayIcon>(this);
    // An icon that cannot be set is dropped, so the scheduler goes on as on a desktop without a
    // tray.
    if (!tray_->SetIcon(SchedulerIcon(22), tip_)) tray_.reset();
  }
  if (!tray_) std::fprintf(stderr, "plovis: no system tray; scheduling without an icon\n");

  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Check(); }, timer_.GetId());
  // Started last, so the first check finds the bindings and the tray in place.
  timer_.Start(checkIntervalMs);
}

// Stops the timer first so that no check runs while the window is torn down.
SchedulerWindow::~SchedulerWindow() {
  timer_.Stop();
  if (tray_) tray_->RemoveIcon();
}

// notice_ changes only when a set-aside succeeded, and otherwise keeps the last one. Each undated
// batch goes to stderr once per run of the program, while undatedNotice_ is rebuilt every check,
// so the tip drops batches that gained a date.
void SchedulerWindow::Check() {
  CollectEndedChildren();
  const CheckResult r = CheckScheduledFolder(folder_, std::time(nullptr), launcher_, retries_);
  // An interrupted batch, or one given up, is said once by the check that found it; the
  // tip keeps saying it.
  if ((r.interrupted && r.interrupted->error.empty()) || (r.gaveUp && r.gaveUp->error.empty())) {
    notice_ = DescribeInterruption(r);
  }
  for (const std::string& batch : r.undated) {
    if (!undatedSaid_.insert(batch).second) continue;
    std::fprintf(stderr, "plovis: %s\n", DescribeUndated({batch}).c_str());
    std::fflush(stderr);
  }
  undatedNotice_ = DescribeUndated(r.undated);
  SetStatusLine(DescribeCheck(r));
}

// A line goes to stderr only when it differs from the last one, so a steady state is not repeated
// every check. The notice is left out of the tip when the line already contains it, and the icon
// is reset only when the tip changed.
void SchedulerWindow::SetStatusLine(const std::string& line) {
  if (line != lastLine_) {
    lastLine_ = line;
    if (!line.empty()) {
      std::fprintf(stderr, "plovis: %s\n", line.c_str());
      std::fflush(stderr);
    }
  }
  wxString tip = kTitle;
  if (!notice_.empty() && line.find(notice_) == std::string::npos) tip += "\n" + wxString::FromUTF8(notice_);
  if (!undatedNotice_.empty()) tip += "\n" + wxString::FromUTF8(undatedNotice_);
  if (!line.empty()) tip += "\n" + wxString::FromUTF8(line);
  if (tip == tip_) return;
  tip_ = tip;
  if (tray_) tray_->SetIcon(SchedulerIcon(22), tip_);
}

// A close that cannot be vetoed ends the program without asking.
void SchedulerWindow::OnClose(wxCloseEvent& e) {
  if (e.CanVeto() &&
      wxMessageBox(kExitQuestion, kExitCaption, wxYES_NO | wxICON_QUESTION, this) != wxYES) {
    e.Veto();
    return;
  }
  Destroy();
}

// Hiding takes the minimized window off the taskbar; RestoreFromTray shows it again.
void SchedulerWindow::OnIconize(wxIconizeEvent& e) {
  if (e.IsIconized()) Hide();
}

// Raises and focuses even an already visible window.
void SchedulerWindow::RestoreFromTray() {
  if (!IsShown() || IsIconized()) {
    Iconize(false);
    Show();
  }
  Raise();
  SetFocus();
}

void SchedulerWindow::ShowAbout() {
  wxDialog dlg(this, wxID_ANY, wxString("About ") + kTitle);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  wxBitmap picture;
  picture.CopyFromIcon(SchedulerIcon(32));
  row->Add(new wxStaticBitmap(&dlg, wxID_ANY, picture), 0, wxALL, 12);
  row->Add(new wxStaticText(&dlg, wxID_ANY, kAboutText), 0, wxALIGN_CENTER_VERTICAL | wxALL, 12);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(row);
  column->Add(new wxButton(&dlg, wxID_OK, "OK"), 0, wxALIGN_CENTER | wxBOTTOM, 12);
  dlg.SetSizerAndFit(column);
  // Escape closes the dialog as the OK button does.
  dlg.SetEscapeId(wxID_OK);
  dlg.ShowModal();
}

}  // namespace orb::scheduler
