/*
 * Sorts a process-files selection into batch files and images, writes the images into a temporary
 * batch file, and steps a BatchRun through its list of batch files. SetList or StartSingle resets
 * the run. Each Next call starts the following batch file; once the list is used up, it removes
 * the temporary files and, for a scheduled batch, ends its scheduled run.
 */
#include "app/batch/BatchRun.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "app/batch/BatchFile.h"

namespace orb::batch {

bool IsBatchPath(const std::string& path) {
  if (path.size() < 4) return false;
  // Only the last four characters count, lowered first: "a.BCH" is a batch path, "a.bch.png" is
  // not.
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".bch";
}

ProcessFilesPlan PlanProcessFiles(const std::vector<std::string>& chosen) {
  ProcessFilesPlan plan;
  for (const std::string& p : chosen) {
    // Empty entries are dropped rather than counted as images.
    if (p.empty()) continue;
    (IsBatchPath(p) ? plan.batchFiles : plan.images).push_back(p);
  }
  return plan;
}

std::string MakeProcessFilesBatch(const SettingsStore& settings, const std::string& folder,
                                  const std::vector<std::string>& images, bool hold) {
  const std::string path = MakeWorkingBatchFile(folder);
  if (path.empty()) return {};
  EditorGeneral g;
  g.automatic = !hold;
  g.log = !hold;
  if (!WriteFileList(path, images) || !WriteGeneral(path, g) ||
      !WriteProcessingSections(path, ToolRecordSet::Of(settings))) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

void BatchRun::SetList(std::vector<std::string> batchFiles, std::vector<std::string> temporary) {
  list_ = std::move(batchFiles);
  temporary_ = std::move(temporary);
  next_ = 0;
  current_.clear();
}

void BatchRun::StartSingle(const std::string& batchFile) { SetList({batchFile}); }

NextAction BatchRun::Next(const std::string& scheduledRoot, bool scheduled) {
  // The path of the batch that just ended is kept here, because current_ is cleared below before
  // EndScheduledRun needs it.
  const std::string ended = current_;
  active_ = false;
  if (next_ < list_.size()) {
    current_ = list_[next_++];
    active_ = true;
    // At -1, the first TakeNextIndex returns 0, so the new batch starts at "File0".
    counter_ = -1;
    return NextAction::Start;
  }
  for (const std::string& t : temporary_) ::unlink(t.c_str());
  list_.clear();
  temporary_.clear();
  next_ = 0;
  current_.clear();
  // A Next with nothing current, such as a second call after the end, returns Idle even when
  // scheduled is set.
  if (scheduled && !ended.empty()) {
    EndScheduledRun(scheduledRoot, ended);
    return NextAction::QuitScheduled;
  }
  return NextAction::Idle;
}

}  // namespace orb::batch
