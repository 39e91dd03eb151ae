// The way out when the session ends with boxes stacked: each modal loop is ended in turn,
// innermost first, whether the boxes are our dialogs or the toolkit's message boxes, and
// only then is the frame closed; a box opened on the way out is refused.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <string>
#include <vector>

#include "app/gui/Shutdown.h"

namespace {

// Shows a box over `parent`: one of our dialogs (its own modal loop) or the toolkit's
// message box (the toolkit's loop); the answer.
int ShowBox(wxWindow* parent, bool toolkitBox, const char* title) {
  if (toolkitBox) {
    wxMessageDialog box(parent, "A message", title, wxOK | wxCANCEL);
    return box.ShowModal();
  }
  wxDialog box(parent, wxID_ANY, title, wxDefaultPosition, wxSize(300, 200));
  return box.ShowModal();
}

TEST(Shutdown, EveryStackedBoxIsAnsweredInTurnThenTheFrameCloses) {
  struct Case {
    const char* what;
    bool outerToolkit;
    bool innerToolkit;
  };
  const Case cases[] = {
      {"our dialog over our dialog", false, false},
      {"the toolkit's box over our dialog", false, true},
      {"our dialog over the toolkit's box", true, false},
      {"the toolkit's box over the toolkit's box", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "frame");
    frame->Show();
    orb::gui::ModalDialogs dialogs;
    wxGUIEventLoop loop;
    std::vector<std::string> order;
    bool closed = false;
    orb::gui::ShutdownDriver driver(
        dialogs, [&] { return dialogs.Open() == 0 && wxEventLoopBase::GetActive() == &loop; },
        [&] {
          closed = true;
          order.push_back("frame closed");
          loop.Exit();
        });
    // Should a loop go on running hidden, the test ends it and fails instead of hanging.
    bool rescued = false;
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      rescued = true;
      if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) active->ScheduleExit();
      watchdog.StartOnce(200);
    });
    watchdog.StartOnce(15000);
    wxTheApp->CallAfter([&] {
      // Inside the outer box's loop: the inner box, and inside its loop the end signal.
      wxTheApp->CallAfter([&] {
        wxTheApp->CallAfter([&] { driver.Begin(); });
        order.push_back("inner " + std::to_string(ShowBox(frame, c.innerToolkit, "inner")));
      });
      order.push_back("outer " + std::to_string(ShowBox(frame, c.outerToolkit, "outer")));
      // On the way out a caller opens another box: refused without being shown.
      order.push_back("later " + std::to_string(ShowBox(frame, false, "later")));
    });
    loop.Run();
    watchdog.Stop();
    const std::string cancel = std::to_string(wxID_CANCEL);
    EXPECT_FALSE(rescued) << "a modal loop went on running after its box was answered";
    EXPECT_TRUE(closed);
    EXPECT_EQ(order, (std::vector<std::string>{"inner " + cancel, "outer " + cancel, "later " + cancel, "frame closed"}));
    EXPECT_EQ(dialogs.Open(), 0u);
    frame->Destroy();
    wxTheApp->ProcessIdle();
  }
}

}  // namespace
