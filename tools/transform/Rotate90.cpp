#include "tools/transform/Rotate90.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/EngineHost.h"
#include "platform/Processors.h"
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

// Reads `total` bytes at `at` of `fd` into the first `count` buffers of `rows` (their
// lengths add up to it).
bool ReadIntoRows(int fd, std::vector<iovec>& rows, size_t count, size_t total, off_t at) {
  size_t first = 0;
  while (total > 0 && first < count) {
    const int n = static_cast<int>(std::min<size_t>(count - first, IOV_MAX));
    const ssize_t r = ::preadv(fd, rows.data() + first, n, at);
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

// The tile files: unique names in the working folder, gone from the folder at once, so
// that nothing is left behind whatever ends the run.
//
// They hold the whole image once, each tile to be read once. The result's tile rows are
// dealt out over the files in turn (row i to file i mod the count), so that the tiles of a
// band, which become tiles of different result rows, are written to different files at
// once: the writers of one file wait for each other in the kernel. In each file the tile
// rows are laid out so that they are read from its end: the first one last in the file,
// the last one first. As each tile row of the result is done, its file is cut short by
// it. Pages cut off go without being written to the disk and are free at once for the
// result's next lines, so the tile files and the result together hold no more memory than
// the image, and the tile data need not reach the disk however large the image is (pages
// of a file in the middle would be written out before they could go).
class TileFiles {
 public:
  // Enough for a band's tiles to go to different files on every turning thread.
  static constexpr int32_t kMost = 16;

  ~TileFiles() {
    for (int fd : fds_) ::close(fd);
  }
  bool Create(const std::string& folder, int32_t count) {
    for (int32_t f = 0; f < count; ++f) {
      std::string name = folder + "/QelRotate.XXXXXX";
      const int fd = ::mkstemp(name.data());
      if (fd < 0) return false;
      ::unlink(name.c_str());
      fds_.push_back(fd);
    }
    return true;
  }

  // Writes `n` bytes at `at` of file `f`.
  bool Write(int32_t f, const uint8_t* p, size_t n, off_t at) const {
    while (n > 0) {
      const ssize_t w = ::pwrite(fds_[static_cast<size_t>(f)], p, n, at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
      at += w;
    }
    return true;
  }

  // Reads `total` bytes at `at` of file `f` into the first `count` buffers of `rows`.
  bool ReadRows(int32_t f, std::vector<iovec>& rows, size_t count, size_t total, off_t at) const {
    return ReadIntoRows(fds_[static_cast<size_t>(f)], rows, count, total, at);
  }

  // Drops everything of file `f` from `size` on (read for the last time). A file system
  // that cannot cut a file short keeps it to the end of the run; the result is the same.
  void CutAt(int32_t f, off_t size) {
    while (::ftruncate(fds_[static_cast<size_t>(f)], size) != 0 && errno == EINTR) {
    }
  }

 private:
  std::vector<int> fds_;
};

// Threads that turn the tiles of a band and read the parts of a result strip: the tiles
// are independent, and the kernel's copies to and from the tile files are most of the
// run's time.
int TurnThreads() { return std::min(orb::UsableProcessors(), 8); }

// A few threads that run work(k, t) for k in [0, count) on a job given by Start, while this
// thread goes on with something else (reading the next band, writing out the last strip);
// Finish then takes this thread into what is left (as t = 0) and waits for the helpers. A
// call that returns false makes the rest be skipped. The helpers live as long as the crew
// (declared after the buffers they use), so that a band or a strip costs no thread; its
// end stops and joins them, whatever ends the run.
class Crew {
 public:
  explicit Crew(int threads) {
    for (int t = 1; t < threads; ++t) {
      try {
        helpers_.emplace_back([this, t] { Serve(t); });
      } catch (const std::system_error&) {
        break;  // fewer threads: Finish does the rest
      }
    }
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    Stop();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& h : helpers_) h.join();
  }

  // The job before must be finished or stopped.
  void Start(int32_t count, std::function<bool(int32_t, int)> work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = std::move(work);
      count_ = count;
      next_.store(0);
      failed_.store(false);
      busy_ = static_cast<int>(helpers_.size());
      ++job_;
    }
    wake_.notify_all();
  }
  // True when every call returned true.
  bool Finish() {
    Run(0);
    Wait();
    return !failed_.load();
  }
  // Skips what is left and waits for the calls under way.
  void Stop() {
    failed_.store(true);
    Wait();
  }

 private:
  void Run(int t) {
    for (int32_t k = next_++; k < count_ && !failed_.load(); k = next_++)
      if (!work_(k, t)) failed_.store(true);
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
  }
  void Serve(int t) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || job_ != seen; });
      if (quit_) return;
      seen = job_;
      lock.unlock();
      Run(t);
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<bool(int32_t, int)> work_;
  int32_t count_ = 0;
  std::atomic<int32_t> next_{0};
  std::atomic<bool> failed_{false};
  int busy_ = 0;
  uint64_t job_ = 0;
  bool quit_ = false;
};

