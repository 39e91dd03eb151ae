/*
 * A dialog that edits one batch file through a working copy, a `batch::BatchWorkingFile` made in
 * the temp folder from the path it was given. The constructor builds the controls, then `Restore`
 * fills them from the program settings or, when an existing file is being edited, from the working
 * copy's general section. Every radio button, checkbox and target edit calls `UpdateEnabling`.
 * File additions and removals go straight into the working copy, and `ShowFiles` then rereads its
 * list. OK runs `AcceptTarget` and then `Commit`, which stores the choices in the settings and has
 * the working copy written to the target.
 */
#include "app/gui/batch/BatchFileSetupDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>

#include "app/Presets.h"
#include "app/batch/RunAtText.h"
#include "tools/outside/OutsidePrograms.h"
#include "app/gui/batch/BatchDialogs.h"
#include "common/AppGlobals.h"
#include "common/ResourceIds.h"
#include "common/gui/Resources.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/Settings.h"
#include "platform/Files.h"

namespace orb::gui {
namespace {

namespace fs = std::filesystem;
// Conversions between wxString and UTF-8 std::string; every path and settings text passes through
// them.
std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }
wxString W(const std::string& s) { return wxString::FromUTF8(s); }
wxString Title() { return W(g_szAppTitle.empty() ? std::string("Orbalon") : g_szAppTitle); }

// The '|'-separated description/name pairs of one kind group.
std::vector<std::pair<std::string, std::string>> FormatPairs(int stringId) {
  // Splits on every '|' and pairs the pieces in order. "A|a|B|b" gives (A,a),(B,b); with an odd
  // count the last piece is dropped, so "A|a|B" gives only (A,a).
  std::vector<std::pair<std::string, std::string>> out;
  const std::string text = Utf8(Str(stringId));
  std::vector<std::string> parts;
  size_t pos = 0;
  // `pos <= size` lets text ending in '|' add one empty final piece; the npos from `find` ends the
  // loop.
  while (pos <= text.size()) {
    const size_t bar = text.find('|', pos);
    parts.push_back(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
  return out;
}

// The local date and time now, to the second.
batch::RunDate Now() {
  const wxDateTime n = wxDateTime::Now();
  // wxDateTime months count from zero, so one is added to give a 1..12 month.
  return {n.GetYear(), n.GetMonth() + 1, n.GetDay(), n.GetHour(), n.GetMinute(), n.GetSecond()};
}

}  // namespace

// `working_` is made in the initializer list because `Restore` and `UpdateEnabling` read its
// `Editing`, `Path` and `Ok`.
CBatchFileSetupDlg::CBatchFileSetupDlg(wxWindow* parent, SettingsStore& settings, const std::string& batchPath)
    : wxDialog(parent, wxID_ANY, Str(kStrSetupCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      settings_(settings),
      target_path_(batchPath),
      working_(std::make_unique<batch::BatchWorkingFile>(TempFilesFolder(), batchPath)) {
  // Restore writes into the controls, so Build has to run first.
  Build();
  Restore();
}

CBatchFileSetupDlg::~CBatchFileSetupDlg() = default;

void CBatchFileSetupDlg::Build() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, Str(kStrSetupTarget)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  target_ = new wxTextCtrl(this, 1279, W(target_path_), wxDefaultPosition, wxSize(380, -1));
  row->Add(target_, 1, wxEXPAND);
  auto* browse = new wxButton(this, 1280, Str(kStrSetupBrowse));
  row->Add(browse, 0, wxLEFT, 6);
  top->Add(row, 0, wxEXPAND | wxALL, 8);

  auto* ops = new wxStaticBoxSizer(wxVERTICAL, this);
  // wxRB_GROUP starts a radio group: the two operation-source buttons form one group, and
  // `hold_`/`automatic_` (which also has the flag) form a second.
  fromCurrent_ = new wxRadioButton(ops->GetStaticBox(), 1282, Str(kStrSetupFromCurrent), wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP);
  fromPreset_ = new wxRadioButton(ops->GetStaticBox(), 1283, Str(kStrSetupFromPreset));
  presets_ = new wxListBox(ops->GetStaticBox(), 1151, wxDefaultPosition, wxSize(-1, 80));
  presetFields_ = new wxStaticText(ops->GetStaticBox(), 1150, "");
  ops->Add(fromCurrent_, 0, wxALL, 4);
  ops->Add(fromPreset_, 0, wxALL, 4);
  ops->Add(presets_, 0, wxEXPAND | wxALL, 4);
  ops->Add(presetFields_, 0, wxEXPAND | wxALL, 4);
  top->Add(ops, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* res = new wxStaticBoxSizer(wxVERTICAL, this);
  wxWindow* box = res->GetStaticBox();
  hold_ = new wxRadioButton(box, 1323, Str(kStrSetupHold), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  automatic_ = new wxRadioButton(box, 1324, Str(kStrSetupAutomatic));
  log_ = new wxCheckBox(box, wxID_ANY, Str(kStrSetupLog));
  folderBox_ = new wxCheckBox(box, 1284, Str(kStrSetupFolder));
  folder_ = new wxTextCtrl(box, wxID_ANY, "");
  folderBrowse_ = new wxButton(box, 1287, Str(kStrSetupBrowse));
  formatBox_ = new wxCheckBox(box, 1285, Str(kStrSetupFormat));
  format_ = new wxChoice(box, wxID_ANY);
  delete_ = new wxCheckBox(box, wxID_ANY, Str(kStrSetupDelete));
  schedule_ = new wxCheckBox(box, 1273, Str(kStrSetupSchedule));
  // Plain fields: what is typed is taken as typed, or refused with its range at OK.
  date_ = new wxTextCtrl(box, wxID_ANY, "", wxDefaultPosition, wxDefaultSize);
  time_ = new wxTextCtrl(box, wxID_ANY, "", wxDefaultPosition, wxDefaultSize);
  // Each field is sized to fit a full sample date or time plus a space.
  date_->SetInitialSize(date_->GetSizeFromTextSize(date_->GetTextExtent("2026-12-31 ")));
  time_->SetInitialSize(time_->GetSizeFromTextSize(time_->GetTextExtent("23:59:59 ")));
  res->Add(hold_, 0, wxALL, 4);
  res->Add(automatic_, 0, wxALL, 4);
  res->Add(log_, 0, wxLEFT, 24);
  auto* f = new wxBoxSizer(wxHORIZONTAL);
  f->Add(folderBox_, 0, wxALIGN_CENTER_VERTICAL);
  f->Add(folder_, 1, wxEXPAND | wxLEFT, 6);
  f->Add(folderBrowse_, 0, wxLEFT, 6);
  res->Add(f, 0, wxEXPAND | wxLEFT, 24);
  auto* fm = new wxBoxSizer(wxHORIZONTAL);
  fm->Add(formatBox_, 0, wxALIGN_CENTER_VERTICAL);
  fm->Add(format_, 1, wxLEFT, 6);
  res->Add(fm, 0, wxEXPAND | wxLEFT, 24);
  res->Add(delete_, 0, wxLEFT, 24);
  auto* s = new wxBoxSizer(wxHORIZONTAL);
  s->Add(schedule_, 0, wxALIGN_CENTER_VERTICAL);
  s->Add(date_, 0, wxLEFT, 6);
  s->Add(time_, 0, wxLEFT, 6);
  res->Add(s, 0, wxLEFT, 24);
  top->Add(res, 0, wxEXPAND | wxALL, 8);

  top->Add(new wxStaticText(this, wxID_ANY, Str(kStrSetupFiles)), 0, wxLEFT, 8);
  files_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 100), 0, nullptr, wxLB_HSCROLL);
  top->Add(files_, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
  auto* fb = new wxBoxSizer(wxHORIZONTAL);
  auto* add = new wxButton(this, 1277, Str(kStrSetupAddFiles));
  auto* remove = new wxButton(this, 1278, Str(kStrSetupRemoveFiles));
  fb->Add(add, 0, wxALL, 4);
  fb->Add(remove, 0, wxALL, 4);
  top->Add(fb, 0, wxLEFT, 4);
  top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(top);

  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseTarget(); });
  folderBrowse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseFolder(); });
  add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddFiles(); });
  remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemoveFiles(); });
  presets_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { OnPresetSelected(); });
  // Any radio or checkbox change recomputes which controls are enabled.
  for (wxWindow* w : std::initializer_list<wxWindow*>{fromCurrent_, fromPreset_, hold_, automatic_}) {
    w->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateEnabling(); });
  }
  for (wxCheckBox* c : {folderBox_, formatBox_, schedule_}) {
    c->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateEnabling(); });
  }
  // Typing in the target re-evaluates whether OK may be pressed, since OK needs a non-empty
  // target.
  target_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateEnabling(); });
  // The event is skipped so normal focus handling goes on. A non-empty name is completed and
  // checked on leaving the field; when it is refused, `AcceptTarget` shows its message and puts
  // the focus back.
  target_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    if (!target_->GetValue().empty()) AcceptTarget();
  });
  // This handler does not skip the event, so the dialog closes only when both steps succeed.
  // `AcceptTarget` runs first so `target_path_` is final before `Commit` uses it; a refused target
  // never reaches `Commit`.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (AcceptTarget() && Commit()) EndModal(wxID_OK);
  }, wxID_OK);
}

