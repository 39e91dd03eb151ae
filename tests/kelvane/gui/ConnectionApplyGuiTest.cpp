// The connection page's Apply in the running frame: it stores the entries, writes the scan
// settings file and looks for the scanner with them at once. A network scanner (a simulated
// one on this machine) is then shown on the scanner tab, the Scan button works and a scan
// runs; a port where nothing listens is said at once, and the program is left without a
// scanner rather than with the one before. While a scan waits for its decision the scanner
// is not looked for.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <chrono>
#include <climits>
#include <cstring>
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
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/Bytes.h"
#include "platform/sim/SimKelvane.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "scanning/kelvane/KelvaneScanControl.h"
#include "scanning/kelvane/KelvaneScanner.h"
#include "tests/common/FakePeer.h"
#include "tests/common/FreePort.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MessageBoxes.h"
#include "tests/scanning/ScanReadBack.h"

namespace {

using namespace orb::page_ids;

using orbtest::MessageBoxes;

std::string Text(int id) { return orb::CurrentLanguage()->String(id); }

// The language module's text with its "%s" fields filled in order.
std::string Filled(int id, const std::vector<std::string>& values) {
  std::string t = Text(id);
  for (const std::string& v : values) {
    const size_t at = t.find("%s");
    if (at == std::string::npos) break;
    t.replace(at, 2, v);
  }
  return t;
}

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
    // A scanner other than the one the settings were saved with loads the factory
    // settings by a posted message, as at the start.
    wxTheApp->ProcessPendingEvents();
  }
  void PressF5() {
    wxCommandEvent key(wxEVT_MENU, orb::res::WxCommandId(orb::frame_cmds::kMenuScan));
    key.SetEventObject(frame_);
    frame_->ProcessWindowEvent(key);
  }
  wxString ScannerTab() const { return frame_->ScanSheet()->GetTabCaption(0); }
  // The page's Scan button (its window has the command's id); false when there is none.
  bool ScanButtonEnabled() const {
    CScanToolsPropPage* page = CScanToolsPropPage::Current();
    wxWindow* scan = page ? page->FindWindow(orb::res::WxCommandId(kScan)) : nullptr;
    return scan && scan->IsEnabled();
  }
  // The connection fields as "ScanData.dat" holds them: option byte at 1100, the address
  // text at 1101 (16 bytes), the ports at 1120 and 1124.
  struct Stored {
    int option = -1;
    std::string address;
    uint32_t port1 = 0;
  };
  Stored StoredInTheFile() const {
    const std::string bytes = orbtest::ReadFile(data_.path() / "ScanData.dat");
    Stored s;
    if (bytes.size() != 1128) return s;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    s.option = b[1100];
    s.address = std::string(bytes.data() + 1101, strnlen(bytes.data() + 1101, 16));
    s.port1 = orb::GetU32LE(b + 1120);
    return s;
  }
  // A colour scan of 6 x 7 inches at 100 dpi into an uncompressed TIFF.
  void ScanSettingsForATest() {
    out_ = (data_.path() / "Scan-0001.tif").string();
    orb::SetTextField(ScanSettings.OutputFileName, out_);
    ScanSettings.ColourMode = 0;
    ScanSettings.FormatIndexRgb = 4;  // tif-uncompressed
    ScanSettings.OutputIsPlainTiff = 1;
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = 600;
    ScanSettings.CustomLength = 700;
    ScanSettings.AreaLeft = ScanSettings.AreaTop = 0;
    ScanSettings.ResolutionIndex = 0;
    orb::SetTextField(ScanSettings.ResolutionText, "100 dpi");
    ASSERT_EQ(orb::OutputFormatList(0)[4], 1u);
    if (CScanToolsPropPage* page = CScanToolsPropPage::Current()) page->OnSetActive();
  }
  // A network scanner served on 127.0.0.1 at a free port, outliving the frame.
  void Serve(int32_t code) {
    sim_ = std::make_shared<orb::sim::SimKelvane>(orb::sim::NetworkScannerConfig(code));
    server_ = std::make_unique<orb::sim::SimKelvaneServer>(sim_, "127.0.0.1", 0);
    ASSERT_TRUE(server_->Running()) << server_->Error();
  }

  std::string out_;
  std::shared_ptr<orb::sim::SimKelvane> sim_;
  std::unique_ptr<orb::sim::SimKelvaneServer> server_;
};

