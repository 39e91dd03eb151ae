// The simulated devices a user asks for (ORB_SIM_SCANNER), attached at the program's start
// before anything looks for a scanner. Declared here, below all that looks for one, and
// defined by the simulators (platform/sim), which the program's executable links: none of
// the program's own code names a simulator. The SCSI family's simulated scanners are not
// among them: the scanner library opens its own simulator module for those.
#pragma once

namespace orb {

void AttachRequestedSimulatedDevices();

}  // namespace orb
