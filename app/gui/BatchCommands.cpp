#include "app/gui/BatchCommands.h"
#include "app/gui/EngineHostGui.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/docview.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/mdi.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/ViewGeometry.h"
#include "app/batch/BatchFile.h"
#include "tools/outside/OutsidePrograms.h"
#include "app/gui/OrbalonDoc.h"
#include "app/gui/Shutdown.h"
#include "app/gui/batch/BatchFileSetupDlg.h"
#include "scheduler/ScheduleCheck.h"
#include "common/AppGlobals.h"
#include "common/Messages.h"
#include "common/ResourceIds.h"
#include "common/gui/AppMessage.h"
#include "common/gui/Resources.h"
#include "engine/AppStatus.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "engine/SharedRoutines.h"
#include "platform/Files.h"
#include "scanning/gui/ScanToolsPropPage.h"

namespace orb::gui {
namespace {

BatchCommands* g_commands = nullptr;

wxString Title() { return wxString::FromUTF8(g_szAppTitle.empty() ? std::string("Orbalon") : g_szAppTitle); }

constexpr int kMsgNotAFile = 35231;  // "%s"

// A batch file that is a pipe or a device is never read (it would hold the program in its
// open or grow it without end): its run finds no file, and the user is told why.
void TellIfNotARegularFile(wxWindow* parent, const std::string& batchFile) {
  orb::ReadRefusal why = orb::ReadRefusal::None;
  const int fd = orb::OpenForReading(batchFile, O_RDONLY, &why);
  if (fd >= 0) ::close(fd);
  if (why != orb::ReadRefusal::NotRegular) return;
  const wxString text = wxString::Format(Str(kMsgNotAFile), wxString::FromUTF8(batchFile));
  std::fprintf(stderr, "orbalon: %s\n", static_cast<const char*>(text.utf8_str()));
  std::fflush(stderr);
  wxMessageBox(text, Title(), wxOK | wxICON_ERROR, parent);
}

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

// The program sets this bit while it closes a document itself.
struct ProgramClose {
  ProgramClose() { orb::SetStatus(orb::StatusBit::ProgramClose); }
  ~ProgramClose() { orb::ClearStatus(orb::StatusBit::ProgramClose); }
};

// The pass's lines into the document's view as they are written.
class Drawing final : public tools::IApplyProgress {
 public:
  explicit Drawing(COrbalonDoc* doc) : doc_(doc) {}
  ~Drawing() override {
    if (!display_) return;
    display_->DrawIncomingBand(orb::IDisplaySink::kStepEnd, nullptr, 0);
    display_->EndProgressiveDisplay();
  }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;
  void Begin(ImageState* made) override {
    if (!doc_ || !made) return;
    doc_->Image().SetWorking(made);  // the view paints the version that grows
    // Named from the start: the screen may show the document only while its lines come.
    doc_->UpdateTitle();
    display_ = orb::Host().display;
    if (!display_) return;
    display_->BeginProgressiveDisplay(made);
    display_->DrawIncomingBand(orb::IDisplaySink::kStepStart, nullptr, 0);
  }
  void Lines(const uint8_t* lines, int32_t count) override {
    if (display_) display_->DrawIncomingBand(orb::IDisplaySink::kStepBand, lines, count);
  }
  void Step(int) override {}

