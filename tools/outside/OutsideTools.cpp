/*
 * Runs the user's outside editor and indexer on an image and checks a typed program path. Each run
 * starts the program through OutsidePrograms and waits while a pump keeps messages flowing. A pump
 * returning false ends the wait but leaves the program running, its end collected in the
 * background.
 */
#include "tools/outside/OutsideTools.h"

#include <filesystem>

#include "engine/EngineHost.h"
#include "tools/outside/OutsidePrograms.h"

namespace orb::tools {
namespace {

namespace fs = std::filesystem;

// Stops the wait once Esc has set the cancel flag.
bool DefaultPump() {
  PumpMessages();
  return !IsCancelled();
}

// Starts and waits; false (said) when the program cannot be started.
bool RunAndWait(const std::string& program, const std::vector<std::string>& args, const WaitPump& pump) {
  const pid_t pid = StartProgram(program, args);
  if (pid < 0) {
    Notify(kMsgProgramNotStarted, MessageIcon::Exclamation, {MessageArg{program}});
    return false;
  }
  // Cleared before so an earlier Esc does not end this wait at once, and after so the Esc that
  // ended it does not cancel later work.
  CancelFlag = 0;
  WaitForProgram(pid, pump ? pump : WaitPump(DefaultPump));
  CancelFlag = 0;
  return true;
}

}  // namespace

TypedPath CheckTypedPath(const std::string& typed, const std::string& scanOutputName) {
  TypedPath r;
  fs::path p(typed);
  // A bare name joins the scan output's folder; if that has none either, the empty parent reports
  // FolderMissing.
  if (!p.has_parent_path()) p = fs::path(scanOutputName).parent_path() / p;
  std::error_code ec;
  if (p.parent_path().empty() || !fs::is_directory(p.parent_path(), ec)) {
    r.result = TypedPath::FolderMissing;
  } else if (fs::is_directory(p, ec)) {
    r.result = TypedPath::IsFolder;
  } else {
    r.path = p.string();
  }
  return r;
}

int RunEditor(const EditorRecord& editor, const std::string& image, const WaitPump& pump, bool* ran) {
  if (ran) *ran = false;
  const std::string program = GetPathField(editor.AppName);
  if (!IsProgramSet(program)) return -1;
  const bool done = RunAndWait(program, EditorArguments(program, image), pump);
  // True even when Esc ended the wait with the program still running; always false for an empty
  // image.
  if (ran) *ran = done && !image.empty();
  return 0;
}

int RunIndexer(const IndexRecord& indexer, const std::string& image, const WaitPump& pump) {
  const std::string program = GetPathField(indexer.AppName);
  if (!IsProgramSet(program)) return -1;
  RunAndWait(program, IndexerArguments(program, GetPathField(indexer.ProjName), image), pump);
  return 0;
}

void RunOutsideToolsOnClose(const EditorRecord& editor, const IndexRecord& indexer, const std::string& image) {
  if (editor.enabled) RunEditor(editor, image);
  if (indexer.enabled) RunIndexer(indexer, image);
}

}  // namespace orb::tools
