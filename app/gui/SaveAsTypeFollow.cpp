/*
 * Connects to the GTK chooser's filter notification through symbols looked up at run time. Each
 * real change of filter index reads the typed name, rewrites it with FileNameForType for the new
 * type and puts it back into the box. The destructor disconnects the handler.
 */
#include "app/gui/SaveAsTypeFollow.h"

#include <dlfcn.h>

#include <string>

#include "app/Document.h"

namespace orb::gui {
namespace {

// The toolkit is already loaded by the window library: its calls are reached by name,
// without building against its headers.
using ConnectData = unsigned long (*)(void*, const char*, void (*)(), void*, void*, int);
using Disconnect = void (*)(void*, unsigned long);
using GetName = char* (*)(void*);
using SetName = void (*)(void*, const char*);
using Free = void (*)(void*);

// Null when the symbol is not loaded; every caller checks before calling.
template <typename F>
F Call(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The user data given at connect is the follower itself.
void OnFilterNotify(void*, void*, void* self) { static_cast<SaveAsTypeFollow*>(self)->TypeChanged(); }

}  // namespace

SaveAsTypeFollow::SaveAsTypeFollow(wxFileDialog& dlg, int kind)
    : m_dlg(dlg), m_kind(kind), m_type(dlg.GetFilterIndex()) {
  auto connect = Call<ConnectData>("g_signal_connect_data");
  void* chooser = m_dlg.GetHandle();
  // Without a chooser or the name getter no handler is connected: m_handler stays 0, CurrentName
  // returns empty and the destructor disconnects nothing.
  if (!connect || !chooser || !Call<GetName>("gtk_file_chooser_get_current_name")) return;
  m_handler = connect(chooser, "notify::filter", reinterpret_cast<void (*)()>(&OnFilterNotify), this, nullptr, 0);
}

SaveAsTypeFollow::~SaveAsTypeFollow() {
  if (!m_handler) return;
  if (auto disconnect = Call<Disconnect>("g_signal_handler_disconnect")) disconnect(m_dlg.GetHandle(), m_handler);
}

std::string SaveAsTypeFollow::CurrentName() const {
  auto get = Call<GetName>("gtk_file_chooser_get_current_name");
  auto release = Call<Free>("g_free");
  void* chooser = m_dlg.GetHandle();
  if (!m_handler || !get || !release || !chooser) return {};
  char* current = get(chooser);
  if (!current) return {};
  std::string name(current);
  release(current);
  return name;
}

void SaveAsTypeFollow::TypeChanged() {
  auto set = Call<SetName>("gtk_file_chooser_set_current_name");
  void* chooser = m_dlg.GetHandle();
  // The toolkit also tells of the type it was opened with, late: only a change renames.
  const int type = m_dlg.GetFilterIndex();
  if (type == m_type) return;
  m_type = type;
  const std::string name = CurrentName();
  if (!set || !chooser || name.empty()) return;
  // The filter index counts from 0 and is passed counting from 1: index 1 is passed as 2.
  const std::string renamed = FileNameForType(name, m_kind, type + 1);
  // A name that already fits the type is not set again.
  if (renamed != name) set(chooser, renamed.c_str());
}

}  // namespace orb::gui
