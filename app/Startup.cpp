#include "app/Startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <set>

#include "app/ShellFileOperation.h"
#include "engine/ScanLog.h"
#include "engine/Settings.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/TempNames.h"

namespace orb {

bool NeedsFirstRunCopy(const std::string& dataFolder) {
  std::error_code ec;
  return !std::filesystem::exists(JoinPath(dataFolder, kMiscDataFile), ec);
}

int CopyInitialData(const std::string& programFolder, const std::string& dataFolder) {
  std::string source = JoinPath(programFolder, kInitialDataFolder);
  std::error_code ec;
  if (!std::filesystem::is_directory(source, ec)) return 0;
  CShellFileOperation op;
  op.AddSourceFile(JoinPath(source, "*"));
  op.AddDestFile(dataFolder + "/");
  op.SetCopyOperation(nullptr);
  int result = 0;
  op.Run(nullptr, &result);
  return result;
}

namespace {
bool ExistsButUnreadable(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  // A pipe, a device or a folder at the name is not a settings file either.
  const int fd = OpenForReading(path);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}
}  // namespace

SettingsSaveRule CheckSettingsReadable(const std::string& dataFolder) {
  SettingsSaveRule r;
  r.scanData = !ExistsButUnreadable(JoinPath(dataFolder, kScanDataFile));
  r.miscData = !ExistsButUnreadable(JoinPath(dataFolder, kMiscDataFile));
  r.scanLogTotals = !ExistsButUnreadable(JoinPath(dataFolder, kScanLogTotalsFile));
  return r;
}

int RemoveStaleTemporaries(const SettingsStore& settings) {
  std::set<std::string> folders;
  const auto add = [&](const std::string& folder) {
    if (!folder.empty()) folders.insert(folder);
  };
  const auto parentOf = [](const std::string& path) { return std::filesystem::path(path).parent_path().string(); };
  add(g_szDataFolder);
  add(TextField(settings.misc.WorkingFolder));
  add(JoinPath(g_szUserFolder, "images"));
  add(parentOf(TextField(settings.scan.OutputFileName)));
  add(parentOf(TextField(settings.misc.LastSaveAsPath)));
  const std::string open = TextField(settings.misc.OpenFolder);
  std::error_code ec;
  add(std::filesystem::is_directory(open, ec) ? open : parentOf(open));
  // Wherever else earlier runs made temporaries, their journals say.
  int removed = SweepTempJournals(g_szDataFolder);
  for (const std::string& folder : folders) removed += RemoveStaleTempFiles(folder);
  // From here on, this run notes where it makes its own.
  StartTempJournal(g_szDataFolder);
  return removed;
}

SettingsSaveRule LoadAllSettings(SettingsStore& settings, const std::string& dataFolder) {
  SettingsSaveRule rule = CheckSettingsReadable(dataFolder);
  LoadScanData(settings.scan);
  LoadMiscData(settings.misc);
  LoadScanLogTotals(settings.scanLogTotals);
  return rule;
}

bool SaveAllSettings(SettingsStore& settings, const std::string& dataFolder, const SettingsSaveRule& rule) {
  if (!EnsureFolder(dataFolder)) return false;
  bool ok = true;
  if (rule.scanData) ok = SaveScanData(settings.scan) == SettingsWrite::Written && ok;
  if (rule.miscData) ok = SaveMiscData(settings.misc) == SettingsWrite::Written && ok;
  if (rule.scanLogTotals) ok = SaveScanLogTotals(settings.scanLogTotals) == SettingsWrite::Written && ok;
  return ok;
}

// ----- the recent files list ---------------------------------------------------------------

namespace {

// A line holds a file name (at most PATH_MAX bytes) and its entry's name.
constexpr size_t kLongestLine = PATH_MAX + 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are no text either.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n;
  }
  return true;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where the first `stop` not escaped by a backslash is, or npos.
size_t FindUnescaped(std::string_view s, char stop) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == stop) return i;
  }
  return std::string_view::npos;
}

// A name as the reader takes it: a backslash stands for the character after it.
std::string Unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && ++i == s.size()) break;
    out += s[i];
  }
  return out;
}

// A group's path: each of its parts a name (not empty, not "." or "..").
bool IsGroupName(const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string part = Trim(std::string_view(name).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

enum class LineKind { Keep, Group, Entry, Damaged };

// What a line is; `name` gets a group's or an entry's name.
LineKind Classify(std::string_view line, std::string* name) {
  if (line.size() > kLongestLine || !IsUtf8(line)) return LineKind::Damaged;
  while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() == ';' || line.front() == '#') return LineKind::Keep;
  if (line.front() == '[') {
    const size_t close = FindUnescaped(line, ']');
    if (close == std::string_view::npos) return LineKind::Damaged;
    *name = Unescaped(line.substr(1, close - 1));
    if (!IsGroupName(*name)) return LineKind::Damaged;
    // Nothing after the header but a comment.
    const std::string rest = Trim(line.substr(close + 1));
    if (!rest.empty() && rest.front() != ';' && rest.front() != '#') return LineKind::Damaged;
    return LineKind::Group;
  }
  const size_t equals = FindUnescaped(line, '=');
  if (equals == std::string_view::npos) return LineKind::Damaged;
  *name = Unescaped(Trim(line.substr(0, equals)));
  // An entry without a value is the toolkit's own way of writing an unused place.
  return name->empty() ? LineKind::Damaged : LineKind::Entry;
}

}  // namespace

RecentFilesText ScreenRecentFiles(std::string_view file) {
  RecentFilesText out;
  std::set<std::string> groups;
  std::set<std::string> entries;  // of the group being read
  bool skipping = false;          // the entries of a repeated group
  int number = 0;
  const bool cut = file.size() > kRecentFilesLimit;
  if (cut) file = file.substr(0, kRecentFilesLimit);
  for (size_t start = 0; start < file.size();) {
    size_t end = file.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = file.size();
    std::string_view line = file.substr(start, end - start);
    start = end + 1;
    ++number;
    // A line the limit cut in two is damaged, and nothing after it is read.
    if (last && cut) {
      out.damagedLines.push_back(number);
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string name;
    LineKind kind = Classify(line, &name);
    if (kind == LineKind::Group) {
      skipping = !groups.insert(Lower(name)).second;
      entries.clear();
      if (skipping) kind = LineKind::Damaged;
    } else if (kind == LineKind::Entry) {
      if (skipping || !entries.insert(Lower(name)).second) kind = LineKind::Damaged;
    }
    if (kind == LineKind::Damaged) {
      out.damagedLines.push_back(number);
      continue;
    }
    out.text.append(line);
    out.text += '\n';
  }
  return out;
}

std::string LineNumbersText(const std::vector<int>& lines) {
  std::string text;
  const size_t shown = std::min<size_t>(lines.size(), 10);
  for (size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + std::to_string(lines[i]);
  if (lines.size() > shown) text += ", ...";
  return text;
}

}  // namespace orb