 private:
  COrbalonDoc* doc_;
  orb::IDisplaySink* display_ = nullptr;
};

// What a pass over a document's image reports to: its lines drawn into the document's view.
tools::ApplyProgressFactory DrawInto(COrbalonDoc* doc) {
  return [doc](int, int) { return std::make_unique<Drawing>(doc); };
}

// A document just opened lets its window settle: its view refits the picture once the
// window has its size, reading the image's file again, and that read must be over before a
// pass reads the same file (the two would share the version's one open descriptor).
void Settle(COrbalonDoc* doc) {
  COrbalonView* v = doc ? doc->View() : nullptr;
  if (!v) return;
  if (wxWindow* frame = v->GetFrame()) frame->Layout();
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
  if (wxTheApp) wxTheApp->ProcessPendingEvents();
}

}  // namespace

// The two answers of an inspection batch, over the main window while an image is held.
class BatchCommands::HoldBar : public wxFrame {
 public:
  HoldBar(wxWindow* parent, BatchCommands* owner)
      : wxFrame(parent, wxID_ANY, Str(kStrHoldCaption), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT | wxSTAY_ON_TOP) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    place_ = new wxStaticText(this, wxID_ANY, "");
    sizer->Add(place_, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Ids of their own: the document commands' Save would otherwise grey the button while
    // the document counts as unchanged.
    auto* save = new wxButton(this, kSaveButton, Str(kStrHoldSave));
    auto* discard = new wxButton(this, kDiscardButton, Str(kStrHoldDiscard));
    buttons->Add(save, 0, wxALL, 8);
    buttons->Add(discard, 0, wxALL, 8);
    sizer->Add(buttons);
    SetSizerAndFit(sizer);
    save->Bind(wxEVT_BUTTON, [owner](wxCommandEvent&) { owner->SaveHeld(); });
    discard->Bind(wxEVT_BUTTON, [owner](wxCommandEvent&) { owner->DiscardHeld(); });
  }
  // Names the held image and its place in the batch, in the caption and in the bar itself
  // (a desktop without a window manager shows no caption).
  void ShowPlace(const wxString& text) {
    SetTitle(Str(kStrHoldCaption) + " - " + text);
    place_->SetLabel(text);
    GetSizer()->SetSizeHints(this);
    Fit();
  }
  static constexpr int kSaveButton = wxID_HIGHEST + 40;
  static constexpr int kDiscardButton = wxID_HIGHEST + 41;

 private:
  wxStaticText* place_ = nullptr;
};

// What a batch file's run came to, over the main window until the user closes it; it
// waits for nobody, so the program goes on with the next batch file or the user's work.
class BatchCommands::EndNoteDialog : public wxDialog {
 public:
  explicit EndNoteDialog(wxWindow* parent)
      : wxDialog(parent, wxID_ANY, Str(kStrRunEndedTitle), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    text_ = new wxStaticText(this, wxID_ANY, "");
    sizer->Add(text_, 0, wxALL, 12);
    auto* ok = new wxButton(this, wxID_OK);
    sizer->Add(ok, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizer(sizer);
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });
  }
  void Say(const wxString& text) {
    text_->SetLabel(text);
    text_->Wrap(560);
    GetSizer()->SetSizeHints(this);
    Fit();
    CentreOnParent();
    Show();
    Raise();
  }

 private:
  wxStaticText* text_ = nullptr;
};

// An automatic batch shows each file in a new document while the engine works on it: the
// pass over the lines draws the result into the view as it is written (the way a scan
// draws), a conversion or turn after it is drawn whole, and the document closes when the
// file is done (which posts the next file).
//
// A run of small files goes faster than a screen can show: the documents then reach the
// screen at the toolkit's pace, a few dozen a second, and a file that takes longer than
// that is always painted whole before its window closes.
class BatchCommands::DocumentView final : public batch::IBatchView {
 public:
  DocumentView(wxDocManager* docs, BatchScreen& screen) : docs_(docs), screen_(screen) {}
  ~DocumentView() override {
    if (doc_) Close();
  }
  DocumentView(const DocumentView&) = delete;
  DocumentView& operator=(const DocumentView&) = delete;

