// The version writer: a new version's file is written from the description the version
// ends with (a palette set after the record was made is the file's palette), a version not
// kept leaves neither record nor file, and a save's standalone record is handed over. The
// files are judged by ImageMagick.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "engine/ReadWrite/VersionWriter.h"
#include "tests/common/ProcessUtil.h"
#include "tests/engine/streams/StreamTestUtil.h"

using streams_test::HostScope;
using streams_test::MakeImage;
using streams_test::TempDir;

namespace {

struct Case {
  ImageKind kind;
  int32_t width;
  int32_t height;
};

// Every kind a version is written in, at odd widths.
const Case kCases[] = {{IK_RGB, 13, 5}, {IK_PALETTE256, 11, 4}, {IK_PALETTE16, 9, 3}, {IK_GREY, 7, 6}, {IK_BW, 21, 5}};

// The colour a palette index stands for in the version's palette: the inverse of
// MakeImage's, so a header written from the copied palette shows.
PaletteEntry NewColour(int i) {
  return PaletteEntry{static_cast<uint16_t>(255 - i), static_cast<uint16_t>((i * 53) & 0xFF),
                      static_cast<uint16_t>((i * 17 + 40) & 0xFF)};
}

// One byte a sample, as the streams take it: a value per pixel that every kind can hold.
uint8_t Value(ImageKind kind, int32_t x, int32_t y) {
  switch (kind) {
    case IK_BW: return (x + y) % 3 == 0 ? 0 : 255;
    case IK_PALETTE16: return static_cast<uint8_t>((x * 5 + y) & 0x0F);
    default: return static_cast<uint8_t>(x * 11 + y * 7);
  }
}

// The RGB samples ImageMagick should read, worked out from the pixels and the new palette.
std::string Expected(const Case& c) {
  std::string out;
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      const uint8_t v = Value(c.kind, x, y);
      if (c.kind == IK_PALETTE256 || c.kind == IK_PALETTE16) {
        const PaletteEntry e = NewColour(v);
        out += static_cast<char>(e.red), out += static_cast<char>(e.green), out += static_cast<char>(e.blue);
      } else if (c.kind == IK_RGB) {
        for (int s = 0; s < 3; ++s) out += static_cast<char>(static_cast<uint8_t>(v + s * 40));
      } else {
        out.append(3, static_cast<char>(v));
      }
    }
  }
  return out;
}

std::vector<uint8_t> LineOf(const ImageState& n, const Case& c, int32_t y) {
  std::vector<uint8_t> line(static_cast<size_t>(n.storedLineWidth), 0);
  for (int32_t x = 0; x < c.width; ++x) {
    const uint8_t v = Value(c.kind, x, y);
    if (c.kind == IK_RGB) {
      for (int s = 0; s < 3; ++s) line[static_cast<size_t>(3 * x + s)] = static_cast<uint8_t>(v + s * 40);
    } else {
      line[static_cast<size_t>(x)] = v;
    }
  }
  return line;
}

TEST(VersionWriter, TheFileHoldsTheDescriptionTheVersionEndsWith) {
  HostScope host;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    ImageState* source = MakeImage(c.kind, c.width + 4, c.height + 2);
    {
      orb::VersionWriter out(source, orb::VersionPlace::Chain, orb::VersionFile::OwnTiff, orb::TiffTexts{});
      ASSERT_TRUE(out.Describe(orb::VersionShape{c.kind, c.width, c.height}));
      ImageState& n = *out.Image();
      // Worked out after the record was made, as a palette conversion does.
      for (int i = 0; i < 256; ++i) n.palette[static_cast<size_t>(i)] = NewColour(i);
      n.palette2 = n.palette;
      ASSERT_EQ(out.Open(dir.path(), orb::VersionWriter::kItsOwnSize), orb::VersionOpen::Opened);
      for (int32_t y = 0; y < c.height; ++y) ASSERT_EQ(out.Write(LineOf(n, c, y).data(), 1), 0);
      // A line past the header's height is not written.
      EXPECT_EQ(out.Write(LineOf(n, c, 0).data(), 1), 0);
      EXPECT_EQ(out.Written(), c.height);
      ASSERT_TRUE(out.Keep(7));
      EXPECT_EQ(n.operationCode, 7u);
      EXPECT_EQ(source->next, &n);
      EXPECT_EQ(n.sourcePath, out.Path());
      EXPECT_EQ(orbtest::ImageSize(n.sourcePath), std::to_string(c.width) + " " + std::to_string(c.height));
      EXPECT_EQ(orbtest::Samples(n.sourcePath, "rgb"), Expected(c));
    }
    orb::FreeImageChain(source);
  }
}

