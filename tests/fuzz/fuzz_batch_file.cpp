// A batch file of arbitrary bytes: every reader of it, then its recipe over a small colour,
// grey, 256- or 16-colour or black-and-white source of odd width (held: nothing is saved).
#include "app/batch/BatchEngine.h"
#include "app/batch/BatchFile.h"
#include "engine/ReadWrite/LineReader.h"
#include "tests/common/ProgramSettings.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> sources = FuzzSourceImages(FuzzFolder());
  orb::SetTempFilesFolder(FuzzFolder());
  const std::string bch = FuzzFile(FuzzFolder(), "job.bch", {reinterpret_cast<const char*>(data), size});
  using namespace orb::batch;
  const std::vector<std::string> files = ReadFileList(bch);
  for (int i = 0; i < 4; ++i) (void)ReadFileEntry(bch, i);
  EngineGeneral g = ReadEngineGeneral(bch);
  const EditorGeneral e = ReadEditorGeneral(bch);
  (void)FormatRunDate(e.runDate);
  for (int kind = 0; kind <= 10; ++kind) (void)SaveAsFormatFor(kind, g.format);
  const Recipe recipe = ReadRecipe(bch);
  g.hold = true;  // the recipe runs; nothing is saved over or beside anything
  g.deleteOriginals = false;
  // One source a run, by the input's size: a run over every kind would take five times as
  // long, and the inputs vary.
  if (!sources.empty()) (void)ProcessBatchEntry(sources[size % sources.size()], g, recipe, orbtest::ProgramSettings(), nullptr);
  return 0;
}