void CBatchFileSetupDlg::Restore() {
  // Defaults come from the settings; when an existing file is edited, they are replaced wholesale
  // by what the file holds.
  batch::EditorGeneral g;
  g.automatic = settings_.misc.BatchAutomatic != 0;
  g.log = settings_.misc.BatchLog != 0;
  g.folderBox = settings_.misc.BatchUseFolder != 0;
  g.folder = settings_.misc.BatchOutputFolder;
  g.formatBox = settings_.misc.BatchUseFormat != 0;
  g.deleteOriginals = settings_.misc.BatchDelete != 0;
  g.scheduleBox = settings_.misc.BatchSchedule != 0;
  g.runDate = {settings_.misc.BatchRunYear, settings_.misc.BatchRunMonth, settings_.misc.BatchRunDay,
               settings_.misc.BatchRunHour, settings_.misc.BatchRunMinute, settings_.misc.BatchRunSecond};
  std::string format;
  if (working_->Editing()) {
    g = batch::ReadEditorGeneral(working_->Path());
    format = g.format;
  }
  FillPresets();
  // A format name from the file is selected by name. The stored index is used only when no name
  // came from the file, and only if it lies within the list; -1 or an index past the end leaves
  // nothing selected.
  FillFormats(format);
  if (format.empty() && settings_.misc.BatchFormatIndex >= 0 &&
      settings_.misc.BatchFormatIndex < static_cast<int>(format_->GetCount())) {
    format_->SetSelection(settings_.misc.BatchFormatIndex);
  }
  (g.automatic ? automatic_ : hold_)->SetValue(true);
  (settings_.misc.BatchCurrentSettings || working_->Editing() ? fromCurrent_ : fromPreset_)->SetValue(true);
  log_->SetValue(g.log);
  folderBox_->SetValue(g.folderBox);
  // An empty stored folder shows the data folder instead.
  folder_->SetValue(W(g.folder.empty() ? g_szDataFolder : g.folder));
  formatBox_->SetValue(g.formatBox);
  delete_->SetValue(g.deleteOriginals);
  schedule_->SetValue(g.scheduleBox);
  // The run date may not lie before now: a missing or past one shows now.
  const batch::RunDate now = Now();
  batch::RunDate shown = now;
  const batch::TypedRunAt stored =
      batch::ParseTypedRunAt(batch::RunDateText(g.runDate), batch::RunTimeText(g.runDate), &now);
  // The stored date is turned into text and parsed against now, so any refusal, a past date
  // included, leaves now showing. For example, a stored run one hour ago shows the current date
  // and time.
  if (stored.error == batch::RunAtError::None) shown = stored.value;
  date_->ChangeValue(W(batch::RunDateText(shown)));
  time_->ChangeValue(W(batch::RunTimeText(shown)));
  ShowFiles();
  // Run last, once every value is in place, so enabling matches the restored state.
  UpdateEnabling();
}

