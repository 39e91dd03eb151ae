/*
 * Checks the palette file reader and writer against files built byte by byte. Each file holds a
 * leading byte 2, a count n, a 65536-cell lookup table, n + 1 input colours, an output count m, a
 * map from each colour to an output, and m + 1 output colours. LoadPaletteFile fills a PaletteFile
 * record, remaps its lookup cells through the map into outputs, copies them to the global
 * ColourLookupTable and can fill an output palette. A failing load leaves the global table as it
 * was. SavePaletteFile and ReadPaletteOutputCount are checked against the same layout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/PaletteFile.h"
#include "platform/Files.h"
#include "tests/platform/TempFolder.h"

namespace {

using orb::testing::TempFolder;

// A palette file's bytes built by hand: lookup cell c -> colour c % (n + 1).
std::vector<uint8_t> PaletteBytes(uint8_t n, uint8_t m, int badMapEntry = -1) {
  // The second byte is n, the highest colour index, so the file has n + 1 colours.
  std::vector<uint8_t> f = {2, n};
  // Lookup cell c holds colour c % (n + 1); with n = 15, cell 17 holds colour 1.
  for (int c = 0; c < 65536; ++c) f.push_back(static_cast<uint8_t>(c % (n + 1)));
  for (int i = 0; i <= n; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
  f.push_back(m);
  // Map entry i sends colour i to output i % (m + 1); the entry at badMapEntry instead names
  // output m + 1, one past the last.
  for (int i = 0; i <= n; ++i)
    f.push_back(i == badMapEntry ? static_cast<uint8_t>(m + 1) : static_cast<uint8_t>(i % (m + 1)));
  // Output colour i is (10 + i, 20 + i, 30 + i), so output 3 has red 13.
  for (int i = 0; i <= m; ++i) f.insert(f.end(), {uint8_t(10 + i), uint8_t(20 + i), uint8_t(30 + i)});
  return f;
}

class PaletteFiles : public ::testing::Test {
 protected:
  std::string Put(const std::vector<uint8_t>& bytes) {
    std::string p = dir_ / "p.apt";
    EXPECT_TRUE(orb::WriteFileAtomically(p, bytes));
    return p;
  }
  TempFolder dir_;
  std::unique_ptr<PaletteFile> rec_ = std::make_unique<PaletteFile>();
};

TEST_F(PaletteFiles, OneColourMapsEveryCellToOutputZero) {
  // Filling with 0xEE shows up any cell the load fails to overwrite.
  std::memset(ColourLookupTable, 0xEE, sizeof ColourLookupTable);
  PaletteEntry out[256];
  ASSERT_TRUE(LoadPaletteFile(Put(PaletteBytes(0, 0)), *rec_, out));
  for (int c = 0; c < 65536; ++c) ASSERT_EQ(rec_->Lookup[c], 0) << c;
  for (int c = 0; c < 65536; ++c) ASSERT_EQ(ColourLookupTable[c], 0) << c;
  EXPECT_EQ(out[0].red, 10);
  EXPECT_EQ(out[0].green, 20);
  EXPECT_EQ(out[0].blue, 30);
}

TEST_F(PaletteFiles, LookupIsRemappedToOutputColours) {
  PaletteEntry out[256];
  ASSERT_TRUE(LoadPaletteFile(Put(PaletteBytes(15, 3)), *rec_, out));
  EXPECT_EQ(rec_->N, 15);
  EXPECT_EQ(rec_->M, 3);
  // A cell holds colour c % 16 and the map sends that colour to output colour % 4; cell 21 holds
  // colour 5, which goes to output 1.
  for (int c = 0; c < 65536; ++c) ASSERT_EQ(rec_->Lookup[c], (c % 16) % 4) << c;
  EXPECT_EQ(out[3].red, 13);
  // Palette keeps the input colours as RGB triples, not remapped; colour 5's blue is 3 * 5 = 15.
  EXPECT_EQ(rec_->Palette[3 * 5 + 2], 15);
  // Both expectations fit red's top five bits shifted by 11, green's top six by 5 and blue's top
  // five: (8, 4, 8) gives 2048 + 32 + 1.
  EXPECT_EQ(orb::PaletteCell(255, 255, 255), 65535u);
  EXPECT_EQ(orb::PaletteCell(8, 4, 8), 2048u + 32u + 1u);
}

TEST_F(PaletteFiles, WithoutOutputPaletteStillRemaps) {
  ASSERT_TRUE(LoadPaletteFile(Put(PaletteBytes(7, 1)), *rec_));
  // With n = 7 and m = 1, cell 7 holds colour 7, which maps to 7 % 2 = 1; the global table is
  // written even without an output palette.
  EXPECT_EQ(rec_->Lookup[7], 1);
  EXPECT_EQ(rec_->Lookup[6], 0);
  EXPECT_EQ(ColourLookupTable[7], 1);
}

TEST_F(PaletteFiles, BadFilesFailAndLeaveTheGlobalTable) {
  std::memset(ColourLookupTable, 0x5A, sizeof ColourLookupTable);
  // n = 3 gives four colours but m = 4 asks for five outputs.
  EXPECT_FALSE(LoadPaletteFile(Put(PaletteBytes(3, 4)), *rec_)) << "more outputs than colours";
  EXPECT_FALSE(LoadPaletteFile(Put(PaletteBytes(3, 1, 2)), *rec_)) << "map entry M + 1";
  EXPECT_FALSE(LoadPaletteFile(dir_ / "missing.apt", *rec_));
  // A pipe nobody writes to and a link to an endless device are refused at once.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.apt").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir_ / "zero.apt").c_str()), 0);
  EXPECT_FALSE(LoadPaletteFile(dir_ / "fifo.apt", *rec_));
  EXPECT_FALSE(LoadPaletteFile(dir_ / "zero.apt", *rec_));
  auto good = PaletteBytes(9, 2);
  // With n = 9 the ten input colours take 30 bytes after the table ends at 65538. So 65538 + 29 is
  // one byte short of them, 65538 + 30 stops before m, and 65538 + 31 + 9 holds nine of the ten
  // map entries.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{40000}, size_t{65538},
                     size_t{65538 + 29}, size_t{65538 + 30}, size_t{65538 + 31 + 9},
                     good.size() - 1}) {
    std::vector<uint8_t> shortFile(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_FALSE(LoadPaletteFile(Put(shortFile), *rec_)) << "cut at " << cut;
  }
  // None of the failing loads touched the global table.
  EXPECT_EQ(ColourLookupTable[0], 0x5A);
  EXPECT_TRUE(LoadPaletteFile(Put(good), *rec_));
}

TEST_F(PaletteFiles, SaveWritesOnlyTheUsedEntries) {
  auto bytes = PaletteBytes(15, 3);
  PaletteEntry out[256];
  ASSERT_TRUE(LoadPaletteFile(Put(bytes), *rec_, out));
  // Loading remapped the table; put the file's table back to compare the whole file.
  std::memcpy(rec_->Lookup, bytes.data() + 2, 65536);
  std::string saved = dir_ / "saved.apt";
  ASSERT_TRUE(SavePaletteFile(saved, *rec_));
  // Only N + 1 colours, N + 1 map entries and M + 1 outputs are written, so the saved file equals
  // the built bytes exactly.
  EXPECT_EQ(orb::ReadFileBytes(saved).value(), bytes);
  // The output count is M + 1 = 4; a missing file gives 0.
  EXPECT_EQ(orb::ReadPaletteOutputCount(saved), 4);
  EXPECT_EQ(orb::ReadPaletteOutputCount(dir_ / "none.apt"), 0);
  EXPECT_FALSE(SavePaletteFile(dir_ / "no/such/x.apt", *rec_));
}

TEST_F(PaletteFiles, LookupEntriesBeyondTheColoursGoToOutputZero) {
  auto bytes = PaletteBytes(3, 1);
  // Offset 2 + 100 is lookup cell 100.
  bytes[2 + 100] = 200;  // a damaged cell: colour 200 of a 4-colour palette
  ASSERT_TRUE(LoadPaletteFile(Put(bytes), *rec_));
  EXPECT_EQ(rec_->Lookup[100], 0);
}

}  // namespace
