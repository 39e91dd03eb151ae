/*
 * Builds and commits the batch editor's working file. The constructor makes an empty working file
 * in the folder, or fills it with a copy of an existing target. Commit writes [General] and, only
 * for a new file, the processing sections, then writes the working file over the target and may
 * write the schedule file. The destructor removes whatever working file remains, so a cancel
 * leaves the target as it was.
 */
#include "app/batch/BatchSetup.h"

#include <unistd.h>

#include <vector>

#include "app/Presets.h"
#include "platform/Files.h"
#include "platform/Ini.h"

namespace orb::batch {

bool WriteProcessingSectionsFromPreset(const std::string& batchPath, const presets::PresetStore& store,
                                       const std::string& preset) {
  ToolRecordValues values(store.Settings());
  // The presets are loaded into a scratch store built for this call, not into the program's own
  // store.
  SettingsStore scratch(store.Settings(), values);
  for (const presets::PresetTool& t : presets::PresetTools()) {
    // At most 1 << 20 bytes are read; a tool whose file does not read keeps the scratch store's
    // values.
    if (std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(store.FilePath(preset, t.ext), 1 << 20)) {
      t.load(scratch, bytes->data(), bytes->size());
    }
  }
  return WriteProcessingSections(batchPath, ToolRecordSet::Of(scratch));
}

BatchWorkingFile::BatchWorkingFile(const std::string& folder, const std::string& target) {
  path_ = MakeWorkingBatchFile(folder);
  // With no target, or a target that does not exist, editing_ stays false and Commit treats the
  // file as new.
  if (path_.empty() || target.empty() || !FileExists(target)) return;
  editing_ = true;
  const std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(target, 64u << 20);
  if (!bytes || !WriteFileAtomically(path_, *bytes)) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

BatchWorkingFile::~BatchWorkingFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool BatchWorkingFile::Commit(const std::string& target, const Choices& c, const std::string& scheduleRoot,
                              const SettingsStore& settings, const presets::PresetStore* store, std::string* error) {
  if (path_.empty()) {
    if (error) *error = "no working file";
    return false;
  }
  bool ok = WriteGeneral(path_, c.general);
  // An edited file keeps the processing sections copied from its target; only a new file gets them
  // written.
  if (ok && !editing_) {
    ok = c.fromPreset && store ? WriteProcessingSectionsFromPreset(path_, *store, c.preset)
                               : WriteProcessingSections(path_, ToolRecordSet::Of(settings));
  }
  const std::optional<std::vector<uint8_t>> bytes = ok ? ReadFileBytes(path_, 64u << 20) : std::nullopt;
  // Written beside the target and renamed over it: never removed first.
  if (!bytes || !WriteFileAtomically(target, *bytes, error)) return false;
  ::unlink(path_.c_str());
  // The working file is removed only after the target was written; on a failure path_ stays, and
  // the destructor removes it later.
  path_.clear();
  // The schedule file is written only for an automatic batch with its schedule box set; a failure
  // here returns false although the target has already been replaced.
  if (c.general.automatic && c.general.scheduleBox) return WriteScheduleFile(scheduleRoot, target);
  return true;
}

}  // namespace orb::batch
