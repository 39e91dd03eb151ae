// The general settings and connection pages of the view options sheet: values shown,
// changed, stored and shown again after a restart; the sheet's tabs that hold them.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <string>

#include "app/gui/ViewConnectPage.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewSetPage.h"
#include "common/AppGlobals.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/ProgramSettings.h"
#include "app/gui/ToolDocumentHostGui.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::general;

// SetValue alone raises no event, so the click is completed by sending wxEVT_RADIOBUTTON through
// the radio's own handler with the int set to 1, and the page's handler runs as it would for a
// real click.
void Click(wxRadioButton* r) {
  r->SetValue(true);
  wxCommandEvent e(wxEVT_RADIOBUTTON, r->GetId());
  e.SetEventObject(r);
  e.SetInt(1);
  r->GetEventHandler()->ProcessEvent(e);
}

// The box is flipped first and the event's int is read from the new state, so the page's handler
// sees the value the box now shows, e.g. on to off sends 0.
void Toggle(wxCheckBox* c) {
  c->SetValue(!c->GetValue());
  wxCommandEvent e(wxEVT_CHECKBOX, c->GetId());
  e.SetEventObject(c);
  e.SetInt(c->GetValue() ? 1 : 0);
  c->GetEventHandler()->ProcessEvent(e);
}

// Each test gets a fresh temporary folder as data, user and working folder, freshly constructed
// setting records and a zero AppStatus, so nothing a page stores reaches another test.
class OptionPages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_szDataFolder = data_.path().string();
    g_szProgramFolder = orbtest::ProgramFolder().string();
    g_szUserFolder = data_.path().string();
    ScanSettings = orb::ScanSettingsRecord();
    MiscSettings = orb::MiscSettingsRecord();
    orb::SetTextField(MiscSettings.WorkingFolder, data_.path().string());
    g_scanFamilyTag = "Vq";
    AppStatus = 0;
    frame_ = new wxFrame(nullptr, wxID_ANY, "options", wxDefaultPosition, wxSize(400, 700));
    // Counts every kApply button event that reaches the frame; the connection test expects 0, so a
    // page's own Apply must not climb up to its parent.
    frame_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ++frameButtons_; }, orb::connection::kApply);
  }
  void TearDown() override {
    // The toolkit destroys the frame at its next idle time, and the pages write their
    // settings then: let that happen while the test's data folder still exists.
    wxWindow* frame = frame_;
    frame_->Destroy();
    // Waits up to 500 ms for the frame to leave the top-level list; if it takes longer, the
    // expectation fails instead of the test hanging.
    EXPECT_TRUE(orbtest::PumpUntil([frame] { return !wxTopLevelWindows.Find(frame); }, 500));
    // A test that set the Scanning bit must not leave it set for the next test.
    AppStatus = 0;
  }
  // Members are destroyed after TearDown, so the folder is removed only once the frame is gone.
  orbtest::TempDir data_;
  wxFrame* frame_ = nullptr;
  int frameButtons_ = 0;
};

// ------------------------------------------------------------------ general settings

TEST_F(OptionPages, SettingsPageShowsChangesAndKeepsItsValuesOverARestart) {
  // Mode 2 shows as the whole-tooltip radio and unit 1 as centimetres, which the checks below
  // confirm.
  MiscSettings.TooltipMode = 2;
  MiscSettings.LengthUnit = 1;
  MiscSettings.DisplayOption = 0x100;  // only the low byte counts: off
  MiscSettings.ScanLogEnabled = 1;
  auto* page = new CViewSetPropPage(frame_, orbtest::ProgramSettings());
  // Activated as when its tab is shown; the language list is checked only after this call.
  page->OnSetActive();
  EXPECT_TRUE(page->Radio(kTooltipWhole)->GetValue());
  EXPECT_FALSE(page->Radio(kTooltipNone)->GetValue());
  EXPECT_TRUE(page->Radio(kUnitCm)->GetValue());
  EXPECT_FALSE(page->DisplayOptionBox()->GetValue());
  EXPECT_TRUE(page->ScanLogBox()->GetValue());
  EXPECT_EQ(std::string(page->FolderBox()->GetValue().utf8_str()), data_.path().string());
  EXPECT_EQ(page->LanguageList()->GetStringSelection(), "English");

  // Each click writes the record at once, with no Apply: none gives 0, inch gives 0, the display
  // box turning on gives 1 (0x100 is replaced, not kept in the high byte), the log turning off
  // gives 0.
  Click(page->Radio(kTooltipNone));
  Click(page->Radio(kUnitInch));
  Toggle(page->DisplayOptionBox());
  Toggle(page->ScanLogBox());
  EXPECT_EQ(MiscSettings.TooltipMode, 0);
  EXPECT_EQ(MiscSettings.LengthUnit, 0);
  EXPECT_EQ(MiscSettings.DisplayOption, 1);
  EXPECT_EQ(MiscSettings.ScanLogEnabled, 0);

  // The program's exit writes the settings; the next start reads them.
  ASSERT_EQ(SaveMiscData(MiscSettings), SettingsWrite::Written);
  // Defaults first, so the values checked below can only have come from the file.
  MiscSettings = orb::MiscSettingsRecord();
  LoadMiscData(MiscSettings);
  // No OnSetActive here: the constructor alone must show the loaded values.
  auto* again = new CViewSetPropPage(frame_, orbtest::ProgramSettings());
  EXPECT_TRUE(again->Radio(kTooltipNone)->GetValue());
  EXPECT_TRUE(again->Radio(kUnitInch)->GetValue());
  EXPECT_TRUE(again->DisplayOptionBox()->GetValue());
  EXPECT_FALSE(again->ScanLogBox()->GetValue());
}

