// The program's own TIFF reader, the raw image file header and the image-file probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/ImageState.h"
#include "engine/ReadWrite/LineReader.h"
#include "engine/ReadWrite/RawImageHeader.h"
#include "engine/ReadWrite/TiffHeader.h"
#include "platform/Bytes.h"
#include "platform/imagemill/imagemill.h"
#include "engine/VersionViews.h"

namespace {

// ------------------------------------------------------------------ crafted TIFF files

struct Tag {
  uint16_t tag;
  // The type code decides how Build encodes each value: 3 as two bytes, 5 as numerator and
  // denominator of four bytes each, and every other type as four bytes.
  uint16_t type;
  std::vector<uint32_t> values;  // RATIONAL: numerator, denominator pairs
  uint32_t count = 0;            // 0: from values
};

// Assembles a TIFF file in memory in either byte order. Entries set through Set are encoded from
// their values, while entries set through SetRaw write their value field unchanged. The two
// overrides can point the header or the entry count past the real directory.
class TiffBuilder {
 public:
  // True writes an 'MM' (big-endian) file and false an 'II' (little-endian) one; every multi-byte
  // field follows that choice through Put16 and Put32.
  explicit TiffBuilder(bool big = false) : big_(big) {}
  TiffBuilder& Pixels(std::vector<uint8_t> p) {
    pixels_ = std::move(p);
    return *this;
  }
  TiffBuilder& Set(uint16_t tag, uint16_t type, std::vector<uint32_t> values, uint32_t count = 0) {
    // Removing first means the last call for a tag wins and the tag ends up in only one of the two
    // lists, which is what IsRaw relies on at build time.
    Remove(tag);
    tags_.push_back({tag, type, std::move(values), count});
    return *this;
  }
  // An entry whose value field is given as it is (an offset, for example).
  TiffBuilder& SetRaw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    // The single stored value is the field itself; count is written as given, so it can claim far
    // more data than the file holds.
    Remove(tag);
    raw_.push_back({tag, type, {field}, count});
    return *this;
  }
  TiffBuilder& Remove(uint16_t tag) {
    // Both lists are searched, and removing a tag that is not present changes nothing.
    std::erase_if(raw_, [tag](const Tag& t) { return t.tag == tag; });
    std::erase_if(tags_, [tag](const Tag& t) { return t.tag == tag; });
    return *this;
  }
  TiffBuilder& DirOffset(uint32_t v) {
    // Zero keeps the computed directory offset, because Build only uses the override when it is
    // non-zero.
    dirOverride_ = v;
    return *this;
  }
  TiffBuilder& EntryCount(uint16_t v) {
    // Zero keeps the real entry count; a larger count makes a reader look for entries beyond the
    // directory's end.
    countOverride_ = v;
    return *this;
  }

  // Header, pixels at byte 8, directory, then the values that do not fit.
  std::vector<uint8_t> Build() const {
    // A copy is made so Build stays const and can be called again; the raw entries are merged into
    // it.
    std::vector<Tag> tags = tags_;
    tags.insert(tags.end(), raw_.begin(), raw_.end());
    // Entries are sorted by ascending tag, the order a TIFF directory lists them in, whatever
    // order Set was called in.
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
    // The 8-byte header starts zeroed; the directory offset at byte 4 is only known once the
    // pixels are in.
    std::vector<uint8_t> f(8, 0);
    f[0] = f[1] = big_ ? 'M' : 'I';
    Put16(f, 2, 42);
    // Pixels start at byte 8, which is why Grey gives StripOffsets the value 8.
    Append(f, pixels_);
    // Pads to an even length so the directory starts on a word boundary.
    if (f.size() & 1) f.push_back(0);
    const uint32_t dir = static_cast<uint32_t>(f.size());
    Put32(f, 4, dirOverride_ ? dirOverride_ : dir);
    // Reserves the entry count, 12 bytes per entry and a zero next-directory offset. For Grey, 40
    // pixel bytes put the directory at 48, and 12 entries grow the file to 48 + 2 + 144 + 4 = 198
    // bytes.
    f.resize(dir + 2 + 12 * tags.size() + 4, 0);
    Put16(f, dir, countOverride_ ? countOverride_ : static_cast<uint16_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
      const Tag& t = tags[i];
      const size_t at = dir + 2 + 12 * i;
      // elem is the size of one value of the type, used only for the inline test below.
      const uint32_t elem = t.type == 3 ? 2 : t.type == 5 ? 8 : 4;
      // An explicit count wins; otherwise RATIONAL counts pairs, so {300, 1} gives a count of 1,
      // and other types count values.
      const uint32_t count = t.count ? t.count : (t.type == 5 ? static_cast<uint32_t>(t.values.size() / 2)
                                                              : static_cast<uint32_t>(t.values.size()));
      Put16(f, at, t.tag);
      Put16(f, at + 2, t.type);
      Put32(f, at + 4, count);
      // Raw entries skip encoding entirely; their value field goes in as given.
      if (IsRaw(t.tag)) {
        Put32(f, at + 8, t.values[0]);
        continue;
      }
      // Encodes the values in the file's byte order: two bytes per SHORT and four bytes for
      // anything else, including each half of a rational.
      std::vector<uint8_t> data;
      for (uint32_t v : t.values) {
        const size_t p = data.size();
        data.resize(p + (t.type == 3 ? 2 : 4));
        if (t.type == 3) Put16(data, p, static_cast<uint16_t>(v));
        else Put32(data, p, v);
      }
      // A value goes inline only if both the declared size and the encoded bytes fit in four
      // bytes. The product is taken in 64 bits so a huge count cannot wrap. One SHORT or two
      // SHORTs stay inline, while two LONGs (8 bytes) or any rational are appended.
      if (static_cast<uint64_t>(elem) * count <= 4 && data.size() <= 4) {
        // Inline values are left-justified in the four-byte field, and the rest is zero-filled.
        data.resize(4, 0);
        std::memcpy(&f[at + 8], data.data(), 4);
      } else {
        // Appended data goes after everything written so far, on an even offset, and the entry's
        // field holds that offset.
        if (f.size() & 1) f.push_back(0);
        Put32(f, at + 8, static_cast<uint32_t>(f.size()));
        Append(f, data);
      }
    }
    return f;
  }

