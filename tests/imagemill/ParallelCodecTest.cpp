// The codec paths that run on several threads: TIFF strips coded and decoded by workers
// (PackBits and JPEG), and the PNG and JPEG decoders running ahead of the caller. Whatever
// the thread count, the files are what outside readers read as the same pixels, the rows
// come in order, damage and a full disk end the same way, and memory does not follow the
// image's length.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "platform/imagemill/TiffStrips.h"
#include "tests/imagemill/MillTestUtil.h"

using namespace milltest;

namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

// tiffinfo's complaints about a file (empty when it has none).
std::string TiffinfoComplaints(const std::string& path) {
  std::string out;
  const int rc = RunTool("tiffinfo -D " + Q(path), &out);
  if (rc != 0) return "tiffinfo failed: " + out.substr(0, 300);
  for (const char* word : {"Warning", "Error", "error"})
    if (out.find(word) != std::string::npos) return out.substr(0, 300);
  return {};
}

uint32_t RowsPerStrip(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return 0;
  uint32_t rps = 0;
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
  TIFFClose(t);
  return rps;
}

struct Case {
  uint32_t format;
  Kind kind;
  int width, height;
};

// Odd widths, and heights that end inside a strip (PackBits strips hold 256 KB of rows,
// JPEG strips a multiple of 16 rows).
const Case kCases[] = {
    {0x10001, Kind::Rgb, 1001, 997},  {0x10001, Kind::Grey, 3001, 1003}, {0x10001, Kind::Pal256, 2999, 1001},
    {0x10001, Kind::Pal16, 4001, 1201}, {0x10001, Kind::Bw, 12001, 997},  {0x10001, Kind::BwMinIsWhite, 9999, 1001},
    {0x40001, Kind::Rgb, 1001, 997},  {0x40001, Kind::Grey, 3001, 1003}, {0x40001, Kind::Rgb, 333, 301},
};

std::string Name(const Case& c) {
  return std::string(c.format == 0x10001 ? "PackBits " : "JPEG ") + KindName(c.kind) + " " +
         std::to_string(c.width) + " x " + std::to_string(c.height);
}

// Written on four threads and on one: outside readers read the same pixels from both (the
// source's exactly for PackBits), libtiff's tools find nothing wrong, and our own reader
// gives those pixels on any thread count.
TEST(ParallelTiffStrips, EveryKindWritesAndReadsAsOnOneThread) {
  if (!HaveTool("convert") || !HaveTool("tiffinfo")) GTEST_SKIP() << "ImageMagick or tiffinfo missing";
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    const Image src = MakeImage(c.kind, c.width, c.height);
    const std::string many = dir.File("many.tif"), one = dir.File("one.tif");
    {
      EnvScope threads("IMAGEMILL_TIFF_THREADS", "4");
      ASSERT_EQ(WriteImage(many, c.format, src), IM_OK);
    }
    {
      EnvScope threads("IMAGEMILL_TIFF_THREADS", "1");
      ASSERT_EQ(WriteImage(one, c.format, src), IM_OK);
    }
    const uint32_t rps = RowsPerStrip(many);
    ASSERT_GT(rps, 0u);
    EXPECT_LT(rps, static_cast<uint32_t>(c.height));  // several strips
    EXPECT_NE(c.height % static_cast<int>(rps), 0);    // the last one short
    EXPECT_EQ(TiffinfoComplaints(many), "");
    const std::string outside = MagickRgb(many);
    ASSERT_EQ(outside.size(), static_cast<size_t>(c.width) * c.height * 3);
    EXPECT_TRUE(outside == MagickRgb(one));
    if (c.format == 0x10001) {
      EXPECT_TRUE(outside == RgbOf(src));
    }
    for (const char* n : {"1", "3", "8"}) {
      SCOPED_TRACE(std::string("read on ") + n);
      EnvScope threads("IMAGEMILL_TIFF_THREADS", n);
      ReadCtx r;
      ASSERT_EQ(ReadImage(many, &r), IM_OK);
      EXPECT_TRUE(r.order);
      ASSERT_EQ(r.im.h.biHeight, c.height);
      EXPECT_TRUE(RgbOf(r.im) == outside);
    }
  }
}