// What a version's pixels are, written out by hand for the program's own TIFF: the depth
// and colour interpretation the kind stores with, the source's resolution, the palette the
// version was given.
orb::PixelDescription OwnDescription(const Case& c, int32_t dpi) {
  orb::PixelDescription d;
  d.kind = c.kind;
  d.width = c.width;
  d.height = c.height;
  const bool rgb = c.kind == IK_RGB;
  d.storedLineWidth = rgb ? 3 * c.width : c.kind == IK_PALETTE16 ? c.width + (c.width & 1) : c.width;
  d.bitsPerSample = 8;
  d.samplesPerPixel = rgb ? 3 : 1;
  d.bitsPerPixel = rgb ? 24 : 8;
  d.photometric = rgb                                                  ? PM_RGB
                  : c.kind == IK_PALETTE256 || c.kind == IK_PALETTE16 ? PM_PALETTE
                                                                       : PM_BLACK_IS_ZERO;
  d.rowOrder = 0;
  d.xDpi = d.yDpi = dpi;
  for (int i = 0; i < 256; ++i) d.palette[static_cast<size_t>(i)] = NewColour(i);
  return d;
}

TEST(VersionWriter, AVersionCarriesTheDescriptionItWasGivenAndAReReadClearsItWhole) {
  HostScope host;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    // A source unlike the version in everything but its resolution: another kind, size and
    // palette, its lines bottom up.
    ImageState* source = MakeImage(c.kind == IK_RGB ? IK_GREY : IK_RGB, c.width + 6, c.height + 1);
    source->xDpi = source->yDpi = 240;
    source->rowOrder = 1;
    const orb::PixelDescription want = OwnDescription(c, 240);
    ImageState* n = nullptr;
    {
      orb::VersionWriter out(source, orb::VersionPlace::Chain, orb::VersionFile::OwnTiff, orb::TiffTexts{});
      ASSERT_TRUE(out.Describe(orb::VersionShape{c.kind, c.width, c.height}));
      n = out.Image();
      n->palette = want.palette;
      ASSERT_EQ(out.Open(dir.path(), orb::VersionWriter::kItsOwnSize), orb::VersionOpen::Opened);
      for (int32_t y = 0; y < c.height; ++y) ASSERT_EQ(out.Write(LineOf(*n, c, y).data(), 1), 0);
      ASSERT_TRUE(out.Keep(3));
    }
    EXPECT_EQ(n->Description(), want);
    EXPECT_EQ(orbtest::Shell("identify -units PixelsPerInch -format '%x %y' '" + n->sourcePath + "'"), "240 240");
    // An outside editor changed the file: nothing of the old description survives, the
    // record's place and name do.
    const std::string path = n->sourcePath;
    orb::ClearForReread(*n);
    EXPECT_EQ(n->Description(), orb::PixelDescription{});
    EXPECT_EQ(n->sourcePath, path);
    EXPECT_EQ(n->prev, source);
    if (c.kind == IK_PALETTE256) {
      // Read afresh, the file gives back the description the version was made with.
      LineReader probe(n);
      ASSERT_EQ(ProbeImageFile(&probe, false), 0);
      EXPECT_EQ(n->Description(), want);
    }
    orb::FreeImageChain(source);
  }
}

