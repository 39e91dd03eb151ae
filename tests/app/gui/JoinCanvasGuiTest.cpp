// The join tool in the running program: the page makes a canvas document, two scans are
// added, the pointer drags one of them and trims its edge in the canvas's view, and the join
// button writes the image, which tiffinfo and ImageMagick read back. Screens of the three
// modes are saved when ORB_SCREENSHOT_DIR names a folder.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/testing.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewThumbDlg.h"
#include "common/AppGlobals.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/ToolSettings.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/ViewOf.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/common/gui/NavigatorCheck.h"
#include "tests/tools/join/JoinTestUtil.h"
#include "tools/ToolViewHooks.h"
#include "tools/gui/join/JoinImagesTools.h"
#include "tests/common/ProgramSettings.h"
#include "app/gui/ToolDocumentHostGui.h"
#include "common/LanguageModule.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::join;
using jointest::Picture;

class JoinCanvasGui : public orbtest::MainFrameFixture {
 protected:
  // The running program's way to the active document; it outlives the page, which goes at a
  // later idle time.
  static ToolDocumentHostGui& ToolHost() {
    static ToolDocumentHostGui host;
    return host;
  }
  void SetUp() override {
    JoinImagesSettings = orb::JoinImagesRecord();
    JoinImagesSettings.canvasWidth = JoinImagesSettings.canvasHeight = 1000;
    ViewDragMode = 0;
    ASSERT_NO_FATAL_FAILURE(StartFrame({.size = wxSize(1200, 900)}));
    pageFrame_ = new wxFrame(nullptr, wxID_ANY, "join", wxPoint(1210, 0), wxSize(320, 700));
    page_ = new CJoinImagesTools(orb::tools::ToolContext{ToolHost(), orbtest::ProgramSettings()});
    ASSERT_TRUE(page_->Create(pageFrame_));
    page_->Show();
    pageFrame_->Show();
    orbtest::PumpUntil([] { return false; }, 20);
  }
  void TearDown() override {
    // Goes at the next idle time, after the fixture has closed the documents.
    if (pageFrame_) pageFrame_->Destroy();
    orbtest::MainFrameFixture::TearDown();
  }
  COrbalonView* CanvasView() {
    for (wxDocument* d : manager_->GetDocumentsVector()) {
      auto* doc = dynamic_cast<COrbalonDoc*>(d);
      if (doc && doc->WorkingImage() == page_->CanvasImage()) return doc->View();
    }
    return nullptr;
  }
  // The view drawn once more, and its picture kept when asked.
  wxImage Shot(COrbalonView* view, const char* name) {
    view->Canvas()->Refresh(false);
    orbtest::PumpUntil([] { return false; }, 20);
    const wxImage shot = view->Canvas()->Snapshot();
    if (const char* dir = std::getenv("ORB_SCREENSHOT_DIR")) {
      shot.SaveFile(wxString::FromUTF8((fs::path(dir) / name).string()), wxBITMAP_TYPE_PNG);
    }
    return shot;
  }
  static wxPoint Client(const orb::ViewContext& v, orb::Point canvasPoint) {
    const orb::Point p = v.ToClient(canvasPoint);
    return wxPoint(p.x, p.y);
  }

  wxFrame* pageFrame_ = nullptr;
  CJoinImagesTools* page_ = nullptr;
};

// The file dialog of "Add image..." says what it is for in its title, from the module.
class AddImageDialogSeen : public wxExpectModalBase<wxFileDialog, AddImageDialogSeen> {
 public:
  explicit AddImageDialogSeen(wxString* title) : m_title(title) {}

 protected:
  int OnInvoked(wxFileDialog* dlg) const override {
    *m_title = dlg->GetMessage();
    return wxID_CANCEL;
  }
  wxString GetDefaultDescription() const override { return "add image dialog"; }

 private:
  wxString* m_title;
};

TEST_F(JoinCanvasGui, TheAddImageDialogHasItsTitle) {
  wxWindow* add = page_->FindWindow(CJoinImagesTools::kAdd);
  ASSERT_TRUE(add);
  wxString title;
  wxCommandEvent press(wxEVT_BUTTON, CJoinImagesTools::kAdd);
  press.SetEventObject(add);
  wxTEST_DIALOG(add->GetEventHandler()->ProcessEvent(press), AddImageDialogSeen(&title));
  EXPECT_FALSE(title.empty());
  EXPECT_EQ(title, wxString::FromUTF8(orb::CurrentLanguage()->String(35494)));
}

