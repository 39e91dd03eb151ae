// The batch engine on real files, one file at a time, without a display. Results are read
// back by outside readers (identify, tiffinfo, pdfimages); the expected kinds, names and
// log lines follow from the batch file's format.
#include "app/batch/BatchEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/LanguageModule.h"
#include "engine/EngineHost.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/SharedRoutines.h"
#include "engine/VersionViews.h"
#include "tests/common/ClaimedSizeTiff.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/TestUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace orb::batch;

using orbtest::Shell;

class BatchEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orbtest::FreshTestFolder("bengine");
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "out");
    orb::SetTempFilesFolder((dir_ / "work").string());
    CancelFlag = 0;
  }
  void TearDown() override {
    orb::SetTempFilesFolder("");
    fs::remove_all(dir_);
  }
  // Sources: grey, colour and black and white drawings as a scanner leaves them.
  std::string Make(const std::string& name, const std::string& kind) {
    const std::string path = (dir_ / name).string();
    std::string plan;
    if (kind == "grey") plan = "-size 64x48 gradient:white-black -colorspace Gray -depth 8";
    if (kind == "rgb") plan = "-size 64x48 gradient:red-blue -depth 8";
    if (kind == "bw") plan = "-size 64x48 xc:white -fill black -draw 'rectangle 10,10 30,30' -monochrome -depth 1";
    if (kind == "pal16") plan = "-size 64x48 gradient:red-blue -colors 16 -type Palette";
    EXPECT_EQ(std::system(("convert " + plan + " -compress none '" + path + "'").c_str()), 0);
    return path;
  }
  std::string Batch(const std::string& text) {
    const std::string p = (dir_ / "job.bch").string();
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string Text(const std::string& p) { return orbtest::ReadFile(p); }
  size_t WorkFiles() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "work")) n += e.is_regular_file();
    return n;
  }
  fs::path dir_;
};

