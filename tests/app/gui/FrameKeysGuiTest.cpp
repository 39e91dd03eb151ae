// The menus' shortcut keys work wherever the focus is in the main frame: in the image view,
// in a field of the scan sheet, in the view options sheet and in the thumbnail dialog. The
// keys are pressed as a user presses them (the X server's keyboard), not sent as commands.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/FrameCommands.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "engine/ImageState.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"

namespace {

namespace res = orb::res;

// Counts the menu commands the frame receives; the ones in `held` are stopped before they
// act (the open dialog, closing and quitting would end the test's frame or wait for a user).
class CommandCounter final : public wxEventFilter {
 public:
  CommandCounter() { wxEvtHandler::AddFilter(this); }
  ~CommandCounter() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& e) override {
    if (e.GetEventType() != wxEVT_MENU) return Event_Skip;
    ++seen[e.GetId()];
    return held.count(e.GetId()) ? Event_Processed : Event_Skip;
  }
  std::map<int, int> seen;
  std::map<int, bool> held;
};

// The first shown, enabled window of class T below `top` that takes the focus.
template <class T>
T* FirstFocusable(wxWindow* top) {
  if (!top) return nullptr;
  for (wxWindow* child : top->GetChildren()) {
    if (auto* t = dynamic_cast<T*>(child); t && t->IsShownOnScreen() && t->IsEnabled() && t->AcceptsFocus()) return t;
    if (T* deeper = FirstFocusable<T>(child)) return deeper;
  }
  return nullptr;
}

class FrameKeys : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    StartFrame();
    const std::string path = Path("keys.png");
    ASSERT_EQ(std::system(("convert -size 401x301 gradient:white-black -depth 8 '" + path + "'").c_str()), 0);
    doc_ = OpenSilently(path);
    ASSERT_TRUE(doc_);
    doc_->SetDiscardChanges(true);
    orbtest::PumpUntil([] { return false; }, 30);
  }

  // Gives `target` the focus with the pointer over it (without a window manager the keys go
  // to the window under the pointer), then presses `key` with the `modifiers`.
  void Press(wxWindow* target, int key, int modifiers) {
    wxUIActionSimulator sim;
    sim.MouseMove(target->GetScreenRect().GetPosition() + wxPoint(2, 2));
    frame_->Raise();
    target->SetFocus();
    orbtest::PumpUntil([&] { return wxWindow::FindFocus() == target; }, 300);
    ASSERT_EQ(wxWindow::FindFocus(), target);
    sim.Char(key, modifiers);
  }
  void PressCtrl(wxWindow* target, int key) { Press(target, key, wxMOD_CONTROL); }

  // `in` narrows the shown region, `out` widens it again.
  void ExpectZoomKeys(wxWindow* target, int in, int out, int modifiers) {
    ImageState* w = doc_->WorkingImage();
    auto width = [w] { return orbtest::Shown(w).region.right - orbtest::Shown(w).region.left; };
    const int whole = width();
    ASSERT_GT(whole, 100);
    ASSERT_NO_FATAL_FAILURE(Press(target, in, modifiers));
    EXPECT_TRUE(orbtest::PumpUntil([&] { return width() < whole * 3 / 4; }, 2000))
        << "region width " << width() << " of " << whole;
    const int zoomed = width();
    ASSERT_NO_FATAL_FAILURE(Press(target, out, modifiers));
    EXPECT_TRUE(orbtest::PumpUntil([&] { return width() > zoomed * 3 / 2; }, 2000))
        << "region width " << width() << " after " << zoomed;
  }

  struct Place {
    const char* name;
    std::function<wxWindow*()> find;
  };
  std::vector<Place> Places() {
    return {
        {"image view", [this] { return static_cast<wxWindow*>(doc_->View()->Canvas()); }},
        {"scan sheet field", [this] { return static_cast<wxWindow*>(FirstFocusable<wxTextCtrl>(frame_->ScanSheet())); }},
        {"view options sheet", [this] { return static_cast<wxWindow*>(FirstFocusable<wxControl>(frame_->ViewSheet())); }},
        {"thumbnail dialog", [this] { return static_cast<wxWindow*>(FirstFocusable<wxButton>(frame_->ThumbDlg())); }},
    };
  }

  COrbalonDoc* doc_ = nullptr;
};

TEST_F(FrameKeys, CtrlZUndoesTheNewestVersionWhereverTheFocusIs) {
  for (const Place& place : Places()) {
    SCOPED_TRACE(place.name);
    wxWindow* target = place.find();
    ASSERT_TRUE(target);
    ImageState* before = doc_->WorkingImage();
    ImageState* inverted = PushImageState(before);
    inverted->operationCode = 2;  // an inversion: "Undo Invert"
    doc_->Image().SetWorking(inverted);
    // The menu shows the undo's own text; the key stays with it.
    orbtest::PumpUntil([] { return false; }, 20);
    frame_->GetMenuBar()->UpdateMenus();
    PressCtrl(target, 'Z');
    EXPECT_TRUE(orbtest::PumpUntil([&] { return doc_->WorkingImage() == before; }, 2000));
    if (doc_->WorkingImage() != before) doc_->Image().SetWorking(before);
  }
}

