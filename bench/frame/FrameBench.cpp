// Open, apply and save as the user meets them: in the program's main frame with its event
// loop running, each step timed until its picture is on the screen, in turns with the
// engine doing the same work without a window (frame, engine, frame, engine, ...):
//
//   open   the frame: the open of the file until the view has painted the whole fitted
//          picture; the engine: the file's lines read once through a read stream (its own
//          read of the file)
//   apply  the frame: Invert's OK on the view's tools tab until the new version is painted;
//          the engine: the same apply pipeline run over the document's image, no window
//   save   the frame: the working image written as an uncompressed TIFF, as Save As does
//
// Each row prints medians with [min-max] of the turns, wall and CPU (user + system of the
// process, all its threads) in seconds, the median ratio frame / engine and the one-minute
// load average. Run in an X server (bench/frame/frame-bench.sh starts a private one):
//
//   ORB_BENCH_IMAGE=FILE.tif [ORB_BENCH_TURNS=3] bin/frame_bench
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/EngineHostGui.h"
#include "app/gui/MainFrame.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/ViewPropSheet.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/gui/GuiTestUtil.h"
#include "tests/common/gui/MainFrameFixture.h"
#include "tools/ApplyPipeline.h"
#include "tools/ToolTable.h"
#include "tools/gui/ToolPage.h"
#include "tools/gui/sheet/ToolsPropPages.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Cost {
  double wall = 0, cpu = 0;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

Cost Timed(const std::function<void()>& step) {
  const double cpu0 = CpuSeconds();
  const Clock::time_point t0 = Clock::now();
  step();
  return {std::chrono::duration<double>(Clock::now() - t0).count(), CpuSeconds() - cpu0};
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one;
  f >> one;
  return one;
}

// "median [min-max]" of `v`.
std::string Spread(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  const double m = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  char out[64];
  std::snprintf(out, sizeof out, "%.3f [%.3f-%.3f]", m, v.front(), v.back());
  return out;
}
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Row {
  std::vector<double> wall, cpu, engineWall, engineCpu, ratio;
  void Add(Cost frame, Cost engine, bool paired) {
    wall.push_back(frame.wall);
    cpu.push_back(frame.cpu);
    if (!paired) return;
    engineWall.push_back(engine.wall);
    engineCpu.push_back(engine.cpu);
    ratio.push_back(engine.wall > 0 ? frame.wall / engine.wall : 0);
  }
  void Print(const char* name, const std::string& load) const {
    std::printf("%-6s | frame %-26s CPU %6.3f | engine %-26s CPU %6.3f | ratio %s | load %s\n", name,
                Spread(wall).c_str(), Median(cpu), Spread(engineWall).c_str(), Median(engineCpu),
                Spread(ratio).c_str(), load.c_str());
  }
};

class FrameBench : public orbtest::MainFrameFixture {
 protected:
  void SetUp() override {
    StartFrame(orbtest::MainFrameSetup{.size = wxSize(1200, 900)});
    orb::gui::InstallEngineHost();
  }
  CViewToolsPropPage* ToolsTab() { return dynamic_cast<CViewToolsPropPage*>(frame_->ViewSheet()->GetPage(1)); }
  // The view's window painted now with what it shows.
  static void Painted(COrbalonDoc* doc) {
    if (COrbalonView* v = doc ? doc->View() : nullptr; v && v->Canvas()) {
      v->Canvas()->Refresh(false);
      v->Canvas()->Update();
    }
  }
};

// A chain of the engine's own over `path`, its first version probed as the program's
// probe reads it (null when it cannot be read).
ImageState* Probed(const std::string& path) {
  ImageState* image = orb::NewImageState();
  image->sourcePath = path;
  image->state = VS_OPENED;
  LineReader probe(image);
  if (ProbeImageFile(&probe, false) == 0) return image;
  orb::FreeImageChain(image);
  return nullptr;
}

// The file's lines read once, as every reader of the engine takes them.
void EngineRead(const std::string& path) {
  ImageState* image = Probed(path);
  if (!image) return;
  {
    LineReader reader(image);
    if (OpenReadStream(&reader, kReadSequential) == kReadOpenOk) {
      std::vector<uint8_t> line(static_cast<size_t>(std::max(image->storedLineWidth, 1)));
      for (int32_t y = 0; y < image->height; ++y) {
        if (ReadLines(&reader, line.data(), kReadSequential, 0) != 1) break;
      }
      CloseReadStream(&reader);
    }
  }
  orb::FreeImageChain(image);
}

// Invert's apply pipeline over the file, without a window; its version is dropped.
void EngineApply(const std::string& path) {
  ImageState* image = Probed(path);
  if (!image) return;
  (void)orb::tools::RunApplyPipeline(image, orb::tools::InvertApply(), orbtest::ProgramSettings().Filters(),
                                     orb::TiffTexts{});
  orb::FreeImageChain(image);
}

TEST_F(FrameBench, OpenApplySave) {
  const char* image = std::getenv("ORB_BENCH_IMAGE");
  ASSERT_TRUE(image) << "ORB_BENCH_IMAGE names the image to open";
  const int turns = std::max(1, std::atoi(std::getenv("ORB_BENCH_TURNS") ? std::getenv("ORB_BENCH_TURNS") : "3"));
  const std::string load0 = LoadAverage();
  Row open, apply, save;
  for (int turn = 0; turn <= turns; ++turn) {
    const bool timed = turn > 0;  // the first turn warms the page cache and the toolkit
    COrbalonDoc* doc = nullptr;
    const Cost frameOpen = Timed([&] {
      doc = OpenSilently(image);
      Painted(doc);
    });
    ASSERT_TRUE(doc) << image;
    const Cost engineOpen = Timed([&] { EngineRead(image); });

    CViewToolsPropPage* tab = ToolsTab();
    ASSERT_TRUE(tab);
    const ImageState* opened = doc->WorkingImage();
    const Cost frameApply = Timed([&] {
      tab->OnToolButton(orb::tools::kToolInvert);
      tab->Page(orb::tools::kToolInvert)->OnOK();
      Painted(doc);
    });
    ASSERT_NE(doc->WorkingImage(), opened) << "the apply made no new version";
    const Cost engineApply = Timed([&] { EngineApply(image); });

    const std::string out = Path("saved.tif");
    const Cost frameSave = Timed([&] { ASSERT_TRUE(COrbalonDoc::WriteImageFile(1, doc, out)); });
    if (timed) {
      open.Add(frameOpen, engineOpen, true);
      apply.Add(frameApply, engineApply, true);
      save.Add(frameSave, {}, false);
    }
    doc->SetDiscardChanges(true);
    manager_->CloseDocuments(true);
    orbtest::PumpUntil([] { return false; }, 10);
  }
  const std::string load = load0 + "-" + LoadAverage();
  std::printf("\n%s, %d turns: medians [min-max], seconds; ratio = frame / engine per turn\n", image, turns);
  open.Print("open", load);
  apply.Print("apply", load);
  save.Print("save", load);
}

}  // namespace
