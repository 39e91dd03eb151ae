#include "app/ScanDecision.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/Display.h"
#include "common/Messages.h"
#include "engine/AppStatus.h"
#include "engine/ScanLog.h"
#include "platform/Files.h"
#include "tools/ToolDocumentHost.h"
#include "tools/transform/ScanTools.h"

namespace orb {
namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool FolderIsWritable(const std::string& folder) {
  return IsDirectory(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool SameTextNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
    if (a[i] == 0) return true;
  }
  return true;
}

}  // namespace

void ScanWorkflowHost::AppendScanLog(SettingsStore& settings, const std::string& path, int32_t width,
                                     int32_t height, int32_t dpi, uint8_t rejected, uint32_t kind,
                                     uint8_t edited, int64_t seconds) {
  ::AppendScanLog(settings.scanLogTotals, settings.misc, path, width, height, dpi, rejected, kind, edited, seconds);
}

void ScanWorkflowHost::DeleteFile(const std::string& path) { std::remove(path.c_str()); }

bool ScanWorkflowHost::DisplayPassRunning() { return orb::DisplayPassRunning(); }

void ScanWorkflowHost::AfterDisplayPasses(std::function<void()> command) {
  orb::AfterDisplayPasses(std::move(command));
}

uint32_t AcceptedFileFormat(const ScanSettingsRecord& settings, const ImageState& image) {
  return ChosenOutputFormat(settings, image.kind == IK_BW_SAVED_AS_4 ? IK_BW : image.kind);
}

ScanWorkflowHost::SplitOutcome SplitScanForAccept(const tools::ToolContext& tools, const std::string& scanPath) {
  using tools::SplitResult;
  using Outcome = ScanWorkflowHost::SplitOutcome;
  ImageState* image = tools.host.ActiveImage();
  if (!image) return Outcome::NotApplicable;
  const auto kind = image->kind == IK_BW_SAVED_AS_4 ? IK_BW : image->kind;
  switch (tools::SplitAcceptedScan(tools, scanPath, ChosenOutputFormat(tools.settings.scan, kind))) {
    case SplitResult::Split: return Outcome::Split;
    case SplitResult::NoImage: return Outcome::NotApplicable;
    case SplitResult::Cancelled:
    case SplitResult::NoRoom:
    case SplitResult::Failed: return Outcome::Kept;
  }
  return Outcome::Kept;
}

// ------------------------------------------------------------------ settings snapshot

SettingsSnapshot TakeSettingsSnapshot(const SettingsStore& from) {
  SettingsSnapshot s;
  s.scan = from.scan;
  s.sharpen = from.sharpen;
  s.gamma = from.toneCurve;
  s.brightCont = from.brightCont;
  s.bwPoint = from.bwPoint;
  s.noiseRemoval = from.noise;
  s.threshold = from.threshold;
  s.despeckle = from.despeckle;
  s.rotate = from.rotate90;
  s.palette = from.palette;
  s.editor = from.editor;
  s.indexer = from.indexer;
  return s;
}

