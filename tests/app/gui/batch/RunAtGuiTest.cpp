// The batch editor's "Run at" in a shown dialog: the date and time the user types with the
// keyboard are the ones the batch file gets; a value out of its range is refused with a
// message that gives the range, and nothing is written.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "app/gui/batch/BatchFileSetupDlg.h"
#include "common/AppGlobals.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/KeepMessageText.h"
#include "tests/common/ProgramSettings.h"

namespace fs = std::filesystem;

namespace {

// The value of `key` in the batch file's text, read as plain lines.
std::string IniValue(const std::string& text, const std::string& key) {
  // Walks the text one line at a time. `at` jumps past each '\n', and a last line with no newline
  // after it still ends at text.size(), so it is read too.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Drops a trailing '\r', so a file written with CRLF line ends gives the same values as one
    // written with bare '\n'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind with position 0 matches only at the start of the line, and the '=' stops "AutoRun"
    // from matching a longer key such as "AutoRunX". The first matching line wins. For example,
    // "AutoRun=2031/7/4,15:8:51" gives "2031/7/4,15:8:51".
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    at = end + 1;
  }
  // A missing key gives an empty string, and that fails every comparison against the non-empty
  // values the tests expect.
  return {};
}

// Each test gets a fresh temporary root whose "work" folder takes the temp files, plus a shown
// frame that parents the dialogs. TearDown puts the global settings back afterwards.
class RunAtGui : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "work");
    orb::SetTempFilesFolder((root_.path() / "work").string());
    // Saved here because the tests change MiscSettings and g_szProgramFolder, which are globals
    // that later tests would otherwise see.
    savedMisc_ = MiscSettings;
    savedProgramFolder_ = g_szProgramFolder;
    // No scheduler beside the program: scheduling starts nothing here.
    g_szProgramFolder = root_.path().string();
    // The frame is shown so that dialogs parented on it can appear on screen and take simulated
    // keystrokes.
    frame_ = new wxFrame(nullptr, wxID_ANY, "batch", wxPoint(0, 0), wxSize(400, 300));
    frame_->Show();
  }
  void TearDown() override {
    frame_->Destroy();
    orb::SetTempFilesFolder("");
    MiscSettings = savedMisc_;
    g_szProgramFolder = savedProgramFolder_;
  }

  // Types `text` into `field` with the keyboard, over what it held.
  static void TypeInto(wxTextCtrl* field, const std::string& text) {
    wxUIActionSimulator sim;
    sim.MouseMove(field->GetScreenRect().GetPosition() + wxPoint(4, 4));
    field->SetFocus();
    // SetFocus takes effect through the event loop, so this pumps events, for at most 300, until
    // the field really holds the focus.
    orbtest::PumpUntil([&] { return wxWindow::FindFocus() == field; }, 300);
    // Selecting everything first makes the typed keys replace the field's old text instead of
    // being added to it.
    field->SelectAll();
    sim.Text(text.c_str());
    orbtest::PumpUntil([&] { return std::string(field->GetValue().utf8_str()) == text; }, 2000);
  }

  // A shown editor for a new scheduled batch `name`, its run date typed.
  struct Typed {
    // Set to whatever Commit returns; the refusal tests expect false.
    bool committed = false;
    wxString message;
  };
  // Used for input that should be refused: Commit is run under wxTEST_DIALOG, which expects one
  // modal message box and keeps its text.
  Typed TypeAndCommit(const std::string& name, const std::string& date, const std::string& time) {
    Typed out;
    orb::gui::CBatchFileSetupDlg dlg(frame_, orbtest::ProgramSettings(), "");
    dlg.Show();
    orbtest::PumpUntil([&] { return dlg.IsShownOnScreen(); }, 500);
    // ChangeValue sets the target path without sending a text event. The batch file then appears
    // beside it as name + ".bch".
    dlg.Target()->ChangeValue(wxString::FromUTF8((root_.path() / name).string()));
    dlg.AutomaticRadio()->SetValue(true);
    dlg.ScheduleBox()->SetValue(true);
    // The SetValue calls on the radio button and check box send no events, so the enabling of the
    // date and time fields is refreshed by hand before typing.
    dlg.UpdateEnabling();
    EXPECT_TRUE(dlg.RunDateEdit()->IsEnabled());
    EXPECT_TRUE(dlg.RunTimeEdit()->IsEnabled());
    TypeInto(dlg.RunDateEdit(), date);
    TypeInto(dlg.RunTimeEdit(), time);
    EXPECT_EQ(std::string(dlg.RunTimeEdit()->GetValue().utf8_str()), time) << "the keys did not arrive";
    EXPECT_TRUE(dlg.AcceptTarget());
    // If Commit shows no message box, the wxTEST_DIALOG expectation fails. If it shows one,
    // KeepMessageText stores the box's text in out.message.
    wxTEST_DIALOG(out.committed = dlg.Commit(), orbtest::KeepMessageText(&out.message, "the refusal"));
    dlg.Hide();
    return out;
  }
  // Commit without a message box expected.
  bool TypeAndCommitQuietly(const std::string& name, const std::string& date, const std::string& time) {
    orb::gui::CBatchFileSetupDlg dlg(frame_, orbtest::ProgramSettings(), "");
    dlg.Show();
    orbtest::PumpUntil([&] { return dlg.IsShownOnScreen(); }, 500);
    dlg.Target()->ChangeValue(wxString::FromUTF8((root_.path() / name).string()));
    dlg.AutomaticRadio()->SetValue(true);
    dlg.ScheduleBox()->SetValue(true);
    dlg.UpdateEnabling();
    TypeInto(dlg.RunDateEdit(), date);
    TypeInto(dlg.RunTimeEdit(), time);
    EXPECT_TRUE(dlg.AcceptTarget());
    const bool ok = dlg.Commit();
    dlg.Hide();
    return ok;
  }

  orbtest::TempDir root_;
  orb::MiscSettingsRecord savedMisc_;
  std::string savedProgramFolder_;
  wxFrame* frame_ = nullptr;
};

