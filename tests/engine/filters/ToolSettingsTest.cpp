/*
 * Tests that every settings record converts between its struct and a fixed byte image without
 * losing a byte, that default records encode to known byte patterns, and that record files load
 * and save as expected. Round-trip checks fill a record's bytes with a pattern, decode them,
 * encode them again and compare. The file tests cover a missing file, an empty file, a short file
 * and a full one, replacing an existing file, and failing when the folder is missing. A second
 * group checks that each record's layout spans lie end to end and add up to the record size.
 */
#include "engine/ToolSettings.h"
#include "engine/RecordFields.h"
#include "tests/common/ProgramRecords.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

using namespace orb;

// mkdtemp rewrites the trailing XXXXXX in place, so t then holds the created directory's name; if
// creation fails, the expectation fails but the unchanged template is still returned.
std::string MakeTempDir() {
  std::string t = ::testing::TempDir() + "toolsettingsXXXXXX";
  char* d = ::mkdtemp(t.data());
  EXPECT_NE(d, nullptr);
  return t;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every byte of a record's image survives decode and encode, unused bytes included.
template <class R>
void ExpectByteRoundTrip() {
  RecordBytes<R> in{};
  // The pattern i*37+11 wraps mod 256, and since 37 is odd, any 256 consecutive offsets get
  // distinct bytes (0 gives 11, 1 gives 48, 7 gives 270 mod 256 = 14), so a byte written at the
  // wrong offset is caught.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
  R r = DecodeRecord<R>(in);
  EXPECT_EQ(EncodeRecord(r), in) << "record of " << R::kSize << " bytes";
}

TEST(ToolSettings, EveryRecordRoundTripsByteForByte) {
  ExpectByteRoundTrip<BrightContRecord>();
  ExpectByteRoundTrip<BWPointRecord>();
  ExpectByteRoundTrip<BWThresholdRecord>();
  ExpectByteRoundTrip<DescreenRecord>();
  ExpectByteRoundTrip<DespeckleRecord>();
  ExpectByteRoundTrip<GammaRecord>();
  ExpectByteRoundTrip<EnabledByteRecord>();
  ExpectByteRoundTrip<SharpenRecord>();
  ExpectByteRoundTrip<PaletteRecord>();
  ExpectByteRoundTrip<Rotate90Record>();
  ExpectByteRoundTrip<AcceptAs2ImagesRecord>();
  ExpectByteRoundTrip<EditorRecord>();
  ExpectByteRoundTrip<IndexRecord>();
  ExpectByteRoundTrip<ColorClassRecord>();
  ExpectByteRoundTrip<JoinImagesRecord>();
}

TEST(ToolSettings, DefaultsAsGolden) {
  using B = std::vector<uint8_t>;
  // Turns a fixed-size byte array into a vector, so records of any size can be compared against
  // vector literals.
  auto v = [](const auto& arr) { return B(arr.begin(), arr.end()); };
  EXPECT_EQ(v(EncodeRecord(BrightContRecord{})), B(12, 0));
  EXPECT_EQ(v(EncodeRecord(BWPointRecord{})), (B{255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Fixed thresholding at 32, software thresholding on.
  EXPECT_EQ(v(EncodeRecord(BWThresholdRecord{})),
            (B{0, 0, 0, 0, 32, 0, 0, 0, 20, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0,
               32, 0, 0, 0, 20, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(v(EncodeRecord(DescreenRecord{})), (B{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(v(EncodeRecord(DespeckleRecord{})), (B{5, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(v(EncodeRecord(SharpenRecord{})), B(8, 0));
  EXPECT_EQ(v(EncodeRecord(PaletteRecord{})), B(8, 0));
  EXPECT_EQ(v(EncodeRecord(Rotate90Record{})), B(8, 0));
  EXPECT_EQ(v(EncodeRecord(EnabledByteRecord{})), B(1, 0));
  EXPECT_EQ(v(EncodeRecord(AcceptAs2ImagesRecord{})), (B{1, 0}));
  EXPECT_EQ(v(EncodeRecord(EditorRecord{})), B(261, 0));
  EXPECT_EQ(v(EncodeRecord(IndexRecord{})), B(521, 0));
  EXPECT_EQ(v(EncodeRecord(JoinImagesRecord{})),
            (B{0x10, 0x0E, 0, 0, 0x10, 0x0E, 0, 0, 255, 0, 0, 0, 1, 0, 0, 0,
               1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(ToolSettings, NegativeAndFieldOffsets) {
  BrightContRecord b;
  b.Brightness = -100;
  b.Contrast = 50;
  b.enabled = 1;
  auto bytes = EncodeRecord(b);
  // Brightness -100 is 0xFFFFFF9C as a 32-bit two's-complement value and is stored low byte first;
  // Contrast sits at offset 4 and enabled at offset 8.
  EXPECT_EQ(bytes, (RecordBytes<BrightContRecord>{0x9C, 0xFF, 0xFF, 0xFF, 50, 0, 0, 0, 1, 0, 0, 0}));

  BWThresholdRecord t;
  t.ThresholdingType = 2;
  t.DiffusionSerpentine = 1;
  t.DiffusionHybrid = 1;
  t.DiffusionLevel = 0x01020304;
  t.HybridDecisionWindow = 7;
  auto tb = EncodeRecord(t);
  // Per these checks, the type is at offset 0, the two flags are at bytes 17 and 18, the level is
  // stored little-endian at 20..23 (0x04 at 20, 0x01 at 23) and the decision window is at 32.
  EXPECT_EQ(tb[0], 2);
  EXPECT_EQ(tb[17], 1);
  EXPECT_EQ(tb[18], 1);
  EXPECT_EQ(tb[20], 4);
  EXPECT_EQ(tb[23], 1);
  EXPECT_EQ(tb[32], 7);
}

TEST(ToolSettings, ToneCurveDefaults) {
  const GammaRecord& g = ToneCurveDefaults;
  EXPECT_EQ(g.Channel, 0u);
  EXPECT_EQ(g.enabled, 0);
  for (const auto& curve : g.curves) {
    EXPECT_EQ(curve[0], (CurvePoint{0, 0}));
    EXPECT_EQ(curve[1], (CurvePoint{86, 86}));
    EXPECT_EQ(curve[2], (CurvePoint{172, 172}));
    EXPECT_EQ(curve[3], (CurvePoint{255, 255}));
  }
  for (const auto& t : g.tables)
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[static_cast<size_t>(i)], i);
  auto bytes = EncodeRecord(g);
  // The table offsets 136 and 904 lie 768 bytes apart, which is three 256-entry tables.
  EXPECT_EQ(bytes[8 + 8], 86);       // master P1.x
  EXPECT_EQ(bytes[136 + 200], 200);  // master table entry 200
  EXPECT_EQ(bytes[904 + 255], 255);  // blue table entry 255
}

TEST(ToolSettings, ProcessWideRecordsStartAtDefaults) {
  EXPECT_EQ(BWThresholdSettings.ThresholdingType, 0);
  EXPECT_EQ(BWThresholdSettings.FixedThreshhold, 32);
  EXPECT_EQ(BWThresholdSettings.SoftwareThreshold, 1);
  EXPECT_EQ(BWPointSettings.White, 255);
  EXPECT_EQ(EncodeRecord(GammaSettings), EncodeRecord(ToneCurveDefaults));
}

TEST(ToolSettings, PathFieldsAreBounded) {
  EditorRecord e;
  SetPathField(e.AppName, std::string(400, 'x'));
  // A 400-character path is cut to 259 characters so that index 259 keeps the terminating zero.
  EXPECT_EQ(GetPathField(e.AppName).size(), 259u);
  EXPECT_EQ(e.AppName[259], 0);
  SetPathField(e.AppName, "/usr/bin/editor");
  EXPECT_EQ(GetPathField(e.AppName), "/usr/bin/editor");
}

TEST(ToolSettings, FileLoadEmptyShortFullAndSave) {
  std::string dir = MakeTempDir();
  std::string path = dir + "/BWThreshold.flt";

  BWThresholdRecord r;
  // A missing file counts as success and leaves every field of r as it was.
  EXPECT_TRUE(LoadRecordFile(path, r));  // missing: defaults stay
  EXPECT_EQ(EncodeRecord(r), EncodeRecord(BWThresholdRecord{}));

  WriteAll(path, {});
  EXPECT_TRUE(LoadRecordFile(path, r));  // empty: defaults stay
  EXPECT_EQ(EncodeRecord(r), EncodeRecord(BWThresholdRecord{}));

  // Five bytes load as a prefix: bytes 0..3 set ThresholdingType to 1, and byte 4 replaces only
  // the low byte of FixedThreshhold, whose upper bytes were zero from the default 32, so it reads
  // 40.
  WriteAll(path, {1, 0, 0, 0, 40});  // short: a prefix
  EXPECT_TRUE(LoadRecordFile(path, r));
  EXPECT_EQ(r.ThresholdingType, 1);
  EXPECT_EQ(r.FixedThreshhold, 40);  // low byte replaced, the rest as it was
  EXPECT_EQ(r.AdaptiveWindowSize, 20);

  std::vector<uint8_t> full(36);
  // The bytes run from 200 down to 165, so each offset holds a different value and any dropped or
  // moved byte fails the comparison.
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(200 - i);
  WriteAll(path, full);
  EXPECT_TRUE(LoadRecordFile(path, r));
  std::string out = dir + "/copy.flt";
  EXPECT_TRUE(SaveRecordFile(out, r));
  EXPECT_EQ(ReadAll(out), full);  // the unused byte 19 included

  // Saving over an existing file replaces it whole.
  EXPECT_TRUE(SaveRecordFile(out, BWThresholdRecord{}));
  auto def = EncodeRecord(BWThresholdRecord{});
  EXPECT_EQ(ReadAll(out), std::vector<uint8_t>(def.begin(), def.end()));

  // Saving fails when the parent folders do not exist.
  EXPECT_FALSE(SaveRecordFile(dir + "/no/such/folder/x.flt", r));
  std::remove(path.c_str());
  std::remove(out.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace

namespace {

// The fields a record's visitor lists lie one after another and fill the record exactly,
// and every byte survives a decode followed by an encode.
template <class R>
void ExpectVisitorCoversRecord(const char* name) {
  size_t next = 0;
  for (const orb::FieldSpan& s : orb::RecordLayout<R>()) {
    // Spans must come in ascending offset order, each starting where the previous one ended.
    EXPECT_EQ(s.offset, next) << name << ": gap or overlap before offset " << s.offset;
    next = s.offset + s.width;
  }
  // The last span must end exactly at the record's declared size, so no trailing byte is left out.
  EXPECT_EQ(next, R::kSize) << name;
  orb::RecordBytes<R> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(orb::EncodeRecord(orb::DecodeRecord<R>(bytes)), bytes) << name;
}

TEST(ToolRecordVisitors, EachListsEveryByteOfItsRecordOnce) {
  ExpectVisitorCoversRecord<orb::BrightContRecord>("BrightCont");
  ExpectVisitorCoversRecord<orb::BWPointRecord>("BWPoint");
  ExpectVisitorCoversRecord<orb::BWThresholdRecord>("BWThreshold");
  ExpectVisitorCoversRecord<orb::DescreenRecord>("Descreen");
  ExpectVisitorCoversRecord<orb::DespeckleRecord>("Despeckle");
  ExpectVisitorCoversRecord<orb::GammaRecord>("Gamma");
  ExpectVisitorCoversRecord<orb::EnabledByteRecord>("Invert/Mirror");
  ExpectVisitorCoversRecord<orb::SharpenRecord>("Sharpen");
  ExpectVisitorCoversRecord<orb::PaletteRecord>("Palette");
  ExpectVisitorCoversRecord<orb::Rotate90Record>("Rotate90");
  ExpectVisitorCoversRecord<orb::AcceptAs2ImagesRecord>("AcceptAs2Images");
  ExpectVisitorCoversRecord<orb::EditorRecord>("Editor");
  ExpectVisitorCoversRecord<orb::IndexRecord>("Index");
  ExpectVisitorCoversRecord<orb::ColorClassRecord>("ColorClass");
  ExpectVisitorCoversRecord<orb::JoinImagesRecord>("JoinImages");
}

}  // namespace
