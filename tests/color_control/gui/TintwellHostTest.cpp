// A host that loads libtintwell.so as the program does: registration, classification,
// merges by area and by dragging one cell onto another, the events, closing.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "color_control/TintwellCtrl.h"
#include "color_control/TintwellHost.h"
#include "color_control/TintwellRegistration.h"
#include "platform/Folders.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/gui/GuiTestUtil.h"

namespace {

namespace fs = std::filesystem;

using orbtest::PumpUntil;

fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct Sink : _DTintwellEvents {
  std::vector<std::string> events;
  std::vector<uint8_t> pal, lut;
  uint32_t n = 0;
  int paletteCalls = 0;
  void PaletteModified(const uint8_t* p, uint32_t k, const uint8_t* l) override {
    ++paletteCalls;
    pal.assign(p, p + 768);
    lut.assign(l, l + 65536);
    n = k;
  }
  void HueflockDlgClosed(uint32_t s) override { events.push_back("Closed " + std::to_string(s)); }
  void RequestMergeArea() override { events.push_back("RequestMergeArea"); }
  void CancelRequestMergeArea() override { events.push_back("CancelRequestMergeArea"); }
  void CancelRequestCurrentColor() override { events.push_back("CancelRequestCurrentColor"); }
  void DisplayUsingPalette() override { events.push_back("DisplayUsingPalette"); }
};

// Five well separated colours, 40 pixels each, as 10 lines of 20 pixels.
const uint8_t kColours[5][3] = {{250, 20, 20}, {20, 250, 20}, {20, 20, 250}, {240, 240, 60}, {30, 30, 30}};
std::vector<uint8_t> Image() {
  std::vector<uint8_t> px;
  for (int i = 0; i < 200; ++i) px.insert(px.end(), kColours[i % 5], kColours[i % 5] + 3);
  return px;
}
int Cell(const uint8_t* c) { return (c[0] >> 3) * 2048 + (c[1] >> 2) * 32 + (c[2] >> 3); }

struct HostFixture : testing::Test {
  TintwellLibrary lib;
  wxFrame* frame = nullptr;
  Sink sink;
  _DTintwell* ctrl = nullptr;
  std::string folder;    // the help files, as share/orbalon of an installation
  std::string settings;  // the user's data folder, where the dialog keeps its settings

  void SetUp() override {
    std::string err;
    ASSERT_TRUE(lib.Load((ProgramFolder() / "libtintwell.so").string(), &err)) << err;
    frame = new wxFrame(nullptr, wxID_ANY, "host", wxPoint(0, 0), wxSize(300, 200));
    frame->Show();
    folder = (fs::path(getenv("HOME")) / "tintwell").string();
    fs::create_directories(folder);
    std::ofstream(folder + "/Tintwell9.hlp") << "help";
    settings = orb::DataFolderPath();
    fs::create_directories(settings);
    fs::remove(settings + "/Hueflock.dat");
  }
  void TearDown() override {
    fs::permissions(folder, fs::perms::owner_all);
    fs::permissions(settings, fs::perms::owner_all);
    if (ctrl) ctrl->Release();
    if (frame) frame->Destroy();
    PumpUntil([] { return false; }, 20);
  }
  void Classify() {
    ctrl = lib.CreateControl(frame, &sink);
    ASSERT_NE(ctrl, nullptr);
    ctrl->SetLanguageAndHelpPath(9, folder.c_str());
    ASSERT_EQ(ctrl->InitClassify(), kTwTrue);
    const auto px = Image();
    ASSERT_EQ(ctrl->BuildHistogram(px.data(), 20, 10), kTwTrue);
    ctrl->SetNumberOfColors(16);
    ASSERT_EQ(ctrl->RunClassify(kTwFalse), kTwTrue);
    ASSERT_EQ(sink.n, 5u);
    // The refresh timer reports the sorted palette once more.
    const int before = sink.paletteCalls;
    ASSERT_TRUE(PumpUntil([&] { return sink.paletteCalls > before; }));
  }
  wxWindow* Dialog() const {
    // Dialogs of earlier tests may still wait for their deletion.
    wxWindow* found = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
      if (w->GetLabel() == "Color Classification" && !w->IsBeingDeleted() && w->IsShown()) found = w;
    }
    return found;
  }
  // Each fed colour's palette index after the last report.
  std::vector<int> Indices() const {
    std::vector<int> v;
    for (const auto& c : kColours) v.push_back(sink.lut[Cell(c)]);
    return v;
  }
};

