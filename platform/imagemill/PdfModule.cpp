// Opens the PDF module (see PdfCodecCalls in MillInternal.h) on the first PDF read or write,
// once for the process.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Folders.h"
#include "platform/imagemill/MillInternal.h"

namespace mill {

namespace {

struct PdfModule {
  const PdfCodecCalls* calls = nullptr;
  std::string problem;
};

PdfModule Open() {
  PdfModule m;
  const char* given = std::getenv("IMAGEMILL_PDF_MODULE");
  // The module is installed in this library's module folder.
  const std::string path =
      given && *given ? std::string(given)
                      : orb::JoinPath(orb::ModuleFolderFor(orb::FolderOfLoadedObject(reinterpret_cast<const void*>(&ReadPdf))),
                                      kPdfModuleFile);
  // Never closed: its writers and the PDF library's own state live as long as the process.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    m.problem = why ? why : "cannot open " + path;
    return m;
  }
  using Entry = const PdfCodecCalls* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kPdfModuleEntry));
  const PdfCodecCalls* calls = entry ? entry() : nullptr;
  if (!calls) {
    m.problem = path + " is not the PDF module of this library";
    return m;
  }
  if (calls->abi != kPdfModuleAbi || calls->settingsSize != sizeof(WriteSettings) ||
      calls->descSize != sizeof(ImageDesc) || !calls->read || !calls->makeWriter) {
    m.problem = path + " belongs to another build of this library";
    return m;
  }
  m.calls = calls;
  return m;
}

const PdfModule& Module() {
  static std::once_flag once;
  static PdfModule module;
  std::call_once(once, [] {
    module = Open();
    // Said once, where an administrator looks; the caller gets IM_ERR_UNSUPPORTED.
    if (!module.calls) std::fprintf(stderr, "imagemill: PDF files cannot be read or written: %s\n", module.problem.c_str());
  });
  return module;
}

}  // namespace

int ReadPdf(int fd, ReadSink& sink) {
  const PdfModule& m = Module();
  return m.calls ? m.calls->read(fd, sink) : IM_ERR_UNSUPPORTED;
}

std::unique_ptr<ImageWriter> MakePdfWriter(uint32_t compression, const WriteSettings& s) {
  const PdfModule& m = Module();
  return m.calls ? m.calls->makeWriter(compression, s) : nullptr;
}

}  // namespace mill
