// Esc stops long work on the frame's thread within 0.2 s of being pressed, though that work
// lets the toolkit run only every few tens of milliseconds: the open of a 30000-line image
// the imaging library decodes, and a batch of real pages run as the program runs it.
//
// The key is pressed as a user presses it, through the X server, by a second client; the
// press counts from the moment the server has taken it (its reply to that client came
// back), and the stop from the moment the program's key filter raised the cancel flag,
// which the work reads right after the pump. One monotonic clock measures both, so the
// interval is the program's latency from a key it could read to the stop.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <functional>
#include <memory>

#include "app/gui/EngineHostGui.h"
#include "app/gui/MainFrame.h"
#include "app/gui/UserInput.h"
#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/gui/AppMessage.h"
#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tests/platform/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kEscWithin = std::chrono::milliseconds(200);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A second client of the display that presses Esc through the X test extension. Xlib is in the
// process already (the toolkit's) and the test extension's library is loaded by name, so
// the tests need no development package of either (nor their macros beside the program's).
class EscapeKey {
 public:
  EscapeKey() {
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    fake_ = xtst_ ? reinterpret_cast<FakeKey>(dlsym(xtst_, "XTestFakeKeyEvent")) : nullptr;
    open_ = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    close_ = reinterpret_cast<CloseDisplay>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
    keycode_ = reinterpret_cast<KeysymToKeycode>(dlsym(RTLD_DEFAULT, "XKeysymToKeycode"));
    sync_ = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "XSync"));
    if (open_ && close_ && keycode_ && sync_) display_ = open_(nullptr);
  }
  ~EscapeKey() {
    if (display_) close_(display_);
    if (xtst_) dlclose(xtst_);
  }
  EscapeKey(const EscapeKey&) = delete;
  EscapeKey& operator=(const EscapeKey&) = delete;
  bool Ready() const { return display_ && fake_; }
  // Presses and releases Esc; returns once the server has handled both.
  Clock::time_point Press() {
    constexpr unsigned long kEscapeKeysym = 0xff1b;
    const unsigned int code = keycode_(display_, kEscapeKeysym);
    fake_(display_, code, 1, 0);
    fake_(display_, code, 0, 0);
    sync_(display_, 0);
    return Clock::now();
  }

 private:
  using FakeKey = int (*)(void*, unsigned int, int, unsigned long);
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
  using Sync = int (*)(void*, int);
  void* xtst_ = nullptr;
  FakeKey fake_ = nullptr;
  OpenDisplay open_ = nullptr;
  CloseDisplay close_ = nullptr;
  KeysymToKeycode keycode_ = nullptr;
  Sync sync_ = nullptr;
  void* display_ = nullptr;
};

// The program's own filter of keys while work lets the toolkit run (the test's
// application is a plain one, which has none). It notes when a key it took raised the
// cancel flag: the work stops at its next look at the flag, right after the pump.
class PumpedKeys final : public wxEventFilter {
 public:
  PumpedKeys() { wxEvtHandler::AddFilter(this); }
  ~PumpedKeys() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& e) override {
    if (!e.IsKindOf(wxCLASSINFO(wxKeyEvent)) ||
        !orb::gui::FilterPumpedKey(e.GetEventType(), static_cast<wxKeyEvent&>(e).GetKeyCode()))
      return Event_Skip;
    if (CancelFlag.load() != 0 && cancelled == Clock::time_point{}) cancelled = Clock::now();
    return Event_Processed;
  }
  Clock::time_point cancelled{};
};

// The pump of long work, pressing Esc from inside it the first time `due` holds: the key
// reaches the server while the work certainly runs, wherever the machine's load put it.
class PressingPump final : public orb::IMessagePump {
 public:
  PressingPump(EscapeKey& key, orb::IMessagePump* inner) : key_(key), inner_(inner) {}
  void PressWhen(std::function<bool()> due) { due_ = std::move(due); }
  void PumpMessages() override {
    if (pressed_ == Clock::time_point{} && due_ && due_()) pressed_ = key_.Press();
    if (inner_) inner_->PumpMessages();
  }
  Clock::time_point Pressed() const { return pressed_; }