TEST_F(HostFixture, RegistrationFileNamesTheLibraryAndGoesAgain) {
  const std::string regFolder = tintwell::ControlsFolder();
  ASSERT_EQ(lib.RegisterServer(), tintwell::kRegOk);
  const std::string lib2 = tintwell::FindRegisteredLibrary(tintwell::kControlProgId, regFolder);
  EXPECT_EQ(fs::canonical(lib2), fs::canonical(ProgramFolder() / "libtintwell.so"));
  TintwellLibrary again;
  std::string err;
  EXPECT_TRUE(again.LoadRegistered(regFolder, &err)) << err;
  EXPECT_EQ(lib.UnregisterServer(), tintwell::kRegOk);
  EXPECT_FALSE(fs::exists(tintwell::RegistrationFile(regFolder)));
  TintwellLibrary none;
  EXPECT_FALSE(none.LoadRegistered(regFolder, &err));
}

TEST_F(HostFixture, ClassifiesMergesAnAreaAndClosesWithTheEvents) {
  // The help folder of an installation, which its users cannot write.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  Classify();
  ASSERT_NE(Dialog(), nullptr);
  EXPECT_TRUE(Dialog()->IsShown());
  EXPECT_EQ(Dialog()->GetParent(), frame);
  // Every colour maps to an entry of its own cell centre.
  const auto idx = Indices();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sink.pal[3 * idx[i]], (kColours[i][0] >> 3) * 8 + 4) << i;
  }
  // Merge the indices of colours 1 and 2 into colour 0.
  ctrl->SetCurrentColor(uint8_t(idx[0]));
  uint32_t flags[256] = {};
  flags[idx[1]] = flags[idx[2]] = 1;
  ASSERT_EQ(ctrl->MergeAreaToCurrentColor(flags), kTwTrue);
  EXPECT_EQ(sink.n, 3u);
  const auto after = Indices();
  EXPECT_EQ(after[1], after[0]);
  EXPECT_EQ(after[2], after[0]);
  EXPECT_NE(after[3], after[0]);
  // The plain exports reach the control.
  EXPECT_EQ(lib.SetScannerLut(sink.lut.data()), kTwTrue);
  // OK closes the dialog.
  auto* ok = wxDynamicCast(Dialog()->FindWindow(wxID_OK), wxButton);
  ASSERT_NE(ok, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
  click.SetEventObject(ok);
  ok->ProcessWindowEvent(click);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"DisplayUsingPalette", "CancelRequestMergeArea",
                                                   "CancelRequestCurrentColor", "Closed 1"}));
  ASSERT_TRUE(PumpUntil([&] { return Dialog() == nullptr; }));
  EXPECT_FALSE(fs::exists(folder + "/Hueflock.dat")) << "the help folder is an installation's";
  std::ifstream in(settings + "/Hueflock.dat", std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(b.size(), 24u);
  EXPECT_EQ(b[0], 3);  // sort key still lightness
  EXPECT_EQ(b[20], 0x00);
  EXPECT_EQ(b[21], 0xFF);  // replacement colour green
  // A new session starts from an empty histogram.
  EXPECT_EQ(ctrl->InitClassify(), kTwTrue);
  ctrl->Release();
  ctrl = nullptr;
  const uint8_t pal[768] = {};
  EXPECT_EQ(lib.SetPalette(pal), kTwFalse);  // no control: the export does nothing
}

