/*
 * Reads and writes a batch file, an INI-style text. BatchReading::Of parses it once into an index
 * keyed by lower-cased section and key, and the readers for [Files], [General] and the processing
 * sections query that index through Str and Int, which behave like private-profile reads. Writers
 * instead load the file as an IniFile, replace or set a section, and save it whole. FileChanged
 * compares the file's stat identity, and when that is not enough a hash of its text, with what the
 * reading saw. The last part names the log and schedule files of a batch and writes, marks and
 * removes the schedule files and the processing flag in the Scheduled folder.
 */
#include "app/batch/BatchFile.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/ImageState.h"
#include "platform/Bytes.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tools/ToolRecords.h"
#include "platform/TempNames.h"
#include "platform/Folders.h"
#include "scheduler/ScheduleCheck.h"

namespace orb::batch {
namespace {

// How many names "<name> (n).sch" a new schedule may try before it gives up.
constexpr int kScheduleNameTries = 1000;

// The private-profile reads over the parsed file: a value is cut as a buffer of `buffer`
// bytes would take it; an integer is the value's leading number.
std::string Str(std::string_view section, std::string_view key, std::string_view def, const BatchReading& batch,
                size_t buffer) {
  // A missing key gives `def`. A nonzero `buffer` keeps at most buffer - 1 bytes, cut where
  // Utf8PrefixLength allows: a buffer of 64 leaves at most 63 bytes. Zero keeps the whole value.
  const std::string* v = batch.Get(section, key);
  std::string out = v ? *v : std::string(def);
  if (buffer > 0) out.resize(Utf8PrefixLength(out, buffer - 1));
  return out;
}
int Int(std::string_view section, std::string_view key, int def, const BatchReading& batch) {
  const std::string* v = batch.Get(section, key);
  // A value with no leading number gives `def` just as a missing key does; "12px" reads as 12.
  return v ? LeadingInteger(*v).value_or(def) : def;
}
bool Present(std::string_view section, const BatchReading& batch) { return batch.Present(section); }
// [Files] keys are numbered from 0: File0, File1, ...
std::string FileKey(size_t i) { return "File" + std::to_string(i); }

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The lengths are compared first. Each char goes through unsigned char because std::tolower of a
  // negative char is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "n0,n1,...," as the gamma keys hold them: every number followed by a comma.
template <typename It>
std::string CommaList(It first, It last) {
  std::string s;
  // Every number, the last included, is followed by a comma: {1, 2, 3} gives "1,2,3,".
  for (It i = first; i != last; ++i) s += std::to_string(static_cast<int>(*i)) + ",";
  return s;
}

// The numbers of a comma list, in order; missing pieces read as 0.
std::vector<int> ReadCommaList(const std::string& text, size_t count) {
  // Pieces past `count` are ignored, and slots with no piece stay 0. For "10,20,,x" with count 5:
  // "10" and "20" read as numbers, the empty piece and "x" read as 0, the loop stops at the last
  // piece, and the fifth slot is left 0.
  std::vector<int> out(count, 0);
  size_t pos = 0;
  // `pos <= size` lets a trailing comma yield one more empty piece: "1,2," with count 3 reads 1,
  // 2, 0.
  for (size_t i = 0; i < count && pos <= text.size(); ++i) {
    const size_t comma = text.find(',', pos);
    const std::string piece = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    out[i] = LeadingInteger(piece).value_or(0);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Index 0 is the all-channel curve, then red, green and blue. The reader and the writer use the
// same order, so a written file reads back channel for channel.
const char* const kCurveKeys[4] = {"BezierControlPointsAll", "BezierControlPointsRed", "BezierControlPointsGreen",
                                   "BezierControlPointsBlue"};
// The tables of the four channels, in the same order as the curve keys.
const char* const kTableKeys[4] = {"GammaLutAll", "GammaLutRed", "GammaLutGreen", "GammaLutBlue"};

struct FormatName {
  const char* name;
  uint32_t format;
};
// One list of save-as names per kind. Kinds 1 and 2 share a list, and any other kind gets the
// empty list, so SaveAsFormatFor finds no format for it.
const std::vector<FormatName>& FormatTable(int kind) {
  static const std::vector<FormatName> colour = {
      {"jpg", 2},          {"jp2", 5},      {"pdf-jpeg", 0x40004}, {"png", 3}, {"tif-uncompressed", 1},
      {"tif-packbits", 0x10001}, {"tif-jpeg", 0x40001}, {"bmp", 6}};
  static const std::vector<FormatName> palette = {
      {"png", 3}, {"tif-uncompressed", 1}, {"tif-packbits", 0x10001}, {"bmp", 6}};
  static const std::vector<FormatName> grey = {{"jpg", 2}, {"pdf-jpeg", 0x40004}, {"png", 3},
                                               {"tif-uncompressed", 1}, {"tif-packbits", 0x10001}, {"bmp", 6}};
  static const std::vector<FormatName> bilevel = {{"pdf-g4", 0x30004}, {"tif-uncompressed", 1}, {"tif-g3", 0x20001},
                                                  {"tif-g4", 0x30001}, {"tif-packbits", 0x10001}, {"bmp", 6}};
  // The empty list returned for kinds outside 0 to 4.
  static const std::vector<FormatName> none;
  switch (kind) {
    case 0: return colour;
    case 1:
    case 2: return palette;
    case 3: return grey;
    case 4: return bilevel;
    default: return none;
  }
}

}  // namespace

// ----- the reading of a batch file -------------------------------------------------------

// What the reading found: the values indexed (a run reads some thirty keys at every file, and
// a [Files] list of thousands must not be searched line by line), and the file as it was.
struct BatchReading::Parsed {
  // Keyed by Key(section, key); when a key appears twice, the first value read is the one kept.
  std::unordered_map<std::string, std::string> values;
  // A section header with no entries is left out, so Present is false for it. This is why the
  // writer gives Invert and Mirror a key of their own.
  std::unordered_set<std::string> sections;  // lower-case names of sections with entries
  // Whether the stat at reading time found the file; FileChanged compares against it.
  bool existed = false;
  // The hash of the text read, or of the empty text when it could not be read.
  size_t textHash = 0;
  // The file as last seen holding the text read, and whether its times were before that look
  // (a later write then shows in them). Kept up by FileChanged.
  mutable std::mutex seenLock;
  // Written by the const FileChanged, so it is mutable and only touched under seenLock.
  mutable struct stat identity {};
  mutable bool timesSettled = false;

  // Section and key names are matched without regard to ASCII case.
  static std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  // Names never hold a line break, so it separates the two.
  static std::string Key(std::string_view section, std::string_view key) { return Lower(section) + '\n' + Lower(key); }
};

namespace {

// Whether the file's times are before now on the coarse clock file times come from: any
// further write shows in them.
bool TimesSettled(const struct stat& st) {
  // Only time stamps strictly before now on the coarse clock count as settled. A write within the
  // same tick could leave the times unchanged, so a file with such stamps cannot be judged by its
  // stat alone.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const auto before = [&](const timespec& t) {
    return t.tv_sec < now.tv_sec || (t.tv_sec == now.tv_sec && t.tv_nsec < now.tv_nsec);
  };
  // Both times must be settled: mtime changes on a write, and ctime changes on a rename or a
  // change of mode.
  return before(st.st_mtim) && before(st.st_ctim);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // Same device and inode, same size, and the same modification and change times to the
  // nanosecond.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

BatchReading BatchReading::Of(const std::string& path) {
  // The stat comes before the text is read. A write between the two leaves times newer than the
  // stored identity, so FileChanged then compares the text instead of trusting the stat.
  auto parsed = std::make_shared<Parsed>();
  parsed->existed = ::stat(path.c_str(), &parsed->identity) == 0;
  parsed->timesSettled = parsed->existed && TimesSettled(parsed->identity);
  // A missing, unreadable or over-long file gives no text: an empty index and the hash of the
  // empty string.
  const std::optional<std::string> text = ReadWholeTextFile(path, kWholeFileReadLimit);
  parsed->textHash = std::hash<std::string_view>{}(text ? std::string_view(*text) : std::string_view());
  const IniFile ini = text ? IniFile::Parse(*text) : IniFile();
  for (const IniFile::Section& s : ini.FirstSections()) {
    if (!s.entries.empty()) parsed->sections.insert(Parsed::Lower(s.name));
    // emplace keeps the first value of a repeated key.
    for (const IniFile::Entry& e : s.entries) parsed->values.emplace(Parsed::Key(s.name, e.key), e.value);  // first wins
  }
  BatchReading reading;
  reading.path_ = path;
  // Copies of the reading share this one Parsed, and with it the seen state and its lock.
  reading.parsed_ = std::move(parsed);
  return reading;
}

bool BatchReading::FileChanged() const {
  struct stat now {};
  // When the file cannot be stat'ed now, it counts as changed only if it existed when it was read.
  if (::stat(path_.c_str(), &now) != 0) return parsed_->existed;
  if (!parsed_->existed) return true;
  std::lock_guard lock(parsed_->seenLock);
  // The fast path: the same stat as last seen, with times settled then, means no read of the file.
  if (SameFile(now, parsed_->identity) && parsed_->timesSettled) return false;
  // Touched, or written within the clock tick of the last look: the text decides. The same
  // text seen with settled times is not read again until the file changes.
  const bool settled = TimesSettled(now);
  const std::optional<std::string> text = ReadWholeTextFile(path_, kWholeFileReadLimit);
  // A different text is reported as a change, and the stored identity is kept so the next call
  // reports it again.
  if (std::hash<std::string_view>{}(text ? std::string_view(*text) : std::string_view()) != parsed_->textHash)
    return true;
  // Same text (the file was only touched): the new stat is kept so that the next call can take the
  // fast path.
  parsed_->identity = now;
  parsed_->timesSettled = settled;
  return false;
}

// Returns null when absent. The pointer points into the shared index and lives as long as some
// copy of the reading does.
const std::string* BatchReading::Get(std::string_view section, std::string_view key) const {
  const auto it = parsed_->values.find(Parsed::Key(section, key));
  return it == parsed_->values.end() ? nullptr : &it->second;
}

bool BatchReading::Present(std::string_view section) const {
  return parsed_->sections.count(Parsed::Lower(section)) != 0;
}

// ----- [Files] ---------------------------------------------------------------------------

std::optional<std::string> ReadFileEntry(const BatchReading& batch, int index) {
  // A negative index is never an entry.
  if (index < 0) return std::nullopt;
  std::string v = Str(kFiles, FileKey(static_cast<size_t>(index)), kNotFound, batch, kPathBuffer);
  // A value equal to kNotFound is indistinguishable from a missing key.
  if (v == kNotFound) return std::nullopt;
  return v;
}

std::optional<std::string> ReadFileEntry(const std::string& batchPath, int index) {
  return ReadFileEntry(BatchReading::Of(batchPath), index);
}

std::vector<std::string> ReadFileList(const BatchReading& batch) {
  std::vector<std::string> files;
  // The list ends at the first gap: File0, File1 and File3 give two files.
  for (size_t i = 0;; ++i) {
    std::string s = Str(kFiles, FileKey(i), kNotFound, batch, kPathBuffer);
    if (s == kNotFound) break;
    files.push_back(std::move(s));
  }
  return files;
}

std::vector<std::string> ReadFileList(const std::string& batchPath) { return ReadFileList(BatchReading::Of(batchPath)); }

bool WriteFileList(const std::string& batchPath, const std::vector<std::string>& files) {
  // Nothing is saved when the file cannot be loaded or any Set fails. Deleting the section first
  // closes gaps, because the keys are written again from File0.
  std::optional<IniFile> ini = IniFile::Load(batchPath);
  if (!ini) return false;
  ini->DeleteSection(kFiles);
  for (size_t i = 0; i < files.size(); ++i) {
    if (!ini->Set(kFiles, FileKey(i), files[i])) return false;
  }
  return ini->Save(batchPath);
}

bool AddFiles(const std::string& batchPath, const std::vector<std::string>& paths) {
  // Paths already listed, compared by exact spelling, are skipped. The old order is kept and new
  // paths go at the end.
  std::vector<std::string> files = ReadFileList(batchPath);
  std::set<std::string> known(files.begin(), files.end());
  for (const std::string& p : paths) {
    if (known.insert(p).second) files.push_back(p);
  }
  return WriteFileList(batchPath, files);
}

bool RemoveFiles(const std::string& batchPath, const std::vector<size_t>& positions) {
  const std::vector<std::string> files = ReadFileList(batchPath);
  // An empty list returns true without writing the file.
  if (files.empty()) return true;
  // Positions past the end are ignored. From three files, dropping {1, 5} keeps files 0 and 2 as
  // File0 and File1.
  const std::set<size_t> drop(positions.begin(), positions.end());
  std::vector<std::string> kept;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!drop.count(i)) kept.push_back(files[i]);
  }
  return WriteFileList(batchPath, kept);
}

// ----- [General] -------------------------------------------------------------------------

std::string FormatRunDate(const RunDate& d) {
  char buf[96];
  // The fields are written unpadded, date and time separated by a comma:
  // year/month/day,hour:minute:second.
  std::snprintf(buf, sizeof buf, "%d/%d/%d,%d:%d:%d", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return buf;
}

std::optional<RunDate> ParseRunDate(std::string_view text) {
  // Read as the scheduler reads it, so that the editor shows the moment the batch runs.
  const std::optional<std::array<int, 6>> v = scheduler::SplitAutoRun(text);
  // A text SplitAutoRun rejects gives no date.
  if (!v) return std::nullopt;
  return RunDate{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]};
}

EngineGeneral ReadEngineGeneral(const std::string& batchPath) { return ReadEngineGeneral(BatchReading::Of(batchPath)); }

EngineGeneral ReadEngineGeneral(const BatchReading& batch) {
  EngineGeneral g;
  // Int reads a run date such as the one FormatRunDate writes as its leading number, the year, so
  // any such date with a nonzero year counts as scheduled.
  g.scheduled = Int(kGeneral, "AutoRun", 0, batch) != 0;
  g.hold = Int(kGeneral, "HoldForQC", 0, batch) != 0;
  // A missing HoldForQC reads as 0 here, so the file is saved. A held batch never writes a log,
  // whatever CreateLog says.
  g.log = !g.hold && Int(kGeneral, "CreateLog", 0, batch) != 0;
  g.location = Str(kGeneral, "SaveAsLocation", "", batch, kPathBuffer);
  // The trailing '/' lets a file name be appended directly.
  if (!g.location.empty() && g.location.back() != '/') g.location += '/';
  g.format = Str(kGeneral, "SaveAsFormat", "", batch, kFormatBuffer);
  g.deleteOriginals = Int(kGeneral, "DeleteOriginalFiles", 0, batch) != 0;
  return g;
}

EditorGeneral ReadEditorGeneral(const std::string& path) {
  const BatchReading batch = BatchReading::Of(path);
  EditorGeneral g;
  // In the editor, a missing HoldForQC reads as 1, so the batch shows as automatic only when the
  // key is there and 0.
  g.automatic = Int(kGeneral, "HoldForQC", 1, batch) == 0;
  g.log = Int(kGeneral, "CreateLog", 0, batch) != 0;
  g.deleteOriginals = Int(kGeneral, "DeleteOriginalFiles", 0, batch) != 0;
  g.folder = Str(kGeneral, "SaveAsLocation", "", batch, kPathBuffer);
  g.folderBox = !g.folder.empty();
  g.format = Str(kGeneral, "SaveAsFormat", "", batch, kFormatBuffer);
  g.formatBox = !g.format.empty();
  // The box is ticked for any text, but runDate changes only when the text parses.
  const std::string run = Str(kGeneral, "AutoRun", "", batch, kFormatBuffer);
  g.scheduleBox = !run.empty();
  if (std::optional<RunDate> d = ParseRunDate(run)) g.runDate = *d;
  return g;
}

bool WriteGeneral(const std::string& batchPath, const EditorGeneral& g) {
  std::optional<IniFile> ini = IniFile::Load(batchPath);
  if (!ini) return false;
  ini->DeleteSection(kGeneral);
  // The section is rebuilt from scratch. When not automatic, only HoldForQC = 1 remains and the
  // other keys are dropped.
  bool ok = ini->Set(kGeneral, "HoldForQC", g.automatic ? "0" : "1");
  if (g.automatic) {
    ok = ok && ini->Set(kGeneral, "CreateLog", g.log ? "1" : "0");
    if (g.folderBox) ok = ok && ini->Set(kGeneral, "SaveAsLocation", g.folder);
    if (g.formatBox) ok = ok && ini->Set(kGeneral, "SaveAsFormat", g.format);
    ok = ok && ini->Set(kGeneral, "DeleteOriginalFiles", g.deleteOriginals ? "1" : "0");
    if (g.scheduleBox) ok = ok && ini->Set(kGeneral, "AutoRun", FormatRunDate(g.runDate));
  }
  // The file is saved only when every Set succeeded.
  return ok && ini->Save(batchPath);
}

// ----- processing sections ---------------------------------------------------------------

Recipe ReadRecipe(const std::string& batchPath) { return ReadRecipe(BatchReading::Of(batchPath)); }

namespace {

// A record's values read from `section`, brought into range by its tool's own rule; each
// value changed is noted with what the file said and what is used. `keys` names the fields
// the file sets, by the names the range rule gives.
template <typename Record>
void KeepRecipeInRange(Record& record, const char* section,
                       std::initializer_list<std::pair<const char*, int32_t Record::*>> keys, const BatchReading& p,
                       Recipe& r) {
  // KeepInRange brings the record into range and returns the names of the fields it changed.
  const std::vector<std::string> changed = tools::KeepInRange(record);
  for (const auto& [key, field] : keys) {
    // Only fields named in `keys` are noted; other changed fields go unreported.
    if (std::find(changed.begin(), changed.end(), key) == changed.end()) continue;
    // The note quotes the file's own text, cut to 63 bytes, next to the value actually used.
    r.corrected.emplace_back(section, std::string(key) + " = " + Str(section, key, "", p, 64) +
                                          " is out of range: " + std::to_string(record.*field) + " is used");
  }
}

}  // namespace

Recipe ReadRecipe(const BatchReading& p) {
  Recipe r;
  // The assignment is the test: the section's presence switches the operation on, and its keys
  // only tune it.
  if ((r.threshold = Present("BinaryThreshold", p))) {
    auto& t = r.thresholdValues;
    // Any nonzero type reads as 1. The threshold defaults are 64 and 25 before the range rule
    // runs.
    t.ThresholdingType = Int("BinaryThreshold", "ThresholdingType", 0, p) != 0 ? 1 : 0;
    t.FixedThreshhold = Int("BinaryThreshold", "FixedThreshhold", 64, p);
    t.AdaptiveWindowSize = Int("BinaryThreshold", "AdaptiveWindowSize", 25, p);
    t.AdaptiveDynamic = Int("BinaryThreshold", "AdaptiveDynamic", 25, p);
    t.SoftwareThreshold = 1;
    KeepRecipeInRange(t, "BinaryThreshold",
                      {{"FixedThreshhold", &BWThresholdRecord::FixedThreshhold},
                       {"AdaptiveWindowSize", &BWThresholdRecord::AdaptiveWindowSize},
                       {"AdaptiveDynamic", &BWThresholdRecord::AdaptiveDynamic}},
                      p, r);
  }
  if ((r.despeckle = Present("BinaryDespeckle", p))) {
    r.despeckleValues.SpeckWidth = Int("BinaryDespeckle", "SpeckWidth", 0, p);
    r.despeckleValues.SpeckHeight = Int("BinaryDespeckle", "SpeckHeight", 0, p);
    r.despeckleValues.enabled = 1;
    KeepRecipeInRange(r.despeckleValues, "BinaryDespeckle",
                      {{"SpeckWidth", &DespeckleRecord::SpeckWidth}, {"SpeckHeight", &DespeckleRecord::SpeckHeight}}, p,
                      r);
  }
  if ((r.brightCont = Present("BrightnessContrast", p))) {
    r.brightContValues.Brightness = Int("BrightnessContrast", "Brightness", 0, p);
    r.brightContValues.Contrast = Int("BrightnessContrast", "Contrast", 0, p);
    r.brightContValues.enabled = 1;
    KeepRecipeInRange(r.brightContValues, "BrightnessContrast",
                      {{"Brightness", &BrightContRecord::Brightness}, {"Contrast", &BrightContRecord::Contrast}}, p, r);
  }
  if ((r.bwPoint = Present("WhiteBlackPoint", p))) {
    r.bwPointValues.White = Int("WhiteBlackPoint", "White", 255, p);
    r.bwPointValues.Black = Int("WhiteBlackPoint", "Black", 0, p);
    r.bwPointValues.enabled = 1;
    KeepRecipeInRange(r.bwPointValues, "WhiteBlackPoint",
                      {{"White", &BWPointRecord::White}, {"Black", &BWPointRecord::Black}}, p, r);
  }
  if ((r.noise = Present("NoiseRemoval", p))) {
    r.noiseValues.Level = Int("NoiseRemoval", "Level", 0, p);
    r.noiseValues.enabled = 1;
  }
  if ((r.gamma = Present("Gamma", p))) {
    GammaRecord& g = r.gammaValues;
    g = GammaRecord{};
    g.Channel = static_cast<uint32_t>(Int("Gamma", "Channel", 0, p));
    g.enabled = 1;
    // Each channel has 8 numbers, read as 4 (x, y) control points, and a 256-entry table. Table
    // entries are cast to uint8_t, so 300 in the file wraps to 44.
    for (int c = 0; c < 4; ++c) {
      const std::vector<int> pts = ReadCommaList(Str("Gamma", kCurveKeys[c], "", p, 2048), 8);
      for (int i = 0; i < 4; ++i) g.curves[c][i] = CurvePoint{pts[2 * i], pts[2 * i + 1]};
      const std::vector<int> lut = ReadCommaList(Str("Gamma", kTableKeys[c], "", p, 2048), 256);
      for (int i = 0; i < 256; ++i) g.tables[c][i] = static_cast<uint8_t>(lut[i]);
    }
  }
  // These two carry no values; presence alone switches them on.
  r.invert = Present("Invert", p);
  r.mirror = Present("Mirror", p);
  if ((r.palette = Present("Palette", p))) {
    r.paletteValues.ConvertTo = static_cast<uint32_t>(Int("Palette", "ConvertTo", 0, p));
    r.paletteValues.enabled = 1;
  }
  if ((r.rotate = Present("Rotate90", p))) {
    r.rotateValues.Direction = Int("Rotate90", "Direction", 0, p);
    r.rotateValues.enabled = 1;
  }
  if ((r.sharpen = Present("SharpenBlur", p))) {
    r.sharpenValues.Level = Int("SharpenBlur", "Level", 0, p);
    r.sharpenValues.enabled = 1;
    KeepRecipeInRange(r.sharpenValues, "SharpenBlur", {{"Level", &SharpenRecord::Level}}, p, r);
  }
  return r;
}

ToolRecordSet ToolRecordSet::Of(const SettingsStore& s) {
  // The set holds pointers into `s` and is valid only while `s` lives.
  return {&s.threshold, &s.despeckle, &s.brightCont, &s.bwPoint, &s.noise,   &s.toneCurve, &s.invert,
          &s.mirror,    &s.palette,   &s.rotate90,   &s.sharpen, &s.editor, &s.indexer};
}

bool WriteProcessingSections(const std::string& batchPath, const ToolRecordSet& t) {
  std::optional<IniFile> ini = IniFile::Load(batchPath);
  if (!ini) return false;
  bool ok = true;
  // Set runs before the && so every key is still tried after a failure, and `ok` remembers that
  // one failed.
  auto set = [&](const char* s, const char* k, const std::string& v) { ok = ini->Set(s, k, v) && ok; };
  auto num = [](int64_t v) { return std::to_string(v); };
  // Threshold values are written only when the palette record is on with ConvertTo 4.
  if (t.palette->enabled && t.palette->ConvertTo == 4) {
    set("BinaryThreshold", "ThresholdingType", num(t.threshold->ThresholdingType));
    set("BinaryThreshold", "FixedThreshhold", num(t.threshold->FixedThreshhold));
    set("BinaryThreshold", "AdaptiveWindowSize", num(t.threshold->AdaptiveWindowSize));
    set("BinaryThreshold", "AdaptiveDynamic", num(t.threshold->AdaptiveDynamic));
  }
  if (t.despeckle->enabled) {
    set("BinaryDespeckle", "SpeckWidth", num(t.despeckle->SpeckWidth));
    set("BinaryDespeckle", "SpeckHeight", num(t.despeckle->SpeckHeight));
  }
  if (t.brightCont->enabled) {
    set("BrightnessContrast", "Brightness", num(t.brightCont->Brightness));
    set("BrightnessContrast", "Contrast", num(t.brightCont->Contrast));
  }
  if (t.bwPoint->enabled) {
    set("WhiteBlackPoint", "White", num(t.bwPoint->White));
    set("WhiteBlackPoint", "Black", num(t.bwPoint->Black));
  }
  if (t.noise->enabled) set("NoiseRemoval", "Level", num(t.noise->Level));
  // Points are written as x,y pairs, the layout ReadRecipe splits into 8 numbers per channel.
  if (t.gamma->enabled) {
    set("Gamma", "Channel", num(t.gamma->Channel));
    for (int c = 0; c < 4; ++c) {
      std::vector<int> pts;
      for (const CurvePoint& q : t.gamma->curves[c]) {
        pts.push_back(q.x);
        pts.push_back(q.y);
      }
      set("Gamma", kCurveKeys[c], CommaList(pts.begin(), pts.end()));
    }
    for (int c = 0; c < 4; ++c) set("Gamma", kTableKeys[c], CommaList(t.gamma->tables[c].begin(), t.gamma->tables[c].end()));
  }
  // The key exists only so that the section has an entry and reads back as Present.
  if (t.invert->enabled) set("Invert", "Invert", "True");
  if (t.mirror->enabled) set("Mirror", "Mirror", "True");
  if (t.palette->enabled) set("Palette", "ConvertTo", num(t.palette->ConvertTo));
  if (t.rotate->enabled) set("Rotate90", "Direction", num(t.rotate->Direction));
  if (t.sharpen->enabled) set("SharpenBlur", "Level", num(t.sharpen->Level));
  if (t.editor->enabled) set("Editor", "AppName", GetPathField(t.editor->AppName));
  if (t.index->enabled) {
    set("Indexer", "AppName", GetPathField(t.index->AppName));
    set("Indexer", "ProjName", GetPathField(t.index->ProjName));
  }
  // The file is saved even after a failed Set, and the call then still returns false.
  return ini->Save(batchPath) && ok;
}

// ----- save-as formats -------------------------------------------------------------------

std::optional<uint32_t> SaveAsFormatFor(int kind, std::string_view name) {
  // Names match without regard to case, so "PNG" finds "png" in the lists that have it.
  for (const FormatName& f : FormatTable(kind)) {
    if (EqualNoCase(f.name, name)) return f.format;
  }
  return std::nullopt;
}

std::string MakeWorkingBatchFile(const std::string& folder) {
  // An empty folder means the current directory. mkstemps replaces the XXXXXX before the
  // 4-character ".tmp" suffix and creates the file exclusively.
  std::string pattern = (std::filesystem::path(folder.empty() ? std::string(".") : folder) /
                         ("Qel" + OwnerMark() + "XXXXXX.tmp")).string();
  NoteTemporary(pattern);
  const int fd = ::mkstemps(pattern.data(), 4);
  // An empty string means no file was made. On success the descriptor is closed and the empty file
  // is left for the caller.
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

// ----- log and schedule files ------------------------------------------------------------

std::string LogPathFor(const std::string& batchPath) {
  // "jobs/a.bat" becomes "jobs/a.log"; a name with no extension gets ".log" added.
  return std::filesystem::path(batchPath).replace_extension(".log").string();
}

std::string ScheduledFolder(const std::string& root) { return (std::filesystem::path(root) / "Scheduled").string(); }

std::string ScheduleFilePath(const std::string& root, const std::string& batchPath) {
  const std::string folder = ScheduledFolder(root);
  const std::string stem = std::filesystem::path(batchPath).stem().string();
  const std::string own = JoinPath(folder, stem + scheduler::kScheduleExtension);
  const std::vector<std::string> naming = scheduler::SchedulesNaming(folder, batchPath);
  // Schedules already naming this batch are reused: its own name when it is among them, otherwise
  // the first one found.
  if (!naming.empty()) return std::find(naming.begin(), naming.end(), own) != naming.end() ? own : naming.front();
  // A name another batch of the same name holds is not taken from it: "report (2).sch".
  for (int n = 1; n <= kScheduleNameTries; ++n) {
    const std::string name = n == 1 ? own : JoinPath(folder, stem + " (" + std::to_string(n) + ")" +
                                                                 scheduler::kScheduleExtension);
    struct stat st{};
    // lstat makes a dangling link count as taken. An error other than ENOENT also passes the name
    // over.
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  // Empty when all kScheduleNameTries names are taken; WriteScheduleFile then fails.
  return {};
}

bool WriteScheduleFile(const std::string& root, const std::string& batchPath) {
  // Made for this user alone: the scheduler passes over a folder others may write into.
  const std::string folder = ScheduledFolder(root);
  std::error_code ec;
  // Parents are made with default modes, and Scheduled itself with 0700 under the umask. A folder
  // that already exists keeps its mode.
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
  const std::string target = ScheduleFilePath(root, batchPath);
  // Written beside the old one and renamed over it: a reader sees the old or the new.
  if (target.empty() || !WriteFileAtomically(target, batchPath)) return false;
  // The scheduler runs neither a schedule nor a batch file that others may write.
  for (const std::string& own : {target, batchPath}) {
    struct stat st{};
    // Only group and other write bits are cleared. The mask 07777 keeps the remaining permission
    // bits and drops the file-type bits chmod does not take.
    if (::stat(own.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      ::chmod(own.c_str(), st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH));
    }
  }
  return true;
}

bool MarkScheduledEntry(const std::string& root, const std::string& batchPath, int index) {
  // The flag is read up to 8192 bytes. Its missing, one-line, or naming another batch all return
  // false with nothing written.
  const std::string flag = (std::filesystem::path(ScheduledFolder(root)) / "processing.flg").string();
  const std::optional<std::string> text = ReadTextFile(flag, 8192);
  if (!text) return false;
  // Its second line names the batch.
  const size_t first = text->find('\n');
  if (first == std::string::npos) return false;
  // With no second line break, find gives npos and substr takes the rest of the text.
  std::string named = text->substr(first + 1, text->find('\n', first + 1) - first - 1);
  if (!named.empty() && named.back() == '\r') named.pop_back();
  std::error_code ec;
  // An error from equivalent, such as a named path that is gone, counts as a different batch.
  if (named != batchPath && !std::filesystem::equivalent(named, batchPath, ec)) return false;
  // The rewritten flag holds this process's id, the batch as named, and the entry: index 3 gives
  // "File3".
  return WriteFileAtomically(flag, std::to_string(::getpid()) + "\n" + named + "\nFile" + std::to_string(index) + "\n");
}

void EndScheduledRun(const std::string& root, const std::string& batchPath) {
  // Every schedule naming the batch, whatever its name: one left behind would start the
  // batch again at the next check, its run date being past.
  for (const std::string& sch : scheduler::SchedulesNaming(ScheduledFolder(root), batchPath)) ::unlink(sch.c_str());
  ::unlink((std::filesystem::path(ScheduledFolder(root)) / "processing.flg").c_str());
}

}  // namespace orb::batch
