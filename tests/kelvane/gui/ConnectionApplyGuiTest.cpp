// The running frame started without a scanner: the scan key says there is none and where to
// set one up; the connection page's Apply stores the network scanner's address (a simulated
// one on this machine) and says it is used from the next start.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app/FrameCommands.h"
#include "app/FrameRules.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ViewConnectPage.h"
#include "app/gui/ViewPropSheet.h"
#include "common/AppGlobals.h"
#include "common/LanguageModule.h"
#include "common/ResourceIds.h"
#include "engine/Settings.h"
#include "platform/sim/SimKelvane.h"
#include "scanning/gui/ScanPropSheet.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"

namespace {

// Every message box, answered OK as the user would, its text kept.
class MessageBoxes : public wxModalDialogHook {
 public:
  MessageBoxes() { Register(); }
  ~MessageBoxes() override { Unregister(); }
  std::vector<std::string> texts;

 protected:
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    if (!box) return wxID_NONE;
    texts.push_back(std::string(box->GetMessage().utf8_str()));
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

std::string Text(int id) { return orb::CurrentLanguage()->String(id); }

class ConnectionApply : public orbtest::FrameScanFixture {
 protected:
  CViewConnectPropPage* ConnectionPage() {
    return dynamic_cast<CViewConnectPropPage*>(frame_->ViewSheet()->GetPage(orb::kPageConnection));
  }
  // The network chosen with `port` on 127.0.0.1, and Apply pressed as a click does.
  void ApplyNetwork(int port) {
    CViewConnectPropPage* page = ConnectionPage();
    ASSERT_TRUE(page);
    page->NetworkButton()->SetValue(true);
    wxCommandEvent choose(wxEVT_RADIOBUTTON, page->NetworkButton()->GetId());
    choose.SetEventObject(page->NetworkButton());
    page->NetworkButton()->GetEventHandler()->ProcessEvent(choose);
    page->AddressBox()->ChangeValue("127.0.0.1");
    page->PortBox(1)->ChangeValue(std::to_string(port));
    wxWindow* apply = page->FindWindow(orb::connection::kApply);
    ASSERT_TRUE(apply);
    wxCommandEvent press(wxEVT_BUTTON, apply->GetId());
    press.SetEventObject(apply);
    apply->GetEventHandler()->ProcessEvent(press);
  }
  void PressF5() {
    wxCommandEvent key(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kMenuScan));
    key.SetEventObject(frame_);
    frame_->ProcessWindowEvent(key);
  }
  wxString ScannerTab() const { return frame_->ScanSheet()->GetTabCaption(0); }

  std::unique_ptr<orb::sim::SimKelvaneServer> server_;
};

TEST_F(ConnectionApply, ScanKeySaysThereIsNoScannerAndApplySaysWhenTheScannerIsLookedFor) {
  auto sim = std::make_shared<orb::sim::SimKelvane>(orb::sim::NetworkScannerConfig(21));
  server_ = std::make_unique<orb::sim::SimKelvaneServer>(sim, "127.0.0.1", 0);
  ASSERT_TRUE(server_->Running()) << server_->Error();
  ASSERT_TRUE(StartFrame(true));
  ASSERT_EQ(g_bScannerPresent.load(), 0);
  EXPECT_TRUE(ScannerTab().Contains(wxString::FromUTF8(Text(orb::res::IDS_NO_SCANNER)))) << ScannerTab();
  MessageBoxes boxes;

  // F5 with no scanner: said, with where to set one up.
  PressF5();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], Text(orb::res::IDS_NO_SCANNER_TO_SCAN));
  EXPECT_NE(boxes.texts[0].find("Connection"), std::string::npos);
  EXPECT_EQ(AppStatus.load() & 3, 0u);

  // Apply stores the entries and says when they are used.
  boxes.texts.clear();
  ApplyNetwork(server_->Port());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], Text(orb::res::IDS_CONNECTION_AT_NEXT_START));
  EXPECT_NE(boxes.texts[0].find("start"), std::string::npos);
  EXPECT_EQ(ScanSettings.NetworkOption, 1);
  EXPECT_EQ(orb::TextField(ScanSettings.ScannerAddress), "127.0.0.1");
  EXPECT_EQ(ScanSettings.NetworkPort1, server_->Port());

}

}  // namespace