TEST_F(OptionPages, DisplayOptionSnapsBackWhileScanning) {
  MiscSettings.DisplayOption = 1;
  auto* page = new CViewSetPropPage(frame_, orbtest::ProgramSettings());
  // With the Scanning bit set, the toggle is undone: the box shows checked again and the setting
  // stays 1.
  AppStatus = orb::Bits(orb::ScanState::Scanning);
  Toggle(page->DisplayOptionBox());
  EXPECT_TRUE(page->DisplayOptionBox()->GetValue());
  EXPECT_EQ(MiscSettings.DisplayOption, 1);
}

TEST_F(OptionPages, ChoosingAnotherLanguageTellsItComesWithTheNextStart) {
  MiscSettings.LanguageId = 7;  // no such module here: nothing is selected
  MiscSettings.SubLanguageId = 3;
  auto* page = new CViewSetPropPage(frame_, orbtest::ProgramSettings());
  page->OnSetActive();
  EXPECT_EQ(page->LanguageList()->GetSelection(), wxNOT_FOUND);
  // A negative index means the page's list has no entry for id 9.
  const int english = LanguageIndex(page->Languages(), 9);
  ASSERT_GE(english, 0);
  page->LanguageList()->SetSelection(english);
  // Exactly one modal message box must appear and is answered OK; the id becomes 9 while the
  // sub-language id keeps its 3.
  wxTEST_DIALOG(page->OnLanguageCloseUp(), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("next start"));
  EXPECT_EQ(MiscSettings.LanguageId, 9);
  EXPECT_EQ(MiscSettings.SubLanguageId, 3);
  // The same language as the stored one: a message box here would be an unexpected modal and fail
  // the test.
  page->OnLanguageCloseUp();  // the language in force: no message
  EXPECT_EQ(MiscSettings.LanguageId, 9);
}

TEST_F(OptionPages, WorkingFolderIsAskedForCreatedOrRefused) {
  auto* page = new CViewSetPropPage(frame_, orbtest::ProgramSettings());
  const std::string old = orb::TextField(MiscSettings.WorkingFolder);
  const fs::path fresh = data_.path() / "fresh";

  // A missing folder: No brings the old text back.
  page->FolderBox()->ChangeValue(wxString::FromUTF8(fresh.string()));
  // Answering No leaves the folder uncreated and puts the old working folder text back in the box.
  wxTEST_DIALOG(page->ApplyWorkFolder(), wxExpectModal<wxMessageDialog>(wxID_NO).Describe("create?"));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(std::string(page->FolderBox()->GetValue().utf8_str()), old);
  // Yes creates it and it becomes the working folder.
  page->FolderBox()->ChangeValue(wxString::FromUTF8(fresh.string()));
  wxTEST_DIALOG(page->ApplyWorkFolder(), wxExpectModal<wxMessageDialog>(wxID_YES).Describe("create?"));
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(orb::TextField(MiscSettings.WorkingFolder), fresh.string());

  // A file, and a path longer than the setting: refused, the folder stays.
  orbtest::WriteFile(data_.path() / "file.txt", "x");
  // The second path has 301 characters, longer than the setting holds; like the file, it is
  // refused with a message and both the setting and the box keep the folder made above.
  for (const std::string& bad : {(data_.path() / "file.txt").string(), "/" + std::string(300, 'p')}) {
    page->FolderBox()->ChangeValue(wxString::FromUTF8(bad));
    wxTEST_DIALOG(page->ApplyWorkFolder(), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("refused"));
    EXPECT_EQ(orb::TextField(MiscSettings.WorkingFolder), fresh.string());
    EXPECT_EQ(std::string(page->FolderBox()->GetValue().utf8_str()), fresh.string());
  }
}

// ------------------------------------------------------------------ connection