bool SettingsChanged(const SettingsStore& now, const SettingsSnapshot& snap) {
  const ScanSettingsRecord& a = now.scan;
  const ScanSettingsRecord& b = snap.scan;
  if (a.WindowVendorOption != b.WindowVendorOption || a.StagingPosition != b.StagingPosition ||
      a.MediaHandlingByte != b.MediaHandlingByte || a.ResolutionIndex != b.ResolutionIndex)
    return true;
  if (!SameTextNoCase(a.ResolutionText, b.ResolutionText, sizeof a.ResolutionText)) return true;
  const int32_t ai[] = {a.SizeMode, a.PaperSizeIndex, a.Landscape, a.CustomWidth, a.CustomLength,
                        a.ColourMode, a.WhiteLevel, a.BlackLevel, a.ScanBrightness, a.ScanSpeed,
                        a.LeftOffsetMode};
  const int32_t bi[] = {b.SizeMode, b.PaperSizeIndex, b.Landscape, b.CustomWidth, b.CustomLength,
                        b.ColourMode, b.WhiteLevel, b.BlackLevel, b.ScanBrightness, b.ScanSpeed,
                        b.LeftOffsetMode};
  if (!std::equal(std::begin(ai), std::end(ai), std::begin(bi))) return true;
  if (a.GammaRed != b.GammaRed || a.GammaGreen != b.GammaGreen || a.GammaBlue != b.GammaBlue) return true;
  if (a.AutoPalette16 != b.AutoPalette16 || a.AutoPalette256 != b.AutoPalette256) return true;
  if (!SameTextNoCase(a.Palette16File, b.Palette16File, sizeof a.Palette16File) ||
      !SameTextNoCase(a.Palette256File, b.Palette256File, sizeof a.Palette256File))
    return true;
  if (a.FormatIndexRgb != b.FormatIndexRgb || a.FormatIndexPalette != b.FormatIndexPalette ||
      a.FormatIndexGrey != b.FormatIndexGrey || a.FormatIndexBilevel != b.FormatIndexBilevel ||
      a.UnloadMode != b.UnloadMode || a.RgbControl != b.RgbControl)
    return true;
  // Tool records count by their enable byte, the threshold record by every byte.
  if (now.sharpen.enabled != snap.sharpen.enabled || now.toneCurve.enabled != snap.gamma.enabled ||
      now.brightCont.enabled != snap.brightCont.enabled || now.bwPoint.enabled != snap.bwPoint.enabled ||
      now.noise.enabled != snap.noiseRemoval.enabled)
    return true;
  if (EncodeRecord(now.threshold) != EncodeRecord(snap.threshold)) return true;
  return now.despeckle.enabled != snap.despeckle.enabled || now.rotate90.enabled != snap.rotate.enabled ||
         now.palette.enabled != snap.palette.enabled || now.editor.enabled != snap.editor.enabled ||
         now.indexer.enabled != snap.indexer.enabled;
}

void RestoreSettingsSnapshot(SettingsStore& to, const SettingsSnapshot& snap, bool restoreOutputName) {
  ScanSettingsRecord& a = to.scan;
  const ScanSettingsRecord& b = snap.scan;
  a.WindowVendorOption = b.WindowVendorOption;
  a.StagingPosition = b.StagingPosition;
  a.MediaHandlingByte = b.MediaHandlingByte;
  a.ResolutionIndex = b.ResolutionIndex;
  std::memcpy(a.ResolutionText, b.ResolutionText, sizeof a.ResolutionText);
  a.SizeMode = b.SizeMode;
  a.PaperSizeIndex = b.PaperSizeIndex;
  a.Landscape = b.Landscape;
  a.CustomWidth = b.CustomWidth;
  a.CustomLength = b.CustomLength;
  a.ColourMode = b.ColourMode;
  a.WhiteLevel = b.WhiteLevel;
  a.BlackLevel = b.BlackLevel;
  a.ScanBrightness = b.ScanBrightness;
  a.ScanSpeed = b.ScanSpeed;
  a.LeftOffsetMode = b.LeftOffsetMode;
  a.GammaRed = b.GammaRed;
  a.GammaGreen = b.GammaGreen;
  a.GammaBlue = b.GammaBlue;
  a.AutoPalette16 = b.AutoPalette16;
  a.AutoPalette256 = b.AutoPalette256;
  std::memcpy(a.Palette16File, b.Palette16File, sizeof a.Palette16File);
  std::memcpy(a.Palette256File, b.Palette256File, sizeof a.Palette256File);
  a.FormatIndexRgb = b.FormatIndexRgb;
  a.FormatIndexPalette = b.FormatIndexPalette;
  a.FormatIndexGrey = b.FormatIndexGrey;
  a.FormatIndexBilevel = b.FormatIndexBilevel;
  a.UnloadMode = b.UnloadMode;
  a.RgbControl = b.RgbControl;
  if (restoreOutputName) std::memcpy(a.OutputFileName, b.OutputFileName, sizeof a.OutputFileName);
  to.sharpen = snap.sharpen;
  to.toneCurve = snap.gamma;
  to.brightCont = snap.brightCont;
  to.bwPoint = snap.bwPoint;
  to.noise = snap.noiseRemoval;
  to.threshold = snap.threshold;
  to.despeckle = snap.despeckle;
  to.rotate90 = snap.rotate;
  to.palette = snap.palette;
  to.editor = snap.editor;
  to.indexer = snap.indexer;
}

// ------------------------------------------------------------------ files of a version

