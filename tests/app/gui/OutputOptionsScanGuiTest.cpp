// The output options set on the general scan page, as the user sets them: the page's
// Options button opens the real dialog, OK ends it, and the next scan's file carries what
// was set (read back by ImageMagick and libtiff's tiffinfo); Cancel keeps the old values.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/gui/MainFrame.h"
#include "app/gui/OutputOptionDlgs.h"
#include "common/AppGlobals.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "platform/sim/SimAttach.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/ScanSettingsPages.h"
#include "scanning/gui/ScanPropSheet.h"
#include "scanning/gui/ScanSettingsPropPages.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/gui/FrameScanFixture.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/NavigatorCheck.h"
#include "tests/scanning/ScanReadBack.h"

namespace {

using namespace orb::page_ids;

constexpr int kGreyGroup = 2;
constexpr int kGreyJpegRow = 0;  // JPEG, quality kind 5
constexpr int kGreyTiffRow = 3;  // uncompressed TIFF, the TIFF options

// Runs `act` on the dialog of type D once it runs its modal loop (checked every 20 ms, for
// at most 10 s); `seen` tells whether it ran. A dialog that is being shown but whose loop
// has not started yet would miss an EndModal.
template <class D>
class WhenModal {
 public:
  explicit WhenModal(std::function<void(D*)> act) : act_(std::move(act)), outer_(wxEventLoopBase::GetActive()) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
    timer_.Start(20);
  }
  bool seen = false;

 private:
  void Look() {
    if (++rounds_ > 500) timer_.Stop();
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (!active || active == outer_) return;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dlg = dynamic_cast<D*>(w);
      if (!dlg || !dlg->IsModal() || seen) continue;
      seen = true;
      timer_.Stop();
      act_(dlg);
      return;
    }
  }
  std::function<void(D*)> act_;
  const wxEventLoopBase* outer_;
  wxTimer timer_;
  int rounds_ = 0;
};

// Presses a dialog's button as a click does: its event goes from the button up to the dialog.
void Press(wxDialog* dlg, int id) {
  wxWindow* button = dlg->FindWindow(id);
  ASSERT_TRUE(button) << id;
  wxCommandEvent e(wxEVT_BUTTON, id);
  e.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(e);
}

// Moves the slider as a drag does: the position and the slider's own event.
void Slide(wxSlider* slider, int value) {
  slider->SetValue(value);
  wxCommandEvent e(wxEVT_SLIDER, slider->GetId());
  e.SetInt(value);
  e.SetEventObject(slider);
  slider->GetEventHandler()->ProcessEvent(e);
}

class GeneralPageOptions : public orbtest::FrameScanFixture {
 protected:
  void DetachScanner() override { scanner_.reset(); }
  void SetUp() override {
    FrameScanFixture::SetUp();
    scanner_.emplace();
    scanner_->scanner().InsertPaper();
    ASSERT_TRUE(StartFrame(true));
    ASSERT_EQ(g_bScannerPresent.load(), 1);
    // What the start posted to itself (the current preset's settings among it) is done
    // before the test changes settings.
    ASSERT_TRUE(orbtest::PumpUntil([] { return !wxTheApp->HasPendingEvents(); }, 5000));
    general_ = dynamic_cast<CGenScanSetPropPage*>(frame_->ScanSheet()->GetPage(CScanPropSheet::kGeneral));
    ASSERT_TRUE(general_);
  }
  // The grey group's format chosen in its list, as a pick from the list does.
  void ChooseGreyFormat(int row) {
    frame_->ScanSheet()->GetTabControl()->SetSelection(CScanPropSheet::kGeneral);
    general_->OnSetActive();
    auto* list = dynamic_cast<wxChoice*>(general_->ControlWindow(orb::GeneralPageModel::FormatBoxOf(kGreyGroup)));
    ASSERT_TRUE(list);
    list->SetSelection(row);
    wxCommandEvent e(wxEVT_CHOICE, list->GetId());
    e.SetInt(row);
    e.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(e);
    ASSERT_EQ(ScanSettings.FormatIndexGrey, row);
  }
  // The grey group's Options button pressed; returns once its dialog has ended.
  void PressOptions() {
    wxWindow* button = general_->ControlWindow(orb::GeneralPageModel::OptionsButtonOf(kGreyGroup));
    ASSERT_TRUE(button && button->IsEnabled());
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(e);
  }
  // A grey scan of a small custom area into Scan-0001 in the data folder, accepted; the
  // path it was written to (the extension is the chosen format's).
  std::string ScanAndAccept() {
    orb::SetTextField(ScanSettings.OutputFileName, (data_.path() / "Scan-0001.tif").string());
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = 400;
    ScanSettings.CustomLength = 300;
    CScanToolsPropPage* page = CScanToolsPropPage::Current();
    if (!page) return "no scan page";
    frame_->ScanSheet()->GetTabControl()->SetSelection(CScanPropSheet::kScanOutput);
    page->OnSetActive();
    // Grayscale picked from the colour mode list, as the user does.
    auto* modes = dynamic_cast<wxChoice*>(page->ControlWindow(kColourMode));
    if (!modes) return "no colour mode list";
    modes->SetSelection(3);
    wxCommandEvent pick(wxEVT_CHOICE, modes->GetId());
    pick.SetInt(3);
    pick.SetEventObject(modes);
    modes->GetEventHandler()->ProcessEvent(pick);
    if (ScanSettings.ColourMode != 3) return "not grey: " + std::to_string(ScanSettings.ColourMode);
    const std::string out = orb::TextField(ScanSettings.OutputFileName);
    page->PressButton(kScan);
    if (!orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) return "no decision";
    page->PressButton(kAccept);
    if (!orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000)) return "not accepted";
    return out;
  }

  std::optional<orb::sim::ScopedStiScanner> scanner_;
  CGenScanSetPropPage* general_ = nullptr;
};