TEST_F(RunAtGui, ANewBatchStartsAtNow) {
  // Taking the clock before and after building the dialog brackets its default date and time, so
  // the test needs no fixed value.
  const std::time_t before = std::time(nullptr);
  // An older run date from an earlier batch is not where a new one starts.
  MiscSettings.BatchRunYear = 2001;
  MiscSettings.BatchRunMonth = 2;
  MiscSettings.BatchRunDay = 3;
  orb::gui::CBatchFileSetupDlg dlg(frame_, orbtest::ProgramSettings(), "");
  const std::time_t after = std::time(nullptr);
  std::tm a{}, b{};
  localtime_r(&before, &a);
  localtime_r(&after, &b);
  char da[16], db[16];
  std::strftime(da, sizeof da, "%Y-%m-%d", &a);
  std::strftime(db, sizeof db, "%Y-%m-%d", &b);
  const std::string shown(dlg.RunDateEdit()->GetValue().utf8_str());
  // Either date is accepted, in case midnight passes while the dialog is being built.
  EXPECT_TRUE(shown == da || shown == db) << shown;
  const std::string time(dlg.RunTimeEdit()->GetValue().utf8_str());
  ASSERT_EQ(time.size(), 8u) << time;
  // Converts "HH:MM:SS" to seconds since midnight. For example, "15:08:51" gives 15*3600 + 8*60 +
  // 51 = 54531.
  const int seconds = std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(3, 2)) * 60 + std::stoi(time.substr(6, 2));
  const int from = a.tm_hour * 3600 + a.tm_min * 60 + a.tm_sec, to = b.tm_hour * 3600 + b.tm_min * 60 + b.tm_sec;
  // When `to` is less than `from`, the window crossed midnight, so the accepted range wraps. For
  // example, from = 86399 and to = 0 accepts 86399 or 0.
  EXPECT_TRUE(from <= to ? (seconds >= from && seconds <= to) : (seconds >= from || seconds <= to)) << time;
}

TEST_F(RunAtGui, TheTypedDateAndTimeAreTheOnesWritten) {
  struct Case {
    const char* date;
    const char* time;
    const char* autoRun;  // the batch file's "year/month/day,hours:minutes:seconds"
  };
  // The cases cover a leap day, a time right after midnight and the last second of a year. The
  // written form drops leading zeros, so "00:00:05" becomes "0:0:5".
  const Case cases[] = {
      {"2031-07-04", "15:08:51", "2031/7/4,15:8:51"},
      {"2028-02-29", "00:00:05", "2028/2/29,0:0:5"},
      {"2030-12-31", "23:59:59", "2030/12/31,23:59:59"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // Each case gets its own batch name, so the file read back belongs only to that case.
    const std::string name = "typed" + std::to_string(n++);
    ASSERT_TRUE(TypeAndCommitQuietly(name, c.date, c.time));
    const std::string text = orbtest::ReadFile(root_.path() / (name + ".bch"));
    EXPECT_EQ(IniValue(text, "AutoRun"), c.autoRun) << text;
  }
}

TEST_F(RunAtGui, AValueOutOfItsRangeIsRefusedWithTheRangeAndNothingIsWritten) {
  struct Case {
    const char* date;
    const char* time;
    const char* says;
  };
  // Each bad input is paired with text its refusal must contain: the hour, minute and second
  // ranges, a time that cannot be read, month 13, 30 February in the non-leap year 2031 (so the
  // limit is 28), day-first order, and a date in the past.
  const Case cases[] = {
      {"2031-07-04", "25:08:51", "0 to 23"},   {"2031-07-04", "15:61:00", "0 to 59"},
      {"2031-07-04", "15:08:75", "0 to 59"},   {"2031-07-04", "quarter past", "15:08:51"},
      {"2031-13-04", "15:08:51", "1 to 12"},   {"2031-02-30", "15:08:51", "1 to 28"},
      {"04.07.2031", "15:08:51", "year-month-day"}, {"2001-02-03", "15:08:51", "now or later"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    const std::string name = "refused" + std::to_string(n++);
    const Typed t = TypeAndCommit(name, c.date, c.time);
    EXPECT_FALSE(t.committed);
    EXPECT_NE(t.message.Find(c.says), wxNOT_FOUND) << t.message;
    // A refused commit must leave no .bch file behind.
    EXPECT_FALSE(fs::exists(root_.path() / (name + ".bch")));
  }
}

}  // namespace
