/*
 * Writes, removes and reads the registration file Tintwell.reg in a controls folder, and vets the
 * library path it names. RegisterServer writes the type-library section alone and then the full
 * file, answering kRegTypeLibFailed or kRegClassFailed by the step that failed; UnregisterServer
 * works in the same two steps. FindRegisteredLibrary reads the Library value back for hosts, and
 * RefusedLibrary answers an empty string for a path a host may load, else the reason.
 */
#include "color_control/TintwellRegistration.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Ini.h"

namespace tintwell {

namespace {

std::string TypeLibSection() {
  return std::string("[TypeLib]\nId=") + kTypeLibId +
         "\nName=TintwellLib\nVersion=1.0\nLocale=1033\n";
}

// Both the control class and its property page name the same library; Factory names the export
// that hosts resolve.
std::string ClassSections(const std::string& library) {
  std::string s;
  s += std::string("[") + kControlClassId + "]\nProgID=" + kControlProgId +
       "\nName=Tintwell Control\nLibrary=" + library +
       "\nFactory=TintwellCreateControl\nDispatch=" + kDispatchId + "\nEvents=" + kEventsId +
       "\nThreading=Apartment\nMiscStatus=0x20191\nToolboxBitmap=1\n";
  s += std::string("[") + kPropPageClassId + "]\nProgID=" + kPropPageProgId +
       "\nName=Tintwell Property Page\nLibrary=" + library + "\n";
  return s;
}

}  // namespace

std::string ControlsFolder() { return orb::JoinPath(orb::DataFolderPath(), "Controls"); }

std::string RegistrationFile(const std::string& folder) {
  return orb::JoinPath(folder, "Tintwell.reg");
}

uint32_t RegisterServer(const std::string& library, const std::string& folder) {
  const std::string file = RegistrationFile(folder);
  // Failing to make the folder or the first write counts as the type-library step.
  if (!orb::EnsureFolder(folder) || !orb::WriteFileAtomically(file, TypeLibSection())) {
    return kRegTypeLibFailed;
  }
  // The whole file is rewritten with both parts, replacing the first write's content.
  if (!orb::WriteFileAtomically(file, TypeLibSection() + ClassSections(library))) {
    return kRegClassFailed;
  }
  return kRegOk;
}

uint32_t UnregisterServer(const std::string& folder) {
  const std::string file = RegistrationFile(folder);
  // A missing file fails at the type-library step, as does failing to drop the TypeLib section.
  if (!orb::FileExists(file) || !orb::WritePrivateProfileString("TypeLib", nullptr, nullptr, file)) {
    return kRegTypeLibFailed;
  }
  if (std::remove(file.c_str()) != 0) return kRegClassFailed;
  return kRegOk;
}

std::string FindRegisteredLibrary(const std::string& key, const std::string& folder) {
  const std::string file = RegistrationFile(folder);
  for (const auto& section : orb::GetPrivateProfileSectionNames(file)) {
    const std::string prog = orb::GetPrivateProfileString(section, "ProgID", "", file);
    // A section matches by its name, compared without case, or by an exact ProgID; the first match
    // in file order wins, and its Library value may itself be empty.
    if (strcasecmp(section.c_str(), key.c_str()) == 0 || (!prog.empty() && prog == key)) {
      return orb::GetPrivateProfileString(section, "Library", "", file);
    }
  }
  return {};
}

std::string RefusedLibrary(const std::string& path) {
  struct stat st {};
  // The checks run in this order and the first failure names the reason, e.g. "lib.so" is refused
  // as not absolute before it is looked up.
  if (path.empty() || path[0] != '/') return "it is not an absolute path";
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  // The owner must be the calling user or root.
  if (st.st_uid != ::getuid() && st.st_uid != 0) return "it belongs to another user";
  // Any group or other write bit refuses the file, even when the owner passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write it";
  return {};
}

}  // namespace tintwell