TEST_F(GeneralPageOptions, JpegQualitySetWithOkIsShownAgainAndWrittenByTheNextScan) {
  ASSERT_NO_FATAL_FAILURE(ChooseGreyFormat(kGreyJpegRow));
  // Cancel keeps what was stored.
  {
    WhenModal<CJpegQuality> cancel([](CJpegQuality* dlg) {
      Slide(dynamic_cast<wxSlider*>(dlg->FindWindow(CJpegQuality::kSliderId)), 40);
      Press(dlg, wxID_CANCEL);
    });
    PressOptions();
    ASSERT_TRUE(cancel.seen);
    EXPECT_EQ(MiscSettings.JpegQualityGrey, 100);
  }
  {
    WhenModal<CJpegQuality> ok([](CJpegQuality* dlg) {
      EXPECT_EQ(dlg->kind(), 5);
      Slide(dynamic_cast<wxSlider*>(dlg->FindWindow(CJpegQuality::kSliderId)), 21);
      Press(dlg, wxID_OK);
    });
    PressOptions();
    ASSERT_TRUE(ok.seen);
  }
  // Opened again, the dialog shows what OK kept.
  int shown = -1;
  {
    WhenModal<CJpegQuality> look([&](CJpegQuality* dlg) {
      shown = dlg->Quality();
      Press(dlg, wxID_CANCEL);
    });
    PressOptions();
    ASSERT_TRUE(look.seen);
  }
  EXPECT_EQ(shown, 21);

  const std::string out = ScanAndAccept();
  EXPECT_EQ(std::filesystem::path(out).extension(), ".jpg");
  ASSERT_TRUE(std::filesystem::exists(out)) << out;
  std::string quality;
  ASSERT_EQ(orb::scantest::RunShell("identify -format %Q '" + out + "'", &quality), 0) << quality;
  EXPECT_EQ(quality, "21");
}

TEST_F(GeneralPageOptions, TiffTextsSetWithOkAreWrittenByTheNextScan) {
  ASSERT_NO_FATAL_FAILURE(ChooseGreyFormat(kGreyTiffRow));
  const wxString copyright = wxString::FromUTF8("(c) 2026 Zeichenbüro Ost");
  const wxString artist = "Scan desk 3";
  {
    WhenModal<CTiffOpt> ok([&](CTiffOpt* dlg) {
      auto* c = dynamic_cast<wxTextCtrl*>(dlg->FindWindow(CTiffOpt::kCopyrightId));
      auto* a = dynamic_cast<wxTextCtrl*>(dlg->FindWindow(CTiffOpt::kArtistId));
      ASSERT_TRUE(c && a);
      c->SetValue(copyright);
      a->SetValue(artist);
      Press(dlg, wxID_OK);
    });
    PressOptions();
    ASSERT_TRUE(ok.seen);
  }
  // A second round cancelled after changing the texts keeps the first round's.
  {
    WhenModal<CTiffOpt> cancel([](CTiffOpt* dlg) {
      auto* c = dynamic_cast<wxTextCtrl*>(dlg->FindWindow(CTiffOpt::kCopyrightId));
      ASSERT_TRUE(c);
      EXPECT_EQ(c->GetValue(), wxString::FromUTF8("(c) 2026 Zeichenbüro Ost"));
      c->SetValue("lost");
      Press(dlg, wxID_CANCEL);
    });
    PressOptions();
    ASSERT_TRUE(cancel.seen);
  }

  const std::string out = ScanAndAccept();
  EXPECT_EQ(std::filesystem::path(out).extension(), ".tif");
  ASSERT_TRUE(std::filesystem::exists(out)) << out;
  std::string info;
  ASSERT_EQ(orb::scantest::RunShell("tiffinfo '" + out + "'", &info), 0) << info;
  EXPECT_NE(info.find("Copyright: " + std::string(copyright.utf8_str())), std::string::npos) << info;
  EXPECT_NE(info.find("Artist: Scan desk 3"), std::string::npos) << info;
}

}  // namespace

