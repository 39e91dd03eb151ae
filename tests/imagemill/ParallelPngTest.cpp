// PNG files whose image data are deflated in independent blocks, with a private chunk after
// the image data saying where each block starts. Outside readers read them as any PNG; the
// library inflates their blocks on several threads and gives what libpng gives for the same
// file, damaged or not. Files without the chunk read through libpng as before.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "tests/common/ProcessUtil.h"
#include "tests/imagemill/MillTestUtil.h"

using namespace milltest;

namespace {

constexpr uint32_t kPng = 3;
constexpr char kIndexType[] = "zbIX";
constexpr uint32_t kWrittenBlock = 256u << 10;

uint32_t U32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// ---- A plain reader and writer of the chunk layout, written here apart from the library ----

struct TestChunk {
  std::string type;
  size_t at = 0;  // its length field
  uint32_t length = 0;
  bool crcOk = false;
  const uint8_t* data = nullptr;
};

// The chunks after the signature, as far as they are whole.
std::vector<TestChunk> Chunks(const std::vector<uint8_t>& b) {
  std::vector<TestChunk> out;
  for (size_t at = 8; at + 12 <= b.size();) {
    TestChunk c;
    c.at = at;
    c.length = U32(&b[at]);
    if (at + 12 + size_t{c.length} > b.size()) break;
    c.type.assign(reinterpret_cast<const char*>(&b[at + 4]), 4);
    c.data = &b[at + 8];
    c.crcOk = crc32(0, &b[at + 4], c.length + 4) == U32(&b[at + 8 + c.length]);
    out.push_back(c);
    at += 12 + size_t{c.length};
  }
  return out;
}

struct Index {
  bool found = false;
  unsigned version = 0;
  uint32_t blockSize = 0, count = 0;
  std::vector<uint64_t> starts;
};
Index ReadIndexChunk(const std::vector<TestChunk>& chunks) {
  Index ix;
  for (const TestChunk& c : chunks) {
    if (c.type != kIndexType || c.length < 9) continue;
    ix.found = true;
    ix.version = c.data[0];
    ix.blockSize = U32(c.data + 1);
    ix.count = U32(c.data + 5);
    for (size_t at = 9; at + 8 <= c.length; at += 8)
      ix.starts.push_back((uint64_t{U32(c.data + at)} << 32) | U32(c.data + at + 4));
  }
  return ix;
}

// The IDAT chunks' data joined: the zlib stream.
std::vector<uint8_t> ZlibStream(const std::vector<TestChunk>& chunks) {
  std::vector<uint8_t> z;
  for (const TestChunk& c : chunks)
    if (c.type == "IDAT") z.insert(z.end(), c.data, c.data + c.length);
  return z;
}

// One block inflated alone, from a fresh raw inflater: its bytes, or nothing when it does not
// end exactly at `to` on a deflate block boundary (or the stream's end, for the last).
bool InflateAlone(const std::vector<uint8_t>& z, uint64_t from, uint64_t to, bool last, std::vector<uint8_t>* out) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return false;
  out->assign(size_t{64} << 20, 0);
  s.next_in = const_cast<uint8_t*>(z.data() + from);
  s.avail_in = static_cast<uInt>(to - from);
  s.next_out = out->data();
  s.avail_out = static_cast<uInt>(out->size());
  const int rc = inflate(&s, Z_SYNC_FLUSH);
  const bool ok = s.avail_in == 0 && (last ? rc == Z_STREAM_END : rc == Z_OK && (s.data_type & 0xC7) == 128);
  out->resize(s.total_out);
  inflateEnd(&s);
  return ok;
}

void SetU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& data) {
  const size_t n = data.size();
  std::vector<uint8_t> c(n + 12);
  SetU32(c.data(), static_cast<uint32_t>(n));
  std::memcpy(c.data() + 4, type, 4);
  if (n) std::memcpy(c.data() + 8, data.data(), n);
  SetU32(c.data() + 8 + n, static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(n + 4))));
  return c;
}

