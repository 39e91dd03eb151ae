// A file whose data the decoder had to work around opens with what could be read, and the
// user is told it is damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "app/Document.h"
#include "engine/EngineHost.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/TestDataDir.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/ClaimedSizeTiff.h"
#include "tests/common/TestUtil.h"
#include "tests/imagemill/MillTestUtil.h"
#include "tests/common/ProgramSettings.h"

namespace {

class RecordingNotifier : public orb::INotifier {
 public:
  void ShowMessage(int id, orb::MessageIcon, const std::vector<orb::MessageArg>& args) override {
    ids.push_back(id);
    if (!args.empty() && std::holds_alternative<std::string>(args[0])) texts.push_back(std::get<std::string>(args[0]));
  }
  void ShowText(std::string_view, std::string_view, orb::MessageIcon) override { ids.push_back(-1); }
  std::vector<int> ids;
  std::vector<std::string> texts;
};

TEST(DocOpenDamaged, FaxDataWithPrematureEndsOfLineOpensWithAMessage) {
  const std::filesystem::path dir = orbtest::FreshTestFolder("doc_open_damaged");
  orb::SetTempFilesFolder(dir.string());
  RecordingNotifier notifier;
  orb::SetEngineHost(orb::EngineHost{&notifier, nullptr, nullptr});
  // 64 pixels a line coded, 80 claimed: libtiff pads every line and warns "Premature EOL".
  const std::string path = orbtest::TestDataPath("imagemill/premature_eol_g3.tif");
  ImageState* s = orb::NewImageState();
  EXPECT_EQ(orb::OpenImageIntoDocument(s, path, nullptr, nullptr, orbtest::ProgramSettings()), orb::OpenResult::Opened);
  EXPECT_EQ(s->width, 80);
  EXPECT_EQ(s->height, 8);
  EXPECT_EQ(s->sourceForm, 2u);
  ASSERT_EQ(notifier.ids, (std::vector<int>{202}));
  ASSERT_EQ(notifier.texts.size(), 1u);
  EXPECT_EQ(notifier.texts[0], path);
  orb::SetEngineHost(orb::EngineHost{});
  orb::FreeImageChain(s);
  orb::SetTempFilesFolder("");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A PNG cut short opens as a cut JPEG does: the picture is the whole image with what could
// be read of it (the rest white, the paper), and the message says the file is damaged, not
// that its format is unknown. Every kind of image, at an odd width.
TEST(DocOpenDamaged, APngCutShortShowsWhatCouldBeReadAndSaysItIsDamaged) {
  const std::filesystem::path dir = orbtest::FreshTestFolder("doc_open_cut_png");
  orb::SetTempFilesFolder(dir.string());
  struct Case {
    const char* name;
    const char* options;  // ImageMagick's, for the kind
  } cases[] = {
      {"colour", "-depth 8 -define png:color-type=2"},
      {"grey", "-colorspace Gray -depth 8"},
      {"palette256", "-colors 200 -define png:color-type=3"},
      {"palette16", "-colors 16 -define png:color-type=3 -define png:bit-depth=4"},
      {"bilevel", "-monochrome"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = (dir / (std::string(c.name) + "-whole.png")).string();
    const std::string cut = (dir / (std::string(c.name) + ".png")).string();
    ASSERT_EQ(std::system(("convert -size 333x101 gradient:red-navy -attenuate 0.6 +noise Uniform " + std::string(c.options) +
                           " '" + whole + "'").c_str()),
              0);
    const auto size = std::filesystem::file_size(whole);
    std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, size / 2);
    RecordingNotifier notifier;
    orb::SetEngineHost(orb::EngineHost{&notifier, nullptr, nullptr});
    ImageState* s = orb::NewImageState();
    EXPECT_EQ(orb::OpenImageIntoDocument(s, cut, nullptr, nullptr, orbtest::ProgramSettings()), orb::OpenResult::Opened);
    EXPECT_EQ(s->width, 333);
    EXPECT_EQ(s->height, 101);
    EXPECT_EQ(notifier.ids, (std::vector<int>{202}));
    ASSERT_EQ(notifier.texts.size(), 1u);
    EXPECT_EQ(notifier.texts[0], cut);
    // What the document holds, written out and read by ImageMagick: the first row is the
    // file's, the last one white.
    const std::string copy = (dir / (std::string(c.name) + "-copy.png")).string();
    EXPECT_EQ(orb::WriteImageLines(s, s, OF_PNG, copy, false, nullptr, nullptr, nullptr, orbtest::ProgramSettings()), orb::SaveResult::Saved);
    orb::SetEngineHost(orb::EngineHost{});
    auto row = [](const std::string& file, int y) {
      return orbtest::Shell("convert '" + file + "' -crop 333x1+0+" + std::to_string(y) + " +repage -depth 8 rgb:- 2>/dev/null");
    };
    const std::string firstCopy = row(copy, 0), firstWhole = row(whole, 0);
    ASSERT_EQ(firstCopy.size(), 333u * 3);
    EXPECT_EQ(firstCopy, firstWhole);
    EXPECT_EQ(row(copy, 100), std::string(333 * 3, '\xff'));
    orb::FreeImageChain(s);
  }
  orb::SetTempFilesFolder("");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The bytes of `whole` cut to `keep`, with the big-endian 16- or 32-bit numbers at `at`
// set to `values` (a header's size, made to lie).
void LyingCopy(const std::string& whole, const std::string& cut, size_t keep,
               const std::vector<std::tuple<size_t, int, uint32_t>>& numbers) {
  std::string b = orbtest::ReadFile(whole);
  for (const auto& [at, bytes, value] : numbers)
    for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
  b.resize(std::min(keep, b.size()));
  orbtest::WriteFile(cut, b);
}

size_t Find(const std::string& file, const std::string& what) { return orbtest::ReadFile(file).find(what); }

// Files cut short whose headers claim an enormous image, of every format: the open ends
// within a second of their data's end with a message (the file cannot be read, or it is
// damaged and shows what could be read), and no raw image file of the claimed size is made.
TEST(DocOpenDamaged, ACutFileClaimingAnEnormousImageIsToldAtOnce) {
  const std::filesystem::path dir = orbtest::FreshTestFolder("doc_open_lying");
  const std::filesystem::path work = dir / "work";
  std::filesystem::create_directories(work);
  orb::SetTempFilesFolder(work.string());
  const std::string base = (dir / "base").string();
  for (const char* ext : {"png", "jpg", "bmp", "jp2"})
    ASSERT_EQ(std::system(("convert -size 333x101 gradient:red-navy -depth 8 '" + base + "." + ext + "' 2>/dev/null").c_str()), 0)
        << ext;
  // A PDF holding a JPEG, as this suite writes it (ImageMagick's policy refuses PDF).
  ASSERT_EQ(milltest::WriteImage(base + ".pdf", 0x40004, milltest::MakeImage(milltest::Kind::Rgb, 333, 101)), IM_OK);
  const uint32_t big = 100000, jpegBig = 65500;
  struct Case {
    const char* name;
    std::string from;
    size_t keep;
    std::vector<std::tuple<size_t, int, uint32_t>> numbers;
  };
  const size_t ihdr = 16, sof = Find(base + ".jpg", "\xFF\xC0") + 5;
  const size_t siz = Find(base + ".jp2", "\xFF\x4F\xFF\x51") + 2 + 6;
  const size_t jp2Ihdr = Find(base + ".jp2", "ihdr") + 4;
  const size_t pdfSof = Find(base + ".pdf", "\xFF\xC0") + 5;
  const Case cases[] = {
      {"png", base + ".png", 300, {{ihdr, 4, big}, {ihdr + 4, 4, big}}},
      {"jpeg", base + ".jpg", 3000, {{sof, 2, jpegBig}, {sof + 2, 2, jpegBig}}},
      {"bmp", base + ".bmp", 3000, {{18, 4, big}, {22, 4, big}}},
      {"jp2", base + ".jp2", 3000, {{jp2Ihdr, 4, big}, {jp2Ihdr + 4, 4, big}, {siz, 4, big}, {siz + 4, 4, big}}},
      {"pdf_jpeg", base + ".pdf", 3000, {{pdfSof, 2, jpegBig}, {pdfSof + 2, 2, jpegBig}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cut = (dir / (std::string("cut-") + c.name)).string();
    LyingCopy(c.from, cut, c.keep, c.numbers);
    RecordingNotifier notifier;
    orb::SetEngineHost(orb::EngineHost{&notifier, nullptr, nullptr});
    ImageState* s = orb::NewImageState();
    const auto t0 = std::chrono::steady_clock::now();
    const orb::OpenResult r = orb::OpenImageIntoDocument(s, cut, nullptr, nullptr, orbtest::ProgramSettings());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    orb::SetEngineHost(orb::EngineHost{});
    EXPECT_LT(seconds, 1.0);
    ASSERT_EQ(notifier.ids.size(), 1u);
    // Cannot be read (201), damaged (202), or a size larger than the disk holds (36830).
    EXPECT_TRUE(notifier.ids[0] == 201 || notifier.ids[0] == 202 || notifier.ids[0] == 36830) << notifier.ids[0];
    EXPECT_EQ(r == orb::OpenResult::Opened, notifier.ids[0] == 202);
    uint64_t made = 0;
    for (const auto& e : std::filesystem::directory_iterator(work)) made += e.file_size();
    EXPECT_LT(made, uint64_t{64} << 20);
    orb::FreeImageChain(s);
  }
  orb::SetTempFilesFolder("");
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A header naming a line longer than any read may take is said to be damaged or beyond
// what the program reads, with the file's name, not as a format the program does not know.
TEST(DocOpenDamaged, AHeaderClaimingAnImpossibleSizeIsSaidAsSuch) {
  const std::filesystem::path dir = orbtest::FreshTestFolder("doc_open_claimed");
  orb::SetTempFilesFolder(dir.string());
  const std::string path = orbtest::ClaimedSizeTiff(dir / "huge.tif", 200000000, 3);
  RecordingNotifier notifier;
  orb::SetEngineHost(orb::EngineHost{&notifier, nullptr, nullptr});
  ImageState* s = orb::NewImageState();
  EXPECT_EQ(orb::OpenImageIntoDocument(s, path, nullptr, nullptr, orbtest::ProgramSettings()),
            orb::OpenResult::DecodeFailed);
  orb::SetEngineHost(orb::EngineHost{});
  EXPECT_EQ(notifier.ids, (std::vector<int>{36853}));
  ASSERT_EQ(notifier.texts.size(), 1u);
  EXPECT_EQ(notifier.texts[0], path);
  orb::FreeImageChain(s);
  orb::SetTempFilesFolder("");
  std::filesystem::remove_all(dir);
}

}  // namespace