// Sources x sections x formats x deletion x hold.
TEST_F(BatchEngine, OneFilePerStepAsTheBatchFileSays) {
  struct Case {
    const char* what;
    const char* kind;
    const char* sections;
    const char* general;      // besides HoldForQC/CreateLog
    bool hold;
    EntryOutcome outcome;
    const char* output;       // file name in out/ ("" none; "=" over the source)
    const char* identify;     // identify's "%[type] %wx%h" of the result
    const char* tiffCompression;  // in tiffinfo's report ("" not a TIFF check)
    bool sourceDeleted;
    std::vector<const char*> logHas, logLacks;
  } cases[] = {
      {"grey thresholded and despeckled to Group 4", "grey",
       "[Palette]\nConvertTo=4\n[BinaryThreshold]\nThresholdingType=1\nAdaptiveWindowSize=9\n"
       "[BinaryDespeckle]\nSpeckWidth=3\nSpeckHeight=3\n",
       "SaveAsFormat=tif-g4\nDeleteOriginalFiles=1\n", false, EntryOutcome::SavedAs, "a.tif", "Bilevel 64x48",
       "CCITT Group 4", true,
       {"\tBinaryDespeckle: SpeckWidth = 3, SpeckHeight = 3\r\n",
        "\tBinaryThreshold: ThresholdingType = 1, AdaptiveWindowSize = 9, AdaptiveDynamic = 25, FixedThreshhold = 64\r\n",
        "\tOriginal image deleted\r\n"},
       {}},
      {"jpg refused for black and white: own format, source kept", "bw", "[Invert]\nInvert=True\n",
       "SaveAsFormat=jpg\nDeleteOriginalFiles=1\n", false, EntryOutcome::SavedAs, "a.tif", "Bilevel 64x48", "", false,
       {"\tInverting:\r\n", "\tSaveAsType: jpg is an invalid save as format for this image\r\n",
        "\tOriginal image NOT deleted\r\n"},
       {"Original image deleted"}},
      {"colour with black and white chosen is not thresholded", "rgb",
       "[Palette]\nConvertTo=4\n[BinaryThreshold]\nFixedThreshhold=100\n", "SaveAsFormat=png\n", false,
       EntryOutcome::SavedAs, "a.png", "PNG colour type 2 64x48", "", false,
       {"Image saved as", "\tBinaryThreshold: not applied: it does not apply to a colour image\r\n"},
       {"BinaryThreshold: ThresholdingType"}},
      {"black and white passes the tone filters untouched", "bw",
       "[BrightnessContrast]\nBrightness=50\n[WhiteBlackPoint]\nWhite=200\n[Gamma]\nChannel=0\n",
       "SaveAsFormat=TIF-G4\n", false, EntryOutcome::SavedAs, "a.TIF", "Bilevel 64x48", "CCITT Group 4", false,
       {"\tBrightnessContrast: not applied: it does not apply to a black and white image\r\n",
        "\tWhiteBlackPoint: not applied: it does not apply to a black and white image\r\n",
        "\tGamma: not applied: it does not apply to a black and white image\r\n"},
       {"BrightnessContrast: Brightness", "WhiteBlackPoint: White", "Applying Gamma"}},
      {"colour mirrored and sharpened to a JPEG PDF", "rgb", "[Mirror]\nMirror=True\n[SharpenBlur]\nLevel=3\n",
       "SaveAsFormat=pdf-jpeg\n", false, EntryOutcome::SavedAs, "a.pdf", "", "", false,
       {"\tMirroring:\r\n", "\tSharpenBlur: Sharpening level 3\r\n"}, {}},
      {"grey noise removal, packbits", "grey", "[NoiseRemoval]\nLevel=2\n", "SaveAsFormat=tif-packbits\n", false,
       EntryOutcome::SavedAs, "a.tif", "Grayscale 64x48", "PackBits", false, {"\tNoiseRemoval: 5 x 5\r\n"}, {}},
      {"colour turned right and converted to grey", "rgb", "[Rotate90]\nDirection=1\n[Palette]\nConvertTo=3\n",
       "SaveAsFormat=png\n", false, EntryOutcome::SavedAs, "a.png", "PNG colour type 0 48x64", "", false,
       {"\tPalette: Converting to Grayscale\r\n", "\tRotate: 90 degrees Right\r\n"}, {"ERROR"}},
      {"hand-written values out of range are brought into it and said", "grey",
       "[Palette]\nConvertTo=4\n[BinaryThreshold]\nThresholdingType=0\nFixedThreshhold=128\nAdaptiveDynamic=-3\n",
       "SaveAsFormat=tif-g4\n", false, EntryOutcome::SavedAs, "a.tif", "Bilevel 64x48", "CCITT Group 4", false,
       {"\tBinaryThreshold: FixedThreshhold = 128 is out of range: 100 is used\r\n"
        "\tBinaryThreshold: AdaptiveDynamic = -3 is out of range: 1 is used\r\n"
        "\tBinaryThreshold: ThresholdingType = 0, AdaptiveWindowSize = 25, AdaptiveDynamic = 1, FixedThreshhold = 100\r\n"},
       {}},
      {"tone values out of range are brought into it and said", "grey",
       "[BrightnessContrast]\nBrightness=250\nContrast=-7\n[SharpenBlur]\nLevel=-40\n", "SaveAsFormat=png\n", false,
       EntryOutcome::SavedAs, "a.png", "PNG colour type 0 64x48", "", false,
       {"\tBrightnessContrast: Brightness = 250 is out of range: 100 is used\r\n"
        "\tBrightnessContrast: Brightness = 100, Contrast = -7\r\n",
        "\tSharpenBlur: Level = -40 is out of range: -10 is used\r\n\tSharpenBlur: Blurring level -10\r\n"},
       {"Contrast = -7 is out of range"}},
      {"a threshold without black and white chosen is said not to apply", "grey",
       "[BinaryThreshold]\nThresholdingType=0\nFixedThreshhold=50\n", "SaveAsFormat=png\n", false,
       EntryOutcome::SavedAs, "a.png", "PNG colour type 0 64x48", "", false,
       {"\tBinaryThreshold: not applied: it applies only with [Palette] ConvertTo=4 (Black and White)\r\n"},
       {"BinaryThreshold: ThresholdingType"}},
      {"held for inspection: nothing saved, no log", "grey", "[Invert]\n", "CreateLog=1\nSaveAsFormat=png\n", true,
       EntryOutcome::Held, "", "", "", false, {}, {}},
      {"no folder and no format: over the source, never deleted", "grey", "[Invert]\nInvert=True\n",
       "DeleteOriginalFiles=1\n", false, EntryOutcome::SavedOver, "=", "Grayscale 64x48", "None", false, {},
       {"deleted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const std::string src = Make("a.tif", c.kind);
    const std::string bch = Batch(std::string("[General]\nHoldForQC=") + (c.hold ? "1" : "0") + "\nCreateLog=1\n" +
                                  (std::string(c.output) == "=" ? "" : "SaveAsLocation=" + (dir_ / "out").string() + "\n") +
                                  c.general + "[Files]\nFile0=" +
                                  src + "\n" + c.sections);
    fs::remove(LogPathFor(bch));
    const EntryReport r = RunBatchStep(bch, 0, orbtest::ProgramSettings());
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.sourceDeleted, c.sourceDeleted);
    EXPECT_EQ(fs::exists(src), !c.sourceDeleted);
    std::string out = c.output;
    if (out == "=") out = src;
    else if (!out.empty()) out = (dir_ / "out" / out).string();
    if (!out.empty()) {
      EXPECT_EQ(r.output, out);
      if (*c.identify) {
        // A PNG's own colour type tells truecolour from palette whatever the pixels are.
        const char* f = out.ends_with(".png") ? "PNG colour type %[png:IHDR.color-type-orig] %wx%h" : "%[type] %wx%h";
        EXPECT_EQ(Shell(std::string("identify -format '") + f + "' '" + out + "' 2>&1"), c.identify);
      }
      if (*c.tiffCompression) {
        EXPECT_NE(Shell("tiffinfo '" + out + "' 2>&1").find(std::string("Compression Scheme: ") + c.tiffCompression),
                  std::string::npos);
      }
      if (out.ends_with(".pdf")) {
        EXPECT_NE(Shell("pdfimages -list '" + out + "'").find("jpeg"), std::string::npos);
      }
    } else {
      EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    }
    const std::string log = fs::exists(LogPathFor(bch)) ? Text(LogPathFor(bch)) : "";
    if (c.hold) {
      EXPECT_FALSE(fs::exists(LogPathFor(bch)));
    } else {
      EXPECT_NE(log.find(", Processing " + src + "\r\n"), std::string::npos) << log;
    }
    for (const char* s : c.logHas) EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    for (const char* s : c.logLacks) EXPECT_EQ(log.find(s), std::string::npos) << s << "\n" << log;
    EXPECT_EQ(WorkFiles(), 0u) << "temporaries left behind";
  }
}

// The engine's versions are shown by no view: a run that turns, mirrors and inverts keeps no
// view state anywhere, and the view of a document the user has open stays as it was.
TEST_F(BatchEngine, ARunLeavesNoViewStateAnywhere) {
  ImageState* open = orb::NewImageState();
  open->width = 40;
  open->height = 30;
  orb::VersionViews view;  // the view of that document
  view.Of(*open).region = PixelRect{1, 2, 3, 4};
  const std::string src = Make("v.tif", "rgb");
  const std::string bch = Batch("[General]\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=tif\n[Files]\nFile0=" + src +
                                "\n[Rotate90]\nDirection=1\n[Mirror]\nMirror=True\n[Invert]\nInvert=True\n");
  ASSERT_EQ(RunBatchStep(bch, 0, orbtest::ProgramSettings()).outcome, EntryOutcome::SavedAs);
  EXPECT_EQ(Shell("identify -format '%w %h' '" + (dir_ / "out" / "v.tif").string() + "'"), "48 64");
  EXPECT_EQ(view.Count(), 1u);
  EXPECT_EQ(view.Find(open)->region.right, 3);
  orb::FreeImageChain(open);
  EXPECT_EQ(view.Count(), 0u);
}

TEST_F(BatchEngine, InvertedGreyMatchesImageMagick) {
  const std::string src = Make("g.tif", "grey");
  const std::string bch = Batch("[General]\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=png\n[Files]\nFile0=" + src + "\n[Invert]\nInvert=True\n");
  ASSERT_EQ(RunBatchStep(bch, 0, orbtest::ProgramSettings()).outcome, EntryOutcome::SavedAs);
  const std::string ours = Shell("convert '" + (dir_ / "out" / "g.png").string() + "' -depth 8 gray:- | md5sum");
  const std::string theirs = Shell("convert '" + src + "' -negate -depth 8 gray:- | md5sum");
  EXPECT_EQ(ours, theirs);
}

// Palette images of odd width inverted and mirrored by a batch that deletes its sources:
// each result is ImageMagick's -negate or -flop of the source (read before the run).
TEST_F(BatchEngine, PaletteImagesInvertAndMirrorAsImageMagickDoes) {
  struct Case {
    const char* what;
    const char* plan;
    const char* section;
    const char* magick;
  } const cases[] = {
      {"16 colours inverted", "-colors 16 -type Palette -depth 4", "[Invert]\nInvert=True\n", "-negate"},
      {"256 colours inverted", "-colors 200 -type Palette -depth 8", "[Invert]\nInvert=True\n", "-negate"},
      {"16 colours mirrored", "-colors 16 -type Palette -depth 4", "[Mirror]\nMirror=True\n", "-flop"},
      {"256 colours mirrored", "-colors 200 -type Palette -depth 8", "[Mirror]\nMirror=True\n", "-flop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const std::string src = (dir_ / "p.tif").string();
    ASSERT_EQ(std::system(("convert -size 37x21 -seed 8 plasma: +dither " + std::string(c.plan) +
                           " -compress none '" + src + "'").c_str()),
              0);
    const std::string expected = Shell("convert '" + src + "' " + c.magick + " -depth 8 rgb:-");
    ASSERT_EQ(expected.size(), 37u * 21u * 3u);
    const std::string bch = Batch("[General]\nSaveAsLocation=" + (dir_ / "out").string() +
                                  "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\n[Files]\nFile0=" + src + "\n" + c.section);
    const EntryReport r = RunBatchStep(bch, 0, orbtest::ProgramSettings());
    ASSERT_EQ(r.outcome, EntryOutcome::SavedAs);
    EXPECT_TRUE(r.sourceDeleted);
    const std::string out = (dir_ / "out" / "p.tif").string();
    EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + out + "'"), "Palette 37x21");
    EXPECT_TRUE(Shell("convert '" + out + "' -depth 8 rgb:-") == expected) << "the result differs from ImageMagick's";
  }
}

