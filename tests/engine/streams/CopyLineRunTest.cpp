// CopyLineRun: an uncompressed image copied through the streams as the tools move it, its
// lines going from file to file inside the kernel; where the kernel refuses (another file
// system, or refused on purpose here) through the stream's buffer. Every copy is read back
// by ImageMagick and must hold the source's pixels; a full disk fails the copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/StreamFiles.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "platform/Files.h"
#include "tests/common/ProcessUtil.h"
#include "tests/engine/streams/StreamTestUtil.h"

using streams_test::FileSizeLimit;
using streams_test::HostScope;
using streams_test::TempDir;

namespace {

// The source as the program opens it: probed, read by the program itself.
ImageState* Open(const std::string& path) {
  ImageState* img = orb::NewImageState();
  img->sourcePath = path;
  img->state = VS_OPENED;
  LineReader probe(img);
  EXPECT_EQ(ProbeImageFile(&probe, false), 0) << path;
  return img;
}

// Copies `src` into `out` (a new uncompressed TIFF) through a read and a write stream. 0 when
// every line was copied and the stream closed well.
int Copy(ImageState* src, const std::string& out) {
  ImageState* n = PushImageState(src);
  n->sourcePath = out;
  n->file.Adopt(::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  int result = n->file.fd() >= 0 ? 0 : -1;
  {
    LineReader reader(src);
    LineWriter writer(n);
    if (result == 0 && (OpenReadStream(&reader, kReadSequential) != kReadOpenOk || StartImageOutput(&writer) != 0 ||
                        OpenWriteStream(&writer) != 0))
      result = -1;
    if (result == 0 && CopyLineRun(&reader, &writer, src->height) != src->height) result = -1;
    CloseReadStream(&reader);
    if (writer.streamOpen && CloseWriteStream(&writer) != 0) result = -1;
  }
  n->file.Close();
  return result;
}

std::string Pixels(const std::string& path) {
  return orbtest::Shell("convert '" + path + "' -depth 8 rgb:- | md5sum");
}

long FsType(const std::string& folder) {
  struct statfs s {};
  return ::statfs(folder.c_str(), &s) == 0 ? static_cast<long>(s.f_type) : -1;
}

struct Kind {
  const char* what;
  uint16_t kind;
  int32_t width, height;
};
const Kind kKinds[] = {
    {"colour", IK_RGB, 3001, 2003},
    {"grey", IK_GREY, 2049, 2411},
};

// A source as the program's own tools leave them (an uncompressed TIFF it reads itself), of
// ImageMagick's plasma.
void MakeSource(const Kind& k, const std::string& path, int seed) {
  const bool colour = k.kind == IK_RGB;
  const std::string pixels = orbtest::Shell("convert -size " + std::to_string(k.width) + "x" + std::to_string(k.height) +
                                            " -seed " + std::to_string(seed) + " plasma: -depth 8 " +
                                            (colour ? "rgb:-" : "-colorspace Gray gray:-"));
  ASSERT_EQ(pixels.size(), static_cast<size_t>(k.width) * k.height * (colour ? 3 : 1));
  ImageState* img = streams_test::MakeImage(k.kind, k.width, k.height);
  img->file.Adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  ASSERT_GE(img->file.fd(), 0);
  LineWriter w(img);
  ASSERT_EQ(StartImageOutput(&w), 0);
  ASSERT_EQ(OpenWriteStream(&w), 0);
  ASSERT_EQ(WriteLines(&w, reinterpret_cast<const uint8_t*>(pixels.data()), static_cast<int64_t>(pixels.size())), 0);
  ASSERT_EQ(CloseWriteStream(&w), 0);
  img->file.Close();
  orb::FreeImageChain(img);
}

enum class Where { SameFolder, KernelRefuses, AcrossFileSystems };

class CopyLineRunTest : public ::testing::TestWithParam<Where> {};

TEST_P(CopyLineRunTest, TheCopyHoldsTheSourcesPixels) {
  HostScope host;
  TempDir dir;
  const Where where = GetParam();
  // The source of the copy across file systems lies in shared memory.
  const std::string srcFolder = where == Where::AcrossFileSystems ? "/dev/shm" : dir.path();
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.what);
    const std::string src = srcFolder + "/copysrc" + std::to_string(::getpid()) + ".tif";
    const std::string out = dir.File("copy.tif");
    MakeSource(k, src, static_cast<int>(k.kind));
    ImageState* img = Open(src);
    ASSERT_EQ(img->sourceForm, SF_OWN_TIFF) << "the program reads this source itself";
    orb::RefuseKernelCopies(where == Where::KernelRefuses);
    const uint64_t before = orb::KernelCopiedBytes();
    const uint64_t callsBefore = orb::KernelCopyCalls();
    EXPECT_EQ(Copy(img, out), 0);
    orb::RefuseKernelCopies(false);
    const uint64_t inKernel = orb::KernelCopiedBytes() - before;
    const uint64_t calls = orb::KernelCopyCalls() - callsBefore;
    const uint64_t bytes = static_cast<uint64_t>(img->storedLineWidth) * static_cast<uint64_t>(img->height);
    if (where == Where::SameFolder) {
      // All but what the read stream held already (its first block) and the rows of the
      // strips they leave part-filled went inside the kernel.
      EXPECT_GE(inKernel + (size_t{1} << 20), bytes);
      EXPECT_GT(bytes, size_t{4} << 20);
      // The strips (a quarter of a megabyte each, dozens of them) follow one another in
      // both files, so they go in one copy: a call up to the target's next whole megabyte
      // and one for the rest, not a call a strip, each ending inside a page.
      EXPECT_GE(calls, 1u);
      EXPECT_LE(calls, 2u);
    } else if (where == Where::KernelRefuses || FsType(srcFolder) != FsType(dir.path())) {
      EXPECT_EQ(inKernel, 0u);
    }
    EXPECT_EQ(orbtest::Shell("identify -format '%wx%h' '" + out + "'"),
              std::to_string(k.width) + "x" + std::to_string(k.height));
    EXPECT_EQ(Pixels(out), Pixels(src));
    orb::FreeImageChain(img);
    ::unlink(src.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CopyLineRunTest,
                         ::testing::Values(Where::SameFolder, Where::KernelRefuses, Where::AcrossFileSystems));

// A disk that fills during the copy: the copy fails (never a short file passed off as whole),
// and the owner, which wrote beside its target, leaves the old file as it was.
TEST(CopyLineRun, AFullDiskFailsTheCopyAndTheOldFileStays) {
  HostScope host;
  TempDir dir;
  const std::string src = dir.File("big.tif");
  MakeSource(Kind{"colour", IK_RGB, 2001, 1501}, src, 5);
  const std::string target = dir.File("target.tif");
  ASSERT_EQ(orbtest::ShellExit("convert -size 31x17 xc:red -compress none '" + target + "'"), 0);
  const std::string old = Pixels(target);
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "through the buffer" : "inside the kernel");
    ImageState* img = Open(src);
    std::string temp;
    const int fd = orb::rw::CreateBeside(target, &temp);
    ASSERT_GE(fd, 0);
    ::close(fd);
    orb::RefuseKernelCopies(refuse);
    int result = 0;
    {
      FileSizeLimit limit(3 * 1024 * 1024);  // a third of the image
      result = Copy(img, temp);
    }
    orb::RefuseKernelCopies(false);
    EXPECT_NE(result, 0);
    if (result == 0) ASSERT_TRUE(orb::rw::CommitBeside(temp, target));
    else ::unlink(temp.c_str());
    EXPECT_EQ(Pixels(target), old);
    orb::FreeImageChain(img);
  }
}

}  // namespace
