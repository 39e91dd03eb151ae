/*
 * Screens the recent files text before wxFileConfig parses it, keeping the damaged line numbers,
 * and on save writes the config back atomically, only when its bytes differ from those read.
 */
#include "app/gui/RecentFilesConfig.h"

#include <wx/log.h>
#include <wx/sstream.h>

#include "app/Startup.h"
#include "platform/Files.h"

namespace orb::gui {

RecentFilesConfig LoadRecentFiles(const std::string& path) {
  RecentFilesConfig r;
  // A missing or unreadable file reads as an empty string, which gives an empty list.
  r.read = ReadTextFile(path, kRecentFilesLimit + 1).value_or(std::string());
  RecentFilesText screened = ScreenRecentFiles(r.read);
  r.damagedLines = std::move(screened.damagedLines);
  wxStringInputStream text(wxString::FromUTF8(screened.text));
  wxLogNull quiet;
  r.config = std::make_unique<wxFileConfig>(text);
  return r;
}

bool SaveRecentFiles(const RecentFilesConfig& recent, const std::string& path) {
  wxStringOutputStream out;
  {
    wxLogNull quiet;
    if (!recent.config->Save(out)) return false;
  }
  const wxScopedCharBuffer bytes = out.GetString().utf8_str();
  const std::string_view text(bytes.data(), bytes.length());
  // An unchanged list is not rewritten, so loading and then saving leaves the file untouched.
  if (text == recent.read) return true;
  return WriteFileAtomically(path, text);
}

}  // namespace orb::gui