std::vector<std::string> FilesOwnedBy(const ImageState* record, const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  if (!record) return out;
  // The palette file of a version a tool made (a conversion's ".apt.tmp") goes with it; the
  // scan's own palette file is the scan settings' and stays.
  const std::string none;
  const std::string& palette = record->prev ? record->paletteFilePath : none;
  for (const std::string* p : {&record->sourcePath, &record->file.RawPath(), &palette}) {
    if (p->empty()) continue;
    if (std::find(keep.begin(), keep.end(), *p) != keep.end()) continue;
    if (std::find(out.begin(), out.end(), *p) != out.end()) continue;
    bool older = false;
    for (const ImageState* o = record->prev; o && !older; o = o->prev)
      older = o->sourcePath == *p || o->file.RawPath() == *p || o->paletteFilePath == *p;
    if (!older) out.push_back(*p);
  }
  return out;
}

// ------------------------------------------------------------------ family dispatch

ScanWorkflow::ScanWorkflow(ScanWorkflowHost& host, SettingsStore& settings)
    : host_(host), settings_(settings), s_(settings.scan) {
  g_bBatchScanInterrupted = 0;
}

ScannerFamilyOps* ScanWorkflow::FamilyIfPresent() {
  if (s_.ScannerType == 0 || s_.ScannerType == 1) return host_.ScsiFamily();
  return s_.ScannerType == 80 ? host_.KelvaneFamily() : nullptr;
}

ScannerFamilyOps* ScanWorkflow::Family(const char* operation) {
  if (s_.ScannerType == 0 || s_.ScannerType == 1) {
    ScannerFamilyOps* f = host_.ScsiFamily();
    if (!f) host_.ReportAbsent(std::string("SCSI scanner family (") + operation + ")");
    return f;
  }
  if (s_.ScannerType == 80) {
    ScannerFamilyOps* f = host_.KelvaneFamily();
    if (!f) host_.ReportAbsent(std::string("Kelvane scanner family (") + operation + ")");
    return f;
  }
  return nullptr;
}

bool ScanWorkflow::StartScan(ImageState* image) {
  ScannerFamilyOps* f = Family("scan");
  return f ? f->StartScan(image) : false;
}
void ScanWorkflow::StopScan() {
  if (ScannerFamilyOps* f = Family("stop")) f->StopScan();
}
bool ScanWorkflow::IsPaperPresent() {
  ScannerFamilyOps* f = Family("paper sensor");
  return f ? f->IsPaperPresent() : false;
}
// Paper moves and paper settings belong to the SCSI family alone.
void ScanWorkflow::LoadMedium(bool wait) {
  if (s_.ScannerType == 0 || s_.ScannerType == 1) {
    if (ScannerFamilyOps* f = Family("load")) f->LoadMedium(wait);
  }
}
void ScanWorkflow::UnloadMedium(bool wait) {
  if (s_.ScannerType == 0 || s_.ScannerType == 1) {
    if (ScannerFamilyOps* f = Family("unload")) f->UnloadMedium(wait);
  }
}
int ScanWorkflow::AlignScanner() {
  ScannerFamilyOps* f = Family("alignment");
  return f ? f->AlignScanner() : 0;
}
int ScanWorkflow::ShowDiagnostics() {
  ScannerFamilyOps* f = Family("diagnostics");
  return f ? f->ShowDiagnostics() : 0;
}
int ScanWorkflow::Calibrate() {
  ScannerFamilyOps* f = Family("calibration");
  return f ? f->Calibrate() : 0;
}
void ScanWorkflow::OnApplyPaperStaging() {
  if (s_.ScannerType == 0 || s_.ScannerType == 1) {
    if (ScannerFamilyOps* f = Family("paper staging")) f->ApplyPaperStaging();
  }
}
void ScanWorkflow::OnApplyPaperTransport() {
  if (s_.ScannerType == 1) {
    if (ScannerFamilyOps* f = Family("paper transport")) f->ApplyPaperTransport();
  }
}

// ------------------------------------------------------------------ the scan document

DocHandle ScanWorkflow::ActivateScanDocument() {
  // The document this workflow opened for the scan first, then any document whose working
  // record has state 0. Each open document is looked at once: no document, no loop.
  std::vector<DocHandle> docs = host_.Documents();
  DocHandle found = nullptr;
  auto isScan = [&](DocHandle d) {
    ImageState* w = host_.WorkingRecord(d);
    return w && w->state == 0;
  };
  if (scanDoc_ && std::find(docs.begin(), docs.end(), scanDoc_) != docs.end() && isScan(scanDoc_)) {
    found = scanDoc_;
  } else {
    for (DocHandle d : docs) {
      if (isScan(d)) {
        found = d;
        break;
      }
    }
  }
  if (found && host_.ActiveDocument() != found) host_.ActivateDocument(found);
  return found;
}

