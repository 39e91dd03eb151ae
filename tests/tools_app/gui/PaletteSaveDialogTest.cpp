// The palette's save dialog as the user meets it in the running program: after a
// classification its name box takes a typed name, and Return saves the palette there as
// the Save button does. The file is read back by a reader of the palette layout written
// apart from the program's own.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/FrameRules.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "scanning/ScannerEntryPoints.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ToolTable.h"
#include "tools/gui/ColorClassTools.h"
#include "tools/gui/sheet/ToolsPropPages.h"

namespace {

using namespace orb::tools;

// The palette file's layout, read apart from the program: header, N, the 65536-entry
// table, N + 1 colours, M, the map of N + 1 entries and M + 1 output colours. Prints
// "<colours> <output colours> ok" when every table and map entry is in range and nothing
// is left over.
const char* const kAptReader = R"(
import sys
b = open(sys.argv[1], 'rb').read()
n = b[1] + 1
pos = 2 + 65536 + 3 * n
m = b[pos] + 1
lut = b[2:2 + 65536]
table = b[pos + 1:pos + 1 + n]
ok = len(b) == pos + 1 + n + 3 * m and max(lut) < n and max(table) < m
print(n, m, 'ok' if ok else 'bad')
)";

wxWindow* ShownDialog(const wxString& title) {
  for (wxWindow* w : wxTopLevelWindows) {
    if (w->GetLabel() == title && !w->IsBeingDeleted() && w->IsShown()) return w;
  }
  return nullptr;
}

// Notes the file dialog while it runs modally, and lets it show as it would.
class FileDialogWatch : public wxModalDialogHook {
 public:
  FileDialogWatch() { Register(); }
  ~FileDialogWatch() override { Unregister(); }
  wxFileDialog* Shown() const { return m_shown; }

 protected:
  int Enter(wxDialog* dialog) override {
    if (auto* d = dynamic_cast<wxFileDialog*>(dialog)) m_shown = d;
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    if (dialog == m_shown) m_shown = nullptr;
  }

 private:
  wxFileDialog* m_shown = nullptr;
};

class PaletteSaveDialog : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    orb::SetScanningEntryPoints({});
    StartFrame({.size = wxSize(1280, 800)});
  }
  void TearDown() override {
    MainFrameFixture::TearDown();
    ColorClassSettings = {};
    ScanSettings = orb::ScanSettingsRecord();
  }
};

// The dialog opens on the palette in use, or on a free name in the scans' folder when
// none is; "three" typed over the proposed name and Return save "three.apt" there.
TEST_F(PaletteSaveDialog, ReturnInTheNameBoxSaves) {
  const std::string image = Path("map.tif");
  ASSERT_EQ(std::system(("convert -size 161x101 -seed 3 plasma: -depth 8 -compress none '" + image + "'").c_str()), 0);
  COrbalonDoc* doc = OpenSilently(image);
  ASSERT_TRUE(doc);
  orbtest::PumpUntil([&] { return orbtest::Shown(doc->WorkingImage()).bitmaps[2] != nullptr; });
  orb::SetTextField(ScanSettings.OutputFileName, Path("Scan-0001.tif"));
  frame_->ViewSheet()->SetActivePage(orb::kPageOtherTools);
  auto* tab = dynamic_cast<CToolHostPage*>(frame_->ViewSheet()->GetPage(orb::kPageOtherTools));
  ASSERT_TRUE(tab);
  orbtest::PumpUntil([] { return false; }, 20);
  tab->OnToolButton(kToolColorClass);
  auto* page = dynamic_cast<CColorClassTools*>(tab->Page(kToolColorClass));
  ASSERT_TRUE(page) << "no colours page (classification control not loaded?)";

  struct Case {
    std::string inUse;  // the palette path before the classification
    int colours;
  } cases[] = {{Path("old.apt"), 5}, {"", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE("palette in use '" + c.inUse + "'");
    std::filesystem::remove(Path("three.apt"));
    ColorClassSettings = {};
    ColorClassSettings.NumColors = c.colours;
    ColorClassSettings.notice = 0;
    orb::SetPathField(ColorClassSettings.PaletteFile, c.inUse);
    page->UpdateControls();
    page->OnBuildHistogram();
    ASSERT_TRUE(orbtest::PumpUntil([] { return ShownDialog("Color Classification") != nullptr; }, 3000));
    ASSERT_TRUE(orbtest::PumpUntil([&] { return page->Reported().colours == static_cast<uint32_t>(c.colours); }, 3000));
    wxWindow* classification = ShownDialog("Color Classification");

    // While the save dialog runs its own loop: the pointer over it, the name typed, Return.
    wxUIActionSimulator sim;
    FileDialogWatch watch;
    int ticks = 0, typedAt = -1;
    bool seen = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      ++ticks;
      wxFileDialog* dlg = watch.Shown();
      if (!dlg) return;
      seen = true;
      if (typedAt < 0 && ticks > 5) {
        const wxRect r = dlg->GetScreenRect();
        sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
        sim.Text("three");
        orbtest::PumpUntil([] { return false; }, 20);
        sim.Char(WXK_RETURN);
        typedAt = ticks;
      } else if (typedAt >= 0 && ticks > typedAt + 300) {
        dlg->EndModal(wxID_CANCEL);  // Return did not close it: the test must not hang
      }
    });
    timer.Start(20);
    auto* ok = wxDynamicCast(classification->FindWindow(wxID_OK), wxButton);
    ASSERT_TRUE(ok);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(ok);
    ok->ProcessWindowEvent(click);  // returns once the save dialog has closed
    timer.Stop();
    EXPECT_TRUE(seen) << "the save dialog did not show";
    ASSERT_TRUE(std::filesystem::exists(Path("three.apt"))) << "Return did not save";
    EXPECT_EQ(orb::GetPathField(ColorClassSettings.PaletteFile), Path("three.apt"));
    EXPECT_FALSE(std::filesystem::exists(Path("old.apt")));
    EXPECT_FALSE(std::filesystem::exists(Path("palette.apt")));
    EXPECT_EQ(orbtest::Shell("python3 -c \"" + std::string(kAptReader) + "\" '" + Path("three.apt") + "'"),
              std::to_string(c.colours) + " " + std::to_string(c.colours) + " ok\n");
    ASSERT_TRUE(orbtest::PumpUntil([] { return ShownDialog("Color Classification") == nullptr; }, 3000));
  }
}

}  // namespace
