// The texts the save-as dialog answers a chosen name with, built from the language
// module's templates so that a tester can read them without a display.
#pragma once

#include <string>

namespace orb {

// The kind's name as a sentence carries it: the entry of the kind names (10 counting as 4)
// without its "(8 bit)" and without the blanks that stood before it. The title keeps the
// entry as it is cut, blank and all.
std::string KindNameInText(const std::string& kindNames, int kind);

// The refusal of an image file's extension that no save-as type of the kind takes:
// `templ` holds, in order, the kind's name, the extension and the types the kind offers.
std::string TypeRefusalText(const std::string& templ, const std::string& kindNames, int kind,
                            const std::string& extension);

// A message about one file: `templ` holds its path (the document's own file, a file a
// save-as would replace).
std::string FileMessageText(const std::string& templ, const std::string& path);

}  // namespace orb
