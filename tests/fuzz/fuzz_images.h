// Small source images of every kind at an odd width, written once per process by the
// imaging library: what the recipes of the fuzzed settings run over.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/imagemill/imagemill.h"

namespace fuzzimg {

struct Kind {
  int bits, grey;
};

inline int Header(void* u, IM_BITMAPINFOHEADER* h, IM_RGBQUAD* colors, int* grey) {
  const auto* k = static_cast<const Kind*>(u);
  h->biSize = 40;
  h->biWidth = 13;
  h->biHeight = 7;
  h->biPlanes = 1;
  h->biBitCount = static_cast<uint16_t>(k->bits);
  h->biXPelsPerMeter = h->biYPelsPerMeter = 3937;
  for (int i = 0; i < 256; ++i) colors[i] = IM_RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
  *grey = k->grey;
  return 0;
}

inline int Lines(void*, uint8_t* line, int row, int bytes) {
  for (int i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>(i * 37 + row * 11);
  return 0;
}

}  // namespace fuzzimg

// Uncompressed TIFF files: colour, grey, 256 and 16 colours, black and white.
inline std::vector<std::string> FuzzSourceImages(const std::string& folder) {
  const fuzzimg::Kind kinds[] = {{24, 0}, {8, 1}, {8, 0}, {4, 0}, {1, 0}};
  std::vector<std::string> paths;
  int n = 0;
  for (fuzzimg::Kind k : kinds) {
    const std::string path = folder + "/source" + std::to_string(n++) + ".tif";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    const int rc = IM_WriteByCallback(fd, 1, fuzzimg::Lines, fuzzimg::Header, &k);
    ::close(fd);
    if (rc == IM_OK) paths.push_back(path);
  }
  return paths;
}