  ImageState* Open(const std::string&) override {
    doc_ = dynamic_cast<COrbalonDoc*>(docs_->CreateDocument(wxString(), wxDOC_NEW));
    if (doc_ && !doc_->FileImage()) Close();
    if (COrbalonView* v = doc_ ? doc_->View() : nullptr) GiveViewItsSize(v->GetFrame());
    return doc_ ? doc_->FileImage() : nullptr;
  }
  tools::ApplyProgressFactory Progress() override { return DrawInto(doc_); }
  void Show(ImageState* working, bool drawn) override {
    if (!doc_) return;
    doc_->Image().SetWorking(working);
    doc_->UpdateTitle();
    if (!drawn) {
      COrbalonViewHint hint(orb::kHintWholeImage);
      doc_->UpdateAllViews(nullptr, &hint);
    }
    // Painted now when the run's last paint is a screen's turn old: a file that took that
    // long is seen whole, and a run of small ones costs no paint each. The toolkit lays
    // the window out first (its tab has a new name), and may paint it whole meanwhile.
    if (screen_.paints.Due(PumpCadence::Clock::now(), [] { return false; })) {
      if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
      if (COrbalonView* v = doc_ ? doc_->View() : nullptr; v && v->Canvas()) v->Canvas()->Update();
      screen_.paints.Ran(PumpCadence::Clock::now());
    }
  }
  void Close() override {
    if (!doc_) return;
    COrbalonDoc* doc = doc_;
    doc_ = nullptr;
    if (COrbalonView* v = doc->View()) KeepPageMargin(v->GetFrame());
    doc->Image().SetWorking(doc->FileImage());
    // The run's busy mark would make the view refuse to close (and count as Esc).
    const bool opening = orb::HasStatus(orb::StatusBit::Opening);
    if (opening) orb::ClearStatus(orb::StatusBit::Opening);
    {
      ProgramClose closing;
      doc->SetDiscardChanges(true);
      closed_ = docs_->CloseDocument(doc, true);
    }
    if (opening) orb::SetStatus(orb::StatusBit::Opening);
  }
  // A document was closed, and its closing posted the next file.
  bool Closed() const { return closed_; }
  // An end signal came (caught, or already being handled): the run goes no further.
  bool Stopping() override { return SessionEnding() || ShutdownSignalled(); }

 private:
  static constexpr std::chrono::milliseconds kSizeWithin{2000};

  // The view must have its size before the first lines are fitted into it. The toolkit
  // gives a new window its size only when it next runs, and not always then. The page is
  // the main window's client area less the tabs, which is known from the run's last window:
  // the size is given at once, and follows the main window when the user resized it between
  // two files. The run's first window waits for the toolkit.
  void GiveViewItsSize(wxWindow* frame) {
    if (!frame) return;
    born_ = frame->GetSize();
    if (const wxWindow* client = ClientOf(frame); client && screen_.pageMargin) {
      frame->SetSize(client->GetSize() - *screen_.pageMargin);
      frame->Layout();
      return;
    }
    frame->Layout();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop) return;
    // Waited for once a run: a main window that gives its pages no size (one never shown)
    // must not cost the wait for every file.
    const auto wait = screen_.waitedForSize ? std::chrono::milliseconds(0) : kSizeWithin;
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    screen_.waitedForSize = true;
    loop->YieldFor(wxEVT_CATEGORY_UI);
    while (frame->GetSize() == born_ && std::chrono::steady_clock::now() < giveUp) {
      wxMilliSleep(1);
      loop->YieldFor(wxEVT_CATEGORY_UI);
    }
  }
  // What the main window's client area has beyond the page (its tabs), once the toolkit
  // gave the page its size.
  void KeepPageMargin(wxWindow* frame) {
    const wxWindow* client = frame ? ClientOf(frame) : nullptr;
    if (client && frame->GetSize() != born_) screen_.pageMargin = client->GetSize() - frame->GetSize();
  }
  static const wxWindow* ClientOf(wxWindow* frame) {
    auto* child = wxDynamicCast(frame, wxMDIChildFrame);
    wxMDIParentFrame* parent = child ? child->GetMDIParent() : nullptr;
    return parent ? parent->GetClientWindow() : nullptr;
  }

  wxDocManager* docs_;
  BatchScreen& screen_;
  COrbalonDoc* doc_ = nullptr;
  wxSize born_;
  bool closed_ = false;
};

