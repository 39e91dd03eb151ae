// The program started on a batch file written by hand, over files laid out as a user lays
// them out: sources of one name from several folders or of several types, damaged and
// CMYK sources, a damaged list of recent files, and an end signal between two files. No
// result goes over another or over a source still to come, no source is deleted unless
// its own whole result is where the log says, and the log tells what happened and only
// that. Results and kept sources are read by ImageMagick.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Shell;

// A private set of folders, and the program run there on a batch file as the scheduler
// starts it (a run date makes the program end by itself).
struct BatchRun {
  BatchRun() { fs::create_directories(env.DataFolder()); }
  fs::path Folder(const std::string& name) const {
    fs::create_directories(root.path() / name);
    return root.path() / name;
  }
  // Writes `p` with ImageMagick: `make` comes before the file's name.
  static void Make(const fs::path& p, const std::string& make) {
    ASSERT_EQ(std::system(("convert " + make + " '" + p.string() + "'").c_str()), 0) << p;
  }
  // The program's exit code once it ended by itself (-1: it did not, and was ended).
  int Start(const std::string& general, const std::vector<fs::path>& files, const std::string& sections) {
    std::string text = "[General]\nHoldForQC=0\nCreateLog=1\nAutoRun=2026/1/2,3:4:5\n" + general + "[Files]\n";
    for (size_t i = 0; i < files.size(); ++i) text += "File" + std::to_string(i) + "=" + files[i].string() + "\n";
    orbtest::WriteFile(bch, text + sections);
    orbtest::SpawnOptions options;
    options.stderrFile = root.path() / "orbalon.err";
    const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()}, options);
    return pid > 0 ? orbtest::WaitExitOrKill(pid, std::chrono::seconds(120)) : -1;
  }
  std::string Log() const { return orbtest::ReadFile(root.path() / "run.log"); }

  orbtest::TempDir root;
  orbtest::PrivateEnv env{root.path()};
  const fs::path bch = root.path() / "run.bch";
};

// The pixels of `p` as 8-bit RGB after ImageMagick's `op`.
std::string Rgb(const fs::path& p, const std::string& op = "") { return orbtest::Samples(p.string(), "rgb", op); }

// The log holds `text` as one run of lines.
#define EXPECT_LOGGED(log, text) EXPECT_NE((log).find(text), std::string::npos) << "missing: " << (text) << "\n" << (log)

TEST(BatchSafetyProcess, ThreeSourcesOfOneNameFromThreeFoldersKeepThreeResults) {
  BatchRun run;
  const fs::path out = run.Folder("out");
  // One page a year, each its own picture; the last at a real size at 300 dpi.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"2019", "-seed 1 -size 37x21 plasma: -colorspace Gray -depth 8"},
      {"2020", "-seed 2 -size 38x23 plasma: -depth 8"},
      {"2021", "-seed 3 -size 1001x1501 plasma: -colorspace Gray -depth 8 -density 300 -units PixelsPerInch"},
  };
  std::vector<fs::path> sources;
  std::vector<std::string> expected;
  for (const auto& [year, make] : pages) {
    const fs::path p = run.Folder(year) / "scan001.tif";
    BatchRun::Make(p, make + " -compress none");
    sources.push_back(p);
    expected.push_back(Rgb(p, "-flop"));
  }
  ASSERT_EQ(run.Start("SaveAsLocation=" + out.string() + "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\n",
                      sources, "[Mirror]\nMirror=True\n"),
            0);
  const std::string log = run.Log();
  const char* names[] = {"scan001.tif", "scan001_2.tif", "scan001_3.tif"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const fs::path result = out / names[i];
    EXPECT_TRUE(Rgb(result) == expected[i]) << "the result is not its own source mirrored";
    EXPECT_FALSE(fs::exists(sources[i]));
    EXPECT_LOGGED(log, ", Processing " + sources[i].string() + "\r\n\tMirroring:\r\n\tImage saved as " + result.string() +
                           "\r\n\tOriginal image deleted\r\n");
  }
  EXPECT_EQ(Shell("identify -format '%wx%h %x ' '" + (out / "scan001_3.tif").string() + "'"), "1001x1501 300 ");
  EXPECT_FALSE(fs::exists(out / "scan001_4.tif"));
}

