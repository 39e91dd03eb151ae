// The JPEG 2000 headers the library reads itself, and what OpenJPEG 2.5's decoder takes
// for them. The figures were measured with the library's reads (peak resident memory):
//   - a decoder's state is about 9 KB per tile and 1.1 KB per tile and component (its
//     coding parameters and codestream index per tile): 330 MB for a 512 x 512 grey image
//     of 4 x 2-pixel tiles, 400 MB in colour, however little each tile holds;
//   - decoding a tile or an area takes about 16 bytes per sample (coefficients, the
//     wavelet's and the tile's copies) and 0.4-0.5 KB per code-block of the whole tile,
//     however small the area: 64 x 64 code-blocks cost little, 4 x 4 ones 28 bytes a sample;
//   - each further area decoded on the same decoder added to that (a 4000 x 4000 image of
//     4 x 4 code-blocks: 440 MB in one area, 1.4 GB in 32), a fresh decoder per area not;
//   - the compressed bytes of the tile being decoded are held whole.
#include "platform/imagemill/Jp2Plan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Bytes.h"
#include "platform/imagemill/MillInternal.h"

namespace mill {

namespace {

constexpr uint64_t kHeaderPerTile = 9 << 10;
constexpr uint64_t kHeaderPerTileComp = 1152;
constexpr uint64_t kFixed = uint64_t{5} << 20;
constexpr uint64_t kPerSample = 16;
constexpr uint64_t kPerBlock = 512;

constexpr uint16_t kSot = 0xFF90, kSod = 0xFF93, kSiz = 0xFF51, kCod = 0xFF52, kCoc = 0xFF53;

// Reads of a file through a window of it: the walk over the tile-part headers reads a few
// bytes at many places, mostly close together.
class Window {
 public:
  Window(int fd, uint64_t end) : fd_(fd), end_(end) {}
  bool Get(uint64_t at, void* out, size_t n) {
    if (at > end_ || n > end_ - at) return false;
    if (n > kSize) return ReadAt(fd_, at, out, n);
    if (at < at_ || at + n > at_ + have_) {
      have_ = static_cast<size_t>(std::min<uint64_t>(kSize, end_ - at));
      buf_.resize(kSize);
      if (!ReadAt(fd_, at, buf_.data(), have_)) {
        have_ = 0;
        return false;
      }
      at_ = at;
    }
    std::memcpy(out, buf_.data() + (at - at_), n);
    return true;
  }