TEST_F(FrameKeys, ZoomKeysZoomTheActiveImageWhereverTheFocusIs) {
  // Zoom in halves the shown region about its centre, zoom out doubles it (clamped to the
  // image): the view's default steps. The main keyboard's plus and minus and the keypad's.
  struct Keys {
    const char* name;
    int in, out;
  };
  for (const Keys& keys : {Keys{"main keys", '+', '-'}, Keys{"keypad", WXK_NUMPAD_ADD, WXK_NUMPAD_SUBTRACT}}) {
    for (const Place& place : Places()) {
      SCOPED_TRACE(std::string(keys.name) + " in " + place.name);
      wxWindow* target = place.find();
      ASSERT_TRUE(target);
      ExpectZoomKeys(target, keys.in, keys.out, wxMOD_CONTROL);
    }
  }
}

// Over the image (the view or the navigator has the focus) the keypad's plus and minus zoom
// without Ctrl; in a field they stay the characters they are.
TEST_F(FrameKeys, KeypadPlusAndMinusZoomWithoutCtrlOverTheImage) {
  for (const Place& place : Places()) {
    SCOPED_TRACE(place.name);
    wxWindow* target = place.find();
    ASSERT_TRUE(target);
    if (std::string(place.name) == "scan sheet field") {
      auto* field = dynamic_cast<wxTextCtrl*>(target);
      ASSERT_TRUE(field);
      field->ChangeValue("");
      ImageState* w = doc_->WorkingImage();
      const int whole = orbtest::Shown(w).region.right - orbtest::Shown(w).region.left;
      ASSERT_NO_FATAL_FAILURE(Press(target, WXK_NUMPAD_ADD, wxMOD_NONE));
      EXPECT_TRUE(orbtest::PumpUntil([&] { return field->GetValue() == "+"; }, 2000)) << field->GetValue();
      EXPECT_EQ(orbtest::Shown(w).region.right - orbtest::Shown(w).region.left, whole);
      field->ChangeValue("");
      continue;
    }
    if (std::string(place.name) == "view options sheet") continue;  // its own controls take keys
    ExpectZoomKeys(target, WXK_NUMPAD_ADD, WXK_NUMPAD_SUBTRACT, wxMOD_NONE);
  }
}

TEST_F(FrameKeys, FileKeysReachTheirCommandsWhereverTheFocusIs) {
  struct Case {
    int key;
    int command;
  };
  const Case cases[] = {{'S', wxID_SAVE}, {'O', wxID_OPEN}, {'W', wxID_CLOSE}, {'Q', wxID_EXIT}};
  // Save is offered for a changed image only.
  doc_->WorkingImage()->edited = 1;
  std::vector<Place> places = Places();
  // The scan page's resolution box, its text selected as a click into it leaves it.
  places.push_back(
        {"resolution box, its text selected",
         [this]() -> wxWindow* {
           CScanToolsPropPage* page = CScanToolsPropPage::Current();
           auto* box = page ? dynamic_cast<wxComboBox*>(page->FindWindow(orb::page_ids::kResolution)) : nullptr;
           if (box) {
             box->SetFocus();
             box->SelectAll();
           }
           return box;
         }});
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    wxWindow* target = place.find();
    ASSERT_TRUE(target);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(1, static_cast<char>(c.key)));
      CommandCounter counter;
      counter.held[c.command] = true;
      PressCtrl(target, c.key);
      EXPECT_TRUE(orbtest::PumpUntil([&] { return counter.seen[c.command] == 1; }, 2000));
    }
  }
  doc_->WorkingImage()->edited = 0;
}

// The menu shows each key beside its command, also after the update handlers changed a
// label (Undo becomes "Undo Invert").
TEST_F(FrameKeys, TheMenusShowTheKeys) {
  ImageState* inverted = PushImageState(doc_->WorkingImage());
  inverted->operationCode = 2;
  doc_->Image().SetWorking(inverted);
  frame_->GetMenuBar()->UpdateMenus();
  struct Case {
    int id;
    const char* key;
  };
  const Case cases[] = {{res::WxCommandId(orb::frame_cmds::kUndo), "Ctrl+Z"},
                        {wxID_SAVE, "Ctrl+S"},
                        {wxID_OPEN, "Ctrl+O"},
                        {wxID_CLOSE, "Ctrl+W"},
                        {wxID_EXIT, "Ctrl+Q"},
                        {wxID_ZOOM_IN, "Ctrl++"},
                        {wxID_ZOOM_OUT, "Ctrl+-"}};
  for (const Case& c : cases) {
    wxMenuItem* item = frame_->GetMenuBar()->FindItem(c.id);
    ASSERT_TRUE(item) << c.key;
    std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
    ASSERT_TRUE(accel) << c.key << " missing from " << item->GetItemLabel();
    EXPECT_EQ(accel->ToRawString(), c.key);
  }
  EXPECT_EQ(frame_->GetMenuBar()->FindItem(res::WxCommandId(orb::frame_cmds::kUndo))->GetItemLabelText(),
            wxString::FromUTF8(orb::LoadString(33029)));
}

}  // namespace