void CBatchFileSetupDlg::FillPresets() {
  const presets::PresetStore store = presets::PresetStore::Current(settings_);
  for (const std::string& n : store.List()) presets_->Append(W(n));
  // The preset with that name is preferred, then the first. With no presets, nothing is selected
  // and the fields label stays empty.
  int sel = presets_->FindString("_FactoryDefaults");
  if (sel == wxNOT_FOUND && presets_->GetCount() > 0) sel = 0;
  if (sel != wxNOT_FOUND) {
    presets_->SetSelection(sel);
    // Called directly because selecting from code sends no list-box event, and the fields label
    // would otherwise stay blank.
    OnPresetSelected();
  }
}

void CBatchFileSetupDlg::OnPresetSelected() {
  const int sel = presets_->GetSelection();
  if (sel == wxNOT_FOUND) return;
  // Reads the selected preset's header. Non-empty fields are joined with two spaces; no header
  // clears the label.
  const std::optional<presets::HeaderFields> h =
      presets::PresetStore::Current(settings_).ReadHeader(Utf8(presets_->GetString(static_cast<unsigned>(sel))));
  wxString text;
  if (h) {
    for (const std::string& field : *h) {
      if (!field.empty()) text += W(field) + "  ";
    }
  }
  presetFields_->SetLabel(text);
}

