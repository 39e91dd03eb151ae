// The program started on a batch file, as the scheduler starts it: it works through the
// files, writes the results and the log, removes the schedule hand-over files and ends by
// itself. Results are read back by ImageMagick.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ToolSettings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

using orbtest::Shell;

// Private folders with the images' folder and the results' folder beneath them, and the
// program run on a batch file there as the scheduler runs it.
struct RunFolders {
  RunFolders() {
    fs::create_directories(in);
    fs::create_directories(out);
  }
  // The program's exit code once it ended by itself (-1: it did not, and was ended).
  int Run(const fs::path& bch) const {
    const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()});
    return pid > 0 ? orbtest::WaitExitOrKill(pid, std::chrono::seconds(240)) : -1;
  }
  orbtest::TempDir root;
  orbtest::PrivateEnv env{root.path()};
  const fs::path in = root.path() / "drawings", out = root.path() / "results";
};

// Every kind of image, as ImageMagick makes it from a picture.
struct Kind {
  const char* name;
  const char* make;
  const char* type;  // as identify names it
};
constexpr Kind kinds[] = {{"colour", "-depth 8", "TrueColor"},
                          {"grey", "-colorspace Gray -depth 8", "Grayscale"},
                          {"c256", "+dither -colors 200 -type Palette -depth 8", "Palette"},
                          {"c16", "+dither -colors 16 -type Palette -depth 4", "Palette"},
                          {"bw", "-monochrome", "Bilevel"}};

TEST(BatchRunProcess, AScheduledBatchFileRunsItsFilesLogsThemAndEnds) {
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path());
  const fs::path in = root.path() / "drawings", out = root.path() / "results";
  fs::create_directories(in);
  fs::create_directories(out);
  for (const char* name : {"one", "two"}) {
    ASSERT_EQ(std::system(("convert -size 120x90 gradient:white-black -colorspace Gray -depth 8 -compress none '" +
                           (in / name).string() + ".tif'").c_str()),
              0);
  }
  orbtest::WriteFile(in / "broken.tif", "no image here");
  const fs::path bch = root.path() / "night run.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-g4\nDeleteOriginalFiles=1\nAutoRun=2026/3/7,14:5:0\n[Files]\n"
                              "File0=" + (in / "one.tif").string() + "\nFile1=" + (in / "broken.tif").string() +
                              "\nFile2=" + (in / "two.tif").string() +
                              "\n[Palette]\nConvertTo=4\n[BinaryThreshold]\nThresholdingType=0\nFixedThreshhold=25\n"
                              "[BinaryDespeckle]\nSpeckWidth=2\nSpeckHeight=2\n");
  // The hand-over files the scheduler leaves while the batch runs.
  const fs::path scheduled = env.DataFolder() / "Scheduled";
  fs::create_directories(scheduled);
  orbtest::WriteFile(scheduled / "night run.sch", bch.string());
  orbtest::WriteFile(scheduled / "processing.flg", "");

  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(240)), 0) << "the scheduled run must end the program";

  for (const char* name : {"one", "two"}) {
    const std::string result = (out / name).string() + ".tif";
    EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + result + "' 2>&1"), "Bilevel 120x90") << name;
    EXPECT_NE(Shell("tiffinfo '" + result + "' 2>&1").find("CCITT Group 4"), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(in / (std::string(name) + ".tif"))) << "deleted once its result was written";
  }
  EXPECT_TRUE(fs::exists(in / "broken.tif"));
  const std::string log = orbtest::ReadFile(root.path() / "night run.log");
  EXPECT_NE(log.find(", Processing " + (in / "broken.tif").string() +
                     "\r\n\tERROR: Unable to open or determine the format of this image\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\tImage saved as " + (out / "two.tif").string() + "\r\n\tOriginal image deleted\r\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(scheduled / "night run.sch"));
  EXPECT_FALSE(fs::exists(scheduled / "processing.flg"));
}

// A whole run over every kind of image at an odd width, each result in a compressed TIFF
// and each source deleted once its result was read back in full: every result has its
// source's pixels (ImageMagick compares them with the source as it was).
TEST(BatchRunProcess, EverySourceIsDeletedOnlyAfterItsWholeResultWasReadBack) {
  const RunFolders f;
  const fs::path& root = f.root.path();
  const fs::path &in = f.in, &out = f.out;
  std::string files;
  int i = 0;
  for (const Kind& k : kinds) {
    const fs::path src = in / (std::string(k.name) + ".tif");
    ASSERT_EQ(std::system(("convert -seed 3 -size 203x77 plasma: " + std::string(k.make) + " -compress none '" +
                           src.string() + "'").c_str()),
              0);
    fs::copy_file(src, root / (std::string(k.name) + ".kept.tif"));
    files += "File" + std::to_string(i++) + "=" + src.string() + "\n";
  }
  const fs::path bch = root / "tidy.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-packbits\nDeleteOriginalFiles=1\nAutoRun=2026/1/2,3:4:5\n[Files]\n" + files);
  EXPECT_EQ(f.Run(bch), 0) << "a scheduled run ends the program";
  const std::string log = orbtest::ReadFile(root / "tidy.log");
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string result = (out / k.name).string() + ".tif";
    EXPECT_NE(Shell("tiffinfo '" + result + "' 2>&1").find("PackBits"), std::string::npos);
    // The program keeps a colour map to 8 bits a channel: ImageMagick's 16-bit map values
    // come back to within one 8-bit step.
    EXPECT_EQ(Shell("compare -metric AE -fuzz 0.5% '" + result + "' '" +
                    (root / (std::string(k.name) + ".kept.tif")).string() + "' null: 2>&1"),
              "0");
    EXPECT_FALSE(fs::exists(in / (std::string(k.name) + ".tif")));
    EXPECT_NE(log.find("\tImage saved as " + result + "\r\n\tOriginal image deleted\r\n"), std::string::npos) << log;
  }
}

