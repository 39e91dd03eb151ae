// The tool pages and the view against a scan in the running main frame, with the simulated
// scanner: while the scan runs the tool pages' controls are off and the zoom, magnifier and
// drag-to-scroll buttons are hidden, and they come back when it ends; the two-page split
// line stands in the middle of a new scan, follows the pointer, and Accept cuts where it was
// left, with the two pages in place of the scan (ImageMagick and tiffinfo read both pages
// back; ImageMagick compares them with its crops of the scan).
#include <gtest/gtest.h>
#include <wx/docmdi.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>

#include <functional>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "engine/AppStatus.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "platform/sim/SimAttach.h"
#include "scanning/ScanOutputPageModel.h"
#include "scanning/ScannerEntryPoints.h"
#include "scanning/gui/ScanToolsPropPage.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tools/ToolTable.h"
#include "tools/ToolViewHooks.h"
#include "tools/gui/ToolPage.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "tools/gui/transform/TransformPages.h"
#include "tools/transform/Rotate90.h"
#include "tools/transform/Split.h"
#include "tests/common/ProgramSettings.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::page_ids;
using namespace orb::tools;
using orbtest::ImageSize;
using orbtest::Shell;

std::string Pixels(const std::string& path, const std::string& op = "") {
  return Shell("convert '" + path + "' " + op + " -depth 8 rgb:- 2>/dev/null");
}

int32_t DownTo8(int32_t v) { return v >= 8 ? v / 8 * 8 : v; }

class ScanToolWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    g_szDataFolder = data_.path().string();
    g_szProgramFolder = orbtest::ProgramFolder().string();
    ScanSettings = orb::ScanSettingsRecord();
    MiscSettings = orb::MiscSettingsRecord();
    PaletteSettings = {};
    Rotate90Settings = {};
    AcceptAs2ImagesSettings = {};
    g_bBatchMode = 0;
    AppStatus = 0;
    ViewDragMode = 0;
    orb::SetScanningEntryPoints({});
    orb::SetTempFilesFolder(work_.path().string());
    manager_ = new COrbalonDocManager(settings_);
    new wxDocTemplate(manager_, "Image", "*.*", "", "tif", "COrbalonDoc", "COrbalonView", CLASSINFO(COrbalonDoc),
                      CLASSINFO(COrbalonView));
    scanner_ = std::make_unique<orb::sim::ScopedStiScanner>();
    scanner_->scanner().InsertPaper();
    frame_ = CMainFrame::Create(manager_, "Orbalon", settings_);
    ASSERT_TRUE(frame_);
    frame_->WaitForScannerSearch();
    // A scanner new to the settings loads its factory settings by a posted message: the
    // start is over once that has run, before the test sets up its scan.
    wxTheApp->ProcessPendingEvents();
    wxTheApp->SetTopWindow(frame_);
    frame_->SetSize(wxSize(1200, 900));
    frame_->Show();
    page_ = CScanToolsPropPage::Current();
    ASSERT_TRUE(page_);
    out_ = (data_.path() / "Scan-0001.tif").string();
    orb::SetTextField(ScanSettings.OutputFileName, out_);
    ScanSettings.NameSeparator[0] = '-';
    for (auto& c : ScanSettings.NameCounters) c = orb::NameCounter{1, 9999, 1, 0};
    ScanSettings.FormatIndexRgb = 4;  // tif-uncompressed
    ScanSettings.FormatIndexGrey = 3;
    ScanSettings.SizeMode = 2;
    ScanSettings.CustomWidth = 400;
    ScanSettings.CustomLength = 300;
    ScanSettings.MediaHandlingByte = 2;
    page_->OnSetActive();
    orbtest::PumpUntil([] { return false; }, 20);
  }
  void TearDown() override {
    if (scanner_) scanner_->scanner().StallReads(false);
    if (scanner_) scanner_->scanner().ReleaseReads();
    if (frame_) {
      for (wxDocument* d : manager_->GetDocumentsVector()) {
        if (auto* doc = dynamic_cast<COrbalonDoc*>(d)) doc->SetDiscardChanges(true);
      }
      frame_->Destroy();
      orbtest::PumpUntil([] { return g_hMainFrame.load() == nullptr; });
    }
    delete manager_;
    scanner_.reset();
    orb::SetScanningEntryPoints({});
    orb::SetTempFilesFolder("");
    AcceptAs2ImagesSettings = {};
  }

  CToolHostPage* Tab(int index) { return dynamic_cast<CToolHostPage*>(frame_->ViewSheet()->GetPage(index)); }
  COrbalonDoc* ScanDocument() {
    const auto docs = manager_->GetDocumentsVector();
    return docs.empty() ? nullptr : dynamic_cast<COrbalonDoc*>(docs.front());
  }
  // Clicks the middle of `w` with the simulated pointer and waits until `done` holds.
  static bool Click(wxWindow* w, const std::function<bool()>& done) {
    if (!w || !w->IsShownOnScreen()) return false;
    wxUIActionSimulator sim;
    const wxRect r = w->GetScreenRect();
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    orbtest::PumpUntil([] { return false; }, 10);
    sim.MouseClick();
    return orbtest::PumpUntil(done);
  }
  static void Screen(const std::string& name) {
    if (const char* dir = std::getenv("ORB_SCREENSHOT_DIR")) {
      orbtest::PumpUntil([] { return false; }, 50);
      std::system(("import -window root '" + std::string(dir) + "/" + name + "'").c_str());
    }
  }

  orbtest::TempDir data_, work_;
  std::unique_ptr<orb::sim::ScopedStiScanner> scanner_;
  orb::SettingsStore& settings_ = orbtest::ProgramSettings();
  COrbalonDocManager* manager_ = nullptr;
  CMainFrame* frame_ = nullptr;
  CScanToolsPropPage* page_ = nullptr;
  std::string out_;
};

