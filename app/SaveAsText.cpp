/*
 * Builds the save-as dialog's message texts from language templates: the kind's name with
 * surrounding blanks and tabs removed, a refusal naming the kind's save-as types, and a message
 * about one path, each filled in through FormatMessageText.
 */
#include "app/SaveAsText.h"

#include <vector>

#include "app/Document.h"
#include "app/MessageText.h"

namespace orb {

std::string KindNameInText(const std::string& kindNames, int kind) {
  std::string name = KindName(kindNames, kind);
  // Trailing blanks and tabs are cut first, then leading ones: "  Grey " gives "Grey", and an
  // all-blank entry gives an empty name.
  const size_t last = name.find_last_not_of(" \t");
  name.resize(last == std::string::npos ? 0 : last + 1);
  const size_t first = name.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : name.substr(first);
}

std::string TypeRefusalText(const std::string& templ, const std::string& kindNames, int kind,
                            const std::string& extension) {
  std::string types;
  // Labels are joined with ", " in SaveAsTypes' order; a kind with no types gives an empty list.
  for (const SaveAsType& t : SaveAsTypes(kind)) types += (types.empty() ? "" : ", ") + t.label;
  return FormatMessageText(templ, {MessageArg{KindNameInText(kindNames, kind)}, MessageArg{extension},
                                   MessageArg{types}});
}

std::string FileMessageText(const std::string& templ, const std::string& path) {
  return FormatMessageText(templ, {MessageArg{path}});
}

}  // namespace orb