// Files of other writers: libtiff's own strips (tiffcp), with or without shared tables,
// are read on several threads as libtiff reads them.
TEST(ParallelTiffStrips, OtherWritersFilesReadAsLibtiffReadsThem) {
  if (!HaveTool("convert") || !HaveTool("tiffcp")) GTEST_SKIP() << "ImageMagick or tiffcp missing";
  TempDir dir;
  const Image rgb = MakeImage(Kind::Rgb, 1201, 701), grey = MakeImage(Kind::Grey, 1201, 701);
  const std::string rgbTif = dir.File("rgb.tif"), greyTif = dir.File("grey.tif");
  ASSERT_EQ(WriteImage(rgbTif, 1, rgb), IM_OK);
  ASSERT_EQ(WriteImage(greyTif, 1, grey), IM_OK);
  const struct {
    std::string in, options;
  } kinds[] = {{rgbTif, "-c packbits -r 7"}, {greyTif, "-c packbits -r 33"}, {rgbTif, "-c jpeg:90 -r 16"},
               {greyTif, "-c jpeg:50 -r 48"}, {rgbTif, "-c jpeg:r -r 32"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.options);
    const std::string out = dir.File("peer.tif");
    ASSERT_EQ(RunTool("tiffcp " + k.options + " " + Q(k.in) + " " + Q(out)), 0);
    const std::string outside = MagickRgb(out);
    for (const char* n : {"1", "4"}) {
      EnvScope threads("IMAGEMILL_TIFF_THREADS", n);
      ReadCtx r;
      ASSERT_EQ(ReadImage(out, &r), IM_OK) << n;
      EXPECT_TRUE(RgbOf(r.im) == outside) << n;
    }
  }
}

// Offsets of a TIFF's strips and their byte counts.
bool StripTable(const std::string& path, std::vector<uint64_t>* offsets, std::vector<uint64_t>* counts) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    offsets->push_back(TIFFGetStrileOffset(t, s));
    counts->push_back(TIFFGetStrileByteCount(t, s));
  }
  TIFFClose(t);
  return true;
}

// A damaged strip in the middle: the rows before it, the result and the rows libtiff makes
// of the damage are the same on any thread count.
TEST(ParallelTiffStrips, ADamagedStripEndsTheReadAsOnOneThread) {
  TempDir dir;
  for (uint32_t format : {0x10001u, 0x40001u}) {
    SCOPED_TRACE(format);
    const Image src = MakeImage(Kind::Rgb, 1001, 2999);
    const std::string path = dir.File("damaged.tif");
    ASSERT_EQ(WriteImage(path, format, src), IM_OK);
    std::vector<uint64_t> offsets, counts;
    ASSERT_TRUE(StripTable(path, &offsets, &counts));
    ASSERT_GT(offsets.size(), 4u);
    // The middle strip's data made nonsense: codes that run past the strip, or a JPEG
    // stream cut off by an end marker.
    const size_t s = offsets.size() / 2;
    std::vector<uint8_t> junk(static_cast<size_t>(counts[s]), 0x81);
    if (format == 0x40001u) {
      junk.assign(junk.size(), 0);
      junk[0] = 0xFF, junk[1] = 0xD8, junk[2] = 0xFF, junk[3] = 0xD9;
    }
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(offsets[s])), static_cast<ssize_t>(junk.size()));
    ::close(fd);
    ReadCtx one, many;
    const int rcOne = ReadImageWith("IMAGEMILL_TIFF_THREADS", "1", path, &one);
    const int rcMany = ReadImageWith("IMAGEMILL_TIFF_THREADS", "4", path, &many);
    EXPECT_EQ(rcOne, IM_ERR_CORRUPT);
    EXPECT_EQ(rcMany, rcOne);
    EXPECT_TRUE(many.order);
    EXPECT_EQ(many.im.rows.size(), one.im.rows.size());
    EXPECT_TRUE(many.im.rows == one.im.rows);
    const uint32_t rps = RowsPerStrip(path);
    EXPECT_GE(many.im.rows.size(), s * rps);  // every row before the damage came
  }
}

// A write that meets a full disk half-way says so and returns; the workers end with it.
TEST(ParallelTiffStrips, AFullDiskEndsTheWriteWithAnError) {
  TempDir dir;
  for (uint32_t format : {0x10001u, 0x40001u}) {
    SCOPED_TRACE(format);
    const Image src = MakeImage(Kind::Rgb, 2001, 1999);
    EnvScope threads("IMAGEMILL_TIFF_THREADS", "4");
    int rc;
    {
      orbtest::FileSizeLimit full(format == 0x10001u ? 3000000 : 30000);
      rc = WriteImage(dir.File("full.tif"), format, src);
    }
    EXPECT_EQ(rc, IM_ERR_IO);
  }
}

