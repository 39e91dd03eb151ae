// A palette file (".apt") of arbitrary bytes: read whole, and its output count alone.
#include <memory>

#include "engine/ImageState.h"
#include "engine/PaletteFile.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzFile(FuzzFolder(), "colours.apt", {reinterpret_cast<const char*>(data), size});
  auto record = std::make_unique<PaletteFile>();
  PaletteEntry out[256];
  const bool loaded = LoadPaletteFile(path, *record, out);
  // What a loaded file promises: every cell names one of its M + 1 output colours.
  if (loaded)
    for (uint8_t cell : record->Lookup)
      if (cell > record->M) __builtin_trap();
  (void)orb::ReadPaletteOutputCount(path);
  return 0;
}
