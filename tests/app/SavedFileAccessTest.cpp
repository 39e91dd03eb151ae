// Saving over a user's file: whichever way the save goes (the re-encoded image through a
// temporary beside the file, or a finished version's file renamed over it), the file keeps
// the mode and owner the user gave it, and a file reached through a symbolic link is
// written through the link: the link stays and the file behind it takes the image. Modes
// are read by stat(1), pixels by ImageMagick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/Document.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "tests/app/doc_test_util.h"
#include "tests/common/ProcessUtil.h"
#include "tests/common/ProgramSettings.h"
#include "tests/common/TestUtil.h"
#include "tests/common/ProgramSettings.h"

namespace {

namespace fs = std::filesystem;
using orbtest::Shell;

std::string Access(const fs::path& p) {
  std::string s = Shell("stat -c '%a %u:%g' '" + p.string() + "' 2>&1");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

class SavedFileAccess : public ::testing::Test {
 protected:
  void SetUp() override { orb::SetTempFilesFolder((dir.path() / "work").string()); }
  void TearDown() override { orb::SetTempFilesFolder(""); }
  void SetUpFolders() {
    fs::create_directories(dir.path() / "work");
    fs::create_directories(dir.path() / "user");
    fs::create_directories(dir.path() / "elsewhere");
  }
  // A grey image made by ImageMagick, given `mode` (and another owner where the test may).
  std::string MakeUserFile(const fs::path& p, unsigned mode) {
    EXPECT_EQ(std::system(("convert -seed 4 -size 19x7 plasma: -colorspace Gray -depth 8 '" + p.string() + "'").c_str()),
              0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(p.c_str(), 4321, 4322), 0);
    }
    return Access(p);
  }
  orbtest::TempDir dir;
};

// The image re-encoded in its own format over the file, for every format it may be.
TEST_F(SavedFileAccess, AReEncodedSaveKeepsTheFilesModeAndOwner) {
  SetUpFolders();
  struct Case {
    const char* name;
    uint32_t format;
    unsigned mode;
  };
  for (const Case& c : {Case{"a.tif", OF_TIFF, 0600}, Case{"b.png", OF_PNG, 0640}, Case{"c.bmp", OF_BMP, 0400},
                        Case{"d.jpg", OF_JPEG, 0604}}) {
    SCOPED_TRACE(c.name);
    const fs::path user = dir.path() / "user" / c.name;
    const std::string access = MakeUserFile(user, c.mode);
    const std::string before = orbtest::Samples(user.string(), "gray");
    orb::ImageDocument doc;
    ASSERT_EQ(orb::OpenImageIntoDocument(doc.working(), user.string(), nullptr, nullptr, orbtest::ProgramSettings()), orb::OpenResult::Opened);
    doc.fileImage()->outputFormat = c.format;
    doc.working()->edited = 1;
    ASSERT_EQ(doc.Save(nullptr, orbtest::ProgramSettings()), orb::SaveResult::Saved);
    EXPECT_EQ(Access(user), access);
    EXPECT_EQ(orbtest::ImageSize(user.string()), "19 7");
    if (c.format != OF_JPEG) {
      EXPECT_TRUE(orbtest::Samples(user.string(), "gray") == before);
    }
    // Saved as a copy over it (Save As onto the same name) the same holds.
    ASSERT_EQ(doc.WriteCopy(c.format, user.string(), nullptr, orbtest::ProgramSettings()), orb::SaveResult::Saved);
    EXPECT_EQ(Access(user), access);
  }
}

// An unedited version made by a tool: its finished file is renamed over the user's.
TEST_F(SavedFileAccess, AVersionRenamedOverTheFileTakesTheFilesModeAndOwner) {
  SetUpFolders();
  const fs::path user = dir.path() / "user" / "plan.tif";
  const std::string tool = (dir.path() / "work" / "Qeltool.tif").string();
  ASSERT_TRUE(doctest::WritePattern(user.string(), OF_TIFF, {8, 4, 24, false, [](int32_t, int32_t, int) { return 10; }}));
  ASSERT_EQ(::chmod(user.c_str(), 0600), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(user.c_str(), 4321, 4322), 0);
  }
  const std::string access = Access(user);
  ASSERT_TRUE(doctest::WritePattern(tool, OF_TIFF, {8, 4, 24, false, [](int32_t, int32_t, int) { return 200; }}));
  orb::ImageDocument doc;
  ASSERT_EQ(orb::OpenImageIntoDocument(doc.working(), user.string(), nullptr, nullptr, orbtest::ProgramSettings()), orb::OpenResult::Opened);
  ImageState* w = PushImageState(doc.working());
  w->sourcePath = tool;
  LineReader probe(w);
  ASSERT_EQ(ProbeImageFile(&probe, false), 0);
  w->edited = 0;
  doc.SetWorking(w);
  ASSERT_EQ(doc.Save(nullptr, orbtest::ProgramSettings()), orb::SaveResult::Saved);
  EXPECT_FALSE(fs::exists(tool)) << "the version's file was renamed, not copied";
  EXPECT_EQ(Access(user), access);
  EXPECT_EQ(orbtest::Samples(user.string(), "gray", "-crop 1x1+5+2"), std::string(1, char(200)));
}

// A file opened through a link into another folder and saved both ways: the link stays a
// link, the file behind it takes the image and keeps its mode, and no temporary is left in
// either folder.
TEST_F(SavedFileAccess, AFileReachedThroughALinkIsSavedThroughIt) {
  SetUpFolders();
  const fs::path real = dir.path() / "elsewhere" / "page.tif", link = dir.path() / "user" / "page.tif";
  const std::string access = MakeUserFile(real, 0600);
  ASSERT_EQ(::symlink("../elsewhere/page.tif", link.c_str()), 0);
  const std::string pixels = orbtest::Samples(real.string(), "gray");
  orb::ImageDocument doc;
  ASSERT_EQ(orb::OpenImageIntoDocument(doc.working(), link.string(), nullptr, nullptr, orbtest::ProgramSettings()), orb::OpenResult::Opened);
  doc.fileImage()->outputFormat = OF_TIFF;
  doc.working()->edited = 1;
  struct stat first{};
  ASSERT_EQ(::stat(real.c_str(), &first), 0);
  const ino_t before = first.st_ino;
  ASSERT_EQ(doc.Save(nullptr, orbtest::ProgramSettings()), orb::SaveResult::Saved);
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat st{};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before) << "the file behind the link was replaced by the saved one";
  EXPECT_EQ(Access(real), access);
  EXPECT_TRUE(orbtest::Samples(real.string(), "gray") == pixels);

  // A tool's unedited version renamed over it: the file behind the link takes its pixels.
  const std::string tool = (dir.path() / "work" / "Qeltool.tif").string();
  ASSERT_TRUE(doctest::WritePattern(tool, OF_TIFF, {19, 7, 8, false, [](int32_t, int32_t, int) { return 200; }}));
  ImageState* w = PushImageState(doc.working());
  w->sourcePath = tool;
  LineReader probe(w);
  ASSERT_EQ(ProbeImageFile(&probe, false), 0);
  w->edited = 0;
  doc.SetWorking(w);
  ASSERT_EQ(doc.Save(nullptr, orbtest::ProgramSettings()), orb::SaveResult::Saved);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Access(real), access);
  EXPECT_EQ(orbtest::Samples(real.string(), "gray"), std::string(19 * 7, char(200)));

  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "elsewhere")) ++entries;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "user")) ++entries;
  EXPECT_EQ(entries, 2u) << "only the file and the link";
}

}  // namespace