TEST_F(BatchEngine, AdaptiveThresholdKeepsEveryLineInPlace) {
  // A black bar on the last lines: a pass that lost the delayed lines at the end would drop
  // it, one that shifted them would move it.
  const std::string src = (dir_ / "bar.tif").string();
  ASSERT_EQ(std::system(("convert -size 80x60 xc:white -fill black -draw 'rectangle 0,54 79,59' -colorspace Gray "
                         "-depth 8 -compress none '" + src + "'").c_str()),
            0);
  const std::string bch = Batch("[General]\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=tif-g4\n[Files]\nFile0=" + src +
                                "\n[Palette]\nConvertTo=4\n[BinaryThreshold]\nThresholdingType=0\nFixedThreshhold=25\n"
                                "[BinaryDespeckle]\nSpeckWidth=2\nSpeckHeight=2\n");
  ASSERT_EQ(RunBatchStep(bch, 0, orbtest::ProgramSettings()).outcome, EntryOutcome::SavedAs);
  const std::string out = (dir_ / "out" / "bar.tif").string();
  EXPECT_EQ(Shell("convert '" + out + "' -crop 80x6+0+54 -format '%[fx:mean]' info:"), "0");
  EXPECT_EQ(Shell("convert '" + out + "' -crop 80x54+0+0 -format '%[fx:mean]' info:"), "1");
}

TEST_F(BatchEngine, UnreadableFileIsLoggedAndTheBatchGoesOn) {
  const std::string bad = (dir_ / "bad.tif").string();
  std::ofstream(bad) << "not an image at all";
  const std::string good = Make("good.tif", "grey");
  const std::string bch = Batch("[General]\nCreateLog=1\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=png\nDeleteOriginalFiles=1\n[Files]\nFile0=" + bad + "\nFile1=" + good +
                                "\nFile2=" + (dir_ / "missing.tif").string() + "\n[Invert]\nInvert=True\n");
  const BatchSummary s = RunBatch(bch, orbtest::ProgramSettings());
  EXPECT_EQ(s.files, 3);
  EXPECT_EQ(s.saved, 1);
  EXPECT_EQ(s.skipped, 2);
  EXPECT_TRUE(fs::exists(bad));
  EXPECT_EQ(Shell("identify -format '%wx%h' '" + (dir_ / "out" / "good.png").string() + "'"), "64x48");
  const std::string log = Text(LogPathFor(bch));
  size_t n = 0;
  for (size_t p = 0; (p = log.find("\tERROR: Unable to open or determine the format of this image\r\n", p)) !=
                     std::string::npos;
       ++p)
    ++n;
  EXPECT_EQ(n, 2u);
  EXPECT_NE(log.find("\r\n\r\n"), std::string::npos);  // a blank line after each file
}

TEST_F(BatchEngine, EmptyFileListEndsAtOnceWithoutALog) {
  const std::string bch = Batch("[General]\nCreateLog=1\n[Files]\n[Invert]\nInvert=True\n");
  EXPECT_EQ(RunBatchStep(bch, 0, orbtest::ProgramSettings()).outcome, EntryOutcome::End);
  EXPECT_FALSE(fs::exists(LogPathFor(bch)));
}

