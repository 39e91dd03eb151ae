#include "app/gui/OrbalonDoc.h"
#include "tools/outside/OutsideTools.h"

#include <algorithm>
#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/xrc/xmlres.h>
#include <wx/msgdlg.h>
#include <wx/print.h>
#include <wx/region.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/AppGlobals.h"
#include "app/FrameCommands.h"
#include "app/DisplaySink.h"
#include "app/PaintedArea.h"
#include "app/gui/PaintImage.h"
#include "app/gui/ToolkitAnimations.h"
#include "common/LanguageModule.h"
#include "app/MessageText.h"
#include "common/Messages.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "common/ResourceIds.h"
#include "app/SaveAsText.h"
#include "app/SaveFormats.h"
#include "app/CommandLine.h"
#include "app/gui/ChildFrame.h"
#include "app/gui/FrameParts.h"
#include "tools/gui/sheet/ToolsPropPages.h"
#include "app/gui/EngineHostGui.h"
#include "app/gui/FileNameText.h"
#include "app/gui/FileOpen.h"
#include "common/gui/Resources.h"
#include "app/gui/OutputOptionDlgs.h"
#include "app/gui/ProgressDlg.h"
#include "app/gui/SaveAsTypeFollow.h"
#include "app/gui/Shutdown.h"
#include "app/gui/ViewTextWriter.h"
#include "app/ViewContextOf.h"
#include "engine/ToolSettings.h"
#include "engine/EngineHost.h"
#include "engine/Settings.h"

wxIMPLEMENT_DYNAMIC_CLASS(COrbalonDoc, wxDocument);
wxIMPLEMENT_DYNAMIC_CLASS(COrbalonView, wxView);

namespace {

constexpr int kMsgCloseQuestion = 33021;
// "%s" the image kind, "%s" the extension typed, "%s" the types offered.
constexpr int kMsgTypeNotOffered = 36810;
// "%s" the document's own file.
constexpr int kMsgOwnFile = 36850;
// "%s" the file a save-as would replace.
constexpr int kMsgReplaceFile = 36851;
constexpr int kStrKindNames = 33002;
constexpr int kStrScan = 33000, kStrJoinCanvas = 33011;
constexpr int kStrSaveAsTitle = orb::res::IDS_SAVE_AS_TITLE;
constexpr int kStrOpeningFile = 36419;  // "%s": the file

// A running scan is drawn at full size: the horizontal scroll bar moves the visible columns.
bool FollowingScanAtFullSize() { return orb::IsScanning() && orb::HasStatus(orb::StatusBit::FullSizeDisplay); }

// A path's bytes (a name that is not UTF-8 keeps its own bytes).
std::string Utf8(const wxString& s) { return orb::gui::FileNameBytes(s); }

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The status bar's position and colour fields back at their labels (defined with the view).
void ClearViewReadouts();

void InstallDisplaySink(orb::IDisplaySink* sink) {
  orb::EngineHost host = orb::Host();
  host.display = sink;
  orb::SetEngineHost(host);
}

wxStatusBar* MainStatusBar();

// The status bar says which file is being opened while it is (a large one takes seconds,
// and Esc stops it), then shows again what it showed before.
class OpeningNote {
 public:
  explicit OpeningNote(const std::string& path) : bar_(MainStatusBar()) {
    if (!bar_) return;
    before_ = bar_->GetStatusText(0);
    bar_->SetStatusText(wxString::Format(orb::gui::Str(kStrOpeningFile), wxString::FromUTF8(path)), 0);
    bar_->Update();
  }
  ~OpeningNote() {
    if (bar_) bar_->SetStatusText(before_, 0);
  }
  OpeningNote(const OpeningNote&) = delete;
  OpeningNote& operator=(const OpeningNote&) = delete;

 private:
  wxStatusBar* bar_;
  wxString before_;
};

}  // namespace

void RefreshToolPages() {
  wxDocManager* manager = wxDocManager::GetDocumentManager();
  wxDocument* active = manager ? manager->GetCurrentDocument() : nullptr;
  if (g_hToolsPage.load() && CChildFrame::s_toolsPageActivate) CChildFrame::s_toolsPageActivate(active);
  if (g_hOtherToolsPage.load() && CChildFrame::s_otherToolsPageActivate) CChildFrame::s_otherToolsPageActivate(active);
}

// ----- document manager --------------------------------------------------------------------

COrbalonDocManager::COrbalonDocManager(orb::SettingsStore& settings) : m_settings(settings) {
  // The base made its history in its own constructor, where this class's override is not
  // called yet: it would keep nine files.
  delete m_fileHistory;
  m_fileHistory = OnCreateFileHistory();
  m_display = std::make_unique<orb::ProgressiveDisplaySink>(
      m_settings,
      [](ImageState* image) {
        if (COrbalonDoc* doc = COrbalonDoc::FindByImage(image)) doc->UpdateTitle();
      },
      // The rows go into the state the view of the image's document keeps of it.
      [](ImageState* image) -> std::shared_ptr<orb::ViewState> {
        COrbalonDoc* doc = COrbalonDoc::FindByImage(image);
        COrbalonView* view = doc ? doc->View() : nullptr;
        return view ? view->Versions().Hold(*image) : nullptr;
      });
  InstallDisplaySink(m_display.get());
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { orb::gui::OnFileOpen(this, wxTheApp->GetTopWindow(), m_settings); }, wxID_OPEN);
}

COrbalonDocManager::~COrbalonDocManager() {
  Clear(true);
  // The engine must not draw through the sink after it has gone (a later manager may have
  // installed its own meanwhile).
  if (orb::Host().display == m_display.get()) InstallDisplaySink(nullptr);
}

wxDocument* COrbalonDocManager::CreateDocument(const wxString& path, long flags) {
  wxDocument* doc = nullptr;
  {
    // A file that cannot be opened says why once its empty document has gone.
    orb::gui::HeldMessageBoxes held;
    doc = wxDocManager::CreateDocument(path, flags);
  }
  // The toolkit lists only files whose names match the template; every opened file is
  // listed, since it reopens by its content.
  if (doc && !(flags & wxDOC_NEW) && !path.empty()) AddFileToHistory(path);
  // A document refused while opening was closed by the program itself.
  orb::ClearStatus(orb::StatusBit::ProgramClose);
  RefreshToolPages();
  // The navigator shows an opened file's picture from the start.
  if (doc && !(flags & wxDOC_NEW)) orb::SendAppMessage(g_hThumbDlg.load(), WM_THUMB_REFRESH);
  return doc;
}

wxDocTemplate* COrbalonDocManager::FindTemplateForPath(const wxString& path) {
  wxDocTemplate* image = nullptr;
  for (wxDocTemplate* t : GetTemplatesVector()) {
    if (t->GetDocClassInfo() && t->GetDocClassInfo()->IsKindOf(CLASSINFO(COrbalonDoc))) {
      image = t;
      break;
    }
  }
  if (!image) return wxDocManager::FindTemplateForPath(path);
  // An image file by its content is the image template's whatever its name. Anything else
  // goes there too: opening it says, naming the file, why it cannot be read (missing, not a
  // file, not an image), where the toolkit would only say the format is unknown.
  if (orb::ImageFormatByContent(Utf8(path)) != 0) return image;
  wxDocTemplate* byName = wxDocManager::FindTemplateForPath(path);
  return byName ? byName : image;
}

// ----- document ----------------------------------------------------------------------------

COrbalonDoc::COrbalonDoc() = default;

COrbalonDoc::~COrbalonDoc() {
  // The document that becomes active next is known only once this one is gone.
  if (wxTheApp) wxTheApp->CallAfter([] { COrbalonDoc::RefreshMainWindowTitle(); });
}

void COrbalonDoc::RefreshMainWindowTitle() {
  wxDocManager* manager = wxDocManager::GetDocumentManager();
  if (auto* doc = manager ? dynamic_cast<COrbalonDoc*>(manager->GetCurrentDocument()) : nullptr) {
    doc->UpdateTitle();
    return;
  }
  if (wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr) {
    top->SetLabel(wxString::FromUTF8(g_szAppTitle.empty() ? std::string("Orbalon") : g_szAppTitle));
  }
}

orb::SettingsStore& COrbalonDoc::Settings() const {
  return wxStaticCast(GetDocumentManager(), COrbalonDocManager)->Settings();
}

COrbalonView* COrbalonDoc::View() const { return dynamic_cast<COrbalonView*>(GetFirstView()); }