// a.png comes before a.tif in one folder, both to be saved as TIFF beside themselves: a.png's
// result must not go over a.tif, which is still to come; a.tif is then saved over itself.
TEST(BatchSafetyProcess, AResultNeverGoesOverASourceStillToCome) {
  BatchRun run;
  const fs::path in = run.Folder("in");
  const fs::path png = in / "a.png", tif = in / "a.tif";
  BatchRun::Make(png, "-size 41x17 xc:blue -fill white -draw 'rectangle 0,0 9,16'");
  BatchRun::Make(tif, "-size 41x17 xc:red -fill black -draw 'rectangle 0,0 5,16' -depth 8 -compress none");
  const std::string pngMirrored = Rgb(png, "-flop"), tifMirrored = Rgb(tif, "-flop");
  ASSERT_EQ(run.Start("SaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\n", {png, tif}, "[Mirror]\nMirror=True\n"),
            0);
  const std::string log = run.Log();
  EXPECT_TRUE(Rgb(in / "a_2.tif") == pngMirrored) << "a.png's result";
  EXPECT_TRUE(Rgb(tif) == tifMirrored) << "a.tif saved over itself, once";
  EXPECT_FALSE(fs::exists(png));
  EXPECT_LOGGED(log, "\tImage saved as " + (in / "a_2.tif").string() + "\r\n\tOriginal image deleted\r\n");
  EXPECT_LOGGED(log, "\tImage saved as " + tif.string() + "\r\n\tOriginal image NOT deleted: the result was saved over it\r\n");
}

// A picture of the user's own lies beside the source under the result's name: it is never
// written over; the result takes the next numbered name and the log says why. The same
// batch file run again replaces its own earlier result and still leaves the picture.
TEST(BatchSafetyProcess, AFileBesideTheSourceThatTheBatchDidNotWriteStays) {
  BatchRun run;
  const fs::path in = run.Folder("in");
  const fs::path png = in / "a.png", tif = in / "a.tif", result = in / "a_2.tif";
  BatchRun::Make(png, "-seed 9 -size 43x19 plasma: -depth 8");
  BatchRun::Make(tif, "-size 27x11 xc:orange -depth 8 -compress none");
  const std::string picture = orbtest::ReadFile(tif), inverted = Rgb(png, "-negate");
  ASSERT_FALSE(inverted.empty());
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again);
    ASSERT_EQ(run.Start("SaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=0\n", {png}, "[Invert]\nInvert=True\n"), 0);
    EXPECT_TRUE(orbtest::ReadFile(tif) == picture) << "the user's a.tif was written over";
    EXPECT_TRUE(Rgb(result) == inverted);
    EXPECT_FALSE(fs::exists(in / "a_3.tif"));
  }
  const std::string log = run.Log();
  const std::string entry = ", Processing " + png.string() + "\r\n\tInverting:\r\n\tImage saved as " + result.string() +
                            "\r\n\tNot saved as " + tif.string() +
                            ": a file of that name is there that this batch file did not write; it was left as it "
                            "was\r\n\r\n";
  EXPECT_LOGGED(log, entry);
  EXPECT_NE(log.find(entry, log.find(entry) + 1), std::string::npos) << "the run again: " << log;
}

