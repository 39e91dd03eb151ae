// Whole batches over files the imaging library decodes, of every kind at odd widths and
// each larger than the blocks its lines travel in between threads, with an unreadable and
// a missing file among them, and an Esc in the middle of one file. RunBatch must give the
// results and the log (byte for byte, times aside) that the frame's one file per message
// gives, and every result must be ImageMagick's -negate -flop of its source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/batch/BatchEngine.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::batch;
using orbtest::Shell;

// The sources: name, ImageMagick's recipe (drawn at odd widths, written compressed so that
// the engine reads them through the imaging library). Empty: an unreadable file.
struct Source {
  const char* name;
  const char* make;
};
const Source kSources[] = {
    {"colour.png", "-size 301x1203 -seed 3 plasma: -depth 8"},
    {"grey.tif", "-size 1001x1100 -seed 4 plasma: -colorspace Gray -depth 8 -compress lzw"},
    {"broken.tif", ""},
    {"pal256.png", "-size 257x333 -seed 5 plasma: +dither -colors 200 -type Palette -depth 8 -define png:color-type=3"},
    {"bw.tif", "-size 1001x1301 -seed 6 plasma: -colorspace Gray -threshold 50% -monochrome -compress group4"},
    {"missing.tif", nullptr},
    {"pal16.tif", "-size 37x21 -seed 8 plasma: +dither -colors 16 -type Palette -depth 4 -compress lzw"},
};

// Counts the message pumps of a run; from call `escAt` on (once) it presses Esc.
struct CountingPump final : orb::IMessagePump {
  long calls = 0;
  long escAt = -1;
  void PumpMessages() override {
    if (++calls == escAt) CancelFlag = 1;
  }
};

class BatchWholeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orbtest::FreshTestFolder("bwhole");
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "out");
    orb::SetTempFilesFolder((dir_ / "work").string());
    CancelFlag = 0;
    saved_ = orb::Host();
    orb::EngineHost h = saved_;
    h.pump = &pump_;
    orb::SetEngineHost(h);
    std::string files;
    int i = 0;
    for (const Source& s : kSources) {
      const std::string path = (dir_ / s.name).string();
      if (s.make && *s.make) {
        ASSERT_EQ(orbtest::ShellExit("convert " + std::string(s.make) + " '" + path + "'"), 0) << s.name;
        expected_[s.name] = Shell("convert '" + path + "' -negate -flop -depth 8 rgb:-");
        ASSERT_FALSE(expected_[s.name].empty());
      } else if (s.make) {
        std::ofstream(path) << "II*\0 not an image";
      }
      files += "File" + std::to_string(i++) + "=" + path + "\n";
    }
    bch_ = (dir_ / "job.bch").string();
    std::ofstream(bch_, std::ios::binary) << "[General]\nCreateLog=1\nSaveAsLocation=" + (dir_ / "out").string() +
                                                 "\nSaveAsFormat=tif-packbits\n[Files]\n" + files +
                                                 "[Invert]\nInvert=True\n[Mirror]\nMirror=True\n";
  }
  void TearDown() override {
    orb::SetEngineHost(saved_);
    orb::SetTempFilesFolder("");
    CancelFlag = 0;
    fs::remove_all(dir_);
  }

  // The log with the times of its headers taken out, and every result's bytes, after a run.
  struct Run {
    std::string log;
    std::map<std::string, std::string> results;
  };
  Run Collect() {
    Run r;
    const std::string log = orbtest::ReadFile(LogPathFor(bch_));
    r.log = std::regex_replace(log, std::regex(R"(\d\d/\d\d/\d\d - \d\d:\d\d:\d\d, Processing )"), "TIME, Processing ");
    for (const auto& e : fs::directory_iterator(dir_ / "out")) r.results[e.path().filename().string()] = orbtest::ReadFile(e.path());
    fs::remove(LogPathFor(bch_));
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    return r;
  }
  // Each file as the frame handles it: one step a message, in the list's order.
  Run Stepwise(long escAt) {
    pump_.calls = 0;
    pump_.escAt = escAt;
    for (int i = 0; RunBatchStep(bch_, i, orbtest::ProgramSettings()).outcome != EntryOutcome::End; ++i) {
    }
    return Collect();
  }
  Run Whole(long escAt) {
    pump_.calls = 0;
    pump_.escAt = escAt;
    RunBatch(bch_, orbtest::ProgramSettings());
    return Collect();
  }
  // The log a run must write: `cancelled` names the file whose Esc dropped its result.
  std::string ExpectedLog(const std::string& cancelled) const {
    std::string text;
    for (const Source& s : kSources) {
      const std::string src = (dir_ / s.name).string();
      text += "TIME, Processing " + src + "\r\n";
      if (!s.make) {
        text += "\tERROR: Unable to open or determine the format of this image\r\n\tThe image does not exist\r\n";
      } else if (!*s.make) {
        text += "\tERROR: Unable to open or determine the format of this image\r\n";
      } else {
        text += "\tInverting:\r\n\tMirroring:\r\n";
        text += s.name == cancelled ? "\tCancelled: the image was left as it was\r\n"
                                    : "\tImage saved as " + (dir_ / "out" / fs::path(s.name).stem()).string() + ".tif\r\n";
      }
      text += "\r\n";
    }
    return text;
  }
  // Each result is ImageMagick's turn of its source (read back by ImageMagick).
  void CheckResults(const Run& run, const std::string& cancelled) {
    size_t made = 0;
    for (const Source& s : kSources) {
      if (!s.make || !*s.make || s.name == cancelled) continue;
      SCOPED_TRACE(s.name);
      const std::string out = (fs::path(s.name).stem()).string() + ".tif";
      ASSERT_TRUE(run.results.count(out));
      const fs::path copy = dir_ / ("check-" + out);
      orbtest::WriteFile(copy, run.results.at(out));
      EXPECT_TRUE(Shell("convert '" + copy.string() + "' -depth 8 rgb:-") == expected_.at(s.name))
          << "the result differs from ImageMagick's";
      fs::remove(copy);
      ++made;
    }
    EXPECT_EQ(run.results.size(), made);
  }

  fs::path dir_;
  std::string bch_;
  std::map<std::string, std::string> expected_;
  CountingPump pump_;
  orb::EngineHost saved_;
};

TEST_F(BatchWholeRun, AWholeRunGivesWhatOneFileAMessageGives) {
  const Run steps = Stepwise(-1);
  const Run whole = Whole(-1);
  EXPECT_EQ(steps.log, ExpectedLog(""));
  EXPECT_EQ(whole.log, steps.log);
  EXPECT_TRUE(whole.results == steps.results) << "the results differ from those of the stepwise run";
  CheckResults(whole, "");
  EXPECT_TRUE(fs::is_empty(dir_ / "work")) << "temporaries left behind";
}

TEST_F(BatchWholeRun, EscInTheMiddleOfAFileDropsThatFileAlone) {
  // The pumps of the files before the black and white one, counted in a run of those alone;
  // the Esc falls on the second strip of its pass.
  pump_.calls = 0;
  for (int i = 0; i < 4; ++i) RunBatchStep(bch_, i, orbtest::ProgramSettings());
  const long before = pump_.calls;
  Collect();
  ASSERT_GT(before, 0);
  const Run steps = Stepwise(before + 2);
  const Run whole = Whole(before + 2);
  EXPECT_EQ(steps.log, ExpectedLog("bw.tif"));
  EXPECT_EQ(whole.log, steps.log);
  EXPECT_TRUE(whole.results == steps.results) << "the results differ from those of the stepwise run";
  EXPECT_FALSE(whole.results.count("bw.tif"));
  CheckResults(whole, "bw.tif");
  EXPECT_TRUE(fs::is_empty(dir_ / "work")) << "temporaries left behind";
}

}  // namespace
