/*
 * Stores the dialog's six settings in a small binary file and keeps a stored dialog position
 * inside a screen area. Load creates an empty file when missing and falls back to the defaults
 * when reading fails. Decode fills only the values the bytes cover. Save rewrites only the leading
 * 24 bytes and keeps anything after them.
 */
#include "color_control/HueflockSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Files.h"
#include "platform/Folders.h"

HueflockSettings::Area HueflockSettings::PlaceInside(int32_t left, int32_t top, int width, int height,
                                                     const Area& area) {
  // 64-bit: the area's far edge less the size must not overflow for any stored value.
  const auto place = [](int64_t at, int64_t size, int64_t start, int64_t length) {
    // The highest allowed position is the far edge less the size, but never below the start. A
    // negative size counts as zero. For example, an area at 0 of width 1920 with a 400-wide dialog
    // allows 0 to 1520, so 5000 becomes 1520 and -1 becomes 0.
    const int64_t last = std::max(start, start + length - std::max<int64_t>(size, 0));
    return static_cast<int>(std::clamp(at, start, last));
  };
  return {place(left, width, area.x, area.width), place(top, height, area.y, area.height), width, height};
}

HueflockSettings HueflockSettings::Decode(const uint8_t* data, size_t size) {
  HueflockSettings s;
  int32_t* fields[] = {&s.sortKey, &s.view, &s.top, &s.left, &s.replaceOn, &s.replaceColor};
  // Each value is read only when its four bytes are present. A 10-byte file sets sortKey and view
  // and leaves the rest at their defaults.
  for (size_t i = 0; i < 6 && (i + 1) * 4 <= size; ++i) *fields[i] = orb::GetI32LE(data + 4 * i);
  return s;
}

std::array<uint8_t, HueflockSettings::kSize> HueflockSettings::Encode() const {
  std::array<uint8_t, kSize> out{};
  const int32_t fields[] = {sortKey, view, top, left, replaceOn, replaceColor};
  for (size_t i = 0; i < 6; ++i) orb::PutI32LE(out.data() + 4 * i, fields[i]);
  return out;
}

HueflockSettings HueflockSettings::Load(const std::string& folder) {
  const std::string path = orb::JoinPath(folder, kFileName);
  if (!orb::FileExists(path)) {
    const int fd = orb::OpenSharedFile(path, O_WRONLY | O_CREAT);
    if (fd >= 0) ::close(fd);
    return {};
  }
  const auto bytes = orb::ReadFileBytes(path, 4096);
  if (!bytes) return {};
  return Decode(bytes->data(), bytes->size());
}

bool HueflockSettings::Save(const std::string& folder) const {
  // The user's data folder may not be there yet on a first run.
  if (!orb::EnsureFolder(folder)) return false;
  const std::string path = orb::JoinPath(folder, kFileName);
  // The existing bytes are read so that data after the six values survives. A short or missing
  // file is padded with zeros first.
  std::vector<uint8_t> bytes = orb::ReadFileBytes(path).value_or(std::vector<uint8_t>{});
  if (bytes.size() < kSize) bytes.resize(kSize);
  const auto head = Encode();
  std::copy(head.begin(), head.end(), bytes.begin());
  return orb::WriteFileAtomically(path, bytes);
}
