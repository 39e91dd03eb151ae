// The program's settings records and their files in the data folder.
//
//   "ScanData.dat"    ScanSettings   1128 bytes   scan settings, scanner identity, network
//   "MiscData.dat"    MiscSettings   2720 bytes   program settings
//   "WindowSizes.dat" paper sizes    80 bytes an entry, no header
//   "ScanLogTots.dat" ScanLogTotals  56 bytes     counters of the scan log (engine/ScanLog.h)
//
// The records' types and byte codecs are in SettingsRecordTypes.h. A settings file shorter
// than 2 bytes counts as missing; a short file replaces a prefix of the record and leaves
// the rest at its defaults. Saves replace the file atomically (temporary file, then rename).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/RecordFields.h"
#include "engine/SettingsRecordTypes.h"

// The records themselves are reached through the orb::SettingsStore that holds them
// (SettingsStore.h); the loaders below work on the records they are handed.

// The program's folders, set by start-up before any settings file is read: the data
// folder (settings, presets, logs), the user folder (its "images" folder holds the scans)
// and the folder of the executable. No trailing slash.
extern std::string g_szDataFolder;
extern std::string g_szUserFolder;
extern std::string g_szProgramFolder;

const std::string& DataFolder();
const std::string& ProgramFolder();
// Where the program finds its language modules, help and initial data, and the libraries it
// opens by path: the program folder in a build tree, share/orbalon and the lib folder of an
// installed tree (see platform/Folders.h).
std::string ProgramDataFolder();
std::string ProgramLibraryFolder();
// The working folder of a misc record (temporary image files).
std::string WorkingFolder(const orb::MiscSettingsRecord& misc);
// The working folder of the process-wide misc record: where temporary files go when nobody
// named another folder (orb::TempFilesFolder). A copy of the text, read on the caller's
// thread as before.
std::string ProgramWorkingFolder();

// Outcome of writing a settings file; the save routines' values are 0 and -1.
enum class SettingsWrite : int {
  Written = 0,
  Failed = -1,  // the file could not be written; the old file stays
};

// Each load starts from the defaults the file does not override and never fails: a
// missing, unreadable or too short (< 2 bytes) file leaves the defaults. Returns 0.
int LoadScanData(orb::ScanSettingsRecord& s);
// Copies scanner type, sub-type and variant into their stored copies, then writes the
// record.
SettingsWrite SaveScanData(orb::ScanSettingsRecord& s);
int LoadMiscData(orb::MiscSettingsRecord& m);
SettingsWrite SaveMiscData(const orb::MiscSettingsRecord& m);
// Rebuilds the paper-size table `sizes` from "WindowSizes.dat" (or the built-in table when
// the file is missing or shorter than 2 bytes), keeping the sizes within the scanner's
// MaxWidth and MaxLength. Returns 0.
int LoadWindowSizes(const orb::ScanSettingsRecord& scanner, std::vector<_WINDOWSIZES>& sizes);
// Writes the paper-size table to "WindowSizes.dat".
SettingsWrite SaveWindowSizes(const std::vector<_WINDOWSIZES>& sizes);

namespace orb {

// File names in the data folder.
inline constexpr const char* kScanDataFile = "ScanData.dat";
inline constexpr const char* kMiscDataFile = "MiscData.dat";
inline constexpr const char* kWindowSizesFile = "WindowSizes.dat";

// Offset and width of every field in record order; the codecs are built from the same
// lists, so a check that they tile the record checks the codecs.
std::vector<FieldSpan> ScanSettingsLayout();
std::vector<FieldSpan> MiscSettingsLayout();

// Full path of a file in the data folder.
std::string DataFile(const char* name);
// Replaces a file of the data folder atomically, creating the data folder when it is
// missing. False (reported on standard error) when it cannot be written.
bool WriteDataFile(const char* name, const uint8_t* bytes, size_t size);

// The built-in paper sizes, in order.
const std::vector<_WINDOWSIZES>& BuiltInWindowSizes();

// Sets the three folder values from the XDG environment (see platform/Folders.h) and
// creates the user folder and its images folder when missing. The data folder is not
// created here.
void SetUpProcessFolders();

// The output format codes the four format choices of ScanSettings index into, by image
// kind group (colour; palette; grey; black and white).
const std::vector<uint32_t>& OutputFormatList(int imageKind);
// ScanSettings' format choice for an image kind translated into an output format code;
// 0 when the kind or the stored position is outside the lists.
uint32_t ChosenOutputFormat(const ScanSettingsRecord& settings, int imageKind);

// Fills the record from the bytes of a settings file: fewer than 2 bytes change nothing,
// otherwise the bytes (at most the record's size) replace a prefix of the record.
template <class R>
void ApplyFilePrefix(R& record, const std::vector<uint8_t>& file) {
  if (file.size() < 2) return;
  uint8_t bytes[R::kSize];
  record.Encode(bytes);
  std::memcpy(bytes, file.data(), file.size() < R::kSize ? file.size() : R::kSize);
  record.Decode(bytes);
}

// Language ids of the user's locale (LC_ALL, LC_MESSAGES, LANG), used when there is no
// "MiscData.dat": the primary id (9 English, 7 German ...) and the sub-language id.
// Unknown locales give English.
void LocaleLanguageIds(uint16_t* primary, uint16_t* sub);

}  // namespace orb
