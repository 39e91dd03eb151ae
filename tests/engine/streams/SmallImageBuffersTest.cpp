// What a stream holds in memory is bounded by its image as well as by its band: a page of
// a few lines takes buffers of those lines (a batch of thousands of small pages cleared
// and gave back megabytes for each), and a tall image still goes through buffers of a
// band's size. The sizes are the streams' own figures, compared with the image's lines
// counted here; every file written is read back by ImageMagick.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/LineWriter.h"
#include "engine/ReadWrite/ScanOutput.h"
#include "tests/common/ProcessUtil.h"
#include "tests/engine/streams/StreamTestUtil.h"

using streams_test::AllLines;
using streams_test::EncodeFile;
using streams_test::HostScope;
using streams_test::Line;
using streams_test::MakeImage;
using streams_test::OwnedImage;
using streams_test::Probe;
using streams_test::TempDir;

namespace {

struct Page {
  const char* name;
  uint16_t kind;
  int32_t width, height;
  size_t fileLineBytes;  // a line as the TIFF stores it: 8 pixels a byte, 2, or 1 a sample
  size_t userLineBytes;  // a line as the streams hand it over: one byte a sample, even width at 16 colours
};
const Page kPages[] = {
    {"colour", IK_RGB, 7, 5, 21, 21},        {"grey", IK_GREY, 9, 3, 9, 9},
    {"palette256", IK_PALETTE256, 11, 5, 11, 11}, {"palette16", IK_PALETTE16, 5, 7, 3, 6},
    {"bilevel", IK_BW, 13, 3, 2, 13},
};

// The test image's pixels as ImageMagick gives them: "rgb" through the palette for the
// palette kinds, the samples themselves otherwise.
std::string Expected(const ImageState& img, std::string* map) {
  const bool palette = img.kind == IK_PALETTE256 || img.kind == IK_PALETTE16;
  *map = img.kind == IK_GREY || img.kind == IK_BW ? "gray" : "rgb";
  std::string want;
  for (int32_t y = 0; y < img.height; ++y) {
    const std::vector<uint8_t> line = Line(img, y);
    for (int32_t x = 0; x < img.width; ++x) {
      if (!palette) {
        const int n = img.kind == IK_RGB ? 3 : 1;
        for (int c = 0; c < n; ++c) want += static_cast<char>(line[static_cast<size_t>(x * n + c)]);
        continue;
      }
      const PaletteEntry& e = img.palette[line[static_cast<size_t>(x)]];
      want += {static_cast<char>(e.red), static_cast<char>(e.green), static_cast<char>(e.blue)};
    }
  }
  return want;
}

// Writes the test image through a write stream into `path`; the stream's buffer size.
size_t WriteThroughStream(ImageState* img, const std::string& path) {
  img->file.Adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666));
  LineWriter w(img);
  EXPECT_EQ(StartImageOutput(&w), 0);
  EXPECT_EQ(OpenWriteStream(&w), 0);
  const size_t size = w.bufferA.size();
  EXPECT_EQ(w.bufferB.size(), size);
  const std::vector<uint8_t> lines = AllLines(*img);
  EXPECT_EQ(WriteLines(&w, lines.data(), static_cast<int64_t>(lines.size())), 0);
  EXPECT_EQ(CloseWriteStream(&w), 0) << w.lastError;
  img->file.Close();
  return size;
}

// Reads every line of `img` through a stream opened line after line.
std::vector<uint8_t> ReadThroughStream(LineReader& r) {
  const ImageState& img = *r.image;
  std::vector<uint8_t> got(static_cast<size_t>(img.storedLineWidth) * static_cast<size_t>(img.height));
  for (int32_t y = 0; y < img.height; ++y)
    EXPECT_EQ(ReadLines(&r, got.data() + static_cast<size_t>(y) * static_cast<size_t>(img.storedLineWidth),
                        kReadSequential, y),
              1);
  return got;
}