 private:
  void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) const {
    big_ ? orb::PutU16BE(&f[at], v) : orb::PutU16LE(&f[at], v);
  }
  void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) const {
    big_ ? orb::PutU32BE(&f[at], v) : orb::PutU32LE(&f[at], v);
  }
  static void Append(std::vector<uint8_t>& f, const std::vector<uint8_t>& more) {
    const size_t at = f.size();
    f.resize(at + more.size());
    // The copy is skipped for an empty vector, so a builder with no pixels still builds.
    if (!more.empty()) std::memcpy(f.data() + at, more.data(), more.size());
  }
  bool IsRaw(uint16_t tag) const {
    // Only raw_ is searched; because Set and SetRaw both call Remove, a tag found here cannot also
    // be in tags_.
    return std::any_of(raw_.begin(), raw_.end(), [tag](const Tag& t) { return t.tag == tag; });
  }
  bool big_;
  std::vector<uint8_t> pixels_;
  std::vector<Tag> tags_;
  std::vector<Tag> raw_;
  // Zero means no override, for this field and for the next one.
  uint32_t dirOverride_ = 0;
  uint16_t countOverride_ = 0;
};

// A valid uncompressed 8-bit grey file of 10 x 4 pixels at 300 dpi, one strip.
TiffBuilder Grey(bool big = false) {
  // Pixel values are i * 5, which runs from 0 to 195 and so fits a byte without wrapping.
  std::vector<uint8_t> px(40);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 5);
  TiffBuilder b(big);
  // The tags are width 10, length 4, 8 bits, no compression, photometric 1, one strip at byte 8 of
  // 4 rows and 40 bytes, 300/1 resolution both ways, and unit 2 (inch).
  b.Pixels(px)
      .Set(256, 3, {10})
      .Set(257, 3, {4})
      .Set(258, 3, {8})
      .Set(259, 3, {1})
      .Set(262, 3, {1})
      .Set(273, 4, {8})
      .Set(277, 3, {1})
      .Set(278, 4, {4})
      .Set(279, 4, {40})
      .Set(282, 5, {300, 1})
      .Set(283, 5, {300, 1})
      .Set(296, 3, {2});
  return b;
}

class TiffHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX suffix in place, so the string's buffer must be writable, which
    // data() gives for std::string.
    dir_ = ::testing::TempDir() + "/thXXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    // Puts back a default host so that a notifier installed by a test, which lives on that test's
    // stack, is not left installed.
    orb::SetEngineHost({});
  }
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "t.tif") {
    const std::string p = dir_ + "/" + name;
    // The ofstream is a temporary, so it is closed and flushed before the path is returned;
    // writing the same name again overwrites the file.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Reads `bytes` with the own reader into `image`.
  int Read(const std::vector<uint8_t>& bytes, ImageState* image, LineReader* reader = nullptr) {
    // Every call writes to t.tif, so a later Read replaces the file of an earlier one.
    const std::string p = Write(bytes);
    // The record adopts the descriptor and becomes responsible for closing it.
    image->file.Adopt(::open(p.c_str(), O_RDONLY));
    LineReader local(image);
    // A caller passes its own reader when it must preset or inspect reader fields such as
    // regionFlag; otherwise the local one is used.
    LineReader* r = reader ? reader : &local;
    return ReadTiffHeader(r);
  }
  std::string dir_;
};

// ------------------------------------------------------------------ IsTiffFile

TEST_F(TiffHeaderTest, RecognisesBothByteOrdersOnly) {
  // The byte-order mark must be followed by 42 in that same order. Magic 43, a big-endian mark
  // with little-endian 42, a BMP start and a two-byte file are all refused.
  const struct {
    std::vector<uint8_t> bytes;
    bool tiff;
  } cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, true},
      {{'M', 'M', 0, 42, 0, 0, 0, 8}, true},
      {{'I', 'I', 43, 0, 8, 0, 0, 0}, false},  // BigTIFF: the library's
      {{'M', 'M', 42, 0, 0, 0, 0, 8}, false},
      {{'B', 'M', 0, 0}, false},
      {{'I', 'I'}, false},
  };
  // Each case gets a fresh record and reuses the same file name.
  for (const auto& c : cases) {
    ImageState s;
    const std::string p = Write(c.bytes);
    s.file.Adopt(::open(p.c_str(), O_RDONLY));
    LineReader r(&s);
    EXPECT_EQ(IsTiffFile(&r), c.tiff);
  }
}

// ------------------------------------------------------------------ accepted files

