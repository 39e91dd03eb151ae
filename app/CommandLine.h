// The program's command line: one parameter, an image file to open or a ".bch" batch file
// to run. Every parameter becomes the file name (the last one wins) and suppresses the
// About box at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CcmdInfo {
 public:
  // One parameter; `isFlag` when it was written as a switch (its switch character already
  // removed). Flags are not recognised as commands: they simply become the file name.
  void ParseParam(std::string_view param, bool isFlag, bool last);

  bool m_bShowSplash = true;
  std::string m_strFileName;
  bool m_bBatch = false;  // a parameter ended in ".bch" (case-sensitive)
};

namespace orb {

// Feeds every argument after the program name to info.ParseParam. A leading '-' marks a
// switch and is removed; '/' is not a switch character here, it starts an absolute path.
void ParseCommandLine(const std::vector<std::string>& args, CcmdInfo& info);

// The process's arguments exactly as the system passed them (file names are bytes, not
// necessarily UTF-8 text); empty when they cannot be read.
std::vector<std::string> RawProcessArguments();
// The program's words: those the toolkit left (`toolkit`, the program's argc/argv after
// its start) with the raw arguments' bytes. The toolkit drops a word it cannot turn into
// text (a file name that is not UTF-8, or not ASCII under the C locale), reads another as
// Latin-1 under the C locale, and takes the words of its own options ("--display :1"). The
// words come back here as the bytes they were, in their places. Returns `toolkit` when the
// raw list does not contain it in order.
std::vector<std::string> ProgramWords(const std::vector<std::string>& raw, const std::vector<std::string>& toolkit);

// `name` as text that can be shown: each byte that is not part of valid UTF-8 becomes \xNN.
std::string PrintableFileName(std::string_view name);

// Whether a parameter names a batch file: its last four characters are exactly ".bch".
bool IsBatchFileName(std::string_view name);

// A second start with an image file asks the running instance to open it: the request is
// this word followed by the file's absolute name (bytes, as the command line gave them).
inline constexpr const char* kOpenImageRequest = "open ";

}  // namespace orb