ImageState* ScanWorkflow::DropLaterVersions(DocHandle doc, const std::vector<std::string>& keep) {
  ImageState* file = host_.FileRecord(doc);
  if (!file) return nullptr;
  host_.SetWorkingRecord(doc, file);
  while (file->next) {
    ImageState* last = GetLastImageState(file);
    for (const auto& f : FilesOwnedBy(last, keep)) host_.DeleteFile(f);
    FreeImageState(last);
  }
  return file;
}

// ------------------------------------------------------------------ the scan messages

bool ScanWorkflow::Waits(uint32_t msg) {
  if (host_.DisplayPassRunning()) {
    // The pass is asked to end; the command comes back through here afterwards.
    host_.AfterDisplayPasses([this, life = std::weak_ptr<const char>(life_), msg] {
      if (!life.expired()) host_.PostToFrame(msg);
    });
    return true;
  }
  if (handling_ == 0) return false;
  waiting_.push_back(msg);
  return true;
}

ScanWorkflow::Handling::~Handling() {
  if (--w_.handling_ != 0 || w_.waiting_.empty()) return;
  std::vector<uint32_t> again = std::move(w_.waiting_);
  w_.waiting_.clear();
  for (uint32_t msg : again) w_.host_.PostToFrame(msg);
}

void ScanWorkflow::OnScanBatchWait(uintptr_t next) {
  Handling handling(*this);
  // A scanner that cannot be reached has said so; "no paper" would be wrong.
  ScannerFamilyOps* family = FamilyIfPresent();
  if (family && !family->EnsureConnected()) {
    if (next != WM_SCAN_DISCARD_RESTART) {
      SetScanState(ScanState::Idle);
      host_.RefreshScanPage();
    }
    return;
  }
  if (!s_.BatchScan) {
    if (next == WM_SCAN_DISCARD_RESTART) LoadMedium(true);
    // "No paper" only when the scanner said so; a query it left unanswered has been said
    // by the family.
    const PaperSensed paper = family        ? family->SensePaper()
                              : IsPaperPresent() ? PaperSensed::Present
                                                 : PaperSensed::Absent;
    if (paper == PaperSensed::Present) {
      host_.PostToFrame(static_cast<uint32_t>(next));
    } else {
      if (paper == PaperSensed::Absent) host_.ShowMessage(frame_strings::kNoPaper);
      if (next != WM_SCAN_DISCARD_RESTART) {
        SetScanState(ScanState::Idle);
        host_.RefreshScanPage();
      }
    }
    return;
  }
  const BatchWaitResult result = host_.RunBatchWaitDialog();
  const bool pending = CurrentScanState() == ScanState::DecisionPending;
  switch (result) {
    case BatchWaitResult::Paper:
      if (!pending) {
        host_.PostToFrame(WM_SCAN_NEW_DOCUMENT);
      } else if (g_bBatchScanInterrupted) {
        if (next == WM_SCAN_DISCARD_RESTART) {
          LoadMedium(true);
          host_.PostToFrame(WM_SCAN_DISCARD_RESTART);
          g_bBatchScanInterrupted = 0;
        }
      } else {
        Decide(true);
      }
      break;
    case BatchWaitResult::Cancelled:
      host_.ToggleBatchScan();
      if (pending) Decide(true);
      host_.RefreshScanPage();
      break;
    case BatchWaitResult::Stop:
      stopRequested_ = true;
      g_bBatchScanInterrupted = 1;
      snapshot_ = TakeSettingsSnapshot(settings_);
      host_.RefreshScanPage();
      break;
  }
}

void ScanWorkflow::OnNewScanDocument() {
  if (Waits(WM_SCAN_NEW_DOCUMENT)) return;
  Handling handling(*this);
  NewScanDocument();
}