wxWindow* COrbalonDoc::DialogParent() const {
  if (COrbalonView* v = View()) {
    if (v->GetFrame()) return v->GetFrame();
  }
  return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

COrbalonDoc* COrbalonDoc::FindByImage(const ImageState* image) {
  wxDocManager* manager = wxDocManager::GetDocumentManager();
  if (!manager || !image) return nullptr;
  for (wxDocument* d : manager->GetDocumentsVector()) {
    auto* doc = dynamic_cast<COrbalonDoc*>(d);
    if (doc && doc->WorkingImage() == image) return doc;
  }
  return nullptr;
}

namespace {

// What a new empty document holds: a batch's file, the join tool's page, or a scan.
VersionState NewDocumentState() {
  if (g_bBatchMode.load()) return VS_OPENED;
  if (orb::HasStatus(orb::StatusBit::JoinCanvas)) return VS_JOIN_CANVAS;
  return VS_NORMAL;
}

}  // namespace

bool COrbalonDoc::OnCreate(const wxString& path, long flags) {
  // The view's frame is activated while it is made, and the tool pages then take this
  // image: it has its state from the start, so that they are not set for another kind of
  // document first (a batch would lay them out twice for each file).
  if (ImageState* w = WorkingImage()) w->state = (flags & wxDOC_NEW) ? NewDocumentState() : VS_OPENED;
  return wxDocument::OnCreate(path, flags);
}

bool COrbalonDoc::OnNewDocument() {
  if (!wxDocument::OnNewDocument()) return false;
  WorkingImage()->state = NewDocumentState();
  return true;
}

bool COrbalonDoc::OnOpenDocument(const wxString& file) {
  if (!wxDocument::OnOpenDocument(file)) return false;
  WorkingImage()->state = VS_OPENED;
  return true;
}

bool COrbalonDoc::DoOpenDocument(const wxString& file) {
  ImageState* w = WorkingImage();
  COrbalonView* view = View();
  if (view) {
    orb::ViewState& shown = view->Shown(*w);
    shown.viewWindow = static_cast<orb::DisplaySurface*>(view->Canvas());
    // The canvas must have its size before the first rows are fitted into it.
    if (wxWindow* frame = view->GetFrame()) frame->Layout();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
  }
  orb::OpenResult result;
  {
    wxBusyCursor wait;
    const OpeningNote note(Utf8(file));
    result = orb::OpenImageIntoDocument(w, Utf8(file), [this] { UpdateTitle(); },
                                        view ? view->Versions().Hold(*w) : nullptr, Settings());
  }
  if (result != orb::OpenResult::Opened) {
    // Closed by the program itself, without the hand-overs of a user's close.
    orb::SetStatus(orb::StatusBit::ProgramClose);
    m_openFailed = true;
    return false;
  }
  UpdateTitle();
  if (view && view->Canvas()) view->Canvas()->Refresh(true);
  return true;
}

bool COrbalonDoc::ReloadFromFile() {
  ImageState* w = WorkingImage();
  if (!w || w->sourcePath.empty()) return false;
  // The file is read by its content as a new file: kind, depth, size, palette and the way
  // it is stored come from it alone, nothing from the record that described it before
  // (an editor may have turned a 16-colour image into a 4-bit colour one of another size).
  // Only the record's place in the chain and in the view stay.
  const VersionState state = w->state;
  orb::ClearForReread(*w);
  orb::OpenResult result;
  {
    wxBusyCursor wait;
    const OpeningNote note(w->sourcePath);
    COrbalonView* view = View();
    result = orb::OpenImageIntoDocument(w, w->sourcePath, [this] { UpdateTitle(); },
                                        view ? view->Versions().Hold(*w) : nullptr, Settings());
  }
  if (result == orb::OpenResult::Opened) {
    w->state = state;
    UpdateTitle();
    return true;
  }
  // The message said why the file cannot be read. What it held before is gone, so the
  // record can no longer stand for it: a later version is dropped (the one before it is
  // shown again, and a save can never move the unreadable file over the user's), and a
  // document showing the user's file itself is closed.
  if (w != FileImage() && w->prev) {
    COrbalonView* view = View();
    ImageState* prev = orb::UndoNewestVersion(
        w, [](const std::string& path) { std::remove(path.c_str()); }, view ? &view->Versions() : nullptr);
    if (prev) {
      m_image.SetWorking(prev);
      UpdateTitle();
      if (COrbalonView* v = View()) v->UpdateView(orb::kHintRedraw);
      return false;
    }
  }
  if (wxTheApp) {
    wxTheApp->CallAfter([this, life = std::weak_ptr<const char>(m_life)] {
      wxDocManager* manager = wxDocManager::GetDocumentManager();
      if (!manager || life.expired()) return;
      // A pass drawing it lets events through: the close comes after the pass.
      if (DrawnByPass()) {
        orb::AfterDisplayPasses([this, life] {
          if (life.expired() || m_closed || DrawnByPass()) return;
          orb::SetStatus(orb::StatusBit::ProgramClose);
          SetDiscardChanges(true);
          if (wxDocManager* m = GetDocumentManager()) m->CloseDocument(this, true);
          orb::ClearStatus(orb::StatusBit::ProgramClose);
        });
        return;
      }
      orb::SetStatus(orb::StatusBit::ProgramClose);
      SetDiscardChanges(true);
      manager->CloseDocument(this, true);
      orb::ClearStatus(orb::StatusBit::ProgramClose);
    });
  }
  return false;
}

bool COrbalonDoc::DoSaveDocument(const wxString&) { return SaveToFile(); }

bool COrbalonDoc::SaveToFile() {
  switch (m_image.Save(orb::gui::DocumentProgressFactory(DialogParent()), Settings())) {
    case orb::SaveResult::Saved:
      UpdateTitle();
      if (COrbalonView* v = View()) v->UpdateView(orb::kHintRedraw);
      return true;
    case orb::SaveResult::NeedsSaveAs:
      ShowSaveAsDialog();
      return true;
    case orb::SaveResult::NoRoom:
    case orb::SaveResult::Cancelled:
    case orb::SaveResult::Failed:
      return false;
  }
  return false;
}

bool COrbalonDoc::OnSaveDocument(const wxString&) { return SaveToFile(); }
bool COrbalonDoc::Save() { return SaveToFile(); }

bool COrbalonDoc::SaveAs() {
  ShowSaveAsDialog();
  return true;
}

void COrbalonDoc::ShowSaveAsDialog() {
  CancelFlag.store(0);
  ImageState* w = WorkingImage();
  ImageState* f = FileImage();
  if (orb::SaveAsTypes(w->kind).empty()) return;  // a kind no format can hold
  std::string filter = orb::SaveAsFilter(w->kind);
  while (!filter.empty() && filter.back() == '|') filter.pop_back();
  const std::filesystem::path source(f->sourcePath);
  std::string ext = source.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  int preselect = orb::PreselectSaveAsType(orb::SaveAsFilter(w->kind), ext);
  wxString folder =
      wxString::FromUTF8(orb::SaveAsStartFolder(orb::TextField(Settings().misc.LastSaveAsPath), f->sourcePath));
  wxString name = wxString::FromUTF8(source.filename().string());
  std::optional<orb::SaveAsChoice> choice;
  for (;;) {
    wxFileDialog dlg(DialogParent(), orb::gui::Str(kStrSaveAsTitle), folder, name, wxString::FromUTF8(filter),
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (preselect > 0) dlg.SetFilterIndex(preselect - 1);
    orb::gui::SaveAsTypeFollow follow(dlg, w->kind);
    if (dlg.ShowModal() != wxID_OK) return;
    wxString path = dlg.GetPath();
    // The toolkit may know the chosen folder and name without the whole path; the name is
    // the one in the name box then, which a change of type may have given another extension.
    if (path.empty()) {
      const std::string boxed = follow.CurrentName();
      const wxString typed = boxed.empty() ? dlg.GetFilename() : wxString::FromUTF8(boxed);
      if (!typed.empty()) path = wxFileName(dlg.GetDirectory(), typed).GetFullPath();
    }
    if (wxFileName(path).GetName().empty()) return;  // no file named: nothing to write
    // The extension of the name picks the type; the type decides the extension of a name
    // typed without one.
    choice = orb::ResolveSaveAs(w->kind, Utf8(path), dlg.GetFilterIndex(), preselect);
    if (!choice) return;
    // The next round starts where this one ended.
    folder = wxFileName(path).GetPath();
    name = wxFileName(path).GetFullName();
    preselect = dlg.GetFilterIndex() + 1;
    if (!choice->refusedExtension.empty()) {
      const std::string text = orb::TypeRefusalText(orb::LoadString(kMsgTypeNotOffered), orb::LoadString(kStrKindNames),
                                                    w->kind, choice->refusedExtension);
      wxMessageBox(orb::gui::FileNameText(text), wxTheApp->GetAppDisplayName(), wxOK | wxICON_EXCLAMATION,
                   DialogParent());
      continue;
    }
    if (orb::IsSameFile(choice->path, f->sourcePath)) {
      // Most often the name the dialog proposed, left as it was: the user wants the file
      // itself saved, which is Save's work.
      const std::string text = orb::FileMessageText(orb::LoadString(kMsgOwnFile), f->sourcePath);
      wxMessageBox(orb::gui::FileNameText(text), wxTheApp->GetAppDisplayName(), wxOK | wxICON_INFORMATION,
                   DialogParent());
      continue;
    }
    // The dialog asked about the name as typed; the type's extension added to it names
    // another file, which is asked about the same way before it is replaced.
    std::error_code ec;
    if (choice->path == Utf8(path) || !std::filesystem::exists(choice->path, ec)) break;
    const std::string text = orb::FileMessageText(orb::LoadString(kMsgReplaceFile), choice->path);
    if (wxMessageBox(orb::gui::FileNameText(text), wxTheApp->GetAppDisplayName(), wxYES_NO | wxICON_QUESTION,
                     DialogParent()) == wxYES)
      break;
  }
  if (choice->qualityKind != 0) {
    CJpegQuality quality(choice->qualityKind, Settings(), DialogParent());
    quality.ShowModal();  // OK stores the quality
  }
  orb::MiscSettingsRecord& misc = Settings().misc;
  orb::SetTextField(misc.LastSaveAsPath, choice->path);
  misc.LastSaveAsType = choice->position;
  misc.LastSaveAsKind = w->kind;
  // The document becomes the new file: its title and tab name it, and closing asks
  // nothing more about the old one, which stays as it was.
  if (m_image.SaveAs(choice->format, choice->path, orb::gui::DocumentProgressFactory(DialogParent()), Settings()) !=
      orb::SaveResult::Saved)
    return;
  SetFilename(wxString::FromUTF8(choice->path), true);
  Modify(false);
  if (wxDocManager* manager = GetDocumentManager()) manager->AddFileToHistory(wxString::FromUTF8(choice->path));
  UpdateTitle();
  if (COrbalonView* v = View()) v->UpdateView(orb::kHintRedraw);
}

bool COrbalonDoc::WriteImageFile(uint32_t format, COrbalonDoc* doc, const std::string& path) {
  if (!doc) return false;
  return doc->m_image.WriteCopy(format, path, orb::gui::DocumentProgressFactory(doc->DialogParent()), doc->Settings()) ==
         orb::SaveResult::Saved;
}

bool COrbalonDoc::OnSaveModified() {
  // The toolkit closes the views after the document: the question is asked only once.
  if (m_closeDecided || !m_image.CloseAsks()) return true;
  // At the session's end nobody is there to answer, and the close cannot be refused: the
  // document closes unsaved, its file as it was (a refused question would only be asked
  // again by the view's close, and the document would stay).
  if (orb::gui::SessionEnding()) {
    m_closeDecided = true;
    return true;
  }
  const std::string text =
      orb::FormatMessageText(orb::LoadString(kMsgCloseQuestion), {orb::MessageArg{FileImage()->sourcePath}});
  const int answer = wxMessageBox(wxString::FromUTF8(text), wxTheApp->GetAppDisplayName(),
                                  wxYES_NO | wxCANCEL | wxICON_QUESTION, DialogParent());
  if (answer == wxCANCEL) return false;
  m_closeDecided = true;
  if (answer == wxYES) SaveToFile();  // the document closes whatever the save did
  return true;
}

bool COrbalonDoc::DrawnByPass() const {
  for (const ImageState* s = FileImage(); s; s = s->next)
    if (orb::DisplayPassDraws(s)) return true;
  return false;
}

void COrbalonDoc::CloseAfterPass() {
  orb::AfterDisplayPasses([this, life = std::weak_ptr<const char>(m_life)] {
    if (life.expired() || m_closed) return;
    if (wxDocManager* manager = GetDocumentManager()) manager->CloseDocument(this);
  });
}

bool COrbalonDoc::Close() {
  if (m_closed) return true;
  if (DrawnByPass()) {
    CloseAfterPass();
    return false;
  }
  if (!wxDocument::Close()) return false;
  m_closed = true;
  return true;
}

bool COrbalonDoc::OnCloseDocument() {
  // The outside programs get the document's file unless the program itself closes the
  // document: the file stays, while a later version's temporary goes with the document.
  // At the session's end neither: nobody would use what the editor shows, and a batch
  // takes no further file.
  const bool ending = orb::gui::SessionEnding();
  if (!ending && !orb::HasStatus(orb::StatusBit::ProgramClose) && FileImage()) {
    orb::tools::RunOutsideToolsOnClose(Settings().editor, Settings().indexer, FileImage()->sourcePath);
  }
  orb::SendAppMessage(g_hThumbDlg.load(), WM_THUMB_CLEAR);
  const bool closed = wxDocument::OnCloseDocument();
  // What the pointer last read belonged to this image: no readout outlives it.
  ClearViewReadouts();
  // Between two files of a batch the tool pages keep the look of the last: the next file's
  // document sets them again, and the batch's end sets them for no document.
  const bool batchGoesOn = g_bBatchMode.load() && !ending;
  if (wxTheApp && !batchGoesOn) wxTheApp->CallAfter([] { RefreshToolPages(); });
  if (batchGoesOn) orb::PostAppMessage(g_hMainFrame.load(), WM_RUN_BATCH_FILE);
  return closed;
}

bool COrbalonDoc::CanCloseFrame() {
  // Another image still opening (or a batch step) holds the opening bit: it is not this
  // document's, whose refused open is over; its empty window goes now.
  if (m_openFailed) return true;
  if (DrawnByPass()) {
    CloseAfterPass();
    return false;
  }
  if (orb::HasStatus(orb::StatusBit::Opening)) {
    CancelFlag.store(1);
    return false;
  }
  return true;
}

void COrbalonDoc::UpdateTitle() {
  ImageState* w = WorkingImage();
  ImageState* f = FileImage();
  if (!w || !f) return;
  // A file name that is not UTF-8 shows its stray bytes as \xNN. A document without a file
  // yet is named for what it is (a join canvas, else a scan).
  const std::string unnamed = orb::LoadString(w->state == VS_JOIN_CANVAS ? kStrJoinCanvas : kStrScan);
  const std::string title = orb::PrintableFileName(
      orb::DocumentTitleText(*f, *w, orb::LoadString(kStrKindNames), Settings().misc.LengthUnit, unnamed));
  SetTitle(wxString::FromUTF8(title));
  // A label set again to its own text is not free: the toolkit makes the tab's label anew
  // and lays out and repaints the whole document window under it.
  auto label = [](wxWindow* window, const wxString& text) {
    if (window && window->GetLabel() != text) window->SetLabel(text);
  };
  if (COrbalonView* v = View()) label(v->GetFrame(), wxString::FromUTF8(title));
  const std::string app = g_szAppTitle.empty() ? std::string("Orbalon") : g_szAppTitle;
  label(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxString::FromUTF8(orb::MainWindowTitle(app, title)));
}

// ----- canvas ------------------------------------------------------------------------------

namespace {
// The canvas starts as large as the child frame's client area: at the default size of a few
// pixels its two scroll bars would be laid out with less than nothing (GTK complains).
constexpr int kLeastStartSide = 100;
wxSize CanvasStartSize(wxWindow* parent) {
  const wxSize s = parent ? parent->GetClientSize() : wxSize();
  return wxSize(std::max(s.x, kLeastStartSide), std::max(s.y, kLeastStartSide));
}
// A child frame not laid out yet has next to no client area: the canvas's start size then
// stands in for the one it will get.
bool StartSizeIsStandIn(wxWindow* parent) {
  const wxSize s = parent ? parent->GetClientSize() : wxSize();
  return s.x < kLeastStartSide || s.y < kLeastStartSide;
}
}  // namespace

COrbalonCanvas::COrbalonCanvas(wxWindow* parent, COrbalonView* view)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, CanvasStartSize(parent),
               wxHSCROLL | wxVSCROLL | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
      m_view(view),
      m_provisional(StartSizeIsStandIn(parent)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  orb::gui::StopToolkitAnimations();
  const wxSize s = GetClientSize();
  m_width = s.x;
  m_height = s.y;
  Bind(wxEVT_PAINT, &COrbalonCanvas::OnPaint, this);
  Bind(wxEVT_SIZE, &COrbalonCanvas::OnSize, this);
}

orb::Rect COrbalonCanvas::ClientRect() const { return orb::Rect{0, 0, m_width.load(), m_height.load()}; }

namespace {

// Whether `view` shows part of its image at one image pixel a window pixel.
bool AtActualSize(COrbalonView* view) {
  COrbalonDoc* doc = view ? view->GetDocument() : nullptr;
  ImageState* w = doc ? doc->WorkingImage() : nullptr;
  if (!w) return false;
  const orb::ViewState& shown = view->Shown(*w);
  const orb::DisplayImage* picture = orb::AsDisplayImage(shown.bitmaps[2]);
  const int32_t width = shown.region.right - shown.region.left, height = shown.region.bottom - shown.region.top;
  // One picture pixel an image pixel (the picture's sides are rounded up to 4), of part of
  // the image only.
  const int32_t pictureHeight = picture ? std::abs(picture->height) : 0;
  return picture && width < w->width && height < w->height && picture->width >= width && picture->width < width + 4 &&
         pictureHeight >= height && pictureHeight < height + 4;
}

}  // namespace

void COrbalonCanvas::OnSize(wxSizeEvent& e) {
  const wxSize s = GetClientSize();
  const bool changed = s.x != m_width.load() || s.y != m_height.load();
  m_width = s.x;
  m_height = s.y;
  if (changed) m_provisional = false;
  Refresh(false);
  e.Skip();
  // A run still drawing (a scan whose view was created small) takes the new size at once;
  // rebuilding the display under it would leave the run drawing into a picture no one shows.
  if (changed && orb::RefitProgressiveDisplay(this)) return;
  // The display was fitted to the old size: fit it again once the resizing has settled.
  if (changed && !m_rebuildPending) {
    m_rebuildPending = true;
    CallAfter([this] {
      m_rebuildPending = false;
      if (orb::RefitProgressiveDisplay(this)) return;
      if (m_view && m_view->GetDocument() && m_view->Shown(*m_view->GetDocument()->WorkingImage()).bitmaps[2]) {
        // A window at actual size stays at actual size (the scroll bars taking their room
        // after the region was sized would draw it a little smaller, dropping lines).
        m_view->UpdateView(AtActualSize(m_view) ? orb::kHintActualSize : orb::kHintRedraw);
      }
    });
  }
}

void COrbalonCanvas::RefreshSoon() {
  // At most about 25 repaints a second while rows arrive; the end of a run always
  // repaints through Invalidate. Rows drawn meanwhile wait for the next one.
  const long long now = NowMs();
  if (now - m_lastRefreshMs < 40) return;
  m_lastRefreshMs = now;
  const std::optional<orb::RowSpan> band = PendingBand();
  m_bandFirst = m_bandEnd = 0;
  m_wholeWanted = false;
  if (!band) {
    Refresh(false);
  } else if (!band->Empty()) {
    RefreshRect(wxRect(0, band->top, std::max(m_width.load(), 1), band->bottom - band->top), false);
  }
}

std::optional<orb::RowSpan> COrbalonCanvas::PendingBand() const {
  if (m_wholeWanted || m_bandEnd <= m_bandFirst || !m_view || orb::HasStatus(orb::StatusBit::FullSizeDisplay))
    return std::nullopt;
  COrbalonDoc* doc = m_view->GetDocument();
  ImageState* image = doc ? doc->WorkingImage() : nullptr;
  if (!image || m_view->PagePaintsPicture()) return std::nullopt;
  const orb::DisplayImage* display = orb::AsDisplayImage(m_view->Shown(*image).bitmaps[2]);
  if (!display) return std::nullopt;
  const int32_t ch = m_height.load();
  // A covering picture is placed past the window's edges: it is shown whole.
  if (orb::ViewFitRule(m_view->Shown(*image).region, image->width, image->height, m_width.load(), ch) ==
      orb::FitRule::Cover)
    return std::nullopt;
  const orb::DrawPlacement place = orb::PlaceDisplayBitmap(display->width, display->height, m_width.load(), ch);
  if (place.scale <= 0) return std::nullopt;
  return orb::ClientRowsOfDisplayRows(place, display->height, display->bottomUp, m_bandFirst, m_bandEnd, ch);
}

void COrbalonCanvas::PrepareView() {
  if (!wxThread::IsMain()) {
    CallAfter([this] { PrepareView(); });
    return;
  }
  m_wholeWanted = true;
  RefreshSoon();
}

void COrbalonCanvas::ShowDisplayRows(int32_t first, int32_t count) {
  // Rows may come from a scan thread: the window is only touched on the GUI thread.
  if (!wxThread::IsMain()) {
    CallAfter([this, first, count] { ShowDisplayRows(first, count); });
    return;
  }
  if (count <= 0) return;
  if (m_bandEnd <= m_bandFirst) {
    m_bandFirst = first;
    m_bandEnd = first + count;
  } else {
    m_bandFirst = std::min(m_bandFirst, first);
    m_bandEnd = std::max(m_bandEnd, first + count);
  }
  RefreshSoon();
}

void COrbalonCanvas::ShowFullSizeRow(int32_t) {
  if (!wxThread::IsMain()) {
    CallAfter([this] { ShowFullSizeRow(0); });
    return;
  }
  m_wholeWanted = true;
  RefreshSoon();
}

void COrbalonCanvas::Invalidate(bool erase) {
  if (!wxThread::IsMain()) {
    CallAfter([this, erase] { Invalidate(erase); });
    return;
  }
  m_lastRefreshMs = NowMs();
  m_bandFirst = m_bandEnd = 0;
  m_wholeWanted = false;
  Refresh(erase);
}

namespace {
COrbalonCanvas::PaintCounts g_paints;  // GUI thread only
}  // namespace

COrbalonCanvas::PaintCounts COrbalonCanvas::Painted() { return g_paints; }
void COrbalonCanvas::ClearPainted() { g_paints = PaintCounts{}; }

void COrbalonCanvas::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  Paint(dc, GetUpdateRegion().GetBox());
}

void COrbalonCanvas::Paint(wxDC& dc, wxRect box) {
  const wxSize cs = GetClientSize();
  if (cs.x <= 0 || cs.y <= 0) return;
  // A window with nothing to show yet (every batch page's, when it is made) is filled
  // without composing a picture of its background first.
  m_composedEmpty = ShowsNothing();
  if (m_composedEmpty) {
    m_painted = wxImage();
  } else {
    m_painted = Compose(cs.x, cs.y);
  }
  // Only what the toolkit asks for goes to the screen: while rows arrive, the band drawn
  // since the last repaint, not the whole window.
  const wxRect whole(cs);
  box.Intersect(whole);
  if (m_composedEmpty) {
    // Nothing but the background (a document just made, before its first rows): filled,
    // not sent to the screen pixel by pixel.
    const wxColour background(orb::kViewBackground[0], orb::kViewBackground[1], orb::kViewBackground[2]);
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    ++g_paints.whole;
    return;
  }
  const bool wholeAsked = box.IsEmpty() || box == whole;
  if (wholeAsked) box = whole;
  PaintBox(dc, box);
  if (wholeAsked) {
    ++g_paints.whole;
    return;
  }
  ++g_paints.bands;
  g_paints.bandRows += box.height;
}

void COrbalonCanvas::PaintBox(wxDC& dc, const wxRect& box) {
  // Around the picture the window is mostly plain background: that is filled, and only
  // the picture's pixels are sent to the screen (half of them or less for a page shown
  // upright in a wide window).
  const orb::Rect area = orb::PaintedArea(m_painted.GetData(), m_painted.GetWidth(), m_painted.GetHeight(),
                                          static_cast<size_t>(m_painted.GetWidth()) * 3, m_pictureBox,
                                          orb::kViewBackground);
  const wxRect picture = wxRect(area.left, area.top, area.Width(), area.Height()).Intersect(box);
  wxRegion plain(box);
  if (!picture.IsEmpty()) plain.Subtract(picture);
  if (!plain.IsEmpty()) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxColour(orb::kViewBackground[0], orb::kViewBackground[1], orb::kViewBackground[2])));
    for (wxRegionIterator part(plain); part; ++part) dc.DrawRectangle(part.GetRect());
  }
  if (picture.IsEmpty()) return;
  const bool all = picture == wxRect(m_painted.GetSize());
  orb::gui::PaintImage(dc, all ? m_painted : m_painted.GetSubImage(picture), picture.x, picture.y);
}

