// The program meets files that are not regular files where it reads one: a batch file, the
// images of a batch, its settings, palettes and scan log totals, each a pipe nobody writes
// to or a link to an endless device. None holds the program in an open or a read, none
// makes it grow; the batch file is refused with a message, the images are logged as
// unreadable while the run goes on, and an end signal ends the program as at any time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/InstanceChannel.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The peak resident memory of a running process in megabytes (its VmHWM), or -1.
long PeakMegabytes(pid_t pid) {
  const std::string status = orbtest::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6) / 1024;
}

// The kinds of file that are not regular files, as a user's mistake or a hostile folder
// leaves them: a pipe nobody writes to, and a link to a device that never ends.
enum class Special { Fifo, ZeroLink };
const char* Name(Special s) { return s == Special::Fifo ? "a pipe" : "a link to /dev/zero"; }
void Make(Special s, const fs::path& p) {
  if (s == Special::Fifo) {
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  } else {
    fs::create_symlink("/dev/zero", p);
  }
}

// The program started on a batch file that is a pipe or a device link: it says the file is
// not a regular file, stays small, and ends on an end signal.
TEST(PipesAndDevicesProcess, ABatchFileThatIsNoRegularFileIsRefusedWithAMessage) {
  for (Special kind : {Special::Fifo, Special::ZeroLink}) {
    SCOPED_TRACE(Name(kind));
    orbtest::TempDir root;
    orbtest::PrivateEnv env(root.path() / "env");
    const fs::path bch = root.path() / "job.bch", err = root.path() / "stderr.txt";
    Make(kind, bch);
    orbtest::SpawnOptions options;
    options.stderrFile = err;
    const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()}, options);
    ASSERT_GT(pid, 0);
    const std::string said = bch.string() + " is not a regular file (a folder, a pipe or a device) and cannot be opened.";
    EXPECT_TRUE(orbtest::WaitFor([&] { return orbtest::ReadFile(err).find(said) != std::string::npos; }, 60s))
        << orbtest::ReadFile(err);
    // It answers on its channel (its loop runs), and has not grown.
    EXPECT_TRUE(orb::SendInstanceRequest(env.SocketPath(), "ping", 5000));
    const long peak = PeakMegabytes(pid);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 600);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(orbtest::WaitExitOrKill(pid, 60s), 0) << "the end signal ends the program";
    EXPECT_TRUE(kind == Special::Fifo ? fs::is_fifo(bch) : fs::is_symlink(bch));
  }
}

// A scheduled batch whose sources are a pipe and a device link between two images: both
// images are processed (read back by ImageMagick), the two others are logged as unreadable
// and left as they are, and the run ends the program by itself.
TEST(PipesAndDevicesProcess, SourcesThatAreNoRegularFilesAreLoggedAndTheRunGoesOn) {
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path() / "env");
  const fs::path in = root.path() / "in", out = root.path() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  const fs::path first = in / "first.png", fifo = in / "fifo.tif", zero = in / "zero.tif", last = in / "last.tif";
  ASSERT_EQ(std::system(("convert -seed 2 -size 31x17 plasma: -depth 8 '" + first.string() + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert -seed 3 -size 29x19 plasma: -colorspace Gray -depth 8 -compress none '" +
                         last.string() + "'").c_str()),
            0);
  Make(Special::Fifo, fifo);
  Make(Special::ZeroLink, zero);
  const std::string firstInverted = orbtest::Samples(first.string(), "rgb", "-negate");
  const std::string lastInverted = orbtest::Samples(last.string(), "rgb", "-negate");
  const fs::path bch = root.path() / "run.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\nAutoRun=2026/1/2,3:4:5\n"
                              "[Files]\nFile0=" + first.string() + "\nFile1=" + fifo.string() + "\nFile2=" +
                              zero.string() + "\nFile3=" + last.string() + "\n[Invert]\nInvert=True\n");
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()});
  ASSERT_GT(pid, 0);
  long peak = 0;
  const bool ended = orbtest::WaitFor(
      [&] {
        peak = std::max(peak, PeakMegabytes(pid));
        return orbtest::WaitExit(pid, 0ms) != -1;
      },
      120s, 50ms);
  if (!ended) orbtest::WaitExitOrKill(pid, 0ms);
  ASSERT_TRUE(ended) << "the scheduled run ends the program";
  EXPECT_LT(peak, 600);
  EXPECT_TRUE(orbtest::Samples((out / "first.tif").string(), "rgb") == firstInverted);
  EXPECT_TRUE(orbtest::Samples((out / "last.tif").string(), "rgb") == lastInverted);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(zero));
  EXPECT_FALSE(fs::exists(out / "fifo.tif"));
  EXPECT_FALSE(fs::exists(out / "zero.tif"));
  const std::string log = orbtest::ReadFile(root.path() / "run.log");
  for (const fs::path& p : {fifo, zero}) {
    EXPECT_NE(log.find(", Processing " + p.string() + "\r\n\tERROR: Unable to open or determine the format of this image"),
              std::string::npos)
        << log;
  }
  EXPECT_NE(log.find("\tImage saved as " + (out / "last.tif").string() + "\r\n"), std::string::npos) << log;
}

// Every file of the program's data folder (settings, tool settings, palettes, scan log
// totals, recent files) replaced by a pipe or a device link: the program comes up, answers
// on its channel, stays small and ends on an end signal; the pipes are still pipes.
TEST(PipesAndDevicesProcess, SettingsPalettesAndTotalsThatAreNoRegularFilesDoNotHoldTheStart) {
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path() / "env");
  const fs::path data = env.DataFolder();
  fs::create_directories(data);
  const char* names[] = {"ScanData.dat",   "MiscData.dat",   "ScanLogTots.dat", "RecentFiles.ini", "def16.apt",
                         "def256.apt",     "Invert.flt",     "Mirror.flt",      "Palette.flt",     "ReduceRes.flt",
                         "BWThreshold.flt", "Sharpen.flt",   "ColorClass.flt",  "Gamma.flt",       "BrightCont.flt"};
  std::vector<fs::path> fifos;
  int i = 0;
  for (const char* n : names) {
    const Special kind = i++ % 2 == 0 ? Special::Fifo : Special::ZeroLink;
    Make(kind, data / n);
    if (kind == Special::Fifo) fifos.push_back(data / n);
  }
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(orbtest::WaitFor([&] { return orb::SendInstanceRequest(env.SocketPath(), "ping", 1000) ||
                                            orbtest::WaitExit(pid, 0ms) != -1; },
                               60s, 20ms));
  EXPECT_TRUE(orb::SendInstanceRequest(env.SocketPath(), "ping", 5000)) << "the program did not come up";
  const long peak = PeakMegabytes(pid);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 600);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(orbtest::WaitExitOrKill(pid, 60s), 0);
  // The device was never written through.
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
  for (const fs::path& f : fifos) {
    EXPECT_TRUE(!fs::exists(f) || fs::is_fifo(f) || fs::is_regular_file(f)) << f;
  }
}

}  // namespace