// Started without a scanner: F5 says there is none and where to set one up. Apply with the
// network scanner's address and port finds it at once (scanner code 21 is the "QRD Ru53c"),
// says so, shows it on the tab, enables Scan, and a scan runs to its file.
TEST_F(ConnectionApply, ApplyConnectsTheNetworkScannerAndAScanRuns) {
  Serve(21);
  ASSERT_TRUE(StartFrame(true));
  wxTheApp->ProcessPendingEvents();  // the page shows the settings once the frame is up
  ASSERT_EQ(g_bScannerPresent.load(), 0);
  EXPECT_TRUE(ScannerTab().Contains(wxString::FromUTF8(Text(orb::res::IDS_NO_SCANNER)))) << ScannerTab();
  EXPECT_FALSE(ScanButtonEnabled());
  MessageBoxes boxes;

  PressF5();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.Text(0), Text(orb::res::IDS_NO_SCANNER_TO_SCAN));
  EXPECT_EQ(AppStatus.load() & 3, 0u);

  boxes.texts.clear();
  ApplyNetwork(server_->Port());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.Text(0), "The scanner QRD Ru53c was found and is ready to scan.");
  // Stored and written as the page always did.
  EXPECT_EQ(ScanSettings.NetworkOption, 1);
  EXPECT_EQ(orb::TextField(ScanSettings.ScannerAddress), "127.0.0.1");
  EXPECT_EQ(ScanSettings.NetworkPort1, server_->Port());
  const Stored file = StoredInTheFile();
  EXPECT_EQ(file.option, 1);
  EXPECT_EQ(file.address, "127.0.0.1");
  EXPECT_EQ(file.port1, server_->Port());
  // Found, shown and ready.
  EXPECT_EQ(g_bScannerPresent.load(), 1);
  EXPECT_EQ(ScanSettings.ScannerType, 80);
  EXPECT_EQ(ScanSettings.ModelCode, 61);
  EXPECT_TRUE(ScannerTab().Contains("QRD Ru53c")) << ScannerTab();
  EXPECT_TRUE(frame_->Kelvane().WatchRunning());  // the network scanner's status poll
  EXPECT_TRUE(ScanButtonEnabled());
  // The resolution of the start without a scanner (100 dpi, its only entry the custom one)
  // is the found scanner's own entry of 100 dpi, not a custom value.
  {
    CScanToolsPropPage* output = CScanToolsPropPage::Current();
    ASSERT_TRUE(output);
    output->OnSetActive();
    auto* box = dynamic_cast<wxComboBox*>(output->FindWindow(orb::page_ids::kResolution));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetValue(), "100 dpi");
    EXPECT_GT(box->GetSelection(), 0);
    EXPECT_GT(ScanSettings.ResolutionIndex, 0);
  }
  Screenshot("connection-apply-found.png", 300);

  // A scan: 6 x 7 inches at 100 dpi, 600 pixels (a multiple of 12) by 700 lines.
  ScanSettingsForATest();
  const int opens = sim_->EscapeCount(1);
  boxes.texts.clear();
  PressF5();
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 60000)) << AppStatus.load();
  EXPECT_EQ(frame_->KelvaneControl().LastResult().linesReceived, 700);
  EXPECT_EQ(sim_->EscapeCount(1), opens);  // on the connection Apply made
  CScanToolsPropPage::Current()->PressButton(kAccept);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  EXPECT_EQ(orb::scantest::OutsideSize(out_, 1, data_.path().string()), "600 700");
  for (const wxString& t : boxes.texts) ADD_FAILURE() << "message: " << t;
}

// A scanner found at the start; Apply with a port where nothing listens says so at once (no
// wait for a time-out) and leaves the program without a scanner, not with the old one;
// Apply with the scanner's port again finds it again.
TEST_F(ConnectionApply, ApplyWithNothingListeningSaysSoAndTheNextApplyConnectsAgain) {
  Serve(33);  // "QRD Ru37c"
  ScanSettings.NetworkOption = 1;
  std::strcpy(ScanSettings.ScannerAddress, "127.0.0.1");
  ScanSettings.NetworkPort1 = server_->Port();
  ASSERT_TRUE(StartFrame(true));
  wxTheApp->ProcessPendingEvents();
  ASSERT_EQ(g_bScannerPresent.load(), 1);
  ASSERT_TRUE(ScannerTab().Contains("QRD Ru37c")) << ScannerTab();
  ASSERT_TRUE(ScanButtonEnabled());
  MessageBoxes boxes;

  std::string error;
  const uint16_t deaf = orbtest::FreeLocalPort(&error);
  ASSERT_NE(deaf, 0) << error;
  const auto start = std::chrono::steady_clock::now();
  ApplyNetwork(deaf);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.Text(0), Filled(orb::res::IDS_CONNECTION_NONE_AT, {"127.0.0.1", std::to_string(deaf)}));
  EXPECT_NE(boxes.Text(0).find("No scanner answered at 127.0.0.1 port " + std::to_string(deaf)), std::string::npos);
  EXPECT_EQ(g_bScannerPresent.load(), 0);
  EXPECT_FALSE(frame_->Kelvane().IsConnected());
  EXPECT_FALSE(frame_->Kelvane().WatchRunning());
  EXPECT_TRUE(ScannerTab().Contains(wxString::FromUTF8(Text(orb::res::IDS_NO_SCANNER)))) << ScannerTab();
  EXPECT_FALSE(ScanButtonEnabled());
  EXPECT_EQ(StoredInTheFile().port1, deaf);  // stored all the same

  boxes.texts.clear();
  PressF5();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.Text(0), Text(orb::res::IDS_NO_SCANNER_TO_SCAN));

  boxes.texts.clear();
  ApplyNetwork(server_->Port());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.Text(0), "The scanner QRD Ru37c was found and is ready to scan.");
  EXPECT_EQ(g_bScannerPresent.load(), 1);
  EXPECT_EQ(frame_->Kelvane().GetModelCode(), 33);
  EXPECT_TRUE(ScanButtonEnabled());
}

