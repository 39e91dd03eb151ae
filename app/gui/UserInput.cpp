#include "app/gui/UserInput.h"

#include <wx/utils.h>

#include <dlfcn.h>

namespace orb::gui {
namespace {

// The toolkit's own calls and Xlib's are reached by name, as elsewhere in the program: the
// build needs neither's development headers, nor their macros beside the program's.
template <typename F>
F Named(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The heads of Xlib's event records that are read here (their layout is Xlib's ABI).
struct XEventHead {
  int type;
  unsigned long serial;
  int sendEvent;
  void* display;
};
struct XGenericEventHead {
  XEventHead head;
  int extension;
  int evtype;
};
// Xlib's XEvent is a union as large as 24 longs.
union XEventSpace {
  XEventHead head;
  long pad[24];
};

// Core protocol event types.
constexpr int kKeyPress = 2, kKeyRelease = 3, kButtonPress = 4, kButtonRelease = 5;
constexpr int kClientMessage = 33;  // a window manager's close request among them
constexpr int kGenericEvent = 35;
// The input extension's (XI2) types the toolkit selects for keys, buttons and touches.
constexpr int kXiKeyPress = 2, kXiKeyRelease = 3, kXiButtonPress = 4, kXiButtonRelease = 5;
constexpr int kXiTouchBegin = 18, kXiTouchEnd = 20;

struct Scan {
  int xiOpcode;
  bool input;
};

bool IsUserInput(const XEventHead* e, int xiOpcode) {
  switch (e->type) {
    case kKeyPress:
    case kKeyRelease:
    case kButtonPress:
    case kButtonRelease:
    case kClientMessage: return true;
    case kGenericEvent: {
      const auto* g = reinterpret_cast<const XGenericEventHead*>(e);
      if (g->extension != xiOpcode) return false;
      return (g->evtype >= kXiKeyPress && g->evtype <= kXiButtonRelease) || g->evtype == kXiTouchBegin ||
             g->evtype == kXiTouchEnd;
    }
    default: return false;
  }
}

// Xlib's predicate: notes whether an input event is queued and takes none out of the queue.
int NoteInput(void*, void* event, char* arg) {
  auto* scan = reinterpret_cast<Scan*>(arg);
  scan->input = scan->input || IsUserInput(static_cast<const XEventHead*>(event), scan->xiOpcode);
  return 0;
}

bool AnyEventWaiting() {
  using EventsPending = int (*)();
  static const auto pending = Named<EventsPending>("gdk_events_pending");
  return pending && pending() != 0;
}

}  // namespace

bool UserInputWaiting() {
  using Predicate = int (*)(void*, void*, char*);
  using CheckIfEvent = int (*)(void*, XEventSpace*, Predicate, char*);
  using QueryExtension = int (*)(void*, const char*, int*, int*, int*);
  static const auto checkIfEvent = Named<CheckIfEvent>("XCheckIfEvent");
  static const auto queryExtension = Named<QueryExtension>("XQueryExtension");
  const wxDisplayInfo info = wxGetDisplayInfo();
  if (info.type != wxDisplayX11 || !info.dpy || !checkIfEvent || !queryExtension) return AnyEventWaiting();
  static const int xiOpcode = [&] {
    int opcode = 0, event = 0, error = 0;
    return queryExtension(info.dpy, "XInputExtension", &opcode, &event, &error) ? opcode : -1;
  }();
  // The predicate sees every event queued for the toolkit to read, those just read from
  // the server too, and the call takes none (it never says yes). Events the toolkit has
  // read already wait for the next turn by time.
  Scan scan{xiOpcode, false};
  XEventSpace unused;
  checkIfEvent(info.dpy, &unused, &NoteInput, reinterpret_cast<char*>(&scan));
  return scan.input;
}

}  // namespace orb::gui