TEST(SmallImageBuffers, EveryKindAtAnOddWidthTakesBuffersOfItsOwnLinesOnly) {
  HostScope host;
  TempDir dir;
  orb::SetTempFilesFolder(dir.path());
  for (const Page& p : kPages) {
    SCOPED_TRACE(p.name);
    const OwnedImage owned(MakeImage(p.kind, p.width, p.height));
    ImageState* img = owned.get();
    const size_t rows = static_cast<size_t>(p.height);

    // Written: both buffers hold the page's lines, as the file stores them.
    const std::string path = dir.File(std::string(p.name) + ".tif");
    EXPECT_EQ(WriteThroughStream(img, path), rows * p.fileLineBytes);
    std::string map;
    const std::string want = Expected(*img, &map);
    EXPECT_EQ(orbtest::Samples(path, map), want);

    // Read back as the program reads its own TIFF: a block of the page's stored lines.
    img->sourcePath = path;
    img->sourceForm = SF_OWN_TIFF;
    {
      LineReader r(img);
      ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
      EXPECT_EQ(r.block.size(), rows * p.fileLineBytes);
      EXPECT_EQ(ReadThroughStream(r), AllLines(*img));
      CloseReadStream(&r);
    }

    // Decoded by the library: the hand-over of one byte a sample and the block of the raw
    // image file hold the page's lines.
    const std::string png = dir.File(std::string(p.name) + ".png");
    ASSERT_EQ(EncodeFile(png, OF_PNG, *img), IM_OK);
    const OwnedImage decoded(Probe(png));
    {
      LineReader r(decoded.get());
      ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
      ASSERT_NE(r.blocks, nullptr);
      EXPECT_EQ(r.blocks->buffer[0].size(), rows * p.userLineBytes);
      EXPECT_EQ(r.blocks->buffer[1].size(), rows * p.userLineBytes);
      EXPECT_EQ(r.linesPerBlock, p.height);
      EXPECT_EQ(ReadThroughStream(r), AllLines(*img));
      CloseReadStream(&r);
    }

    // A scan's output: band buffers of the page's lines.
    img->outputFormat = OF_TIFF;
    img->sourcePath = dir.File(std::string(p.name) + "-scan.tif");
    LineWriter w(img);
    ASSERT_EQ(OpenScanOutput(&w), 0) << w.lastError;
    EXPECT_EQ(w.bandCapacity, p.height);
    EXPECT_EQ(w.bufferA.size(), rows * p.userLineBytes);
    const std::vector<uint8_t> lines = AllLines(*img);
    ASSERT_EQ(WriteScanLines(&w, lines.data(), static_cast<int64_t>(lines.size())), 0);
    ASSERT_EQ(CloseScanOutput(&w), 0) << w.lastError;
    EXPECT_EQ(orbtest::Samples(img->sourcePath, map), want);
  }
  orb::SetTempFilesFolder("");
}

// A tall image still streams through buffers of a band: 1 MB to write, 256 KB to read,
// whole lines each, and every line arrives.
TEST(SmallImageBuffers, ATallImageStillGoesThroughBuffersOfABand) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_GREY, 3, 400001));
  ImageState* img = owned.get();
  const std::string path = dir.File("tall.tif");
  EXPECT_EQ(WriteThroughStream(img, path), size_t{1048575});  // 349525 lines of 3 bytes
  // Taller than ImageMagick takes: tiffinfo reads it back.
  EXPECT_NE(orbtest::Shell("tiffinfo '" + path + "' 2>&1").find("Image Width: 3 Image Length: 400001"),
            std::string::npos);
  img->sourcePath = path;
  img->sourceForm = SF_OWN_TIFF;
  LineReader r(img);
  ASSERT_EQ(OpenReadStream(&r, kReadSequential), kReadOpenOk);
  EXPECT_EQ(r.block.size(), size_t{262143});  // 87381 lines of 3 bytes
  EXPECT_TRUE(ReadThroughStream(r) == AllLines(*img));
  CloseReadStream(&r);
}

}  // namespace