 private:
  EscapeKey& key_;
  orb::IMessagePump* inner_;
  std::function<bool()> due_;
  Clock::time_point pressed_{};
};

// Whether a temporary image of the program's in `folder` has reached `bytes`: the work
// that writes it is well under way (and past its start, which clears the cancel flag).
bool TemporaryReached(const fs::path& folder, uintmax_t bytes) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Qel", 0) == 0 && e.is_regular_file(ec) && e.file_size(ec) >= bytes) return true;
  }
  return false;
}

// A grey image `tiles` times as tall as a ramp of `width` x `height` made by ImageMagick,
// stacked by vips (ImageMagick's default policy refuses a long image). `angle` 90 runs the
// ramp across the rows, so a mirror changes every row.
void MakeRamps(const fs::path& folder, const std::string& out, int width, int height, int tiles, int angle) {
  const std::string tile = (folder / "tile.tif").string();
  ASSERT_EQ(std::system(("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                         " -define gradient:angle=" + std::to_string(angle) +
                         " gradient:white-black -colorspace Gray -depth 8 '" + tile + "' && vips replicate '" + tile +
                         "' '" + out + "' 1 " + std::to_string(tiles) + " && rm -f '" + tile + "'").c_str()),
            0);
}

class EscDuringWork : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    StartFrame(orbtest::MainFrameSetup{.size = wxSize(900, 700)});
    saved_ = orb::Host();
    orb::gui::InstallEngineHost();
    pump_ = std::make_unique<PressingPump>(key_, orb::Host().pump);
    orb::Host().pump = pump_.get();
    ASSERT_TRUE(key_.Ready()) << "no display or no X test extension";
    // Without a window manager the keys go to the window under the pointer.
    wxUIActionSimulator sim;
    sim.MouseMove(frame_->GetScreenRect().GetPosition() + wxPoint(200, 200));
    frame_->Raise();
    frame_->SetFocus();
    orbtest::PumpUntil([] { return false; }, 30);
  }
  void TearDown() override {
    orb::SetEngineHost(saved_);
    CancelFlag = 0;
    MainFrameFixture::TearDown();
  }
  void ExpectStoppedInTime() {
    ASSERT_NE(pump_->Pressed(), Clock::time_point{}) << "the work never got under way";
    ASSERT_NE(keys_.cancelled, Clock::time_point{}) << "Esc did not stop the work";
    const Clock::duration took = keys_.cancelled - pump_->Pressed();
    EXPECT_LE(took, kEscWithin) << Ms(took) << " ms from the key to the stop";
  }

  EscapeKey key_;
  PumpedKeys keys_;
  orb::EngineHost saved_;
  std::unique_ptr<PressingPump> pump_;
};

TEST_F(EscDuringWork, EscStopsTheOpenOfA30000LineImageWithinAFifthOfASecond) {
  // LZW: the imaging library decodes it on the frame's thread, row by row, into the raw
  // image file of the document.
  const std::string path = Path("long.tif");
  ASSERT_NO_FATAL_FAILURE(MakeRamps(files_.path(), path + "[compression=lzw]", 1201, 1000, 30, 0));
  const std::string info = orbtest::Shell("tiffinfo '" + path + "' 2>&1");
  ASSERT_NE(info.find("Image Width: 1201 Image Length: 30000"), std::string::npos) << info;
  ASSERT_NE(info.find("LZW"), std::string::npos) << info;

  const fs::path folder = files_.path();
  pump_->PressWhen([folder] {
    return orb::HasStatus(orb::StatusBit::DecodingOnGuiThread) && TemporaryReached(folder, 4u << 20);
  });
  COrbalonDoc* doc = nullptr;
  {
    wxEventLoopGuarantor loop;  // the program opens files from its running loop
    doc = OpenSilently(path);
  }
  ExpectStoppedInTime();
  EXPECT_EQ(doc, nullptr) << "the open was cancelled";
}