namespace {

// Copies a display picture's rows into `frame` at (left, top), scaled to `width` x
// `height` by nearest pixels, clipped to the frame.
void PastePicture(wxImage& frame, const orb::DisplayImage& picture, int32_t left, int32_t top, int32_t width,
                  int32_t height) {
  if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) return;
  const int fw = frame.GetWidth(), fh = frame.GetHeight();
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 3);
  std::vector<int32_t> column(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) column[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<int64_t>(x) * picture.width / width);
  int32_t lastSource = -1;
  std::lock_guard<std::mutex> lock(picture.lock);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t fy = top + y;
    if (fy < 0 || fy >= fh) continue;
    const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * picture.height / height);
    if (sy != lastSource) {
      picture.PictureRowRgb(sy, row.data());
      lastSource = sy;
    }
    uint8_t* out = frame.GetData() + (static_cast<size_t>(fy) * fw) * 3;
    const int32_t from = std::max(0, -left), to = std::min(width, fw - left);
    if (width == picture.width) {
      // Drawn at its own size (the fitted display, the usual case): the row as it is.
      if (to > from) {
        std::memcpy(out + static_cast<size_t>(left + from) * 3, row.data() + static_cast<size_t>(from) * 3,
                    static_cast<size_t>(to - from) * 3);
      }
      continue;
    }
    for (int32_t x = from; x < to; ++x) {
      std::memcpy(out + static_cast<size_t>(left + x) * 3, row.data() + static_cast<size_t>(column[static_cast<size_t>(x)]) * 3, 3);
    }
  }
}

}  // namespace

