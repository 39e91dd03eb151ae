#include "tools/transform/Rotate90.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/EngineHost.h"
#include "tools/ToolTable.h"

namespace orb::tools {
namespace {

constexpr int kCaptionTurn = 33040;
size_t g_stripBudget = size_t{16} << 20;

// D[r][c] from S, in blocks so that both sides stay in the cache; along a result row the
// source pixel moves by a fixed step.
template <int S, int D>
void TurnTileT(const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, int32_t n) {
  constexpr int32_t kBlock = 32;
  const auto sn = static_cast<ptrdiff_t>(ss);
  const ptrdiff_t step = D == kTurnRight ? -sn : D == kTurnLeft ? sn : -S;
  for (int32_t r0 = 0; r0 < n; r0 += kBlock) {
    const int32_t r1 = std::min(n, r0 + kBlock);
    for (int32_t c0 = 0; c0 < n; c0 += kBlock) {
      const int32_t c1 = std::min(n, c0 + kBlock);
      for (int32_t r = r0; r < r1; ++r) {
        uint8_t* d = dst + static_cast<size_t>(r) * ds + static_cast<size_t>(c0) * S;
        const uint8_t* p;
        if (D == kTurnRight) {
          p = src + static_cast<size_t>(n - 1 - c0) * ss + static_cast<size_t>(r) * S;
        } else if (D == kTurnLeft) {
          p = src + static_cast<size_t>(c0) * ss + static_cast<size_t>(n - 1 - r) * S;
        } else {
          p = src + static_cast<size_t>(n - 1 - r) * ss + static_cast<size_t>(n - 1 - c0) * S;
        }
        for (int32_t c = c0; c < c1; ++c, d += S, p += step) std::memcpy(d, p, S);
      }
    }
  }
}

template <int S>
void TurnTileS(const uint8_t* src, size_t ss, uint8_t* dst, size_t ds, int32_t n, int dir) {
  if (dir == kTurnLeft) {
    TurnTileT<S, kTurnLeft>(src, ss, dst, ds, n);
  } else if (dir == kTurnRight) {
    TurnTileT<S, kTurnRight>(src, ss, dst, ds, n);
  } else {
    TurnTileT<S, kTurnHalf>(src, ss, dst, ds, n);
  }
}

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// The tile file: a unique name in the working folder, gone from the folder at once, so
// that nothing is left behind whatever ends the run.
//
// It holds the whole image once, each tile to be read once, and is laid out so that the
// tiles are read from its end: the tiles of the result's first tile row last in the file,
// those of its last row first. As each tile row of the result is done, the file is cut
// short by it. Pages cut off go without being written to the disk and are free at once
// for the result's next lines, so the tile file and the result together hold no more
// memory than the image, and the tile data need not reach the disk however large the
// image is (pages of a file in the middle would be written out before they could go).
class TileFile {
 public:
  ~TileFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Create(const std::string& folder) {
    std::string name = folder + "/QelRotate.XXXXXX";
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) return false;
    ::unlink(name.c_str());
    return true;
  }

  // Writes `n` bytes at `at`; several threads take turns (writers of one file wait for
  // each other in the kernel anyway, and there they spin).
  bool Write(const uint8_t* p, size_t n, off_t at) {
    std::lock_guard<std::mutex> lock(writing_);
    while (n > 0) {
      const ssize_t w = ::pwrite(fd_, p, n, at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
      at += w;
    }
    return true;
  }

  // Reads `total` bytes at `at` into the buffers of `rows` (their lengths add up to it).
  bool ReadRows(std::vector<iovec>& rows, size_t total, off_t at) const {
    size_t first = 0;
    while (total > 0 && first < rows.size()) {
      const int count = static_cast<int>(std::min<size_t>(rows.size() - first, IOV_MAX));
      const ssize_t r = ::preadv(fd_, rows.data() + first, count, at);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      at += r;
      total -= static_cast<size_t>(r);
      // Past the buffers filled; one filled in part goes on from where the read stopped.
      for (size_t left = static_cast<size_t>(r); left > 0;) {
        iovec& v = rows[first];
        const size_t take = std::min(left, v.iov_len);
        v.iov_base = static_cast<uint8_t*>(v.iov_base) + take;
        v.iov_len -= take;
        left -= take;
        if (v.iov_len == 0) ++first;
      }
    }
    return total == 0;
  }

  // Drops everything from `size` on (read for the last time). A file system that cannot
  // cut a file short keeps it to the end of the run; the result is the same.
  void CutAt(off_t size) {
    while (::ftruncate(fd_, size) != 0 && errno == EINTR) {
    }
  }

 private:
  int fd_ = -1;
  std::mutex writing_;
};

// Threads that turn the tiles of a band and read the parts of a result strip: turning is
// the only part of the run that takes the processor, and the tiles are independent.
int TurnThreads() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 4);
}