TEST_F(BatchEngine, ResultOverItsOwnSourceKeepsTheSource) {
  // Folder and format name the source itself: deleting "the original" would delete the result.
  const std::string src = Make("same.tif", "grey");
  const std::string bch = Batch("[General]\nCreateLog=1\nSaveAsLocation=" + dir_.string() +
                                "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\n[Files]\nFile0=" + src +
                                "\n[Invert]\nInvert=True\n");
  const EntryReport r = RunBatchStep(bch, 0, orbtest::ProgramSettings());
  EXPECT_EQ(r.outcome, EntryOutcome::SavedAs);
  EXPECT_FALSE(r.sourceDeleted);
  EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + src + "'"), "Grayscale 64x48");
  EXPECT_NE(Text(LogPathFor(bch)).find("Original image NOT deleted"), std::string::npos);
}

// Without a folder or a format the result goes over its source: the log says where it
// was saved, as for any other save.
TEST_F(BatchEngine, ASaveOverTheSourceIsLogged) {
  const std::string src = Make("over.tif", "grey");
  const std::string inverted = orbtest::Samples(src, "gray", "-negate");
  ASSERT_FALSE(inverted.empty());
  const std::string bch =
      Batch("[General]\nCreateLog=1\n[Files]\nFile0=" + src + "\n[Invert]\nInvert=True\n");
  const EntryReport r = RunBatchStep(bch, 0, orbtest::ProgramSettings());
  EXPECT_EQ(r.outcome, EntryOutcome::SavedOver);
  EXPECT_TRUE(orbtest::Samples(src, "gray") == inverted);
  const std::string log = Text(LogPathFor(bch));
  EXPECT_NE(log.find(", Processing " + src + "\r\n\tInverting:\r\n\tImage saved as " + src + "\r\n\r\n"),
            std::string::npos)
      << log;
}

// A PNG cut in half is saved as what could be read of it: the run counts it apart from the
// results that are whole, and keeps its source.
TEST_F(BatchEngine, AResultOfADamagedSourceIsNotCountedAsSaved) {
  const std::string whole = (dir_ / "whole.png").string(), half = (dir_ / "half.png").string();
  ASSERT_EQ(orbtest::ShellExit("convert -seed 4 -size 201x103 plasma: -depth 8 '" + whole + "'"), 0);
  const std::string bytes = Text(whole);
  orbtest::WriteFile(half, bytes.substr(0, bytes.size() / 2));
  const std::string bch = Batch("[General]\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=tif-uncompressed\nDeleteOriginalFiles=1\n[Files]\nFile0=" + half +
                                "\nFile1=" + whole + "\n[Invert]\nInvert=True\n");
  const BatchSummary s = RunBatch(bch, orbtest::ProgramSettings());
  EXPECT_EQ(s.files, 2);
  EXPECT_EQ(s.saved, 1);
  EXPECT_EQ(s.damaged, 1);
  EXPECT_TRUE(fs::exists(half));
  EXPECT_FALSE(fs::exists(whole));
  EXPECT_EQ(Shell("identify -format '%wx%h' '" + (dir_ / "out" / "half.tif").string() + "'"), "201x103");
}

// A picture of the user's own has the name the result would take, in the folder for the
// results: it stays as it was, the result takes the next numbered name and the log says
// why. The same batch file run again replaces its own earlier result (its log names it)
// and still leaves the user's picture.
TEST_F(BatchEngine, AFileTheBatchDidNotWriteIsNeverReplacedAndARunAgainReplacesItsOwn) {
  const std::string src = (dir_ / "a.png").string();
  ASSERT_EQ(orbtest::ShellExit("convert -seed 2 -size 41x17 plasma: -depth 8 '" + src + "'"), 0);
  const fs::path mine = dir_ / "out" / "a.tif", result = dir_ / "out" / "a_2.tif";
  ASSERT_EQ(orbtest::ShellExit("convert -size 23x9 xc:orange -depth 8 -compress none '" + mine.string() + "'"), 0);
  const std::string before = Text(mine.string());
  const std::string bch = Batch("[General]\nCreateLog=1\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=tif-uncompressed\n[Files]\nFile0=" + src + "\n[Invert]\nInvert=True\n");
  const std::string inverted = orbtest::Samples(src, "rgb", "-negate");
  ASSERT_FALSE(inverted.empty());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const BatchSummary s = RunBatch(bch, orbtest::ProgramSettings());
    EXPECT_EQ(s.saved, 1);
    EXPECT_TRUE(Text(mine.string()) == before) << "the user's a.tif was written over";
    EXPECT_TRUE(orbtest::Samples(result.string(), "rgb") == inverted);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "a_3.tif")) << "a run again takes a new name for its own result";
  }
  const std::string log = Text(LogPathFor(bch));
  const std::string entry = "\tInverting:\r\n\tImage saved as " + result.string() + "\r\n\tNot saved as " +
                            mine.string() + ": a file of that name is there that this batch file did not write; it "
                            "was left as it was\r\n\r\n";
  const size_t first = log.find(entry);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(entry, first + 1), std::string::npos) << "the second run says the same: " << log;
}

// Every operation over every kind of image at an odd width: each one the batch file asks
// for is either done or said not to apply, by its own line. A grey BMP (its greys in a
// palette, in any order) is filtered as the grey image it is.
// A file whose header names a size no read may take is said to be damaged or too large, as
// the frame says it, not as an image of no known format; the run goes on with the next.
TEST_F(BatchEngine, AHeaderClaimingAnImpossibleSizeIsSaidAsSuch) {
  const std::string huge = orbtest::ClaimedSizeTiff(dir_ / "huge.tif", 200000000, 3);
  ASSERT_NE(Shell("tiffinfo '" + huge + "' 2>&1").find("Image Width: 200000000"), std::string::npos);
  const std::string good = Make("good.tif", "grey");
  const std::string bch = Batch("[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=png\n[Files]\nFile0=" + huge + "\nFile1=" + good + "\n[Invert]\nInvert=True\n");
  fs::remove(LogPathFor(bch));
  EXPECT_EQ(RunBatchStep(bch, 0, orbtest::ProgramSettings()).outcome, EntryOutcome::Unreadable);
  EXPECT_EQ(RunBatchStep(bch, 1, orbtest::ProgramSettings()).outcome, EntryOutcome::SavedAs);
  const std::string log = Text(LogPathFor(bch));
  EXPECT_NE(log.find(", Processing " + huge +
                     "\r\n\tERROR: The image is damaged, or its header names a size beyond what the program can read\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Unable to open or determine the format"), std::string::npos) << log;
}