TEST_F(TiffHeaderTest, BigEndianGreyIsReadDirectlyWithItsInternalCode) {
  ImageState s;
  ASSERT_EQ(Read(Grey(true).Build(), &s), 0);
  // The two byte orders get codes one apart, big-endian being the higher, as the next test checks
  // for every kind.
  EXPECT_EQ(s.outputFormat, 0x0FF0000Au);
  EXPECT_EQ(s.kind, IK_GREY);
  EXPECT_EQ(s.width, 10);
  EXPECT_EQ(s.height, 4);
  EXPECT_EQ(s.storedLineWidth, 10);
  EXPECT_EQ(s.bitsPerPixel, 8u);
  // The data offset comes from the builder placing pixels at byte 8.
  EXPECT_EQ(s.dataOffset, 8u);
  EXPECT_EQ(s.xDpi, 300);
  EXPECT_EQ(s.yDpi, 300);
  ImageState le;
  ASSERT_EQ(Read(Grey(false).Build(), &le), 0);
  EXPECT_EQ(le.outputFormat, 0x0FF00009u);
}

TEST_F(TiffHeaderTest, KindsAndCodesOfTheAcceptedLayouts) {
  // stored is the line width the reader records, le the code expected for a little-endian file; a
  // big-endian file expects le + 1.
  struct Case {
    uint32_t spp, bps, photometric;
    int width;
    uint16_t kind;
    int32_t stored;
    uint32_t le;
  } cases[] = {
      {1, 1, 0, 9, IK_BW, 9, 0x0FF0000B},        {1, 1, 1, 9, IK_BW, 9, 0x0FF0000B},
      {1, 4, 3, 9, IK_PALETTE16, 10, 0x0FF00007}, {1, 8, 3, 9, IK_PALETTE256, 9, 0x0FF00005},
      {3, 8, 2, 9, IK_RGB, 27, 0x0FF00001},       {4, 8, 5, 9, IK_CMYK32, 36, 0x0FF00003},
  };
  for (const auto& c : cases) {
    for (bool big : {false, true}) {
      // Bytes per line in the file itself: 9 one-bit pixels take 2 bytes and 9 four-bit pixels
      // take 5, although the reader records 9 and 10 for those two layouts.
      const uint64_t line = c.bps == 1 ? 2 : c.bps == 4 ? 5 : static_cast<uint64_t>(c.stored);
      TiffBuilder b = Grey(big);
      b.Pixels(std::vector<uint8_t>(line * 4, 0x55))
          .Set(256, 3, {static_cast<uint32_t>(c.width)})
          .Set(277, 3, {c.spp})
          .Set(262, 3, {c.photometric});
      if (c.spp == 1) b.Set(258, 3, {c.bps});
      else b.Set(258, 3, std::vector<uint32_t>(c.spp, 8));
      // A colour map has 3 << bps entries: 48 for 4 bits and 768 for 8 bits.
      if (c.photometric == 3) b.Set(320, 3, std::vector<uint32_t>(3u << c.bps, 0));
      ImageState s;
      LineReader r(&s);
      // Preset to 1 so the test can see which kinds clear it; only the CMYK layout is expected to
      // end at 0.
      r.regionFlag = 1;
      ASSERT_EQ(Read(b.Build(), &s, &r), 0) << c.kind;
      EXPECT_EQ(s.kind, c.kind);
      EXPECT_EQ(s.storedLineWidth, c.stored);
      EXPECT_EQ(s.outputFormat, big ? c.le + 1 : c.le);
      EXPECT_EQ(r.regionFlag, c.kind == IK_CMYK32 ? 0 : 1);
    }
  }
}

TEST_F(TiffHeaderTest, ResolutionRules) {
  struct Case {
    uint32_t xn, xd, yn, yd, unit;
    int32_t xDpi, yDpi;
  } cases[] = {
      {0, 1, 0, 1, 2, 100, 100},     {30, 1, 30, 1, 2, 100, 100},   {300, 1, 300, 1, 2, 300, 300},
      {600, 2, 600, 2, 2, 300, 300}, {200, 1, 400, 1, 2, 200, 400},  // each direction its own
      {11811, 100, 11811, 100, 3, 299, 299},                         // per centimetre
  };
  for (const auto& c : cases) {
    TiffBuilder b = Grey();
    b.Set(282, 5, {c.xn, c.xd}).Set(283, 5, {c.yn, c.yd}).Set(296, 3, {c.unit});
    ImageState s;
    ASSERT_EQ(Read(b.Build(), &s), 0);
    EXPECT_EQ(s.xDpi, c.xDpi) << c.xn << "/" << c.xd;
    EXPECT_EQ(s.yDpi, c.yDpi) << c.yn << "/" << c.yd;
  }
  // A file that gives one of the two has it both ways.
  for (uint16_t missing : {uint16_t{282}, uint16_t{283}}) {
    TiffBuilder b = Grey();
    b.Set(282, 5, {200, 1}).Set(283, 5, {200, 1}).Remove(missing);
    ImageState s;
    ASSERT_EQ(Read(b.Build(), &s), 0) << missing;
    EXPECT_EQ(s.xDpi, 200) << missing;
    EXPECT_EQ(s.yDpi, 200) << missing;
  }
}

// Files written by ImageMagick at 300 dpi across and 600 down: every kind the own reader
// takes keeps both resolutions.
TEST_F(TiffHeaderTest, DifferentResolutionsAcrossAndDownFromImageMagick) {
  const struct {
    const char* name;
    std::string make;  // ImageMagick's input and options before the common ones
    uint16_t kind;
  } cases[] = {
      {"grey", "-size 7x5 gradient:white-black -type grayscale -depth 8", IK_GREY},
      {"rgb", "-size 7x5 gradient:red-blue -type truecolor -depth 8", IK_RGB},
      {"bw", "-size 9x5 pattern:gray50 -type bilevel -depth 1", IK_BW},
      {"pal256", "rose: -crop 69x45+0+0 +repage -colors 200 -type palette -depth 8", IK_PALETTE256},
      {"pal16", "rose: -crop 69x45+0+0 +repage -colors 12 -type palette -depth 4", IK_PALETTE16},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ + "/" + c.name + ".tif";
    // Compression is turned off because the own reader refuses compressed files. stderr is
    // discarded, and a missing convert fails the assertion on the exit status.
    const std::string cmd =
        "convert " + c.make + " -compress none -density 300x600 -units PixelsPerInch '" + path + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ImageState s;
    s.file.Adopt(::open(path.c_str(), O_RDONLY));
    ASSERT_GE(s.file.fd(), 0) << path;
    LineReader r(&s);
    ASSERT_EQ(ReadTiffHeader(&r), 0) << c.name;
    EXPECT_EQ(s.kind, c.kind) << c.name;
    EXPECT_EQ(s.xDpi, 300) << c.name;
    EXPECT_EQ(s.yDpi, 600) << c.name;
  }
}

