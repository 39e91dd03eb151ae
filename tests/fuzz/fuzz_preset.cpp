// A preset of arbitrary bytes (its description, its scan settings copy and each tool's
// record) loaded as the presets page loads it, then the filters made from what it set.
#include "app/Presets.h"
#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "engine/filters/FilterChain.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_filters.h"
#include "tests/common/ProgramSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb::presets;
  g_szDataFolder = FuzzFolder();  // where the load writes the merged scan settings
  const std::vector<PresetTool>& tools = PresetTools();
  const auto parts = FuzzParts(data, size, "\n--\n", 2 + tools.size());
  PresetStore store(orbtest::ProgramSettings(), FuzzFolder(), "fz");
  std::error_code ec;
  std::filesystem::remove_all(store.Folder(), ec);
  std::filesystem::create_directories(store.Folder(), ec);
  FuzzFile(store.Folder(), std::string("p.") + kHeaderExt, parts[0]);
  FuzzFile(store.Folder(), std::string("p.") + kScanCopyExt, parts[1]);
  for (size_t i = 0; i < tools.size(); ++i) FuzzFile(store.Folder(), std::string("p.") + tools[i].ext, parts[2 + i]);
  (void)DecodeHeader(reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size());
  (void)store.List();
  (void)store.ReadHeader("p");
  (void)store.Load("p");
  FuzzRunFilters(orbtest::ProgramSettings().Filters());
  return 0;
}
