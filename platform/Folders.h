// The program's folders on a Linux desktop, found the XDG way.
//
// Everything is looked up from the environment at the time of the call, so a test (or a
// user) can point HOME and the XDG variables somewhere else and the program follows.
//   data folder:   $XDG_DATA_HOME/OrbalonData      (XDG_DATA_HOME defaults to ~/.local/share)
//   documents:     $XDG_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR of user-dirs.dirs
//                  ($XDG_CONFIG_HOME, default ~/.config), else ~/Documents
//   user folder:   <documents>/Orbalon, its images in <documents>/Orbalon/images
//   program folder: the folder of the running executable (/proc/self/exe)
//   its data:       the language modules, help and initial data; an installed program keeps
//                   them in share/orbalon beside its bin folder, a build tree beside itself
//   its libraries:  the modules it opens; installed, the lib folder beside its bin folder
// Paths come back without a trailing slash.
#pragma once

#include <string>

namespace orb {

// The user's home folder: $HOME, else the password database entry.
std::string HomeFolder();
// The data folder ("OrbalonData" under the XDG data home). Not created here.
std::string DataFolderPath();
// The XDG documents folder.
std::string DocumentsFolder();
// "Orbalon" under the documents folder. Not created here.
std::string UserFolderPath();
// "images" under the user folder. Not created here.
std::string UserImagesFolderPath();
// The folder of the running executable; empty when it cannot be found.
std::string ProgramFolderPath();
// Where the program in `programFolder` finds its language modules, help and initial data:
// the install tree's data folder when the program was installed, else the program folder.
std::string ProgramDataFolderFor(const std::string& programFolder);
// Where it finds the libraries it opens by path: the install tree's lib folder when the
// program was installed, else the program folder.
std::string ProgramLibraryFolderFor(const std::string& programFolder);
// Where a library in `libraryFolder` finds its language modules: the install tree's data
// folder when the library was installed, else its own folder (a build tree).
std::string LibraryDataFolderFor(const std::string& libraryFolder);
// The folder of the executable or shared library holding `address` (one of its functions),
// so that a library finds its modules; empty when it cannot be told.
std::string FolderOfLoadedObject(const void* address);
// The modules a library in `libraryFolder` opens at run time: its "orbalon" sub-folder when
// installed (no libraries to link, they stay out of the lib folder itself), else its own
// folder (a build tree, where bin/orbalon is the program).
std::string ModuleFolderFor(const std::string& libraryFolder);

// Creates a folder and its missing parents (mode 0777 under the umask). True when the
// folder exists afterwards.
bool EnsureFolder(const std::string& path);
// Creates the user folder and its images folder when missing; true when both exist.
bool EnsureUserFolders();

// Joins two path parts with exactly one slash between them.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace orb