TEST_F(TiffHeaderTest, ColourMapsKeepHighBytesOrEightBitValues) {
  for (bool big : {false, true}) {
    for (bool sixteen : {true, false}) {
      // Colour maps hold 16 red entries, then 16 green, then 16 blue.
      std::vector<uint32_t> map(48);
      for (uint32_t i = 0; i < 16; ++i) {
        // Multiplying by 257 repeats the byte, so the 16-bit value's high byte equals the 8-bit
        // value: entry 3 gives 49 either way, and blue entry 15 gives 0x0F0F, that is 15.
        map[i] = sixteen ? (i * 16 + 1) * 257 : i * 16 + 1;  // red
        map[16 + i] = sixteen ? 0xFFFF : 255;               // green
        map[32 + i] = sixteen ? i * 257 : i;                // blue
      }
      TiffBuilder b = Grey(big);
      // 20 bytes are 10 four-bit pixels (5 bytes) per row over 4 rows.
      b.Pixels(std::vector<uint8_t>(20, 0x12)).Set(258, 3, {4}).Set(262, 3, {3}).Set(320, 3, map);
      ImageState s;
      ASSERT_EQ(Read(b.Build(), &s), 0);
      EXPECT_EQ(s.kind, IK_PALETTE16);
      EXPECT_EQ(s.palette[3].red, 49);
      EXPECT_EQ(s.palette[3].green, 255);
      EXPECT_EQ(s.palette[15].blue, 15);
      // palette2 is expected to receive the same values as palette.
      EXPECT_EQ(s.palette2[3].red, 49);
    }
  }
}

TEST_F(TiffHeaderTest, ContiguousStripsAreAcceptedFromTheFirstStrip) {
  // 10 x 4 grey in strips of 3 rows: 30 bytes, then 10.
  for (bool big : {false, true}) {
    for (uint16_t type : {uint16_t{3}, uint16_t{4}}) {
      TiffBuilder b = Grey(big);
      // The first strip runs from byte 8 for 30 bytes and ends at 38, where the second begins.
      // Three rows per strip over 4 rows gives 2 strips.
      b.Set(273, type, {8, 38}).Set(278, 4, {3}).Set(279, 4, {30, 10});
      ImageState s;
      ASSERT_EQ(Read(b.Build(), &s), 0);
      // The data offset is the first strip's offset.
      EXPECT_EQ(s.dataOffset, 8u);
      EXPECT_EQ(s.blockHeight, 3u);
      EXPECT_EQ(s.stripCount, 2u);
      EXPECT_EQ(s.severalStrips, 1u);
    }
  }
}

// ------------------------------------------------------------------ refusals