// Tries a waiting handed-over batch again while the program is not free.
class BatchCommands::RetryTimer : public wxTimer {
 public:
  explicit RetryTimer(BatchCommands* owner) : owner_(owner) {}
  void Notify() override { owner_->StartHandedOver(); }

 private:
  BatchCommands* owner_;
};

BatchCommands::BatchCommands(wxFrame* frame, wxDocManager* docs, SettingsStore& settings)
    : frame_(frame), settings_(settings), docs_(docs), retry_(std::make_unique<RetryTimer>(this)) {
  frame_->Bind(orbEVT_APP_MESSAGE, [this](OrbMessageEvent& e) {
    if (e.Message() != WM_RUN_BATCH_FILE) {
      e.Skip();
      return;
    }
    OnRunBatchFile();
    e.SetResult(0);
  });
  for (int c : {kCmdProcessFiles, kCmdNewBatchFile, kCmdOpenBatchFile, kCmdStartScheduler, kCmdBatchNext}) {
    frame_->Bind(wxEVT_MENU, [this, c](wxCommandEvent&) { OnCommand(c); }, res::WxCommandId(c));
  }
  frame_->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
    // Process files only without an open image; the batch file commands outside batch mode.
    const int c = res::CommandFromWx(e.GetId());
    if (c == kCmdProcessFiles) e.Enable(docs_->GetDocumentsVector().empty() && !g_bBatchMode.load());
    else e.Enable(!g_bBatchMode.load());
  }, res::WxCommandId(kCmdProcessFiles), res::WxCommandId(kCmdStartScheduler));
}

// The hold bar is a child of the frame, which destroys it.
BatchCommands::~BatchCommands() = default;

void BatchCommands::OnCommand(int command) {
  switch (command) {
    case kCmdProcessFiles: ProcessFilesCommand(); break;
    case kCmdNewBatchFile: {
      CBatchFileSetupDlg dlg(frame_, settings_, "");
      dlg.ShowModal();
      break;
    }
    case kCmdOpenBatchFile: OpenBatchFileCommand(); break;
    case kCmdStartScheduler: StartScheduler(); break;
    case kCmdBatchNext: BatchNext(); break;
    default: break;
  }
}

void BatchCommands::RefreshScanPage() {
  if (CScanToolsPropPage* page = CScanToolsPropPage::Current()) page->OnSetActive();
}

void BatchCommands::PostNext() { orb::PostAppMessage(HandleOf(frame_), WM_RUN_BATCH_FILE); }

void BatchCommands::OnRunBatchFile() {
  // The session is ending, or an end signal came and waits to be handled: no file is
  // opened under the closing frame, and the log says where the run stopped.
  if (SessionEnding() || ShutdownSignalled()) {
    if (run_.Active() && !holding_ && !stopLogged_) {
      stopLogged_ = true;
      batch::LogRunStopped(batch::RunReading(outputs_, run_.Current()), run_.Counter() + 1);
    }
    return;
  }
  if (holding_) {
    if (HeldStillOpen()) return;
    held_ = nullptr;  // the user closed it: the batch goes on
    holding_ = false;
    if (bar_) bar_->Hide();
  }
  if (!run_.Active()) {
    // The command line's batch file.
    if (!g_bBatchMode.load() || g_szBatchFile.empty()) return;
    run_.StartSingle(g_szBatchFile);
    scheduled_ = false;
    BatchNext();
    return;
  }
  const std::string batchFile = run_.Current();
  const int index = run_.TakeNextIndex();
  const batch::BatchReading& reading = batch::RunReading(outputs_, batchFile);
  const batch::EngineGeneral general = batch::ReadEngineGeneral(reading);
  scheduled_ = general.scheduled;
  // A batch another user could have written or put in place would run as this user, with
  // its deletions and its output folder: by its run date it runs only when it is ours.
  if (scheduled_ && index == 0) {
    if (const std::string why = scheduler::UntrustedBecause(batchFile); !why.empty()) {
      RefuseUntrusted(batchFile, why);
      return;
    }
  }
  const std::optional<std::string> source = batch::ReadFileEntry(reading, index);
  if (!source) {
    ReportEnd(batchFile);
    BatchNext();
    return;
  }
  // From here on a file of a scheduled batch may change: the scheduler must know.
  if (scheduled_) batch::MarkScheduledEntry(g_szDataFolder, batchFile, index);
  if (general.hold) {
    Hold(*source, index);
    return;
  }
  if (wxStatusBar* bar = frame_->GetStatusBar()) {
    bar->SetStatusText(wxString::Format(Str(kStrProcessingFile), wxString::FromUTF8(*source)), 0);
  }
  CancelFlag = 0;
  orb::SetStatus(orb::StatusBit::Opening);
  bool posted = false;
  {
    DocumentView view(docs_, screen_);
    const batch::EntryReport r = batch::RunBatchStep(batchFile, index, settings_, &view, &outputs_);
    if (r.outcome == batch::EntryOutcome::Stopped) stopLogged_ = true;
    Count(r);
    posted = view.Closed();
  }
  orb::ClearStatus(orb::StatusBit::Opening);
  CancelFlag = 0;  // Esc moves on to the next file
  if (wxStatusBar* bar = frame_->GetStatusBar()) bar->SetStatusText("", 0);
  // The document's closing posted the next file; without a document this does.
  if (!posted) PostNext();
}