// The display of the open, counting the rows it is handed.
class CountedRows final : public orb::IDisplaySink {
 public:
  explicit CountedRows(orb::IDisplaySink* inner) : inner_(inner) {}
  void UpdateTitle(ImageState* image) override {
    if (inner_) inner_->UpdateTitle(image);
  }
  void BeginProgressiveDisplay(ImageState* image) override {
    if (inner_) inner_->BeginProgressiveDisplay(image);
  }
  void DrawIncomingBand(orb::BandStep step, const uint8_t* rows, int count) override {
    if (step == kStepBand) this->rows += count;
    if (inner_) inner_->DrawIncomingBand(step, rows, count);
  }
  void EndProgressiveDisplay() override {
    if (inner_) inner_->EndProgressiveDisplay();
  }
  int64_t rows = 0;

 private:
  orb::IDisplaySink* inner_;
};

// A colour JPEG 2000 of one tile, as opj_compress makes it by default: the imaging library
// decodes it in bands of rows, and OpenJPEG works on a band for a long while (seconds on a
// large page) without a row. Esc pressed inside the first band, before any row came, ends
// the open there (no document, not a row drawn), measured from the key to the open's end;
// meanwhile the status bar says which file is being opened, and afterwards what it said
// before.
TEST_F(EscDuringWork, EscEndsTheOpenOfAOneTileJpeg2000AndTheStatusBarNamesTheFile) {
  // One band of rows, code-blocks of 8 x 8 and OpenJPEG on one thread: the band takes about
  // a second of decoding on an idle machine, as a band of a 6000 x 8000 page does on eight.
  const std::string ppm = Path("page.ppm"), path = Path("page.jp2");
  ASSERT_EQ(std::system(("convert -size 1201x1161 gradient:red-blue -attenuate 0.4 +noise Gaussian -depth 8 '" + ppm +
                         "' && opj_compress -b 8,8 -i '" + ppm + "' -o '" + path + "' >/dev/null")
                            .c_str()),
            0);
  orb::testing::ScopedEnv oneThread("IMAGEMILL_JP2_THREADS", "1");
  wxStatusBar* bar = frame_->GetStatusBar();
  ASSERT_NE(bar, nullptr);
  const wxString before = bar->GetStatusText(0);
  CountedRows shown(orb::Host().display);
  orb::Host().display = &shown;
  // The header is read and the first band decodes: the window is pumped, yet no row came.
  int pumpsInBand = 0;
  wxString during;
  pump_->PressWhen([&] {
    if (!orb::HasStatus(orb::StatusBit::DecodingOnGuiThread) || shown.rows > 0 || ++pumpsInBand < 3) return false;
    during = bar->GetStatusText(0);
    return true;
  });
  COrbalonDoc* doc = nullptr;
  Clock::time_point ended;
  {
    wxEventLoopGuarantor loop;
    doc = OpenSilently(path);
    ended = Clock::now();
  }
  ASSERT_NE(pump_->Pressed(), Clock::time_point{}) << "the open never got under way";
  EXPECT_EQ(doc, nullptr) << "the open was cancelled";
  const Clock::duration took = ended - pump_->Pressed();
  RecordProperty("key_to_end_ms", std::to_string(Ms(took)));
  EXPECT_LE(took, std::chrono::seconds(1)) << Ms(took) << " ms from the key to the open's end";
  EXPECT_EQ(shown.rows, 0) << "the open went on past the band Esc came in";
  EXPECT_EQ(during, "Opening " + wxString::FromUTF8(path));
  EXPECT_EQ(bar->GetStatusText(0), before);
}