void ScanWorkflow::NewScanDocument() {
  const std::string out = TextField(s_.OutputFileName);
  auto stop = [&](int message) {
    host_.ShowMessage(message);
    // A rescan whose old document is gone has nothing left to decide on.
    if (CurrentScanState() == ScanState::DecisionPending && !ActivateScanDocument()) SetScanState(ScanState::Idle);
    // A batch run's page may still show the run going on.
    host_.RefreshScanPage();
  };
  if (!FolderIsWritable(FolderOf(out))) return stop(frame_strings::kBadFolder);
  // Scanning into a folder's name would fail at the end of the scan or, worse, be taken for
  // a file; the scan does not start.
  if (out.empty() || IsDirectory(out)) return stop(frame_strings::kNameIsFolder);
  // Whether an existing file may be replaced is asked before anything changes: while the
  // question waits the frame still shows what it showed, and No leaves it so.
  if (ScannerFamilyOps* f = FamilyIfPresent(); f && !f->MayReplaceOutputs()) {
    // A rescan whose old document is gone has nothing left to decide on.
    if (CurrentScanState() != ScanState::DecisionPending || !ActivateScanDocument()) SetScanState(ScanState::Idle);
    host_.RefreshScanPage();
    return;
  }

  SetScanState(ScanState::Scanning);
  host_.HoldMessages(true);
  DocHandle doc = host_.OpenNewDocument();
  stopRequested_ = false;
  bool started = false;
  if (doc) {
    scanDoc_ = doc;
    started = StartScan(host_.WorkingRecord(doc));
    if (!started) {
      SetStatus(StatusBit::ProgramClose);
      host_.CloseDocument(doc);
      scanDoc_ = nullptr;
    }
  }
  if (!started) AppStatus.store(0);
  host_.HoldMessages(false);
  host_.RefreshToolPages();
  host_.RefreshScanPage();
  host_.RefreshViewAndThumbnails();
  if (DocHandle active = host_.ActiveDocument()) {
    host_.UpdateTitle(active);
    host_.CentreMagnifier(active);
  }
}

void ScanWorkflow::OnScanStop() {
  stopRequested_ = true;
  if (s_.BatchScan) {
    g_bBatchScanInterrupted = 1;
    // The settings as they are now are what the next decision compares against.
    snapshot_ = TakeSettingsSnapshot(settings_);
  }
  // Between the pages of a batch run no scan runs: a stop sent to the scanner then would be
  // left for the next scan.
  if (CurrentScanState() == ScanState::Scanning) StopScan();
}

void ScanWorkflow::OnScanComplete(uintptr_t outcome) {
  Handling handling(*this);
  // The scan's own document, whichever document the user made active meanwhile.
  DocHandle doc = ActivateScanDocument();
  s_.ScanStartTime = host_.NowSeconds() - s_.ScanStartTime;
  if (doc && outcome == kScanCompleteNotWritten) {
    // Nothing to accept: the file is not there. What arrived stays in the document, which
    // says what happened and can still be saved elsewhere; the name counter stays.
    SetScanState(ScanState::Idle);
    host_.ShowScanNotWritten(doc);
    host_.UpdateTitle(doc);
    host_.RefreshScanPage();
    host_.RefreshViewAndThumbnails();
    return;
  }
  if (!doc) {
    SetScanState(ScanState::Idle);
    host_.RefreshScanPage();
    return;
  }
  SetScanState(ScanState::DecisionPending);
  host_.UpdateTitle(doc);
  host_.RefreshScanPage();
  if (s_.PaperEndDetection == 1 && s_.MediaHandlingByte == 0) LoadMedium(false);
  host_.RefreshViewAndThumbnails();
  host_.RefreshToolPages();
  if (settings_.palette.enabled && !host_.PaletteOptionChecked()) {
    if (!host_.ConvertToPalette()) host_.ReportAbsent("palette conversion tool");
    host_.RefreshToolControls();
  }
  if (settings_.rotate90.enabled && !host_.RotateImageFile()) host_.ReportAbsent("rotate tool");
  if (s_.BatchScan && !stopRequested_) {
    if (s_.MediaHandlingByte == 1) UnloadMedium(true);
    host_.PostToFrame(WM_SCAN_BATCH_WAIT, WM_SCAN_NEW_DOCUMENT);
  }
}

void ScanWorkflow::OnScanDiscardRestart() {
  if (Waits(WM_SCAN_DISCARD_RESTART)) return;
  Handling handling(*this);
  DocHandle doc = ActivateScanDocument();
  if (doc) {
    ImageState* file = DropLaterVersions(doc, {});
    for (const auto& f : FilesOwnedBy(file)) host_.DeleteFile(f);
    SetStatus(StatusBit::ProgramClose);
    host_.CloseDocument(doc);
    ClearStatus(StatusBit::ProgramClose);
    scanDoc_ = nullptr;
  }
  const std::string out = TextField(s_.OutputFileName);
  if (!out.empty() && !IsDirectory(out)) host_.DeleteFile(out);
  NewScanDocument();
}

void ScanWorkflow::OnScanAcceptPage() {
  if (Waits(WM_SCAN_ACCEPT_PAGE)) return;
  Handling handling(*this);
  Decide(true);
}