void BatchCommands::Hold(const std::string& source, int index) {
  // Checked first, so that an unreadable file costs no document window.
  ImageState* probe = batch::OpenBatchSource(source, nullptr);
  batch::EntryReport unreadable;
  unreadable.outcome = batch::EntryOutcome::Unreadable;
  unreadable.cause = batch::FailCause::Unreadable;
  if (!probe) {
    Count(unreadable);
    PostNext();
    return;
  }
  FreeImageChain(probe);
  auto* doc = dynamic_cast<COrbalonDoc*>(docs_->CreateDocument(wxString::FromUTF8(source), wxDOC_SILENT));
  if (!doc || !doc->WorkingImage()) {
    Count(unreadable);  // the program's Open said why
    PostNext();
    return;
  }
  // Shown as it is made, as the automatic batch and the tool pages show theirs: while the
  // pass draws, a change of the window's size refits its drawing instead of reading the
  // source again under the pass.
  Settle(doc);
  const batch::RecipeResult r =
      batch::ApplyRecipe(doc->WorkingImage(), batch::ReadRecipe(batch::RunReading(outputs_, run_.Current())), settings_, nullptr, DrawInto(doc));
  CancelFlag = 0;
  if (r.cancelled) {
    batch::EntryReport failed;
    failed.outcome = r.error ? batch::EntryOutcome::Failed : batch::EntryOutcome::Cancelled;
    if (r.error) failed.cause = r.noRoom ? batch::FailCause::DiskFull : batch::FailCause::NotWritten;
    Count(failed);
    ProgramClose closing;
    doc->SetDiscardChanges(true);
    docs_->CloseDocument(doc, true);  // its closing posts the next file
    return;
  }
  doc->Image().SetWorking(r.working);
  if (r.working != r.drawn) {
    COrbalonViewHint hint(orb::kHintWholeImage);
    doc->UpdateAllViews(nullptr, &hint);
  }
  doc->UpdateTitle();
  held_ = doc;
  holding_ = true;
  if (!bar_) {
    bar_ = new HoldBar(frame_, this);
    // The answers stay above the main window whenever it comes to the front.
    frame_->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
      e.Skip();
      if (bar_ && bar_->IsShown()) bar_->Raise();
    });
  }
  bar_->ShowPlace(wxString::Format(Str(kStrHoldPlace),
                                   wxString::FromUTF8(std::filesystem::path(source).filename().string()), index + 1,
                                   tally_.total));
  // At the top right of the main window's client area, clear of the image's middle.
  const wxRect area(frame_->ClientToScreen(wxPoint(0, 0)), frame_->GetClientSize());
  bar_->Move(area.GetRight() - bar_->GetSize().x - 16, area.GetTop() + 16);
  bar_->Show();
  bar_->Raise();
}