TEST_F(OptionPages, ConnectionPageEnablesByChoiceAndStoresOnlyOnApply) {
  // Defaults: a local connection, so address and ports are disabled, with port 1 showing 702.
  auto* page = new CViewConnectPropPage(frame_, orbtest::ProgramSettings());
  EXPECT_TRUE(page->LocalButton()->GetValue());
  EXPECT_FALSE(page->AddressBox()->IsEnabled());
  EXPECT_FALSE(page->PortBox(1)->IsEnabled());
  EXPECT_EQ(page->PortBox(1)->GetValue(), "702");

  Click(page->NetworkButton());
  EXPECT_TRUE(page->AddressBox()->IsEnabled());
  EXPECT_TRUE(page->PortBox(2)->IsEnabled());
  // Choosing the network radio only enables the boxes; the record changes on Apply.
  EXPECT_EQ(ScanSettings.NetworkOption, 0);  // nothing stored before Apply
  page->AddressBox()->ChangeValue("192.168.10.20");
  page->PortBox(1)->ChangeValue("9100");
  page->PortBox(2)->ChangeValue("9101");
  wxButton* apply = dynamic_cast<wxButton*>(page->FindWindow(orb::connection::kApply));
  ASSERT_TRUE(apply);
  wxCommandEvent press(wxEVT_BUTTON, apply->GetId());
  press.SetEventObject(apply);
  // Sent through the button's own handler, as a click does, so it bubbles from the page toward the
  // frame.
  apply->GetEventHandler()->ProcessEvent(press);
  EXPECT_EQ(frameButtons_, 0);  // the frame's button of the same id was not pressed
  EXPECT_EQ(ScanSettings.NetworkOption, 1);
  EXPECT_EQ(orb::TextField(ScanSettings.ScannerAddress), "192.168.10.20");
  EXPECT_EQ(ScanSettings.NetworkPort1, 9100);

  // A restart reads "ScanData.dat", written by Apply.
  ScanSettings = orb::ScanSettingsRecord();
  // Reads back the file Apply wrote into the data folder, so the fresh page below sees the stored
  // values.
  LoadScanData(ScanSettings);
  auto* again = new CViewConnectPropPage(frame_, orbtest::ProgramSettings());
  EXPECT_TRUE(again->NetworkButton()->GetValue());
  EXPECT_EQ(again->AddressBox()->GetValue(), "192.168.10.20");
  EXPECT_EQ(again->PortBox(1)->GetValue(), "9100");
  EXPECT_EQ(again->PortBox(2)->GetValue(), "9101");
}

TEST_F(OptionPages, ConnectionPageRefusesAWrongAddressOrPort) {
  auto* page = new CViewConnectPropPage(frame_, orbtest::ProgramSettings());
  Click(page->NetworkButton());
  struct Case {
    const char* address;
    const char* port1;
    const char* port2;
  } cases[] = {{"300.1.1.1", "702", "704"}, {"10.0.0.1", "70000", "704"}, {"10.0.0.1", "702", "port"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    page->AddressBox()->ChangeValue(c.address);
    page->PortBox(1)->ChangeValue(c.port1);
    page->PortBox(2)->ChangeValue(c.port2);
    // Starts true so that the false checked after the call can only come from OnApply.
    bool stored = true;
    wxTEST_DIALOG(stored = page->OnApply(), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("wrong entry"));
    EXPECT_FALSE(stored);
    EXPECT_EQ(ScanSettings.NetworkOption, 0);
    // A refused entry writes no file at all, not just no record field.
    EXPECT_FALSE(fs::exists(data_.path() / "ScanData.dat"));
  }
}

// ------------------------------------------------------------------ the sheet's tabs

TEST_F(OptionPages, TheSheetHoldsThePresetsSettingsAndConnectionPages) {
  frame_->SetSize(wxSize(420, 760));
  static ToolDocumentHostGui toolHost;  // outlives the sheet, which goes at a later idle time
  auto* sheet = new CViewPropSheet(frame_, orb::tools::ToolContext{toolHost, orbtest::ProgramSettings()});
  frame_->Show();
  // Pages are reached by their fixed indexes; the presets page is recognised by a child with id
  // 1151.
  EXPECT_TRUE(dynamic_cast<CViewSetPropPage*>(sheet->GetPage(orb::kPageSettings)));
  EXPECT_TRUE(dynamic_cast<CViewConnectPropPage*>(sheet->GetPage(orb::kPageConnection)));
  EXPECT_TRUE(sheet->GetPage(orb::kPagePresets)->FindWindow(1151));
  for (int page : {orb::kPagePresets, orb::kPageSettings, orb::kPageConnection}) {
    sheet->SetActivePage(page);
    EXPECT_EQ(sheet->GetActiveIndex(), page);
    // Showing a page can take a few event rounds; the wait is capped at 200 ms and its result is
    // checked on the next line.
    orbtest::PumpUntil([&] { return sheet->GetPage(page)->IsShownOnScreen(); }, 200);
    EXPECT_TRUE(sheet->GetPage(page)->IsShownOnScreen());
  }
  // Every page but the connection page records itself as the page to reopen.
  EXPECT_EQ(MiscSettings.ActiveViewPage, orb::kPageSettings);
}

}  // namespace
