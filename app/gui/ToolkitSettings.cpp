#include "app/gui/ToolkitSettings.h"

#include <dlfcn.h>

namespace orb::gui {

bool SwitchToolkitSettingOff(const char* name) {
  // The toolkit is already loaded by the window library: its settings object is reached by
  // name, without building against its headers.
  using SettingsGetDefault = void* (*)();
  using ObjectSet = void (*)(void*, const char*, ...);
  using ObjectGet = void (*)(void*, const char*, ...);
  auto getDefault = reinterpret_cast<SettingsGetDefault>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
  auto set = reinterpret_cast<ObjectSet>(dlsym(RTLD_DEFAULT, "g_object_set"));
  auto get = reinterpret_cast<ObjectGet>(dlsym(RTLD_DEFAULT, "g_object_get"));
  void* settings = getDefault ? getDefault() : nullptr;
  if (!settings || !set || !get) return false;
  set(settings, name, 0, static_cast<void*>(nullptr));
  int on = 1;
  get(settings, name, &on, static_cast<void*>(nullptr));
  return on == 0;
}

}  // namespace orb::gui