// Add image... is offered only with a canvas: disabled before the first, enabled with one,
// and disabled again once the user closes the canvas (Ctrl+W closes its document), as the
// canvas-size fields are; Make canvas stays offered throughout.
TEST_F(JoinCanvasGui, AddImageIsOfferedOnlyWhileACanvasIsOpen) {
  wxWindow* add = page_->FindWindow(CJoinImagesTools::kAdd);
  wxWindow* make = page_->FindWindow(CJoinImagesTools::kMakeCanvas);
  ASSERT_TRUE(add && make);
  page_->UpdateControls();
  EXPECT_FALSE(add->IsEnabled());
  page_->MakeCanvas();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return page_->CanvasImage() != nullptr; }));
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("a.tif"), jointest::Noise(301, 203, 1))));
  EXPECT_TRUE(add->IsEnabled());
  COrbalonView* view = CanvasView();
  ASSERT_TRUE(view);
  manager_->CloseDocument(view->GetDocument(), true);
  EXPECT_TRUE(orbtest::PumpUntil([&] { return !add->IsEnabled(); }, 2000)) << "Add image... stays offered";
  EXPECT_TRUE(make->IsEnabled());
  EXPECT_EQ(page_->CanvasImage(), nullptr);
}

TEST_F(JoinCanvasGui, MakeAddDragTrimAndJoin) {
  page_->MakeCanvas();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return page_->CanvasImage() != nullptr; }));
  ImageState* canvas = page_->CanvasImage();
  EXPECT_EQ(canvas->width, 1000);
  EXPECT_EQ(canvas->height, 1000);
  EXPECT_EQ(canvas->state, VS_JOIN_CANVAS);
  COrbalonView* view = CanvasView();
  ASSERT_TRUE(view);

  const Picture a = jointest::Noise(300, 200, 1);
  const Picture b = jointest::Noise(200, 150, 2);
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("a.tif"), a)));
  ASSERT_TRUE(page_->SetMode(kModeFree));
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("b.tif"), b)));
  JoinModel& m = page_->Model();
  ASSERT_EQ(m.items.size(), 2u);
  EXPECT_EQ(m.selected, 1);
  // Both centred: b (400..600 x 425..575) over a (350..650 x 400..600).
  EXPECT_EQ(m.items[1].rect, (orb::Rect{400, 425, 600, 575}));
  Shot(view, "join-free.png");

  // Drag b by its middle to the right and down.
  ASSERT_TRUE(orbtest::PumpUntil([&] { return orbtest::Shown(canvas).fitScale > 0; }));
  const orbtest::LiveContext ctx{canvas};
  const int32_t zoom = orbtest::Shown(canvas).fitScale;
  orbtest::DragPointer(view->Canvas(), Client(ctx, {500, 500}), Client(ctx, {500, 500}) + wxPoint(150, 120));
  const orb::Rect moved = m.items[1].rect;
  EXPECT_NEAR(moved.left, 400 + 150 * zoom / 10000, 2 + zoom / 10000);
  EXPECT_NEAR(moved.top, 425 + 120 * zoom / 10000, 2 + zoom / 10000);
  EXPECT_EQ(moved.Width(), 200);
  EXPECT_EQ(ViewDragMode.load(), 0);

  // Pull its right edge in by 40 screen pixels.
  const int32_t midY = (moved.top + moved.bottom) / 2;
  orbtest::DragPointer(view->Canvas(), Client(ctx, {moved.right, midY}),
                       Client(ctx, {moved.right, midY}) - wxPoint(40, 0));
  const int32_t trimmed = m.items[1].trim.right;
  // The view may take the first step of a drag as its start: at least most of the way.
  EXPECT_LE(trimmed, 40 * zoom / 10000 + 2 + zoom / 10000);
  EXPECT_GE(trimmed, 30 * zoom / 10000);
  EXPECT_EQ(m.items[1].rect, moved);
  // The selected item is drawn half transparent over a white canvas.
  JoinImagesSettings.alpha = 128;
  const wxImage shot = Shot(view, "join-free-dragged.png");
  ASSERT_TRUE(shot.IsOk());

  // The join button asks for the name and writes the cropped image under the name it
  // proposed.
  const std::string out = Path("a-joined-2.tif");
  const orb::Rect ta = m.items[0].Trimmed();
  const orb::Rect tb = m.items[1].Trimmed();
  const orb::Rect box{std::min(ta.left, tb.left), std::min(ta.top, tb.top), std::max(ta.right, tb.right),
                      std::max(ta.bottom, tb.bottom)};
  wxWindow* join = page_->FindWindow(CJoinImagesTools::kJoin);
  ASSERT_TRUE(join && join->IsEnabled());
  wxCommandEvent press(wxEVT_BUTTON, CJoinImagesTools::kJoin);
  press.SetEventObject(join);
  std::string proposed;
  bool proposedWasFree = false;
  page_->chooseOutput = [&](const std::string& p) {
    proposed = p;
    proposedWasFree = !fs::exists(p);
    return p;
  };
  // A name beside the first image, after it, that no file has yet (one is taken here).
  orbtest::WriteFile(Path("a-joined.tif"), "taken");
  join->GetEventHandler()->ProcessEvent(press);
  EXPECT_EQ(proposed, out);
  EXPECT_TRUE(proposedWasFree);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(jointest::Shell("tiffinfo '" + out + "' 2>&1 | grep -c 'Compression Scheme: None'"), "1\n");
  const Picture joined = jointest::ReadBack(out);
  ASSERT_EQ(joined.width, box.Width());
  ASSERT_EQ(joined.height, box.Height());
  // b lies on a where they overlap: its first line at its place, its trimmed column white.
  EXPECT_EQ(std::memcmp(joined.At(tb.left - box.left, tb.top - box.top), b.At(0, 0),
                        static_cast<size_t>(tb.Width()) * 3),
            0);
  EXPECT_EQ(std::memcmp(joined.At(ta.left - box.left, ta.top - box.top), a.At(0, 0), 30 * 3), 0);
  // The canvas document became the joined image; the page has no canvas any more.
  EXPECT_EQ(page_->CanvasImage(), nullptr);
  EXPECT_TRUE(m.items.empty());
  EXPECT_FALSE(page_->FindWindow(CJoinImagesTools::kAdd)->IsEnabled());
}

