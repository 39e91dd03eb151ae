/*
 * The free-space test needs a successful disk query, a non-negative size and strictly more bytes
 * free; an image-record change runs at once.
 */
#include "scanning/ScanHost.h"

#include "platform/Files.h"

namespace orb {

bool ScanHost::HasFreeSpace(const std::string& path, int64_t bytes) {
  auto available = AvailableDiskBytes(path);
  return available && bytes >= 0 && *available > static_cast<uint64_t>(bytes);
}

void ScanHost::ChangeImageRecord(std::function<void()> change) {
  if (change) change();
}

}  // namespace orb
