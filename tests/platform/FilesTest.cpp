#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/platform/TempFolder.h"

namespace {

using orb::testing::TempFolder;

int EntriesIn(const std::string& folder) {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

unsigned ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(Files, AtomicWriteCreatesAndReplaces) {
  TempFolder dir;
  std::string target = dir / "settings.dat";
  ASSERT_TRUE(orb::WriteFileAtomically(target, std::string_view("first")));
  EXPECT_EQ(orb::ReadTextFile(target).value(), "first");
  ASSERT_TRUE(orb::WriteFileAtomically(target, std::string_view("second, longer")));
  EXPECT_EQ(orb::ReadTextFile(target).value(), "second, longer");
  ASSERT_TRUE(orb::WriteFileAtomically(target, std::string_view("")));
  EXPECT_EQ(orb::FileSize(target).value(), 0u);
  EXPECT_EQ(EntriesIn(dir.path()), 1) << "no temporary file may stay behind";
}

TEST(Files, NewFilesAreSharedUnderTheUmaskAndNeverWorldWritable) {
  TempFolder dir;
  mode_t old = ::umask(022);
  std::string a = dir / "a.dat";
  std::string b = dir / "b.log";
  EXPECT_TRUE(orb::WriteFileAtomically(a, std::string_view("x")));
  EXPECT_TRUE(orb::AppendToFile(b, "y"));
  ::umask(002);
  std::string c = dir / "c.dat";
  EXPECT_TRUE(orb::WriteFileAtomically(c, std::string_view("z")));
  ::umask(old);
  EXPECT_EQ(ModeOf(a), 0644u);
  EXPECT_EQ(ModeOf(b), 0644u);
  EXPECT_EQ(ModeOf(c), 0664u);
}

TEST(Files, ReplacingKeepsTheModeOfTheExistingFile) {
  TempFolder dir;
  std::string target = dir / "keep.dat";
  ASSERT_TRUE(orb::WriteFileAtomically(target, std::string_view("1")));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(orb::WriteFileAtomically(target, std::string_view("2")));
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST(Files, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempFolder dir;
  std::string target = dir / "ScanData.dat";
  ASSERT_TRUE(orb::WriteFileAtomically(target, std::string_view("old contents")));

  // A file size limit makes the write fail half way, like a full disk (even for root).
  struct sigaction ignore{}, oldAction{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &oldAction);
  struct rlimit oldLimit{};
  ::getrlimit(RLIMIT_FSIZE, &oldLimit);
  struct rlimit small = oldLimit;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  bool ok = orb::WriteFileAtomically(target, std::string(5000, 'n'), &error);
  ::setrlimit(RLIMIT_FSIZE, &oldLimit);
  ::sigaction(SIGXFSZ, &oldAction, nullptr);

  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("ScanData.dat"), std::string::npos) << error;
  EXPECT_EQ(orb::ReadTextFile(target).value(), "old contents");
  EXPECT_EQ(EntriesIn(dir.path()), 1);
}

TEST(Files, WriteIntoReadOnlyFolderFailsCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempFolder dir;
  std::string target = dir / "x.dat";
  ASSERT_TRUE(orb::WriteFileAtomically(target, std::string_view("old")));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  std::string error;
  EXPECT_FALSE(orb::WriteFileAtomically(target, std::string_view("new"), &error));
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(orb::ReadTextFile(target).value(), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1);
}

TEST(Files, WriteIntoMissingFolderOrOverAFolderFails) {
  TempFolder dir;
  std::string error;
  EXPECT_FALSE(orb::WriteFileAtomically(dir / "no/such/x.dat", std::string_view("a"), &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::create_directory(dir / "sub");
  EXPECT_FALSE(orb::WriteFileAtomically(dir / "sub", std::string_view("a")));
  EXPECT_TRUE(orb::IsDirectory(dir / "sub"));
}

TEST(Files, ReplacingThroughASymlinkKeepsTheLink) {
  TempFolder dir;
  std::string real = dir / "real.dat";
  std::string link = dir / "link.dat";
  ASSERT_TRUE(orb::WriteFileAtomically(real, std::string_view("old")));
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(orb::WriteFileAtomically(link, std::string_view("new")));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(orb::ReadTextFile(real).value(), "new");
}

// A temporary made beside a file and renamed over it (a saved image, a scan over an earlier
// one) gives the new file what the old one had: its mode, whatever the temporary was made
// with, and its owner where this user may give it; a new file keeps the mode new files get.
TEST(Files, AFileReplacedByItsTemporaryKeepsItsModeAndOwner) {
  TempFolder dir;
  const mode_t oldMask = ::umask(022);
  for (unsigned mode : {0600u, 0640u, 0604u, 0660u, 0444u}) {
    SCOPED_TRACE(mode);
    const std::string target = dir / "private.tif", temp = dir / ".private.tif.part";
    ASSERT_TRUE(orb::WriteFileAtomically(target, std::string_view("old")));
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(orb::WriteFileAtomically(temp, std::string_view("new")));
    ASSERT_EQ(ModeOf(temp), 0644u);
    ASSERT_TRUE(orb::ReplaceWithFlushedFile(temp, target));
    EXPECT_EQ(ModeOf(target), mode);
    EXPECT_EQ(orb::ReadTextFile(target).value(), "new");
    ASSERT_EQ(::unlink(target.c_str()), 0);
  }
  const std::string fresh = dir / "fresh.tif", temp = dir / ".fresh.tif.part";
  ASSERT_TRUE(orb::WriteFileAtomically(temp, std::string_view("new")));
  ASSERT_TRUE(orb::ReplaceWithFlushedFile(temp, fresh));
  EXPECT_EQ(ModeOf(fresh), 0644u);
  ::umask(oldMask);
  if (::geteuid() != 0) return;  // only the superuser may give a file to another user
  const std::string owned = dir / "owned.tif", ownedTemp = dir / ".owned.tif.part";
  ASSERT_TRUE(orb::WriteFileAtomically(owned, std::string_view("old")));
  ASSERT_EQ(::chown(owned.c_str(), 4321, 4322), 0);
  ASSERT_TRUE(orb::WriteFileAtomically(ownedTemp, std::string_view("new")));
  ASSERT_TRUE(orb::ReplaceWithFlushedFile(ownedTemp, owned));
  struct stat st{};
  ASSERT_EQ(::stat(owned.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  // The settings writer keeps them as well.
  ASSERT_TRUE(orb::WriteFileAtomically(owned, std::string_view("newer")));
  ASSERT_EQ(::stat(owned.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

// A link (even a chain of links, one of them relative) to a file in another folder: the
// file behind it takes the new contents, keeps its mode, and the links stay links.
TEST(Files, AFileReplacedThroughALinkIsTheFileBehindIt) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "elsewhere");
  const std::string real = dir / "elsewhere/page.tif", hop = dir / "hop.tif", link = dir / "page.tif";
  ASSERT_TRUE(orb::WriteFileAtomically(real, std::string_view("old")));
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("elsewhere/page.tif", hop.c_str()), 0);
  ASSERT_EQ(::symlink(hop.c_str(), link.c_str()), 0);
  EXPECT_EQ(orb::ReplacementTarget(link), std::filesystem::canonical(real).string());
  EXPECT_EQ(orb::ReplacementTarget(real), real);
  EXPECT_EQ(orb::ReplacementTarget(dir / "missing.tif"), dir / "missing.tif");
  // A link to a device or to nowhere is replaced itself.
  const std::string zero = dir / "zero.dat", dangling = dir / "dangling.dat";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
  EXPECT_EQ(orb::ReplacementTarget(zero), zero);
  EXPECT_EQ(orb::ReplacementTarget(dangling), dangling);
  ASSERT_TRUE(orb::WriteFileAtomically(zero, std::string_view("settings")));
  EXPECT_FALSE(std::filesystem::is_symlink(zero));
  EXPECT_EQ(orb::ReadTextFile(zero).value(), "settings");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
  const std::string temp = std::filesystem::path(orb::ReplacementTarget(link)).parent_path() / ".page.tif.part";
  ASSERT_TRUE(orb::WriteFileAtomically(temp, std::string_view("new")));
  ASSERT_TRUE(orb::ReplaceWithFlushedFile(temp, orb::ReplacementTarget(link)));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(hop));
  EXPECT_EQ(orb::ReadTextFile(real).value(), "new");
  EXPECT_EQ(ModeOf(real), 0600u);
  EXPECT_EQ(EntriesIn(dir / "elsewhere"), 1);
}

// Given the link's own name, the link is what is replaced: the file behind it keeps its
// contents and lends the new file nothing.
TEST(Files, ALinkReplacedByNameLeavesTheFileBehindIt) {
  TempFolder dir;
  const mode_t oldMask = ::umask(022);
  const std::string real = dir / "victim.txt", link = dir / "result.tif", temp = dir / ".result.tif.part";
  ASSERT_TRUE(orb::WriteFileAtomically(real, std::string_view("the user's own")));
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(orb::WriteFileAtomically(temp, std::string_view("result")));
  ASSERT_TRUE(orb::ReplaceWithFlushedFile(temp, link));
  ::umask(oldMask);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(orb::ReadTextFile(link).value(), "result");
  EXPECT_EQ(ModeOf(link), 0644u);
  EXPECT_EQ(orb::ReadTextFile(real).value(), "the user's own");
  EXPECT_EQ(ModeOf(real), 0600u);
}

// A file whose place held a device or a pipe (a link to /dev/zero or /dev/null, a fifo left
// world-writable) is replaced by a regular file made as every new file is: 0666 under the
// umask, never the special file's mode. A regular file keeps the mode its user gave it.
TEST(Files, AReplacedSpecialFileGetsTheNewFileModeNotItsOwn) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    TempFolder dir;
    const std::string zero = dir / "zero.dat", null = dir / "null.dat", fifo = dir / "fifo.dat",
                      own = dir / "own.dat", open = dir / "open.dat";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    ASSERT_TRUE(orb::WriteFileAtomically(own, std::string_view("old")));
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    ASSERT_TRUE(orb::WriteFileAtomically(open, std::string_view("old")));
    ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
    const mode_t old = ::umask(mask);
    const struct {
      std::string path;
      unsigned mode;
    } cases[] = {{zero, 0666u & ~mask}, {null, 0666u & ~mask}, {fifo, 0666u & ~mask}, {own, 0600u}, {open, 0666u}};
    for (const auto& c : cases) EXPECT_TRUE(orb::WriteFileAtomically(c.path, std::string_view("settings"))) << c.path;
    ::umask(old);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.path)));
      EXPECT_EQ(orb::ReadTextFile(c.path).value(), "settings");
      EXPECT_EQ(ModeOf(c.path), c.mode);
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

TEST(Files, ReadFileBytesHonoursTheLimit) {
  TempFolder dir;
  std::string p = dir / "r.bin";
  ASSERT_TRUE(orb::WriteFileAtomically(p, std::string_view("0123456789")));
  EXPECT_EQ(orb::ReadFileBytes(p, 4)->size(), 4u);
  EXPECT_EQ(orb::ReadFileBytes(p)->size(), 10u);
  EXPECT_FALSE(orb::ReadFileBytes(dir / "missing").has_value());
}

// Runs `read` in a child process and gives its exit code, or -1 when it has not ended
// within `seconds` (it is then killed): a reader that waits on a pipe fails the test
// instead of holding it.
int ExitWithin(int seconds, const std::function<int()>& read) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(read());
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    ::usleep(20000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

// The files a reader may meet instead of a regular file: a pipe nobody writes to, a link
// to an endless device, a device itself, a folder. Each is refused at once as not a
// regular file, by the open and by every whole-file reader, and memory stays flat.
struct PipeAndDevices {
  explicit PipeAndDevices(const TempFolder& dir)
      : fifo(dir / "fifo.ini"), zero(dir / "zero.ini"), folder(dir / "folder.ini") {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    std::filesystem::create_directory(folder);
  }
  std::vector<std::string> All() const { return {fifo, zero, "/dev/zero", "/dev/null", folder}; }
  std::string fifo, zero, folder;
};

TEST(Files, EveryReaderRefusesPipesDevicesAndFoldersAtOnce) {
  TempFolder dir;
  const PipeAndDevices special(dir);
  for (const std::string& path : special.All()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ExitWithin(10, [&] {
                orb::ReadRefusal why = orb::ReadRefusal::None;
                const int fd = orb::OpenForReading(path, O_RDONLY, &why);
                if (fd >= 0 || why != orb::ReadRefusal::NotRegular) return 1;
                if (orb::OpenForReading(path, O_RDWR, &why) >= 0 || why != orb::ReadRefusal::NotRegular) return 2;
                if (orb::ReadFileBytes(path, orb::kWholeFileReadLimit, &why) || why != orb::ReadRefusal::NotRegular)
                  return 3;
                if (orb::ReadTextFile(path) || orb::ReadWholeTextFile(path)) return 4;
                if (orb::IniFile::Load(path, &why) || why != orb::ReadRefusal::NotRegular) return 5;
                // The profile readers take the empty default, as for an unreadable file.
                if (orb::GetPrivateProfileString("General", "AutoRun", "none", path, 64) != "none") return 6;
                struct rusage use{};
                ::getrusage(RUSAGE_SELF, &use);
                return use.ru_maxrss < 512 * 1024 ? 0 : 7;  // kilobytes
              }),
              0);
  }
  // Appending to a pipe without a reader, or to a device, is refused too (the open would
  // wait, the device swallow the lines); nothing is created in their place.
  std::string error;
  EXPECT_EQ(ExitWithin(10, [&] { return orb::AppendToFile(special.fifo, "line\n", &error) ? 1 : 0; }), 0);
  EXPECT_EQ(ExitWithin(10, [&] { return orb::AppendToFile(special.zero, "line\n", &error) ? 1 : 0; }), 0);
  EXPECT_FALSE(orb::AppendToFile(special.fifo, "line\n", &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_fifo(special.fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(special.zero));
  // A missing file is missing, not refused.
  orb::ReadRefusal why = orb::ReadRefusal::None;
  EXPECT_LT(orb::OpenForReading(dir / "missing.ini", O_RDONLY, &why), 0);
  EXPECT_EQ(why, orb::ReadRefusal::Missing);
  ASSERT_TRUE(orb::IniFile::Load(dir / "missing.ini", &why).has_value());
  EXPECT_EQ(why, orb::ReadRefusal::Missing);
}

// A regular file opened for reading reads as usual: the descriptor blocks again, is closed
// on exec, and reads (and writes, opened so) the file.
TEST(Files, ARegularFileOpenedForReadingReadsAsUsual) {
  TempFolder dir;
  const std::string p = dir / "batch.bch";
  ASSERT_TRUE(orb::WriteFileAtomically(p, std::string_view("[General]\nAutoRun=1\n")));
  orb::ReadRefusal why = orb::ReadRefusal::Failed;
  const int fd = orb::OpenForReading(p, O_RDWR, &why);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(why, orb::ReadRefusal::None);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDWR);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char head[9] = {};
  EXPECT_EQ(::read(fd, head, 8), 8);
  EXPECT_STREQ(head, "[General");
  ::close(fd);
  EXPECT_EQ(orb::IniFile::Load(p)->Get("General", "AutoRun").value_or(""), "1");
}

// Limits count the bytes read: a reader gets at most its limit of a longer file, and a
// whole-file reader refuses a file longer than its limit (one of exactly the limit is whole).
TEST(Files, ReadLimitsCountTheBytesRead) {
  TempFolder dir;
  const std::string p = dir / "long.txt";
  ASSERT_TRUE(orb::WriteFileAtomically(p, std::string(1000, 'x')));
  EXPECT_EQ(orb::ReadTextFile(p, 10)->size(), 10u);
  orb::ReadRefusal why = orb::ReadRefusal::None;
  EXPECT_FALSE(orb::ReadWholeTextFile(p, 999, &why).has_value());
  EXPECT_EQ(why, orb::ReadRefusal::TooLarge);
  EXPECT_EQ(orb::ReadWholeTextFile(p, 1000, &why)->size(), 1000u);
  EXPECT_EQ(why, orb::ReadRefusal::None);
  // /proc reports a size of 0 and still has its bytes.
  EXPECT_FALSE(orb::ReadTextFile("/proc/self/status", 4096).value_or("").empty());
}

TEST(Files, AppendGrowsTheFile) {
  TempFolder dir;
  std::string p = dir / "log.txt";
  EXPECT_TRUE(orb::AppendToFile(p, "a\r\n"));
  EXPECT_TRUE(orb::AppendToFile(p, "b\r\n"));
  EXPECT_EQ(orb::ReadTextFile(p).value(), "a\r\nb\r\n");
  EXPECT_FALSE(orb::AppendToFile(dir / "no/such/log.txt", "x"));
}

TEST(Files, AvailableBytesOfAFileNotYetWritten) {
  TempFolder dir;
  auto here = orb::AvailableDiskBytes(dir.path());
  ASSERT_TRUE(here.has_value());
  auto later = orb::AvailableDiskBytes(dir / "not/yet/scan.tif");
  ASSERT_TRUE(later.has_value());
  // Same file system: the two answers are close (other writers may change it a little).
  uint64_t diff = *here > *later ? *here - *later : *later - *here;
  EXPECT_LT(diff, uint64_t{1} << 30);
}

TEST(Files, SharedAttributesCarryMode0666) {
  SharedSecurityAttributes* sa = CreateSharedSecurityAttributes();
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->mode, 0666u);
  FreeSharedSecurityAttributes(sa);
  FreeSharedSecurityAttributes(nullptr);
}

}  // namespace
