// A message box of the running frame as the screen shows it: its text is not drawn
// selected (the toolkit selected a focused label's whole text, which looked as if the
// message were about to be typed over).
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/gui/GtkLabels.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace {

// The screen's pixels in a strong blue, as the theme's selection background is (the
// toolkit's own colour for it differs from what the system settings report).
int SelectionPixels(const wxRect& area) {
  // The X server's own picture of the screen (the box is the toolkit's window, drawn by the
  // X server): ImageMagick's import of the root window.
  const std::string file = orbtest::Shell("mktemp --suffix=.png").substr(0, 40);
  const std::string path = file.substr(0, file.find('\n'));
  const std::string cmd = "import -window root -crop " + std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                          std::to_string(area.x) + "+" + std::to_string(area.y) + " '" + path + "'";
  if (std::system(cmd.c_str()) != 0) return -1;
  wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
  std::remove(path.c_str());
  if (!image.IsOk()) return -1;
  int n = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (image.GetBlue(x, y) > image.GetRed(x, y) + 80 && image.GetBlue(x, y) > image.GetGreen(x, y) + 40) ++n;
  return n;
}

// Counts the selection's pixels once the message box is on the screen (its text drawn), then
// closes it with Return, as the user does.
class LookAtTheBox : public wxModalDialogHook {
 public:
  explicit LookAtTheBox(wxRect area) : area_(area) {
    Register();
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
  }
  ~LookAtTheBox() override { Unregister(); }
  int before = -1, shown = -1;

 protected:
  int Enter(wxDialog* dlg) override {
    if (!dynamic_cast<wxMessageDialog*>(dlg)) return wxID_NONE;
    rounds_ = 0;
    timer_.Start(50);
    return wxID_NONE;  // the box is shown for real
  }
  void Exit(wxDialog*) override { timer_.Stop(); }

 private:
  void Look() {
    ++rounds_;
    if (rounds_ == 1) before = SelectionPixels(area_);
    // The box's text takes the focus (the toolkit gives it to the text first when the
    // button does not ask for it; Tab brings it there in any case), then is looked at.
    if (rounds_ == 10) {
      wxUIActionSimulator sim;
      sim.MouseMove(area_.GetPosition() + wxPoint(area_.width / 2, area_.height / 2));
      sim.Char(WXK_TAB);
      return;
    }
    if (rounds_ < 20) return;
    shown = SelectionPixels(area_);
    if (const char* dir = std::getenv("ORB_SCREENSHOT_DIR"))
      (void)std::system(("import -window root " + std::string(dir) + "/message-box.png").c_str());
    timer_.Stop();
    wxUIActionSimulator sim;
    sim.Char(WXK_ESCAPE);
  }
  wxRect area_;
  wxTimer timer_;
  int rounds_ = 0;
};

// Under a window manager (openbox), which gives the box the focus as a user's desktop does.
class MessageBoxLook : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v openbox >/dev/null"), 0) << "openbox is needed (scripts/packages.sh)";
    wm_ = std::atoi(orbtest::Shell("openbox --sm-disable >/dev/null 2>&1 & echo $!").c_str());
    ASSERT_GT(wm_, 0);
    ASSERT_TRUE(orbtest::WaitFor([] {
      return orbtest::Shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
    }, std::chrono::seconds(10), std::chrono::milliseconds(20)));
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    if (wm_ > 0) kill(wm_, SIGTERM);
  }
  int wm_ = 0;
};

TEST_F(MessageBoxLook, TheTextOfAMessageIsNotDrawnSelected) {
  ASSERT_NO_FATAL_FAILURE(StartFrame({.size = wxSize(1000, 700)}));
  EXPECT_TRUE(orb::gui::KeepLabelsUnselectedOnFocus());
  const wxRect area = frame_->GetScreenRect();
  LookAtTheBox look(area);
  wxMessageBox("The scan could not be written to /tmp/Scan-0001.tif: the disk is full. Nothing was kept.",
               "Orbalon", wxOK | wxICON_EXCLAMATION, frame_);
  ASSERT_GE(look.shown, 0) << "the box was never looked at";
  // A selected line of text is some thousand pixels of the selection's colour.
  EXPECT_LT(look.shown - look.before, 200) << look.before << " before, " << look.shown << " with the box";
}

}  // namespace