// The two pages Accept left of a `w` x `h` scan split by a vertical line at column `p`: each
// as wide as the cut allows to a multiple of eight, and each ImageMagick's crop of the scan.
void ExpectPagesOfAVerticalSplit(const std::string& first, const std::string& second, const std::string& scanned,
                                 int32_t p, int32_t w, int32_t h) {
  const int32_t w1 = DownTo8(p), w2 = DownTo8(w - p - 1);
  EXPECT_EQ(ImageSize(first), std::to_string(w1) + " " + std::to_string(h));
  EXPECT_EQ(ImageSize(second), std::to_string(w2) + " " + std::to_string(h));
  EXPECT_NE(Shell("tiffinfo '" + second + "' 2>&1").find("Image Width: " + std::to_string(w2)), std::string::npos);
  EXPECT_TRUE(Pixels(first) == Pixels(scanned, "-crop " + std::to_string(w1) + "x" + std::to_string(h) + "+0+0"));
  EXPECT_TRUE(Pixels(second) ==
              Pixels(scanned, "-crop " + std::to_string(w2) + "x" + std::to_string(h) + "+" + std::to_string(w1) + "+0"));
}

// Whether every control of every tool page of `host` is enabled (`on`) or disabled.
::testing::AssertionResult PagesEnabled(CToolHostPage* host, const std::vector<int>& tools, bool on) {
  for (int id : tools) {
    CToolPage* page = host->Page(id);
    if (!page) return ::testing::AssertionFailure() << "no page " << id;
    for (wxWindow* child : page->GetChildren()) {
      if (child->IsThisEnabled() != on) {
        return ::testing::AssertionFailure() << "page " << id << " control " << child->GetId() << " "
                                             << child->GetLabel() << (on ? " disabled" : " enabled");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ScanToolWiring, ToolPagesAndViewButtonsFollowTheScanState) {
  CToolHostPage* tools = Tab(1);
  CToolHostPage* other = Tab(2);
  ASSERT_TRUE(tools && other);
  const std::vector<int> toolIds = {kToolDeskew,  kToolCrop,   kToolBrightCont, kToolBWPoint, kToolPalette,
                                    kToolSharpen, kToolGamma,  kToolDescreen,   kToolRotate90, kToolMirror,
                                    kToolInvert,  kToolReduceRes};
  const std::vector<int> otherIds = {kToolEditor, kToolIndex, kToolJoin, kToolSplit};
  std::vector<int> beforeIds = toolIds;
  beforeIds.erase(std::find(beforeIds.begin(), beforeIds.end(), kToolPalette));
  EXPECT_TRUE(PagesEnabled(tools, beforeIds, true));
  CViewThumbDlg* thumb = frame_->ThumbDlg();
  ASSERT_TRUE(thumb);
  const int hidden[] = {CViewThumbDlg::kIdZoomIn, CViewThumbDlg::kIdZoomOut, CViewThumbDlg::kIdMagnifier,
                        CViewThumbDlg::kIdDragScroll};
  const int kept[] = {CViewThumbDlg::kIdWholeImage, CViewThumbDlg::kIdActualSize};
  for (int id : hidden) ASSERT_TRUE(thumb->FindWindow(id) && thumb->FindWindow(id)->IsShown()) << id;

  // The scanner holds its lines back: the scan stays running while the program is looked at.
  scanner_->scanner().StallReads(true);
  ASSERT_TRUE(Click(page_->ControlWindow(kScan),
                    [&] { return orb::IsScanning() && scanner_->scanner().StalledReads() > 0; }));
  orbtest::PumpUntil([] { return false; }, 20);
  EXPECT_TRUE(PagesEnabled(tools, toolIds, false));
  EXPECT_TRUE(PagesEnabled(other, otherIds, false));
  for (int id : hidden) EXPECT_FALSE(thumb->FindWindow(id)->IsShown()) << "while scanning " << id;
  for (int id : kept) EXPECT_TRUE(thumb->FindWindow(id)->IsShown()) << "while scanning " << id;
  Screen("scan-running-tools-off.png");

  scanner_->scanner().StallReads(false);
  scanner_->scanner().ReleaseReads();
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) << AppStatus.load();
  orbtest::PumpUntil([] { return false; }, 20);
  // (The palette page enables its choices by the image's kind: it is left out here.)
  std::vector<int> afterIds = toolIds;
  afterIds.erase(std::find(afterIds.begin(), afterIds.end(), kToolPalette));
  EXPECT_TRUE(PagesEnabled(tools, afterIds, true));
  EXPECT_TRUE(PagesEnabled(other, otherIds, true));
  for (int id : hidden) EXPECT_TRUE(thumb->FindWindow(id)->IsShown()) << "after the scan " << id;
  Screen("scan-done-tools-on.png");
}

// The split line over a finished scan, dragged with the pointer across by 60 screen pixels
// (vertical line) or down (horizontal line): Accept cuts at the line's new place.
TEST_F(ScanToolWiring, SplitLineFollowsThePointerAndAcceptCutsThere) {
  struct Case {
    int orientation;
    wxPoint by;
  };
  const Case cases[] = {{kSplitVertical, wxPoint(60, 0)}, {kSplitHorizontal, wxPoint(0, -40)}};
  // The crop tool stays open on the tools tab meanwhile: its rectangle takes no press while
  // another tab is chosen.
  frame_->ViewSheet()->SetActivePage(1);
  orbtest::PumpUntil([] { return false; }, 20);
  CToolHostPage* tools = Tab(1);
  ASSERT_TRUE(tools);
  ASSERT_TRUE(Click(tools->Button(kToolCrop), [&] { return tools->ActiveTool() == kToolCrop; }));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation == kSplitVertical ? "vertical" : "horizontal");
    ScanSettings.PaperEndDetection = 1;  // a scanner that senses the paper's end
    if (!scanner_->scanner().PaperPresent()) scanner_->scanner().InsertPaper();
    frame_->ViewSheet()->SetActivePage(2);
    orbtest::PumpUntil([] { return false; }, 20);
    auto* other = dynamic_cast<COtherToolsPropPage*>(Tab(2));
    ASSERT_TRUE(other);
    other->OnSetActive();  // the tab shows the buttons the mode word offers
    orbtest::PumpUntil([] { return false; }, 20);
    wxToggleButton* button = other->Button(kToolSplit);
    ASSERT_TRUE(button && button->IsShownOnScreen());
    // The split page, its switch and its orientation, each clicked with the pointer.
    if (other->ActiveTool() != kToolSplit) {
      ASSERT_TRUE(Click(button, [&] { return other->ActiveTool() == kToolSplit; }));
    }
    auto* split = dynamic_cast<CAcceptAs2ImagesTools*>(other->Page(kToolSplit));
    ASSERT_TRUE(split);
    auto* hooks = dynamic_cast<SplitHooks*>(orb::RegisteredViewTool(orb::ViewToolRole::Split));
    ASSERT_TRUE(hooks);
    auto* toggle = dynamic_cast<wxToggleButton*>(split->FindWindow(IDC_TOOL_ENABLE));
    ASSERT_TRUE(toggle);
    if (!toggle->GetValue()) {
      ASSERT_TRUE(Click(toggle, [&] { return toggle->GetValue() && hooks->Enabled(); }));
    }
    const int radio = c.orientation == kSplitVertical ? 1427 : 1426;
    ASSERT_TRUE(Click(split->FindWindow(radio), [&] { return hooks->Orientation() == (c.orientation == kSplitVertical ? 1 : 0); }));

    ASSERT_TRUE(Click(page_->ControlWindow(kScan), [] { return (AppStatus.load() & 3) == 2; }))
        << AppStatus.load();
    COrbalonDoc* doc = ScanDocument();
    ASSERT_TRUE(doc && doc->WorkingImage() && doc->View());
    ImageState* image = doc->WorkingImage();
    const int32_t w = image->width, h = image->height;
    ASSERT_EQ(image->state, 0u);
    const std::string scanned = (work_.path() / ("scanned" + std::to_string(n) + ".tif")).string();
    fs::copy_file(out_, scanned);
    COrbalonCanvas* canvas = doc->View()->Canvas();
    canvas->Snapshot();
    ASSERT_TRUE(orbtest::PumpUntil([&] { return orbtest::Shown(image).fitScale > 0; }));

    const int32_t size = c.orientation == kSplitVertical ? w : h;
    ASSERT_EQ(hooks->Position(), size / 2);
    const orbtest::LiveContext ctx{image};
    const orb::Point on = ctx.ToClient(orb::Point{c.orientation == kSplitVertical ? w / 2 : w / 3,
                                                  c.orientation == kSplitVertical ? h / 3 : h / 2});
    const wxPoint from(on.x, on.y), to = from + c.by;
    // Where the pointer lets go, in image pixels: the line's new place.
    const orb::Point target = ctx.ToImage(orb::Point{to.x, to.y});
    const orb::Point start = ctx.ToImage(orb::Point{from.x, from.y});
    const int32_t expected = size / 2 + (c.orientation == kSplitVertical ? target.x - start.x : target.y - start.y);
    orbtest::DragPointer(canvas, from, to);
    EXPECT_EQ(ViewDragMode.load(), 0);
    const int32_t p = hooks->Position();
    EXPECT_NE(p, size / 2) << "the line moved";
    EXPECT_NEAR(p, expected, 1 + orbtest::Shown(image).fitScale / 10000);
    Screen(std::string("split-dragged-") + (c.orientation == kSplitVertical ? "vertical" : "horizontal") + ".png");

    ASSERT_TRUE(Click(page_->ControlWindow(kAccept), [] { return (AppStatus.load() & 3) == 0; }));
    orbtest::PumpUntil([&] { return manager_->GetDocumentsVector().empty(); });
    const std::string first = out_;
    const std::string second = (data_.path() / ("Scan-000" + std::to_string(2 + 2 * n) + ".tif")).string();
    if (c.orientation == kSplitVertical) {
      ExpectPagesOfAVerticalSplit(first, second, scanned, p, w, h);
    } else {
      // The line's own row goes to neither page.
      const int32_t h1 = p, h2 = h - p - 1;
      EXPECT_EQ(ImageSize(first), std::to_string(w) + " " + std::to_string(h1));
      EXPECT_EQ(ImageSize(second), std::to_string(w) + " " + std::to_string(h2));
      EXPECT_TRUE(Pixels(first) == Pixels(scanned, "-crop " + std::to_string(w) + "x" + std::to_string(h1) + "+0+0"));
      EXPECT_TRUE(Pixels(second) == Pixels(scanned, "-crop " + std::to_string(w) + "x" + std::to_string(h2) + "+0+" +
                                                        std::to_string(p + 1)));
    }
    // The next scan goes to the name after both pages.
    out_ = (data_.path() / ("Scan-000" + std::to_string(3 + 2 * n) + ".tif")).string();
    ASSERT_EQ(orb::TextField(ScanSettings.OutputFileName), out_);
    ++n;
  }
}