// Sources of one name and two types into one name, with and without a folder for the
// results, deleting or keeping the sources: every result is there under the name its log
// line gives, and every source kept is as it was.
TEST(BatchSafetyProcess, SourcesOfOneNameAndTwoTypesKeepBothResults) {
  {
    SCOPED_TRACE("a red TIFF and a blue PNG into one folder as PNG, deleting");
    BatchRun run;
    const fs::path in = run.Folder("in"), out = run.Folder("out");
    const fs::path tif = in / "a.tif", png = in / "a.png";
    BatchRun::Make(tif, "-size 33x19 xc:red -depth 8 -compress none");
    BatchRun::Make(png, "-size 33x19 xc:blue");
    ASSERT_EQ(run.Start("SaveAsLocation=" + out.string() + "\nSaveAsFormat=png\nDeleteOriginalFiles=1\n", {tif, png}, ""),
              0);
    EXPECT_EQ(Shell("convert '" + (out / "a.png").string() + "' -format '%[pixel:p{0,0}]' info:"), "srgb(255,0,0)");
    EXPECT_EQ(Shell("convert '" + (out / "a_2.png").string() + "' -format '%[pixel:p{0,0}]' info:"), "srgb(0,0,255)");
    EXPECT_FALSE(fs::exists(tif));
    EXPECT_FALSE(fs::exists(png));
    const std::string log = run.Log();
    EXPECT_LOGGED(log, "\tImage saved as " + (out / "a.png").string() + "\r\n\tOriginal image deleted\r\n");
    EXPECT_LOGGED(log, "\tImage saved as " + (out / "a_2.png").string() + "\r\n\tOriginal image deleted\r\n");
  }
  {
    SCOPED_TRACE("a black-and-white BMP and PNG beside themselves as TIFF, keeping them");
    BatchRun run;
    const fs::path in = run.Folder("in");
    const fs::path bmp = in / "bw.bmp", png = in / "bw.png";
    BatchRun::Make(bmp, "-size 45x13 xc:white -fill black -draw 'rectangle 1,1 9,5' -monochrome");
    BatchRun::Make(png, "-size 45x13 xc:white -fill black -draw 'rectangle 30,2 44,12' -monochrome");
    const std::string bmpBytes = orbtest::ReadFile(bmp), pngBytes = orbtest::ReadFile(png);
    const std::string bmpPixels = Rgb(bmp), pngPixels = Rgb(png);
    ASSERT_EQ(run.Start("SaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=0\n", {bmp, png}, ""), 0);
    EXPECT_TRUE(Rgb(in / "bw.tif") == bmpPixels);
    EXPECT_TRUE(Rgb(in / "bw_2.tif") == pngPixels);
    EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + (in / "bw_2.tif").string() + "'"), "Bilevel 45x13");
    EXPECT_TRUE(orbtest::ReadFile(bmp) == bmpBytes);
    EXPECT_TRUE(orbtest::ReadFile(png) == pngBytes);
    const std::string log = run.Log();
    EXPECT_LOGGED(log, "\tImage saved as " + (in / "bw.tif").string() + "\r\n");
    EXPECT_LOGGED(log, "\tImage saved as " + (in / "bw_2.tif").string() + "\r\n");
  }
}

// Sources cut off half-way (a PNG and a JPEG) among a whole one: each damaged one is said
// to be damaged, its result is marked as holding what could be read, and it is never
// deleted, nor saved over; the whole one goes as before. A TIFF cut in half has lost its
// directory (written after the lines): it cannot be opened at all, and stays.
TEST(BatchSafetyProcess, ADamagedSourceIsSaidMarkedAndKept) {
  BatchRun run;
  const fs::path in = run.Folder("in"), out = run.Folder("out");
  std::vector<fs::path> sources;
  for (const char* name : {"trunc_half.png", "trunc_half.jpg", "trunc_half.tif"}) {
    const fs::path whole = run.root.path() / (std::string("whole") + fs::path(name).extension().string());
    BatchRun::Make(whole, "-seed 4 -size 301x203 plasma: -depth 8" +
                         std::string(fs::path(name).extension() == ".tif" ? " -compress none" : ""));
    const std::string bytes = orbtest::ReadFile(whole);
    orbtest::WriteFile(in / name, bytes.substr(0, bytes.size() / 2));
    sources.push_back(in / name);
  }
  const fs::path good = in / "good.png";
  BatchRun::Make(good, "-seed 5 -size 51x31 plasma: -depth 8");
  sources.push_back(good);
  const std::string goodInverted = Rgb(good, "-negate");
  std::vector<std::string> before;
  for (const fs::path& p : sources) before.push_back(orbtest::ReadFile(p));
  ASSERT_EQ(run.Start("SaveAsLocation=" + out.string() + "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\n",
                      sources, "[Invert]\nInvert=True\n"),
            0);
  const std::string log = run.Log();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(fs::exists(sources[i]) && orbtest::ReadFile(sources[i]) == before[i]) << sources[i] << " is kept";
  }
  EXPECT_LOGGED(log, ", Processing " + sources[2].string() +
                         "\r\n\tERROR: Unable to open or determine the format of this image\r\n\r\n");
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(sources[i]);
    // Both are trunc_half: the second result takes the next numbered name.
    const fs::path result = out / (i == 0 ? "trunc_half.tif" : "trunc_half_2.tif");
    EXPECT_EQ(Shell("identify -format '%wx%h' '" + result.string() + "' 2>&1"), "301x203");
    EXPECT_LOGGED(log, ", Processing " + sources[i].string() + "\r\n\tInverting:\r\n\tERROR: The image is damaged: " +
                           "the result shows what could be read of it\r\n\tImage saved as " + result.string() +
                           "\r\n\tThe saved image holds only what could be read of the damaged source\r\n"
                           "\tOriginal image NOT deleted: it is damaged\r\n");
  }
  EXPECT_FALSE(fs::exists(good)) << "a whole source goes once its result is read back";
  EXPECT_TRUE(Rgb(out / "good.tif") == goodInverted);
  EXPECT_LOGGED(log, "\tImage saved as " + (out / "good.tif").string() + "\r\n\tOriginal image deleted\r\n");

  // Saved over itself, a damaged source would be replaced by what could be read of it.
  BatchRun over;
  const fs::path cut = over.Folder("in") / "trunc_half.png";
  orbtest::WriteFile(cut, before[0]);
  ASSERT_EQ(over.Start("", {cut}, "[Invert]\nInvert=True\n"), 0);
  EXPECT_TRUE(orbtest::ReadFile(cut) == before[0]) << "a damaged source is not saved over";
  EXPECT_LOGGED(over.Log(), "\tERROR: The image is damaged: the result shows what could be read of it\r\n"
                            "\tThe damaged image was left as it was: not saved over\r\n");
}

