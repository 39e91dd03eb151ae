// What the maker of a writer hands it from the settings: the qualities of the compressed
// formats and the texts a TIFF carries. A writer never looks them up itself, so that two
// writes at once (a scan's output while a document is saved, a batch run with a store of
// its own) each keep what their maker gave them.
#pragma once

#include <string>

namespace orb {

struct OutputQualities {
  int jpegColour = 100;
  int jpegGrey = 100;
  int pdfJpegColour = 100;
  int pdfJpegGrey = 100;
  int tiffJpeg = 100;
  int jpeg2000 = 500;
  bool jpeg2000Lossless = false;
};

// Empty texts are not written; the colour profile goes with colour lines only.
struct TiffTexts {
  std::string iccProfile;  // the profile file's path
  std::string copyright;
  std::string artist;
};

}  // namespace orb