class TurnRun {
 public:
  TurnRun(ImageState* source, const BWThresholdRecord& threshold, const TiffTexts& texts, int dir)
      : src_(source), threshold_(threshold), out_(source, texts), dir_(dir) {}
  ApplyOutcome Run(const ApplyProgressFactory& progress);

 private:
  ApplyResult ReadBand(SourceLines& in, int32_t q, uint8_t* band, uint8_t* line, RunProgress& progress,
                       int32_t from = 0, int32_t to = kTurnTile);
  ApplyResult Cut(RunProgress& progress);
  ApplyResult Assemble(RunProgress& progress);
  // Tile rows and columns of the result.
  int32_t OutRows() const { return dir_ == kTurnHalf ? R_ : C_; }
  int32_t OutCols() const { return dir_ == kTurnHalf ? C_ : R_; }
  int32_t Files() const { return std::min(OutRows(), TileFiles::kMost); }
  // The tile file holding the result's tile row i.
  int32_t FileOf(int32_t i) const { return i % Files(); }
  // Where the result's tile (i, j) lies in its tile file: that file's tile rows from its end.
  off_t Offset(int32_t i, int32_t j) const {
    const int32_t rowsInFile = (OutRows() - 1 - FileOf(i)) / Files() + 1;
    const int64_t slot = static_cast<int64_t>(rowsInFile - 1 - i / Files()) * OutCols() + j;
    return static_cast<off_t>(slot * static_cast<int64_t>(tileBytes_));
  }
  // The result's tile (row, column) that the source's tile (band q, column k) becomes.
  std::pair<int32_t, int32_t> TileOfSource(int32_t q, int32_t k) const {
    if (dir_ == kTurnRight) return {k, R_ - 1 - q};
    if (dir_ == kTurnLeft) return {C_ - 1 - k, q};
    return {R_ - 1 - q, C_ - 1 - k};
  }

  ImageState* src_;
  const BWThresholdRecord threshold_;
  NewVersion out_;
  int dir_;
  int32_t W_ = 0, H_ = 0, s_ = 1, C_ = 0, R_ = 0;
  size_t tileBytes_ = 0;
  uint8_t white_ = 255;
  int threads_ = 1;
  TileFiles tiles_;
};

// Rows [from, to) of the source's band q (white below the image's last line) into `band`.
ApplyResult TurnRun::ReadBand(SourceLines& in, int32_t q, uint8_t* band, uint8_t* line, RunProgress& progress,
                              int32_t from, int32_t to) {
  const size_t stride = static_cast<size_t>(C_) * kTurnTile * static_cast<size_t>(s_);
  const size_t used = static_cast<size_t>(W_) * static_cast<size_t>(s_);
  const int32_t rows = std::min(kTurnTile, H_ - q * kTurnTile);
  for (int32_t i = from; i < to; ++i) {
    uint8_t* row = band + static_cast<size_t>(i) * stride;
    if (i >= rows) {
      std::memset(row, white_, stride);
      continue;
    }
    if (PumpAndCheckCancel()) return ApplyResult::Cancelled;
    if (!in.Next(line ? line : row)) return out_.Fail(kMsgApplyReadFailed, src_->sourcePath);
    if (line) std::memcpy(row, line, used);
    // The columns past the image's width (and whatever the stream put past it) are white.
    if (used < stride) std::memset(row + used, white_, stride - used);
    progress.Step();
  }
  return ApplyResult::Applied;
}