// A CMYK TIFF cannot be processed: the log says so, no full disk or read-only folder is
// blamed, and the source stays.
TEST(BatchSafetyProcess, ACmykSourceIsRefusedWithItsReasonAndKept) {
  BatchRun run;
  const fs::path in = run.Folder("in"), out = run.Folder("out");
  const fs::path rgb = run.root.path() / "x.tif", cmyk = in / "cmyk.tif";
  BatchRun::Make(rgb, "-seed 6 -size 61x43 plasma: -depth 8");
  ASSERT_EQ(std::system(("convert '" + rgb.string() + "' -colorspace CMYK '" + cmyk.string() + "'").c_str()), 0);
  ASSERT_EQ(Shell("identify -format '%[colorspace]' '" + cmyk.string() + "'"), "CMYK");
  const std::string bytes = orbtest::ReadFile(cmyk);
  ASSERT_EQ(run.Start("SaveAsLocation=" + out.string() + "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\n",
                      {cmyk}, "[Invert]\nInvert=True\n"),
            0);
  const std::string log = run.Log();
  EXPECT_LOGGED(log, ", Processing " + cmyk.string() +
                         "\r\n\tERROR: The image is in CMYK (four inks), which a batch cannot process; it was left as "
                         "it was\r\n\r\n");
  EXPECT_EQ(log.find("disk"), std::string::npos) << log;
  EXPECT_TRUE(orbtest::ReadFile(cmyk) == bytes);
  EXPECT_TRUE(fs::is_empty(out));
}

// The program's own start-up notice (damaged lines in its list of recent files) is not the
// batch's: it stays out of the batch's log.
TEST(BatchSafetyProcess, AStartUpNoticeStaysOutOfTheBatchLog) {
  BatchRun run;
  orbtest::WriteFile(run.env.DataFolder() / "RecentFiles.ini", "[Recent]\njunk line\n[broken\n");
  const fs::path in = run.Folder("in"), out = run.Folder("out");
  const fs::path a = in / "a.tif";
  BatchRun::Make(a, "-size 57x29 gradient:white-black -colorspace Gray -depth 8 -compress none");
  const std::string inverted = Rgb(a, "-negate");
  ASSERT_EQ(run.Start("SaveAsLocation=" + out.string() + "\nSaveAsFormat=tif-uncompressed\n", {a},
                      "[Invert]\nInvert=True\n"),
            0);
  const std::string log = run.Log();
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find("RecentFiles"), std::string::npos) << log;
  EXPECT_LOGGED(log, ", Processing " + a.string() + "\r\n\tInverting:\r\n\tImage saved as " + (out / "a.tif").string() +
                         "\r\n\r\n");
  EXPECT_TRUE(Rgb(out / "a.tif") == inverted);
  // Said where an unattended run's words go: nobody is there to answer a box.
  EXPECT_NE(orbtest::ReadFile(run.root.path() / "orbalon.err").find("RecentFiles.ini"), std::string::npos);
}