// The chunk's contents replaced, its length and CRC made right for them.
void ReplaceChunk(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& data) {
  for (const TestChunk& c : Chunks(b)) {
    if (c.type != type) continue;
    const std::vector<uint8_t> fresh = Chunk(type, data);
    b.erase(b.begin() + static_cast<long>(c.at), b.begin() + static_cast<long>(c.at + 12 + c.length));
    b.insert(b.begin() + static_cast<long>(c.at), fresh.begin(), fresh.end());
    return;
  }
}

std::vector<uint8_t> IndexData(const Index& ix) {
  std::vector<uint8_t> d{static_cast<uint8_t>(ix.version)};
  PutU32(d, ix.blockSize);
  PutU32(d, ix.count);
  for (uint64_t s : ix.starts) {
    PutU32(d, static_cast<uint32_t>(s >> 32));
    PutU32(d, static_cast<uint32_t>(s));
  }
  return d;
}

// The file without the index chunk: what libpng alone reads.
std::vector<uint8_t> WithoutIndex(const std::vector<uint8_t>& b) {
  std::vector<uint8_t> out(b.begin(), b.begin() + 8);
  for (const TestChunk& c : Chunks(b))
    if (c.type != kIndexType)
      out.insert(out.end(), b.begin() + static_cast<long>(c.at), b.begin() + static_cast<long>(c.at + 12 + c.length));
  return out;
}

// What PNG stores of an image: colour type, depth, rows as PNG lays them out.
struct PngForm {
  uint8_t colour = 0, depth = 8;
  size_t bpp = 1;
};
PngForm FormOf(const Image& im) {
  if (im.h.biBitCount == 24) return {2, 8, 3};
  if (im.h.biBitCount == 1) return {0, 1, 1};
  return {0, 8, 1};  // grey
}

// The filter of type `t` applied to `row` (the row above `prior`), as the PNG format
// defines the five.
std::vector<uint8_t> Filter(uint8_t t, const std::vector<uint8_t>& row, const std::vector<uint8_t>& prior, size_t bpp) {
  std::vector<uint8_t> f(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
    int pred = 0;
    if (t == 1) pred = a;
    if (t == 2) pred = b;
    if (t == 3) pred = (a + b) / 2;
    if (t == 4) {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    f[i] = static_cast<uint8_t>(row[i] - pred);
  }
  return f;
}

// A PNG written here: the rows filtered with the types 0..4 in turn, deflated by zlib in
// independent blocks of `block` bytes, the zlib stream cut into IDAT chunks of `idatSize`
// bytes (not where the blocks start), the index after them. `badFilterRow` gets the filter
// type 5, which does not exist.
std::vector<uint8_t> PlainPng(const Image& im, uint32_t block, size_t idatSize, int badFilterRow = -1) {
  const PngForm form = FormOf(im);
  std::vector<uint8_t> raw;
  std::vector<uint8_t> prior(im.RowBytes(), 0);
  for (size_t y = 0; y < im.rows.size(); ++y) {
    const auto t = static_cast<uint8_t>(y % 5);
    const std::vector<uint8_t> f = Filter(t, im.rows[y], prior, form.bpp);
    raw.push_back(static_cast<int>(y) == badFilterRow ? 5 : t);
    raw.insert(raw.end(), f.begin(), f.end());
    prior = im.rows[y];
  }
  std::vector<uint8_t> z{0x78, 0x9C};
  Index ix{true, 1, block, 0, {}};
  for (size_t at = 0; at < raw.size(); at += block) {
    ix.starts.push_back(z.size());
    const size_t n = std::min<size_t>(block, raw.size() - at);
    const bool last = at + n == raw.size();
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&s, static_cast<uLong>(n)) + 64);
    s.next_in = raw.data() + at;
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, last ? Z_FINISH : Z_FULL_FLUSH);
    z.insert(z.end(), out.begin(), out.begin() + static_cast<long>(s.total_out));
    deflateEnd(&s);
  }
  ix.count = static_cast<uint32_t>(ix.starts.size());
  PutU32(z, static_cast<uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size()))));
  std::vector<uint8_t> b{137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<uint8_t> ihdr;
  PutU32(ihdr, static_cast<uint32_t>(im.h.biWidth));
  PutU32(ihdr, static_cast<uint32_t>(im.h.biHeight));
  ihdr.insert(ihdr.end(), {form.depth, form.colour, 0, 0, 0});
  auto add = [&](const std::vector<uint8_t>& c) { b.insert(b.end(), c.begin(), c.end()); };
  add(Chunk("IHDR", ihdr));
  for (size_t at = 0; at < z.size(); at += idatSize)
    add(Chunk("IDAT", std::vector<uint8_t>(z.begin() + static_cast<long>(at),
                                           z.begin() + static_cast<long>(std::min(z.size(), at + idatSize)))));
  add(Chunk(kIndexType, IndexData(ix)));
  add(Chunk("IEND", {}));
  return b;
}