TEST_F(TiffHeaderTest, RefusesEveryFileItCannotReadExactly) {
  struct Case {
    const char* why;
    TiffBuilder file;
  };
  // Builders are made fresh for each byte order, since Grey fixes the order when it is
  // constructed. Examples: height 400 needs 4000 pixel bytes; 48 map entries are too few for 8
  // bits; with 2 rows per strip, 6 rows need 3 strips; and a strip at 48 leaves a gap after 8 +
  // 30.
  auto cases = [](bool big) {
    auto G = [big] { return Grey(big); };
    return std::vector<Case>{
        {"compression", G().Set(259, 3, {32773})},
        {"tiled", G().Set(322, 3, {16}).Set(323, 3, {16})},
        {"tile offsets", G().Remove(273).Set(324, 4, {8})},
        {"planar 2", G().Pixels(std::vector<uint8_t>(120)).Set(277, 3, {3}).Set(258, 3, {8, 8, 8}).Set(262, 3, {2}).Set(284, 3, {2})},
        {"16-bit grey", G().Pixels(std::vector<uint8_t>(80)).Set(258, 3, {16})},
        {"2-bit grey", G().Set(258, 3, {2})},
        {"16-bit rgb", G().Pixels(std::vector<uint8_t>(240)).Set(277, 3, {3}).Set(258, 3, {16, 16, 16}).Set(262, 3, {2})},
        {"bits count 2", G().Set(258, 3, {8, 8})},
        {"two samples", G().Set(277, 3, {2})},
        {"rgba", G().Pixels(std::vector<uint8_t>(160)).Set(277, 3, {4}).Set(258, 3, {8, 8, 8, 8}).Set(262, 3, {2})},
        {"16-bit palette", G().Pixels(std::vector<uint8_t>(80)).Set(258, 3, {16}).Set(262, 3, {3}).Set(320, 3, std::vector<uint32_t>(3 * 65536, 0))},
        {"min-is-white grey", G().Set(262, 3, {0})},
        {"fill order 2", G().Set(266, 3, {2})},
        {"float samples", G().Set(339, 3, {3})},
        {"strip past end", G().Set(273, 4, {100000})},
        {"pixels cut short", G().Set(257, 3, {400})},
        {"colour map past end", G().Set(262, 3, {3}).SetRaw(320, 3, 768, 99999)},
        {"colour map missing", G().Set(262, 3, {3})},
        {"colour map short", G().Set(262, 3, {3}).Set(320, 3, std::vector<uint32_t>(48, 0))},
        {"zero x denominator", G().Set(282, 5, {300, 0}).Remove(283)},
        {"zero y denominator", G().Set(283, 5, {300, 0})},
        {"resolution missing", G().Remove(282).Remove(283)},
        {"resolution past end", G().Remove(283).SetRaw(282, 5, 1, 99999)},
        {"resolution not rational", G().Remove(283).Set(282, 4, {300})},
        {"rows per strip 0", G().Set(273, 4, {8, 38}).Set(278, 4, {0}).Set(279, 4, {30, 10})},
        {"strips with a gap", G().Pixels(std::vector<uint8_t>(60)).Set(273, 4, {8, 48}).Set(278, 4, {3}).Set(279, 4, {30, 10})},
        {"too few strips", G().Pixels(std::vector<uint8_t>(60)).Set(257, 3, {6}).Set(273, 4, {8, 28}).Set(278, 4, {2}).Set(279, 4, {20, 20})},
        {"strip array past end", G().SetRaw(273, 4, 2, 99999).Set(278, 4, {3})},
        {"no strips", G().Remove(273)},
        {"zero width", G().Set(256, 3, {0})},
        {"directory past end", G().DirOffset(1u << 30)},
        {"entries past end", G().EntryCount(500)},
        {"palette bilevel", G().Pixels(std::vector<uint8_t>(8)).Set(258, 3, {1}).Set(262, 3, {3}).Set(320, 3, std::vector<uint32_t>(6, 0))},
    };
  };
  for (bool big : {false, true}) {
    for (auto& c : cases(big)) {
      ImageState s;
      // Non-default values are preset so that any partial write by a refused read would show.
      s.kind = IK_RGB;
      s.width = 7;
      s.dataOffset = 5;
      EXPECT_EQ(Read(c.file.Build(), &s), -1) << c.why << (big ? " (MM)" : " (II)");
      // A refused file leaves the record's geometry as it was.
      EXPECT_EQ(s.kind, IK_RGB) << c.why;
      EXPECT_EQ(s.width, 7) << c.why;
      EXPECT_EQ(s.dataOffset, 5u) << c.why;
    }
  }
}

// ------------------------------------------------------------------ swap routines

TEST(TiffEntrySwap, ValueFieldsByTypeAndCount) {
  struct Case {
    uint16_t type;
    uint32_t count;
    uint32_t in, out;
  } cases[] = {
      {1, 4, 0x04030201, 0x04030201},  // bytes stay
      {2, 3, 0x00434241, 0x00434241},
      {2, 8, 0x10000000, 0x00000010},  // offset
      {1, 8, 0x10000000, 0x00000010},  // offset of a byte array
      {3, 1, 0x00000100, 0x00000001},  // one short in the first two bytes
      {3, 2, 0x02000100, 0x00020001},  // two shorts, each swapped
      {3, 3, 0x40000000, 0x00000040},  // offset
      {4, 1, 0x01020304, 0x04030201},
      {5, 1, 0xA0000000, 0x000000A0},  // rational: offset
      {7, 2, 0x00002211, 0x00002211},  // undefined bytes stay
  };
  for (const auto& c : cases) {
    TiffEntry e;
    // The fields are byte-swapped as a big-endian file would hold them on a little-endian host;
    // the expected results assume such a host.
    e.tag = __builtin_bswap16(0x0111);
    e.type = __builtin_bswap16(c.type);
    e.count = __builtin_bswap32(c.count);
    // The value field is raw. Bytes and undefined data of up to four bytes stay as they are,
    // SHORTs swap within each half, and anything larger than four bytes, such as 3 SHORTs (6
    // bytes) or a rational, is an offset swapped as 32 bits.
    e.value = c.in;
    SwapTiffEntryToHost(&e);
    EXPECT_EQ(e.tag, 0x0111);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.count, c.count);
    EXPECT_EQ(e.value, c.out) << c.type << "x" << c.count;
    // The reverse swap restores the raw field and type, so the two routines are inverses for each
    // case.
    SwapTiffEntryToBigEndian(&e);
    EXPECT_EQ(e.value, c.in);
    EXPECT_EQ(e.type, __builtin_bswap16(c.type));
  }
}

// ------------------------------------------------------------------ raw image file header

std::vector<uint8_t> RawHeader(ImageState& s, const std::string& path) {
  // O_TRUNC discards any earlier header at that path, so the file size afterwards is exactly what
  // this call wrote.
  s.file.Adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  const int64_t size = WriteRawImageHeader(s);
  // A zero or negative size gives an empty vector and skips the read.
  std::vector<uint8_t> b(static_cast<size_t>(size > 0 ? size : 0));
  if (size > 0) (void)::pread(s.file.fd(), b.data(), b.size(), 0);
  s.file.Close();
  // The file length must equal the returned size, so the writer writes nothing beyond the header.
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), size);
  return b;
}