// The navigator shows the canvas as its view does: a plain white canvas (never the display's
// hatch), and an image placed on it where it lies, in its colours; the screen shows it so.
TEST_F(JoinCanvasGui, TheNavigatorShowsTheCanvasAsTheViewDoes) {
  page_->MakeCanvas();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return page_->CanvasImage() != nullptr; }));
  ImageState* canvas = page_->CanvasImage();
  ASSERT_TRUE(CanvasView());
  CViewThumbDlg* thumbs = frame_->ThumbDlg();
  ASSERT_TRUE(thumbs && thumbs->Navigator());
  CMapImage& map = *thumbs->Navigator();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return map.Image() == canvas; }));
  // Each pixel of the picture inside the frame's band, by what it is.
  auto count = [&](const wxImage& img, const orb::Rect& r, auto&& is) {
    int n = 0;
    for (int y = r.top + 5; y < r.bottom - 5; ++y)
      for (int x = r.left + 5; x < r.right - 5; ++x) n += is(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
    return n;
  };
  const auto white = [](int r, int g, int b) { return r == 255 && g == 255 && b == 255; };
  {
    const wxImage plain = map.Compose();
    const orb::Rect t = map.ThumbRect();
    ASSERT_GT(t.Width(), 50);
    // A row or column of rounding at the canvas's far edges may show the background.
    EXPECT_GE(count(plain, t, white), (t.Width() - 11) * (t.Height() - 11)) << "a plain canvas is white";
  }
  // A red image 300 x 200 in the middle of the 1000 x 1000 canvas.
  jointest::Picture red(300, 200);
  for (int y = 0; y < red.height; ++y)
    for (int x = 0; x < red.width; ++x) red.Set(x, y, 200, 30, 30);
  JoinImagesSettings.alpha = 255;
  ASSERT_TRUE(page_->SetMode(kModeFree));
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("red.tif"), red)));
  page_->Model().ClearSelection();  // no edges drawn over it
  CanvasView()->UpdateView(orb::kHintRedraw);
  const wxImage placed = map.Compose();
  const orb::Rect t = map.ThumbRect();
  const orb::Rect item = page_->Model().items[0].rect;
  // Where the item lies in the navigator (a pixel of rounding on each edge, and its frame).
  const orb::Rect inside{t.left + static_cast<int>(int64_t{item.left} * t.Width() / 1000) + 4,
                         t.top + static_cast<int>(int64_t{item.top} * t.Height() / 1000) + 4,
                         t.left + static_cast<int>(int64_t{item.right} * t.Width() / 1000) - 4,
                         t.top + static_cast<int>(int64_t{item.bottom} * t.Height() / 1000) - 4};
  ASSERT_GT(inside.Width(), 12);
  const auto isRed = [](int r, int g, int b) { return r == 200 && g == 30 && b == 30; };
  EXPECT_EQ(count(placed, inside, isRed), (inside.Width() - 10) * (inside.Height() - 10));
  // Outside the item the canvas stays white: no hatch anywhere.
  const auto hatch = [](int r, int g, int b) { return r == 216 && g == 216 && b == 255; };
  EXPECT_EQ(count(placed, t, hatch), 0);
  // The screen shows it without a repaint asked for here.
  double onScreen = -1;
  orbtest::PumpUntil([&] {
    onScreen = orbtest::ScreenAgainstComposed(map, files_.path(), "join-navigator");
    return onScreen >= 0 && onScreen < 0.01;
  }, 20);
  EXPECT_GE(onScreen, 0);
  EXPECT_LT(onScreen, 0.01);
  if (const char* dir = std::getenv("ORB_SCREENSHOT_DIR"))
    placed.SaveFile(wxString::FromUTF8((fs::path(dir) / "join-navigator.png").string()), wxBITMAP_TYPE_PNG);
}

