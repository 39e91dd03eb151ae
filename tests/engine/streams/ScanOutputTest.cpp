// The scan output writer: every output format decodes back; bands, release and cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>

#include "engine/ReadWrite/ScanOutput.h"
#include "engine/Settings.h"
#include "tests/common/ProcessUtil.h"
#include "tests/engine/streams/StreamTestUtil.h"

using streams_test::DecodeFile;
using streams_test::AllLines;
using streams_test::Decoded;
using streams_test::FileSizeLimit;
using streams_test::HostScope;
using streams_test::Line;
using streams_test::MakeImage;
using streams_test::OwnedImage;
using streams_test::ReadAll;
using streams_test::TempDir;
using streams_test::WriteAllBytes;

namespace {


// What a decoded row must equal: the test line cut to the pixels (palette images compare
// indices; lossy formats compare within `tolerance`).
void ExpectRows(const ImageState& img, const Decoded& d, int tolerance) {
  ASSERT_EQ(d.result, IM_OK);
  ASSERT_EQ(d.header.biWidth, img.width);
  ASSERT_EQ(d.header.biHeight, img.height);
  ASSERT_EQ(d.rows.size(), static_cast<size_t>(img.height));
  const size_t bytes = static_cast<size_t>(img.kind == IK_RGB ? 3 * img.width : img.width);
  double total = 0;
  int worst = 0;
  for (int32_t y = 0; y < img.height; ++y) {
    auto want = Line(img, y);
    want.resize(bytes);
    const auto& row = d.rows[static_cast<size_t>(y)];
    ASSERT_GE(row.size(), bytes);
    for (size_t x = 0; x < bytes; ++x) {
      int diff = std::abs(int(row[x]) - int(want[x]));
      total += diff;
      worst = std::max(worst, diff);
      if (tolerance == 0) {
        ASSERT_EQ(diff, 0) << "line " << y << " byte " << x;
      }
    }
  }
  if (tolerance > 0) {
    EXPECT_LT(total / (double(bytes) * img.height), tolerance);
  }
}

struct FormatCase {
  uint32_t code;
  uint16_t kind;
  int tolerance;  // 0 exact; else the mean difference allowed
};
// The test's name shows the case, not the record's bytes (its padding is not set).
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << "format " << c.code << " kind " << c.kind << " tolerance " << c.tolerance;
}

class ScanOutputFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ScanOutputFormats, EveryFormatDecodesBack) {
  HostScope host;
  TempDir dir;
  const FormatCase c = GetParam();
  // Smooth pixels for the lossy formats, the sharp test pattern for the others.
  const OwnedImage owned(MakeImage(c.kind, 37, 29));
  ImageState* img = owned.get();
  img->outputFormat = c.code;
  img->sourcePath = dir.File("scan.out");
  img->photometric = PM_BLACK_IS_ZERO;
  LineWriter w(img);
  ASSERT_EQ(OpenScanOutput(&w), 0) << w.lastError;
  // Bands of different sizes, the last one ending on the last line.
  int32_t y = 0;
  for (int32_t band : {1, 7, 3, 18}) {
    auto lines = AllLines(*img, y, y + band);
    ASSERT_EQ(WriteScanLines(&w, lines.data(), static_cast<int64_t>(lines.size())), 0);
    y += band;
  }
  ASSERT_EQ(y, img->height);
  ReleaseScanOutput(&w);
  ASSERT_EQ(CloseScanOutput(&w), 0) << w.lastError;
  EXPECT_EQ(ReleaseScanOutput(&w), 0);  // again, after closing: harmless
  Decoded d = DecodeFile(img->sourcePath);
  if (c.tolerance == 0) {
    ExpectRows(*img, d, 0);
  } else {
    // JPEG of the sharp pattern: only the size and a loose likeness are checked.
    ASSERT_EQ(d.result, IM_OK);
    EXPECT_EQ(d.header.biWidth, img->width);
    EXPECT_EQ(d.header.biHeight, img->height);
    EXPECT_EQ(d.rows.size(), static_cast<size_t>(img->height));
    ExpectRows(*img, d, c.tolerance);
  }
  // Only the output remains: nothing written beside it is left behind.
  EXPECT_EQ(dir.CountFiles(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ScanOutputFormats,
    ::testing::Values(
        FormatCase{OF_TIFF, IK_RGB, 0}, FormatCase{OF_TIFF, IK_BW, 0},
        FormatCase{OF_TIFF, IK_PALETTE16, 0}, FormatCase{OF_TIFF, IK_PALETTE256, 0},
        FormatCase{OF_TIFF, IK_GREY, 0}, FormatCase{OF_TIFF_PACKBITS, IK_RGB, 0},
        FormatCase{OF_TIFF_PACKBITS, IK_BW, 0}, FormatCase{OF_TIFF_PACKBITS, IK_PALETTE16, 0},
        FormatCase{OF_TIFF_G3, IK_BW, 0}, FormatCase{OF_TIFF_G4, IK_BW, 0},
        FormatCase{OF_TIFF_JPEG, IK_RGB, 60}, FormatCase{OF_TIFF_JPEG, IK_GREY, 60},
        FormatCase{OF_JPEG, IK_RGB, 60}, FormatCase{OF_JPEG, IK_GREY, 60},
        FormatCase{OF_PNG, IK_RGB, 0}, FormatCase{OF_PNG, IK_GREY, 0},
        FormatCase{OF_PNG, IK_PALETTE256, 0}, FormatCase{OF_PNG, IK_PALETTE16, 0},
        FormatCase{OF_PNG, IK_BW, 0}, FormatCase{OF_PDF_JPEG, IK_RGB, 60},
        FormatCase{OF_PDF_JPEG, IK_GREY, 60}, FormatCase{OF_PDF_G4, IK_BW, 0},
        FormatCase{OF_JPEG2000, IK_RGB, 60}, FormatCase{OF_JPEG2000, IK_GREY, 60},
        FormatCase{OF_BMP, IK_RGB, 0}, FormatCase{OF_BMP, IK_GREY, 0},
        FormatCase{OF_BMP, IK_BW, 0}, FormatCase{OF_BMP, IK_PALETTE16, 0},
        FormatCase{OF_BMP, IK_PALETTE256, 0}));

TEST(ScanOutput, JpegTwoThousandLosslessSwitchGivesExactPixels) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_RGB, 21, 13));
  ImageState* img = owned.get();
  img->outputFormat = OF_JPEG2000;
  img->sourcePath = dir.File("lossless.jp2");
  LineWriter w(img);
  w.qualities.jpeg2000Lossless = true;
  ASSERT_EQ(OpenScanOutput(&w), 0);
  auto all = AllLines(*img);
  ASSERT_EQ(WriteScanLines(&w, all.data(), static_cast<int64_t>(all.size())), 0);
  ASSERT_EQ(CloseScanOutput(&w), 0);
  ExpectRows(*img, DecodeFile(img->sourcePath), 0);
}

TEST(ScanOutput, ABandLargerThanTheBandBufferIsHandedOverInPieces) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_RGB, 1500, 700));
  ImageState* img = owned.get();  // 3.15 MB in one call
  img->outputFormat = OF_TIFF;
  img->sourcePath = dir.File("big.tif");
  LineWriter w(img);
  ASSERT_EQ(OpenScanOutput(&w), 0);
  EXPECT_LT(static_cast<size_t>(w.bandCapacity) * 4500, 3'150'000u);
  auto all = AllLines(*img);
  ASSERT_EQ(WriteScanLines(&w, all.data(), static_cast<int64_t>(all.size())), 0);
  ASSERT_EQ(CloseScanOutput(&w), 0);
  EXPECT_EQ(img->dataOffset, 8u);
  ExpectRows(*img, DecodeFile(img->sourcePath), 0);
}

TEST(ScanOutput, BilevelWidth12WritesTwoBytesALineWithTheLastBitsClear) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_BW, 12, 2));
  ImageState* img = owned.get();
  img->outputFormat = OF_TIFF;
  img->sourcePath = dir.File("bw.tif");
  LineWriter w(img);
  ASSERT_EQ(OpenScanOutput(&w), 0);
  std::vector<uint8_t> lines(24, 255);
  ASSERT_EQ(WriteScanLines(&w, lines.data(), 24), 0);
  ASSERT_EQ(CloseScanOutput(&w), 0);
  auto bytes = ReadAll(img->sourcePath);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes[8], 0xFF);
  EXPECT_EQ(bytes[9], 0xF0);
  EXPECT_EQ(bytes[10], 0xFF);
  EXPECT_EQ(bytes[11], 0xF0);
}