void CBatchFileSetupDlg::FillFormats(const std::string& selected) {
  // Groups are appended in this order. A description already present is skipped, which keeps
  // `formatNames_[i]` naming item i of `format_`; `Commit` indexes `formatNames_` by the choice's
  // selection.
  for (int id : {res::IDS_FORMATS_COLOR, res::IDS_FORMATS_PALETTE, res::IDS_FORMATS_GREY, res::IDS_FORMATS_BW}) {
    for (const auto& [description, name] : FormatPairs(id)) {
      if (format_->FindString(W(description)) != wxNOT_FOUND) continue;
      format_->Append(W(description));
      formatNames_.push_back(name);
    }
  }
  for (size_t i = 0; i < formatNames_.size(); ++i) {
    // Names are compared without regard to case; when several match, the last one stays selected.
    if (!selected.empty() && W(formatNames_[i]).IsSameAs(W(selected), false)) {
      format_->SetSelection(static_cast<int>(i));
    }
  }
}

void CBatchFileSetupDlg::ShowFiles() {
  files_->Clear();
  // The list is always reread from the working copy's file, so it shows what the file holds.
  for (const std::string& f : batch::ReadFileList(working_->Path())) files_->Append(W(f));
}

void CBatchFileSetupDlg::UpdateEnabling() {
  // An edited file's operation source cannot be changed, so the source radios and the preset list
  // are off while editing.
  const bool editing = working_->Editing();
  fromCurrent_->Enable(!editing);
  fromPreset_->Enable(!editing);
  const bool preset = !editing && fromPreset_->GetValue();
  presets_->Enable(preset);
  presetFields_->Enable(preset);
  const bool automatic = automatic_->GetValue();
  for (wxWindow* w : std::initializer_list<wxWindow*>{log_, folderBox_, formatBox_, schedule_}) w->Enable(automatic);
  folder_->Enable(automatic && folderBox_->GetValue());
  folderBrowse_->Enable(automatic && folderBox_->GetValue());
  format_->Enable(automatic && formatBox_->GetValue());
  // Delete is offered only in automatic mode with an output folder or a format ticked.
  delete_->Enable(automatic && (folderBox_->GetValue() || formatBox_->GetValue()));
  date_->Enable(automatic && schedule_->GetValue());
  time_->Enable(automatic && schedule_->GetValue());
  // OK also needs the working copy to report `Ok()`.
  if (wxWindow* ok = FindWindow(wxID_OK)) ok->Enable(!target_->GetValue().empty() && working_->Ok());
}

bool CBatchFileSetupDlg::AcceptTarget() {
  fs::path typed(Utf8(target_->GetValue()));
  // An empty field is refused without a message.
  if (typed.empty()) return false;
  // A bare name goes to the folder of the scan output name.
  if (!typed.has_parent_path()) typed = fs::path(settings_.scan.OutputFileName).parent_path() / typed;
  const fs::path folder = typed.parent_path();
  std::error_code ec;
  // The folder must exist and be writable by this process (`access` with W_OK).
  if (folder.empty() || !fs::is_directory(folder, ec) || ::access(folder.c_str(), W_OK) != 0) {
    wxMessageBox(Str(kMsgFolderMissing), Title(), wxOK | wxICON_EXCLAMATION, this);
    target_->SetFocus();
    return false;
  }
  fs::path full = typed;
  // Any extension is replaced, so "x.tif" becomes "x.bch".
  full.replace_extension(".bch");
  // A folder that already bears the completed name is refused.
  if (fs::is_directory(full, ec)) {
    wxMessageBox(Str(kMsgNameIsFolder), Title(), wxOK | wxICON_EXCLAMATION, this);
    target_->SetFocus();
    return false;
  }
  target_path_ = full.string();
  // `ChangeValue` writes the completed path back without sending a text event.
  target_->ChangeValue(W(target_path_));
  return true;
}