// ---- The cases ----

// Odd widths and heights; a height that is no multiple of a block's rows; block boundaries
// inside rows; a single row across two blocks; rows longer than a block; one pixel.
const KindSize kCases[] = {
    {Kind::Rgb, 1001, 997},  {Kind::Grey, 3001, 1003}, {Kind::Pal256, 333, 301}, {Kind::Pal16, 17, 5},
    {Kind::Bw, 7, 9001},     {Kind::BwMinIsWhite, 4001, 77}, {Kind::Rgb, 100003, 1}, {Kind::Grey, 300007, 3},
    {Kind::Pal16, 2999, 1201}, {Kind::Bw, 1, 1},
};

// The image's pixels as an outside reader gives them, in MagickRgb's order: ImageMagick's,
// or for images wider than it takes, vips' samples of grey or colour (with `channels` 1 or 3).
std::string OutsideRgb(const std::string& path, const Image& im) {
  if (im.h.biWidth <= 16000) return MagickRgb(path);
  const std::string raw = path + ".raw";
  if (RunTool("vips rawsave '" + path + "' '" + raw + "'") != 0) return "vips failed";
  const std::vector<uint8_t> b = Bytes(raw);
  std::string rgb;
  const bool grey = im.h.biBitCount == 8;
  for (uint8_t v : b) rgb.append(grey ? 3 : 1, static_cast<char>(v));
  return rgb;
}

uint64_t RawSize(const Image& im) { return uint64_t(im.h.biHeight) * (im.RowBytes() + 1); }