TEST_F(HostFixture, DraggingOneCellOntoAnotherMergesThem) {
  Classify();
  wxWindow* dlg = Dialog();
  ASSERT_NE(dlg, nullptr);
  dlg->Raise();
  wxWindow* view = dlg->FindWindow(207);
  ASSERT_NE(view, nullptr);
  PumpUntil([] { return false; }, 50);
  // Grid cells: width (W - 15) / 17, height (H - 20) / 18, 16 to a row from (15, 20).
  const wxSize sz = view->GetClientSize();
  const int w = (sz.x - 15) / 17, h = (sz.y - 20) / 18;
  auto centre = [&](int k) {
    return view->ClientToScreen(wxPoint(15 + (k % 16) * (w + 1) + w / 2, 20 + (k / 16) * (h + 1) + h / 2));
  };
  const auto before = Indices();
  wxUIActionSimulator sim;
  const wxPoint from = centre(1), to = centre(3);
  sim.MouseMove(from);
  PumpUntil([] { return false; }, 30);
  sim.MouseDown();
  PumpUntil([] { return false; }, 30);
  for (int s = 1; s <= 5; ++s) {
    sim.MouseMove(from + (to - from) * s / 5);
    PumpUntil([] { return false; }, 20);
  }
  sim.MouseUp();
  ASSERT_TRUE(PumpUntil([&] { return sink.n == 4; }));
  // The colour shown at position 1 now maps to the index of the one at position 3.
  const auto after = Indices();
  int moved = -1, target = -1;
  for (int i = 0; i < 5; ++i) {
    if (before[i] == 1) moved = i;
    if (before[i] == 3) target = i;
  }
  ASSERT_GE(moved, 0);
  ASSERT_GE(target, 0);
  EXPECT_EQ(after[moved], after[target]);
  std::vector<int> distinct(after);
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 4);
}

}  // namespace

namespace {

// What the screen shows of `w`'s client area once `painted` has painted itself anew (an
// invalid image when it never did).
// - The toolkit paints on its frame clock, some time after the request: reading before the
//   paint shows whatever stood there (the first dialog, the classification before its last
//   report), and on a loaded machine no fixed number of rounds is long enough.
// - The screen is read by an outside reader, not through a screen DC: the toolkit keeps
//   one drawing surface of the root window per process, and its first read is kept as a
//   snapshot that later reads return again (the dialog of an earlier test in the same
//   process, whatever has been painted since).
wxImage Grab(wxWindow* w, wxWindow* painted) {
  int paints = 0;
  auto count = [&paints](wxPaintEvent& e) {
    ++paints;
    e.Skip();
  };
  painted->Bind(wxEVT_PAINT, count);
  wxGetTopLevelParent(w)->Raise();
  wxGetTopLevelParent(w)->Refresh();
  painted->Refresh();
  const bool done = PumpUntil([&] { return paints > 0 && painted->IsShownOnScreen(); }, 20000);
  painted->Unbind(wxEVT_PAINT, count);
  if (!done) return wxImage();
  // The paint handler has returned; Update waits until the server has drawn what it sent.
  painted->Update();
  const wxSize sz = w->GetClientSize();
  const wxPoint at = w->ClientToScreen(wxPoint(0, 0));
  const std::string file = (fs::path(getenv("HOME")) / "grab.png").string();
  fs::remove(file);
  const std::string cmd = "import -window root -crop " + std::to_string(sz.x) + "x" + std::to_string(sz.y) + "+" +
                          std::to_string(at.x) + "+" + std::to_string(at.y) + " +repage -depth 8 PNG24:'" + file + "'";
  if (std::system(cmd.c_str()) != 0) return wxImage();
  wxImage img;
  if (!img.LoadFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG) || img.GetSize() != sz) return wxImage();
  return img;
}

std::array<int, 3> At(const wxImage& img, int x, int y) {
  return {img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y)};
}