// Runs work(k, t) for k in [0, count) on `threads` threads, t being the thread's number
// (this thread is 0). False when any call returned false; the rest are then skipped.
template <typename Fn>
bool ParallelFor(int32_t count, int threads, Fn work) {
  std::atomic<int32_t> next{0};
  std::atomic<bool> failed{false};
  auto run = [&](int t) {
    for (int32_t k = next++; k < count && !failed.load(); k = next++)
      if (!work(k, t)) failed.store(true);
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < std::min<int32_t>(threads, count); ++t) {
    try {
      helpers.emplace_back(run, t);
    } catch (const std::system_error&) {
      break;  // fewer threads: this one does the rest
    }
  }
  run(0);
  for (std::thread& h : helpers) h.join();
  return !failed.load();
}

class TurnRun {
 public:
  TurnRun(ImageState* source, int dir) : src_(source), out_(source), dir_(dir) {}
  ApplyOutcome Run(const ApplyProgressFactory& progress);

 private:
  ApplyResult Cut(RunProgress& progress);
  ApplyResult Assemble(RunProgress& progress);
  // Tile rows and columns of the result.
  int32_t OutRows() const { return dir_ == kTurnHalf ? R_ : C_; }
  int32_t OutCols() const { return dir_ == kTurnHalf ? C_ : R_; }
  // Where the result's tile (i, j) lies in the tile file: its tile rows from the end.
  int64_t Slot(int32_t i, int32_t j) const { return static_cast<int64_t>(OutRows() - 1 - i) * OutCols() + j; }
  // The result's tile that the source's tile (band q, column k) becomes.
  int64_t SlotOfSource(int32_t q, int32_t k) const {
    if (dir_ == kTurnRight) return Slot(k, R_ - 1 - q);
    if (dir_ == kTurnLeft) return Slot(C_ - 1 - k, q);
    return Slot(R_ - 1 - q, C_ - 1 - k);
  }

  ImageState* src_;
  NewVersion out_;
  int dir_;
  int32_t W_ = 0, H_ = 0, s_ = 1, C_ = 0, R_ = 0;
  size_t tileBytes_ = 0;
  uint8_t white_ = 255;
  int threads_ = 1;
  TileFile tiles_;
};

ApplyResult TurnRun::Cut(RunProgress& progress) {
  const size_t stride = static_cast<size_t>(C_) * kTurnTile * static_cast<size_t>(s_);
  const size_t tileStride = static_cast<size_t>(kTurnTile) * static_cast<size_t>(s_);
  const size_t used = static_cast<size_t>(W_) * static_cast<size_t>(s_);
  // Lines go straight into the band where the stream's line fits a band row.
  const size_t lineBytes = std::max<size_t>(static_cast<size_t>(std::max(src_->storedLineWidth, 1)), used);
  const bool direct = lineBytes <= stride;
  std::vector<uint8_t> band, line;
  const int threads = std::min<int>(threads_, C_);
  std::vector<std::vector<uint8_t>> spares(static_cast<size_t>(threads));
  if (!TryAllocate(band, stride * kTurnTile, white_) || (!direct && !TryAllocate(line, lineBytes)))
    return out_.FailWrite();
  for (auto& spare : spares)
    if (!TryAllocate(spare, tileBytes_)) return out_.FailWrite();
  SourceLines in(src_);
  if (!in.Open()) return out_.Fail(kMsgApplyReadFailed, src_->sourcePath);
  for (int32_t q = 0; q < R_; ++q) {
    const int32_t rows = std::min(kTurnTile, H_ - q * kTurnTile);
    for (int32_t i = 0; i < kTurnTile; ++i) {
      uint8_t* row = band.data() + static_cast<size_t>(i) * stride;
      if (i >= rows) {
        std::memset(row, white_, stride);
        continue;
      }
      if (PumpAndCheckCancel()) return ApplyResult::Cancelled;
      if (!in.Next(direct ? row : line.data())) return out_.Fail(kMsgApplyReadFailed, src_->sourcePath);
      if (!direct) std::memcpy(row, line.data(), used);
      // The columns past the image's width (and whatever the stream put past it) are white.
      if (used < stride) std::memset(row + used, white_, stride - used);
      progress.Step();
    }
    const bool written = ParallelFor(C_, threads, [&](int32_t k, int t) {
      uint8_t* spare = spares[static_cast<size_t>(t)].data();
      TurnTile(band.data() + static_cast<size_t>(k) * tileStride, stride, spare, tileStride, kTurnTile, s_, dir_);
      const auto at = static_cast<off_t>(SlotOfSource(q, k) * static_cast<int64_t>(tileBytes_));
      return tiles_.Write(spare, tileBytes_, at);
    });
    if (!written) return out_.FailWrite();
  }
  return ApplyResult::Applied;
}

