// The program's entry point. The simulated Kelvane scanners that ORB_SIM_SCANNER asks for are
// attached here, before anything opens a scanner, by the simulators the executable links
// (platform/SimulatedDevices.h); the SCSI family's are attached by the scanner library
// itself (it opens its simulator module for them).
#include <cstdio>
#include <cstdlib>

#include "app/gui/OrbalonApp.h"
#include "app/gui/Shutdown.h"
#include "platform/SimulatedDevices.h"

wxIMPLEMENT_APP_NO_MAIN(COrbalonApp);

int main(int argc, char** argv) {
  // An end signal from here on is noted and acted on once the frame can close and save:
  // ended by the default action, a start-up would stop half-way and lose the settings.
  if (!orb::gui::CatchShutdownSignals())
    std::fprintf(stderr, "orbalon: the end signals cannot be caught; ending the session may lose the settings\n");
  orb::AttachRequestedSimulatedDevices();
  // The program draws nothing through OpenGL, but the toolkit loads the whole GL stack at
  // start-up to choose its windows' visuals (some 50 MB and a tenth of a second and more,
  // a scheduled batch's program pays it every time). A setting of the user's own stands.
  ::setenv("GDK_GL", "disable", 0);
  return wxEntry(argc, argv);
}
