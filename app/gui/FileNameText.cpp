/*
 * Converts file names between bytes and toolkit text through one shared UTF-8 converter.
 */
#include "app/gui/FileNameText.h"

#include <wx/strconv.h>

namespace orb::gui {
namespace {

const wxMBConv& Conv() {
  // Invalid bytes map to private-use characters and convert back unchanged.
  static const wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
  return conv;
}

}  // namespace

wxString FileNameText(const std::string& bytes) { return wxString(bytes.data(), Conv(), bytes.size()); }

std::string FileNameBytes(const wxString& text) {
  const wxCharBuffer b = text.mb_str(Conv());
  return std::string(b.data(), b.length());
}

}  // namespace orb::gui
