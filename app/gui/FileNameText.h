// File names are bytes; the toolkit's strings are text. A name that is not UTF-8 still has
// to open, keep its place in the recent files and be saved over: its stray bytes ride in the
// text as private-use characters and come back as the same bytes.
#pragma once

#include <wx/string.h>

#include <string>

namespace orb::gui {

wxString FileNameText(const std::string& bytes);
std::string FileNameBytes(const wxString& text);

}  // namespace orb::gui