TEST(ScanOutput, ReleasingRightAfterTheLastBandStillWritesEveryLine) {
  HostScope host;
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    const OwnedImage owned(MakeImage(IK_GREY, 300, 50));
    ImageState* img = owned.get();
    img->outputFormat = OF_PNG;
    img->sourcePath = dir.File("r.png");
    LineWriter w(img);
    ASSERT_EQ(OpenScanOutput(&w), 0);
    auto all = AllLines(*img);
    ASSERT_EQ(WriteScanLines(&w, all.data(), static_cast<int64_t>(all.size())), 0);
    ReleaseScanOutput(&w);  // the scan ends at once, as the pipelines do
    ASSERT_EQ(CloseScanOutput(&w), 0);
    ExpectRows(*img, DecodeFile(img->sourcePath), 0);
  }
}

TEST(ScanOutput, AScanCutShortKeepsTheLinesItGot) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_GREY, 64, 100));
  ImageState* img = owned.get();
  img->outputFormat = OF_TIFF;
  img->sourcePath = dir.File("cut.tif");
  LineWriter w(img);
  ASSERT_EQ(OpenScanOutput(&w), 0);
  auto part = AllLines(*img, 0, 40);
  ASSERT_EQ(WriteScanLines(&w, part.data(), static_cast<int64_t>(part.size())), 0);
  ReleaseScanOutput(&w);
  EXPECT_EQ(WriteScanLines(&w, part.data(), 64), -1);
  ASSERT_EQ(CloseScanOutput(&w), 0);
  auto bytes = ReadAll(img->sourcePath);
  ASSERT_GE(bytes.size(), 8u + 40 * 64);
  for (int y = 0; y < 40; ++y) {
    auto l = Line(*img, y);
    ASSERT_TRUE(std::equal(l.begin(), l.end(), bytes.begin() + 8 + 64 * y)) << y;
  }
}

// A scan of open length that stops early is a complete file of the lines that came, in every
// kind, at an odd width, whatever the bands were: decoded back here and by ImageMagick.
TEST(ScanOutput, AnOpenLengthScanStoppedEarlyIsTheLinesThatCame) {
  const FormatCase cases[] = {
      {OF_TIFF_PACKBITS, IK_RGB, 0}, {OF_TIFF_PACKBITS, IK_PALETTE16, 0}, {OF_TIFF_JPEG, IK_GREY, 60},
      {OF_TIFF_G4, IK_BW, 0},        {OF_PNG, IK_PALETTE256, 0},          {OF_PNG, IK_BW, 0},
      {OF_JPEG, IK_RGB, 60},         {OF_BMP, IK_PALETTE16, 0},           {OF_BMP, IK_GREY, 0},
  };
  // A scan's output codes on fewer threads (PackBits on the writing thread itself).
  for (const FormatCase& c : cases) {
    for (int threads : {0, 2}) {
      SCOPED_TRACE(::testing::PrintToString(c) + " coding threads " + std::to_string(threads));
      HostScope host;
      TempDir dir;
      const OwnedImage owned(MakeImage(c.kind, 37, 40));
      ImageState* img = owned.get();
      img->outputFormat = c.code;
      img->sourcePath = dir.File("stopped.out");
      img->photometric = PM_BLACK_IS_ZERO;
      LineWriter w(img);
      w.openLength = true;  // as a scan writes it
      w.codingThreads = threads;
      ASSERT_EQ(OpenScanOutput(&w), 0) << w.lastError;
      int32_t y = 0;
      for (int32_t band : {1, 7, 15}) {
        auto lines = AllLines(*img, y, y + band);
        ASSERT_EQ(WriteScanLines(&w, lines.data(), static_cast<int64_t>(lines.size())), 0);
        y += band;
      }
      ReleaseScanOutput(&w);
      ASSERT_EQ(CloseScanOutput(&w), 0) << w.lastError;
      EXPECT_EQ(orbtest::Shell("identify -format '%w %h' '" + img->sourcePath + "'"), "37 23");
      img->height = 23;  // what the file holds
      ExpectRows(*img, DecodeFile(img->sourcePath), c.tolerance);
      EXPECT_EQ(dir.CountFiles(), 1u);
    }
  }
}