TEST_F(BatchEngine, EveryOperationOnEveryKindIsDoneOrSaidNotToApply) {
  enum Says { Done, NotForIt };
  struct Op {
    const char* done;  // the line's start when it is done
    const char* name;  // its name in "not applied"
  };
  const Op ops[] = {{"\tBinaryDespeckle: SpeckWidth = 1", "BinaryDespeckle"},
                    {"\tBinaryThreshold: ThresholdingType = 0", "BinaryThreshold"},
                    {"\tInverting:", nullptr},
                    {"\tMirroring:", nullptr},
                    {"\tApplying Gamma", "Gamma"},
                    {"\tWhiteBlackPoint: White = 250", "WhiteBlackPoint"},
                    {"\tBrightnessContrast: Brightness = 9", "BrightnessContrast"},
                    {"\tSharpenBlur: Sharpening level 3", "SharpenBlur"},
                    {"\tNoiseRemoval: 3 x 3", "NoiseRemoval"}};
  struct Kind {
    const char* file;
    const char* make;
    const char* word;  // its kind in the log
    Says says[9];      // in the order of ops
  } const kinds[] = {
      {"rgb.tif", "-depth 8", "colour", {NotForIt, NotForIt, Done, Done, Done, Done, Done, Done, Done}},
      {"grey.tif", "-colorspace Gray -depth 8", "grey", {Done, Done, Done, Done, Done, Done, Done, Done, Done}},
      {"bw.tif", "-colorspace Gray -threshold 50% -monochrome -depth 1", "black and white",
       {Done, NotForIt, Done, Done, NotForIt, NotForIt, NotForIt, NotForIt, NotForIt}},
      {"c16.tif", "+dither -colors 16 -type Palette -depth 4", "palette",
       {NotForIt, NotForIt, Done, Done, Done, Done, Done, NotForIt, NotForIt}},
      {"c256.tif", "+dither -colors 200 -type Palette -depth 8", "palette",
       {NotForIt, NotForIt, Done, Done, Done, Done, Done, NotForIt, NotForIt}},
      {"greys.bmp", "-colorspace Gray -depth 8 -type Palette", "grey",
       {Done, Done, Done, Done, Done, Done, Done, Done, Done}},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.file);
    const std::string src = (dir_ / k.file).string();
    ASSERT_EQ(orbtest::ShellExit("convert -seed 7 -size 37x11 plasma: " + std::string(k.make) + " '" + src + "'"), 0);
    const std::string bch =
        Batch("[General]\nCreateLog=1\nSaveAsLocation=" + (dir_ / "out").string() + "\n[Files]\nFile0=" + src +
              "\n[BinaryDespeckle]\nSpeckWidth=1\nSpeckHeight=1\n[Palette]\nConvertTo=4\n[BinaryThreshold]\n"
              "ThresholdingType=0\nFixedThreshhold=128\n[Invert]\nInvert=True\n[Mirror]\nMirror=True\n[Gamma]\n"
              "Channel=0\n[WhiteBlackPoint]\nWhite=250\nBlack=3\n[BrightnessContrast]\nBrightness=9\nContrast=4\n"
              "[SharpenBlur]\nLevel=3\n[NoiseRemoval]\nLevel=1\n");
    fs::remove(LogPathFor(bch));
    const EntryReport r = RunBatchStep(bch, 0, orbtest::ProgramSettings());
    const std::string log = Text(LogPathFor(bch));
    EXPECT_EQ(r.outcome, EntryOutcome::SavedAs) << log;
    for (size_t i = 0; i < std::size(ops); ++i) {
      SCOPED_TRACE(ops[i].done);
      const bool done = log.find(ops[i].done) != std::string::npos;
      const bool said = ops[i].name && log.find("\t" + std::string(ops[i].name) + ": not applied: it does not apply to a " +
                                                k.word + " image\r\n") != std::string::npos;
      EXPECT_EQ(done, k.says[i] == Done) << log;
      EXPECT_EQ(said, k.says[i] == NotForIt) << log;
    }
  }
}

TEST_F(BatchEngine, EscDropsTheResultAndLeavesTheSource) {
  const std::string src = Make("esc.tif", "grey");
  const std::string bch = Batch("[General]\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=png\nDeleteOriginalFiles=1\n[Files]\nFile0=" + src + "\n[Invert]\n"
                                "Invert=True\n");
  // Esc pressed while the lines stream: the pump sets the cancel flag.
  struct EscPump final : orb::IMessagePump {
    void PumpMessages() override { CancelFlag = 1; }
  } pump;
  const orb::EngineHost saved = orb::Host();
  orb::EngineHost h = saved;
  h.pump = &pump;
  orb::SetEngineHost(h);
  const EntryReport r = RunBatchStep(bch, 0, orbtest::ProgramSettings());
  orb::SetEngineHost(saved);
  EXPECT_EQ(r.outcome, EntryOutcome::Cancelled);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  EXPECT_EQ(WorkFiles(), 0u);
}

