// The program started on a batch file that saves its results over their sources: a source
// the user made private stays private (its mode, and its owner where the test may give
// one), a link to a source stays a link and the file behind it takes the result, and a new
// result gets the mode every new file gets under the umask. Modes are read by stat(1),
// pixels by ImageMagick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Shell;

// Mode (octal) and owner of a file as stat(1) gives them: "600 1:2".
std::string Access(const fs::path& p) {
  std::string s = Shell("stat -c '%a %u:%g' '" + p.string() + "' 2>&1");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Sets the process umask for the life of the object (a started program takes it over).
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The sources of a run in every format the batch saves over: each with a mode of its own.
struct Source {
  const char* name;
  const char* make;  // ImageMagick's options for it
  unsigned mode;
  bool lossless;
};
constexpr Source kSources[] = {{"private.tif", "-depth 8 -compress none", 0600, true},
                               {"group.png", "-colorspace Gray -depth 8", 0640, true},
                               {"readonly.bmp", "-depth 8 -type TrueColor", 0400, true},
                               {"photo.jpg", "-depth 8 -quality 95", 0604, false}};

// A private folder on a file system other than the one of `than`, removed with what it
// holds; empty when there is none to use.
struct OtherFileSystem {
  explicit OtherFileSystem(const fs::path& than) {
    struct stat a{}, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(than.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
      return;
    char pattern[] = "/dev/shm/orbsaveXXXXXX";
    if (::mkdtemp(pattern)) path = pattern;
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;
  fs::path path;
};

struct Folders {
  orbtest::TempDir root;
  orbtest::PrivateEnv env{root.path()};
  // The program's exit code once it ended by itself (-1: it did not, and was ended).
  int Run(const fs::path& bch) const {
    const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()});
    return pid > 0 ? orbtest::WaitExitOrKill(pid, std::chrono::seconds(120)) : -1;
  }
};

std::string MakeSource(const fs::path& path, const char* options) {
  EXPECT_EQ(std::system(("convert -seed 7 -size 41x23 plasma: " + std::string(options) + " '" + path.string() + "'")
                            .c_str()),
            0);
  return orbtest::Samples(path.string(), "rgb", "-negate");
}

// Whether ImageMagick finds the file's pixels those of `expected` (a few levels apart for
// JPEG, which is coded again).
bool PixelsAre(const fs::path& file, const std::string& expected, bool lossless) {
  const std::string got = orbtest::Samples(file.string(), "rgb");
  if (got.size() != expected.size() || got.empty()) return false;
  if (lossless) return got == expected;
  long total = 0;
  for (size_t i = 0; i < got.size(); ++i) total += std::abs(int(uint8_t(got[i])) - int(uint8_t(expected[i])));
  return total / static_cast<long>(got.size()) < 8;
}

TEST(SavedOverSourceProcess, EverySourceSavedOverKeepsItsModeAndOwner) {
  const Folders f;
  const ScopedUmask mask(022);
  const fs::path in = f.root.path() / "private";
  fs::create_directories(in);
  std::string files;
  std::vector<std::string> expected;
  std::vector<std::string> access;
  int i = 0;
  for (const Source& s : kSources) {
    const fs::path src = in / s.name;
    expected.push_back(MakeSource(src, s.make));
    ASSERT_FALSE(expected.back().empty()) << s.name;
    ASSERT_EQ(::chmod(src.c_str(), s.mode), 0);
    // Given to another user and group where the test may do so.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(src.c_str(), 4321, 4322), 0);
    }
    access.push_back(Access(src));
    files += "File" + std::to_string(i++) + "=" + src.string() + "\n";
  }
  const fs::path bch = f.root.path() / "over.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nDeleteOriginalFiles=0\nAutoRun=2026/1/2,3:4:5\n"
                          "[Files]\n" + files + "[Invert]\nInvert=True\n");
  ASSERT_EQ(f.Run(bch), 0) << "a scheduled run ends the program";
  const std::string log = orbtest::ReadFile(f.root.path() / "over.log");
  i = 0;
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    const fs::path src = in / s.name;
    EXPECT_TRUE(PixelsAre(src, expected[static_cast<size_t>(i)], s.lossless)) << "the source holds its inverted self";
    EXPECT_EQ(Access(src), access[static_cast<size_t>(i)]);
    ++i;
  }
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  // Nothing but the sources is left in their folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(in)) ++entries;
  EXPECT_EQ(entries, std::size(kSources));
}

// Sources named in the batch by links (into another folder, and into another file system
// where there is one): each link stays a link, the file behind it holds the result and
// keeps its mode, and no temporary file is left beside either.
TEST(SavedOverSourceProcess, ASourceReachedThroughALinkIsSavedThroughIt) {
  const Folders f;
  const fs::path in = f.root.path() / "links", there = f.root.path() / "archive";
  fs::create_directories(in);
  fs::create_directories(there);
  std::vector<fs::path> targets{there / "plan.tif", there / "sheet.png"};
  // A folder on another file system (tmpfs), where the rename of a temporary made beside
  // the link could not reach the file.
  const OtherFileSystem other(f.root.path());
  if (!other.path.empty()) targets.push_back(other.path / "remote.bmp");
  std::string files;
  std::vector<std::string> expected;
  int i = 0;
  for (const fs::path& target : targets) {
    expected.push_back(MakeSource(target, "-depth 8 -type TrueColor"));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const fs::path link = in / target.filename();
    fs::create_symlink(target, link);
    files += "File" + std::to_string(i++) + "=" + link.string() + "\n";
  }
  const fs::path bch = f.root.path() / "links.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nDeleteOriginalFiles=0\nAutoRun=2026/1/2,3:4:5\n"
                          "[Files]\n" + files + "[Invert]\nInvert=True\n");
  const int exit = f.Run(bch);
  const std::string log = orbtest::ReadFile(f.root.path() / "links.log");
  i = 0;
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    const fs::path link = in / target.filename();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(PixelsAre(target, expected[static_cast<size_t>(i++)], true)) << "the file behind the link holds the result";
    EXPECT_EQ(Access(target).substr(0, 4), "600 ");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
    EXPECT_EQ(entries, target.parent_path() == there ? 2u : 1u);
  }
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// A result saved into a folder of its own is a new file: 0666 under the umask, whatever mode
// its source has.
TEST(SavedOverSourceProcess, ANewResultGetsTheModeOfNewFilesUnderTheUmask) {
  const Folders f;
  const ScopedUmask mask(027);
  const fs::path in = f.root.path() / "in", out = f.root.path() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  const fs::path src = in / "page.tif";
  MakeSource(src, "-depth 8 -compress none");
  ASSERT_EQ(::chmod(src.c_str(), 0600), 0);
  const fs::path bch = f.root.path() / "new.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=png\nDeleteOriginalFiles=0\nAutoRun=2026/1/2,3:4:5\n[Files]\nFile0=" +
                              src.string() + "\n[Invert]\nInvert=True\n");
  ASSERT_EQ(f.Run(bch), 0);
  EXPECT_EQ(Access(out / "page.png").substr(0, 4), "640 ");
  EXPECT_EQ(Access(src).substr(0, 4), "600 ");
}

}  // namespace