// The one rule for an empty window, for the paint (which then only fills) and the picture.
bool COrbalonCanvas::ShowsNothing() {
  COrbalonDoc* doc = m_view ? m_view->GetDocument() : nullptr;
  ImageState* image = doc ? doc->WorkingImage() : nullptr;
  if (!image) return true;
  if (orb::HasStatus(orb::StatusBit::FullSizeDisplay) && orb::FullSizeImage()) return false;
  return orb::AsDisplayImage(m_view->Shown(*image).bitmaps[2]) == nullptr;
}

wxImage COrbalonCanvas::Compose(int width, int height) {
  m_pictureBox = orb::Rect{};
  wxImage frame(width, height, false);
  orb::FillRgb(frame.GetData(), width, height, orb::kViewBackground);
  m_composedEmpty = ShowsNothing();
  if (m_composedEmpty) return frame;  // nothing drawn yet: the window stays empty
  ImageState* image = m_view->GetDocument()->WorkingImage();
  orb::DisplayImagePtr full = orb::FullSizeImage();
  if (orb::HasStatus(orb::StatusBit::FullSizeDisplay) && full) {
    PastePicture(frame, *full, 0, 0, full->width, full->height);
    m_pictureBox = orb::Rect{0, 0, full->width, full->height};
    return frame;
  }
  orb::ViewState& shown = m_view->Shown(*image);
  orb::DisplayImage* display = orb::AsDisplayImage(shown.bitmaps[2]);  // there is one: not ShowsNothing()
  const int32_t regionWidth = shown.region.right - shown.region.left;
  const int32_t regionHeight = shown.region.bottom - shown.region.top;
  const orb::FitRule rule = orb::ViewFitRule(shown.region, image->width, image->height, width, height);
  shown.fitScale = orb::FitScale(regionWidth, regionHeight, width, height, rule);
  // The picture's sides are rounded up to 4: it is placed by the part that shows the region
  // (its own pixels, unscaled, when it was drawn for this window), the padding lying past it.
  // Only that padding is left out: a picture that shows more or less than its region (a scan
  // still arriving) is placed whole.
  const int64_t f = std::max<int64_t>(shown.fitScale, 1);
  const auto drawn = [f](int32_t regionSide, int32_t pictureSide) {
    const int64_t side = int64_t{regionSide} * 10000 / f;
    return side >= 1 && side <= pictureSide && side > pictureSide - 4 ? static_cast<int32_t>(side) : pictureSide;
  };
  const int32_t pictureHeight = std::abs(display->height);
  const int32_t shownHeight = drawn(regionHeight, pictureHeight);
  const int32_t shownWidth = drawn(regionWidth, display->width);
  const orb::DrawPlacement place =
      rule == orb::FitRule::Cover
          ? orb::PlaceCoveringBitmap(shownWidth, shownHeight, width, height)
          : orb::PlaceDisplayBitmap(shownWidth, shownHeight == pictureHeight ? display->height : shownHeight, width,
                                    height);
  if (place.scale <= 0) return frame;
  shown.displayScale = place.scale;
  shown.clientRect = place.target;
  if (!m_view->PagePaintsPicture()) {
    PastePicture(frame, *display, place.target.left, place.target.top, place.width, place.height);
    m_pictureBox = orb::Rect{place.target.left, place.target.top, place.target.left + place.width,
                             place.target.top + place.height};
  }
  orb::ViewCanvas canvas(frame.GetData(), width, height, static_cast<size_t>(width) * 3);
  CViewTextWriter text(this);
  canvas.SetTextWriter(&text);
  m_view->PaintOverlays(canvas);
  return frame;
}

