// The program's entry point. The simulated scanners that ORB_SIM_SCANNER asks for are
// attached here, by the program, before anything opens a scanner: the scanner library knows
// no simulator.
#include <cstdio>

#include "app/gui/OrbalonApp.h"
#include "app/gui/Shutdown.h"
#include "platform/sim/SimAttach.h"
#include "platform/sim/SimKelvane.h"

wxIMPLEMENT_APP_NO_MAIN(COrbalonApp);

int main(int argc, char** argv) {
  // An end signal from here on is noted and acted on once the frame can close and save:
  // ended by the default action, a start-up would stop half-way and lose the settings.
  if (!orb::gui::CatchShutdownSignals())
    std::fprintf(stderr, "orbalon: the end signals cannot be caught; ending the session may lose the settings\n");
  orb::sim::AttachEnvironmentScanners();
  orb::sim::AttachEnvironmentKelvaneScanners();
  return wxEntry(argc, argv);
}
