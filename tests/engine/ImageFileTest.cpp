// The file a version's pixels are in: a record's descriptor is its own (closed when the
// record goes, never carried into a copy), its temporary raw image file is shared by the
// copies and removed with the last of them unless kept, and a whole cycle of versions
// (apply, read, push, undo, save) leaves no descriptor open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ImageFile.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "tests/engine/streams/StreamTestUtil.h"

using streams_test::HostScope;
using streams_test::MakeImage;
using streams_test::TempDir;

namespace {

namespace fs = std::filesystem;

// True when descriptor `fd` is open on `path`. Asked of the kernel by name, so that a
// number closed here and taken again by another thread's file is not mistaken for ours.
bool OpenOn(int fd, const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return !ec && fs::equivalent(target, path, ec);
}

// The descriptors this process has open.
size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(ImageFile, TheDescriptorIsClosedByItsHolderAloneAndNeverByACopy) {
  TempDir dir;
  const std::string path = dir.File("held.tif");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    ImageState* record = orb::NewImageState();
    record->file.Adopt(fd);
    {
      // Every road by which a record is copied: the chain's push, a record standing
      // alone, a plain copy and a copy assigned over a record that held a descriptor.
      ImageState* pushed = PushImageState(record);
      std::unique_ptr<ImageState> alone = orb::DetachedCopy(*record);
      ImageState copy(*record);
      orb::ImageFile assigned;
      assigned.Adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      const int other = assigned.fd();
      ASSERT_TRUE(OpenOn(other, path));
      assigned = record->file;
      EXPECT_FALSE(OpenOn(other, path));  // the one it held is closed, not leaked
      for (const orb::ImageFile* f : {&pushed->file, &alone->file, &copy.file, &assigned}) {
        EXPECT_FALSE(f->IsOpen());
        EXPECT_EQ(f->fd(), kNoFile);
      }
      EXPECT_EQ(FreeImageState(pushed), record);
    }
    EXPECT_TRUE(OpenOn(fd, path));
    EXPECT_EQ(record->file.fd(), fd);
    // A descriptor handed over is not closed; one taken back is closed with the record.
    const int released = record->file.Release();
    EXPECT_EQ(released, fd);
    EXPECT_FALSE(record->file.IsOpen());
    EXPECT_TRUE(OpenOn(fd, path));
    record->file.Adopt(released);
    orb::FreeImageChain(record);
  }
  EXPECT_FALSE(OpenOn(fd, path));
  // Close says whether the close went well, and closing nothing is no failure.
  orb::ImageFile f;
  EXPECT_TRUE(f.Close());
  f.Adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(f.IsOpen());
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.IsOpen());
}

TEST(ImageFile, TheTemporaryFileGoesWithItsLastHolderUnlessKept) {
  TempDir dir;
  struct Case {
    const char* name;
    bool owned;  // made for the version (OwnRaw) or only named (NameRaw)
    bool kept;
    bool remains;
  } cases[] = {
      {"owned", true, false, false},
      {"kept", true, true, true},
      {"named", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".tif");
    { std::FILE* f = std::fopen(path.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    {
      auto first = std::make_unique<orb::ImageFile>();
      c.owned ? first->OwnRaw(path) : first->NameRaw(path);
      EXPECT_EQ(first->OwnsRaw(), c.owned);
      orb::ImageFile second(*first);
      orb::ImageFile third;
      third = second;
      EXPECT_EQ(third.RawPath(), path);
      if (c.kept) second.Keep();
      first.reset();
      third.DropRaw();
      EXPECT_TRUE(third.RawPath().empty());
      EXPECT_TRUE(fs::exists(path));  // the second still names it
      // Moving the claim keeps it alive: only the move's target holds it now.
      orb::ImageFile fourth;
      fourth.TakeRaw(second);
      EXPECT_TRUE(second.RawPath().empty());
      EXPECT_EQ(fourth.RawPath(), path);
      EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_EQ(fs::exists(path), c.remains);
  }
}

// The descriptors open before a document's versions are made, read, undone and saved are
// as many as after: one leaked would make more, and one closed twice would close another
// holder's and make fewer.
TEST(ImageFile, AnApplyReadPushUndoSaveCycleLeavesNoDescriptorOpen) {
  HostScope host;
  TempDir dir;
  const size_t before = OpenDescriptors();
  for (ImageKind kind : {IK_RGB, IK_PALETTE256, IK_PALETTE16, IK_GREY, IK_BW}) {
    SCOPED_TRACE(kind);
    ImageState* first = MakeImage(kind, 13, 5);
    // Apply: a version in the chain, then one in a raw image file.
    for (orb::VersionFile file : {orb::VersionFile::OwnTiff, orb::VersionFile::RawFile}) {
      orb::VersionWriter out(GetLastImageState(first), orb::VersionPlace::Chain, file, orb::TiffTexts{});
      ASSERT_TRUE(out.Describe(orb::VersionShape{kind, 11, 5}));
      ASSERT_EQ(out.Open(dir.path(), orb::VersionWriter::kItsOwnSize), orb::VersionOpen::Opened);
      std::vector<uint8_t> line(static_cast<size_t>(out.Image()->storedLineWidth), 1);
      for (int y = 0; y < 5; ++y) ASSERT_EQ(out.Write(line.data(), 1), 0);
      ASSERT_TRUE(out.Keep(1));
    }
    ImageState* last = GetLastImageState(first);
    // Read it, and push a copy while the stream is open: the copy holds no descriptor.
    {
      LineReader r(last);
      ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
      ImageState* pushed = PushImageState(last);
      EXPECT_FALSE(pushed->file.IsOpen());
      std::vector<uint8_t> line(static_cast<size_t>(last->storedLineWidth));
      for (int y = 0; y < 5; ++y) ASSERT_EQ(ReadLines(&r, line.data(), kReadSequential, y), 1);
      CloseReadStream(&r);
      EXPECT_EQ(FreeImageState(pushed), last);  // undo
    }
    // Save: a standalone record in the output format, handed over and let go.
    {
      orb::VersionWriter out(last, orb::VersionPlace::Alone, orb::VersionFile::Encoded, orb::TiffTexts{});
      ASSERT_TRUE(out.DescribeAsSource());
      out.Image()->outputFormat = OF_PNG;
      ASSERT_EQ(out.Open(dir.path(), 0), orb::VersionOpen::Opened);
      std::vector<uint8_t> line(static_cast<size_t>(out.Image()->storedLineWidth), 1);
      for (int y = 0; y < 5; ++y) ASSERT_EQ(out.Write(line.data(), 1), 0);
      ASSERT_TRUE(out.Keep(0));
      std::unique_ptr<ImageState> saved = out.Release();
      ASSERT_TRUE(saved);
      EXPECT_FALSE(saved->file.IsOpen());
    }
    orb::FreeImageChain(first);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