ApplyResult TurnRun::Assemble(RunProgress& progress) {
  const bool quarter = dir_ != kTurnHalf;
  const int32_t cols = quarter ? R_ : C_;  // tile columns of the turned image
  const int32_t x0 = dir_ == kTurnLeft ? 0 : (quarter ? R_ * kTurnTile - H_ : C_ * kTurnTile - W_);
  const int32_t y0 = dir_ == kTurnRight ? 0 : (quarter ? C_ * kTurnTile - W_ : R_ * kTurnTile - H_);
  const int32_t real = quarter ? H_ : W_;  // pixels of a result line that come from the image
  const int32_t height = out_.Image()->height;
  const size_t stride = static_cast<size_t>(cols) * kTurnTile * static_cast<size_t>(s_);
  const size_t rowBytes = static_cast<size_t>(kTurnTile) * static_cast<size_t>(s_);
  const size_t realBytes = static_cast<size_t>(real) * static_cast<size_t>(s_);
  const size_t lineBytes = out_.LineBytes();
  // Strip rows: a power of two up to a tile's height, within the memory allowed.
  int32_t g = kTurnTile;
  while (g > 1 && static_cast<size_t>(g) * stride > g_stripBudget) g /= 2;
  const size_t part = static_cast<size_t>(g) * rowBytes;
  const int threads = std::min<int>(threads_, cols);
  std::vector<uint8_t> strip, line;
  std::vector<std::vector<iovec>> rows(static_cast<size_t>(threads));
  if (!TryAllocate(strip, stride * static_cast<size_t>(g)) || !TryAllocate(line, lineBytes, white_))
    return out_.FailWrite();
  for (auto& r : rows) r.resize(static_cast<size_t>(g));
  for (int32_t sp = (y0 / g) * g; sp < y0 + height; sp += g) {
    const int32_t i = sp / kTurnTile;
    const size_t within = static_cast<size_t>(sp % kTurnTile) * rowBytes;
    // Each part of a tile is read once, its rows straight to their places in the strip.
    const bool read = ParallelFor(cols, threads, [&](int32_t j, int t) {
      std::vector<iovec>& v = rows[static_cast<size_t>(t)];
      for (int32_t r = 0; r < g; ++r)
        v[static_cast<size_t>(r)] = {strip.data() + static_cast<size_t>(r) * stride + static_cast<size_t>(j) * rowBytes,
                                     rowBytes};
      const auto at = static_cast<off_t>(Slot(i, j) * static_cast<int64_t>(tileBytes_) + static_cast<int64_t>(within));
      return tiles_.ReadRows(v, part, at);
    });
    if (!read) return out_.FailWrite();
    // The last strip of this tile row: its tiles are read for the last time.
    if ((sp + g) % kTurnTile == 0) tiles_.CutAt(static_cast<off_t>(Slot(i, 0) * static_cast<int64_t>(tileBytes_)));
    for (int32_t r = 0; r < g;) {
      const int32_t yp = sp + r;
      if (yp < y0) {
        ++r;
        continue;
      }
      if (yp >= y0 + height) break;
      // Straight into the write stream's buffer where the result kind allows, else a line
      // at a time.
      int32_t room = 0;
      uint8_t* space = out_.Space(&room);
      const int32_t n = space ? std::min(room, g - r) : 1;
      for (int32_t k = 0; k < n; ++k) {
        if (PumpAndCheckCancel()) return ApplyResult::Cancelled;
        uint8_t* dst = space ? space + static_cast<size_t>(k) * lineBytes : line.data();
        std::memcpy(dst, strip.data() + static_cast<size_t>(r + k) * stride + static_cast<size_t>(x0) * s_, realBytes);
        if (space && realBytes < lineBytes) std::memset(dst + realBytes, white_, lineBytes - realBytes);
        progress.Step();
      }
      const ApplyResult w = space ? out_.Commit(n) : out_.Write(line.data(), 1);
      if (w != ApplyResult::Applied) return w;
      r += n;
    }
  }
  return ApplyResult::Applied;
}

