// Switching scanners with the connection page's Apply in the running frame: the scan pages
// show the scanner found (its resolution list on the scanner tab's box), and a scan made
// after choosing a resolution in that box is written at what the box shows, both ways
// between a network scanner of the Kelvane family and a local one of the SCSI family.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/MainFrame.h"
#include "app/gui/ViewConnectPage.h"
#include "app/gui/ViewPropSheet.h"
#include "common/AppGlobals.h"
#include "common/ResourceIds.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/sim/SimAttach.h"
#include "platform/sim/SimKelvane.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MessageBoxes.h"
#include "tests/scanning/ScanReadBack.h"

namespace {

using namespace orb::page_ids;
using Rows = std::vector<std::string>;

// The QRD Ru53m's resolutions and the TR6729e's, as the box lists them after its custom row.
const Rows kRu53m = {"100 dpi", "200 dpi", "300 dpi", "400 dpi", "600 dpi", "1200 dpi"};
const Rows kTr6729 = {"50  dpi", "100 dpi", "200 dpi", "300 dpi", "400 dpi", "600 dpi", "800 dpi"};

class ScannerSwitch : public orbtest::FrameScanFixture {
 protected:
  void DetachScanner() override {
    local_.reset();
    server_.reset();
  }
  wxComboBox* Box() const {
    CScanToolsPropPage* page = CScanToolsPropPage::Current();
    return page ? dynamic_cast<wxComboBox*>(page->ControlWindow(kResolution)) : nullptr;
  }
  // The box's rows after its custom row, as the screen lists them.
  Rows Listed() const {
    Rows rows;
    wxComboBox* box = Box();
    for (unsigned i = 1; box && i < box->GetCount(); ++i) rows.push_back(box->GetString(i).utf8_string());
    return rows;
  }
  // Apply on the connection page with the local scanner or the network one chosen; the
  // message it gives.
  std::string Apply(bool network) {
    auto* page = dynamic_cast<CViewConnectPropPage*>(frame_->ViewSheet()->GetPage(orb::kPageConnection));
    if (!page) return "no connection page";
    wxRadioButton* choice = network ? page->NetworkButton() : page->LocalButton();
    choice->SetValue(true);
    wxCommandEvent choose(wxEVT_RADIOBUTTON, choice->GetId());
    choose.SetEventObject(choice);
    choice->GetEventHandler()->ProcessEvent(choose);
    if (network) {
      page->AddressBox()->ChangeValue("127.0.0.1");
      page->PortBox(1)->ChangeValue(std::to_string(server_->Port()));
    }
    orbtest::MessageBoxes boxes;
    wxWindow* apply = page->FindWindow(orb::connection::kApply);
    wxCommandEvent press(wxEVT_BUTTON, apply->GetId());
    press.SetEventObject(apply);
    apply->GetEventHandler()->ProcessEvent(press);
    // A scanner other than the one the settings were saved with loads its factory settings
    // by a posted message, as at the start.
    wxTheApp->ProcessPendingEvents();
    return boxes.texts.empty() ? std::string() : boxes.Text(0);
  }
  // A custom area of `width` x `length` hundredths of an inch in `colourMode` into an
  // uncompressed TIFF.
  void AskForAScan(int colourMode, int width, int length) {
    orb::SetTextField(ScanSettings.OutputFileName, out_);
    ScanSettings.ColourMode = colourMode;
    ScanSettings.FormatIndexRgb = 4;     // tif-uncompressed
    ScanSettings.FormatIndexGrey = 3;    // tif-uncompressed
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = width;
    ScanSettings.CustomLength = length;
    ScanSettings.AreaLeft = ScanSettings.AreaTop = 0;
    CScanToolsPropPage::Current()->OnSetActive();
  }
  // Picks `row` in the box as a user does: the list closes up on it.
  void Choose(const std::string& row) {
    wxComboBox* box = Box();
    ASSERT_TRUE(box);
    const int at = box->FindString(wxString::FromUTF8(row), true);
    ASSERT_GT(at, 0) << row;
    box->SetSelection(at);
    wxCommandEvent picked(wxEVT_COMBOBOX, box->GetId());
    picked.SetEventObject(box);
    picked.SetInt(at);
    box->GetEventHandler()->ProcessEvent(picked);
    ASSERT_TRUE(orbtest::PumpUntil([&] { return ScanSettings.ResolutionIndex == at; }, 5000));
  }
  // Scans, accepts and gives the written file's "width height x-dpi y-dpi" as ImageMagick reads it.
  std::string ScanAndMeasure() {
    orb::SetTextField(ScanSettings.OutputFileName, out_);  // an accepted scan moves the name on
    CScanToolsPropPage* page = CScanToolsPropPage::Current();
    orbtest::MessageBoxes boxes;
    page->PressButton(kScan);
    if (!orbtest::PumpUntil([&] { return (AppStatus.load() & 3) == 2 || !boxes.texts.empty(); }, 30000))
      return "no decision";
    if (!boxes.texts.empty()) return "message: " + boxes.Text(0);
    page->PressButton(kAccept);
    if (!orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000)) return "not accepted";
    std::string size;
    orb::scantest::RunShell("identify -format '%w %h %x %y' '" + out_ + "'", &size);
    std::filesystem::remove(out_);
    return size;
  }