// Lossless JPEG 2000 tiles coded by eight workers, two bands of tiles at once: a disk that
// fills in the header, in the first bands or near the end ends the write with an error,
// whatever the workers still hold.
TEST(ParallelJp2Tiles, AFullDiskEndsTheWriteWithAnError) {
  TempDir dir;
  EnvScope threads("IMAGEMILL_JP2_THREADS", "8");
  const Image src = MakeImage(Kind::Rgb, 3001, 1001);
  const std::string path = dir.File("full.jp2");
  ASSERT_EQ(WriteImage(path, 5, src), IM_OK);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const auto whole = static_cast<rlim_t>(st.st_size);
  for (rlim_t limit : {rlim_t{100}, whole / 10, whole / 2, whole - 10}) {
    SCOPED_TRACE(std::to_string(limit) + " of " + std::to_string(whole) + " bytes");
    int rc;
    {
      orbtest::FileSizeLimit full(limit);
      rc = WriteImage(path, 5, src);
    }
    EXPECT_EQ(rc, IM_ERR_IO);
  }
}

// Open length (a scan): the file is written as the rows come, and ends at the rows that
// came, its strip table exactly those strips, whatever height was planned.
TEST(ParallelTiffStrips, AnOpenLengthWriteEndsAtTheRowsThatCame) {
  if (!HaveTool("convert") || !HaveTool("tiffinfo")) GTEST_SKIP() << "ImageMagick or tiffinfo missing";
  TempDir dir;
  for (uint32_t format : {0x10001u, 0x40001u}) {
    for (const char* n : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(format) + " on " + n);
      EnvScope threads("IMAGEMILL_TIFF_THREADS", n);
      const Image src = MakeImage(Kind::Rgb, 1001, 1000);
      Image asked = src;
      asked.h.biHeight = 16777215;
      WriteCtx ctx{&asked};
      ctx.stopAtRow = 1000;
      const std::string path = dir.File("open.tif");
      ASSERT_EQ(WriteImage(path, format | IM_OPEN_LENGTH, asked, &ctx), IM_STOPPED);
      EXPECT_EQ(TiffinfoComplaints(path), "");
      std::vector<uint64_t> offsets, counts;
      ASSERT_TRUE(StripTable(path, &offsets, &counts));
      const uint32_t rps = RowsPerStrip(path);
      EXPECT_EQ(offsets.size(), (1000 + rps - 1) / rps);
      const std::string outside = MagickRgb(path);
      ASSERT_EQ(outside.size(), size_t{1001} * 1000 * 3);
      if (format == 0x10001u) {
        EXPECT_TRUE(outside == RgbOf(src));
      } else {
        // Coded as a file planned at its real height is.
        const std::string planned = dir.File("planned.tif");
        ASSERT_EQ(WriteImage(planned, format, src), IM_OK);
        EXPECT_TRUE(outside == MagickRgb(planned));
      }
    }
  }
}

// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1.
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
  std::fclose(f);
  return kb;
}