TEST_F(TiffHeaderTest, RawHeaderGoldenBytesOfGreyLittleEndian) {
  ImageState s;
    orb::SetGreyRamp(&s);
  s.width = 1000;
  s.height = 700;
  s.kind = IK_GREY;
  s.bitsPerSample = 8;
  s.samplesPerPixel = 1;
  // The record says white-is-zero, but the header holds photometric 1 because the output code
  // decides it.
  s.photometric = PM_WHITE_IS_ZERO;  // the code decides
  s.xDpi = 400;
  s.outputFormat = OF_RAW_GREY_LE;
  // These three values are preset so the test can see the writer replace them with 256, 0 and 0.
  s.blockHeight = 77;
  s.stripOffsetsPos = 123;
  s.severalStrips = 1;
  const std::vector<uint8_t> got = RawHeader(s, dir_ + "/g.tif");
  // Layout: an 8-byte header, a count of 13, 13 × 12 = 156 bytes of entries ending at 166, and a
  // 4-byte next offset ending at 170. Each rational takes 8 bytes after that, at 170 and 178, so
  // the data starts at 186; 400 is 0x190.
  const std::vector<uint8_t> want = {
      'I', 'I', 42, 0, 8, 0, 0, 0, 13, 0,
      0xFE, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0,              // NewSubfileType 0
      0x00, 1, 4, 0, 1, 0, 0, 0, 0xE8, 0x03, 0, 0,        // ImageWidth 1000
      0x01, 1, 4, 0, 1, 0, 0, 0, 0xBC, 0x02, 0, 0,        // ImageLength 700
      0x02, 1, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0,              // BitsPerSample 8
      0x03, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,              // Compression 1
      0x06, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,              // Photometric 1
      0x11, 1, 4, 0, 1, 0, 0, 0, 186, 0, 0, 0,            // StripOffsets 186
      0x12, 1, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0,              // Orientation 0
      0x15, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,              // SamplesPerPixel 1
      0x16, 1, 4, 0, 1, 0, 0, 0, 0xBC, 0x02, 0, 0,        // RowsPerStrip 700
      0x17, 1, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0,              // StripByteCounts 0
      0x1A, 1, 5, 0, 1, 0, 0, 0, 170, 0, 0, 0,            // XResolution at 170
      0x1B, 1, 5, 0, 1, 0, 0, 0, 178, 0, 0, 0,            // YResolution at 178
      0, 0, 0, 0,                                         // no next directory
      0x90, 1, 0, 0, 1, 0, 0, 0,                          // 400 / 1
      0x90, 1, 0, 0, 1, 0, 0, 0,
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(s.dataOffset, 186u);
  EXPECT_EQ(s.blockHeight, 256u);
  // Each position is the value field of an entry, 10 + 12 × index + 8: ImageLength at index 2
  // gives 42, RowsPerStrip at 9 gives 126, and StripByteCounts at 10 gives 138.
  EXPECT_EQ(s.lengthValuePos, 42u);
  EXPECT_EQ(s.rowsPerStripValuePos, 126u);
  EXPECT_EQ(s.stripByteCountsPos, 138u);
  EXPECT_EQ(s.stripOffsetsPos, 0u);
  EXPECT_EQ(s.severalStrips, 0u);
  EXPECT_EQ(s.stripCount, 1u);
}

TEST_F(TiffHeaderTest, RawHeaderPerCode) {
  struct Case {
    uint32_t code;
    uint16_t kind;
    // The photometric written comes from the code, not from recordPhotometric, except for OF_TIFF,
    // where the record's own 0 is written.
    uint32_t bps, spp, recordPhotometric;
    char order;
    uint16_t entries, photometric, bitsWritten;
    uint32_t dataOffset;
    // Both CMYK codes expect a little-endian header.
    bool blockHeight256;
  } cases[] = {
      {OF_RAW_RGB_LE, IK_RGB, 8, 3, 9, 'I', 13, 2, 8, 186, true},
      {OF_RAW_RGB_BE, IK_RGB, 8, 3, 9, 'M', 13, 2, 8, 186, true},
      {OF_RAW_PAL256_LE, IK_PALETTE256, 8, 1, 9, 'I', 14, 3, 8, 1734, true},
      {OF_RAW_PAL256_BE, IK_PALETTE256, 8, 1, 9, 'M', 14, 3, 8, 1734, true},
      {OF_RAW_PAL16_LE, IK_PALETTE16, 8, 1, 9, 'I', 14, 3, 4, 294, true},
      {OF_RAW_PAL16_BE, IK_PALETTE16, 8, 1, 9, 'M', 14, 3, 4, 294, true},
      {OF_RAW_GREY_BE, IK_GREY_FROM_GREEN, 8, 1, 9, 'M', 13, 1, 8, 186, true},
      {OF_RAW_BW_LE, IK_BW, 8, 1, 9, 'I', 13, 1, 1, 186, true},
      {OF_RAW_BW_BE, IK_BW_FROM_GREEN, 8, 1, 9, 'M', 13, 1, 1, 186, true},
      {OF_RAW_CMYK_LE, IK_CMYK32, 8, 4, 5, 'I', 13, 5, 8, 186, false},
      {OF_RAW_CMYK_BE, IK_CMYK32, 8, 4, 5, 'I', 13, 5, 8, 186, false},
      {OF_TIFF, IK_GREY, 8, 1, 0, 'I', 13, 0, 8, 186, false},  // any other code: own photometric
  };
  for (const auto& c : cases) {
    ImageState s;
    orb::SetGreyRamp(&s);
    s.width = 33;
    s.height = 5;
    s.kind = static_cast<ImageKind>(c.kind);
    s.bitsPerSample = c.bps;
    s.samplesPerPixel = c.spp;
    s.photometric = static_cast<Photometric>(c.recordPhotometric);
    s.xDpi = 300;
    s.outputFormat = c.code;
    s.blockHeight = 5;
    for (int i = 0; i < 256; ++i) s.palette[static_cast<size_t>(i)] = PaletteEntry{uint16_t(i), uint16_t(255 - i), uint16_t(i / 2)};
    const std::vector<uint8_t> h = RawHeader(s, dir_ + "/r.tif");
    // Palette headers add entry 320: 10 + 168 + 4 + 16 = 198, then 3 × 256 × 2 = 1536 map bytes
    // give 1734, or 3 × 16 × 2 = 96 give 294.
    ASSERT_EQ(h.size(), c.dataOffset) << std::hex << c.code;
    EXPECT_EQ(orb::RawImageHeaderSize(c.code), c.dataOffset);
    EXPECT_EQ(h[0], c.order);
    EXPECT_EQ(h[1], c.order);
    const bool be = c.order == 'M';
    auto u16 = [&](size_t at) { return be ? orb::GetU16BE(&h[at]) : orb::GetU16LE(&h[at]); };
    auto u32 = [&](size_t at) { return be ? orb::GetU32BE(&h[at]) : orb::GetU32LE(&h[at]); };
    EXPECT_EQ(u16(2), 42);
    EXPECT_EQ(u32(4), 8u);
    EXPECT_EQ(u16(8), c.entries);
    const uint16_t tags[] = {254, 256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 320};
    for (uint16_t i = 0; i < c.entries; ++i) EXPECT_EQ(u16(10 + 12u * i), tags[i]);
    // A 16-entry palette is written as 4 bits and bilevel as 1, whatever the record's
    // bitsPerSample.
    EXPECT_EQ(u16(10 + 12 * 3 + 8), c.bitsWritten);
    EXPECT_EQ(u16(10 + 12 * 5 + 8), c.photometric);
    EXPECT_EQ(u32(10 + 12 * 6 + 8), c.dataOffset);
    EXPECT_EQ(u16(10 + 12 * 8 + 8), c.spp);
    // ImageLength's value field holds the height, 5.
    EXPECT_EQ(u32(10 + 12 * 2 + 8), 5u);
    // XResolution's numerator sits at 10 + 12n + 4 = 12n + 14, just after the next-directory
    // offset.
    EXPECT_EQ(u32(12u * c.entries + 14), 300u);
    EXPECT_EQ(u32(12u * c.entries + 18), 1u);
    if (c.entries == 14) {
      const uint32_t e = c.code == OF_RAW_PAL256_LE || c.code == OF_RAW_PAL256_BE ? 256 : 16;
      EXPECT_EQ(u32(10 + 12 * 13 + 4), 3 * e);
      // The map follows both rationals: 12n + 14 + 16 = 12n + 30, which is 198 for 14 entries.
      const size_t map = 12u * c.entries + 30;
      EXPECT_EQ(u32(10 + 12 * 13 + 8), map);
      // The colour map stays little-endian whatever the header.
      EXPECT_EQ(orb::GetU16LE(&h[map + 2 * 5]), 5);
      EXPECT_EQ(orb::GetU16LE(&h[map + 2 * (e + 5)]), 250);
      EXPECT_EQ(orb::GetU16LE(&h[map + 2 * (2 * e + 8)]), 4);
    }
    EXPECT_EQ(s.dataOffset, c.dataOffset);
    // Only the raw codes raise blockHeight to 256; CMYK and OF_TIFF keep the preset 5.
    EXPECT_EQ(s.blockHeight, c.blockHeight256 ? 256u : 5u);
  }
}

// A raw image file header, once followed by its pixels, is a plain TIFF the own reader
// accepts with the same geometry.
TEST_F(TiffHeaderTest, RawFileWithPixelsReadsBackDirectly) {
  ImageState s;
    orb::SetGreyRamp(&s);
  s.width = 9;
  s.height = 3;
  s.kind = IK_RGB;
  s.bitsPerSample = 8;
  s.samplesPerPixel = 3;
  s.xDpi = 200;
  s.storedLineWidth = 27;
  s.outputFormat = OF_RAW_RGB_LE;
  const std::string path = dir_ + "/raw.tif";
  s.file.Adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  ASSERT_EQ(WriteRawImageHeader(s), 186);
  // 9 pixels × 3 samples × 3 rows = 81 bytes, written right after the 186-byte header.
  std::vector<uint8_t> px(81, 0x40);
  ASSERT_EQ(::pwrite(s.file.fd(), px.data(), px.size(), 186), 81);
  ImageState back;
  // dup gives the second record its own descriptor to the same open file, so each record can close
  // its own.
  back.file.Adopt(::dup(s.file.fd()));  // the same open file, held by each record
  LineReader rb(&back);
  ASSERT_EQ(ReadTiffHeader(&rb), 0);
  EXPECT_EQ(back.width, 9);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.kind, IK_RGB);
  EXPECT_EQ(back.dataOffset, 186u);
  EXPECT_EQ(back.xDpi, 200);
  s.file.Close();
}

