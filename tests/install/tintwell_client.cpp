// A client of the installed colour-classification control: it includes TintwellInterface.h
// alone and links libtintwell alone. Every call the header declares links: the dispatch
// look-ups by name, and the library's own entry points, by which it registers itself in the
// data folder (XDG_DATA_HOME) and removes that registration again.
//   tintwell_client
#include <TintwellInterface.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main() {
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