 private:
  static constexpr size_t kSize = size_t{64} << 10;
  int fd_;
  uint64_t end_;
  uint64_t at_ = 0;
  size_t have_ = 0;
  std::vector<uint8_t> buf_;
};

// Where the codestream lies in a JP2 file, and whether its header maps channels.
bool FindCodestream(Window& w, uint64_t size, uint64_t& begin, uint64_t& end, bool& channelBoxes) {
  uint64_t at = 0;
  for (int guard = 0; guard < 1024 && at + 8 <= size; ++guard) {
    uint8_t h[16];
    if (!w.Get(at, h, 8)) return false;
    uint64_t len = orb::GetU32BE(h), head = 8;
    if (len == 1) {
      if (!w.Get(at + 8, h + 8, 8)) return false;
      len = (uint64_t{orb::GetU32BE(h + 8)} << 32) | orb::GetU32BE(h + 12);
      head = 16;
    } else if (len == 0) {
      len = size - at;
    }
    if (len < head || len > size - at) return false;
    if (std::memcmp(h + 4, "jp2c", 4) == 0) {
      begin = at + head;
      end = at + len;
      return true;
    }
    if (std::memcmp(h + 4, "jp2h", 4) == 0) {
      for (uint64_t in = at + head; in + 8 <= at + len;) {
        uint8_t s[8];
        if (!w.Get(in, s, 8)) break;
        const uint32_t sl = orb::GetU32BE(s);
        if (std::memcmp(s + 4, "pclr", 4) == 0 || std::memcmp(s + 4, "cdef", 4) == 0 ||
            std::memcmp(s + 4, "cmap", 4) == 0)
          channelBoxes = true;
        if (sl < 8) break;
        in += sl;
      }
    }
    at += len;
  }
  return false;
}

// Takes in a coding style (COD's SPcod or COC's SPcoc, `p` at its decomposition levels).
void TakeStyle(const uint8_t* p, size_t n, bool precincts, Jp2Plan& plan) {
  if (n < 5) return;
  const uint32_t levels = p[0];
  int xb = std::min(p[1], uint8_t{8}) + 2, yb = std::min(p[2], uint8_t{8}) + 2;
  if (precincts) {
    // A precinct cuts the code-blocks of its resolution to half its size (all but the first).
    for (uint32_t r = 0; r <= levels && 5 + r < n; ++r) {
      const int px = p[5 + r] & 15, py = p[5 + r] >> 4;
      xb = std::min(xb, std::max(0, r == 0 ? px : px - 1));
      yb = std::min(yb, std::max(0, r == 0 ? py : py - 1));
    }
  }
  plan.minBlockLog2 = std::min(plan.minBlockLog2, static_cast<uint32_t>(xb + yb));
  plan.levels = std::max(plan.levels, levels);
}

// The marker segments from `at` up to `stop` (SOT for the main header, SOD for a tile-part
// header): coding styles taken in. Returns where it stopped, 0 on damage.
uint64_t TakeSegments(Window& w, uint64_t at, uint64_t end, uint16_t stop, Jp2Plan& plan) {
  for (int guard = 0; guard < 65536 && at + 2 <= end; ++guard) {
    uint8_t m[4];
    if (!w.Get(at, m, 2)) return 0;
    const uint16_t marker = orb::GetU16BE(m);
    if (marker == stop) return at;
    if (!w.Get(at + 2, m + 2, 2)) return 0;
    const uint16_t len = orb::GetU16BE(m + 2);
    if ((marker >> 8) != 0xFF || len < 2) return 0;
    if (marker == kCod || marker == kCoc) {
      uint8_t seg[64];
      const size_t n = std::min<size_t>(len - 2, sizeof seg);
      if (!w.Get(at + 4, seg, n)) return 0;
      if (marker == kCod && n >= 5) {
        TakeStyle(seg + 5, n - 5, (seg[0] & 1) != 0, plan);
      } else if (marker == kCoc) {
        const size_t c = plan.comps < 257 ? 1 : 2;
        if (n >= c + 1) TakeStyle(seg + c + 1, n - c - 1, (seg[c] & 1) != 0, plan);
      }
    }
    at += 2 + uint64_t{len};
  }
  return 0;
}

bool ReadSiz(Window& w, uint64_t at, Jp2Plan& p) {
  uint8_t s[42];
  if (!w.Get(at, s, sizeof s)) return false;
  if (orb::GetU16BE(s) != 0xFF4F || orb::GetU16BE(s + 2) != kSiz || orb::GetU16BE(s + 4) < 41) return false;
  const uint8_t* v = s + 8;
  p.x1 = orb::GetU32BE(v);
  p.y1 = orb::GetU32BE(v + 4);
  p.x0 = orb::GetU32BE(v + 8);
  p.y0 = orb::GetU32BE(v + 12);
  p.tdx = orb::GetU32BE(v + 16);
  p.tdy = orb::GetU32BE(v + 20);
  p.tx0 = orb::GetU32BE(v + 24);
  p.ty0 = orb::GetU32BE(v + 28);
  p.comps = orb::GetU16BE(v + 32);
  if (p.x1 <= p.x0 || p.y1 <= p.y0 || p.tdx == 0 || p.tdy == 0 || p.comps == 0) return false;
  if (p.tx0 > p.x0 || p.ty0 > p.y0 || p.tx0 + p.tdx <= p.x0 || p.ty0 + p.tdy <= p.y0) return false;
  p.across = (p.x1 - p.tx0 + p.tdx - 1) / p.tdx;
  p.down = (p.y1 - p.ty0 + p.tdy - 1) / p.tdy;
  // Tile indices are 16-bit: OpenJPEG refuses more.
  return p.across * p.down <= 65535;
}

// Walks the tile-parts from the first SOT: each tile's compressed bytes, the coding styles
// of their headers, their order. Ends quietly at damage or at the end of the codestream.
void WalkTileParts(Window& w, uint64_t at, uint64_t end, Jp2Plan& p) {
  std::vector<uint64_t> bytes(static_cast<size_t>(p.Tiles()), 0);
  int64_t last = -1;
  std::vector<bool> seen(bytes.size(), false);
  while (at + 12 <= end) {
    uint8_t s[12];
    if (!w.Get(at, s, sizeof s) || orb::GetU16BE(s) != kSot || orb::GetU16BE(s + 2) != 10) break;
    const uint32_t tile = orb::GetU16BE(s + 4);
    uint64_t len = orb::GetU32BE(s + 6);
    if (len == 0) len = end - at;  // the last tile-part, up to the end marker
    if (len < 14 || tile >= bytes.size()) break;
    len = std::min(len, end - at);
    bytes[tile] += len;
    if (tile != last) {
      if (seen[tile] || static_cast<int64_t>(tile) < last) p.rasterOrder = false;
      seen[tile] = true;
      last = tile;
    }
    if (TakeSegments(w, at + 12, at + len, kSod, p) == 0) break;
    at += len;
  }
  p.maxTileBytes = bytes.empty() ? 0 : *std::max_element(bytes.begin(), bytes.end());
}

// Sums and products that a hostile header cannot wrap around.
uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t Mul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// Code-blocks of a tile-component of `samples` samples: its sub-bands at every level cut
// into blocks of the smallest size, a quarter more for the partial ones at their edges.
uint64_t Blocks(const Jp2Plan& p, uint64_t samples) {
  return Add(Mul(samples >> p.minBlockLog2, 5) / 4, 3 * uint64_t{p.levels} + 1);
}

}  // namespace

uint64_t Jp2Plan::TileSamples() const {
  return Mul(std::min(tdx, x1 - x0), std::min(tdy, y1 - y0));
}

uint64_t Jp2Plan::HeaderBytes() const {
  return Add(kFixed, Mul(Tiles(), kHeaderPerTile + kHeaderPerTileComp * comps));
}

uint64_t Jp2Plan::TileDecodeBytes() const {
  const uint64_t s = TileSamples();
  return Add(kFixed + maxTileBytes, Mul(comps, Add(Mul(s, kPerSample), Mul(Blocks(*this, s), kPerBlock))));
}

uint64_t Jp2Plan::AreaDecodeBytes(uint64_t bandSamples) const {
  const uint64_t perComp = Add(Mul(bandSamples, kPerSample), Mul(Blocks(*this, TileSamples()), kPerBlock));
  return Add(kFixed + maxTileBytes, Mul(comps, perComp));
}

uint64_t Jp2Plan::AreaBytesPerSample() const { return Mul(comps, kPerSample);
}

int ReadJp2Plan(int fd, uint64_t size, bool raw, Jp2Plan& plan) {
  Window w(fd, size);
  uint64_t begin = 0, end = size;
  if (!raw && !FindCodestream(w, size, begin, end, plan.channelBoxes)) return IM_ERR_CORRUPT;
  if (!ReadSiz(w, begin, plan)) return IM_ERR_CORRUPT;
  uint8_t l[2];
  if (!w.Get(begin + 4, l, 2)) return IM_ERR_CORRUPT;
  const uint64_t sot = TakeSegments(w, begin + 4 + orb::GetU16BE(l), end, kSot, plan);
  if (sot != 0) WalkTileParts(w, sot, end, plan);
  return IM_OK;
}

}  // namespace mill