TEST_F(JoinCanvasGui, AlignmentAndSeamModesShowTheirPoints) {
  page_->MakeCanvas();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return page_->CanvasImage() != nullptr; }));
  COrbalonView* view = CanvasView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(page_->SetMode(kModeAlign));
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("a.tif"), jointest::Noise(300, 200, 3))));
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("b.tif"), jointest::Noise(200, 300, 4))));
  EXPECT_TRUE(page_->FindWindow(CJoinImagesTools::kJoin)->IsEnabled());
  EXPECT_FALSE(page_->FindWindow(CJoinImagesTools::kAdd)->IsEnabled());
  ImageState* canvas = page_->CanvasImage();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return orbtest::Shown(canvas).fitScale > 0; }));
  // Point A1 is dragged with the pointer; the marker follows.
  const orbtest::LiveContext ctx{canvas};
  JoinModel& m = page_->Model();
  const orb::Point a1 = m.points[kA1];
  orbtest::DragPointer(view->Canvas(), Client(ctx, a1) + wxPoint(3, 3), Client(ctx, a1) + wxPoint(63, 3));
  EXPECT_GT(m.points[kA1].x, a1.x);
  EXPECT_EQ(m.points[kA1].y, a1.y);
  // The red marker of A1 lies where the point is now.
  const wxImage shot = Shot(view, "join-align.png");
  const wxPoint p = Client(ctx, m.points[kA1]) + wxPoint(1, 1);
  ASSERT_TRUE(shot.IsOk());
  EXPECT_EQ(shot.GetRed(p.x, p.y), 255);
  EXPECT_EQ(shot.GetGreen(p.x, p.y), 0);

  // Seam removal takes one item: remove one through the view's command, then switch.
  page_->HitTest(ctx, orbtest::ContextOf(canvas).ToClient(orb::Point{500, 400}));
  EXPECT_TRUE(page_->OnViewCommand(ctx, CJoinImagesTools::kCmdRemove));
  ASSERT_EQ(m.items.size(), 1u);
  ASSERT_TRUE(page_->SetMode(kModeSeam));
  EXPECT_TRUE(page_->FindWindow(CJoinImagesTools::kJoin)->IsEnabled());
  Shot(view, "join-seam.png");
}

