// The recent files list's file, read and written for the toolkit's file history. The file is
// screened before the toolkit's configuration reader sees it (a damaged line there raises
// its assertions or its own error boxes); the damaged lines are left out and said by the
// program itself, and the list is written back whole or not at all.
#pragma once

#include <wx/fileconf.h>

#include <memory>
#include <string>
#include <vector>

namespace orb::gui {

// "The list of recent files %s has damaged lines (%s); they were left out."
inline constexpr int kMsgRecentFilesDamaged = 35236;

struct RecentFilesConfig {
  std::unique_ptr<wxFileConfig> config;  // never null
  std::string read;                      // the file's bytes as they were read
  std::vector<int> damagedLines;         // from 1
};

// The list at `path`; a missing or unreadable file is an empty list.
RecentFilesConfig LoadRecentFiles(const std::string& path);

// Writes the list over `path` (a temporary file renamed over it) when it differs from what
// was read. False when it could not be written (the old file then stays).
bool SaveRecentFiles(const RecentFilesConfig& recent, const std::string& path);

}  // namespace orb::gui
