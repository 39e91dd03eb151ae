// A decoder on a thread of its own, ahead of the caller: see ReadAhead in MillInternal.h.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/imagemill/CodecThreads.h"
#include "platform/imagemill/MillInternal.h"

namespace mill {

namespace {

// Rows decoded and not yet taken, in a ring the decoding thread fills and the caller's
// thread empties; the header waits there for the caller's answer.
class AheadRing : public ReadSink {
 public:
  // Decoder's side.
  int Header(const ImageDesc& desc) override {
    std::unique_lock<std::mutex> lock(m_);
    desc_ = desc;
    haveHeader_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answered_; });
    if (answer_ != IM_OK) return answer_;
    rowBytes_ = desc.RowBytes();
    // About 8 MB of rows, at least a few, at most 256.
    slots_ = std::clamp<size_t>((size_t{8} << 20) / std::max<size_t>(rowBytes_, 1), 4, 256);
    lock.unlock();
    ring_.assign(slots_ * rowBytes_, 0);
    return IM_OK;
  }

  int Row(uint8_t* row, int32_t index, size_t bytes) override {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return stop_ != IM_OK || written_ - read_ < slots_; });
    if (stop_ != IM_OK) return stop_;
    if (bytes != rowBytes_) return IM_ERR_CORRUPT;
    const size_t at = (written_ % slots_) * rowBytes_;
    lock.unlock();
    // The slot is the decoder's alone until it is counted as written.
    std::copy(row, row + bytes, ring_.begin() + static_cast<long>(at));
    lock.lock();
    index_[written_ % kIndexRing] = index;
    ++written_;
    if (waiting_) changed_.notify_all();
    return IM_OK;
  }

  void End(int rc) {
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    result_ = rc;
    changed_.notify_all();
  }

  // Caller's side: hands the header and the rows to `sink` as they come; the code that
  // stopped the read, or the decoder's result.
  int Deliver(ReadSink& sink) {
    {
      std::unique_lock<std::mutex> lock(m_);
      changed_.wait(lock, [&] { return haveHeader_ || ended_; });
      if (!haveHeader_) return result_;
    }
    const int answer = sink.Header(desc_);
    {
      std::lock_guard<std::mutex> lock(m_);
      answered_ = true;
      answer_ = answer;
      changed_.notify_all();
    }
    if (answer != IM_OK) return Stop(answer);
    for (;;) {
      size_t at;
      int32_t index;
      {
        std::unique_lock<std::mutex> lock(m_);
        waiting_ = true;
        changed_.wait(lock, [&] { return read_ < written_ || ended_; });
        waiting_ = false;
        if (read_ == written_) return result_;
        at = (read_ % slots_) * rowBytes_;
        index = index_[read_ % kIndexRing];
      }
      const int rc = sink.Row(ring_.data() + at, index, rowBytes_);
      if (rc != IM_OK) return Stop(rc);
      std::lock_guard<std::mutex> lock(m_);
      ++read_;
      changed_.notify_all();
    }
  }

  // The caller stops taking rows; a decoder waiting for the header's answer gets it too.
  int Stop(int rc) {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = rc;
    if (!answered_) {
      answered_ = true;
      answer_ = rc;
    }
    changed_.notify_all();
    return rc;
  }

 private:
  static constexpr size_t kIndexRing = 256;  // at least the ring's rows

  std::mutex m_;
  std::condition_variable changed_;
  ImageDesc desc_;
  bool haveHeader_ = false, answered_ = false, ended_ = false, waiting_ = false;
  int answer_ = IM_OK, result_ = IM_OK, stop_ = IM_OK;
  size_t rowBytes_ = 0, slots_ = 1;
  std::vector<uint8_t> ring_;
  int32_t index_[kIndexRing] = {};
  size_t written_ = 0, read_ = 0;
};

}  // namespace

int ReadAhead(int (*read)(int, ReadSink&), int fd, ReadSink& sink) {
  if (CodecThreads("IMAGEMILL_READ_AHEAD_THREADS") < 2) return read(fd, sink);
  AheadRing ring;
  std::thread decoder([&] {
    int rc;
    try {
      rc = read(fd, ring);
    } catch (const std::bad_alloc&) {
      rc = IM_ERR_MEMORY;
    } catch (...) {
      rc = IM_ERR_CORRUPT;
    }
    ring.End(rc);
  });
  int rc;
  try {
    rc = ring.Deliver(sink);
  } catch (...) {
    ring.Stop(IM_ERR_MEMORY);
    decoder.join();
    throw;
  }
  decoder.join();
  return rc;
}

}  // namespace mill