// Invert and Mirror over every kind of image at an odd width, 16 and 256 colours included,
// by a batch file written by hand that deletes its sources: each result is ImageMagick's
// -negate -flop of its source as it was, and each palette image stays a palette image.
TEST(BatchRunProcess, InvertAndMirrorOfEveryKindAreImageMagicksAndTheSourcesGo) {
  const RunFolders f;
  const fs::path& root = f.root.path();
  const fs::path &in = f.in, &out = f.out;
  std::string files;
  std::vector<std::string> expected;
  int i = 0;
  for (const Kind& k : kinds) {
    const fs::path src = in / (std::string(k.name) + ".tif");
    ASSERT_EQ(std::system(("convert -seed 5 -size 37x21 plasma: " + std::string(k.make) + " -compress none '" +
                           src.string() + "'").c_str()),
              0);
    ASSERT_EQ(Shell("identify -format '%[type]' '" + src.string() + "'"), k.type) << k.name;
    expected.push_back(orbtest::Samples(src.string(), "rgb", "-negate -flop"));
    ASSERT_EQ(expected.back().size(), 37u * 21u * 3u);
    files += "File" + std::to_string(i++) + "=" + src.string() + "\n";
  }
  const fs::path bch = root / "flip.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + out.string() +
                              "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\nAutoRun=2026/1/2,3:4:5\n"
                              "[Files]\n" + files + "[Invert]\nInvert=True\n[Mirror]\nMirror=True\n");
  EXPECT_EQ(f.Run(bch), 0) << "a scheduled run ends the program";
  const std::string log = orbtest::ReadFile(root / "flip.log");
  i = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string result = (out / k.name).string() + ".tif";
    EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + result + "' 2>&1"), std::string(k.type) + " 37x21");
    EXPECT_TRUE(orbtest::Samples(result, "rgb") == expected[static_cast<size_t>(i++)])
        << "the result differs from ImageMagick's -negate -flop";
    EXPECT_FALSE(fs::exists(in / (std::string(k.name) + ".tif")));
    EXPECT_NE(log.find("\tImage saved as " + result + "\r\n\tOriginal image deleted\r\n"), std::string::npos) << log;
  }
}


// The shown window of the program's process `program` whose name holds `part` ("" when
// none).
std::string ShownWindow(pid_t program, const std::string& part) {
  // The program's own: the test's process shows frames of its own in the same display (the
  // in-process batch tests leave their end note there), and one of their names must not pass
  // for the program's.
  std::string id = Shell("xdotool search --all --onlyvisible --pid " + std::to_string(program) + " --name '" + part +
                         "' 2>/dev/null | head -1");
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// The temporary images of the program's working copies under `root`, outside `except`.
std::vector<fs::path> WorkingCopies(const fs::path& root, const fs::path& except) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file() && name.rfind("Qel", 0) == 0 && it->path().extension() == ".tif" &&
        it->path().parent_path() != except)
      found.push_back(it->path());
  }
  return found;
}