bool CBatchFileSetupDlg::TakeRunAt(batch::RunDate* out) {
  const batch::RunDate now = Now();
  // Parsing against now lets a run time in the past be refused as `Past`.
  const batch::TypedRunAt typed = batch::ParseTypedRunAt(Utf8(date_->GetValue()), Utf8(time_->GetValue()), &now);
  wxString text;
  wxTextCtrl* field = date_;
  switch (typed.error) {
    // Date form, year, month and day errors keep the focus on the date field; time form, hour,
    // minute, second and past errors move it to the time field.
    case batch::RunAtError::None: *out = typed.value; return true;
    case batch::RunAtError::DateForm: text = wxString::Format(Str(kStrRunDateForm), date_->GetValue()); break;
    case batch::RunAtError::Year: text = wxString::Format(Str(kStrRunYearRange), batch::kFirstYear, batch::kLastYear); break;
    case batch::RunAtError::Month: text = Str(kStrRunMonthRange); break;
    // The day message gives the number of days the parser found for the month typed.
    case batch::RunAtError::Day: text = wxString::Format(Str(kStrRunDayRange), typed.daysInMonth); break;
    case batch::RunAtError::TimeForm:
      text = wxString::Format(Str(kStrRunTimeForm), time_->GetValue());
      field = time_;
      break;
    case batch::RunAtError::Hour: text = Str(kStrRunHourRange); field = time_; break;
    case batch::RunAtError::Minute: text = Str(kStrRunMinuteRange); field = time_; break;
    case batch::RunAtError::Second: text = Str(kStrRunSecondRange); field = time_; break;
    case batch::RunAtError::Past:
      text = wxString::Format(Str(kStrRunPast), W(batch::RunDateText(now)), W(batch::RunTimeText(now)));
      field = time_;
      break;
  }
  wxMessageBox(text, Title(), wxOK | wxICON_EXCLAMATION, this);
  field->SetFocus();
  // The refused text is selected so it can be typed over at once.
  field->SelectAll();
  return false;
}

