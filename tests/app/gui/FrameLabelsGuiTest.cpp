// Texts of the running main frame that follow the documents: the undo item names the last
// operation before its menu opens (a label changed while the menu opens keeps the menu's old
// width and is cut), and a join canvas's tab names it instead of starting with a bare ":".
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/mdi.h>
#include <wx/radiobut.h>

#include <cstdlib>
#include <string>

#include "app/FrameCommands.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewSetPage.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ToolDocumentHostGui.h"
#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "engine/ImageState.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/gui/join/JoinImagesTools.h"

namespace {

class FrameLabels : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartFrame()); }
  wxMenuItem* UndoItem() {
    wxMenuBar* menus = frame_->GetMenuBar();
    return menus ? menus->FindItem(orb::res::WxCommandId(orb::frame_cmds::kUndo)) : nullptr;
  }
};

TEST_F(FrameLabels, TheUndoItemNamesTheOperationBeforeItsMenuOpens) {
  const std::string path = Path("undo.png");
  ASSERT_EQ(std::system(("convert -size 301x201 gradient:white-black -depth 8 '" + path + "'").c_str()), 0);
  COrbalonDoc* doc = OpenSilently(path);
  ASSERT_TRUE(doc);
  doc->SetDiscardChanges(true);
  wxMenuItem* undo = UndoItem();
  ASSERT_TRUE(undo);
  // Operation codes and their undo texts: 1 mirror, 2 invert, 5 noise removal (the longest).
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {{2, "Undo Invert"}, {1, "Undo Mirror"}, {5, "Undo Noise Removal"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(orb::LoadString(static_cast<int>(orb::UndoLabelFor(c.code).stringId)), c.text);
    doc->WorkingImage()->operationCode = c.code;
    // Without any menu opening: idle time is enough.
    ASSERT_TRUE(orbtest::PumpUntil([&] { return undo->GetItemLabel() == wxString(c.text) + "\tCtrl+Z"; }, 300))
        << undo->GetItemLabel();
    // Opening the menu changes nothing more (GTK has already measured that text).
    undo->GetMenu()->UpdateUI(frame_);
    EXPECT_EQ(undo->GetItemLabel(), wxString(c.text) + "\tCtrl+Z");
  }
  doc->WorkingImage()->operationCode = 0;
}

TEST_F(FrameLabels, AJoinCanvasTabIsNamedForIt) {
  JoinImagesSettings = orb::JoinImagesRecord();
  JoinImagesSettings.canvasWidth = JoinImagesSettings.canvasHeight = 1000;
  auto* pageFrame = new wxFrame(nullptr, wxID_ANY, "join", wxPoint(1210, 0), wxSize(320, 700));
  // The program's way to the active document outlives the page, which goes at a later idle time.
  static ToolDocumentHostGui host;
  auto* page = new CJoinImagesTools(orb::tools::ToolContext{host, orbtest::ProgramSettings()});
  ASSERT_TRUE(page->Create(pageFrame));
  pageFrame->Show();
  page->MakeCanvas();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return page->CanvasImage() != nullptr; }));
  COrbalonDoc* canvas = nullptr;
  for (wxDocument* d : manager_->GetDocumentsVector()) {
    auto* doc = dynamic_cast<COrbalonDoc*>(d);
    if (doc && doc->WorkingImage() == page->CanvasImage()) canvas = doc;
  }
  ASSERT_TRUE(canvas && canvas->View() && canvas->View()->GetFrame());
  orbtest::PumpUntil([] { return false; }, 20);
  const wxString tab = canvas->View()->GetFrame()->GetLabel();
  EXPECT_TRUE(tab.StartsWith("  Join canvas:")) << tab;
  EXPECT_TRUE(canvas->GetTitle().StartsWith("  Join canvas:")) << canvas->GetTitle();
  EXPECT_TRUE(frame_->GetLabel().Contains("-   Join canvas:")) << frame_->GetLabel();
  manager_->CloseDocuments(true);
  orbtest::PumpUntil([] { return false; }, 20);
  pageFrame->Destroy();
}

// Switching the length unit on the general settings page renames every document's tab in
// the new unit, the tabs behind the active one too; the main window names the active one.
TEST_F(FrameLabels, EveryTabFollowsTheLengthUnit) {
  MiscSettings.LengthUnit = 1;  // centimetres
  // Ten by seven inches at 100 dpi: 25.40cm x 17.78cm.
  const std::string first = Path("first.tif"), second = Path("second.tif");
  for (const std::string& path : {first, second})
    ASSERT_EQ(std::system(("convert -size 1000x700 xc:gray60 -units PixelsPerInch -density 100 '" + path + "'").c_str()), 0);
  COrbalonDoc* behind = OpenSilently(first);
  COrbalonDoc* active = OpenSilently(second);
  ASSERT_TRUE(behind && active && behind->View() && active->View());
  active->View()->Activate(true);
  orbtest::PumpUntil([] { return false; }, 20);
  ASSERT_TRUE(behind->View()->GetFrame()->GetLabel().Contains("25.40cm x 17.78cm")) << behind->View()->GetFrame()->GetLabel();
  auto* page = dynamic_cast<CViewSetPropPage*>(frame_->ViewSheet()->GetPage(3));
  ASSERT_TRUE(page);
  wxRadioButton* inches = page->Radio(orb::general::kUnitInch);
  inches->SetValue(true);
  wxCommandEvent click(wxEVT_RADIOBUTTON, inches->GetId());
  click.SetEventObject(inches);
  click.SetInt(1);
  inches->GetEventHandler()->ProcessEvent(click);
  ASSERT_EQ(MiscSettings.LengthUnit, 0);
  orbtest::PumpUntil([] { return false; }, 20);
  for (COrbalonDoc* doc : {behind, active}) {
    const wxString tab = doc->View()->GetFrame()->GetLabel();
    EXPECT_TRUE(tab.Contains("10.00\" x  7.00\"")) << tab;
    EXPECT_FALSE(tab.Contains("cm")) << tab;
  }
  // The texts the tab strip draws are the child frames' titles.
  for (COrbalonDoc* doc : {behind, active}) {
    auto* child = dynamic_cast<wxMDIChildFrame*>(doc->View()->GetFrame());
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->GetTitle().Contains("cm")) << child->GetTitle();
  }
  EXPECT_TRUE(frame_->GetLabel().Contains("second.tif")) << frame_->GetLabel();
  for (COrbalonDoc* doc : {behind, active}) doc->SetDiscardChanges(true);
}

}  // namespace
