// The classification dialog's data file of arbitrary bytes: decoded, read from its folder,
// and its stored position placed on screens of several sizes.
#include "color_control/HueflockSettings.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HueflockSettings decoded = HueflockSettings::Decode(data, size);
  const std::string folder = FuzzFolder() + "/classes";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  FuzzFile(folder, HueflockSettings::kFileName, {reinterpret_cast<const char*>(data), size});
  const HueflockSettings loaded = HueflockSettings::Load(folder);
  if (loaded.Encode() != decoded.Encode()) __builtin_trap();  // one reading of one file
  for (const HueflockSettings::Area screen : {HueflockSettings::Area{0, 0, 1600, 1200},
                                              HueflockSettings::Area{-1920, 0, 1920, 1080},
                                              HueflockSettings::Area{0, 0, 200, 100}}) {
    const HueflockSettings::Area at = HueflockSettings::PlaceInside(loaded.left, loaded.top, 640, 480, screen);
    // A dialog that fits is placed wholly inside; a larger one keeps its corner inside.
    if (at.x < screen.x || at.y < screen.y || at.x >= screen.x + screen.width || at.y >= screen.y + screen.height)
      __builtin_trap();
  }
  return 0;
}