bool CBatchFileSetupDlg::Commit() {
  batch::BatchWorkingFile::Choices c;
  c.general.automatic = automatic_->GetValue();
  c.general.log = log_->GetValue();
  c.general.folderBox = folderBox_->GetValue();
  c.general.folder = Utf8(folder_->GetValue());
  // A ticked format box counts only with a format selected; then `formatNames_` gives its name at
  // the same index.
  c.general.formatBox = formatBox_->GetValue() && format_->GetSelection() != wxNOT_FOUND;
  if (c.general.formatBox) c.general.format = formatNames_[static_cast<size_t>(format_->GetSelection())];
  // Delete is taken only while enabled, that is, automatic with a folder or a format ticked.
  c.general.deleteOriginals = delete_->IsEnabled() && delete_->GetValue();
  c.general.scheduleBox = schedule_->GetValue();
  if (c.general.automatic && c.general.scheduleBox) {
    if (!TakeRunAt(&c.general.runDate)) return false;
  } else {
    // Not scheduled: the fields are off and only a date they hold whole is kept.
    const batch::TypedRunAt typed = batch::ParseTypedRunAt(Utf8(date_->GetValue()), Utf8(time_->GetValue()));
    if (typed.error == batch::RunAtError::None) c.general.runDate = typed.value;
  }
  c.fromPreset = fromPreset_->GetValue() && presets_->GetSelection() != wxNOT_FOUND;
  if (c.fromPreset) c.preset = Utf8(presets_->GetString(static_cast<unsigned>(presets_->GetSelection())));

  // The settings are updated here, before the file is written, and stay changed if the write
  // fails.
  settings_.misc.BatchCurrentSettings = fromCurrent_->GetValue() ? 1 : 0;
  settings_.misc.BatchAutomatic = c.general.automatic;
  settings_.misc.BatchLog = c.general.log;
  settings_.misc.BatchUseFolder = c.general.folderBox;
  orb::SetTextField(settings_.misc.BatchOutputFolder, c.general.folder);
  // The settings keep the format and delete boxes exactly as ticked, while the file receives the
  // derived values in `c`.
  settings_.misc.BatchUseFormat = formatBox_->GetValue();
  settings_.misc.BatchFormatIndex = format_->GetSelection();
  settings_.misc.BatchDelete = delete_->GetValue();
  settings_.misc.BatchSchedule = c.general.scheduleBox;
  settings_.misc.BatchRunYear = c.general.runDate.year;
  settings_.misc.BatchRunMonth = c.general.runDate.month;
  settings_.misc.BatchRunDay = c.general.runDate.day;
  settings_.misc.BatchRunHour = c.general.runDate.hour;
  settings_.misc.BatchRunMinute = c.general.runDate.minute;
  settings_.misc.BatchRunSecond = c.general.runDate.second;
  // The target's folder is remembered and becomes the start folder of the target browse dialog.
  orb::SetTextField(settings_.misc.BatchFolder, fs::path(target_path_).parent_path().string());

  const presets::PresetStore store = presets::PresetStore::Current(settings_);
  std::string error;
  // The preset store is passed so a chosen preset can be read. On failure the path and the error
  // text are shown, and the dialog stays open.
  if (!working_->Commit(target_path_, c, g_szDataFolder, settings_, &store, &error)) {
    wxMessageBox(wxString::Format(Str(kStrSetupSaveFailed), W(target_path_), W(error)), Title(),
                 wxOK | wxICON_ERROR, this);
    return false;
  }
  if (c.general.automatic && c.general.scheduleBox) {
    // Only an automatic, scheduled batch that was written starts this program from the program
    // folder, detached.
    orb::tools::StartDetached((fs::path(g_szProgramFolder) / "plovis").string(), {"plovis"});
  }
  return true;
}

void CBatchFileSetupDlg::OnBrowseTarget() {
  wxFileDialog dlg(this, Str(kStrSetupCaption), W(settings_.misc.BatchFolder), "", Str(kStrSetupBatchFilter),
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dlg.ShowModal() != wxID_OK) return;
  // `SetValue` sends a text event, so enabling is updated; `AcceptTarget` then completes and
  // checks the chosen name.
  target_->SetValue(dlg.GetPath());
  AcceptTarget();
}

void CBatchFileSetupDlg::OnBrowseFolder() {
  wxDirDialog dlg(this, Str(kStrSetupFolder), folder_->GetValue());
  // A cancelled dialog leaves the folder text as it was.
  if (dlg.ShowModal() == wxID_OK) folder_->SetValue(dlg.GetPath());
}

void CBatchFileSetupDlg::AddFiles(const std::vector<std::string>& paths) {
  // The paths go into the working copy's file, not the target; OK copies them over later.
  batch::AddFiles(working_->Path(), paths);
  ShowFiles();
}

void CBatchFileSetupDlg::OnAddFiles() {
  wxFileDialog dlg(this, Str(kStrSetupAddFiles), W(settings_.misc.BatchAddFolder), "", Str(kStrSetupFilesFilter),
                   wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return;
  wxArrayString chosen;
  dlg.GetPaths(chosen);
  std::vector<std::string> paths;
  for (const wxString& p : chosen) paths.push_back(Utf8(p));
  // The folder the files were picked from becomes the add dialog's next start folder.
  orb::SetTextField(settings_.misc.BatchAddFolder, Utf8(dlg.GetDirectory()));
  AddFiles(paths);
}

void CBatchFileSetupDlg::OnRemoveFiles() {
  // The removal dialog works on the working copy's file directly, and the list is reread whatever
  // it returns.
  CDeleteFilesFromBatchDlg dlg(this, working_->Path());
  dlg.ShowModal();
  ShowFiles();
}

}  // namespace orb::gui