TEST_F(EscDuringWork, EscStopsTheBatchPageInWorkWithinAFifthOfASecondAndTheBatchGoesOn) {
  // Two A4 pages at 300 dpi (2550 x 3300), inverted and mirrored into uncompressed TIFF files.
  const fs::path in = files_.path() / "in", out = files_.path() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  const std::string page = (in / "p1.tif").string();
  ASSERT_NO_FATAL_FAILURE(MakeRamps(files_.path(), page, 2550, 1100, 3, 90));
  fs::copy_file(page, in / "p2.tif");
  const fs::path bch = files_.path() / "job.bch";
  orbtest::WriteFile(bch, "[General]\r\nHoldForQC=0\r\nCreateLog=1\r\nSaveAsLocation=" + out.string() +
                              "\r\nSaveAsFormat=tif-uncompressed\r\nDeleteOriginalFiles=0\r\n[Files]\r\nFile0=" +
                              (in / "p1.tif").string() + "\r\nFile1=" + (in / "p2.tif").string() +
                              "\r\n[Invert]\r\nInvert=True\r\n[Mirror]\r\nMirror=True\r\n");

  // Pressed while the first page's pass has written a quarter of its result.
  const fs::path folder = files_.path();
  pump_->PressWhen([folder] {
    return orb::HasStatus(orb::StatusBit::Opening) && TemporaryReached(folder, 2u << 20);
  });
  g_bBatchMode = 1;
  g_szBatchFile = bch.string();
  orb::PostAppMessage(orb::gui::HandleOf(frame_), WM_RUN_BATCH_FILE);
  ASSERT_TRUE(orbtest::PumpUntil([] { return g_bBatchMode.load() == 0; })) << "the batch did not end";
  ExpectStoppedInTime();

  // The page in work when Esc came was left; the batch went on, and the next page is whole
  // (read back by ImageMagick).
  EXPECT_FALSE(fs::exists(out / "p1.tif"));
  EXPECT_EQ(orbtest::Shell("convert '" + (out / "p2.tif").string() + "' -depth 8 gray:- | md5sum"),
            orbtest::Shell("convert '" + page + "' -negate -flop -depth 8 gray:- | md5sum"));
}

// Long work runs the toolkit at once only for the user: a key, not a window that waits to
// be painted (a batch makes a window for each file, and each would otherwise repaint the
// frame at once). The key counts from the moment it reaches the program until it is handled.
TEST_F(EscDuringWork, LongWorkRunsTheToolkitAtOnceForAKeyButNotForAWindowToPaint) {
  // The display's queue of what the server sent the program and it has not read yet.
  using Pending = int (*)(void*);
  const auto xPending = reinterpret_cast<Pending>(dlsym(RTLD_DEFAULT, "XPending"));
  void* display = wxGetDisplay();
  ASSERT_TRUE(xPending && display);
  orbtest::PumpUntil([] { return false; }, 50);
  auto waitFor = [](const std::function<bool()>& what) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!what() && Clock::now() < until) wxMilliSleep(1);
    return what();
  };
  // A new window: the server's news of it (mapped, to paint) comes to the program.
  auto* window = new wxFrame(frame_, wxID_ANY, "news", frame_->GetScreenPosition() + wxPoint(400, 300),
                             wxSize(120, 80));
  window->Show();
  ASSERT_TRUE(waitFor([&] { return xPending(display) > 0; })) << "the server sent nothing about the new window";
  EXPECT_FALSE(orb::gui::UserInputWaiting()) << "a window to paint counted as the user's input";

  key_.Press();
  EXPECT_TRUE(waitFor([] { return orb::gui::UserInputWaiting(); })) << "a key pressed was not seen";
  orbtest::PumpUntil([] { return false; }, 100);
  EXPECT_FALSE(orb::gui::UserInputWaiting()) << "the key was handled";
  window->Destroy();
  orbtest::PumpUntil([] { return false; }, 20);
  CancelFlag = 0;
}

}  // namespace