// Written on four threads and on one: the same bytes; outside readers read the pixels
// written without a warning; the chunks are the image header, the palette where there is
// one, the image data, the index and the end, every CRC right; the index gives the fixed
// block size, a block for every 256 KB of rows and filter bytes, and every block inflates
// alone, from where the index says, to exactly its size.
TEST(ParallelPng, EveryKindIsOneStandardFileWithItsBlockIndex) {
  if (!HaveTool("convert") || !HaveTool("vips")) GTEST_SKIP() << "ImageMagick or vips missing";
  TempDir dir;
  for (const KindSize& c : kCases) {
    SCOPED_TRACE(Name(c));
    const Image src = MakeImage(c.kind, c.width, c.height);
    const std::string many = dir.File("many.png"), one = dir.File("one.png");
    {
      EnvScope threads("IMAGEMILL_PNG_THREADS", "4");
      ASSERT_EQ(WriteImage(many, kPng, src), IM_OK);
    }
    {
      EnvScope threads("IMAGEMILL_PNG_THREADS", "1");
      ASSERT_EQ(WriteImage(one, kPng, src), IM_OK);
    }
    const std::vector<uint8_t> bytes = Bytes(many);
    EXPECT_TRUE(bytes == Bytes(one));
    EXPECT_TRUE(OutsideRgb(many, src) == RgbOf(src));
    std::string said;
    if (c.width <= 16000) {
      EXPECT_EQ(RunTool("identify -regard-warnings -verbose '" + many + "' >/dev/null"), 0);
    }
    EXPECT_EQ(RunTool("vips copy '" + many + "' '" + dir.File("v.v") + "'", &said), 0);
    EXPECT_EQ(said, "");

    const std::vector<TestChunk> chunks = Chunks(bytes);
    ASSERT_GE(chunks.size(), 4u);
    std::string order;
    for (const TestChunk& ch : chunks) {
      EXPECT_TRUE(ch.crcOk) << ch.type;
      if (order.empty() || order.substr(order.size() - 4) != ch.type) order += ch.type;
    }
    const bool palette = c.kind == Kind::Pal256 || c.kind == Kind::Pal16;
    EXPECT_EQ(order, std::string("IHDR") + (palette ? "PLTE" : "") + "pHYsIDAT" + kIndexType + "IEND");
    const Index ix = ReadIndexChunk(chunks);
    ASSERT_TRUE(ix.found);
    EXPECT_EQ(ix.version, 1u);
    EXPECT_EQ(ix.blockSize, kWrittenBlock);
    const uint64_t raw = RawSize(src);
    ASSERT_EQ(ix.count, (raw + kWrittenBlock - 1) / kWrittenBlock);
    ASSERT_EQ(ix.starts.size(), ix.count);
    const std::vector<uint8_t> z = ZlibStream(chunks);
    EXPECT_EQ(ix.starts[0], 2u);
    for (uint32_t k = 0; k < ix.count; ++k) {
      const bool last = k + 1 == ix.count;
      const uint64_t to = last ? z.size() - 4 : ix.starts[k + 1];
      ASSERT_LT(ix.starts[k], to);
      std::vector<uint8_t> out;
      EXPECT_TRUE(InflateAlone(z, ix.starts[k], to, last, &out)) << "block " << k;
      EXPECT_EQ(out.size(), last ? raw - uint64_t{kWrittenBlock} * k : kWrittenBlock) << "block " << k;
    }
  }
}

// Read on four threads: the rows ImageMagick decodes, the header once, the workers up with
// the first row; the same header and rows as libpng's road gives for the file without the
// index chunk, and for the file read on one thread.
TEST(ParallelPng, FilesReadAsImageMagickAndLibpngReadThem) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  for (const KindSize& c : kCases) {
    SCOPED_TRACE(Name(c));
    const Image src = MakeImage(c.kind, c.width, c.height);
    const std::string ours = dir.File("ours.png"), plain = dir.File("plain.png");
    ASSERT_EQ(WriteImage(ours, kPng, src), IM_OK);
    ASSERT_TRUE(PutBytes(plain, WithoutIndex(Bytes(ours))));
    EnvScope threads("IMAGEMILL_PNG_THREADS", "4");
    ReadCtx blocks, libpng, oneThread;
    ASSERT_EQ(ReadCountingThreads(ours, &blocks), IM_OK);
    EXPECT_GE(g_threadsAtFirstRow, 3);
    ASSERT_EQ(ReadCountingThreads(plain, &libpng), IM_OK);
    EXPECT_LE(g_threadsAtFirstRow, 2);
    ASSERT_EQ(ReadImageWith("IMAGEMILL_PNG_THREADS", "1", ours, &oneThread), IM_OK);
    EXPECT_TRUE(blocks.order);
    EXPECT_EQ(blocks.headerCalls, 1);
    EXPECT_TRUE(RgbOf(blocks.im) == OutsideRgb(ours, src));
    for (const ReadCtx* other : {&libpng, &oneThread}) {
      EXPECT_EQ(std::memcmp(&blocks.im.h, &other->im.h, sizeof blocks.im.h), 0);
      EXPECT_EQ(std::memcmp(blocks.im.colors.data(), other->im.colors.data(), 256 * sizeof(IM_RGBQUAD)), 0);
      EXPECT_EQ(blocks.im.grey, other->im.grey);
      EXPECT_TRUE(blocks.im.rows == other->im.rows);
    }
  }
}