  std::string out_ = (data_.path() / "Scan-0001.tif").string();
  std::optional<orb::sim::ScopedStiScanner> local_;
  std::unique_ptr<orb::sim::SimKelvaneServer> server_;
};

TEST_F(ScannerSwitch, ApplyRebuildsTheListsAndScansAtWhatTheBoxShowsBothWays) {
  // A QRD Ru53m on the network, saved as the connection; a TR6729e on this computer.
  server_ = std::make_unique<orb::sim::SimKelvaneServer>(
      std::make_shared<orb::sim::SimKelvane>(orb::sim::NetworkScannerConfig(20)), "127.0.0.1", 0);
  ASSERT_TRUE(server_->Running()) << server_->Error();
  local_.emplace();
  local_->scanner().InsertPaper();
  ScanSettings.NetworkOption = 1;
  std::strcpy(ScanSettings.ScannerAddress, "127.0.0.1");
  ScanSettings.NetworkPort1 = server_->Port();
  ASSERT_TRUE(StartFrame(true));
  wxTheApp->ProcessPendingEvents();
  ASSERT_TRUE(frame_->ScanSheet()->GetTabCaption(0).Contains("QRD Ru53m"));
  EXPECT_EQ(Listed(), kRu53m);
  Screenshot("switch-ru53m.png", 300);

  EXPECT_EQ(Apply(false), "The scanner TR6729e was found and is ready to scan.");
  EXPECT_EQ(Listed(), kTr6729);
  AskForAScan(0, 100, 75);  // 1 x 0.75 inch
  Choose("300 dpi");
  EXPECT_EQ(Box()->GetValue(), "300 dpi");
  Screenshot("switch-tr6729e.png", 300);
  EXPECT_EQ(ScanAndMeasure(), "300 225 300 300");
  // The top of the TR6729e's list is no row of the Ru53m's.
  Choose("800 dpi");
  EXPECT_EQ(ScanAndMeasure(), "792 600 800 800");  // colour widths are cut to a multiple of 12

  // Back to the network scanner: its list, and the box shows the nearest of its rows.
  EXPECT_EQ(Apply(true), "The scanner QRD Ru53m was found and is ready to scan.");
  EXPECT_EQ(Listed(), kRu53m);
  EXPECT_EQ(Box()->GetValue(), "600 dpi");
  AskForAScan(3, 200, 150);  // grey (the Ru53m has no colour), 2 x 1.5 inch
  EXPECT_EQ(Box()->GetValue(), "600 dpi");
  Screenshot("switch-back-ru53m.png", 300);
  EXPECT_EQ(ScanAndMeasure(), "1200 900 600 600");
  EXPECT_EQ(orb::TextField(ScanSettings.ResolutionText), "600 dpi");
}

}  // namespace