// Presses one of the hold bar's two answers with the pointer, as the user does: the bar is
// as wide as its row of buttons, "Save over the file" at its left, "Discard" at its right,
// both a margin of 8 pixels from the bar's edges.
bool Answer(const std::string& bar, bool save) {
  const std::string geometry = Shell("xdotool getwindowgeometry --shell " + bar + " 2>/dev/null");
  int width = 0, height = 0;
  for (const char* key : {"WIDTH=", "HEIGHT="}) {
    const size_t at = geometry.find(key);
    if (at == std::string::npos) return false;
    (key[0] == 'W' ? width : height) = std::atoi(geometry.c_str() + at + std::strlen(key));
  }
  if (width <= 40 || height <= 40) return false;
  const int x = save ? 8 + 6 : width - 8 - 6, y = height - 8 - 6;
  return std::system(("xdotool mousemove --window " + bar + " " + std::to_string(x) + " " + std::to_string(y) +
                      " click 1").c_str()) == 0;
}

// One file of a held batch: how ImageMagick makes it, and what identify says it is.
struct HeldSource {
  std::string name;
  std::string make;
  std::string type;
};

// A held batch of four files written by hand (every kind, odd and even widths), started as
// "orbalon four.bch" and answered Save, Discard, Save, Discard with the pointer: one file is
// held at a time and its working copy holds the processed picture (ImageMagick's `op` of
// the source); a saved file gets it, a discarded one stays as it was; no message comes up;
// and the outside editor and indexer run once a file, on the file the answer left, before
// the run's end is said. The outside programs end at once (the close's wait is over at its
// first look) and after a second (the close waits while the program's messages go on being
// handled).
void RunHeldBatchSaveDiscardSaveDiscard(const std::vector<HeldSource>& sources, const std::string& section,
                                        const std::string& op, const char* programDelay) {
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path());
  const fs::path in = root.path() / "drawings";
  fs::create_directories(in);
  std::vector<std::string> paths, before, turned;
  for (const HeldSource& s : sources) {
    const std::string p = (in / s.name).string();
    ASSERT_EQ(std::system(("convert " + s.make + " -compress none '" + p + "'").c_str()), 0) << s.name;
    ASSERT_EQ(Shell("identify -format '%[type] %wx%h' '" + p + "'"), s.type);
    paths.push_back(p);
    before.push_back(orbtest::Samples(p, "rgb"));
    turned.push_back(orbtest::Samples(p, "rgb", op));
    ASSERT_NE(before.back(), turned.back()) << s.name << ": the picture must show the operation";
  }
  // The outside programs, as the program keeps them in its data folder: each notes how it
  // was called, once its time is up.
  const fs::path calls = root.path() / "calls.txt";
  for (const char* who : {"editor", "indexer"}) {
    const fs::path script = root.path() / (std::string(who) + ".sh");
    orbtest::WriteFile(script, std::string("#!/bin/sh\n") + programDelay + "\necho \"" + who + " $*\" >> '" +
                                   calls.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  const fs::path project = root.path() / "project.db";
  orb::EditorRecord editor;
  editor.enabled = 1;
  orb::SetPathField(editor.AppName, (root.path() / "editor.sh").string());
  orb::IndexRecord indexer;
  indexer.enabled = 1;
  orb::SetPathField(indexer.AppName, (root.path() / "indexer.sh").string());
  orb::SetPathField(indexer.ProjName, project.string());
  fs::create_directories(env.DataFolder());
  ASSERT_TRUE(orb::SaveRecordFile((env.DataFolder() / orb::EditorRecord::kFileName).string(), editor));
  ASSERT_TRUE(orb::SaveRecordFile((env.DataFolder() / orb::IndexRecord::kFileName).string(), indexer));

  const fs::path bch = root.path() / "four.bch";
  std::string files;
  for (size_t i = 0; i < paths.size(); ++i) files += "File" + std::to_string(i) + "=" + paths[i] + "\n";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=1\n[Files]\n" + files + section);
  const fs::path err = root.path() / "orbalon.err";
  orbtest::SpawnOptions options;
  options.stderrFile = err;
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()}, options);
  ASSERT_GT(pid, 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGTERM);
      if (orbtest::WaitExitOrKill(pid, std::chrono::seconds(30)) < 0) ADD_FAILURE() << "orbalon did not end";
    }
  } ender{pid};

  const bool answers[] = {true, false, true, false};
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const std::string place = fs::path(paths[i]).filename().string() + ": image " + std::to_string(i + 1) + " of 4";
    std::string bar;
    ASSERT_TRUE(orbtest::WaitFor([&] { return !(bar = ShownWindow(pid, "keep this result. - " + place)).empty(); },
                                 std::chrono::seconds(120)))
        << orbtest::ReadFile(err);
    // One file held: one result among the working copies an outside reader takes, and it
    // holds the turned picture (the others are the program's own raw copies).
    std::vector<std::string> results;
    for (const fs::path& copy : WorkingCopies(root.path(), in)) {
      if (orbtest::ShellExit("identify '" + copy.string() + "' >/dev/null 2>&1") == 0)
        results.push_back(orbtest::Samples(copy.string(), "rgb"));
    }
    ASSERT_EQ(results.size(), 1u) << "one file is held at a time";
    EXPECT_TRUE(results[0] == turned[i]) << "the held picture is the processed one";
    EXPECT_TRUE(orbtest::Samples(paths[i], "rgb") == before[i]) << "nothing is saved before the answer";
    ASSERT_TRUE(Answer(bar, answers[i]));
    ASSERT_TRUE(orbtest::WaitFor([&] { return ShownWindow(pid, "keep this result. - " + place).empty(); },
                                 std::chrono::seconds(60)));
  }
  // The run ends with its note, and nothing else was said.
  ASSERT_TRUE(orbtest::WaitFor([&] { return !ShownWindow(pid, "^Batch run finished$").empty(); },
                               std::chrono::seconds(60)))
      << orbtest::ReadFile(err);
  // The main window and the note: a message box would be a window of its own.
  const std::string shown = Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                  " --name '.' getwindowname %@ 2>/dev/null | sort");
  EXPECT_EQ(shown, "Batch run finished\nOrbalon\n");
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_TRUE(orbtest::Samples(paths[i], "rgb") == (answers[i] ? turned[i] : before[i]));
    EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + paths[i] + "'"), sources[i].type);
  }
  // Once each, in the order of the files, each on the file the answer left.
  std::string expected;
  for (const std::string& p : paths) expected += "editor " + p + "\nindexer /single /" + project.string() + " /" + p + "\n";
  EXPECT_EQ(orbtest::ReadFile(calls), expected);
  EXPECT_TRUE(WorkingCopies(root.path(), in).empty()) << "working copies left behind";
}

