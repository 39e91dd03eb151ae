/*
 * Moves each tool's settings record between the store, its settings file, its preset files and raw
 * bytes. Load, save and byte conversion all pass through WithRecord, which picks the record member
 * for a tool id and hands it to a generic lambda; a tool id it does not list makes them return
 * false or empty bytes. Records that are read or decoded then go through the KeepInRange overload
 * for their type, when one exists. Paths come from the data folder and the tool table, and an
 * empty path means nothing is read or written.
 */
#include "tools/ToolRecords.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <type_traits>

#include "common/AppGlobals.h"
#include "engine/Settings.h"
#include "platform/Files.h"
#include "tools/ToolTable.h"

namespace orb::tools {
namespace {

// Clamps v into [lo, hi] and appends the field name only when the value changed; for example, a
// Brightness of 150 becomes 100 and adds "Brightness".
template <class T>
void Clamp(T& v, T lo, T hi, const char* name, std::vector<std::string>& changed) {
  const T c = std::clamp(v, lo, hi);
  if (c != v) {
    v = c;
    changed.emplace_back(name);
  }
}

// Any byte other than 0 or 1 counts as set and is stored as 1.
void Flag(uint8_t& v, const char* name, std::vector<std::string>& changed) {
  if (v > 1) {
    v = 1;
    changed.emplace_back(name);
  }
}

// Calls f with the record of a tool in `s` (a store or the factory records); false for a
// tool without one here.
template <class Records, class F>
bool WithRecord(Records& s, int toolId, F&& f) {
  // The same template serves both SettingsStore and ToolRecordValues, so both must have these
  // member names; the switch lists 16 tools.
  switch (toolId) {
    case kToolBrightCont: f(s.brightCont); return true;
    case kToolBWPoint: f(s.bwPoint); return true;
    case kToolThreshold: f(s.threshold); return true;
    case kToolDescreen: f(s.noise); return true;
    case kToolDespeckle: f(s.despeckle); return true;
    case kToolGamma: f(s.toneCurve); return true;
    case kToolInvert: f(s.invert); return true;
    case kToolMirror: f(s.mirror); return true;
    case kToolSharpen: f(s.sharpen); return true;
    case kToolPalette: f(s.palette); return true;
    case kToolRotate90: f(s.rotate90); return true;
    case kToolSplit: f(s.split); return true;
    case kToolEditor: f(s.editor); return true;
    case kToolIndex: f(s.indexer); return true;
    case kToolColorClass: f(s.colorClass); return true;
    case kToolJoin: f(s.join); return true;
    default: return false;
  }
}

template <class R>
std::vector<std::string> RangeOf(R& r) {
  // Record types without a KeepInRange overload are left as they are and report no changes.
  if constexpr (requires { KeepInRange(r); }) {
    return KeepInRange(r);
  } else {
    return {};
  }
}

// Creates the file empty when missing (the settings and preset files always exist after a
// load, as users and the preset list expect).
void TouchFile(const std::string& path) {
  // Folder-creation errors are collected in ec and ignored; if the open fails, the load that
  // follows reports the missing file.
  if (path.empty() || orb::FileExists(path)) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int fd = orb::OpenSharedFile(path, O_RDWR | O_CREAT);
  if (fd >= 0) ::close(fd);
}

bool LoadInto(SettingsStore& s, int toolId, const std::string& path) {
  if (path.empty()) return false;
  TouchFile(path);
  bool ok = false;
  // The range check runs even when the read failed, so the record is kept in range either way; the
  // list of changed names is dropped.
  const bool known = WithRecord(s, toolId, [&](auto& record) {
    ok = LoadRecordFile(path, record);
    RangeOf(record);
  });
  // True only for a listed tool whose file was read.
  return known && ok;
}

bool SaveFrom(SettingsStore& s, int toolId, const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // Creates the parent folder first, so the first preset of a scan family can be written.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  bool ok = false;
  const bool known = WithRecord(s, toolId, [&](const auto& record) { ok = SaveRecordFile(path, record); });
  return known && ok;
}

}  // namespace

std::string ToolSettingsPath(int toolId) {
  const ToolPageInfo* t = FindTool(toolId);
  if (!t || !t->settingsFile) return {};
  return g_szDataFolder + "/" + t->settingsFile;
}

std::string ToolPresetPath(int toolId, const std::string& presetName) {
  const ToolPageInfo* t = FindTool(toolId);
  if (!t || !t->presetExt || presetName.empty()) return {};
  // For example, data folder "/d", family tag "x" and preset "Soft" give
  // "/d/presets/x/Soft.<ext>".
  return g_szDataFolder + "/presets/" + g_scanFamilyTag + "/" + presetName + "." + t->presetExt;
}

bool LoadToolSettings(SettingsStore& s, int toolId) {
  // Only the tone-curve record is reset to its defaults before its file is read over it.
  if (toolId == kToolGamma) s.toneCurve = ToneCurveDefaults;
  return LoadInto(s, toolId, ToolSettingsPath(toolId));
}

bool SaveToolSettings(SettingsStore& s, int toolId) { return SaveFrom(s, toolId, ToolSettingsPath(toolId)); }

bool SaveToolPreset(SettingsStore& s, int toolId, const std::string& presetName) {
  return SaveFrom(s, toolId, ToolPresetPath(toolId, presetName));
}

bool LoadToolPreset(SettingsStore& s, int toolId, const std::string& presetName) {
  return LoadInto(s, toolId, ToolPresetPath(toolId, presetName));
}

std::vector<uint8_t> ToolRecordBytes(SettingsStore& s, int toolId) {
  std::vector<uint8_t> out;
  WithRecord(s, toolId, [&](const auto& record) {
    const auto b = EncodeRecord(record);
    out.assign(b.begin(), b.end());
  });
  return out;
}

std::vector<uint8_t> FactoryToolRecordBytes(int toolId) {
  std::vector<uint8_t> out;
  // A default-constructed ToolRecordValues holds the factory values; an unlisted tool gives an
  // empty vector.
  ToolRecordValues factory;
  WithRecord(factory, toolId, [&](const auto& record) {
    const auto b = EncodeRecord(record);
    out.assign(b.begin(), b.end());
  });
  return out;
}

bool SetToolRecordBytes(SettingsStore& s, int toolId, const uint8_t* data, size_t n) {
  // Returns false only for an unlisted tool: the bytes are decoded over the front of the record
  // and then clamped, and nothing is rejected.
  return WithRecord(s, toolId, [&](auto& record) {
    DecodeRecordPrefix(record, data, n);
    RangeOf(record);
  });
}

std::vector<std::string> KeepInRange(BrightContRecord& r) {
  std::vector<std::string> c;
  Clamp(r.Brightness, -100, 100, "Brightness", c);
  Clamp(r.Contrast, -100, 100, "Contrast", c);
  Flag(r.enabled, "enabled", c);
  return c;
}

std::vector<std::string> KeepInRange(BWPointRecord& r) {
  std::vector<std::string> c;
  Clamp(r.White, 0, 255, "White", c);
  Clamp(r.Black, 0, 255, "Black", c);
  // The page keeps the white point at or above the black point.
  Clamp(r.White, r.Black, 255, "White", c);
  Flag(r.enabled, "enabled", c);
  return c;
}

std::vector<std::string> KeepInRange(BWThresholdRecord& r) {
  std::vector<std::string> c;
  // An unknown thresholding type is reset to 0 rather than clamped to the nearest value.
  if (r.ThresholdingType < 0 || r.ThresholdingType > 2) {
    r.ThresholdingType = 0;
    c.emplace_back("ThresholdingType");
  }
  // The widest ranges the page and the dialog offer.
  Clamp(r.FixedThreshhold, 1, 100, "FixedThreshhold", c);
  Clamp(r.AdaptiveWindowSize, 1, 100, "AdaptiveWindowSize", c);
  Clamp(r.AdaptiveDynamic, 1, 100, "AdaptiveDynamic", c);
  Clamp(r.DiffusionLevel, 1, 100, "DiffusionLevel", c);
  Clamp(r.HybridWindowSize, 1, 100, "HybridWindowSize", c);
  Clamp(r.HybridDynamic, 1, 100, "HybridDynamic", c);
  // The decision window has a different range, 2..50, from the other windows.
  Clamp(r.HybridDecisionWindow, 2, 50, "HybridDecisionWindow", c);
  Flag(r.SoftwareThreshold, "SoftwareThreshold", c);
  Flag(r.DiffusionSerpentine, "DiffusionSerpentine", c);
  Flag(r.DiffusionHybrid, "DiffusionHybrid", c);
  return c;
}

std::vector<std::string> KeepInRange(DescreenRecord& r) {
  std::vector<std::string> c;
  Clamp(r.Level, 1, 3, "Level", c);
  Flag(r.enabled, "enabled", c);
  Flag(r.preview, "preview", c);
  return c;
}

std::vector<std::string> KeepInRange(DespeckleRecord& r) {
  std::vector<std::string> c;
  Clamp(r.SpeckWidth, 0, 100, "SpeckWidth", c);
  Clamp(r.SpeckHeight, 0, 100, "SpeckHeight", c);
  Flag(r.enabled, "enabled", c);
  return c;
}

std::vector<std::string> KeepInRange(GammaRecord& r) {
  std::vector<std::string> c;
  // A channel above 3 is reset to 0.
  if (r.Channel > 3) {
    r.Channel = 0;
    c.emplace_back("Channel");
  }
  Flag(r.enabled, "enabled", c);
  // Every coordinate of every curve point is clamped to 0..255, and "curves" is added once for
  // each coordinate that changed.
  for (auto& curve : r.curves) {
    for (CurvePoint& p : curve) {
      Clamp(p.x, 0, 255, "curves", c);
      Clamp(p.y, 0, 255, "curves", c);
    }
  }
  return c;
}

std::vector<std::string> KeepInRange(SharpenRecord& r) {
  std::vector<std::string> c;
  Clamp(r.Level, -10, 10, "Level", c);
  Flag(r.enabled, "enabled", c);
  Flag(r.preview, "preview", c);
  return c;
}

// Serves the tools whose record holds only the enabled flag.
std::vector<std::string> KeepInRange(EnabledByteRecord& r) {
  std::vector<std::string> c;
  Flag(r.enabled, "enabled", c);
  return c;
}

}  // namespace orb::tools