ColourBytes COrbalonCanvas::PaintedPixel(orb::Point p) const {
  if (m_composedEmpty && !m_painted.IsOk() && p.x >= 0 && p.y >= 0 && p.x < m_width.load() && p.y < m_height.load())
    return ColourBytes{orb::kViewBackground[0], orb::kViewBackground[1], orb::kViewBackground[2]};
  if (!m_painted.IsOk() || p.x < 0 || p.y < 0 || p.x >= m_painted.GetWidth() || p.y >= m_painted.GetHeight()) {
    return ColourBytes{255, 255, 255};
  }
  const uint8_t* d = m_painted.GetData() + (static_cast<size_t>(p.y) * m_painted.GetWidth() + p.x) * 3;
  return ColourBytes{d[0], d[1], d[2]};
}

wxImage COrbalonCanvas::Snapshot() {
  const wxSize cs = GetClientSize();
  return Compose(std::max(cs.x, 1), std::max(cs.y, 1));
}

// ----- view --------------------------------------------------------------------------------

bool COrbalonView::OnCreate(wxDocument* doc, long flags) {
  if (!wxView::OnCreate(doc, flags)) return false;
  auto* frame = new CChildFrame(doc, this, wxStaticCast(wxTheApp->GetTopWindow(), wxDocMDIParentFrame));
  m_canvas = new COrbalonCanvas(frame, this);
  SetFrame(frame);
  frame->Show(true);
  // The view knows the window that shows the working image.
  if (auto* d = dynamic_cast<COrbalonDoc*>(doc)) {
    orb::ViewState& shown = Shown(*d->WorkingImage());
    shown.viewWindow = static_cast<orb::DisplaySurface*>(m_canvas);
  }
  // The canvas can go with the main frame before the view does (the program closing with
  // documents open while a message to the frame is still pending): the view then draws nowhere.
  m_canvas->Bind(wxEVT_DESTROY, &COrbalonView::OnCanvasDestroyed, this);
  m_canvas->Bind(wxEVT_KEY_DOWN, &COrbalonView::OnKeyDown, this);
  m_canvas->Bind(wxEVT_SCROLLWIN_TOP, &COrbalonView::OnScrollEvent, this);
  m_canvas->Bind(wxEVT_SCROLLWIN_BOTTOM, &COrbalonView::OnScrollEvent, this);
  m_canvas->Bind(wxEVT_SCROLLWIN_LINEUP, &COrbalonView::OnScrollEvent, this);
  m_canvas->Bind(wxEVT_SCROLLWIN_LINEDOWN, &COrbalonView::OnScrollEvent, this);
  m_canvas->Bind(wxEVT_SCROLLWIN_PAGEUP, &COrbalonView::OnScrollEvent, this);
  m_canvas->Bind(wxEVT_SCROLLWIN_PAGEDOWN, &COrbalonView::OnScrollEvent, this);
  m_canvas->Bind(wxEVT_SCROLLWIN_THUMBTRACK, &COrbalonView::OnScrollEvent, this);
  m_canvas->Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &COrbalonView::OnScrollEvent, this);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnSaveAndNext(); }, kIdSaveAndNext);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnDiscardAndNext(); }, kIdDiscardAndNext);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnZoomInAt(); }, kIdZoomInAt);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnZoomOut(); }, kIdZoomOut);
  // The lens is made with the view, hidden; it magnifies the working image.
  m_pLupe = std::make_unique<CLupeView>(Settings(), m_views, [this] {
    if (m_canvas) m_canvas->Refresh(false);
  });
  if (auto* d = dynamic_cast<COrbalonDoc*>(doc)) m_pLupe->SetImage(d->WorkingImage());
  BindMouse();
  return true;
}

void COrbalonView::OnDraw(wxDC*) {}

void COrbalonView::OnUpdate(wxView*, wxObject* hint) {
  auto* h = dynamic_cast<COrbalonViewHint*>(hint);
  UpdateView(h ? h->hint() : orb::kHintNone);
}

void COrbalonView::UpdateView(int hint) {
  if (orb::HasStatus(orb::StatusBit::Busy)) return;
  COrbalonDoc* doc = GetDocument();
  ImageState* w = doc ? doc->WorkingImage() : nullptr;
  if (!w || !m_canvas) return;
  // The region is sized from the client area as it is now: the toolkit tells no size change
  // when its scroll bars take their room (or give it back) and the window's size stays.
  if (const wxSize now = m_canvas->GetClientSize();
      now.x != m_canvas->ClientRect().Width() || now.y != m_canvas->ClientRect().Height()) {
    wxSizeEvent resized(m_canvas->GetSize(), m_canvas->GetId());
    resized.SetEventObject(m_canvas);
    m_canvas->GetEventHandler()->ProcessEvent(resized);
  }
  const orb::Rect client = m_canvas->ClientRect();
  const PixelRect region = orb::RegionForHint(hint, Shown(*w).region, client.Width(), client.Height(), w->width,
                                              w->height, Settings().misc.ZoomInStep, Settings().misc.ZoomOutStep);
  Shown(*w).region = orb::FitRegionToClient(region, client.Width(), client.Height(), w->width, w->height);
  orb::SetStatus(orb::StatusBit::ViewRefresh);
  {
    std::unique_ptr<wxBusyCursor> wait;
    if (!g_bMouseButtonDown.load()) wait = std::make_unique<wxBusyCursor>();
    ProgressiveDisplay display(w, Shown(*w), Settings());
    FinishImageDisplay(&display);
  }
  UpdateScrollBars();
  if (hint != orb::kHintRepaint) RefreshNavigator();
  const orb::ViewContext view = Context();
  if (w->state == VS_JOIN_CANVAS) {
    if (orb::IToolViewHooks* join = orb::ShowingViewTool(orb::ViewToolRole::Join, view)) join->OnViewUpdated(view);
  }
  orb::ClearStatus(orb::StatusBit::ViewRefresh);
  m_canvas->Refresh(false);
  // The lens shows the new picture where it stands.
  if (m_pLupe && Settings().misc.MagnifierShown) {
    m_pLupe->SetImage(w);
    m_pLupe->Show(true);
    ViewDragMode = orb::drag::Magnifier;
    m_pLupe->MoveTo(true, m_pLupe->GetCentre().x, m_pLupe->GetCentre().y);
    ViewDragMode = orb::drag::None;
  }
}

void COrbalonView::RefreshNavigator() {
  if (auto* window = dynamic_cast<wxWindow*>(orb::ThumbnailSurface())) {
    window->Refresh(true);
    window->Update();
  }
}

void COrbalonView::ZoomRegion(int percent) {
  COrbalonDoc* doc = GetDocument();
  if (!doc) return;
  ImageState* w = doc->WorkingImage();
  Shown(*w).region = orb::ZoomRegion(Shown(*w).region, percent, w->width, w->height);
}