// How far the resident memory rises above where it stood while `work` runs, in MB, in a
// child process (so that nothing else of the test program's counts); -1 on failure.
int ChildPeakRiseMb(const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The peak starts again from the memory the child has (a copy of the test program's).
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (!clear || std::fputs("5", clear) < 0 || std::fclose(clear) != 0) ::_exit(255);
    const long start = StatusKb("VmRSS");
    if (start < 0 || !work()) ::_exit(255);
    const long peak = StatusKb("VmHWM");
    ::_exit(static_cast<int>(std::clamp<long>((peak - start) / 1024, 0, 250)));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

struct Generated {
  int width, height;
};
int GenHeader(void* user, IM_BITMAPINFOHEADER* h, IM_RGBQUAD*, int*) {
  auto* g = static_cast<Generated*>(user);
  *h = IM_BITMAPINFOHEADER{};
  h->biSize = 40;
  h->biWidth = g->width;
  h->biHeight = g->height;
  h->biPlanes = 1;
  h->biBitCount = 24;
  return 0;
}
int GenLines(void*, uint8_t* line, int row, int bytes) {
  for (int i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>((i * 7 + row * 3) ^ (i >> 5));
  return 0;
}
int DropLines(void*, uint8_t*, int, int) { return 0; }

// Writing and reading a colour image of 4000 pixels across on eight threads: the memory
// the work takes is the same for 2000 rows and for 8000 (every strip slot in use in
// both), and far under 100 MB.
TEST(ParallelTiffStrips, MemoryStaysFlatWithTheImagesLength) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident memory says nothing here";
#endif
  TempDir dir;
  EnvScope threads("IMAGEMILL_TIFF_THREADS", "8");
  EnvScope ahead("IMAGEMILL_READ_AHEAD_THREADS", "8");
  for (uint32_t format : {0x10001u, 0x40001u, 2u, 3u}) {
    SCOPED_TRACE(format);
    int write[2], read[2];
    int i = 0;
    for (int rows : {2000, 8000}) {
      const std::string path = dir.File("long" + std::to_string(rows));
      write[i] = ChildPeakRiseMb([&] {
        Generated g{4000, rows};
        const int fd = OpenNew(path);
        const int rc = IM_WriteByCallback(fd, format, GenLines, GenHeader, &g);
        ::close(fd);
        return rc == IM_OK;
      });
      read[i] = ChildPeakRiseMb([&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        const int rc = IM_ReadByCallback(fd, DropLines, nullptr, nullptr);
        ::close(fd);
        return rc == IM_OK;
      });
      ++i;
    }
    ASSERT_GE(write[0], 0);
    ASSERT_GE(read[0], 0);
    ASSERT_GE(write[1], 0);
    ASSERT_GE(read[1], 0);
    EXPECT_LT(write[1], 80);
    EXPECT_LT(read[1], 80);
    // The 6000 more rows are 72 MB: a codec that kept them would rise by that much. The
    // peak is the most ever in flight, which a longer image reaches more surely than a
    // shorter one (PNG keeps up to 16 blocks of 256 KB and their output in flight, and
    // rose from 7 to 12 MB in some runs): a rise within an eighth of the extra rows is
    // what flat means here.
    constexpr int kFlat = 72 / 8;
    EXPECT_LT(write[1] - write[0], kFlat) << write[0] << " MB at 2000 rows, " << write[1] << " at 8000";
    EXPECT_LT(read[1] - read[0], kFlat) << read[0] << " MB at 2000 rows, " << read[1] << " at 8000";
  }
}

// A scan writes one file after another, each on a writer thread of its own with coder
// threads of their own: the memory of one file's strips in flight is given back when it
// ends, so that eight files in a row take no more than one.
TEST(ParallelTiffStrips, FilesWrittenOneAfterAnotherTakeTheMemoryOfOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident memory says nothing here";
#endif
  TempDir dir;
  EnvScope threads("IMAGEMILL_TIFF_THREADS", "8");
  for (uint32_t format : {0x10001u, 0x40001u}) {
    SCOPED_TRACE(format);
    const std::string path = dir.File("again.tif");
    auto writeFiles = [&](int files) {
      return ChildPeakRiseMb([&] {
        bool ok = true;
        for (int f = 0; f < files && ok; ++f) {
          // As the scan output writes: the library's write on a thread that ends with the file.
          std::thread writer([&] {
            Generated g{12000, 600};
            const int fd = OpenNew(path);
            ok = IM_WriteByCallbackWith(fd, format | IM_OPEN_LENGTH, GenLines, GenHeader, &g, nullptr) == IM_OK;
            ::close(fd);
          });
          writer.join();
        }
        return ok;
      });
    };
    const int one = writeFiles(1), eight = writeFiles(8);
    ASSERT_GE(one, 0);
    ASSERT_GE(eight, 0);
    EXPECT_LT(eight - one, 4) << one << " MB for one file, " << eight << " for eight";
  }
}

// PackBits rows as a plain coder makes them, byte for byte: the longest repeat runs (128),
// literal runs cut at 128 bytes and where three equal bytes begin, at every place in a row
// and at its end.
TEST(ParallelTiffStrips, PackBitsRowsAreThoseOfAPlainCoder) {
  // The coding TIFF readers expect, written apart: repeat runs of 3 to 128 equal bytes,
  // literal runs of up to 128 bytes ended where a repeat run begins.
  auto plain = [](const std::vector<uint8_t>& src) {
    std::vector<uint8_t> out;
    const size_t n = src.size();
    size_t i = 0;
    while (i < n) {
      size_t run = 1;
      while (i + run < n && run < 128 && src[i + run] == src[i]) ++run;
      if (run >= 3) {
        out.push_back(static_cast<uint8_t>(257 - run));
        out.push_back(src[i]);
        i += run;
        continue;
      }
      size_t end = i;
      while (end < n && end - i < 128 &&
             !(end + 2 < n && src[end] == src[end + 1] && src[end + 1] == src[end + 2]))
        ++end;
      out.push_back(static_cast<uint8_t>(end - i - 1));
      out.insert(out.end(), src.begin() + static_cast<long>(i), src.begin() + static_cast<long>(end));
      i = end;
    }
    return out;
  };
  std::vector<std::vector<uint8_t>> rows;
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, static_cast<uint8_t>(x >> 16); };
  for (size_t n : {1u, 2u, 3u, 7u, 8u, 9u, 10u, 11u, 127u, 128u, 129u, 255u, 256u, 257u, 1001u, 4099u}) {
    for (int alphabet : {1, 2, 3, 256}) {
      std::vector<uint8_t> r(n);
      for (auto& b : r) b = static_cast<uint8_t>(next() % alphabet);
      rows.push_back(r);
    }
    // Three equal bytes at each place of an eight- and a sixteen-byte step, in a literal stretch.
    for (size_t at = 0; at + 3 <= n && at < 40; ++at) {
      std::vector<uint8_t> r(n);
      for (size_t k = 0; k < n; ++k) r[k] = static_cast<uint8_t>(k * 7 + 1);
      r[at] = r[at + 1] = r[at + 2] = 0xEE;
      rows.push_back(r);
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " of " + std::to_string(rows[i].size()) + " bytes");
    mill::StripBytes coded(3, 0xAB);  // rows are appended to what the strip holds
    mill::PackBitsRow(rows[i].data(), rows[i].size(), coded);
    const std::vector<uint8_t> expected = plain(rows[i]);
    ASSERT_EQ(coded.size(), expected.size() + 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), coded.begin() + 3));
    std::vector<uint8_t> back(rows[i].size());
    EXPECT_TRUE(mill::PackBitsDecode(coded.data() + 3, coded.size() - 3, back.data(), back.size()));
    EXPECT_TRUE(back == rows[i]);
    // Into room of its own: the same bytes, never past the bound.
    std::vector<uint8_t> room(mill::PackBitsBound(rows[i].size()) + 1, 0xCD);
    const size_t used = mill::PackBitsRow(rows[i].data(), rows[i].size(), room.data());
    ASSERT_EQ(used, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), room.begin()));
    EXPECT_EQ(room.back(), 0xCD);
  }
}