// Whatever takes the log's name (a link to another file, a link to nowhere, a pipe) is not
// written through: the batch runs on without its log and says so once. The results' own
// names are links too, which the batch did not make: each stays a link, the linked file
// stays as it was, and the result takes the next numbered name.
TEST_F(BatchEngine, ALinkOrPipeAtTheLogOrResultNameIsNotWrittenThrough) {
  struct Told final : orb::INotifier {
    std::vector<int> ids;
    void ShowMessage(int id, orb::MessageIcon, const std::vector<orb::MessageArg>&) override { ids.push_back(id); }
    void ShowText(std::string_view, std::string_view, orb::MessageIcon) override { ids.push_back(-1); }
  };
  enum class AtLog { Nothing, LinkToFile, LinkToNowhere, Pipe };
  for (AtLog at : {AtLog::Nothing, AtLog::LinkToFile, AtLog::LinkToNowhere, AtLog::Pipe}) {
    SCOPED_TRACE(static_cast<int>(at));
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const std::string grey = Make("g.tif", "grey");
    const std::string bw = Make("b.tif", "bw");
    const std::string bch = Batch("[General]\nCreateLog=1\nSaveAsLocation=" + (dir_ / "out").string() +
                                  "\nSaveAsFormat=tif-uncompressed\n[Files]\nFile0=" + grey + "\nFile1=" + bw +
                                  "\n[Invert]\nInvert=True\n");
    const std::string logName = LogPathFor(bch);
    fs::remove(logName);
    const fs::path victim = dir_ / "victim.txt";
    const fs::path nowhere = dir_ / "nowhere.txt";
    fs::remove(nowhere);
    orbtest::WriteFile(victim, "the user's own text\n");
    if (at == AtLog::LinkToFile) fs::create_symlink(victim, logName);
    if (at == AtLog::LinkToNowhere) fs::create_symlink(nowhere, logName);
    if (at == AtLog::Pipe) {
      ASSERT_EQ(::mkfifo(logName.c_str(), 0600), 0);
    }
    // The results' names are taken by links to the victim.
    fs::create_symlink(victim, dir_ / "out" / "g.tif");
    fs::create_symlink(victim, dir_ / "out" / "b.tif");

    Told told;
    const orb::EngineHost saved = orb::Host();
    orb::EngineHost h = saved;
    h.notifier = &told;
    orb::SetEngineHost(h);
    const BatchSummary s = RunBatch(bch, orbtest::ProgramSettings());
    orb::SetEngineHost(saved);

    EXPECT_EQ(s.files, 2);
    EXPECT_EQ(s.saved, 2);
    EXPECT_EQ(Text(victim.string()), "the user's own text\n");
    EXPECT_FALSE(fs::exists(nowhere));
    for (const char* out : {"g", "b"}) {
      const fs::path link = dir_ / "out" / (std::string(out) + ".tif");
      EXPECT_TRUE(fs::is_symlink(link) && fs::read_symlink(link) == victim) << out;
      const fs::path p = dir_ / "out" / (std::string(out) + "_2.tif");
      EXPECT_FALSE(fs::is_symlink(p)) << out;
      EXPECT_EQ(Shell("identify -format '%wx%h' '" + p.string() + "'"), "64x48") << out;
    }
    if (at == AtLog::Nothing) {
      EXPECT_TRUE(told.ids.empty());
      EXPECT_NE(Text(logName).find("Processing " + bw), std::string::npos);
    } else {
      EXPECT_EQ(told.ids, std::vector<int>{35235});
      struct stat st {};
      ASSERT_EQ(::lstat(logName.c_str(), &st), 0);
      EXPECT_EQ(at == AtLog::Pipe, S_ISFIFO(st.st_mode));
      EXPECT_EQ(at != AtLog::Pipe, S_ISLNK(st.st_mode));
    }
  }
}

// The result is damaged between its writing and the deletion of the source (a disk or
// network share that lost part of the file): its header still reads, its lines do not.
// The source must stay. The damage is checked with ImageMagick first: the header pings,
// a full decode fails.
TEST_F(BatchEngine, ADamagedResultKeepsTheSource) {
  struct Case {
    const char* format;
    const char* kind;
    const char* ext;
  } cases[] = {{"png", "grey", ".png"}, {"png", "rgb", ".png"}, {"png", "pal16", ".png"},
               {"tif-packbits", "bw", ".tif"}, {"tif-packbits", "grey", ".tif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + std::string(" ") + c.kind);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    // Noise, so that the results are large enough to be stored in several pieces.
    const std::string src = (dir_ / "d.tif").string();
    const std::string kinds = std::string(c.kind) == "grey"  ? "-colorspace Gray -depth 8"
                              : std::string(c.kind) == "bw"  ? "-monochrome"
                              : std::string(c.kind) == "pal16" ? "-colors 16 -type Palette"
                                                               : "-depth 8";
    ASSERT_EQ(orbtest::ShellExit("convert -size 301x207 xc:gray50 -seed 7 +noise Random " + kinds +
                                 " -compress none '" + src + "'"),
              0);
    const std::string before = Text(src);
    const std::string out = (dir_ / "out" / (std::string("d") + c.ext)).string();
    // Damages the result as soon as the engine says it was saved.
    struct Damaging final : IBatchLog {
      std::string out, text;
      bool cut = false;
      void Write(std::string_view t) override {
        text += t;
        if (t.find("Image saved as " + out) == std::string_view::npos) return;
        cut = true;
        std::string bytes = orbtest::ReadFile(out);
        const auto u32 = [&](size_t at, bool big) {
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) v |= uint32_t{static_cast<uint8_t>(bytes[at + k])} << (big ? 24 - 8 * k : 8 * k);
          return v;
        };
        const auto u16 = [&](size_t at) {
          return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
        };
        if (out.ends_with(".png")) {
          // The file ends in its last image data chunk: the first lines still decode.
          const size_t idat = bytes.rfind("IDAT");
          bytes.resize(idat + 4 + u32(idat - 4, true) / 2);
        } else {
          // A compressed TIFF whose last strip says it holds half its bytes: the directory
          // and the first lines read, the last lines do not.
          const size_t ifd = u32(4, false);
          for (size_t k = 0; k < u16(ifd); ++k) {
            const size_t e = ifd + 2 + 12 * k;
            if (u16(e) != 279) continue;
            const uint32_t count = u32(e + 4, false);
            const size_t size = u16(e + 2) == 4 ? 4 : 2;
            const size_t at = count * size <= 4 ? e + 8 : u32(e + 8, false);
            const size_t last = at + (count - 1) * size;
            const uint32_t half = (size == 4 ? u32(last, false) : u16(last)) / 2;
            for (size_t b = 0; b < size; ++b) bytes[last + b] = static_cast<char>(half >> (8 * b));
          }
        }
        std::ofstream(out, std::ios::binary | std::ios::trunc) << bytes;
      }
    } log;
    log.out = out;
    EngineGeneral g;
    g.location = (dir_ / "out").string();
    g.format = c.format;
    g.deleteOriginals = true;
    Recipe recipe;
    recipe.invert = true;
    const EntryReport r = ProcessBatchEntry(src, g, recipe, orbtest::ProgramSettings(), &log);
    ASSERT_TRUE(log.cut) << log.text;
    EXPECT_EQ(Shell("identify -ping -format '%wx%h' '" + out + "' 2>/dev/null"), "301x207");
    EXPECT_NE(orbtest::ShellExit("convert '" + out + "' null: 2>/dev/null"), 0);
    EXPECT_EQ(r.outcome, EntryOutcome::SavedAs);
    EXPECT_FALSE(r.sourceDeleted);
    EXPECT_TRUE(fs::exists(src) && Text(src) == before);
    EXPECT_NE(log.text.find("\tOriginal image NOT deleted: the result could not be read back\r\n"), std::string::npos)
        << log.text;
    EXPECT_EQ(WorkFiles(), 0u) << "temporaries left behind";
  }
}