void COrbalonView::UpdateScrollBars() {
  COrbalonDoc* doc = GetDocument();
  if (!doc || !m_canvas) return;
  ImageState* w = doc->WorkingImage();
  if (FollowingScanAtFullSize()) {
    m_canvas->SetScrollbar(
        wxHORIZONTAL,
        orb::ScrollBarPosition(Shown(*w).visibleSource.left, Shown(*w).visibleSource.right, w->width), 1,
        w->width + 1);
    return;
  }
  m_canvas->SetScrollbar(wxVERTICAL,
                         orb::ScrollBarPosition(Shown(*w).region.top, Shown(*w).region.bottom, w->height), 1,
                         std::max(w->height, 0) + 1);
  m_canvas->SetScrollbar(wxHORIZONTAL,
                         orb::ScrollBarPosition(Shown(*w).region.left, Shown(*w).region.right, w->width), 1,
                         std::max(w->width, 0) + 1);
}

void COrbalonView::Scroll(int orientation, orb::ScrollCode code, int position) {
  COrbalonDoc* doc = GetDocument();
  if (!doc) return;
  ImageState* w = doc->WorkingImage();
  if (orientation == wxHORIZONTAL && FollowingScanAtFullSize()) {
    orb::ScrollAxis(Shown(*w).visibleSource.left, Shown(*w).visibleSource.right, w->width, code, position);
    UpdateScrollBars();
    return;
  }
  if (orientation == wxVERTICAL) {
    orb::ScrollAxis(Shown(*w).region.top, Shown(*w).region.bottom, w->height, code, position);
  } else {
    orb::ScrollAxis(Shown(*w).region.left, Shown(*w).region.right, w->width, code, position);
  }
  UpdateView(orb::kHintRedraw);
  if (m_canvas) m_canvas->Update();
}

void COrbalonView::OnScrollEvent(wxScrollWinEvent& e) {
  const wxEventType t = e.GetEventType();
  orb::ScrollCode code = orb::ScrollCode::EndScroll;
  if (t == wxEVT_SCROLLWIN_LINEUP) code = orb::ScrollCode::LineUp;
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) code = orb::ScrollCode::LineDown;
  else if (t == wxEVT_SCROLLWIN_PAGEUP) code = orb::ScrollCode::PageUp;
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) code = orb::ScrollCode::PageDown;
  else if (t == wxEVT_SCROLLWIN_THUMBTRACK) code = orb::ScrollCode::ThumbTrack;
  else if (t == wxEVT_SCROLLWIN_THUMBRELEASE) code = orb::ScrollCode::ThumbPosition;
  if (code == orb::ScrollCode::EndScroll) return;
  Scroll(e.GetOrientation(), code, e.GetPosition());
}

void COrbalonView::OnKeyDown(wxKeyEvent& e) {
  switch (e.GetKeyCode()) {
    case WXK_PAGEUP:
      Scroll(wxVERTICAL, orb::ScrollCode::PageUp, 0);
      break;
    case WXK_PAGEDOWN:
      Scroll(wxVERTICAL, orb::ScrollCode::PageDown, 0);
      break;
    case WXK_UP:
      Scroll(wxVERTICAL, orb::ScrollCode::LineUp, 0);
      break;
    case WXK_DOWN:
      Scroll(wxVERTICAL, orb::ScrollCode::LineDown, 0);
      break;
    case WXK_LEFT:
      Scroll(wxHORIZONTAL, orb::ScrollCode::LineUp, 0);
      break;
    case WXK_RIGHT:
      Scroll(wxHORIZONTAL, orb::ScrollCode::LineDown, 0);
      break;
    default:
      e.Skip();
  }
}

void COrbalonView::OnSaveAndNext() {
  COrbalonDoc* doc = GetDocument();
  if (!doc) return;
  doc->OnSaveDocument(wxString::FromUTF8(doc->FileImage()->sourcePath));
  doc->GetDocumentManager()->CloseDocument(doc, true);
}

void COrbalonView::OnDiscardAndNext() {
  COrbalonDoc* doc = GetDocument();
  if (!doc) return;
  doc->SetDiscardChanges(true);
  doc->GetDocumentManager()->CloseDocument(doc, true);
}

void COrbalonView::OnZoomInAt() {
  COrbalonDoc* doc = GetDocument();
  if (!doc) return;
  ImageState* w = doc->WorkingImage();
  Shown(*w).region =
      orb::CentreRegionAt(Shown(*w).region, m_ptClick, Shown(*w).clientRect, Shown(*w).fitScale);
  UpdateView(orb::kHintZoomIn);
}

void COrbalonView::OnZoomOut() { UpdateView(orb::kHintZoomOut); }

// ----- mouse -------------------------------------------------------------------------------

namespace {

constexpr int kCmdPickColors = 144;
constexpr int kStrPixelLabel = orb::res::IDS_INDICATOR_2;
constexpr int kStrPositionLabel = orb::res::IDS_INDICATOR_1;
// Commands of the context menus that a tool page carries out (the menus carry those of
// 0x7FFF and above by their moved ids).
constexpr int kPageCommands[] = {139, 149, 157, 158, 159, 160, 161, 162, 40017, 40018, 40019, 40020};
// Resets the deskew line; the tools page then becomes the sheet's chosen tab.
constexpr int kCmdResetDeskewLine = 40020;

// Makes the tools page the chosen tab of the sheet that holds it.
void ShowToolsPage() {
  auto* frame = dynamic_cast<CFrameParts*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
  wxWindow* page = frame ? frame->ToolsPage() : nullptr;
  auto* book = page ? dynamic_cast<wxBookCtrlBase*>(page->GetParent()) : nullptr;
  if (!book) return;
  const int index = book->FindPage(page);
  if (index != wxNOT_FOUND && book->GetSelection() != index) book->SetSelection(index);
}

orb::Point PointOf(const wxMouseEvent& e) { return orb::Point{e.GetX(), e.GetY()}; }

bool MouseBlocked() { return orb::ViewMouseBlocked(AppStatus.load()); }

wxCursor CursorFor(uint16_t id) {
  switch (id) {
    case orb::cursor::View: return wxCursor(wxCURSOR_CROSS);
    case orb::cursor::DragScroll: return wxCursor(wxCURSOR_HAND);
    case orb::cursor::JoinItem: return wxCursor(wxCURSOR_SIZING);
    case orb::cursor::JoinSelected: return wxCursor(wxCURSOR_HAND);
    case orb::cursor::MagnifierZoom1:
    case orb::cursor::MagnifierZoom2:
    case orb::cursor::MagnifierZoom4: return wxCursor(wxCURSOR_MAGNIFIER);
    case orb::cursor::SizeNWSE: return wxCursor(wxCURSOR_SIZENWSE);
    case orb::cursor::SizeNESW: return wxCursor(wxCURSOR_SIZENESW);
    case orb::cursor::SizeWE: return wxCursor(wxCURSOR_SIZEWE);
    case orb::cursor::SizeNS: return wxCursor(wxCURSOR_SIZENS);
    case orb::cursor::SizeAll: return wxCursor(wxCURSOR_SIZING);
    case orb::cursor::Cross: return wxCursor(wxCURSOR_CROSS);
    default: return wxCursor(wxCURSOR_ARROW);
  }
}

wxStatusBar* MainStatusBar() {
  auto* frame = dynamic_cast<wxFrame*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
  return frame ? frame->GetStatusBar() : nullptr;
}

void ClearViewReadouts() {
  wxStatusBar* bar = MainStatusBar();
  if (!bar || bar->GetFieldsCount() < 3) return;
  bar->SetStatusText(wxString::FromUTF8(orb::LoadString(kStrPositionLabel)), 1);
  bar->SetStatusText(wxString::FromUTF8(orb::LoadString(kStrPixelLabel)), 2);
}

}  // namespace

orb::ViewContext COrbalonView::Context() const {
  COrbalonDoc* doc = GetDocument();
  ImageState* w = doc ? doc->WorkingImage() : nullptr;
  return orb::ContextOf(w, w ? m_views.Find(w) : nullptr);
}

void COrbalonView::BindMouse() {
  auto leftDown = [this](wxMouseEvent& e) {
    m_canvas->SetFocus();
    OnLButtonDown(PointOf(e));
  };
  m_canvas->Bind(wxEVT_LEFT_DOWN, leftDown);
  m_canvas->Bind(wxEVT_LEFT_DCLICK, leftDown);
  m_canvas->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) { OnLButtonUp(PointOf(e)); });
  m_canvas->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) { OnRButtonDown(PointOf(e)); });
  // A quick second press at the same place comes as a double click: it is a press all the
  // same (a second drag, stepping the lens's zoom twice).
  m_canvas->Bind(wxEVT_RIGHT_DCLICK, [this](wxMouseEvent& e) { OnRButtonDown(PointOf(e)); });
  m_canvas->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& e) { OnRButtonUp(PointOf(e)); });
  m_canvas->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { OnMouseMove(PointOf(e), e.LeftIsDown()); });
  m_canvas->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { OnCaptureLost(); });
  // The popup menus' commands come back to the canvas.
  m_canvas->Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnPickColors(); }, kCmdPickColors);
  m_canvas->Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnZoomInAt(); }, kIdZoomInAt);
  m_canvas->Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnZoomOut(); }, kIdZoomOut);
  for (int id : kPageCommands) {
    m_canvas->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
      const int command = orb::res::CommandFromWx(e.GetId());
      const orb::ViewContext view = Context();
      for (int r = 0; r < static_cast<int>(orb::ViewToolRole::Count); ++r) {
        orb::IToolViewHooks* page = orb::RegisteredViewTool(static_cast<orb::ViewToolRole>(r));
        if (page && page->OnViewCommand(view, command)) break;
      }
      if (command == kCmdResetDeskewLine) ShowToolsPage();
      if (m_canvas) m_canvas->Refresh(false);
    }, orb::res::WxCommandId(id));
  }
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnPickColors(); }, kCmdPickColors);
  m_messages.Attach(this);
  m_messages.On(WM_SHOW_MAGNIFIER, [this](uintptr_t, intptr_t) {
    OnShowMagnifier();
    return intptr_t{0};
  });
}