// The PNG and JPEG decoders running ahead: the rows and the result are those of a read on
// the calling thread alone, also when the caller stops, and from a file cut short.
TEST(ReadAhead, RowsAndResultsAreThoseOfAReadOnOneThread) {
  TempDir dir;
  for (uint32_t format : {2u, 3u}) {
    for (Kind kind : {Kind::Rgb, Kind::Grey}) {
      SCOPED_TRACE(std::to_string(format) + " " + KindName(kind));
      const Image src = MakeImage(kind, 1001, 1999);
      const std::string path = dir.File("ahead"), cut = dir.File("cut");
      ASSERT_EQ(WriteImage(path, format, src), IM_OK);
      ASSERT_EQ(RunTool("head -c 40000 " + Q(path) + " > " + Q(cut)), 0);
      for (const std::string& file : {path, cut}) {
        for (int stopAt : {-1, 0, 1500}) {
          ReadCtx one, many;
          one.stopAtRow = many.stopAtRow = stopAt;
          int rcOne, rcMany;
          {
            EnvScope threads("IMAGEMILL_READ_AHEAD_THREADS", "1");
            rcOne = ReadImage(file, &one);
          }
          {
            EnvScope threads("IMAGEMILL_READ_AHEAD_THREADS", "4");
            rcMany = ReadImage(file, &many);
          }
          EXPECT_EQ(rcMany, rcOne) << file << " stop " << stopAt;
          EXPECT_TRUE(many.order);
          EXPECT_EQ(many.headerCalls, 1);
          EXPECT_TRUE(many.im.rows == one.im.rows) << file << " stop " << stopAt;
          EXPECT_EQ(many.lastRow, one.lastRow);
        }
      }
    }
  }
}

// The image data of a PNG are guarded by each IDAT chunk's CRC: a byte changed in them ends
// the read with the file called damaged, on any thread count.
TEST(ReadAhead, APngWhoseImageDataChangedIsCalledDamaged) {
  TempDir dir;
  const Image src = MakeImage(Kind::Rgb, 1001, 997);
  const std::string path = dir.File("good.png"), bad = dir.File("bad.png");
  ASSERT_EQ(WriteImage(path, 3, src), IM_OK);
  std::string bytes;
  ASSERT_EQ(RunTool("cat " + Q(path), &bytes), 0);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
  {
    FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    EnvScope ahead("IMAGEMILL_READ_AHEAD_THREADS", threads);
    ReadCtx r;
    EXPECT_EQ(ReadImage(bad, &r), IM_ERR_CORRUPT);
    // It stops there: no row is made up after the damage.
    ASSERT_GT(r.im.rows.size(), 0u);
    ASSERT_LT(r.im.rows.size(), src.rows.size());
    EXPECT_TRUE(r.im.rows.front() == src.rows.front());
  }
}

}  // namespace
