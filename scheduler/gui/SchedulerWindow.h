// The scheduler's window (hidden; shown from the tray icon), its tray icon and the timer
// that checks the "Scheduled" folder every 2000 ms (another interval only where a test asks
// for one). Thin over scheduler/ScheduleCheck.h.
#pragma once

#include <wx/frame.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "scheduler/ProgramLauncher.h"

namespace orb::scheduler {

inline constexpr const char* kTitle = "Varnholt Batch Scheduler";
inline constexpr const char* kExitQuestion = "Are you sure you want to exit the scheduler?";
inline constexpr const char* kExitCaption = "Qel Batch Scheduler";
inline constexpr const char* kAboutText = "Varnholt Batch Scheduler Version 1.0";
inline constexpr int kCheckIntervalMs = 2000;
// The environment variable that sets another check interval (milliseconds), so that tests
// of the program need not wait two seconds a check; the longest it may ask for.
inline constexpr const char* kCheckIntervalVariable = "ORB_PLOVIS_CHECK_MS";
inline constexpr int kLongestCheckIntervalMs = 3600 * 1000;
inline constexpr int kCmdAbout = 104;
inline constexpr int kCmdExit = 105;
inline constexpr int kCmdOpen = 106;  // the tray menu's "Open"

class SchedulerWindow : public wxFrame {
 public:
  SchedulerWindow(std::string scheduledFolder, std::string programFolder, std::string instanceSocket,
                  int checkIntervalMs = kCheckIntervalMs);
  ~SchedulerWindow() override;

  // One check of the folder now (the timer's work).
  void Check();
  // What the tray icon's tip says.
  const wxString& Tip() const { return tip_; }
  bool HasTrayIcon() const { return tray_ != nullptr; }
  // How often the timer checks, in milliseconds.
  int CheckInterval() const { return timer_.GetInterval(); }

 private:
  class TrayIcon;
  void OnClose(wxCloseEvent& e);
  void OnIconize(wxIconizeEvent& e);
  void ShowAbout();
  void RestoreFromTray();
  void SetStatusLine(const std::string& line);

  std::string folder_;
  ProgramLauncher launcher_;
  StartRetries retries_;
  wxTimer timer_;
  std::unique_ptr<TrayIcon> tray_;
  wxString tip_;
  std::string lastLine_;
  std::string notice_;  // the last interrupted batch (or one given up), kept in the tip
  // Scheduled batch files without a run date: each said once on the standard error; the
  // tip says them while they stay so.
  std::set<std::string> undatedSaid_;
  std::string undatedNotice_;
};

// The check interval `text` (the variable's value, null when unset) asks for: kCheckIntervalMs
// when unset; nullopt when it is no whole number of milliseconds from 1 to
// kLongestCheckIntervalMs.
std::optional<int> CheckIntervalFrom(const char* text);

// The program's icon, drawn (a clock over a page).
wxIcon SchedulerIcon(int size);

}  // namespace orb::scheduler