// The session ends while a file of a held batch waits for its answer: the program ends by
// itself, asks nothing, writes its settings, leaves the held file's source as it was (the
// result is dropped, as Discard drops it) and no working copy or other temporary behind,
// and opens no further file of the batch.
TEST(BatchRunProcess, AnEndSignalWhileAFileIsHeldEndsTheProgramAndLeavesTheSources) {
  orbtest::TempDir root;
  orbtest::PrivateEnv env(root.path());
  const fs::path in = root.path() / "drawings";
  fs::create_directories(in);
  std::vector<std::string> paths, before;
  for (const char* name : {"first39.tif", "second40.tif"}) {
    const std::string p = (in / name).string();
    ASSERT_EQ(std::system(("convert -size 39x17 gradient:white-black -colorspace Gray -depth 8 -compress none '" + p +
                           "'").c_str()),
              0);
    paths.push_back(p);
    before.push_back(orbtest::ReadFile(p));
  }
  const fs::path bch = root.path() / "two.bch";
  orbtest::WriteFile(bch, "[General]\nHoldForQC=1\n[Files]\nFile0=" + paths[0] + "\nFile1=" + paths[1] +
                              "\n[Rotate90]\nDirection=2\n");
  const fs::path err = root.path() / "orbalon.err";
  orbtest::SpawnOptions options;
  options.stderrFile = err;
  const pid_t pid = orbtest::Spawn(orbtest::ProgramFolder() / "orbalon", env, {bch.string()}, options);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(orbtest::WaitFor([&] { return !ShownWindow(pid, "keep this result. - first39.tif: image 1 of 2").empty(); },
                               std::chrono::seconds(120)))
      << orbtest::ReadFile(err);
  ASSERT_FALSE(WorkingCopies(root.path(), in).empty()) << "the held file has its working copies";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(orbtest::WaitExitOrKill(pid, std::chrono::seconds(60)), 0) << orbtest::ReadFile(err);
  const std::string said = orbtest::ReadFile(err);
  EXPECT_EQ(said.find("ssert"), std::string::npos) << said;
  const fs::path settings = env.DataFolder() / "MiscData.dat";
  EXPECT_TRUE(fs::exists(settings) && fs::file_size(settings) == 2720u) << "the settings are written";
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_TRUE(orbtest::ReadFile(paths[i]) == before[i]) << paths[i];
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(in)) left.push_back(e.path().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, paths) << "nothing but the sources in their folder";
  EXPECT_TRUE(WorkingCopies(root.path(), in).empty()) << "working copies left behind";
  for (const auto& e : fs::directory_iterator(env.DataFolder())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("Temporaries")) << "a clean end keeps no journal: " << e.path();
  }
}

