// Reading a batch file as a run does: at every file its [General], its entry of [Files]
// and its operations, over lists of a hundred to ten thousand files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/batch/BatchFile.h"

namespace {

// Writes a batch of `files` entries into a fresh folder made by mkdtemp, with CRLF line ends,
// [General] before [Files] and three operation sections after the list, and returns its path; when
// the folder cannot be made the path is empty.
std::string WriteBatch(int files) {
  char folder[] = "/tmp/orb-bench-bchXXXXXX";
  if (!::mkdtemp(folder)) return {};
  const std::string path = std::string(folder) + "/job.bch";
  std::ofstream out(path, std::ios::binary);
  out << "[General]\r\nHoldForQC=0\r\nCreateLog=1\r\nSaveAsLocation=/tmp/out\r\nSaveAsFormat=tif-g4\r\n[Files]\r\n";
  for (int i = 0; i < files; ++i) out << "File" << i << "=/scans/project/sheet-" << i << ".tif\r\n";
  out << "[BinaryThreshold]\r\nThresholdingType=1\r\nAdaptiveWindowSize=31\r\n[BinaryDespeckle]\r\nSpeckWidth=3\r\n"
      << "[BrightnessContrast]\r\nBrightness=10\r\nContrast=5\r\n";
  return path;
}

void BM_BatchRunReads(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string path = WriteBatch(files);
  for (auto _ : state) {
    int walked = 0;
    // Walks the entries by index until ReadFileEntry finds none, and rereads [General] and the
    // recipe at every file as a run does, so each read's cost grows with the list's length.
    for (int i = 0;; ++i) {
      const orb::batch::EngineGeneral g = orb::batch::ReadEngineGeneral(path);
      const auto entry = orb::batch::ReadFileEntry(path, i);
      if (!entry) break;
      const orb::batch::Recipe r = orb::batch::ReadRecipe(path);
      benchmark::DoNotOptimize(g);
      benchmark::DoNotOptimize(r);
      ++walked;
    }
    // A walk that stops early or late marks the run as failed rather than reporting a misleading
    // rate.
    if (walked != files) state.SkipWithError("the walk did not see every file");
  }
  state.SetItemsProcessed(state.iterations() * files);
  // The file goes first and then its folder, cut from the path at its last slash, because rmdir
  // removes only an empty folder.
  std::remove(path.c_str());
  ::rmdir(path.substr(0, path.rfind('/')).c_str());
}
BENCHMARK(BM_BatchRunReads)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