void BatchCommands::Count(const batch::EntryReport& r) {
  switch (r.outcome) {
    case batch::EntryOutcome::SavedOver:
    case batch::EntryOutcome::SavedAs:
      if (r.damaged) {
        ++tally_.damaged;
        return;
      }
      ++tally_.done;
      if (r.sourceDeleted) ++tally_.deleted;
      return;
    case batch::EntryOutcome::Unreadable:
    case batch::EntryOutcome::Failed:
      ++tally_.failed;
      // Each by the cause the engine met: a full disk is what the user can mend.
      if (r.cause == batch::FailCause::Unreadable || r.cause == batch::FailCause::Damaged) ++tally_.unreadable;
      if (r.cause == batch::FailCause::DiskFull) ++tally_.diskFull;
      return;
    case batch::EntryOutcome::Cancelled:
    case batch::EntryOutcome::Stopped:
    case batch::EntryOutcome::End:
    case batch::EntryOutcome::Held:
      return;
  }
}

void BatchCommands::ReportEnd(const std::string& batchFile) {
  wxString text = wxString::Format(Str(kStrRunEnded), wxString::FromUTF8(batchFile), tally_.done, tally_.total,
                                   tally_.failed, tally_.deleted);
  if (tally_.damaged > 0) text += " " + wxString::Format(Str(kStrRunDamaged), tally_.damaged);
  if (tally_.total > 0 && tally_.done == 0 && tally_.failed > 0) {
    const int why = tally_.diskFull > 0                     ? kStrWhyDiskFull
                    : tally_.unreadable == tally_.failed ? kStrWhyUnreadable
                                                          : kStrWhyNotWritten;
    text += "\n\n" + wxString::Format(Str(kStrRunNoneDone), tally_.failed, Str(why));
  }
  if (batch::ReadEngineGeneral(batch::RunReading(outputs_, batchFile)).log) {
    text += "\n\n" + wxString::Format(Str(kStrRunLog), wxString::FromUTF8(batch::LogPathFor(batchFile)));
  }
  endText_ = Utf8(text);
  if (wxStatusBar* bar = frame_->GetStatusBar()) bar->SetStatusText(text.BeforeFirst('\n'), 0);
  // A scheduled run ends the program: nobody is there to read a note.
  if (scheduled_) return;
  ShowEndNote(text);
}

void BatchCommands::RefuseUntrusted(const std::string& batchFile, const std::string& why) {
  const wxString text = wxString::Format(Str(kStrNotRunUntrusted), wxString::FromUTF8(batchFile), wxString::FromUTF8(why));
  std::fprintf(stderr, "orbalon: %s\n", Utf8(text).c_str());
  std::fflush(stderr);
  endText_ = Utf8(text);
  if (wxStatusBar* bar = frame_->GetStatusBar()) bar->SetStatusText(text, 0);
  // Ended as a run by hand: the program stays with the note, and nothing of the batch's
  // schedule is touched.
  scheduled_ = false;
  ShowEndNote(text);
  BatchNext();
}

wxWindow* BatchCommands::EndNote() const { return note_.get(); }

void BatchCommands::ShowEndNote(const wxString& text) {
  // Above whatever dialog the user has open now (the next batch file's setup), and usable
  // there: a note made before that dialog opened would be under it, and disabled by it.
  wxWindow* owner = orb::gui::BoxParent(frame_);
  if (note_ && note_->GetParent() != owner) {
    note_->Destroy();
    note_ = nullptr;
  }
  if (!note_) note_ = new EndNoteDialog(owner);
  static_cast<EndNoteDialog*>(note_.get())->Say(text);
}
wxWindow* BatchCommands::HoldBarWindow() const { return bar_; }

