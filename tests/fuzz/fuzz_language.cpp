// A language module of arbitrary bytes (a zip archive with the string table and the XRC),
// and the string table and XRC readers on the bytes themselves.
#include <map>

#include "common/LanguageModule.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = FuzzFile(FuzzFolder(), "Lang9.xrs", bytes);
  std::string error;
  if (auto module = orb::LanguageModule::Load(path, &error)) {
    for (const auto& [id, text] : module->Strings()) (void)module->String(id);
    (void)module->XrcIds();
  }
  std::map<int, std::string> table;
  (void)orb::ParseStringTable(std::string(bytes), &table, &error);
  (void)orb::NumericObjectNames(std::string(bytes));
  return 0;
}