// ------------------------------------------------------------------ probe

class CountingNotifier : public orb::INotifier {
 public:
  void ShowMessage(int id, orb::MessageIcon icon, const std::vector<orb::MessageArg>&) override {
    ids.push_back(id);
    last = icon;
  }
  void ShowText(std::string_view, std::string_view, orb::MessageIcon) override {}
  std::vector<int> ids;
  orb::MessageIcon last = orb::MessageIcon::None;
};

// Writes an RGB image through the imaging library.
struct LibImage {
  int w, h;
};
int LibHeader(void* u, IM_BITMAPINFOHEADER* h, IM_RGBQUAD*, int* grey) {
  auto* im = static_cast<LibImage*>(u);
  // 40 is the size of this header structure; a positive height and 24 bits per pixel describe an
  // RGB image.
  h->biSize = 40;
  h->biWidth = im->w;
  h->biHeight = im->h;
  h->biPlanes = 1;
  h->biBitCount = 24;
  h->biXPelsPerMeter = h->biYPelsPerMeter = 11811;  // 300 dpi
  *grey = 0;
  return 0;
}
int LibLines(void*, uint8_t* line, int row, int bytes) {
  // Each row is filled with the byte row * 10, which memset takes as an unsigned char.
  std::memset(line, row * 10, static_cast<size_t>(bytes));
  return 0;
}