// `chunk` put in before the first chunk of type `before`.
void InsertBefore(std::vector<uint8_t>& b, const char* before, const std::vector<uint8_t>& chunk) {
  for (const TestChunk& c : Chunks(b))
    if (c.type == before) {
      b.insert(b.begin() + static_cast<long>(c.at), chunk.begin(), chunk.end());
      return;
    }
}

// Files carrying a whole index that the blocks must not read: a chunk put in after the index
// (as an editor adding text might: the index is then not the file's last chunk), and
// transparency (of no file this library writes, composited over white by the libpng road).
// They read through libpng alone, as on one thread.
TEST(ParallelPng, FilesTheBlocksDoNotTakeReadThroughLibpng) {
  TempDir dir;
  const Image rgb = MakeImage(Kind::Rgb, 1001, 397), pal = MakeImage(Kind::Pal256, 1001, 397);
  const std::string ours = dir.File("ours.png"), palette = dir.File("palette.png");
  ASSERT_EQ(WriteImage(ours, kPng, rgb), IM_OK);
  ASSERT_EQ(WriteImage(palette, kPng, pal), IM_OK);
  const std::string text = "Comment";
  std::vector<uint8_t> comment(text.begin(), text.end());
  comment.push_back(0);
  comment.insert(comment.end(), {'a', ' ', 'n', 'o', 't', 'e'});
  std::vector<uint8_t> alpha(256);
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<uint8_t>(255 - i);
  struct Variant {
    const char* what;
    std::string from;
    const char* before;
    std::vector<uint8_t> chunk;
  };
  const Variant variants[] = {{"text after the index", ours, "IEND", Chunk("tEXt", comment)},
                              {"transparency", palette, "IDAT", Chunk("tRNS", alpha)}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    std::vector<uint8_t> b = Bytes(v.from);
    InsertBefore(b, v.before, v.chunk);
    ASSERT_TRUE(ReadIndexChunk(Chunks(b)).found);
    const std::string path = dir.File("variant.png");
    ASSERT_TRUE(PutBytes(path, b));
    EnvScope threads("IMAGEMILL_PNG_THREADS", "4");
    ReadCtx many, one;
    ASSERT_EQ(ReadCountingThreads(path, &many), IM_OK);
    EXPECT_LE(g_threadsAtFirstRow, 2);
    ASSERT_EQ(ReadImageWith("IMAGEMILL_PNG_THREADS", "1", path, &one), IM_OK);
    EXPECT_EQ(many.headerCalls, 1);
    EXPECT_EQ(std::memcmp(many.im.colors.data(), one.im.colors.data(), 256 * sizeof(IM_RGBQUAD)), 0);
    EXPECT_TRUE(many.im.rows == one.im.rows);
  }
}

// A file carrying the index whose rows use all five filters, in blocks of 64 KB (many
// boundaries inside rows) and IDAT chunks that do not begin where the blocks do: read on
// four threads as the rows written, as ImageMagick reads it and as libpng's road reads it.
TEST(ParallelPng, EveryFilterIsUndone) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const KindSize cases[] = {{Kind::Rgb, 1001, 197}, {Kind::Grey, 1333, 301}, {Kind::Bw, 2001, 2003}, {Kind::Rgb, 5, 13001}};
  for (const KindSize& c : cases) {
    SCOPED_TRACE(Name(c));
    const Image src = MakeImage(c.kind, c.width, c.height);
    const std::string path = dir.File("filters.png"), plain = dir.File("plain.png");
    const std::vector<uint8_t> b = PlainPng(src, 65536, 5000);
    ASSERT_TRUE(PutBytes(path, b));
    ASSERT_TRUE(PutBytes(plain, WithoutIndex(b)));
    ASSERT_EQ(MagickRgb(path), RgbOf(src));
    EnvScope threads("IMAGEMILL_PNG_THREADS", "4");
    ReadCtx blocks, libpng;
    ASSERT_EQ(ReadCountingThreads(path, &blocks), IM_OK);
    EXPECT_GE(g_threadsAtFirstRow, 3);
    ASSERT_EQ(ReadImage(plain, &libpng), IM_OK);
    EXPECT_TRUE(blocks.im.rows == src.rows);
    EXPECT_TRUE(blocks.im.rows == libpng.im.rows);
  }
}