TEST_F(HostFixture, GridShowsThePaletteInItsOrder) {
  Classify();
  wxWindow* dlg = Dialog();
  ASSERT_NE(dlg, nullptr);
  dlg->Raise();
  wxWindow* view = dlg->FindWindow(207);
  ASSERT_NE(view, nullptr);
  const wxSize sz = view->GetClientSize();
  const int w = (sz.x - 15) / 17, h = (sz.y - 20) / 18;
  const wxImage grid = Grab(view, view);
  ASSERT_TRUE(grid.IsOk()) << "the view was never painted";
  if (const char* dir = getenv("ORB_SCREENSHOT_DIR")) {
    Grab(dlg, view).SaveFile(wxString(dir) + "/classification-grid.png", wxBITMAP_TYPE_PNG);
  }
  // Palette index = list position = grid cell; cell 0 is current (white frame), so look
  // at the middle of each cell.
  for (int k = 0; k < 5; ++k) {
    const std::array<int, 3> want = {sink.pal[3 * k], sink.pal[3 * k + 1], sink.pal[3 * k + 2]};
    EXPECT_EQ(At(grid, 15 + k * (w + 1) + w / 2, 20 + h / 2), want) << k;
  }
}

TEST_F(HostFixture, StoredHistogramViewShowsOneBarPerColour) {
  // Hueflock.dat: sort by count, histogram view, no stored position.
  const uint8_t stored[24] = {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0, 0, 0, 0, 0, 0xFF, 0, 0};
  std::ofstream(settings + "/Hueflock.dat", std::ios::binary).write(reinterpret_cast<const char*>(stored), 24);
  Classify();
  wxWindow* dlg = Dialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(static_cast<wxRadioButton*>(dlg->FindWindow(222))->GetValue());
  EXPECT_EQ(static_cast<wxChoice*>(dlg->FindWindow(252))->GetStringSelection(), "Count");
  wxWindow* view = dlg->FindWindow(207);
  ASSERT_NE(view, nullptr);
  const wxImage bars = Grab(view, view);
  ASSERT_TRUE(bars.IsOk()) << "the view was never painted";
  if (const char* dir = getenv("ORB_SCREENSHOT_DIR")) {
    Grab(dlg, view).SaveFile(wxString(dir) + "/classification-histogram.png", wxBITMAP_TYPE_PNG);
  }
  // Equal counts of 40 pixels: five bars of 40 pixels standing on the arrows' row.
  const wxSize sz = view->GetClientSize();
  const int w = (sz.x - 15) / 17, base = sz.y - 16 - 8;
  for (int k = 0; k < 5; ++k) {
    const std::array<int, 3> want = {sink.pal[3 * k], sink.pal[3 * k + 1], sink.pal[3 * k + 2]};
    EXPECT_EQ(At(bars, 10 + k * (w + 1) + w / 2, base - 20), want) << k;
    EXPECT_NE(At(bars, 10 + k * (w + 1) + w / 2, base - 60), want) << k;
  }
}

// A count typed into the box moves the slider as the digits come, without Enter; a count
// beyond the last classification's colours leaves the slider where it was until the box is
// left, when the box shows the slider's count.
TEST_F(HostFixture, TheCountSliderFollowsTheTypedCount) {
  Classify();
  wxWindow* dlg = Dialog();
  ASSERT_NE(dlg, nullptr);
  auto* slider = wxDynamicCast(dlg->FindWindow(215), wxSlider);
  auto* box = wxDynamicCast(dlg->FindWindow(216), wxTextCtrl);
  ASSERT_TRUE(slider && box);
  ASSERT_EQ(slider->GetMax(), 5);  // the five colours of the image
  ASSERT_EQ(slider->GetValue(), 5);
  box->SetValue("3");  // what a typed digit sends
  EXPECT_EQ(slider->GetValue(), 3);
  box->SetValue("1");
  EXPECT_EQ(slider->GetValue(), 1);
  box->SetValue("12");
  EXPECT_EQ(slider->GetValue(), 1);
  EXPECT_EQ(box->GetValue(), "12");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, box->GetId());
  enter.SetEventObject(box);
  box->ProcessWindowEvent(enter);
  EXPECT_EQ(slider->GetValue(), 5);
  EXPECT_EQ(box->GetValue(), "5");
}