bool BatchCommands::HeldStillOpen() const {
  const auto docs = docs_->GetDocumentsVector();
  wxDocument* held = held_.get();
  return holding_ && held && std::find(docs.begin(), docs.end(), held) != docs.end();
}

void BatchCommands::CloseHeld(bool save) {
  // An answer that comes after the user closed the held document some other way finds it
  // gone and does nothing to it: the batch goes on.
  COrbalonDoc* doc = HeldStillOpen() ? held_.get() : nullptr;
  held_ = nullptr;
  holding_ = false;
  if (bar_) bar_->Hide();
  if (!doc) return;
  if (save) {
    // Over the source in its own format, as an automatic batch saves without a folder or
    // format: the document's own Save would ask for a name for a file it did not read
    // itself, and the answer "Save over the file" must not end in nothing saved.
    const batch::EntryReport r =
        batch::SaveBatchResult(doc->FileImage(), doc->WorkingImage(), batch::EngineGeneral{}, false, settings_, nullptr);
    Count(r);
    if (r.outcome != batch::EntryOutcome::SavedOver) {
      wxMessageBox(wxString::Format(Str(kStrHoldSaveFailed), wxString::FromUTF8(doc->FileImage()->sourcePath)),
                   Title(), wxOK | wxICON_ERROR, frame_);
    }
  }
  // Closed as the user's answer: the outside programs get the file, as at any close.
  doc->SetDiscardChanges(true);
  docs_->CloseDocument(doc, true);
}

void BatchCommands::SaveHeld() { CloseHeld(true); }
void BatchCommands::DiscardHeld() { CloseHeld(false); }

void BatchCommands::BatchNext() {
  // The end of a scheduled batch removes its flag, and from then on the scheduler may hand
  // over its next due batch. A program the scheduler started ends here: it takes none from
  // before that moment on (the scheduler is told so and starts it elsewhere), so that none
  // it acknowledged is lost with it.
  const bool mayEnd = scheduled_ && !runningHandedOver_ && handedOver_.empty();
  if (mayEnd && closeHandOvers_) closeHandOvers_();
  bool ending = false;
  const batch::NextAction next = run_.Next(g_szDataFolder, scheduled_);
  scheduled_ = false;
  g_bBatchMode = 0;
  RefreshScanPage();
  ::RefreshToolPages();  // kept as the last file left them while the batch went on
  switch (next) {
    case batch::NextAction::Start:
      TellIfNotARegularFile(frame_, run_.Current());
      g_bBatchMode = 1;
      g_szBatchFile = run_.Current();
      tally_ = Tally{};
      outputs_ = batch::RunOutputs{};
      stopLogged_ = false;
      tally_.total = static_cast<int>(batch::ReadFileList(batch::RunReading(outputs_, run_.Current())).size());
      RefreshScanPage();
      PostNext();
      break;
    case batch::NextAction::QuitScheduled:
      // A program the scheduler started for this batch ends, so the scheduler may start
      // the next due batch; one that was handed the batch (or has more waiting) goes on.
      if (!runningHandedOver_ && handedOver_.empty()) {
        // Behind any batch taken before the channel closed, which then runs instead.
        ending = true;
        wxTheApp->CallAfter([] {
          if (BatchCommands* b = GetBatchCommands()) b->EndScheduledProgram();
        });
        break;
      }
      runningHandedOver_ = false;
      StartHandedOver();
      break;
    case batch::NextAction::Idle:
      runningHandedOver_ = false;
      StartHandedOver();
      break;
  }
  if (mayEnd && !ending && openHandOvers_) openHandOvers_();
}

void BatchCommands::EndScheduledProgram() {
  if (handedOver_.empty()) {
    frame_->Close(true);
    return;
  }
  if (openHandOvers_) openHandOvers_();
  StartHandedOver();
}