// Damaged files: no crash, and the rows and the result of libpng's road for the same bytes
// (read on one thread): a file cut short, a CRC that does not match, data that inflate
// otherwise, an index that lies in every way, a filter that does not exist.
TEST(ParallelPng, DamagedFilesReadAsLibpngReadsThem) {
  TempDir dir;
  const Image src = MakeImage(Kind::Rgb, 1001, 997);  // 12 blocks
  const std::string good = dir.File("good.png");
  ASSERT_EQ(WriteImage(good, kPng, src), IM_OK);
  const std::vector<uint8_t> bytes = Bytes(good);
  const std::vector<TestChunk> chunks = Chunks(bytes);
  const Index ix = ReadIndexChunk(chunks);
  ASSERT_EQ(ix.count, 12u);
  std::vector<size_t> idat;
  for (const TestChunk& c : chunks)
    if (c.type == "IDAT") idat.push_back(c.at);
  ASSERT_GE(idat.size(), 12u);
  auto withIndex = [&](std::function<void(Index&)> change) {
    return [ix, change](std::vector<uint8_t>& b) {
      Index lie = ix;
      change(lie);
      ReplaceChunk(b, kIndexType, IndexData(lie));
    };
  };
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    int expect;  // the result, or kAny where the decoder decides what the damage makes
  };
  constexpr int kAny = 1 << 20;
  const Damage damages[] = {
      {"a byte flipped in a middle IDAT (its CRC)", [&](std::vector<uint8_t>& b) { b[idat[6] + 8 + 500] ^= 0x10; },
       IM_ERR_CORRUPT},
      {"a middle IDAT's CRC changed, its data whole",
       [&](std::vector<uint8_t>& b) { b[idat[5] + 8 + U32(&b[idat[5]]) + 2] ^= 0x40; }, IM_ERR_CORRUPT},
      {"a byte flipped in the first IDAT's zlib header", [&](std::vector<uint8_t>& b) { b[idat[0] + 8] ^= 0x01; },
       IM_ERR_CORRUPT},
      {"data changed, the CRC made right",
       [&](std::vector<uint8_t>& b) {
         const size_t at = idat[7], n = U32(&b[at]);
         for (size_t i = 100; i < 300; ++i) b[at + 8 + i] = static_cast<uint8_t>(i * 37 + 11);
         SetU32(&b[at + 8 + n], static_cast<uint32_t>(crc32(0, &b[at + 4], static_cast<uInt>(n + 4))));
       },
       kAny},
      {"cut in the middle of the image data", [&](std::vector<uint8_t>& b) { b.resize(idat[6] + 3000); },
       IM_ERR_CORRUPT},
      {"cut before the end chunk", [&](std::vector<uint8_t>& b) { b.erase(b.end() - 12, b.end()); }, IM_ERR_CORRUPT},
      {"a wrong offset in the index", withIndex([](Index& i) { i.starts[5] += 1; }), IM_OK},
      {"two offsets swapped", withIndex([](Index& i) { std::swap(i.starts[3], i.starts[4]); }), IM_OK},
      {"an offset past the image data", withIndex([](Index& i) { i.starts[11] = 1u << 30; }), IM_OK},
      {"the index cut short", withIndex([](Index& i) { i.starts.resize(7); }), IM_OK},
      {"the index cut short, its CRC not made right",
       [&](std::vector<uint8_t>& b) {
         for (const TestChunk& c : Chunks(b))
           if (c.type == kIndexType) b.erase(b.begin() + static_cast<long>(c.at + 8 + 40), b.begin() + static_cast<long>(c.at + 8 + 48));
       },
       IM_ERR_CORRUPT},
      {"more blocks claimed than exist",
       withIndex([](Index& i) {
         i.starts.push_back(i.starts.back() + 10);
         i.count += 1;
       }),
       IM_OK},
      {"a smaller block size claimed", withIndex([](Index& i) { i.blockSize /= 2; }), IM_OK},
      {"an unknown version", withIndex([](Index& i) { i.version = 2; }), IM_OK},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> b = bytes;
    d.apply(b);
    const std::string path = dir.File("damaged.png");
    ASSERT_TRUE(PutBytes(path, b));
    ReadCtx libpng, blocks;
    const int rcLibpng = ReadImageWith("IMAGEMILL_PNG_THREADS", "1", path, &libpng);
    const int rcBlocks = ReadImageWith("IMAGEMILL_PNG_THREADS", "4", path, &blocks);
    EXPECT_EQ(rcBlocks, rcLibpng);
    if (d.expect != kAny) {
      EXPECT_EQ(rcBlocks, d.expect);
    }
    EXPECT_TRUE(blocks.order);
    EXPECT_LE(blocks.headerCalls, 1);
    EXPECT_EQ(blocks.im.rows.size(), libpng.im.rows.size());
    EXPECT_TRUE(blocks.im.rows == libpng.im.rows);
  }

  // A filter of no known type in the 600th row, of a file of the layout written here.
  const std::string path = dir.File("badfilter.png");
  ASSERT_TRUE(PutBytes(path, PlainPng(src, 65536, 70000, 600)));
  ReadCtx libpng, blocks;
  EXPECT_EQ(ReadImageWith("IMAGEMILL_PNG_THREADS", "1", path, &libpng), IM_ERR_CORRUPT);
  EXPECT_EQ(ReadImageWith("IMAGEMILL_PNG_THREADS", "4", path, &blocks), IM_ERR_CORRUPT);
  // Both roads stop at the damaged row, no row made up for the rest.
  ASSERT_EQ(blocks.im.rows.size(), 600u);
  EXPECT_TRUE(blocks.im.rows == libpng.im.rows);
  EXPECT_TRUE(std::equal(src.rows.begin(), src.rows.begin() + 600, blocks.im.rows.begin()));
}

