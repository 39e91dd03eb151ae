// A client of the installed colour-classification control: it includes TintwellInterface.h
// alone and links libtintwell alone. Every call the header declares links: the dispatch
// look-ups by name, and the library's own entry points, by which it registers itself in the
// data folder (XDG_DATA_HOME) and removes that registration again.
//   tintwell_client
//   tintwell_client --no-app HELP_FOLDER EMPTY_FOLDER
//     a host that runs no wx application makes a control and asks for a classification:
//     every call answers (help found in HELP_FOLDER, not in EMPTY_FOLDER), none shows a box
//     or touches the toolkit, and InitClassify answers FALSE with the reason.
#include <TintwellInterface.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Sink : _DTintwellEvents {};

int NoApplication(const char* helpFolder, const char* emptyFolder) {
  Sink sink;
  _DTintwell* control = TintwellCreateControl(nullptr, &sink);
  if (!control) return 1;
  const TwBool missingHelp = control->SetLanguageAndHelpPath(9, emptyFolder);
  const std::string missingWhy = TintwellLastError();
  const TwBool help = control->SetLanguageAndHelpPath(9, helpFolder);
  const TwBool init = control->InitClassify();
  const std::string initWhy = TintwellLastError();
  const uint8_t pixels[6] = {10, 20, 30, 200, 100, 50};
  const TwBool histogram = control->BuildHistogram(pixels, 2, 1);
  control->Release();
  std::printf("help in the empty folder %d (%s); help %d; InitClassify %d (%s); BuildHistogram %d\n", missingHelp,
              missingWhy.c_str(), help, init, initWhy.c_str(), histogram);
  return missingHelp == kTwFalse && missingWhy.find("Tintwell9.hlp") != std::string::npos && help == kTwTrue &&
                 init == kTwFalse && initWhy.find("no wx application") != std::string::npos && histogram == kTwFalse
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--no-app") return NoApplication(argv[2], argv[3]);
  const bool ids = TintwellMethodId("RunClassify") == 10 && TintwellMethodId("SetLanguageAndHelpPath") == 12 &&
                   TintwellEventId("PaletteModified") == 1 && TintwellEventId("Click") == -600 &&
                   TintwellMethodId("Nothing") == -1;
  const bool version = TintwellInterfaceVersion() == kTintwellInterfaceVersion;
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data) {
    std::printf("XDG_DATA_HOME is not set\n");
    return 2;
  }
  const std::string reg = std::string(data) + "/OrbalonData/Controls/Tintwell.reg";
  const uint32_t registered = DllRegisterServer();
  std::ifstream in(reg);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  const uint32_t unregistered = DllUnregisterServer();
  std::printf("dispatch ids %s, interface version %s, registered %u, unregistered %u\n%s", ids ? "ok" : "wrong",
              version ? "ok" : "wrong", registered, unregistered, text.str().c_str());
  return ids && version && registered == 0 && unregistered == 0 && !text.str().empty() ? 0 : 1;
}