void COrbalonView::Capture() {
  if (m_canvas && !m_canvas->HasCapture()) m_canvas->CaptureMouse();
}

void COrbalonView::Release() {
  if (m_canvas && m_canvas->HasCapture()) m_canvas->ReleaseMouse();
}

void COrbalonView::OnCaptureLost() {
  // Another window took the mouse: the drag ends where it is.
  m_bandShown = false;
  m_rightBand = false;
  m_lensCaptured = false;
  m_dragOwner = nullptr;
  ViewDragMode = orb::drag::None;
  if (m_canvas) m_canvas->Refresh(false);
}

void COrbalonView::ShowCursor(uint16_t id) {
  if (m_canvas && id != orb::cursor::None) m_canvas->SetCursor(CursorFor(id));
}

bool COrbalonView::RouteToLens(orb::Point p) const {
  if (!m_pLupe || !m_pLupe->IsShown()) return false;
  const uint16_t mode = ViewDragMode.load();
  if (m_lensCaptured || mode == orb::drag::MagnifierRim) return true;
  return mode == orb::drag::None && m_pLupe->Hit(p);
}

void COrbalonView::OnLButtonDown(orb::Point p) {
  if (MouseBlocked()) return;
  ViewDragMode = orb::drag::None;
  if (RouteToLens(p)) {
    m_lensCaptured = true;
    m_pLupe->OnLButtonDown(p);
    Capture();
    return;
  }
  const orb::ViewContext view = Context();
  if (!view.image) return;
  const orb::ToolPress press = orb::PressTools(orb::ShowingTools::For(view), view, p);
  ViewDragMode = press.mode;
  m_dragOwner = press.owner;
  m_rightBand = false;
  if (press.mode == orb::drag::None) {
    p = orb::ClampIntoRect(p, view.Drawing());
    m_ptStart = m_ptCurrent = p;
    m_rcDrag = m_rcLast = orb::Rect{p.x, p.y, p.x, p.y};
    ViewDragMode = orb::drag::RubberBand;
    m_bandShown = Settings().misc.DragScroll == 0;
    if (Settings().misc.DragScroll) {
      m_pressPoint = p;
      m_scrolled = false;
    }
  }
  Capture();
  m_canvas->Refresh(false);
}

void COrbalonView::OnMouseMove(orb::Point p, bool leftHeld) {
  if (MouseBlocked()) return;
  if (RouteToLens(p)) {
    ShowCursor(m_pLupe->OnMouseMove(p, leftHeld && m_lensCaptured));
    return;
  }
  const orb::ViewContext view = Context();
  if (!view.image) return;
  const bool dragScroll = Settings().misc.DragScroll != 0;
  m_nCursorId = orb::MoveCursor(orb::ShowingTools::For(view), view, p, dragScroll);
  const uint16_t mode = ViewDragMode.load();
  switch (mode) {
    case orb::drag::RubberBand:
      // A right-button band measures specks: it never scrolls.
      if (dragScroll && !m_rightBand) {
        DragToScroll(p);
      } else {
        m_ptCurrent = orb::ClampIntoRect(p, view.Drawing());
        m_rcLast = m_rcDrag;
        m_rcDrag = orb::NormalisedRect(m_ptStart, m_ptCurrent);
        m_canvas->Refresh(false);
      }
      break;
    case orb::drag::Resize:
    case orb::drag::Move:
    case orb::drag::JoinItem:
    case orb::drag::JoinEdge:
    case orb::drag::JoinPoint:
      // The page that took the press drags; a page hidden meanwhile does nothing.
      if (m_dragOwner && m_dragOwner->IsShowing(view)) {
        m_dragOwner->OnDrag(view, mode, p);
        m_canvas->Refresh(false);
      }
      break;
    case orb::drag::None:
    case orb::drag::Magnifier: {
      const orb::CursorChoice choice = orb::ChooseCursor(AppStatus.load(), m_nCursorId);
      orb::IToolViewHooks* cc = orb::RegisteredViewTool(orb::ViewToolRole::ColourClass);
      orb::IColourPicking* picking = cc ? cc->ColourPicking() : nullptr;
      if (choice.kind == orb::CursorChoice::Kind::ControlPick) {
        if (picking) picking->SetCursorToSelectCurrentColor();
      } else if (choice.kind == orb::CursorChoice::Kind::ControlMerge) {
        if (picking) picking->SetCursorToAreaMerge();
      } else {
        ShowCursor(choice.id);
      }
      ShowReadouts(p);
      if (mode == orb::drag::None && m_pLupe && m_pLupe->IsShown()) {
        ViewDragMode = orb::drag::Magnifier;
        m_pLupe->MoveTo(false, p.x, p.y);
        ViewDragMode = orb::drag::None;
      }
      break;
    }
    default:
      break;
  }
}

void COrbalonView::ShowReadouts(orb::Point p) {
  wxStatusBar* bar = MainStatusBar();
  if (!bar || bar->GetFieldsCount() < 3 || !m_canvas) return;
  const orb::ViewContext view = Context();
  bar->SetStatusText(wxString::FromUTF8(orb::PixelReadout(orb::LoadString(kStrPixelLabel), m_canvas->PaintedPixel(p))), 2);
  bar->SetStatusText(wxString::FromUTF8(orb::PositionReadout(orb::LoadString(kStrPositionLabel), view.ToImage(p))), 1);
}

void COrbalonView::DragToScroll(orb::Point p) {
  COrbalonDoc* doc = GetDocument();
  ImageState* w = doc ? doc->WorkingImage() : nullptr;
  if (!w) return;
  m_ptCurrent = p;
  const orb::Point shift = orb::ScrollShift(m_ptStart, p, Shown(*w).fitScale);
  m_ptClick = shift;
  if (shift.x != 0 || shift.y != 0) {
    Shown(*w).region = orb::ShiftRegion(Shown(*w).region, shift, w->width, w->height);
    m_scrolled = true;
    UpdateView(orb::kHintRedraw);
    m_canvas->Update();
    // Only the whole pixels moved: the rest of the way counts toward the next move.
    const int64_t zoom = std::max(Shown(*w).fitScale, 1);
    m_ptStart.x -= static_cast<int32_t>(shift.x * 10000 / zoom);
    m_ptStart.y -= static_cast<int32_t>(shift.y * 10000 / zoom);
  }
  m_rcDrag = orb::Rect{0, 0, 1, 1};
}

void COrbalonView::ClickAt(orb::Point p) {
  COrbalonDoc* doc = GetDocument();
  ImageState* w = doc ? doc->WorkingImage() : nullptr;
  if (!w) return;
  if (orb::HasStatus(orb::StatusBit::ColourPickRequested)) {
    // The class under the cursor becomes the control's current colour; no zoom.
    orb::IToolViewHooks* cc = orb::RegisteredViewTool(orb::ViewToolRole::ColourClass);
    orb::IColourPicking* picking = cc ? cc->ColourPicking() : nullptr;
    if (!picking) return;
    if (const std::optional<uint8_t> cls = orb::PickColourClass(w, Context().ToImage(p))) picking->SetCurrentColor(*cls);
    return;
  }
  m_ptClick = p;
  OnZoomInAt();
}

void COrbalonView::EndRubberBand(orb::Point p) {
  const orb::ViewContext view = Context();
  m_bandShown = false;
  if (!view.image) return;
  p = orb::ClampIntoRect(p, view.Drawing());
  m_rcDrag = orb::NormalisedRect(m_ptStart, p);
  const PixelRect r = orb::BandToImageRect(m_rcDrag, view);
  switch (orb::ClassifyBand(r)) {
    case orb::BandResult::ZoomToRect:
      Shown(*view.image).region = r;
      UpdateView(orb::kHintRedraw);
      break;
    case orb::BandResult::Click:
      ClickAt(p);
      break;
    case orb::BandResult::Nothing:
      break;
  }
}

void COrbalonView::OnLButtonUp(orb::Point p) {
  if (m_lensCaptured || (ViewDragMode.load() == orb::drag::MagnifierRim && m_pLupe)) {
    m_lensCaptured = false;
    Release();
    m_pLupe->OnLButtonUp(p);
    return;
  }
  if (MouseBlocked()) {
    Release();
    return;
  }
  const uint16_t mode = ViewDragMode.load();
  Release();
  if (mode == orb::drag::RubberBand) {
    if (Settings().misc.DragScroll) {
      if (!m_scrolled && p == m_pressPoint) ClickAt(p);
    } else {
      EndRubberBand(p);
    }
  } else if (m_dragOwner && mode != orb::drag::None) {
    const orb::ViewContext view = Context();
    if (m_dragOwner->IsShowing(view)) m_dragOwner->OnButtonUp(view, mode, p);
  }
  m_bandShown = false;
  m_dragOwner = nullptr;
  if (m_canvas) m_canvas->Refresh(false);
  ViewDragMode = orb::drag::None;
}