// A scan that waits for Accept or Reject keeps its scanner: Apply stores the entries and
// says the scanner is looked for once the scan has ended; after Reject, Apply connects.
TEST_F(ConnectionApply, ApplyDuringAScanDecisionStoresAndWaits) {
  Serve(21);
  ScanSettings.NetworkOption = 1;
  std::strcpy(ScanSettings.ScannerAddress, "127.0.0.1");
  ScanSettings.NetworkPort1 = server_->Port();
  ASSERT_TRUE(StartFrame(true));
  wxTheApp->ProcessPendingEvents();
  ASSERT_EQ(g_bScannerPresent.load(), 1);
  ScanSettingsForATest();
  MessageBoxes boxes;
  PressF5();
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 60000)) << AppStatus.load();
  const CKelvaneScanner* before = &frame_->Kelvane();

  auto other = std::make_shared<orb::sim::SimKelvane>(orb::sim::NetworkScannerConfig(33));
  orb::sim::SimKelvaneServer otherServer(other, "127.0.0.1", 0);
  ASSERT_TRUE(otherServer.Running()) << otherServer.Error();
  ApplyNetwork(otherServer.Port());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.Text(0), Text(orb::res::IDS_CONNECTION_AFTER_SCAN));
  EXPECT_EQ(ScanSettings.NetworkPort1, otherServer.Port());
  EXPECT_EQ(&frame_->Kelvane(), before);
  EXPECT_EQ(frame_->Kelvane().GetModelCode(), 21);
  EXPECT_EQ(other->EscapeCount(1), 0);
  EXPECT_EQ(AppStatus.load() & 3, 2u);

  CScanToolsPropPage::Current()->PressButton(kReject);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  boxes.texts.clear();
  ApplyNetwork(otherServer.Port());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.Text(0), "The scanner QRD Ru37c was found and is ready to scan.");
  EXPECT_EQ(frame_->Kelvane().GetModelCode(), 33);
  // The frame goes before the second scanner does.
  frame_->Destroy();
  orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000);
  frame_ = nullptr;
}

// Peers at the scanner's address that answer, but not as a scanner does: what each did is
// said, at the start and on Apply, in place of a bare "no scanner found"; the program is
// left without a scanner and comes back to none of them.
TEST_F(ConnectionApply, APeerThatAnswersWronglyIsToldWhatItDid) {
  using orbtest::FakePeer;
  struct Case {
    const char* name;
    std::string reply;  // sent for the open
    bool close;         // then the connection goes down
    std::vector<std::string> said;  // the text's fields after address and port
    int stringId;
  };
  const std::vector<Case> cases = {
      {"garbage", "HTTP/1.1 400 Bad Request\r\n\r\n", true, {"825110831", "1"}, 35621},
      {"a length of 0xFFFFFFF0", FakePeer::ReplyHeader(0, 0xFFFFFFF0u), false, {"4294967280", "1"}, 35621},
      {"closed mid-frame", FakePeer::ReplyHeader(0, 1).substr(0, 5), true, {}, 35622},
      {"INT_MIN at the start", FakePeer::ReplyHeader(INT_MIN, 0), false, {"-2147483648"}, 35623},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer::Script script;
    script.reply = c.reply;
    script.closeAfterReply = c.close;
    FakePeer peer(script);
    ASSERT_TRUE(peer.Listening()) << peer.Error();
    const std::string port = std::to_string(peer.Port());
    std::vector<std::string> fields{"127.0.0.1", port};
    fields.insert(fields.end(), c.said.begin(), c.said.end());
    const std::string expected = Filled(c.stringId, fields);

    ScanSettings.NetworkOption = 1;
    std::strcpy(ScanSettings.ScannerAddress, "127.0.0.1");
    ScanSettings.NetworkPort1 = peer.Port();
    {
      // At the start: the frame comes up without a scanner and says what the peer did.
      MessageBoxes boxes;
      ASSERT_TRUE(StartFrame(true));
      ASSERT_TRUE(orbtest::PumpUntil([&] { return !boxes.texts.empty(); }, 20000));
      EXPECT_EQ(boxes.Text(0), expected);
      EXPECT_EQ(g_bScannerPresent.load(), 0);
      EXPECT_TRUE(ScannerTab().Contains(wxString::FromUTF8(Text(orb::res::IDS_NO_SCANNER)))) << ScannerTab();
      EXPECT_FALSE(frame_->Kelvane().WatchRunning());
    }
    {
      // On Apply: said in place of "No scanner answered".
      MessageBoxes boxes;
      ApplyNetwork(peer.Port());
      ASSERT_EQ(boxes.texts.size(), 1u);
      EXPECT_EQ(boxes.Text(0), expected);
      EXPECT_EQ(g_bScannerPresent.load(), 0);
    }
    // Looked for twice, at the start and on Apply; never polled.
    EXPECT_EQ(peer.Connections(), 2);
    frame_->Destroy();
    orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; }, 20000);
    frame_ = nullptr;
  }
}

}  // namespace