ApplyOutcome TurnRun::Run(const ApplyProgressFactory& factory) {
  W_ = src_->width;
  H_ = src_->height;
  s_ = StreamPixelBytes(src_->kind);
  C_ = CeilDiv(W_, kTurnTile);
  R_ = CeilDiv(H_, kTurnTile);
  tileBytes_ = static_cast<size_t>(kTurnTile) * kTurnTile * static_cast<size_t>(s_);
  white_ = WhiteIndex(*src_);
  threads_ = TurnThreads();
  const TurnedSize size = TurnSize(W_, H_, dir_);
  VersionShape shape{GeometryResultKind(*src_, nullptr), size.width, size.height, 0};
  shape.spaceNeeded = static_cast<uint64_t>(StoredLineWidthFor(shape.kind, size.width)) *
                          static_cast<uint64_t>(size.height) +
                      static_cast<uint64_t>(C_) * static_cast<uint64_t>(R_) * tileBytes_;
  ApplyResult r = out_.Begin(shape);
  // A quarter turn makes the lines columns: the resolutions change places with them.
  if (r == ApplyResult::Applied && dir_ != kTurnHalf) std::swap(out_.Image()->xDpi, out_.Image()->yDpi);
  if (r == ApplyResult::Applied && shape.kind == IK_BW_SAVED_AS_4) out_.Image()->edited = 1;
  if (r == ApplyResult::Applied) r = out_.StartOutput();
  if (r == ApplyResult::Applied && !tiles_.Create(TempFilesFolder())) r = out_.FailWrite();
  RunProgress progress(factory, kCaptionTurn, H_ + size.height);
  if (r == ApplyResult::Applied) r = Cut(progress);
  if (r == ApplyResult::Applied) r = Assemble(progress);
  if (r == ApplyResult::Applied) r = out_.Keep(kOpRotate90);
  if (r != ApplyResult::Applied) return {r, src_};
  return {ApplyResult::Applied, out_.Image()};
}

}  // namespace

TurnedSize TurnSize(int32_t width, int32_t height, int direction) {
  if (direction == kTurnHalf) return {width, height};
  return {(height + 7) / 8 * 8, width};
}

PixelRect TurnRegion(const PixelRect& r, int32_t w, int32_t h, int direction) {
  switch (direction) {
    case kTurnLeft: return {r.top, w - r.right, r.bottom, w - r.left};
    case kTurnRight: return {h - r.bottom, r.left, h - r.top, r.right};
    default: return {w - r.right, h - r.bottom, w - r.left, h - r.top};
  }
}

void TurnTile(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int32_t side, int32_t pixelBytes,
              int direction) {
  if (pixelBytes == 3) {
    TurnTileS<3>(src, srcStride, dst, dstStride, side, direction);
  } else {
    TurnTileS<1>(src, srcStride, dst, dstStride, side, direction);
  }
}

ApplyOutcome TurnImage(ImageState* working, int direction, const ApplyProgressFactory& progress) {
  if (!working || working->width <= 0 || working->height <= 0) return {ApplyResult::NoImage, working};
  if (direction < kTurnLeft || direction > kTurnHalf) direction = kTurnRight;
  CancelFlag = 0;
  TurnRun run(working, direction);
  return run.Run(progress);
}

int TurnActiveImage(ToolDocumentHost& host, int direction) {
  ImageState* image = host.ActiveImage();
  const int32_t w = image ? image->width : 0;
  const int32_t h = image ? image->height : 0;
  return ApplyTransformToActive(
      host,       [direction](ImageState* s, const ApplyProgressFactory& p) { return TurnImage(s, direction, p); },
      [w, h, direction](const PixelRect& old) { return TurnRegion(old, w, h, direction); });
}

void SetTurnStripBudget(size_t bytes) { g_stripBudget = bytes == 0 ? (size_t{16} << 20) : bytes; }

}  // namespace orb::tools