// The split switched on from its page before a scan: its line stands in the middle of the new
// scan, and Accept leaves the two pages in place of the scan, with the output name moved on
// past both.
TEST_F(ScanToolWiring, AcceptWritesBothPagesInPlaceOfTheScan) {
  ScanSettings.PaperEndDetection = 1;  // a scanner that senses the paper's end
  page_->OnSetActive();
  frame_->ViewSheet()->SetActivePage(2);
  orbtest::PumpUntil([] { return false; }, 20);
  auto* other = dynamic_cast<COtherToolsPropPage*>(Tab(2));
  ASSERT_TRUE(other);
  other->OnSetActive();
  ASSERT_TRUE(other->Button(kToolSplit)->IsShown());
  other->OnToolButton(kToolSplit);
  auto* split = dynamic_cast<CAcceptAs2ImagesTools*>(other->Page(kToolSplit));
  ASSERT_TRUE(split);
  auto* toggle = dynamic_cast<wxToggleButton*>(split->FindWindow(IDC_TOOL_ENABLE));
  ASSERT_TRUE(toggle);
  toggle->SetValue(true);
  split->OnEnable();
  split->OnOrientation(kSplitVertical);
  orbtest::PumpUntil([] { return false; }, 20);

  page_->PressButton(kScan);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 2; }, 20000)) << AppStatus.load();
  ASSERT_EQ(ScanSettings.PaperEndDetection, 1u);
  ASSERT_EQ(AcceptAs2ImagesSettings.enabled, 1u);
  COrbalonDoc* doc = ScanDocument();
  ASSERT_TRUE(doc && doc->WorkingImage());
  const int32_t w = doc->WorkingImage()->width, h = doc->WorkingImage()->height;
  ASSERT_GT(w, 16);
  ASSERT_GT(h, 0);
  ASSERT_EQ(doc->WorkingImage()->state, 0u);
  const std::string scanned = (work_.path() / "scanned.tif").string();
  fs::copy_file(out_, scanned);

  auto* hooks = dynamic_cast<SplitHooks*>(orb::RegisteredViewTool(orb::ViewToolRole::Split));
  ASSERT_TRUE(hooks);
  EXPECT_EQ(hooks->Orientation(), kSplitVertical);
  EXPECT_EQ(hooks->Position(), w / 2);
  EXPECT_TRUE(hooks->IsShowing(orbtest::ContextOf(doc->WorkingImage())));
  Screen("accept-split-line.png");

  page_->PressButton(kAccept);
  ASSERT_TRUE(orbtest::PumpUntil([] { return (AppStatus.load() & 3) == 0; }, 20000));
  orbtest::PumpUntil([&] { return manager_->GetDocumentsVector().empty(); });
  EXPECT_TRUE(manager_->GetDocumentsVector().empty());
  ExpectPagesOfAVerticalSplit(out_, (data_.path() / "Scan-0002.tif").string(), scanned, w / 2, w, h);
  EXPECT_FALSE(fs::exists(data_.path() / "SplitSource.tif"));
  EXPECT_EQ(orb::TextField(ScanSettings.OutputFileName), (data_.path() / "Scan-0003.tif").string());
}

