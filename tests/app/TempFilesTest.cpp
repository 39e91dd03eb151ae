// Temporary files name their owner process, and a start removes those of processes that
// no longer run: the "*.part" beside a user's file, the raw "Qel" files of the working
// folder and the settings' ".tmp" files, but nothing of a running process or of the user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/Startup.h"
#include "common/AppGlobals.h"
#include "engine/ReadWrite/StreamFiles.h"
#include "engine/Settings.h"
#include "tests/common/ProgramRecords.h"
#include "engine/SharedRoutines.h"
#include "platform/TempNames.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/TestUtil.h"

namespace {

namespace fs = std::filesystem;

// The id of a process that has ended (a child that ran and was reaped).
pid_t DeadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(TempFiles, EveryTemporaryNameNamesItsOwner) {
  orbtest::TempDir dir;
  const std::string target = (dir.path() / "plan.tif").string();
  std::string part;
  const int fd = orb::rw::CreateBeside(target, &part);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string raw = orb::rw::CreateUniqueFile(dir.path().string(), ".raw");
  std::string temp;
  ASSERT_TRUE(MakeTempTiffName(dir.path().string(), temp));
  for (const std::string& path : {part, raw, temp}) {
    EXPECT_EQ(orb::OwnerOfTempName(fs::path(path).filename().string()), ::getpid()) << path;
  }
  // The settings write's temporary name, as its writer makes it beside the file.
  EXPECT_EQ(orb::OwnerOfTempName(".MiscData.dat" + orb::OwnerMark() + "1f2e.tmp"), ::getpid());
  // Names of the user's files are nobody's temporary files.
  for (const char* name : {"plan.tif", "plan.part.tif", ".hidden", "Qel123456.tif", "x.part~orb~", "Qel~orb12",
                           ".a~orb-5~b", "Qel~orb0~x.tif", "plan~orb77~.tif"}) {
    EXPECT_EQ(orb::OwnerOfTempName(name), 0) << name;
  }
}

TEST(TempFiles, StartRemovesOnlyWhatEndedProcessesLeft) {
  orbtest::TempDir dir;
  const std::string dead = "~orb" + std::to_string(DeadPid()) + "~";
  const std::string running = "~orb" + std::to_string(::getppid()) + "~";
  const fs::path d = dir.path();
  const struct {
    std::string name;
    bool stays;
  } files[] = {
      {"plan.tif.part" + dead + "a1b2c3", false},       // a killed save's part file
      {"Qel" + dead + "x9y8z7.raw", false},               // a killed run's raw file
      {".ScanData.dat" + dead + "5e.tmp", false},          // a killed settings write
      {"plan.tif.part" + running + "a1b2c3", true},      // another copy still writes it
      {"Qel" + orb::OwnerMark() + "abcdef.tif", true},   // this process's own
      {"plan.tif", true},                                 // the user's files
      {"plan.tif.part", true},
  };
  for (const auto& f : files) orbtest::WriteFile(d / f.name, "x");
  fs::create_directory(d / ("Qel" + dead + "folder"));  // not a file: kept
  EXPECT_EQ(orb::RemoveStaleTempFiles(d.string()), 3);
  for (const auto& f : files) EXPECT_EQ(fs::exists(d / f.name), f.stays) << f.name;
  EXPECT_TRUE(fs::exists(d / ("Qel" + dead + "folder")));
}

TEST(TempFiles, StartLooksInEveryFolderTheProgramWritesInto) {
  orbtest::TempDir data, user, work, saved;
  g_szDataFolder = data.path().string();
  g_szUserFolder = user.path().string();
  fs::create_directories(user.path() / "images");
  MiscSettings = orb::MiscSettingsRecord();
  ScanSettings = orb::ScanSettingsRecord();
  orb::SetTextField(MiscSettings.WorkingFolder, work.path().string());
  orb::SetTextField(MiscSettings.LastSaveAsPath, (saved.path() / "copy.jpg").string());
  orb::SetTextField(ScanSettings.OutputFileName, (user.path() / "images/Scan-0001.tif").string());
  const std::string dead = "~orb" + std::to_string(DeadPid()) + "~";
  const fs::path left[] = {data.path() / (".MiscData.dat" + dead + "1.tmp"), work.path() / ("Qel" + dead + "r.raw"),
                           user.path() / "images" / ("Scan-0001.tif.part" + dead + "7"),
                           saved.path() / ("copy.jpg.part" + dead + "q")};
  for (const auto& p : left) orbtest::WriteFile(p, "x");
  EXPECT_EQ(orb::RemoveStaleTemporaries(orbtest::ProgramSettings()), 4);
  for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  orb::EndTempJournal();  // the start began this process's journal
  g_szDataFolder.clear();
  g_szUserFolder.clear();
  MiscSettings = orb::MiscSettingsRecord();
  ScanSettings = orb::ScanSettingsRecord();
}

// The journal: a process killed with temporaries in folders nobody else looks into (beside
// a batch's source, in its output folder) has them removed at the next start, once it is
// gone; while it runs, nothing of it is touched; the user's files never are.
TEST(TempFiles, TheJournalFindsAKilledProcessesTemporariesAnywhere) {
  orbtest::TempDir data, sources, outputs;
  const fs::path user[] = {sources.path() / "plan.tif", outputs.path() / "plan.png",
                           outputs.path() / ("held.tif.part~orb" + std::to_string(::getppid()) + "~1")};
  for (const auto& p : user) orbtest::WriteFile(p, "the user's");
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What a save beside the source, an output and the working folder make.
    orb::StartTempJournal(data.path().string());
    std::string part;
    const int fd = orb::rw::CreateBeside((sources.path() / "plan.tif").string(), &part);
    const std::string raw = orb::rw::CreateUniqueFile(outputs.path().string(), ".raw");
    std::string tiff;
    const bool named = MakeTempTiffName(outputs.path().string(), tiff);
    const bool made = fd >= 0 && !raw.empty() && named;
    const char c = made ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    char x;
    [[maybe_unused]] ssize_t n = ::read(hold[0], &x, 1);  // until killed
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const auto leftovers = [&] {
    int n = 0;
    for (const auto& folder : {sources.path(), outputs.path()})
      for (const auto& e : fs::directory_iterator(folder)) n += orb::OwnerOfTempName(e.path().filename().string()) == child;
    return n;
  };
  const fs::path journal = data.path() / ("Temporaries~orb" + std::to_string(child) + "~.txt");
  ASSERT_EQ(leftovers(), 2);  // the part file and the raw file (the TIFF's name is only a name)
  ASSERT_TRUE(fs::exists(journal));
  // While the process runs, its temporaries are its own.
  EXPECT_EQ(orb::SweepTempJournals(data.path().string()), 0);
  EXPECT_EQ(leftovers(), 2);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(hold[1]);
  EXPECT_EQ(orb::SweepTempJournals(data.path().string()), 2);
  EXPECT_EQ(leftovers(), 0);
  EXPECT_FALSE(fs::exists(journal));
  for (const auto& p : user) EXPECT_EQ(orbtest::ReadFile(p), "the user's") << p;
}

// A journal names folders only; what is removed there is only a temporary's name of the
// journal's dead process, so a journal that names a user's folder or holds rubbish harms
// nothing, and a clean end leaves no journal behind.
TEST(TempFiles, AJournalRemovesOnlyTemporariesOfItsOwnDeadProcess) {
  orbtest::TempDir data, folder;
  const pid_t dead = DeadPid();
  const std::string deadMark = "~orb" + std::to_string(dead) + "~";
  const fs::path gone = folder.path() / ("scan.tif.part" + deadMark + "3");
  const fs::path kept[] = {folder.path() / "scan.tif", folder.path() / ("Qel~orb" + std::to_string(::getppid()) + "~a.tif")};
  orbtest::WriteFile(gone, "x");
  for (const auto& p : kept) orbtest::WriteFile(p, "x");
  orbtest::WriteFile(data.path() / ("Temporaries" + deadMark + ".txt"),
                     folder.path().string() + "\nnot a folder\n/no/such/folder\n" + folder.path().string() + "\n/part");
  // Not journals: other names in the data folder stay.
  const fs::path others[] = {data.path() / "Temporaries.txt", data.path() / ("Temporaries" + deadMark + ".txt.bak")};
  for (const auto& p : others) orbtest::WriteFile(p, folder.path().string() + "\n");
  EXPECT_EQ(orb::SweepTempJournals(data.path().string()), 1);
  EXPECT_FALSE(fs::exists(gone));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(data.path() / ("Temporaries" + deadMark + ".txt")));

  // This process's own journal: written as it makes temporaries, gone at a clean end.
  orb::StartTempJournal(data.path().string());
  std::string part;
  const int fd = orb::rw::CreateBeside((folder.path() / "new.tif").string(), &part);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const fs::path own = data.path() / ("Temporaries" + orb::OwnerMark() + ".txt");
  EXPECT_EQ(orbtest::ReadFile(own), folder.path().string() + "\n");
  orb::EndTempJournal();
  EXPECT_FALSE(fs::exists(own));
  ::unlink(part.c_str());
}

}  // namespace