void BatchCommands::RunHandedOver(const std::string& batchFile) {
  if (batchFile.empty()) return;
  if (run_.Active() && run_.Current() == batchFile) return;
  if (std::find(handedOver_.begin(), handedOver_.end(), batchFile) != handedOver_.end()) return;
  handedOver_.push_back(batchFile);
  StartHandedOver();
}

bool BatchCommands::FreeForHandedOver() const {
  const uint32_t status = AppStatus.load();
  return !g_bBatchMode.load() && !run_.Active() && !holding_ &&
         (status & orb::Bits(orb::StatusBit::ScanStateField)) == orb::Bits(orb::ScanState::Idle) &&
         !orb::HasStatus(status, orb::StatusBit::Busy) && (!startCheck_ || startCheck_());
}

void BatchCommands::StartHandedOver() {
  if (handedOver_.empty()) return;
  if (!FreeForHandedOver()) {
    if (!retry_->IsRunning()) retry_->StartOnce(1000);
    return;
  }
  const std::string next = handedOver_.front();
  handedOver_.erase(handedOver_.begin());
  run_.StartSingle(next);
  runningHandedOver_ = true;
  scheduled_ = false;
  BatchNext();
}

void BatchCommands::ProcessFiles(const std::vector<std::string>& chosen, bool hold) {
  const batch::ProcessFilesPlan plan = batch::PlanProcessFiles(chosen);
  std::vector<std::string> list = plan.batchFiles;
  std::vector<std::string> temporary;
  if (!plan.images.empty()) {
    const std::string tmp = batch::MakeProcessFilesBatch(settings_, TempFilesFolder(), plan.images, hold);
    if (tmp.empty()) {
      wxMessageBox(wxString::Format(Str(kStrProcessFilesFailed), wxString::FromUTF8(TempFilesFolder())), Title(),
                   wxOK | wxICON_ERROR, frame_);
    } else {
      list.push_back(tmp);
      temporary.push_back(tmp);
    }
  }
  run_.SetList(std::move(list), std::move(temporary));
  scheduled_ = false;
  BatchNext();
}

void BatchCommands::ProcessFilesCommand() {
  wxFileDialog dlg(frame_, Str(kStrProcessFilesTitle), wxString::FromUTF8(settings_.misc.BatchFolder), "",
                   Str(kStrProcessFilesFilter), wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return;
  wxArrayString paths;
  dlg.GetPaths(paths);
  std::vector<std::string> chosen;
  for (const wxString& p : paths) chosen.push_back(Utf8(p));
  if (!chosen.empty()) orb::SetTextField(settings_.misc.BatchFolder, chosen.front());
  bool hold = false;
  if (!batch::PlanProcessFiles(chosen).images.empty()) {
    hold = wxMessageBox(Str(kStrHoldQuestion), Title(), wxYES_NO | wxICON_QUESTION, frame_) == wxYES;
  }
  ProcessFiles(chosen, hold);
}

void BatchCommands::OpenBatchFileCommand() {
  wxFileDialog dlg(frame_, Str(kStrOpenBatchTitle), "", wxString::FromUTF8(settings_.misc.BatchFolder),
                   Str(kStrBatchFilter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return;
  const std::string path = Utf8(dlg.GetPath());
  orb::SetTextField(settings_.misc.BatchFolder, path);
  if (path.empty()) return;
  CBatchFileSetupDlg setup(frame_, settings_, path);
  setup.ShowModal();
}

void BatchCommands::StartScheduler() {
  const std::string program = (std::filesystem::path(g_szProgramFolder) / "plovis").string();
  orb::tools::StartDetached(program, {"plovis"});  // a missing program says nothing
}

BatchCommands* InstallBatchCommands(wxFrame* frame, wxDocManager* docs, SettingsStore& settings) {
  delete g_commands;
  g_commands = new BatchCommands(frame, docs, settings);
  return g_commands;
}

void RemoveBatchCommands() {
  delete g_commands;
  g_commands = nullptr;
}

BatchCommands* GetBatchCommands() { return g_commands; }

}  // namespace orb::gui