// A letter page in colour at 100 dpi with the rotation switched on for scans, to the left:
// the simulated scanner's sheet ends the scan at 1050 lines of 840 pixels, and the page the
// program shows when the scan completes is 1050 pixels wide, 10.50" x 8.40" in the document
// title. Accept saves that page: ImageMagick reads it as its own left turn of the scan.
TEST_F(ScanToolWiring, AScanTurnedWhenItCompletesIsExactlyItsLengthWide) {
  ScanSettings.SizeMode = 2;
  ScanSettings.CustomWidth = 850;
  ScanSettings.CustomLength = 1100;
  ScanSettings.ColourMode = IK_RGB;
  ScanSettings.PaperEndDetection = 1;
  Rotate90Settings.enabled = 1;
  Rotate90Settings.Direction = kTurnLeft;
  page_->OnSetActive();
  orbtest::PumpUntil([] { return false; }, 20);
  ASSERT_TRUE(Click(page_->ControlWindow(kScan), [] { return (AppStatus.load() & 3) == 2; })) << AppStatus.load();
  COrbalonDoc* doc = ScanDocument();
  ASSERT_TRUE(doc && doc->WorkingImage());
  orbtest::PumpUntil([] { return false; }, 20);
  ImageState* image = doc->WorkingImage();
  ASSERT_NE(image->prev, nullptr) << "turned when the scan completed";
  EXPECT_EQ(image->width, 1050);
  EXPECT_EQ(image->height, 840);
  EXPECT_EQ(image->xDpi, 100);
  EXPECT_NE(doc->GetTitle().Find(wxString::FromUTF8("10.50\" x  8.40\"")), wxNOT_FOUND) << doc->GetTitle();
  const std::string scanned = (work_.path() / "scanned.tif").string();
  fs::copy_file(out_, scanned);
  EXPECT_EQ(ImageSize(scanned), "840 1050") << "the scan as it came";

  ASSERT_TRUE(Click(page_->ControlWindow(kAccept), [] { return (AppStatus.load() & 3) == 0; }));
  orbtest::PumpUntil([&] { return manager_->GetDocumentsVector().empty(); });
  EXPECT_EQ(Shell("identify -units PixelsPerInch -format '%w %h %[fx:w/resolution.x] %[fx:h/resolution.y]' '" +
                  out_ + "' 2>&1"),
            "1050 840 10.5 8.4");
  EXPECT_TRUE(Pixels(out_) == Pixels(scanned, "-rotate -90"));
}

}  // namespace