// A write that meets a full disk, in the image data, in the index or at the end, says so
// and ends there: the workers stop with it, and what is on disk is no whole PNG (no end
// chunk) that a reader would take for the image. The caller stopping ends it too.
TEST(ParallelPng, AFullDiskOrAStopEndsTheWrite) {
  TempDir dir;
  const Image src = MakeImage(Kind::Rgb, 2001, 1999);
  EnvScope threads("IMAGEMILL_PNG_THREADS", "4");
  ASSERT_EQ(WriteImage(dir.File("whole.png"), kPng, src), IM_OK);
  const std::vector<uint8_t> whole = Bytes(dir.File("whole.png"));
  size_t indexAt = 0;
  for (const TestChunk& c : Chunks(whole))
    if (c.type == kIndexType) indexAt = c.at;
  ASSERT_GT(indexAt, 0u);
  for (const size_t limit : {size_t{20000}, indexAt + 30, whole.size() - 6}) {
    SCOPED_TRACE(limit);
    const std::string path = dir.File("full.png");
    {
      orbtest::FileSizeLimit full(limit);
      EXPECT_EQ(WriteImage(path, kPng, src), IM_ERR_IO);
    }
    const std::vector<uint8_t> b = Bytes(path);
    EXPECT_LE(b.size(), limit);
    bool ended = false;
    for (const TestChunk& c : Chunks(b)) ended = ended || c.type == "IEND";
    EXPECT_FALSE(ended);
    ReadCtx r;
    EXPECT_EQ(ReadImage(path, &r), IM_ERR_CORRUPT);
  }
  WriteCtx stop{&src};
  stop.stopAtRow = 700;
  EXPECT_EQ(WriteImage(dir.File("stop.png"), kPng, src, &stop), IM_STOPPED);
}

}  // namespace
