// Display-free steps of the program's start-up and exit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/ScanLog.h"  // kScanLogTotalsFile
#include "engine/SettingsStore.h"

namespace orb {

inline constexpr const char* kInitialDataFolder = "OrbalonData";  // in the program folder

// First run: the data folder has no "MiscData.dat" yet.
bool NeedsFirstRunCopy(const std::string& dataFolder);

// Copies everything inside the program folder's "OrbalonData" into the data folder
// (creating it), replacing files of the same name. Returns the file operation's result
// (0 when done or when there is nothing to copy).
int CopyInitialData(const std::string& programFolder, const std::string& dataFolder);

// Which settings files the exit may write. A file that exists but cannot be read was not
// really loaded (the defaults were): writing it at exit would put defaults over the
// user's settings, so it is left alone.
struct SettingsSaveRule {
  bool scanData = true;
  bool miscData = true;
  bool scanLogTotals = true;
};
SettingsSaveRule CheckSettingsReadable(const std::string& dataFolder);

// Loads the three settings records of `settings` from the data folder; the rule says which
// may be written back at exit.
SettingsSaveRule LoadAllSettings(SettingsStore& settings, const std::string& dataFolder);
// Writes the records the rule allows (creating the data folder when missing). True when
// every allowed file was written.
bool SaveAllSettings(SettingsStore& settings, const std::string& dataFolder, const SettingsSaveRule& rule);

// Removes what saves, scans and settings writes of processes that no longer run left
// behind (their "*.part", raw and ".tmp" files) from the folders the program writes into:
// the data folder, the working folder, the images folder and the folders of the next scan,
// the last save-as and the open dialog, and every folder the journals of those processes
// name (a batch's source and output folders among them). Then starts this process's own
// journal in the data folder. The folders of the settings are `settings`' (read after they
// were loaded). Returns how many files were removed.
int RemoveStaleTemporaries(const SettingsStore& settings);

// The recent files list ("RecentFiles.ini" in the data folder) as the toolkit's configuration
// reader may be given it: every line blank, a comment, a group header with a name of its own
// or an entry `name=value` with a name, UTF-8 text no longer than a file name can make it.
// Other lines are damaged: left out (with the entries of a repeated group) and their numbers,
// from 1, noted. Read at most kRecentFilesLimit bytes; lines past that are left out too.
inline constexpr const char* kRecentFilesFile = "RecentFiles.ini";
inline constexpr size_t kRecentFilesLimit = size_t{1} << 20;
struct RecentFilesText {
  std::string text;
  std::vector<int> damagedLines;
};
RecentFilesText ScreenRecentFiles(std::string_view file);
// The numbers of damaged lines for a message: "2, 5, 7", the first ten and "..." after them.
std::string LineNumbersText(const std::vector<int>& lines);

}  // namespace orb