ApplyResult TurnRun::Cut(RunProgress& progress) {
  const size_t stride = static_cast<size_t>(C_) * kTurnTile * static_cast<size_t>(s_);
  const size_t tileStride = static_cast<size_t>(kTurnTile) * static_cast<size_t>(s_);
  const size_t used = static_cast<size_t>(W_) * static_cast<size_t>(s_);
  // Lines go straight into the band where the stream's line fits a band row.
  const size_t lineBytes = std::max<size_t>(static_cast<size_t>(std::max(src_->storedLineWidth, 1)), used);
  const bool direct = lineBytes <= stride;
  std::vector<uint8_t> bands[2];
  std::vector<uint8_t> line;
  const int threads = std::min<int>(threads_, C_);
  std::vector<std::vector<uint8_t>> spares(static_cast<size_t>(threads));
  if (!TryAllocate(bands[0], stride * kTurnTile) || (!direct && !TryAllocate(line, lineBytes)))
    return out_.FailWrite();
  for (auto& spare : spares)
    if (!TryAllocate(spare, tileBytes_)) return out_.FailWrite();
  SourceLines in(src_);
  if (!in.Open()) return out_.Fail(kMsgApplyReadFailed, src_->sourcePath);
  uint8_t* spareLine = direct ? nullptr : line.data();
  // An uncompressed source's lines are read from its file by the crew, a part of a band a
  // call, straight to their rows (after those the stream holds already, which it hands
  // over first); any other comes from the stream on this thread.
  const int32_t early = direct ? std::min(in.Held(), std::min(H_, kTurnTile)) : 0;
  ApplyResult r = ReadBand(in, 0, bands[0].data(), spareLine, progress, 0, early);
  int fd = -1;
  uint64_t firstLine = 0;
  const bool straight = r == ApplyResult::Applied && direct && in.LinesInFile(H_ - early, &fd, &firstLine);
  // Lines from the stream come on this thread while the crew turns the band before, into a
  // second band where memory allows; the crew's reads need none.
  const bool ahead = !straight && R_ > 1 && TryAllocate(bands[1], stride * kTurnTile);
  const size_t fileLine = in.LineBytes();
  constexpr int32_t kPart = 32;  // band rows a read
  std::vector<std::vector<iovec>> rowSpans(static_cast<size_t>(threads), std::vector<iovec>(kPart));
  auto readPart = [&](int32_t q, uint8_t* band, int32_t part, int t) {
    const int32_t row0 = std::max(part * kPart, q == 0 ? early : 0);  // the part's first row to read
    const int32_t y = q * kTurnTile + row0;
    const int32_t n = std::min((part + 1) * kPart, std::min(kTurnTile, H_ - q * kTurnTile)) - row0;
    if (n <= 0) return true;
    std::vector<iovec>& v = rowSpans[static_cast<size_t>(t)];
    for (int32_t i = 0; i < n; ++i)
      v[static_cast<size_t>(i)] = {band + static_cast<size_t>(row0 + i) * stride, fileLine};
    const auto at = static_cast<off_t>(firstLine + static_cast<uint64_t>(y - early) * fileLine);
    if (!ReadIntoRows(fd, v, static_cast<size_t>(n), static_cast<size_t>(n) * fileLine, at)) return false;
    // The columns past the image's width are white.
    if (used < stride)
      for (int32_t i = 0; i < n; ++i) std::memset(band + static_cast<size_t>(row0 + i) * stride + used, white_, stride - used);
    return true;
  };
  // The parts of band q that hold lines; the rows below the image's last line are white.
  auto partsOf = [&](int32_t q, uint8_t* band) {
    const int32_t rows = std::min(kTurnTile, H_ - q * kTurnTile);
    if (rows < kTurnTile) std::memset(band + static_cast<size_t>(rows) * stride, white_, static_cast<size_t>(kTurnTile - rows) * stride);
    return (rows + kPart - 1) / kPart;
  };
  // Esc and the progress go by the lines under way.
  auto countLines = [&](int32_t q) {
    const int32_t rows = std::min(kTurnTile, H_ - q * kTurnTile);
    for (int32_t i = q == 0 ? early : 0; i < rows; ++i) {
      if (PumpAndCheckCancel()) return false;
      progress.Step();
    }
    return true;
  };
  auto turn = [&](const uint8_t* band, int32_t q, int32_t k, int t) {
    uint8_t* spare = spares[static_cast<size_t>(t)].data();
    TurnTile(band + static_cast<size_t>(k) * tileStride, stride, spare, tileStride, kTurnTile, s_, dir_);
    const auto [i, j] = TileOfSource(q, k);
    return tiles_.Write(FileOf(i), spare, tileBytes_, Offset(i, j));
  };
  Crew crew(threads);
  auto readBand = [&](int32_t q, uint8_t* band) {
    if (!straight) return ReadBand(in, q, band, spareLine, progress, q == 0 ? early : 0);
    const int32_t parts = partsOf(q, band);
    crew.Start(parts, [&, q, band](int32_t part, int t) { return readPart(q, band, part, t); });
    if (!countLines(q)) return ApplyResult::Cancelled;
    if (!crew.Finish()) return out_.Fail(kMsgApplyReadFailed, src_->sourcePath);
    return ApplyResult::Applied;
  };
  if (r == ApplyResult::Applied) r = readBand(0, bands[0].data());
  for (int32_t q = 0; q < R_ && r == ApplyResult::Applied; ++q) {
    const uint8_t* band = bands[ahead ? q % 2 : 0].data();
    const bool more = q + 1 < R_;
    crew.Start(C_, [&, q, band](int32_t k, int t) { return turn(band, q, k, t); });
    if (ahead && more) r = ReadBand(in, q + 1, bands[(q + 1) % 2].data(), spareLine, progress);
    if (r != ApplyResult::Applied) break;  // the crew stops as it goes
    if (!crew.Finish()) return out_.FailWrite();
    if (!ahead && more) r = readBand(q + 1, bands[0].data());
  }
  if (straight && r == ApplyResult::Applied) in.Pass(H_ - early);
  return r;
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
  // Two strips where memory allows: the next is read while the last one is written out.
  std::vector<uint8_t> strips[2];
  std::vector<uint8_t> line;
  std::vector<std::vector<iovec>> rows(static_cast<size_t>(threads));
  if (!TryAllocate(strips[0], stride * static_cast<size_t>(g)) || !TryAllocate(line, lineBytes, white_))
    return out_.FailWrite();
  const int32_t first = (y0 / g) * g;
  const bool ahead = first + g < y0 + height && TryAllocate(strips[1], stride * static_cast<size_t>(g));
  for (auto& r : rows) r.resize(static_cast<size_t>(g));
  Crew crew(threads);
  // Each part of a tile is read once, its rows straight to their places in the strip.
  auto startReading = [&](int32_t sp, uint8_t* strip) {
    crew.Start(cols, [&, sp, strip](int32_t j, int t) {
      std::vector<iovec>& v = rows[static_cast<size_t>(t)];
      for (int32_t r = 0; r < g; ++r)
        v[static_cast<size_t>(r)] = {strip + static_cast<size_t>(r) * stride + static_cast<size_t>(j) * rowBytes,
                                     rowBytes};
      const int32_t i = sp / kTurnTile;
      const off_t within = static_cast<off_t>(static_cast<size_t>(sp % kTurnTile) * rowBytes);
      return tiles_.ReadRows(FileOf(i), v, v.size(), part, Offset(i, j) + within);
    });
  };
  startReading(first, strips[0].data());
  for (int32_t sp = first, n = 0; sp < y0 + height; sp += g, ++n) {
    if (!crew.Finish()) return out_.FailWrite();
    // The last strip of this tile row: its tiles are read for the last time.
    if ((sp + g) % kTurnTile == 0) {
      const int32_t i = sp / kTurnTile;
      tiles_.CutAt(FileOf(i), Offset(i, 0));
    }
    const uint8_t* strip = strips[ahead ? n % 2 : 0].data();
    if (ahead && sp + g < y0 + height) startReading(sp + g, strips[(n + 1) % 2].data());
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
      const int32_t count = space ? std::min(room, g - r) : 1;
      for (int32_t k = 0; k < count; ++k) {
        if (PumpAndCheckCancel()) return ApplyResult::Cancelled;
        uint8_t* dst = space ? space + static_cast<size_t>(k) * lineBytes : line.data();
        std::memcpy(dst, strip + static_cast<size_t>(r + k) * stride + static_cast<size_t>(x0) * s_, realBytes);
        if (space && realBytes < lineBytes) std::memset(dst + realBytes, white_, lineBytes - realBytes);
        progress.Step();
      }
      const ApplyResult w = space ? out_.Commit(count) : out_.Write(line.data(), 1);
      if (w != ApplyResult::Applied) return w;
      r += count;
    }
    if (!ahead && sp + g < y0 + height) startReading(sp + g, strips[0].data());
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
  VersionShape shape{GeometryResultKind(*src_, threshold_, nullptr), size.width, size.height, 0};
  shape.spaceNeeded = static_cast<uint64_t>(StoredLineWidthFor(shape.kind, size.width)) *
                          static_cast<uint64_t>(size.height) +
                      static_cast<uint64_t>(C_) * static_cast<uint64_t>(R_) * tileBytes_;
  ApplyResult r = out_.Begin(shape);
  // A quarter turn makes the lines columns: the resolutions change places with them.
  if (r == ApplyResult::Applied && dir_ != kTurnHalf) std::swap(out_.Image()->xDpi, out_.Image()->yDpi);
  if (r == ApplyResult::Applied && shape.kind == IK_BW_SAVED_AS_4) out_.Image()->edited = 1;
  if (r == ApplyResult::Applied) r = out_.StartOutput();
  if (r == ApplyResult::Applied && !tiles_.Create(TempFilesFolder(), Files())) r = out_.FailWrite();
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
  return {height, width};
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

ApplyOutcome TurnImage(ImageState* working, const BWThresholdRecord& threshold, const TiffTexts& texts, int direction,
                       const ApplyProgressFactory& progress) {
  if (!working || working->width <= 0 || working->height <= 0) return {ApplyResult::NoImage, working};
  if (direction < kTurnLeft || direction > kTurnHalf) direction = kTurnRight;
  CancelFlag = 0;
  TurnRun run(working, threshold, texts, direction);
  return run.Run(progress);
}

int TurnActiveImage(const ToolContext& tools, int direction) {
  ImageState* image = tools.host.ActiveImage();
  const int32_t w = image ? image->width : 0;
  const int32_t h = image ? image->height : 0;
  const BWThresholdRecord threshold = tools.settings.threshold;
  const TiffTexts texts = tools.settings.TiffTexts();
  return ApplyTransformToActive(
      tools.host,
      [direction, threshold, texts](ImageState* s, const ApplyProgressFactory& p) {
        return TurnImage(s, threshold, texts, direction, p);
      },
      [w, h, direction](const PixelRect& old) { return TurnRegion(old, w, h, direction); });
}

void SetTurnStripBudget(size_t bytes) { g_stripBudget = bytes == 0 ? (size_t{16} << 20) : bytes; }

}  // namespace orb::tools