void ScanWorkflow::OnScanRejectPage() {
  if (Waits(WM_SCAN_REJECT_PAGE)) return;
  Handling handling(*this);
  Decide(false);
}

void ScanWorkflow::Decide(bool accept) {
  // Only a finished scan waits for a decision (a failed one never does).
  if (CurrentScanState() != ScanState::DecisionPending) return;
  DocHandle doc = ActivateScanDocument();
  if (!doc) {
    // Nothing waits for a decision any more.
    SetScanState(ScanState::Idle);
    host_.RefreshScanPage();
    return;
  }
  ImageState* work = host_.WorkingRecord(doc);
  ImageState* file = host_.FileRecord(doc);
  const bool edited = (work && work->edited) || (file && file->next);
  const std::string out = TextField(s_.OutputFileName);
  // The log entry describes the scan as it waited for the decision; it is written once the
  // decision goes through, so that a decision that has to wait (a failed save or split)
  // is not logged twice.
  std::function<void()> logEntry = [] {};
  if (work) {
    logEntry = [this, path = work->sourcePath.empty() ? out : work->sourcePath, w = work->width, h = work->height,
                dpi = work->xDpi, kind = work->kind, accept, edited, seconds = s_.ScanStartTime] {
      host_.AppendScanLog(settings_, path, w, h, dpi, accept ? 0 : 1, kind, edited ? 1 : 0, seconds);
    };
  }

  bool split = false;
  if (accept) {
    if (work && work->state == 0 && s_.PaperEndDetection == 1 && settings_.split.enabled) {
      switch (host_.SplitIntoTwoPages(out)) {
        case ScanWorkflowHost::SplitOutcome::Split: split = true; break;
        // The scan stays as it was, waiting for the decision: the user may make room, turn
        // the split off or reject it. Nothing is accepted that was not written.
        case ScanWorkflowHost::SplitOutcome::Kept: return;
        case ScanWorkflowHost::SplitOutcome::Absent: host_.ReportAbsent("two-page split tool"); break;
        case ScanWorkflowHost::SplitOutcome::NotApplicable: break;
      }
    }
    if (!split && edited && !host_.SaveDocument(doc, out)) return;  // stays pending
  }
  logEntry();

  // The scanned output is the user's file now (accept) or goes (reject); later versions
  // never take it with them.
  std::vector<std::string> keep = {out};
  if (file) keep.push_back(file->sourcePath);
  file = DropLaterVersions(doc, keep);
  if (file && !file->file.RawPath().empty() && file->file.RawPath() != out && file->file.RawPath() != file->sourcePath)
    host_.DeleteFile(file->file.RawPath());

  if (accept) {
    std::string next = host_.NextFileName(out);
    if (split) next = host_.NextFileName(next);
    SetTextField(s_.OutputFileName, next);  // a name too long for the field keeps the old one
    host_.CloseDocument(doc);
  } else {
    SetStatus(StatusBit::ProgramClose);
    host_.CloseDocument(doc);
    ClearStatus(StatusBit::ProgramClose);
    if (!out.empty() && !IsDirectory(out)) host_.DeleteFile(out);
  }
  scanDoc_ = nullptr;
  SetScanState(ScanState::Idle);
  // A batch run that goes on by itself keeps the page's look of a running scan until its
  // next page starts (or the wait for paper ends otherwise): nothing flickers to "Scan".
  if (!s_.BatchScan || g_bBatchScanInterrupted) host_.RefreshScanPage();

  if (s_.BatchScan) {
    if (g_bBatchScanInterrupted) {
      g_bBatchScanInterrupted = 0;
      if (SettingsChanged(settings_, snapshot_) && !host_.AskYesNo(frame_strings::kKeepChangedSettings)) {
        RestoreSettingsSnapshot(settings_, snapshot_, false);
        host_.RefreshScanPage();
        host_.RefreshToolControls();
      }
    }
    host_.PostToFrame(WM_SCAN_BATCH_WAIT, WM_SCAN_NEW_DOCUMENT);
  } else if (s_.PaperEndDetection == 0) {
    if (s_.MediaHandlingByte == 0) LoadMedium(true);
    else if (s_.MediaHandlingByte == 1) UnloadMedium(true);
  }
}

void ScanWorkflow::OnScannerBusy(uintptr_t busy) {
  PutStatus(StatusBit::MediumMoving, busy != 0);
  host_.ValidateCustomArea();
  host_.RefreshScanPage();
}

}  // namespace orb