// A probe for a version a view shows describes the pixels and leaves the view's region; any
// other probe gives the whole image's region. Both the own reader and the library's.
TEST_F(TiffHeaderTest, AProbeThatKeepsTheRegionLeavesTheViewsRegion) {
  orb::VersionViews views;  // the view showing the image
  // A 10 × 4 image has inclusive corners at right 9 and bottom 3; the 31 × 17 library image gives
  // 30 and 16.
  const std::string own = Write(Grey().Build(), "keep-own.tif");  // 10 x 4
  const std::string lib = dir_ + "/keep-lib.png";
  {
    LibImage im{31, 17};
    const int fd = ::open(lib.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(IM_WriteByCallback(fd, 3, LibLines, LibHeader, &im), IM_OK);
    ::close(fd);
  }
  struct Case {
    const std::string* path;
    bool keep;
    PixelRect want;
  } const cases[] = {{&own, true, {1, 2, 3, 3}},  {&own, false, {0, 0, 9, 3}},
                     {&lib, true, {1, 2, 3, 3}}, {&lib, false, {0, 0, 30, 16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path + (c.keep ? " kept" : " whole"));
    ImageState s;
    s.sourcePath = *c.path;
    // A version the view shows keeps what the view shows; one it has not shown yet starts whole.
    if (c.keep) views.Of(s).region = PixelRect{1, 2, 3, 3};
    LineReader r(&s);
    ASSERT_EQ(ProbeImageFile(&r, false), 0);
    // A width above 4 shows that the probe really read each file's geometry.
    EXPECT_GT(s.width, 4);
    EXPECT_EQ(views.Of(s).region.left, c.want.left);
    EXPECT_EQ(views.Of(s).region.top, c.want.top);
    EXPECT_EQ(views.Of(s).region.right, c.want.right);
    EXPECT_EQ(views.Of(s).region.bottom, c.want.bottom);
  }
}

TEST_F(TiffHeaderTest, ProbeFormsOwnReaderLibraryAndUnreadable) {
  orb::VersionViews views;  // the view showing the image
  CountingNotifier notifier;
  orb::EngineHost host;
  host.notifier = &notifier;
  // The notifier lives on this test's stack; TearDown removes the host again.
  orb::SetEngineHost(host);

  // Form 0: an uncompressed TIFF the program reads itself.
  {
    ImageState s;
    s.sourcePath = Write(Grey().Build(), "own.tif");
    LineReader r(&s);
    // True asks for a message if the file cannot be read.
    EXPECT_EQ(ProbeImageFile(&r, true), 0);
    EXPECT_EQ(s.sourceForm, 0u);
    EXPECT_EQ(views.Of(s).region.right, 9);
    EXPECT_EQ(views.Of(s).region.bottom, 3);
    // After probing a file the program reads itself, no descriptor is left open in the record.
    EXPECT_EQ(s.file.fd(), kNoFile);
  }
  // Form 1: files only the imaging library reads (PackBits TIFF, PNG).
  for (uint32_t format : {0x10001u, 3u}) {
    ImageState s;
    s.sourcePath = dir_ + "/lib.img";
    LibImage im{31, 17};
    const int fd = ::open(s.sourcePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(IM_WriteByCallback(fd, format, LibLines, LibHeader, &im), IM_OK);
    ::close(fd);
    LineReader r(&s);
    EXPECT_EQ(ProbeImageFile(&r, true), 0) << format;
    EXPECT_EQ(s.sourceForm, 1u);
    EXPECT_EQ(s.width, 31);
    EXPECT_EQ(s.height, 17);
    EXPECT_EQ(s.kind, IK_RGB);
    EXPECT_EQ(s.xDpi, 300);
    EXPECT_EQ(views.Of(s).region.right, 30);
    EXPECT_EQ(views.Of(s).region.bottom, 16);
  }
  // Successful probes show no message.
  EXPECT_TRUE(notifier.ids.empty());
  // Not readable: a text file (message when asked), a missing file (never a message).
  {
    ImageState s;
    s.sourcePath = Write({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "x.txt");
    // Preset so the test can see the probe set form 2 for an unreadable file.
    s.sourceForm = SF_RAW_FILE;
    LineReader r(&s);
    // With false the probe fails without any message.
    EXPECT_EQ(ProbeImageFile(&r, false), -1);
    EXPECT_TRUE(notifier.ids.empty());
    EXPECT_EQ(ProbeImageFile(&r, true), -1);
    ASSERT_EQ(notifier.ids.size(), 1u);
    EXPECT_EQ(notifier.ids[0], 201);
    EXPECT_EQ(notifier.last, orb::MessageIcon::Exclamation);
    EXPECT_EQ(s.sourceForm, 2u);
  }
  {
    ImageState s;
    s.sourcePath = dir_ + "/missing.tif";
    LineReader r(&s);
    // A missing file fails without a message even when one is asked for, so the count stays 1.
    EXPECT_EQ(ProbeImageFile(&r, true), -1);
    EXPECT_EQ(notifier.ids.size(), 1u);
  }
}

// It returns -7 straight away even with null pointers and zero sizes.
TEST(StopAtFirstLine, StopsAtOnce) { EXPECT_EQ(StopAtFirstLine(nullptr, nullptr, 0, 0), -7); }

}  // namespace