// A run goes by the batch file as it read it at its start: a file rewritten between two of
// its steps (another format, another second image, no inversion) changes nothing of the run,
// and the log says once, at the first step after the change, that the file was changed. A
// file written again with the same text is no change.
TEST_F(BatchEngine, ARunKeepsItsReadingOfABatchFileChangedMeanwhile) {
  std::string error;
  orb::SetCurrentLanguage(orb::LanguageModule::Load(orbtest::ProgramFolder() / "Lang9.xrs", &error));
  ASSERT_EQ(error, "");
  const std::string changed =
      "\tThe batch file was changed during this run: the run goes on with the batch file as it was when the run "
      "began.\r\n";
  const std::string a = Make("a.tif", "grey"), b = Make("b.tif", "grey"), c = Make("c.tif", "grey");
  const std::string head = "[General]\nHoldForQC=0\nCreateLog=1\nSaveAsLocation=" + (dir_ / "out").string();
  const std::string first = head + "\nSaveAsFormat=png\n[Files]\nFile0=" + a + "\nFile1=" + b + "\nFile2=" + c +
                            "\n[Invert]\nInvert=True\n";
  const std::string bch = Batch(first);
  RunOutputs run;
  ASSERT_EQ(RunBatchStep(bch, 0, orbtest::ProgramSettings(), nullptr, &run).outcome, EntryOutcome::SavedAs);
  Batch(first);  // the same text again
  ASSERT_EQ(RunBatchStep(bch, 1, orbtest::ProgramSettings(), nullptr, &run).outcome, EntryOutcome::SavedAs);
  Batch(head + "\nSaveAsFormat=tif\n[Files]\nFile0=" + a + "\nFile1=" + c + "\n");
  ASSERT_EQ(RunBatchStep(bch, 2, orbtest::ProgramSettings(), nullptr, &run).outcome, EntryOutcome::SavedAs);
  const EntryOutcome end = RunBatchStep(bch, 3, orbtest::ProgramSettings(), nullptr, &run).outcome;
  const std::string log = Text(LogPathFor(bch));
  orb::SetCurrentLanguage(nullptr);

  EXPECT_EQ(end, EntryOutcome::End);
  // All three as first read: inverted, as PNG; nothing as TIFF.
  for (const char* name : {"a", "b", "c"}) {
    const std::string made = (dir_ / "out" / (std::string(name) + ".png")).string();
    const std::string source = (dir_ / (std::string(name) + ".tif")).string();
    EXPECT_EQ(Shell("convert '" + made + "' -depth 8 gray:- | md5sum"),
              Shell("convert '" + source + "' -negate -depth 8 gray:- | md5sum"))
        << name;
    EXPECT_FALSE(fs::exists(dir_ / "out" / (std::string(name) + ".tif"))) << name;
  }
  const size_t at = log.find(changed);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(changed, at + 1), std::string::npos) << "said once";
  EXPECT_LT(log.rfind(", Processing " + c + "\r\n", at), at) << log;
  EXPECT_EQ(log.find(", Processing " + b + "\r\n", at), std::string::npos) << "said before the change";
}

// A run's reading is of the batch file it was asked for: asked for another file, it reads
// that one, and asked again for the first, that one again (as it was read afresh).
TEST_F(BatchEngine, ARunReadingIsOfTheFileAskedFor) {
  const std::string one = Batch("[General]\nSaveAsFormat=png\n");
  const fs::path twoPath = dir_ / "two.bch";
  {
    std::ofstream(twoPath) << "[General]\nSaveAsFormat=tif\n";
  }
  const std::string two = twoPath.string();
  RunOutputs run;
  const auto format = [&run](const std::string& path) {
    const std::string* f = RunReading(run, path).Get("General", "SaveAsFormat");
    return f ? *f : std::string("(none)");
  };
  EXPECT_EQ(format(one), "png");
  EXPECT_EQ(RunReading(run, one).Path(), one);
  EXPECT_EQ(format(two), "tif");
  EXPECT_EQ(RunReading(run, two).Path(), two);
  EXPECT_EQ(format(one), "png");
}

