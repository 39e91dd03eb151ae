// The status bar's panes hold the whole readouts the view writes there (the position and
// the colour under the pointer), at the smallest screen the program supports and at a
// large one: nothing is cut to "y=...".
#include <gtest/gtest.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <string>

#include "app/gui/OrbalonDoc.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace {

class StatusBarLayout : public orbtest::MainFrameFixture {};

TEST_F(StatusBarLayout, TheReadoutsUnderThePointerAreWhole) {
  for (const wxSize size : {wxSize(1280, 800), wxSize(1600, 1200)}) {
    SCOPED_TRACE(size.x);
    StartFrame({.size = size});
    // A large image: its coordinates run into five digits.
    const std::string path = Path("wide.png");
    ASSERT_EQ(std::system(("convert -size 10001x3001 xc:'rgb(255,255,255)' -depth 8 '" + path + "'").c_str()), 0);
    COrbalonDoc* doc = OpenSilently(path);
    ASSERT_TRUE(doc);
    doc->SetDiscardChanges(true);
    wxWindow* canvas = doc->View()->Canvas();
    orbtest::PumpUntil([] { return false; }, 30);
    wxStatusBar* bar = frame_->GetStatusBar();
    ASSERT_TRUE(bar);
    // The pointer at the far corner of the picture: the largest numbers.
    wxUIActionSimulator sim;
    frame_->Raise();
    const wxRect r = canvas->GetScreenRect();
    int moves = 0;
    auto seen = [&moves](wxMouseEvent& e) {
      ++moves;
      e.Skip();
    };
    canvas->Bind(wxEVT_MOTION, seen);
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    orbtest::PumpUntil([&] { return moves > 0; }, 1000);
    sim.MouseMove(r.GetRight() - 3, r.GetBottom() - 3);
    orbtest::PumpUntil([&] { return moves > 1; }, 1000);
    canvas->Unbind(wxEVT_MOTION, seen);
    ASSERT_TRUE(orbtest::PumpUntil([&] { return bar->GetStatusText(1).Contains("y="); }, 2000)) << bar->GetStatusText(1);
    for (int pane : {1, 2}) {
      const wxString text = bar->GetStatusText(pane);
      wxRect field;
      ASSERT_TRUE(bar->GetFieldRect(pane, field));
      EXPECT_GE(field.width, bar->GetTextExtent(text).x + 4) << "pane " << pane << " cuts \"" << text << "\"";
      EXPECT_LE(field.GetRight(), bar->GetClientSize().x) << "pane " << pane << " lies outside the bar";
    }
    TearDown();
    frame_ = nullptr;
    manager_ = nullptr;
  }
}

// The readouts belong to the image under the pointer: once its document is closed the panes
// show their labels again, not the closed image's last position and colour.
TEST_F(StatusBarLayout, TheReadoutsGoWithTheDocument) {
  StartFrame({.size = wxSize(1280, 800)});
  const std::string path = Path("grey.png");
  ASSERT_EQ(std::system(("convert -size 301x201 xc:'rgb(35,35,35)' -depth 8 '" + path + "'").c_str()), 0);
  COrbalonDoc* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  wxWindow* canvas = doc->View()->Canvas();
  orbtest::PumpUntil([] { return false; }, 30);
  wxStatusBar* bar = frame_->GetStatusBar();
  ASSERT_TRUE(bar);
  const wxString position = bar->GetStatusText(1), colour = bar->GetStatusText(2);
  wxUIActionSimulator sim;
  frame_->Raise();
  const wxRect r = canvas->GetScreenRect();
  sim.MouseMove(r.GetLeft() + r.GetWidth() / 3, r.GetTop() + r.GetHeight() / 3);
  orbtest::PumpUntil([] { return false; }, 10);
  sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
  ASSERT_TRUE(orbtest::PumpUntil([&] { return bar->GetStatusText(1).Contains("x="); }, 2000)) << bar->GetStatusText(1);
  EXPECT_TRUE(bar->GetStatusText(2).Contains("35")) << bar->GetStatusText(2);
  doc->SetDiscardChanges(true);
  manager_->CloseDocument(doc, true);
  orbtest::PumpUntil([this] { return manager_->GetDocumentsVector().empty(); });
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_EQ(bar->GetStatusText(1), position);
  EXPECT_EQ(bar->GetStatusText(2), colour);
}

}  // namespace