void COrbalonView::OnRButtonDown(orb::Point p) {
  if (MouseBlocked()) return;
  if (RouteToLens(p)) {
    ShowCursor(m_pLupe->OnRButtonDown(p));
    return;
  }
  const orb::ViewContext view = Context();
  if (!view.image || !orb::ShowingViewTool(orb::ViewToolRole::Despeckle, view)) return;
  if (ViewDragMode.load() != orb::drag::None) return;
  p = orb::ClampIntoRect(p, view.Drawing());
  m_ptStart = m_ptCurrent = p;
  m_rcDrag = m_rcLast = orb::Rect{p.x, p.y, p.x, p.y};
  ViewDragMode = orb::drag::RubberBand;
  m_bandShown = true;
  m_rightBand = true;
  Capture();
}

void COrbalonView::EndRightBand(orb::Point p) {
  const orb::ViewContext view = Context();
  m_bandShown = false;
  m_rightBand = false;
  Release();
  if (view.image) {
    m_rcDrag = orb::NormalisedRect(m_ptStart, orb::ClampIntoRect(p, view.Drawing()));
    if (const std::optional<int32_t> speck = orb::SpeckSizeOfBand(orb::BandToImageRect(m_rcDrag, view))) {
      Settings().despeckle.SpeckWidth = *speck;
      if (orb::IToolViewHooks* page = orb::RegisteredViewTool(orb::ViewToolRole::Despeckle)) page->UpdateControls();
    }
  }
  ViewDragMode = orb::drag::None;
  if (m_canvas) m_canvas->Refresh(false);
}

void COrbalonView::OnRButtonUp(orb::Point p) {
  if (MouseBlocked()) return;
  if (m_pLupe && m_pLupe->IsShown() && ViewDragMode.load() == orb::drag::None && m_pLupe->Hit(p)) return;
  const orb::ViewContext view = Context();
  if (!view.image) return;
  orb::RightReleaseInput in;
  in.joinCanvas = view.image->state == VS_JOIN_CANVAS;
  in.cursorId = m_nCursorId;
  in.joinMode = Settings().join.mode;
  in.colourClassShown = orb::ShowingViewTool(orb::ViewToolRole::ColourClass, view) != nullptr;
  in.areaMergeRequested = orb::HasStatus(orb::StatusBit::AreaMergeRequested);
  in.dragMode = ViewDragMode.load();
  const orb::RightRelease what = orb::RightButtonRelease(in);
  switch (what.kind) {
    case orb::RightRelease::Kind::Menu:
      m_ptClick = p;
      ShowContextMenu(what.menu, p);
      break;
    case orb::RightRelease::Kind::DespeckleBand:
      EndRightBand(p);
      break;
    case orb::RightRelease::Kind::ZoomOut:
      UpdateView(orb::kHintZoomOut);
      break;
  }
}

void COrbalonView::ShowContextMenu(int menu, orb::Point p) {
  if (!m_canvas) return;
  std::unique_ptr<wxMenu> popup(wxXmlResource::Get()->LoadMenu(wxString::Format("%d", menu)));
  if (!popup) return;  // a module without the menu: nothing to offer
  m_canvas->SetCursor(wxCursor(wxCURSOR_ARROW));
  m_canvas->PopupMenu(popup.get(), p.x, p.y);
}

void COrbalonView::OnPickColors() {
  static bool running = false;  // one collection at a time: the pump may deliver the command again
  if (running) return;
  COrbalonDoc* doc = GetDocument();
  ImageState* w = doc ? doc->WorkingImage() : nullptr;
  orb::IToolViewHooks* cc = orb::RegisteredViewTool(orb::ViewToolRole::ColourClass);
  orb::IColourPicking* picking = cc ? cc->ColourPicking() : nullptr;
  if (!w || !picking) return;
  running = true;
  CancelFlag.store(0);
  const auto flags = orb::CollectColourClasses(w, picking->CurrentArea(), [] {
    orb::PumpMessages();
    return !orb::IsCancelled();
  });
  running = false;
  if (flags) picking->MergeAreaToCurrentColor(*flags);
}

void COrbalonView::OnShowMagnifier() {
  if (!m_pLupe) return;
  if (!Settings().misc.MagnifierShown) {
    m_pLupe->Show(false);
    if (m_canvas) m_canvas->Refresh(false);
    return;
  }
  COrbalonDoc* doc = GetDocument();
  if (doc) m_pLupe->SetImage(doc->WorkingImage());
  if (m_pLupe->GetCentre() == orb::Point{} && m_canvas) {
    const wxSize cs = m_canvas->GetClientSize();
    m_pLupe->SetCentre(cs.x / 2, cs.y / 2);
  }
  m_pLupe->Show(true);
  UpdateView(orb::kHintRedraw);
}

bool COrbalonView::PagePaintsPicture() {
  const orb::ViewContext view = Context();
  orb::IToolViewHooks* join = orb::ShowingViewTool(orb::ViewToolRole::Join, view);
  return join && join->PaintsPicture(view);
}

void COrbalonView::PaintOverlays(orb::ViewCanvas& canvas) {
  const orb::ViewContext view = Context();
  if (view.image) {
    const orb::ShowingTools tools = orb::ShowingTools::For(view);
    for (orb::IToolViewHooks* page : {tools.join, tools.crop, tools.deskew, tools.split, tools.colourClass}) {
      if (page) page->Paint(view, canvas);
    }
  }
  if (m_bandShown && ViewDragMode.load() == orb::drag::RubberBand) {
    const orb::Rect band = m_rcDrag;
    canvas.InvertFrame(orb::Rect{band.left, band.top, band.right + 1, band.bottom + 1}, m_sizeDrag.x);
  }
  if (m_pLupe) m_pLupe->Paint(canvas);
}

std::function<void(COrbalonView*)> COrbalonView::s_activated;

void COrbalonView::OnActivateView(bool activate, wxView* activeView, wxView* deactiveView) {
  wxView::OnActivateView(activate, activeView, deactiveView);
  if (activate && s_activated) s_activated(this);
}

bool COrbalonView::OnClose(bool deleteWindow) {
  COrbalonDoc* doc = GetDocument();
  if (doc && !doc->CanCloseFrame()) return false;
  if (!wxView::OnClose(deleteWindow)) return false;
  Activate(false);
  LeaveCanvas();
  if (deleteWindow && GetFrame()) {
    GetFrame()->Destroy();
    SetFrame(nullptr);
  }
  return true;
}

COrbalonView::~COrbalonView() {
  // The document may be going too: only the canvas's call back to this view is undone.
  if (m_canvas) m_canvas->Unbind(wxEVT_DESTROY, &COrbalonView::OnCanvasDestroyed, this);
}

void COrbalonView::OnCanvasDestroyed(wxWindowDestroyEvent& e) {
  if (e.GetEventObject() == m_canvas) LeaveCanvas();
  e.Skip();
}

void COrbalonView::LeaveCanvas() {
  // The records must not reach a window that is going away.
  if (COrbalonDoc* doc = GetDocument()) {
    for (ImageState* s = doc->FileImage(); s; s = s->next) {
      orb::ViewState* kept = m_views.Find(s);
      if (kept) kept->viewWindow = nullptr;
    }
  }
  if (m_canvas) m_canvas->Unbind(wxEVT_DESTROY, &COrbalonView::OnCanvasDestroyed, this);
  m_canvas = nullptr;
}

// ----- printing ----------------------------------------------------------------------------

namespace {

class COrbalonPrintout : public wxPrintout {
 public:
  explicit COrbalonPrintout(COrbalonView* view) : wxPrintout(view->GetDocument()->GetTitle()), m_view(view) {}
  bool HasPage(int page) override { return page == 1; }
  void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override {
    *minPage = *maxPage = *from = *to = 1;
  }
  bool OnPrintPage(int) override {
    wxDC* dc = GetDC();
    COrbalonDoc* doc = m_view->GetDocument();
    if (!dc || !doc) return false;
    int w = 0, h = 0;
    dc->GetSize(&w, &h);
    ImageState* image = doc->WorkingImage();
    ProgressiveDisplay display(image, image ? m_view->Versions().Hold(*image) : nullptr, doc->Settings());
    orb::DisplayImagePtr page;
    if (RenderImageForPrint(&display, w, h, &page) != ShowOutcome::Done || !page) return false;
    wxImage picture(page->width, page->height, false);
    for (int32_t y = 0; y < page->height; ++y) {
      page->PictureRowRgb(y, picture.GetData() + static_cast<size_t>(y) * page->width * 3);
    }
    dc->DrawBitmap(wxBitmap(picture), 0, 0);
    return true;
  }

 private:
  COrbalonView* m_view;
};

}  // namespace

wxPrintout* COrbalonView::OnCreatePrintout() { return new COrbalonPrintout(this); }