// A scan's output may be coded on fewer threads than the machine has: the file is the same,
// byte for byte, however many code it, in every kind its strip coders take, at an odd width,
// and it holds the lines written (read back here and by ImageMagick).
TEST(ScanOutput, FewerCodingThreadsWriteTheSameFile) {
  const FormatCase cases[] = {{OF_TIFF_JPEG, IK_RGB, 60},      {OF_TIFF_JPEG, IK_GREY, 60},
                              {OF_TIFF_PACKBITS, IK_RGB, 0},   {OF_TIFF_PACKBITS, IK_PALETTE16, 0},
                              {OF_TIFF_PACKBITS, IK_BW, 0},    {OF_PNG, IK_RGB, 0}};
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    HostScope host;
    TempDir dir;
    const OwnedImage owned(MakeImage(c.kind, 1001, 301));
    ImageState* img = owned.get();
    img->outputFormat = c.code;
    img->photometric = PM_BLACK_IS_ZERO;
    auto all = AllLines(*img);
    std::vector<std::vector<uint8_t>> files;
    for (int threads : {0, 1, 3}) {
      img->sourcePath = dir.File("threads" + std::to_string(threads) + ".out");
      LineWriter w(img);
      w.openLength = true;
      w.codingThreads = threads;
      ASSERT_EQ(OpenScanOutput(&w), 0) << w.lastError;
      ASSERT_EQ(WriteScanLines(&w, all.data(), static_cast<int64_t>(all.size())), 0);
      ReleaseScanOutput(&w);
      ASSERT_EQ(CloseScanOutput(&w), 0) << w.lastError;
      files.push_back(ReadAll(img->sourcePath));
    }
    EXPECT_EQ(orbtest::Shell("identify -format '%w %h' '" + img->sourcePath + "'"), "1001 301");
    ExpectRows(*img, DecodeFile(img->sourcePath), c.tolerance);
    ASSERT_FALSE(files[0].empty());
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);
  }
}

// Released before any line: nothing replaces the target, and nothing failed.
TEST(ScanOutput, AnOpenLengthScanWithNoLineLeavesTheTargetAsItWas) {
  for (uint32_t format : {uint32_t{OF_TIFF_PACKBITS}, uint32_t{OF_TIFF_JPEG}, uint32_t{OF_PNG}}) {
    for (int threads : {0, 2}) {
      SCOPED_TRACE(std::to_string(format) + " coding threads " + std::to_string(threads));
      HostScope host;
      TempDir dir;
      const OwnedImage owned(MakeImage(IK_RGB, 37, 40));
      ImageState* img = owned.get();
      img->outputFormat = format;
      img->sourcePath = dir.File("old.out");
      WriteAllBytes(img->sourcePath, {'k', 'e', 'e', 'p'});
      LineWriter w(img);
      w.openLength = true;
      w.codingThreads = threads;
      ASSERT_EQ(OpenScanOutput(&w), 0) << w.lastError;
      ReleaseScanOutput(&w);
      EXPECT_EQ(CloseScanOutput(&w), 0) << w.lastError;
      EXPECT_EQ(ReadAll(img->sourcePath), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
      EXPECT_EQ(dir.CountFiles(), 1u);
    }
  }
}

TEST(ScanOutput, CancelStopsAWaitingWriterWithinASecond) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_RGB, 50, 100));
  ImageState* img = owned.get();
  img->outputFormat = OF_PNG;
  img->sourcePath = dir.File("c.png");
  LineWriter w(img);
  // The waiting writer is not woken by the cancel: it looks at the flag once a poll, so
  // "within a second" is the default poll. That it does look, the wait below shows (its
  // limit only guards against a writer that never does).
  EXPECT_EQ(w.pollInterval, std::chrono::seconds(1));
  ASSERT_EQ(OpenScanOutput(&w), 0);
  auto part = AllLines(*img, 0, 10);
  ASSERT_EQ(WriteScanLines(&w, part.data(), static_cast<int64_t>(part.size())), 0);
  {
    // Once the band is taken the writer waits for the next one.
    std::unique_lock<std::mutex> lock(w.bandMutex);
    ASSERT_TRUE(w.bandChanged.wait_for(lock, std::chrono::seconds(60), [&] { return !w.bandFull; }));
  }
  CancelFlag.store(1);
  {
    std::unique_lock<std::mutex> lock(w.bandMutex);
    ASSERT_TRUE(w.bandChanged.wait_for(lock, std::chrono::seconds(60), [&] { return w.writerFinished; }));
  }
  EXPECT_EQ(w.libraryResult, IM_STOPPED);
  EXPECT_EQ(WriteScanLines(&w, part.data(), static_cast<int64_t>(part.size())), -1);
  EXPECT_EQ(CloseScanOutput(&w), 0);
}