// A stored position far off the screen (a damaged file, a screen since removed): the
// dialog opens whole on the screen, not out of reach.
TEST_F(HostFixture, StoredPositionOffTheScreenIsBroughtOntoIt) {
  const int32_t far = 2000000000;
  uint8_t stored[24] = {3, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) stored[8 + i] = stored[12 + i] = uint8_t(uint32_t(far) >> (8 * i));
  std::ofstream(settings + "/Hueflock.dat", std::ios::binary).write(reinterpret_cast<const char*>(stored), 24);
  Classify();
  wxWindow* dlg = Dialog();
  ASSERT_NE(dlg, nullptr);
  const wxRect screen = wxDisplay(0u).GetClientArea();
  const wxRect r = dlg->GetRect();
  EXPECT_TRUE(screen.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height << " on "
                                  << screen.width << "x" << screen.height;
}

}  // namespace

namespace {

using orbtest::Shell;

TEST(TintwellLanguage, EnglishModuleHoldsTheBuiltInStrings) {
  const std::string table =
      Shell("unzip -p '" + (ProgramFolder() / "Lang9_ColorClass.xrs").string() + "' strings.txt");
  ASSERT_FALSE(table.empty());
  std::istringstream in(table);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(tab + 1), TintwellEnglishString(std::stoi(line))) << line;
    ++lines;
  }
  EXPECT_GE(lines, 10);
}

// Answers every modal dialog at once with OK, keeping the message boxes' texts.
struct BoxRecorder : wxModalDialogHook {
  std::vector<std::string> texts;
  BoxRecorder() { Register(); }
  ~BoxRecorder() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) texts.push_back(box->GetMessage().utf8_string());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

// Settings that cannot be kept are told once, by the dialog as it closes; the next session
// opens all the same.
TEST_F(HostFixture, SettingsThatCannotBeKeptAreToldOnce) {
  // A data folder under a plain file: no one, root neither, makes the folder there.
  const fs::path blocked = fs::path(getenv("HOME")) / "blocked";
  std::ofstream(blocked) << "a file";
  const std::string saved = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", blocked.c_str(), 1);
  const std::string unkept = orb::DataFolderPath();
  ctrl = lib.CreateControl(frame, &sink);  // takes its settings folder when made
  if (saved.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", saved.c_str(), 1);
  ASSERT_NE(ctrl, nullptr);
  ctrl->SetLanguageAndHelpPath(9, folder.c_str());
  BoxRecorder boxes;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ctrl->InitClassify(), kTwTrue);
    const auto px = Image();
    ASSERT_EQ(ctrl->BuildHistogram(px.data(), 20, 10), kTwTrue);
    ctrl->SetNumberOfColors(16);
    ASSERT_EQ(ctrl->RunClassify(kTwFalse), kTwTrue);  // shows the dialog
    ASSERT_NE(Dialog(), nullptr);
    auto* cancel = wxDynamicCast(Dialog()->FindWindow(wxID_CANCEL), wxButton);
    ASSERT_NE(cancel, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(cancel);
    cancel->ProcessWindowEvent(click);
    ASSERT_TRUE(PumpUntil([&] { return Dialog() == nullptr; }));
  }
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "Unable to keep the classification settings in " + unkept + "/Hueflock.dat");
}