namespace {

// Pixels of `window` on the screen darker than `level` in every channel (text drawn in the
// theme's normal colour; greyed text and blank buttons have none).
int DarkPixelsOnScreen(wxWindow& window, const std::filesystem::path& dir, const std::string& tag, int level) {
  const orbtest::Ppm shot = orbtest::ScreenOfWindow(window, dir, tag);
  int n = 0;
  for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
    n += shot.rgb[i] < level && shot.rgb[i + 1] < level && shot.rgb[i + 2] < level;
  return n;
}

}  // namespace

// The output option dialogs and the general page show what they do: the button beside the
// TIFF options' colour profile shows its label on the screen, the quality number is a plain
// text that follows the slider (nothing to type into, in both dialogs), and the page's
// "Format", "16 colours" and "256 colours" labels are drawn plain beside their working
// radios after a grey-only scanner's page had them greyed.
TEST_F(GeneralPageOptions, TheOptionDialogsAndThePageShowWhatTheyDo) {
  const std::filesystem::path dir = data_.path();
  ASSERT_NO_FATAL_FAILURE(ChooseGreyFormat(kGreyTiffRow));
  MiscSettings.TiffJpegQualityColour = 50;
  {
    WhenModal<CTiffOpt> look([&](CTiffOpt* dlg) {
      wxWindow* browse = dlg->FindWindow(CTiffOpt::kBrowseId);
      ASSERT_TRUE(browse);
      EXPECT_GE(browse->GetSize().x, browse->GetBestSize().x);
      int dark = 0;
      orbtest::PumpUntil([&] { return (dark = DarkPixelsOnScreen(*browse, dir, "tiff-browse", 110)) >= 4; }, 20);
      EXPECT_GE(dark, 4) << "the button's label is not on the screen";
      EXPECT_EQ(dynamic_cast<wxTextCtrl*>(dlg->FindWindow(CTiffOpt::kNumberId)), nullptr);
      Press(dlg, wxID_CANCEL);
    });
    PressOptions();
    ASSERT_TRUE(look.seen);
  }
  ASSERT_NO_FATAL_FAILURE(ChooseGreyFormat(kGreyJpegRow));
  {
    WhenModal<CJpegQuality> look([&](CJpegQuality* dlg) {
      wxWindow* number = dlg->FindWindow(CJpegQuality::kNumberId);
      ASSERT_TRUE(number);
      EXPECT_EQ(dynamic_cast<wxTextCtrl*>(number), nullptr);
      EXPECT_FALSE(number->AcceptsFocus());
      Slide(dynamic_cast<wxSlider*>(dlg->FindWindow(CJpegQuality::kSliderId)), 37);
      EXPECT_EQ(number->GetLabel(), "Current: 37");
      Press(dlg, wxID_CANCEL);
    });
    PressOptions();
    ASSERT_TRUE(look.seen);
  }

  const int32_t subType = ScanSettings.ScannerSubType;
  ASSERT_NE(subType, 0);
  frame_->ScanSheet()->GetTabControl()->SetSelection(CScanPropSheet::kGeneral);
  ScanSettings.ScannerSubType = 0;
  general_->OnSetActive();
  ScanSettings.ScannerSubType = subType;
  general_->OnSetActive();
  for (const int id : {orb::general_ids::kColourLabel1, orb::general_ids::kColourLabel2, orb::general_ids::kColourLabel3}) {
    SCOPED_TRACE(id);
    wxWindow* label = general_->ControlWindow(id);
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->IsEnabled());
    int dark = 0;
    orbtest::PumpUntil([&] { return (dark = DarkPixelsOnScreen(*label, dir, "label", 110)) >= 4; }, 20);
    EXPECT_GE(dark, 4) << "the label is drawn greyed";
  }
  EXPECT_TRUE(general_->ControlWindow(1023)->IsEnabled());
}
