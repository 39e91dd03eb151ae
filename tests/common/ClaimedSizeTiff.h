// A TIFF whose header claims a size no reader takes, for the tests of what the user is told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/common/TestUtil.h"

namespace orbtest {

// A TIFF whose header claims `width` x `height` colour pixels (LZW, one strip of a few
// bytes): no reader of ours takes a line of that size.
inline std::string ClaimedSizeTiff(const std::filesystem::path& path, uint32_t width, uint32_t height) {
  std::string b = "II*";
  b.push_back('\0');
  auto u16 = [&](uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); b.push_back(static_cast<char>((v >> 8) & 0xFF)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  u32(32);                   // the directory, after the samples and the pixels
  u16(8); u16(8); u16(8); u16(0);  // bits per sample at 8, then two bytes of padding
  b.append(16, '\0');      // the strip at 16
  const uint32_t entries[][4] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, 8}, {259, 3, 1, 5},
                                 {262, 3, 1, 2},     {273, 4, 1, 16},     {277, 3, 1, 3}, {278, 4, 1, height},
                                 {279, 4, 1, 16}};
  u16(sizeof entries / sizeof entries[0]);
  for (const auto& e : entries) {
    u16(e[0]);
    u16(e[1]);
    u32(e[2]);
    if (e[1] == 3 && e[2] == 1) {
      u16(e[3]);
      u16(0);
    } else {
      u32(e[3]);
    }
  }
  u32(0);
  orbtest::WriteFile(path, b);
  return path.string();
}

}  // namespace orbtest