// The palette conversion and the turn of a batch take the threshold record of the store the
// run was handed, not the program's. A quarter turn of a black and white scan keeps it grey,
// to be thresholded on its way out, only when that record says the program thresholds
// (SoftwareThreshold set): the handed record says so, the program's does not.
TEST_F(BatchEngine, PaletteAndTurnTakeTheThresholdRecordHandedIn) {
  orb::ToolRecordValues values;
  values.threshold.ThresholdingType = 0;
  values.threshold.FixedThreshhold = 77;
  values.threshold.SoftwareThreshold = 1;
  orb::SettingsStore handed(orbtest::ProgramSettings(), values);
  orb::SettingsStore& program = orbtest::ProgramSettings();
  const orb::BWThresholdRecord saved = program.threshold;
  program.threshold.ThresholdingType = 0;
  program.threshold.FixedThreshhold = 5;
  program.threshold.SoftwareThreshold = 0;

  // The whole run: an odd-width colour source turned and made grey, read back.
  const std::string src = (dir_ / "odd.tif").string();
  ASSERT_EQ(orbtest::ShellExit("convert -size 37x21 gradient:red-blue -depth 8 -compress none '" + src + "'"), 0);
  const std::string bch = Batch("[General]\nSaveAsLocation=" + (dir_ / "out").string() +
                                "\nSaveAsFormat=png\n[Files]\nFile0=" + src +
                                "\n[Rotate90]\nDirection=1\n[Palette]\nConvertTo=3\n");
  const EntryReport r = RunBatchStep(bch, 0, handed);

  // The turn of a black and white source, as the run applies its recipe.
  const std::string bw = (dir_ / "bw.tif").string();
  ASSERT_EQ(orbtest::ShellExit("convert -size 37x21 pattern:checkerboard -monochrome -compress group4 '" + bw + "'"),
            0);
  Recipe turn;
  turn.rotate = true;
  turn.rotateValues.Direction = 1;
  ImageState* first = OpenBatchSource(bw, nullptr);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->kind, IK_BW);
  // The kind rule reads the threshold record only for a version as a scan leaves it: the
  // opened file is marked so, to show which record the turn was given.
  first->state = VS_NORMAL;
  const RecipeResult turned = ApplyRecipe(first, turn, handed, nullptr);
  const int turnedKind = turned.working ? static_cast<int>(turned.working->kind) : -1;
  const int turnedWidth = turned.working ? turned.working->width : -1;
  orb::FreeImageChain(first);
  program.threshold = saved;

  EXPECT_EQ(r.outcome, EntryOutcome::SavedAs);
  EXPECT_EQ(Shell("identify -format '%[type] %wx%h' '" + (dir_ / "out" / "odd.png").string() + "'"),
            "Grayscale 21x37");
  EXPECT_FALSE(turned.error);
  EXPECT_EQ(turnedWidth, 21);
  EXPECT_EQ(turnedKind, IK_BW_SAVED_AS_4) << "the turn took the program's threshold record, not the handed one";
}

}  // namespace

namespace {

// Where a result goes, by the files around it: a name written before in the run or held
// by a source of the list, or a file there that no earlier run made of this same source,
// takes the next numbered name that is no file at all (or this source's own earlier
// result); the source's own file, a free name and this source's earlier result stay.
TEST(BatchResultName, TakenNamesGoToTheNextFreeNumberedName) {
  const fs::path dir = orbtest::FreshTestFolder("bnames");
  const auto file = [&](const char* name) {
    orbtest::WriteFile(dir / name, "x");
    return (dir / name).string();
  };
  const std::string own = file("scan001.tif"), written = file("a.tif"), source = file("b.png"), older = file("c.tif");
  file("a_2.tif");  // a file of the user's own: never written over by a numbered name
  const std::string sourceTif = file("b.tif");
  const std::string mine = file("d.tif"), theirs = file("e.tif"), mineNumbered = file("f_2.tif");
  file("f.tif");
  const std::string fSource = (dir / "in" / "f.png").string();
  const TakenNames taken{{written}, {own, source, sourceTif}, {{mine, own}, {theirs, source}, {mineNumbered, fSource}}};
  struct Case {
    std::string wanted, source, expected;
    NameTaken why;
  } const cases[] = {
      {own, own, own, NameTaken::No},                                   // saved over its own source
      {(dir / "free.tif").string(), own, (dir / "free.tif").string(), NameTaken::No},
      {written, own, (dir / "a_3.tif").string(), NameTaken::Written},   // a_2.tif is the user's
      {sourceTif, source, (dir / "b_2.tif").string(), NameTaken::Source},  // b.png's result over b.tif, still to come
      {older, own, (dir / "c_2.tif").string(), NameTaken::OtherFile},   // the user's own c.tif stays
      {mine, own, mine, NameTaken::No},                                 // this source's result of an earlier run
      {theirs, own, (dir / "e_2.tif").string(), NameTaken::OtherFile},  // another source's earlier result
      {(dir / "f.tif").string(), fSource, mineNumbered, NameTaken::OtherFile},  // a run again keeps its number
      {(dir / ".." / dir.filename() / "a.tif").string(), own, (dir / ".." / dir.filename() / "a_3.tif").string(),
       NameTaken::Written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    NameTaken why = NameTaken::No;
    EXPECT_EQ(FreeResultName(c.wanted, c.source, taken, &why), c.expected);
    EXPECT_EQ(why, c.why);
  }
}

// The results a log names, each with the source it was made from: headers and save lines
// of several runs, a saved-over source, a file that failed, and lines in between.
TEST(BatchResultName, TheLogNamesEachResultWithItsSource) {
  const fs::path dir = orbtest::FreshTestFolder("blogread");
  const fs::path log = dir / "job.log";
  orbtest::WriteFile(log,
                     "03/07/26 - 14:05:00, Processing /in/a, b.png\r\n\tInverting:\r\n\tImage saved as /out/a, b.tif\r\n"
                     "\tOriginal image deleted\r\n\r\n"
                     "03/07/26 - 14:05:01, Processing /in/broken.tif\r\n"
                     "\tERROR: Unable to open or determine the format of this image\r\n\r\n"
                     "03/07/26 - 14:05:02, Stopped before /in/c.tif: the program is ending\r\n\r\n"
                     "03/08/26 - 09:00:00, Processing /in/c.tif\r\n\tImage saved as /in/c.tif\r\n\r\n"
                     "03/08/26 - 09:00:01, Processing /in/d.png\r\n\tImage saved as /out/d_2.tif\r\n"
                     "\tNot saved as /out/d.tif: a file of that name is there\r\n");
  const std::vector<LoggedResult> found = ReadLoggedResults(log.string());
  ASSERT_EQ(found.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"/out/a, b.tif", "/in/a, b.png"}, {"/in/c.tif", "/in/c.tif"}, {"/out/d_2.tif", "/in/d.png"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(found[i].output, expected[i].first);
    EXPECT_EQ(found[i].source, expected[i].second);
  }
  EXPECT_TRUE(ReadLoggedResults((dir / "none.log").string()).empty());
}

}  // namespace