TEST(VersionWriter, AVersionNotKeptLeavesNeitherRecordNorFile) {
  HostScope host;
  for (orb::VersionFile file : {orb::VersionFile::OwnTiff, orb::VersionFile::RawFile}) {
    TempDir dir;
    ImageState* source = MakeImage(IK_GREY, 9, 4);
    {
      orb::VersionWriter out(source, orb::VersionPlace::Chain, file, orb::TiffTexts{});
      ASSERT_TRUE(out.Describe(orb::VersionShape{IK_GREY, 9, 4}));
      ASSERT_EQ(out.Open(dir.path(), 0), orb::VersionOpen::Opened);
      EXPECT_EQ(dir.CountFiles(), 1u);
      std::vector<uint8_t> line(9, 128);
      ASSERT_EQ(out.Write(line.data(), 1), 0);
      // Three lines short: the version cannot stay.
      EXPECT_FALSE(out.Keep(1));
    }
    EXPECT_EQ(source->next, nullptr);
    EXPECT_EQ(dir.CountFiles(), 0u);
    orb::FreeImageChain(source);
  }
}

TEST(VersionWriter, AKindChangedAfterTheDescriptionSetsTheFormatAtOpen) {
  HostScope host;
  TempDir dir;
  ImageState* source = MakeImage(IK_GREY, 10, 3);
  {
    orb::VersionWriter out(source, orb::VersionPlace::Chain, orb::VersionFile::RawFile, orb::TiffTexts{});
    ASSERT_TRUE(out.Describe(orb::VersionShape{IK_GREY, 10, 3}));
    out.Image()->kind = IK_RGB;
    ASSERT_EQ(out.Open(dir.path(), orb::VersionWriter::kItsOwnSize), orb::VersionOpen::Opened);
    const ImageState& n = *out.Image();
    EXPECT_EQ(n.storedLineWidth, 30);
    EXPECT_EQ(n.outputFormat, static_cast<uint32_t>(OF_RAW_RGB_LE));
    EXPECT_EQ(n.sourceForm, SF_RAW_FILE);
    EXPECT_EQ(n.file.RawPath(), out.Path());
    std::vector<uint8_t> line(30, 200);
    for (int y = 0; y < 3; ++y) ASSERT_EQ(out.Write(line.data(), 1), 0);
    ASSERT_TRUE(out.Keep(0));
    EXPECT_EQ(orbtest::Samples(n.file.RawPath(), "rgb"), std::string(90, static_cast<char>(200)));
  }
  orb::FreeImageChain(source);
}

TEST(VersionWriter, ASavedRecordStandsAloneInItsOutputFormat) {
  HostScope host;
  TempDir dir;
  ImageState* source = MakeImage(IK_GREY, 11, 4);
  std::unique_ptr<ImageState> saved;
  {
    orb::VersionWriter out(source, orb::VersionPlace::Alone, orb::VersionFile::Encoded, orb::TiffTexts{});
    ASSERT_TRUE(out.DescribeAsSource());
    out.Image()->outputFormat = OF_PNG;
    ASSERT_EQ(out.Open(dir.path(), 0), orb::VersionOpen::Opened);
    std::vector<uint8_t> line(11);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 11; ++x) line[static_cast<size_t>(x)] = static_cast<uint8_t>(x * 20 + y);
      ASSERT_EQ(out.Write(line.data(), 1), 0);
    }
    ASSERT_TRUE(out.Keep(0));
    saved = out.Release();
  }
  ASSERT_TRUE(saved);
  EXPECT_EQ(orb::ImageChain::Of(saved.get()), nullptr);
  EXPECT_EQ(source->next, nullptr);
  std::string want;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 11; ++x) want += static_cast<char>(x * 20 + y);
  EXPECT_EQ(orbtest::Shell("identify -format '%m %w %h' '" + saved->sourcePath + "'"), "PNG 11 4");
  EXPECT_EQ(orbtest::Samples(saved->sourcePath, "gray"), want);
  orb::FreeImageChain(source);
}

}  // namespace
