#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "tests/platform/TempFolder.h"

namespace {

using orb::testing::ScopedEnv;
using orb::testing::TempFolder;

TEST(Folders, DataFolderFollowsXdgDataHome) {
  TempFolder dir;
  ScopedEnv home("HOME", dir.path().c_str());
  {
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    EXPECT_EQ(orb::DataFolderPath(), dir / "data/OrbalonData");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(orb::DataFolderPath(), dir / ".local/share/OrbalonData");
  }
  {
    // A relative value is not a valid XDG path and is ignored.
    ScopedEnv data("XDG_DATA_HOME", "relative/dir");
    EXPECT_EQ(orb::DataFolderPath(), dir / ".local/share/OrbalonData");
  }
  EXPECT_FALSE(orb::IsDirectory(orb::DataFolderPath())) << "looking it up creates nothing";
}

TEST(Folders, DocumentsFromEnvThenUserDirsThenDefault) {
  TempFolder dir;
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  {
    ScopedEnv docs("XDG_DOCUMENTS_DIR", (dir / "EnvDocs").c_str());
    EXPECT_EQ(orb::UserFolderPath(), dir / "EnvDocs/Orbalon");
  }
  ScopedEnv docs("XDG_DOCUMENTS_DIR", nullptr);
  EXPECT_EQ(orb::DocumentsFolder(), dir / "Documents");

  std::filesystem::create_directories(dir / ".config");
  ASSERT_TRUE(orb::WriteFileAtomically(dir / ".config/user-dirs.dirs",
                                       std::string_view("# written by xdg-user-dirs-update\n"
                                                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n")));
  EXPECT_EQ(orb::DocumentsFolder(), dir / "Dokumente");
  EXPECT_EQ(orb::UserImagesFolderPath(), dir / "Dokumente/Orbalon/images");

  TempFolder other;
  ScopedEnv config2("XDG_CONFIG_HOME", other.path().c_str());
  ASSERT_TRUE(orb::WriteFileAtomically(other / "user-dirs.dirs",
                                       "XDG_DOCUMENTS_DIR=\"" + other.path() + "/Docs\"\n"));
  EXPECT_EQ(orb::DocumentsFolder(), other / "Docs");
}

TEST(Folders, EnsureUserFoldersCreatesBoth) {
  TempFolder dir;
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv docs("XDG_DOCUMENTS_DIR", (dir / "deep/docs").c_str());
  EXPECT_TRUE(orb::EnsureUserFolders());
  EXPECT_TRUE(orb::IsDirectory(dir / "deep/docs/Orbalon/images"));
  EXPECT_TRUE(orb::EnsureUserFolders()) << "existing folders are fine";
}

TEST(Folders, EnsureFolderFailsUnderAFile) {
  TempFolder dir;
  ASSERT_TRUE(orb::WriteFileAtomically(dir / "file", std::string_view("x")));
  EXPECT_FALSE(orb::EnsureFolder(dir / "file/sub"));
}

TEST(Folders, ProgramFolderHoldsThisTestProgram) {
  std::string folder = orb::ProgramFolderPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(orb::IsDirectory(folder));
  EXPECT_NE(folder.back(), '/');
}

TEST(Folders, JoinPathUsesOneSlash) {
  EXPECT_EQ(orb::JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(orb::JoinPath("/", "b"), "/b");
  EXPECT_EQ(orb::JoinPath("", "b"), "b");
  EXPECT_EQ(orb::JoinPath("a", ""), "a");
}

}  // namespace

namespace {

// An installed program finds its data in share/orbalon and its libraries in the lib folder
// (where `cmake --install` puts them, ORB_TEST_INSTALL_LIBDIR); a build tree, or a copy of
// the program folder, finds both beside the program.
TEST(Folders, ProgramDataAndLibrariesAreFoundFromThePrograms) {
  namespace fs = std::filesystem;
  TempFolder dir;
  const fs::path prefix = dir.path();
  fs::create_directories(prefix / "bin");
  const std::string bin = (prefix / "bin").string();
  EXPECT_EQ(orb::ProgramDataFolderFor(bin), bin) << "build tree";
  EXPECT_EQ(orb::ProgramLibraryFolderFor(bin), bin) << "build tree";

  fs::create_directories(prefix / "share/orbalon");
  fs::create_directories(prefix / ORB_TEST_INSTALL_LIBDIR);
  EXPECT_EQ(fs::canonical(orb::ProgramDataFolderFor(bin)), fs::canonical(prefix / "share/orbalon"));
  EXPECT_EQ(fs::canonical(orb::ProgramLibraryFolderFor(bin)), fs::canonical(prefix / ORB_TEST_INSTALL_LIBDIR));
  // A trailing slash on the program folder changes nothing.
  EXPECT_EQ(fs::canonical(orb::ProgramDataFolderFor(bin + "/")), fs::canonical(prefix / "share/orbalon"));
  EXPECT_EQ(orb::ProgramDataFolderFor(""), "") << "no program folder, no data folder";
  // A library installed there finds the same data folder; in a build tree its own.
  const std::string lib = (prefix / ORB_TEST_INSTALL_LIBDIR).string();
  EXPECT_EQ(fs::canonical(orb::LibraryDataFolderFor(lib)), fs::canonical(prefix / "share/orbalon"));
  fs::remove_all(prefix / "share");
  EXPECT_EQ(orb::LibraryDataFolderFor(lib), lib);
  EXPECT_EQ(orb::ProgramDataFolderFor(bin), bin) << "no data folder installed";
}

int FunctionOfThisProgram() { return 1; }

TEST(Folders, FolderOfLoadedObjectIsWhereTheCodeWasLoadedFrom) {
  EXPECT_EQ(orb::FolderOfLoadedObject(reinterpret_cast<const void*>(&FunctionOfThisProgram)),
            orb::ProgramFolderPath());
  // The C library's own folder holds the C library.
  const std::string libc = orb::FolderOfLoadedObject(reinterpret_cast<const void*>(&::gnu_get_libc_version));
  ASSERT_FALSE(libc.empty());
  EXPECT_TRUE(std::filesystem::exists(libc + "/libc.so.6")) << libc;
  EXPECT_EQ(orb::FolderOfLoadedObject(nullptr), "");
}

// Started by a relative path ("./bin/platform_tests"), the program still knows its folder
// as an absolute one: run the test above in a copy of this program started that way.
TEST(Folders, FolderOfLoadedObjectHoldsForAProgramStartedByARelativePath) {
  if (std::getenv("ORB_FOLDERS_RELATIVE_RUN")) GTEST_SKIP() << "already the relative run";
  const std::filesystem::path folder = orb::ProgramFolderPath();
  const std::string command = "cd '" + folder.parent_path().string() + "' && ORB_FOLDERS_RELATIVE_RUN=1 ./" +
                              folder.filename().string() +
                              "/platform_tests --gtest_filter=Folders.FolderOfLoadedObjectIsWhereTheCodeWasLoadedFrom"
                              " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