// A missing help file is no box in the call: the dialog says it when help is asked for.
TEST_F(HostFixture, MissingHelpIsToldByTheDialogNotTheCall) {
  BoxRecorder boxes;
  ctrl = lib.CreateControl(frame, &sink);
  ASSERT_NE(ctrl, nullptr);
  const std::string empty = (fs::path(getenv("HOME")) / "nohelp").string();
  fs::create_directories(empty);
  EXPECT_EQ(ctrl->SetLanguageAndHelpPath(9, empty.c_str()), kTwFalse);
  EXPECT_TRUE(boxes.texts.empty());
  ASSERT_EQ(ctrl->InitClassify(), kTwTrue);
  EXPECT_TRUE(boxes.texts.empty());
}

// A registration naming a file others may write, or no regular file, is refused with the
// reason; the host loads nothing.
TEST_F(HostFixture, RegisteredLibraryOthersMayWriteIsRefused) {
  const std::string regFolder = tintwell::ControlsFolder();
  const fs::path copy = fs::path(getenv("HOME")) / "libtintwell-copy.so";
  fs::copy_file(ProgramFolder() / "libtintwell.so", copy, fs::copy_options::overwrite_existing);
  const struct {
    const char* name;
    fs::path library;
    fs::perms mode;
    const char* why;
  } cases[] = {
      {"group-writable", copy, fs::perms::owner_all | fs::perms::group_write, "others may write it"},
      {"world-writable", copy, fs::perms::owner_all | fs::perms::others_write, "others may write it"},
      {"a folder", fs::path(getenv("HOME")), fs::perms::owner_all, "it is not a regular file"},
      {"missing", fs::path(getenv("HOME")) / "gone.so", fs::perms::none, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (fs::exists(c.library)) fs::permissions(c.library, c.mode);
    ASSERT_EQ(tintwell::RegisterServer(c.library.string(), regFolder), tintwell::kRegOk);
    TintwellLibrary host;
    std::string err;
    EXPECT_FALSE(host.LoadRegistered(regFolder, &err));
    EXPECT_EQ(err, "the registered library " + c.library.string() + " is refused: " + c.why);
    EXPECT_FALSE(host.Loaded());
  }
  fs::permissions(copy, fs::perms::owner_all);
  ASSERT_EQ(tintwell::RegisterServer(copy.string(), regFolder), tintwell::kRegOk);
  TintwellLibrary host;
  std::string err;
  EXPECT_TRUE(host.LoadRegistered(regFolder, &err)) << err;
  EXPECT_EQ(tintwell::UnregisterServer(regFolder), tintwell::kRegOk);
}

// A copy of the library beside a module for language 7 whose caption differs: the
// dialog takes its texts from the module.
TEST_F(HostFixture, OtherLanguageComesFromItsModuleBesideTheLibrary) {
  const fs::path dir = fs::path(getenv("HOME")) / "lang7";
  fs::create_directories(dir / "src");
  fs::copy_file(ProgramFolder() / "libtintwell.so", dir / "libtintwell.so");
  std::ofstream(dir / "src" / "strings.txt") << "215\tFarbklassifizierung\n221\tRaster\n";
  ASSERT_EQ(std::system(("cd '" + (dir / "src").string() + "' && zip -q ../Lang7_ColorClass.xrs strings.txt").c_str()), 0);
  TintwellLibrary copy;
  std::string err;
  ASSERT_TRUE(copy.Load((dir / "libtintwell.so").string(), &err)) << err;
  std::ofstream(folder + "/Tintwell7.hlp") << "help";
  ctrl = copy.CreateControl(frame, &sink);
  ctrl->SetLanguageAndHelpPath(7, folder.c_str());
  ASSERT_EQ(ctrl->InitClassify(), kTwTrue);
  wxWindow* found = nullptr;
  for (wxWindow* w : wxTopLevelWindows) {
    if (w->GetLabel() == "Farbklassifizierung") found = w;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->FindWindow(221)->GetLabel(), "Raster");
  EXPECT_EQ(found->FindWindow(222)->GetLabel(), "Histogram");  // missing ids stay English
  ctrl->Release();
  ctrl = nullptr;
}

}  // namespace