TEST(BatchRunProcess, AHeldBatchAnsweredSaveDiscardSaveDiscardHoldsOneProcessedFileAtATime) {
  const std::vector<HeldSource> small = {
      {"grey37.tif", "-size 37x23 gradient:white-black -colorspace Gray -depth 8", "Grayscale 37x23"},
      {"colour38.tif", "-size 38x20 xc: -sparse-color bilinear '0,0 red 37,0 yellow 0,19 blue 37,19 black' -depth 8",
       "TrueColor 38x20"},
      {"palette37.tif", "-size 37x21 xc: -sparse-color bilinear '0,0 red 36,0 lime 0,20 blue 36,20 white' "
                        "-colors 200 -depth 8 png8:- | convert png:- -type Palette",
       "Palette 37x21"},
      {"bilevel38.tif", "-size 38x19 xc:white -fill black -draw 'rectangle 2,1 12,6' -draw 'point 37,18' -type Bilevel",
       "Bilevel 38x19"},
  };
  for (const char* delay : {"", "sleep 1"}) {
    SCOPED_TRACE(std::string("outside programs: ") + (*delay ? delay : "at once"));
    RunHeldBatchSaveDiscardSaveDiscard(small, "[Rotate90]\nDirection=2\n", "-rotate 180", delay);
  }
}

// Pages of a real size at 300 dpi, as a scanner gives them (heights that are not a
// multiple of 8 among them), held with Invert or Mirror alone: each is shown processed
// and answered as the small ones are. The document's window settling after it opened
// re-reads the page while the pass reads it.
TEST(BatchRunProcess, AHeldBatchOfRealSizePagesOfEveryKindShowsEachProcessed) {
  const std::string page = " -density 300 -units PixelsPerInch";
  const std::string plasma = "plasma:fractal -blur 0x3";
  // A colour map of 8 bits a channel, as the program keeps it (through PNG's own map).
  const std::string sixteen = " +dither -colors 16 -depth 8 png8:- | convert png:- -type Palette -depth 4";
  const std::vector<HeldSource> inverted = {
      {"sheet 0.tif", "-seed 7 -size 1200x1600 " + plasma + " -colorspace Gray -depth 8" + page, "Grayscale 1200x1600"},
      {"sheet 1.tif", "-seed 8 -size 1001x1500 " + plasma + " -depth 8" + page, "TrueColor 1001x1500"},
      {"sheet 2.tif", "-seed 9 -size 1001x603 " + plasma + sixteen + page, "Palette 1001x603"},
      {"sheet 3.tif", "-seed 10 -size 401x1500 " + plasma + " -monochrome" + page, "Bilevel 401x1500"},
  };
  RunHeldBatchSaveDiscardSaveDiscard(inverted, "[Invert]\nInvert=True\n", "-negate", "");
  const std::vector<HeldSource> mirrored = {
      {"page 0.tif", "-seed 11 -size 400x1500 " + plasma + " -colorspace Gray -depth 8" + page, "Grayscale 400x1500"},
      {"page 1.tif", "-seed 12 -size 1001x600 " + plasma + " -depth 8" + page, "TrueColor 1001x600"},
      {"page 2.tif", "-seed 13 -size 1001x1500 " + plasma + sixteen + page, "Palette 1001x1500"},
      {"page 3.tif", "-seed 14 -size 1201x1601 " + plasma + " +dither -colors 200 -depth 8 png8:- | convert png:- -type Palette" + page,
       "Palette 1201x1601"},
  };
  RunHeldBatchSaveDiscardSaveDiscard(mirrored, "[Mirror]\nMirror=True\n", "-flop", "");
}

}  // namespace
