/*
 * Tests the scan workflow against a fake host and a fake scanner family that record every request
 * in order, then tests settings snapshots, command enabling, paper-sensor polling and undo. The
 * Workflow fixture saves the global ScanSettings, resets them to defaults, points the output name
 * into a fresh temporary directory and clears AppStatus; TearDown restores the settings and
 * removes the directory. The low two bits of AppStatus carry the scan state the tests check: 1
 * while a scan runs, 2 while its decision is pending, 0 when idle. FakeFrame owns each document it
 * opens and frees its image chain on close or destruction.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/FrameCommands.h"
#include "common/Messages.h"
#include "engine/AppStatus.h"
#include "tests/common/ProgramRecords.h"
#include "tests/common/ProgramSettings.h"
#include "app/ScanDecision.h"
#include "platform/Files.h"
#include "engine/VersionViews.h"

namespace {

// The wait dialog's end codes: OK, Cancel and its Stop button.
static_assert(static_cast<int>(orb::BatchWaitResult::Paper) == 1 && static_cast<int>(orb::BatchWaitResult::Cancelled) == 2 &&
              static_cast<int>(orb::BatchWaitResult::Stop) == 1292);

using namespace orb;

// Document behind each DocHandle that FakeFrame hands out: file is the head of the image chain and
// work the record currently shown. FakeFrame casts handles back to Doc, so every handle passed to
// it must come from FakeFrame itself.
struct Doc : orb::WorkflowDocument {
  ImageState* file = nullptr;
  ImageState* work = nullptr;
  std::string name;
};

// Scanner family that appends one word per call to calls and answers from startOk and paper. Tests
// compare calls with an exact sequence, so any extra or reordered family call fails them.
class FakeFamily : public ScannerFamilyOps {
 public:
  bool StartScan(ImageState* image) override {
    calls.push_back("start");
    // Remembers which record the scan was started on, so tests can check it is the scan document's
    // working record.
    started = image;
    return startOk;
  }
  void StopScan() override { calls.push_back("stop"); }
  bool IsPaperPresent() override {
    calls.push_back("paper?");
    return paper;
  }
  // The wait flag is folded into the recorded word, so "load-wait" and "load" tell the two calls
  // apart.
  void LoadMedium(bool wait) override { calls.push_back(wait ? "load-wait" : "load"); }
  void UnloadMedium(bool wait) override { calls.push_back(wait ? "unload-wait" : "unload"); }
  void ApplyPaperStaging() override { calls.push_back("staging"); }
  void ApplyPaperTransport() override { calls.push_back("transport"); }
  std::vector<std::string> calls;
  bool startOk = true, paper = true;
  ImageState* started = nullptr;
};

// Host whose answers come from fields a test sets beforehand (saveOk, yes, waitResult, now) and
// whose requests land in vectors. Only the SCSI family exists; KelvaneFamily returns null, which
// FamilyDispatch relies on to see absence reported.
class FakeFrame : public ScanWorkflowHost {
 public:
  ~FakeFrame() override {
    // Only the chain head is freed; work points into the same chain, so freeing it too would free
    // twice.
    for (auto& d : docs) FreeImageChain(d->file);
  }
  ScannerFamilyOps* ScsiFamily() override { return &scsi; }
  ScannerFamilyOps* KelvaneFamily() override { return nullptr; }
  void ReportAbsent(const std::string& what) override { absent.push_back(what); }
  void ShowScanNotWritten(DocHandle d) override { notWritten.push_back(d); }
  std::vector<DocHandle> Documents() override {
    std::vector<DocHandle> v;
    for (auto& d : docs) v.push_back(d.get());
    // Counts the calls so NoScanDocumentNeverLoops can prove the workflow asks for the document
    // list at most once.
    ++documentQueries;
    return v;
  }
  DocHandle ActiveDocument() override { return active; }
  void ActivateDocument(DocHandle d) override { active = d; }
  ImageState* WorkingRecord(DocHandle d) override { return static_cast<Doc*>(d)->work; }
  ImageState* FileRecord(DocHandle d) override { return static_cast<Doc*>(d)->file; }
  void SetWorkingRecord(DocHandle d, ImageState* r) override { static_cast<Doc*>(d)->work = r; }
  // A scan document starts as one fresh record in state VS_NORMAL, shared by file and work, named
  // "scan" and made active.
  DocHandle OpenNewDocument() override {
    auto d = std::make_unique<Doc>();
    d->file = d->work = NewImageState();
    d->file->state = VS_NORMAL;
    d->name = "scan";
    active = d.get();
    docs.push_back(std::move(d));
    return active;
  }
  // An opened picture (state 1) made active, as the user would.
  Doc* OpenPicture(const std::string& path) {
    auto d = std::make_unique<Doc>();
    d->file = d->work = NewImageState();
    d->file->state = VS_OPENED;
    d->file->sourcePath = path;
    d->name = path;
    active = d.get();
    docs.push_back(std::move(d));
    return docs.back().get();
  }
  void CloseDocument(DocHandle d) override {
    // Records whether the ProgramClose bit was set at the moment of closing, which tells a close
    // by the program (reject, rescan, failed start) from the ordinary close after an accept.
    closes.push_back({static_cast<Doc*>(d)->name, (AppStatus.load() & orb::Bits(orb::StatusBit::ProgramClose)) != 0});
    for (auto it = docs.begin(); it != docs.end(); ++it) {
      if (it->get() == d) {
        FreeImageChain((*it)->file);
        docs.erase(it);
        break;
      }
    }
    // After a close the newest remaining document becomes active, or none when the list is empty.
    active = docs.empty() ? nullptr : docs.back().get();
  }
  bool SaveDocument(DocHandle, const std::string& path) override {
    saves.push_back(path);
    return saveOk;
  }
  void UpdateTitle(DocHandle d) override { titles.push_back(static_cast<Doc*>(d)->name); }
  void ShowMessage(int id) override { messages.push_back(id); }
  bool AskYesNo(int id) override {
    questions.push_back(id);
    return yes;
  }
  void PostToFrame(uint32_t msg, uintptr_t w) override { posted.push_back({msg, w}); }
  void RefreshScanPage() override { ++pageRefreshes; }
  // Flips the global setting itself, so the Cancelled batch case can see batch scanning switched
  // off.
  void ToggleBatchScan() override { ScanSettings.BatchScan = !ScanSettings.BatchScan; }
  BatchWaitResult RunBatchWaitDialog() override { return waitResult; }
  bool RotateImageFile() override { return false; }
  void AppendScanLog(orb::SettingsStore&, const std::string& path, int32_t, int32_t, int32_t, uint8_t rejected, uint32_t,
                     uint8_t edited, int64_t seconds) override {
    // Builds one line per decision, for example a scan started at 1000 and completed at 1042 gives
    // "<dir>/Scan-0001.tif accepted 42".
    log.push_back(path + (rejected ? " rejected" : " accepted") + (edited ? " edited" : "") + " " +
                  std::to_string(seconds));
  }
  std::string NextFileName(const std::string& name) override {
    // Stands in for the file-naming counters: the digit before the extension goes up.
    std::string n = name;
    size_t dot = n.rfind('.');
    // Example: "Scan-0001.tif" has '1' before the dot, which becomes '2', giving "Scan-0002.tif".
    // A name with no dot, or whose dot is the first character, comes back unchanged.
    if (dot != std::string::npos && dot > 0) ++n[dot - 1];
    return n;
  }
  int64_t NowSeconds() override { return now; }
  void DeleteFile(const std::string& path) override {
    deleted.push_back(path);
    // Delegates to the base after recording, so the file is really removed and FileExists checks
    // see the effect.
    ScanWorkflowHost::DeleteFile(path);
  }

  FakeFamily scsi;
  std::vector<std::unique_ptr<Doc>> docs;
  DocHandle active = nullptr;
  std::vector<std::string> absent, saves, titles, log, deleted;
  std::vector<DocHandle> notWritten;
  std::vector<std::pair<std::string, bool>> closes;
  std::vector<int> messages, questions;
  std::vector<std::pair<uint32_t, uintptr_t>> posted;
  int pageRefreshes = 0, documentQueries = 0;
  BatchWaitResult waitResult = BatchWaitResult::Paper;
  bool saveOk = true, yes = true;
  // Clock in seconds; ScanToDecision adds 42, which is the duration every log line of the fixture
  // expects.
  int64_t now = 1000;
};

class Workflow : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so after the call tmpl holds the created
    // directory's path.
    std::string tmpl = testing::TempDir() + "/frameXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // Tests write the global ScanSettings freely; the copy lets TearDown put them back for later
    // tests.
    savedScan = ScanSettings;
    ScanSettings = ScanSettingsRecord();
    ScanSettings.ScannerType = 0;
    ScanSettings.BatchScan = 0;
    ScanSettings.PaperEndDetection = 0;
    // With batch scanning off, paper-end detection 0 and media choice 2 the workflow moves no
    // paper, which ScanThenAccept checks.
    ScanSettings.MediaHandlingByte = 2;
    // Out asserts inside a void helper; a failure there only leaves the helper, so SetUp carries
    // on.
    Out("Scan-0001.tif");
    AppStatus.store(0);
  }
  void TearDown() override {
    ScanSettings = savedScan;
    AppStatus.store(0);
    // The directory path is quoted for the shell; removal must succeed or the test fails.
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void Out(const std::string& name) { ASSERT_TRUE(SetTextField(ScanSettings.OutputFileName, dir + "/" + name)); }
  std::string OutName() { return TextField(ScanSettings.OutputFileName); }
  void Touch(const std::string& path) { std::ofstream(path) << "image"; }
  // Runs a scan to the decision: the new document, the scan start and its completion.
  void ScanToDecision(ScanWorkflow& w) {
    // The start time equals frame.now so that completion 42 seconds later yields the duration 42
    // seen in the logs and in ScanStartTime afterwards.
    ScanSettings.ScanStartTime = frame.now;
    w.OnNewScanDocument();
    ASSERT_EQ(AppStatus.load() & 3, 1u);
    // Creates the output file as the scanner would, so accept can keep it and reject can delete
    // it.
    Touch(OutName());
    frame.now += 42;
    w.OnScanComplete();
    ASSERT_EQ(AppStatus.load() & 3, 2u);
  }

  std::string dir;
  ScanSettingsRecord savedScan;
  FakeFrame frame;
};

// A scan whose file could not be written is a failed scan: nothing to accept, the name
// counter stays, and its document says what happened and stays open with what arrived.
TEST_F(Workflow, AScanThatCouldNotBeWrittenOffersNoDecision) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  w.OnNewScanDocument();
  ASSERT_EQ(frame.docs.size(), 1u);
  // The not-written outcome leaves the state at 0, so the accept and reject calls that follow find
  // no decision and change nothing.
  w.OnScanComplete(kScanCompleteNotWritten);
  EXPECT_EQ(AppStatus.load() & 3, 0u);
  ASSERT_EQ(frame.notWritten.size(), 1u);
  EXPECT_EQ(frame.notWritten[0], frame.docs[0].get());
  w.OnScanAcceptPage();
  w.OnScanRejectPage();
  EXPECT_EQ(OutName(), dir + "/Scan-0001.tif");
  EXPECT_EQ(frame.docs.size(), 1u);
  EXPECT_TRUE(frame.closes.empty());
  EXPECT_TRUE(frame.log.empty());
  EXPECT_EQ(AppStatus.load() & 3, 0u);
}

TEST_F(Workflow, ScanThenAcceptAdvancesTheName) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  ScanToDecision(w);
  ASSERT_EQ(frame.docs.size(), 1u);
  // The scan was started on the new document's working record, not on any other.
  EXPECT_EQ(frame.scsi.started, frame.docs[0]->work);
  EXPECT_EQ(ScanSettings.ScanStartTime, 42);
  w.OnScanAcceptPage();
  EXPECT_EQ(AppStatus.load(), 0u);
  EXPECT_TRUE(frame.docs.empty());
  EXPECT_TRUE(frame.saves.empty());  // not edited: nothing written again
  EXPECT_EQ(OutName(), dir + "/Scan-0002.tif");
  EXPECT_TRUE(FileExists(dir + "/Scan-0001.tif"));
  ASSERT_EQ(frame.closes.size(), 1u);
  EXPECT_FALSE(frame.closes[0].second);  // the editor and indexer may run
  EXPECT_EQ(frame.log, (std::vector<std::string>{dir + "/Scan-0001.tif accepted 42"}));
  // Batch scanning off, paper-end mode word 0, media choice 2: no paper move.
  EXPECT_EQ(frame.scsi.calls, (std::vector<std::string>{"start"}));
}

// A failed save leaves state 2, the name and the log untouched, so the same accept can simply be
// repeated once saving works.
TEST_F(Workflow, AcceptOfAnEditedScanSavesAndAFailedSaveKeepsTheDecision) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  ScanToDecision(w);
  frame.docs[0]->work->edited = 1;
  frame.saveOk = false;
  w.OnScanAcceptPage();
  EXPECT_EQ(frame.saves, (std::vector<std::string>{dir + "/Scan-0001.tif"}));
  EXPECT_EQ(AppStatus.load() & 3, 2u);
  EXPECT_EQ(frame.docs.size(), 1u);
  EXPECT_EQ(OutName(), dir + "/Scan-0001.tif");
  EXPECT_TRUE(frame.log.empty());  // the decision has not gone through
  frame.saveOk = true;
  w.OnScanAcceptPage();
  EXPECT_EQ(AppStatus.load() & 3, 0u);
  EXPECT_EQ(OutName(), dir + "/Scan-0002.tif");
  EXPECT_EQ(frame.log.size(), 1u);  // one entry for the one decision
}

// A pushed version shares the scan's source path but has its own file; accept must keep
// Scan-0001.tif and delete only the tool's file.
TEST_F(Workflow, AcceptKeepsTheOutputEvenWhenALaterVersionNamesIt) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  ScanToDecision(w);
  Doc* d = frame.docs[0].get();
  d->file->sourcePath = OutName();
  ImageState* v = PushImageState(d->file);  // a tool's version: same source path
  v->operationCode = 2;
  std::string own = dir + "/QelTool.tif";
  Touch(own);
  v->file.NameRaw(own);
  d->work = v;
  w.OnScanAcceptPage();
  EXPECT_TRUE(FileExists(dir + "/Scan-0001.tif"));
  EXPECT_FALSE(FileExists(own));
}

// Reject deletes the output, keeps the name counter, closes with ProgramClose set and logs the
// page as rejected.
TEST_F(Workflow, RejectDeletesTheOutputAndClosesAsTheProgram) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  ScanToDecision(w);
  w.OnScanRejectPage();
  EXPECT_EQ(AppStatus.load(), 0u);
  EXPECT_FALSE(FileExists(dir + "/Scan-0001.tif"));
  EXPECT_EQ(OutName(), dir + "/Scan-0001.tif");  // no advance
  ASSERT_EQ(frame.closes.size(), 1u);
  EXPECT_TRUE(frame.closes[0].second);
  EXPECT_EQ(frame.log, (std::vector<std::string>{dir + "/Scan-0001.tif rejected 42"}));
}

TEST_F(Workflow, RescanDropsTheScanAndScansToTheSameName) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  ScanToDecision(w);
  ImageState* first = frame.docs[0]->work;
  (void)first;
  // Rescan closes the first document as the program, deletes its file and starts again, leaving
  // the state at 1 on a new document.
  w.OnScanDiscardRestart();
  EXPECT_EQ(AppStatus.load() & 3, 1u);
  ASSERT_EQ(frame.closes.size(), 1u);
  EXPECT_TRUE(frame.closes[0].second);
  EXPECT_FALSE(FileExists(dir + "/Scan-0001.tif"));
  EXPECT_EQ(OutName(), dir + "/Scan-0001.tif");
  ASSERT_EQ(frame.docs.size(), 1u);
  EXPECT_EQ(frame.scsi.started, frame.docs[0]->work);
  // Two starts: the original scan and the rescan.
  EXPECT_EQ(frame.scsi.calls, (std::vector<std::string>{"start", "start"}));
}

// A start that fails closes the document it just opened, returns to idle and refreshes the scan
// page at least once.
TEST_F(Workflow, FailedStartClosesTheNewDocumentAndGoesIdle) {
  frame.scsi.startOk = false;
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  w.OnNewScanDocument();
  EXPECT_EQ(AppStatus.load(), 0u);
  EXPECT_TRUE(frame.docs.empty());
  ASSERT_EQ(frame.closes.size(), 1u);
  EXPECT_TRUE(frame.closes[0].second);
  EXPECT_GE(frame.pageRefreshes, 1);
}

TEST_F(Workflow, BadOutputNamesStopTheScan) {
  struct Case {
    std::string name;
    int message;
  } cases[] = {{"missing/Scan-0001.tif", 33006}, {"afolder", 33007}};
  // Creates afolder so the second case names an existing directory as the output file.
  ASSERT_EQ(mkdir((dir + "/afolder").c_str(), 0777), 0);
  // Each case builds a fresh workflow on the shared frame; messages are cleared per case, while
  // docs and calls must stay empty because no case may open a document or start the scanner.
  for (const auto& c : cases) {
    frame.messages.clear();
    Out(c.name);
    ScanWorkflow w(frame, orbtest::ProgramSettings());
    w.OnNewScanDocument();
    // Each bad name must yield exactly its one message id and nothing else.
    EXPECT_EQ(frame.messages, std::vector<int>{c.message}) << c.name;
    EXPECT_TRUE(frame.docs.empty()) << c.name;
    EXPECT_EQ(AppStatus.load(), 0u) << c.name;
    EXPECT_TRUE(frame.scsi.calls.empty()) << c.name;
  }
}

// The user activates another picture mid-scan; completion must reactivate the scan's own document
// and retitle it, and accept must close only that one.
TEST_F(Workflow, CompletionActsOnTheScansOwnDocument) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  ScanSettings.ScanStartTime = frame.now;
  w.OnNewScanDocument();
  Doc* scanDoc = frame.docs[0].get();
  frame.OpenPicture(dir + "/other.tif");  // the user opens and activates another image
  w.OnScanComplete();
  EXPECT_EQ(frame.active, scanDoc);
  EXPECT_EQ(frame.titles.back(), "scan");
  w.OnScanAcceptPage();
  ASSERT_EQ(frame.docs.size(), 1u);
  EXPECT_EQ(frame.docs[0]->name, dir + "/other.tif");
}

// State 2 with only opened pictures: accept drops to idle, closes nothing and queries the document
// list no more than once.
TEST_F(Workflow, NoScanDocumentNeverLoops) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  frame.OpenPicture(dir + "/a.tif");
  frame.OpenPicture(dir + "/b.tif");
  AppStatus.store(2);
  w.OnScanAcceptPage();
  EXPECT_EQ(AppStatus.load() & 3, 0u);
  EXPECT_EQ(frame.docs.size(), 2u);
  EXPECT_TRUE(frame.closes.empty());
  EXPECT_LE(frame.documentQueries, 1);
}

// Without batch scanning the gate asks the family for paper itself. With paper it posts the next
// message with parameter 0, without it shows 33010. A restart comes from a pending decision, so it
// first loads the medium with waiting and keeps state 2 either way.
TEST_F(Workflow, PaperGateWithoutBatchScanning) {
  struct Case {
    bool paper;
    uintptr_t next;
    std::vector<std::pair<uint32_t, uintptr_t>> posted;
    std::vector<int> messages;
    uint32_t statusAfter;
    std::vector<std::string> calls;
  } cases[] = {
      {true, WM_SCAN_NEW_DOCUMENT, {{WM_SCAN_NEW_DOCUMENT, 0}}, {}, 0, {"paper?"}},
      {false, WM_SCAN_NEW_DOCUMENT, {}, {33010}, 0, {"paper?"}},
      {true, WM_SCAN_DISCARD_RESTART, {{WM_SCAN_DISCARD_RESTART, 0}}, {}, 2, {"load-wait", "paper?"}},
      {false, WM_SCAN_DISCARD_RESTART, {}, {33010}, 2, {"load-wait", "paper?"}},
  };
  for (const auto& c : cases) {
    // A fresh host per case keeps calls, posts and messages from piling up; the fixture's frame is
    // not used here.
    FakeFrame f;
    f.scsi.paper = c.paper;
    // The restart case starts from status 2, the pending decision a rescan is requested from.
    AppStatus.store(c.next == WM_SCAN_DISCARD_RESTART ? 2 : 0);
    ScanWorkflow w(f, orbtest::ProgramSettings());
    w.OnScanBatchWait(c.next);
    EXPECT_EQ(f.posted, c.posted);
    EXPECT_EQ(f.messages, c.messages);
    EXPECT_EQ(AppStatus.load() & 3, c.statusAfter);
    EXPECT_EQ(f.scsi.calls, c.calls);
  }
}

// With batch scanning on, the wait dialog's result decides: Paper posts the new-document message,
// Stop marks a stop and an interrupted batch, and Cancelled during a pending decision turns batch
// scanning off and accepts the page, so the name advances.
TEST_F(Workflow, PaperGateWithBatchScanning) {
  ScanSettings.BatchScan = 1;
  {
    ScanWorkflow w(frame, orbtest::ProgramSettings());
    frame.waitResult = BatchWaitResult::Paper;
    w.OnScanBatchWait(WM_SCAN_NEW_DOCUMENT);
    EXPECT_EQ(frame.posted.back(), (std::pair<uint32_t, uintptr_t>{WM_SCAN_NEW_DOCUMENT, 0}));
  }
  {
    // Stop button: the stop is remembered with the settings of the moment.
    ScanWorkflow w(frame, orbtest::ProgramSettings());
    frame.waitResult = BatchWaitResult::Stop;
    w.OnScanBatchWait(WM_SCAN_NEW_DOCUMENT);
    EXPECT_TRUE(w.StopRequested());
    EXPECT_TRUE(w.BatchInterrupted());
  }
  {
    // Cancelled while a decision is pending: batch scanning off and the page accepted.
    ScanWorkflow w(frame, orbtest::ProgramSettings());
    ScanToDecision(w);
    frame.posted.clear();
    frame.waitResult = BatchWaitResult::Cancelled;
    w.OnScanBatchWait(WM_SCAN_NEW_DOCUMENT);
    EXPECT_EQ(ScanSettings.BatchScan, 0);
    EXPECT_EQ(AppStatus.load() & 3, 0u);
    EXPECT_EQ(OutName(), dir + "/Scan-0002.tif");
  }
}

// With batch scanning and media choice 1, each completed page unloads the medium with waiting and
// posts WM_SCAN_BATCH_WAIT carrying WM_SCAN_NEW_DOCUMENT as its parameter.
TEST_F(Workflow, BatchScanLoopPostsTheGateAfterEachPage) {
  ScanSettings.BatchScan = 1;
  ScanSettings.MediaHandlingByte = 1;
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  ScanSettings.ScanStartTime = frame.now;
  w.OnNewScanDocument();
  w.OnScanComplete();
  EXPECT_EQ(frame.posted.back(), (std::pair<uint32_t, uintptr_t>{WM_SCAN_BATCH_WAIT, WM_SCAN_NEW_DOCUMENT}));
  EXPECT_EQ(frame.scsi.calls.back(), "unload-wait");
  // A stop during the next scan: completion waits for the decision instead.
  frame.posted.clear();
  w.OnScanAcceptPage();
  w.OnNewScanDocument();
  // A stop during the next scan interrupts the batch, so its completion posts nothing and waits
  // for the decision.
  w.OnScanStop();
  EXPECT_TRUE(w.BatchInterrupted());
  frame.posted.clear();
  w.OnScanComplete();
  EXPECT_TRUE(frame.posted.empty());
  // Unchanged settings: no question, the loop goes on.
  w.OnScanAcceptPage();
  EXPECT_TRUE(frame.questions.empty());
  EXPECT_FALSE(w.BatchInterrupted());
  EXPECT_EQ(frame.posted.back(), (std::pair<uint32_t, uintptr_t>{WM_SCAN_BATCH_WAIT, WM_SCAN_NEW_DOCUMENT}));
}

// After a batch stop a setting changes while the decision waits; answering no to question 1254
// restores the snapshot's CustomWidth, but the output name, which the snapshot does not watch,
// keeps its advance.
TEST_F(Workflow, ChangedSettingsAfterABatchStopAreAskedAbout) {
  ScanSettings.BatchScan = 1;
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  w.OnNewScanDocument();
  w.OnScanStop();
  w.OnScanComplete();
  ScanSettings.CustomWidth = 1234;  // changed while the decision waited
  frame.yes = false;                // do not keep them
  w.OnScanAcceptPage();
  EXPECT_EQ(frame.questions, std::vector<int>{1254});
  EXPECT_EQ(ScanSettings.CustomWidth, ScanSettingsRecord().CustomWidth);
  EXPECT_EQ(OutName(), dir + "/Scan-0002.tif");  // the output name is not restored
}

// Type 80 selects the Kelvane family, which this host lacks, so StartScan and IsPaperPresent fail
// and each reports the absence once; LoadMedium reports nothing. Type 7 fails to start and
// calibrates to 0 without a further report.
TEST_F(Workflow, FamilyDispatch) {
  ScanSettings.ScannerType = 80;
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  EXPECT_FALSE(w.StartScan(nullptr));
  EXPECT_FALSE(w.IsPaperPresent());
  ASSERT_EQ(frame.absent.size(), 2u);
  EXPECT_NE(frame.absent[0].find("Kelvane"), std::string::npos);
  w.LoadMedium(true);  // nothing for this family
  ScanSettings.ScannerType = 7;
  EXPECT_FALSE(w.StartScan(nullptr));
  EXPECT_EQ(w.Calibrate(), 0);
  EXPECT_EQ(frame.absent.size(), 2u);
  ScanSettings.ScannerType = 0;
  // Under type 0 only staging reaches the SCSI family; transport reaches it only under type 1,
  // giving exactly the two recorded calls.
  w.OnApplyPaperStaging();
  w.OnApplyPaperTransport();  // type 1 only
  ScanSettings.ScannerType = 1;
  w.OnApplyPaperTransport();
  EXPECT_EQ(frame.scsi.calls, (std::vector<std::string>{"staging", "transport"}));
}

// Busy 1 sets bit 4 beside the decision state 2 and busy 0 clears it again; each call refreshes
// the scan page once.
TEST_F(Workflow, ScannerBusyTogglesTheMediumBit) {
  ScanWorkflow w(frame, orbtest::ProgramSettings());
  AppStatus.store(2);
  w.OnScannerBusy(1);
  EXPECT_EQ(AppStatus.load(), 2u | 4u);
  w.OnScannerBusy(0);
  EXPECT_EQ(AppStatus.load(), 2u);
  EXPECT_EQ(frame.pageRefreshes, 2);
}

// ------------------------------------------------------------------ settings snapshot

TEST(SettingsSnapshotTest, WatchedFieldsOnly) {
  // Each case changes one setting and states whether SettingsChanged must notice it: output name,
  // model code and sharpen level are not watched, and resolution text differing only in letter
  // case counts as unchanged. Restoring the snapshot must then leave nothing changed.
  struct Case {
    const char* what;
    void (*change)();
    bool changed;
  } cases[] = {
      {"custom width", [] { ScanSettings.CustomWidth += 1; }, true},
      {"gamma", [] { ScanSettings.GammaRed = 2.2f; }, true},
      {"output name", [] { SetTextField(ScanSettings.OutputFileName, "/elsewhere/x.tif"); }, false},
      {"resolution text case", [] { SetTextField(ScanSettings.ResolutionText, "100 DPI"); }, false},
      {"palette file", [] { SetTextField(ScanSettings.Palette16File, "/p/other.apt"); }, true},
      {"model code", [] { ScanSettings.ModelCode += 1; }, false},
      {"sharpen level", [] { SharpenSettings.Level += 1; }, false},
      {"sharpen enabled", [] { SharpenSettings.enabled ^= 1; }, true},
      {"threshold level", [] { BWThresholdSettings.FixedThreshhold += 1; }, true},
      {"editor enabled", [] { EditorSettings.enabled ^= 1; }, true},
  };
  for (const auto& c : cases) {
    // The four global records are saved per case and put back at its end, so cases do not leak
    // into each other.
    ScanSettingsRecord savedScan = ScanSettings;
    auto savedSharpen = SharpenSettings;
    auto savedThreshold = BWThresholdSettings;
    auto savedEditor = EditorSettings;
    // Lowercase text goes into the snapshot so the case's uppercase write is a case-only
    // difference.
    SetTextField(ScanSettings.ResolutionText, "100 dpi");
    SettingsSnapshot snap = TakeSettingsSnapshot(orbtest::ProgramSettings());
    c.change();
    EXPECT_EQ(SettingsChanged(orbtest::ProgramSettings(), snap), c.changed) << c.what;
    RestoreSettingsSnapshot(orbtest::ProgramSettings(), snap, false);
    EXPECT_FALSE(SettingsChanged(orbtest::ProgramSettings(), snap)) << c.what;
    ScanSettings = savedScan;
    SharpenSettings = savedSharpen;
    BWThresholdSettings = savedThreshold;
    EditorSettings = savedEditor;
  }
}

// ------------------------------------------------------------------ commands

TEST(FrameCommandsTest, ButtonsByCommandAndState) {
  struct Case {
    int command;
    uint32_t status;
    int32_t model;
    std::vector<int> pressed;
  } cases[] = {
      {32797, 0, 5, {32774}},   {32797, 1, 5, {}},         {32797, 2, 5, {32774}},
      {32798, 0, 5, {}},        {32798, 1, 5, {32774}},    {32799, 2, 5, {32775}},
      {32799, 0, 5, {}},        {32800, 2, 5, {32776}},    {40031, 0, 5, {1143}},
      {40031, 1, 5, {}},        {40032, 2, 5, {1142}},     {40038, 2, 5, {32775}},
      {40038, 0, 5, {32774}},   {40038, 2, 20, {32775, 32774}}, {40038, 0, 17, {32774}},
      {40038, 1, 20, {}},       {12345, 0, 5, {}},
  };
  // Maps command, status and model code to the buttons it presses; for command 40038 model 20 adds
  // a second button in status 2 but not in status 1.
  for (const auto& c : cases) {
    EXPECT_EQ(ButtonsPressedBy(c.command, c.status, c.model), c.pressed) << c.command << "/" << c.status;
  }
}

TEST(FrameCommandsTest, UpdateHandlersTable) {
  using namespace frame_cmds;
  // Every context is a copy of doc with one field changed, so each case differs from an ordinary
  // document in a single condition.
  CommandContext doc;
  doc.hasDocument = true;
  doc.workingState = 1;
  CommandContext scanDoc = doc;
  scanDoc.workingState = 0;
  CommandContext busy = doc;
  busy.status = 0x100;
  CommandContext scanning = doc;
  scanning.status = 1;
  CommandContext batch = doc;
  batch.batchMode = true;
  CommandContext none;
  CommandContext edited = doc;
  edited.edited = true;
  CommandContext mail = doc;
  mail.mailAvailable = true;
  struct Case {
    int command;
    const CommandContext* ctx;
    bool enabled;
  } cases[] = {
      {kFileClose, &doc, true},      {kFileClose, &scanDoc, false}, {kFileClose, &batch, false},
      {kFileClose, &busy, false},    {kFileClose, &scanning, false}, {kFileSave, &doc, false},
      {kFileSave, &edited, true},    {kSaveAs, &none, false},        {kSaveAs, &doc, true},
      {kFileOpen, &batch, false},    {kFileOpen, &none, true},       {kAppExit, &scanning, false},
      {kSendMail, &doc, false},      {kSendMail, &mail, true},       {kFilePrintSetup, &busy, false},
      {kSavePreset, &none, true},    {kFilePrint, &none, false},
  };
  for (const auto& c : cases) {
    auto ui = UpdateCommand(c.command, *c.ctx);
    ASSERT_TRUE(ui.has_value()) << c.command;
    EXPECT_EQ(ui->enabled, c.enabled) << c.command;
  }
  // Undo names the operation and ignores the busy bits.
  CommandContext crop = busy;
  crop.operationCode = 9;
  auto undo = UpdateCommand(kUndo, crop);
  EXPECT_TRUE(undo->enabled);
  EXPECT_EQ(undo->textId, 33043);
  undo = UpdateCommand(kUndo, doc);
  EXPECT_FALSE(undo->enabled);
  EXPECT_EQ(undo->textId, 33020);
  EXPECT_EQ(UndoLabelFor(99).stringId, 0);
  // The magnifier is refused for a thresholded black-and-white scan.
  CommandContext bw = scanDoc;
  bw.kind = 4;
  bw.thresholdBlocksMagnifier = true;
  bw.magnifierFlag = 1;
  auto mag = UpdateCommand(kMagnifier, bw);
  EXPECT_FALSE(mag->enabled);
  EXPECT_TRUE(mag->clearMagnifierFlag);
  EXPECT_FALSE(UpdateCommand(kMagnifier, none).has_value());
}

TEST(FrameCommandsTest, StopAcceptAndRejectAreOfferedOnlyInTheirScanState) {
  using namespace frame_cmds;
  // The state words are built with Bits so the cases use the same encoding as UpdateCommand.
  const uint32_t scanning = Bits(ScanState::Scanning), pending = Bits(ScanState::DecisionPending);
  const struct {
    uint32_t status;
    bool stop, decide;
  } cases[] = {
      {0, false, false},                                  // idle
      {scanning, true, false},                            // a scan runs
      {pending, false, true},                             // the scan waits for the decision
      {pending | Bits(StatusBit::Opening), false, false},  // busy meanwhile
      {Bits(StatusBit::MediumMoving), false, false},      // the medium moves, no scan
  };
  for (const auto& c : cases) {
    CommandContext ctx;
    ctx.status = c.status;
    ctx.hasDocument = true;
    EXPECT_EQ(UpdateCommand(kPressStop, ctx)->enabled, c.stop) << c.status;
    EXPECT_EQ(UpdateCommand(kPressAccept, ctx)->enabled, c.decide) << c.status;
    EXPECT_EQ(UpdateCommand(kPressReject, ctx)->enabled, c.decide) << c.status;
  }
}

TEST(FrameCommandsTest, MailGoesThroughTheDesktop) {
  // The path is one element of an argument vector, so its space needs no quoting. A nonzero exit
  // code counts as failure.
  EXPECT_EQ(MailCommand("/a b/c.tif"), (std::vector<std::string>{"xdg-email", "--attach", "/a b/c.tif"}));
  EXPECT_FALSE(MailFailed(0));
  EXPECT_TRUE(MailFailed(3));
  EXPECT_NE(DiskWritesSwitchText(true).find("DISABLED"), std::string::npos);
  EXPECT_NE(DisplaySwitchText(false).find("enabled"), std::string::npos);
  int avg[3] = {1, 2, 3}, mn[3] = {0, 0, 0}, mx[3] = {255, 255, 255};
  // The statistics text pads each average to three digits in fixed columns.
  EXPECT_NE(RgbStatisticsText(avg, mn, mx).find(" Avg:    001      002       003   \n"), std::string::npos);
}

// ------------------------------------------------------------------ paper-sensor poll

class FakeSensor : public PaperSensorPort {
 public:
  // Sensor port that records each call and returns its bytes in order, then nullopt once they run
  // out.
  bool SetPaperTransport(int mode) override {
    calls.push_back("transport " + std::to_string(mode));
    return true;
  }
  bool SwitchSensorDiagnostic(bool) override {
    calls.push_back("switch");
    return true;
  }
  std::optional<uint8_t> ReadSensorByte() override {
    calls.push_back("read");
    if (next >= bytes.size()) return std::nullopt;
    return bytes[next++];
  }
  std::vector<std::string> calls;
  std::vector<uint8_t> bytes;
  size_t next = 0;
};

TEST(PaperSensorPollTest, OneScanPerSheetAndNoWaitOnTheCaller) {
  FakeSensor port;
  // Per the comment, bytes with bit 0 or 1 set read as covered; the press comes on the first clear
  // byte after paper, and byte 4 alone must not press.
  port.bytes = {0, 1, 3, 2, 0, 0, 4};  // clear, covered x3, clear (press), clear, other bit
  PaperSensorPoll poll(port);
  // Toggle turns polling on by setting transport mode 1; the second Toggle sets mode 0 and Tick
  // then reports nothing.
  poll.Toggle();
  EXPECT_EQ(port.calls, std::vector<std::string>{"transport 1"});
  int presses = 0, pressTick = -1;
  int64_t now = 0;
  for (int tick = 0; tick < 14; ++tick, now += PaperSensorPoll::kTickMs) {
    if (poll.Tick(now, 0)) {
      ++presses;
      pressTick = tick;
    }
  }
  EXPECT_EQ(presses, 1);
  // Tick 9 fits one reading per two ticks, a switch and then a read: reads fall on ticks 1, 3, 5,
  // 7 and 9, and 9 reads the fifth byte.
  EXPECT_EQ(pressTick, 9);  // the read of the fifth byte, the first clear one after paper
  poll.Toggle();
  EXPECT_EQ(port.calls.back(), "transport 0");
  EXPECT_FALSE(poll.Tick(now, 0));
}

TEST(PaperSensorPollTest, ScannerLeftAloneWhileScanningMovingOrBusy) {
  // Status 1 (scanning), 4 (medium moving), 2 with 4, and the busy words 0x100 and 0x200 must each
  // leave the port untouched on every tick.
  for (uint32_t status : {1u, 4u, 2u | 4u, 0x100u, 0x200u}) {
    FakeSensor port;
    port.bytes = {1, 0};
    PaperSensorPoll poll(port);
    poll.Toggle();
    port.calls.clear();
    for (int tick = 0; tick < 6; ++tick) EXPECT_FALSE(poll.Tick(tick * 100, status));
    EXPECT_TRUE(port.calls.empty()) << status;
  }
  // A reading begun before a scan started is dropped, not finished.
  FakeSensor port;
  port.bytes = {0};
  PaperSensorPoll poll(port);
  poll.Toggle();
  // A reading begun at tick 0 is abandoned when the scan runs at 100, so 200 switches again
  // instead of reading.
  poll.Tick(0, 0);           // switch
  poll.Tick(100, 1);         // scan runs: nothing
  poll.Tick(200, 0);         // switch again
  EXPECT_EQ(port.calls, (std::vector<std::string>{"transport 1", "switch", "switch"}));
  // Too early for the result: not read yet.
  EXPECT_FALSE(poll.Tick(220, 0));
  EXPECT_EQ(port.calls.back(), "switch");
}

// A pending decision (status 2) does not block polling: covered then clear within four ticks gives
// a press, and the scanner button in status 2 maps to 32774.
TEST(PaperSensorPollTest, RescanWhileADecisionWaits) {
  FakeSensor port;
  port.bytes = {1, 0};
  PaperSensorPoll poll(port);
  poll.Toggle();
  bool pressed = false;
  for (int tick = 0; tick < 4; ++tick) pressed |= poll.Tick(tick * 100, 2);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(ButtonsPressedBy(frame_cmds::kScannerButton, 2, 5), std::vector<int>{32774});
}

// ------------------------------------------------------------------ undo

TEST(UndoTest, NeverDeletesTheUsersFileAndCarriesTheRegion) {
  // VersionViews keeps a view region per record, which undo may carry from the dropped version
  // back to the previous one.
  orb::VersionViews views;  // the view showing the image
  std::string tmpl = testing::TempDir() + "/undoXXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::string dir = tmpl;
  std::string user = dir + "/photo.tif", temp = dir + "/QelA.tif";
  std::ofstream(user) << "u";
  std::ofstream(temp) << "t";
  struct Case {
    uint32_t code;
    PixelRect expected;
  } cases[] = {
      {1, {70, 5, 90, 20}},                      // mirror: columns 10..29 of 100 become 70..89
      {2, {10, 5, 30, 20}},                      // invert: carried as it is
      {9, {0, 0, 99, 49}},                       // crop: the previous region stays
      {7, {0, 0, 99, 49}},
  };
  for (const auto& c : cases) {
    ImageState* first = NewImageState();
    first->sourcePath = user;
    first->width = 100;
    first->height = 50;
    views.Of(*first).region = {0, 0, 99, 49};
    ImageState* v = PushImageState(first);
    v->operationCode = c.code;
    views.Of(*v).region = {10, 5, 30, 20};
    v->file.NameRaw(temp);
    std::vector<std::string> deleted;
    // The deleter is a callback, so the test records paths instead of deleting; only the version's
    // own temp file may appear, never the user's source path.
    ImageState* back = UndoNewestVersion(v, [&](const std::string& p) { deleted.push_back(p); }, &views);
    ASSERT_EQ(back, first);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(deleted, std::vector<std::string>{temp}) << c.code;
    EXPECT_EQ(views.Of(*first).region.left, c.expected.left) << c.code;
    EXPECT_EQ(views.Of(*first).region.right, c.expected.right) << c.code;
    EXPECT_EQ(views.Of(*first).region.top, c.expected.top) << c.code;
    FreeImageChain(first);
  }
  // Nothing to undo.
  ImageState* only = NewImageState();
  // A lone record has nothing to undo: the result is null and the deleter, which fails the test if
  // called, is never run.
  EXPECT_EQ(UndoNewestVersion(only, [](const std::string&) { FAIL(); }, &views), nullptr);
  FreeImageChain(only);
  EXPECT_TRUE(FileExists(user));
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Undo carries a region only within the view it is handed, and only when that view shows
// the chain: another document's view gains nothing, and without a view nothing is carried.
TEST(UndoTest, AViewNotShowingTheChainGainsNothing) {
  orb::VersionViews other;  // the view of another document
  ImageState* elsewhere = NewImageState();
  elsewhere->width = 10;
  elsewhere->height = 10;
  other.Of(*elsewhere).region = {1, 2, 3, 4};
  // Runs once with another document's view and once with no view; neither may gain a region for
  // the undone chain, and the other view keeps its single entry unchanged.
  for (orb::VersionViews* handed : {&other, static_cast<orb::VersionViews*>(nullptr)}) {
    ImageState* first = NewImageState();
    first->width = 100;
    first->height = 50;
    ImageState* v = PushImageState(first);
    v->operationCode = 2;
    ImageState* back = UndoNewestVersion(v, [](const std::string&) {}, handed);
    ASSERT_EQ(back, first);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(other.Find(first), nullptr);
    EXPECT_EQ(other.Count(), 1u);
    FreeImageChain(first);
  }
  EXPECT_EQ(other.Find(elsewhere)->region.right, 3);
  FreeImageChain(elsewhere);
}

}  // namespace
