// The toolkit's animations switched off for the program.
#pragma once

namespace orb::gui {

// The image view's scroll bars are always there (their range is the image, their thumb one
// position), and the toolkit shows them as indicators over the picture that fade in at
// every change of the range and fade out a second later: each step of a fade repaints the
// whole picture beneath, some sixty times a second, after every document opened, every
// page of a batch and every zoom. Without animations the indicators simply appear and go.
// Turns the toolkit's animations off for the process (once; later calls do nothing); true
// once they are off.
bool StopToolkitAnimations();

}  // namespace orb::gui