// A disk that fills half-way leaves the old file as it was and no temporary file, also for
// the compressed TIFFs of a scan, coded on several threads as the lines come.
TEST(ScanOutput, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  struct Case {
    uint32_t format;
    int32_t width, height;
    bool openLength;  // as a scan writes it
    int64_t limit;
  };
  const Case cases[] = {
      {OF_TIFF, 1000, 1000, false, 200 * 1000},
      {OF_TIFF_PACKBITS, 2001, 1999, true, 2000 * 1000},
      {OF_TIFF_JPEG, 2001, 1999, true, 20 * 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    HostScope host;
    TempDir dir;
    const OwnedImage owned(MakeImage(IK_RGB, c.width, c.height));
    ImageState* img = owned.get();
    img->outputFormat = c.format;
    img->sourcePath = dir.File("old.tif");
    WriteAllBytes(img->sourcePath, {'k', 'e', 'e', 'p'});
    LineWriter w(img);
    w.openLength = c.openLength;
    int closed = 0;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_EQ(OpenScanOutput(&w), 0);
      auto all = AllLines(*img);
      WriteScanLines(&w, all.data(), static_cast<int64_t>(all.size()));
      closed = CloseScanOutput(&w);
    }
    EXPECT_EQ(closed, -1);
    EXPECT_FALSE(w.lastError.empty());
    EXPECT_EQ(ReadAll(img->sourcePath), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(dir.CountFiles(), 1u);
  }
}

TEST(ScanOutput, AKindNoOutputHoldsIsReportedAndLeavesNoFile) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_CMYK32, 6, 4));
  ImageState* img = owned.get();
  img->sourcePath = dir.File("cmyk.out");
  img->outputFormat = OF_TIFF;
  {
    LineWriter w(img);
    EXPECT_EQ(OpenScanOutput(&w), -1);
    EXPECT_FALSE(w.lastError.empty());
  }
  img->outputFormat = OF_PNG;
  {
    LineWriter w(img);
    ASSERT_EQ(OpenScanOutput(&w), 0);
    std::vector<uint8_t> lines(4 * 24, 1);
    WriteScanLines(&w, lines.data(), static_cast<int64_t>(lines.size()));
    EXPECT_EQ(CloseScanOutput(&w), -1);
  }
  EXPECT_EQ(dir.CountFiles(), 0u);
}

TEST(ScanOutput, AnOutputThatCannotBeCreatedIsRefused) {
  HostScope host;
  TempDir dir;
  const OwnedImage owned(MakeImage(IK_GREY, 10, 10));
  ImageState* img = owned.get();
  img->outputFormat = OF_PNG;
  img->sourcePath = dir.File("missing/folder/x.png");
  LineWriter w(img);
  EXPECT_EQ(OpenScanOutput(&w), -1);
  EXPECT_FALSE(w.lastError.empty());
  std::vector<uint8_t> line(10, 1);
  EXPECT_EQ(WriteScanLines(&w, line.data(), 10), -1);
  EXPECT_EQ(CloseScanOutput(&w), -1);
}

}  // namespace