// An end signal as the log shows the first file's source deleted: the program ends before
// the second, big file starts (it would take seconds), leaves it as it was, and the log
// says where the run stopped. Tried a few times: the signal and the step to the next file
// meet in any order.
TEST(BatchSafetyProcess, AnEndSignalBetweenTwoFilesStopsBeforeTheNext) {
  orbtest::TempDir shared;
  const fs::path big = shared.path() / "c.tif";
  BatchRun::Make(big, "-size 6000x4000 gradient:red-blue -depth 8 -compress none");
  const std::string bigBytesSize = std::to_string(fs::file_size(big));
  for (int attempt = 0; attempt < 4; ++attempt) {
    SCOPED_TRACE(attempt);
    BatchRun run;
    const fs::path in = run.Folder("in"), out = run.Folder("out");
    const fs::path a = in / "a.tif", c = in / "c.tif";
    BatchRun::Make(a, "-size 1500x1500 gradient:white-black -colorspace Gray -depth 8 -compress none");
    fs::copy_file(big, c);
    orbtest::WriteFile(run.bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                                    "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\n[Files]\nFile0=" +
                                    a.string() + "\nFile1=" + c.string() + "\n[Invert]\nInvert=True\n");
    const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", run.env, {run.bch.string()});
    ASSERT_GT(pid, 0);
    const std::string deleted = "\tImage saved as " + (out / "a.tif").string() + "\r\n\tOriginal image deleted\r\n";
    ASSERT_TRUE(orbtest::WaitFor([&] { return run.Log().find(deleted) != std::string::npos; },
                                 std::chrono::seconds(60), std::chrono::milliseconds(1)))
        << run.Log();
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(60)), 0);
    // What shows that the next file was not run is the file itself, its missing result and
    // the log; the time only catches a program that hangs (a loaded machine stretches it).
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_LT(took, 20.0) << "the program did not end";
    EXPECT_TRUE(fs::exists(c) && std::to_string(fs::file_size(c)) == bigBytesSize) << "the next file is left as it was";
    EXPECT_FALSE(fs::exists(out / "c.tif"));
    const std::string log = run.Log();
    // The signal meets the run before the next file, as it starts, or in its first step: each
    // of the three says where the run stopped.
    const bool before = log.find(", Stopped before " + c.string() + ": the program is ending") != std::string::npos;
    const size_t started = log.find(", Processing " + c.string() + "\r\n");
    const bool during = started != std::string::npos &&
                        log.find("\tStopped: the program is ending", started) != std::string::npos;
    EXPECT_TRUE(before || during) << log;
  }
}

// An end signal while a result is being written (its file beside the result's name is
// there): the save stops, nothing is left in the folder, the source stays, and the log says
// the end signal stopped it, not that the save failed.
TEST(BatchSafetyProcess, AnEndSignalDuringASaveIsLoggedAsStopped) {
  BatchRun run;
  const fs::path in = run.Folder("in"), out = run.Folder("out");
  const fs::path a = in / "a.tif";
  BatchRun::Make(a, "-size 6000x3000 gradient:red-blue -depth 8 -compress none");
  const auto size = fs::file_size(a);
  orbtest::WriteFile(run.bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                                  "\nSaveAsFormat=png\nDeleteOriginalFiles=1\nAutoRun=2026/1/2,3:4:5\n[Files]\nFile0=" +
                                  a.string() + "\n");
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", run.env, {run.bch.string()});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(orbtest::WaitFor([&] { return !fs::is_empty(out); }, std::chrono::seconds(60),
                               std::chrono::milliseconds(1)))
      << run.Log();
  ASSERT_FALSE(fs::exists(out / "a.png")) << "the save ended before the signal";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(60)), 0);
  const std::string log = run.Log();
  EXPECT_LOGGED(log, ", Processing " + a.string() +
                         "\r\n\tStopped while saving: the program is ending; nothing was saved and the image was left "
                         "as it was\r\n\r\n");
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find("NOT deleted"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(a) && fs::file_size(a) == size);
  EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
}

}  // namespace
