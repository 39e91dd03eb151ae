// Helpers of the join tests: RGB pictures made here, written to uncompressed TIFF files by
// ImageMagick, and read back from the joined file by ImageMagick.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/ProcessUtil.h"

namespace jointest {

namespace fs = std::filesystem;

using orbtest::Shell;

// W x H R, G, B pixels, top line first.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
  Picture() = default;
  Picture(int32_t w, int32_t h, uint8_t fill = 255)
      : width(w), height(h), rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, fill) {}
  uint8_t* At(int32_t x, int32_t y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
  const uint8_t* At(int32_t x, int32_t y) const {
    return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
  }
  void Set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = At(x, y);
    p[0] = r, p[1] = g, p[2] = b;
  }
  bool IsWhite(int32_t x, int32_t y) const {
    const uint8_t* p = At(x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  }
};

// A picture no two pixels of which are likely alike (a fixed pseudo-random pattern).
inline Picture Noise(int32_t w, int32_t h, uint32_t seed) {
  Picture p(w, h);
  uint32_t s = seed * 2654435761u + 1;
  for (uint8_t& b : p.rgb) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return p;
}

// Writes `p` as an uncompressed RGB TIFF at `dpi` through ImageMagick.
inline std::string WriteTiff(const fs::path& path, const Picture& p, int dpi = 100, const std::string& extra = "") {
  const fs::path raw = path.string() + ".rgb";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(p.rgb.data()),
                                             static_cast<std::streamsize>(p.rgb.size()));
  const std::string cmd = "convert -size " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                          " -depth 8 rgb:'" + raw.string() + "' -units PixelsPerInch -density " +
                          std::to_string(dpi) + " -type TrueColor " + extra +
                          " -compress none '" + path.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fs::remove(raw);
  return path.string();
}

// The image in `path` as ImageMagick reads it (empty when it cannot).
// An uncompressed RGB TIFF of `p` that names no resolution (ImageMagick always writes
// one), written entry by entry: little-endian, one strip.
inline std::string WriteTiffWithoutResolution(const fs::path& path, const Picture& p) {
  std::string out("II*\0", 4);
  auto u16 = [&](uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const uint32_t entries = 9, bitsAt = 8 + 2 + entries * 12 + 4, dataAt = bitsAt + 6;
  u32(8);
  u16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  const uint32_t bytes = static_cast<uint32_t>(p.rgb.size());
  entry(256, 4, 1, static_cast<uint32_t>(p.width));
  entry(257, 4, 1, static_cast<uint32_t>(p.height));
  entry(258, 3, 3, bitsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, dataAt);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, static_cast<uint32_t>(p.height));
  entry(279, 4, 1, bytes);
  u32(0);
  for (int sample = 0; sample < 3; ++sample) u16(8);
  out.append(reinterpret_cast<const char*>(p.rgb.data()), p.rgb.size());
  std::ofstream(path, std::ios::binary) << out;
  return path.string();
}

inline Picture ReadBack(const std::string& path) {
  Picture p;
  const std::string size = Shell("identify -format '%w %h' '" + path + "' 2>/dev/null");
  if (std::sscanf(size.c_str(), "%d %d", &p.width, &p.height) != 2) return Picture{};
  const std::string rgb = Shell("convert '" + path + "' -depth 8 rgb:- 2>/dev/null");
  if (rgb.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 3) return Picture{};
  p.rgb.assign(rgb.begin(), rgb.end());
  return p;
}

// A folder of its own for one test.
class Folder {
 public:
  Folder() {
    std::string tmpl = ::testing::TempDir() + "join.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

}  // namespace jointest