// A piece of half the canvas's resolution, added to the canvas in the running program, fills
// its frame in the canvas's view: its picture is drawn at the canvas's resolution, not at
// half size in the frame's top-left corner.
// An uncompressed RGB TIFF that names no resolution is added through the page (it was
// refused as no uncompressed RGB TIFF) and joined pixel for pixel at the canvas's resolution.
TEST_F(JoinCanvasGui, AFileThatNamesNoResolutionIsAddedAndJoinedAsItIs) {
  page_->MakeCanvas();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return page_->CanvasImage() != nullptr; }));
  // A 100-dpi piece first, the bare one over its middle.
  const Picture under = jointest::Noise(300, 200, 6);
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("under.tif"), under, 100)));
  ASSERT_TRUE(page_->SetMode(kModeFree));
  const Picture bare = jointest::Noise(37, 11, 7);
  const std::string path = jointest::WriteTiffWithoutResolution(Path("bare.tif"), bare);
  ASSERT_EQ(jointest::Shell("tiffinfo '" + path + "' 2>&1").find("Resolution"), std::string::npos);
  ASSERT_TRUE(page_->AddImage(path));
  JoinModel& m = page_->Model();
  ASSERT_EQ(m.items.size(), 2u);
  const orb::Rect r = m.items[1].rect;
  EXPECT_EQ(r.Width(), 37);
  EXPECT_EQ(r.Height(), 11);
  const orb::Rect box = m.items[0].rect;

  wxWindow* join = page_->FindWindow(CJoinImagesTools::kJoin);
  ASSERT_TRUE(join && join->IsEnabled());
  const std::string out = Path("bare-joined.tif");
  page_->chooseOutput = [&](const std::string&) { return out; };
  wxCommandEvent press(wxEVT_BUTTON, CJoinImagesTools::kJoin);
  press.SetEventObject(join);
  join->GetEventHandler()->ProcessEvent(press);
  ASSERT_TRUE(fs::exists(out));
  const Picture joined = jointest::ReadBack(out);
  ASSERT_EQ(joined.width, box.Width());
  ASSERT_EQ(joined.height, box.Height());
  // Every line of the bare piece lies at its place, pixel for pixel.
  for (int32_t y = 0; y < bare.height; ++y)
    EXPECT_EQ(std::memcmp(joined.At(r.left - box.left, r.top - box.top + y), bare.At(0, y), 37 * 3), 0) << y;
}

TEST_F(JoinCanvasGui, APieceOfLowerResolutionFillsItsFrameInTheView) {
  page_->MakeCanvas();
  ASSERT_TRUE(orbtest::PumpUntil([&] { return page_->CanvasImage() != nullptr; }));
  COrbalonView* view = CanvasView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(page_->SetMode(kModeFree));
  // A 200-dpi piece raises the canvas to 200 dpi; a red 100-dpi piece follows.
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("sharp.tif"), jointest::Noise(100, 100, 5), 200)));
  Picture red(100, 80);
  for (int32_t y = 0; y < red.height; ++y)
    for (int32_t x = 0; x < red.width; ++x) red.Set(x, y, 210, 20, 30);
  ASSERT_TRUE(page_->AddImage(jointest::WriteTiff(Path("coarse.tif"), red, 100)));
  ImageState* canvas = page_->CanvasImage();
  EXPECT_EQ(canvas->xDpi, 200);
  JoinModel& m = page_->Model();
  ASSERT_EQ(m.items.size(), 2u);
  const orb::Rect frame = m.items[1].rect;
  EXPECT_EQ(frame.Width(), 200);
  EXPECT_EQ(frame.Height(), 160);
  m.ClearSelection();  // drawn opaque
  ASSERT_TRUE(orbtest::PumpUntil([&] { return orbtest::Shown(canvas).fitScale > 0; }));
  const orbtest::LiveContext ctx{canvas};
  const wxImage shot = Shot(view, "join-mixed-resolution.png");
  ASSERT_TRUE(shot.IsOk());
  // Red near every corner of the frame and in its middle; white just outside it.
  const int32_t in = 8 * std::max(orbtest::Shown(canvas).fitScale / 10000, 1);
  const orb::Point inside[] = {{frame.left + in, frame.top + in},
                               {frame.right - in, frame.top + in},
                               {frame.left + in, frame.bottom - in},
                               {frame.right - in, frame.bottom - in},
                               {(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2 + 60}};
  for (const orb::Point& c : inside) {
    const wxPoint p = Client(ctx, c);
    EXPECT_TRUE(shot.GetRed(p.x, p.y) > 150 && shot.GetGreen(p.x, p.y) < 80)
        << c.x << "," << c.y << ": " << int(shot.GetRed(p.x, p.y)) << " " << int(shot.GetGreen(p.x, p.y));
  }
  const wxPoint out = Client(ctx, {frame.right + in, frame.bottom - in});
  EXPECT_EQ(shot.GetGreen(out.x, out.y), 255);
}

}  // namespace
