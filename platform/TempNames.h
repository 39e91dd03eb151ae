// Temporary files carry the id of the process that made them ("~orb<pid>~" in the name):
// a save or scan killed half-way leaves its "*.part", its raw "Qel..." file or its settings
// ".tmp" behind, and the next start removes those whose process no longer runs, without
// touching another running copy's files or anything the user named.
#pragma once

#include <string>
#include <vector>
#include <string_view>
#include <sys/types.h>

namespace orb {

// "~orb<pid>~" of this process.
std::string OwnerMark();
// The process id in a temporary name made with OwnerMark: "<name>.part~orb<pid>~...",
// "Qel~orb<pid>~..." or ".<name>~orb<pid>~..."; 0 for any other name.
pid_t OwnerOfTempName(std::string_view fileName);
// Removes the regular files of this user in `folder` (not below it) whose name is such a
// temporary name of a process that no longer runs. Returns how many were removed.
int RemoveStaleTempFiles(const std::string& folder);

// The journal of temporaries: each process that makes temporaries notes the folders it
// makes them in ("Temporaries~orb<pid>~.txt" in the data folder), so that a temporary left
// by a killed process anywhere (beside a batch's source, in its output folder) is found
// again at the next start, not only in the folders the start looks into anyway.
//
// Starts this process's journal in `folder` (nothing is noted before, or with no folder).
void StartTempJournal(const std::string& folder);
// Notes the folder of the temporary `tempPath`, before the temporary is made.
void NoteTemporary(const std::string& tempPath);
// A clean end: this process's temporaries are gone, and so goes its journal.
void EndTempJournal();
// For each journal in `folder` whose process no longer runs: removes the stale temporaries
// in the folders it names (as RemoveStaleTempFiles), then the journal. Returns how many
// temporaries were removed.
int SweepTempJournals(const std::string& folder);

}  // namespace orb
