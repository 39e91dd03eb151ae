#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/PixelDescription.h"
#include "platform/ThreadSlices.h"
#include "scanning/ScanPipeline.h"
#include "tests/common/HangGuard.h"
#include "tests/scanning/FakeScanHost.h"

namespace {

// A scanner that sends whatever is asked for, and notes the slice of the thread that asks.
class SliceNotingReader final : public orb::ScanBlockReader {
 public:
  explicit SliceNotingReader(std::chrono::nanoseconds* seen) : seen_(seen) {}
  ReadCompleteType Read(uint8_t*, int32_t requested, int32_t* returned) override {
    *seen_ = orb::ThreadSlice();
    *returned = requested;
    return READ_COMPLETE;
  }
  void Stop(orb::ScanEnd) override {}

 private:
  std::chrono::nanoseconds* seen_;
};

TEST(ScanPipeline, TheReadThreadAsksForShortSlicesAndNoOtherThreadDoes) {
  CancelFlag.store(0);
  orb::test::FakeScanHost host;
  std::chrono::nanoseconds seen{-1};
  orb::ScanPipelineSetup setup;
  setup.host = &host;
  setup.lineBytes = 33;  // odd, like a line of eleven colour pixels
  setup.height = 20;
  setup.widthPx = 11;
  setup.reader = std::make_unique<SliceNotingReader>(&seen);
  // Told of each block's drawing, on the processing thread.
  std::chrono::nanoseconds processing{-1};
  setup.trace = [&](const char*) { processing = orb::ThreadSlice(); };
  const std::chrono::nanoseconds mine = orb::ThreadSlice();

  orb::ScanPipeline pipeline(std::move(setup));
  pipeline.Start();
  const auto end = std::chrono::steady_clock::now() + orbtest::kHangLimit;
  while (!pipeline.ThreadsDone() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(pipeline.ThreadsDone());
  pipeline.Join();
  EXPECT_EQ(pipeline.Result().end, orb::ScanEnd::Complete);
  EXPECT_EQ(pipeline.Result().linesReceived, 20);

  // Where the kernel keeps its own slices the reader's is theirs, as before.
  bool kernelTakes = false;
  std::thread([&] { kernelTakes = orb::RunInShortSlices(); }).join();
  EXPECT_EQ(seen, kernelTakes ? std::chrono::nanoseconds{orb::kShortestSlice} : mine);
  // The processing thread and the thread that started the scan (the frame's) keep theirs.
  EXPECT_EQ(processing, mine);
  EXPECT_EQ(orb::ThreadSlice(), mine);
}

// A scanner that sends `height` lines, line y holding y + x in byte x (y's high byte last).
class CountingReader final : public orb::ScanBlockReader {
 public:
  CountingReader(int lineBytes, int height) : lineBytes_(lineBytes), height_(height) {}
  static std::vector<uint8_t> Line(int y, int lineBytes) {
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    for (int x = 0; x < lineBytes; ++x) line[static_cast<size_t>(x)] = static_cast<uint8_t>(y + x);
    line.back() = static_cast<uint8_t>(y >> 8);
    return line;
  }
  ReadCompleteType Read(uint8_t* buffer, int32_t requested, int32_t* returned) override {
    int n = 0;
    for (; n < requested / lineBytes_ && sent_ < height_; ++n, ++sent_) {
      const std::vector<uint8_t> line = Line(sent_, lineBytes_);
      std::copy(line.begin(), line.end(), buffer + static_cast<size_t>(n) * static_cast<size_t>(lineBytes_));
    }
    *returned = n * lineBytes_;
    return READ_COMPLETE;
  }
  void Stop(orb::ScanEnd) override {}

 private:
  int lineBytes_, height_, sent_ = 0;
};

// Keeps the lines written to it.
class KeepingSink final : public orb::ScanLineSink {
 public:
  explicit KeepingSink(std::vector<std::vector<uint8_t>>* lines) : lines_(lines) {}
  void Write(const uint8_t* lines, int count, int lineBytes) override {
    for (int i = 0; i < count; ++i)
      lines_->emplace_back(lines + static_cast<size_t>(i) * static_cast<size_t>(lineBytes),
                           lines + static_cast<size_t>(i + 1) * static_cast<size_t>(lineBytes));
  }
  void Release() override {}
  bool Close(int32_t) override { return true; }
  bool ByLibrary() const override { return false; }

 private:
  std::vector<std::vector<uint8_t>>* lines_;
};

// Gives each line back `delay` lines late with `add` added to every byte, what it gives back
// first being lines of 0xEE, and the last `delay` lines (all, for a shorter stream) at the
// flush: a neighbourhood filter's timing without its arithmetic.
class LateFilter final : public orb::LineFilter {
 public:
  LateFilter(int delay, uint8_t add, size_t lineBytes)
      : delay_(delay), add_(add), lineBytes_(lineBytes), held_(static_cast<size_t>(delay) * lineBytes, 0xEE) {}
  void Process(uint8_t* band, size_t length) override {
    for (size_t at = 0; at + lineBytes_ <= length; at += lineBytes_) {
      for (size_t i = 0; i < lineBytes_; ++i) held_.push_back(static_cast<uint8_t>(band[at + i] + add_));
      std::copy(held_.begin(), held_.begin() + static_cast<long>(lineBytes_), band + at);
      held_.erase(held_.begin(), held_.begin() + static_cast<long>(lineBytes_));
      ++fed_;
    }
  }
  int Delay() const override { return delay_; }
  int64_t Flush(uint8_t* out, size_t outLength) override {
    const int64_t lines = std::min<int64_t>(fed_, delay_);
    const size_t bytes = static_cast<size_t>(lines) * lineBytes_;
    if (outLength < bytes) return -1;
    std::copy(held_.end() - static_cast<long>(bytes), held_.end(), out);
    return lines;
  }

 private:
  int delay_;
  uint8_t add_;
  size_t lineBytes_;
  std::vector<uint8_t> held_;
  int64_t fed_ = 0;
};

// Late filters in both chains of a scan (2 and 3 lines in the tone chain, 4 and 5 in the
// bilevel chain, as noise removal and sharpen, the adaptive threshold and despeckle are): the
// working copy gets every line through the tone chain and the display and the output every
// line through both, each in its place, for pages taller and shorter than the delays and in
// blocks of 8 and 3 lines.
TEST(ScanPipeline, TheChainsDelaysAreTakenOffAndTheirLastLinesFlushed) {
  static constexpr int kLineBytes = 11;
  auto late = [](std::vector<int> delays, std::vector<uint8_t> adds) {
    return [delays, adds, i = size_t{0}](orb::FilterKind) mutable -> std::unique_ptr<orb::LineFilter> {
      const size_t k = i++;
      return std::make_unique<LateFilter>(delays[k], adds[k], kLineBytes);
    };
  };
  for (int height : {1, 4, 6, 13, 14, 15, 37, 100}) {
    for (int block : {8, 3}) {
      SCOPED_TRACE("height " + std::to_string(height) + ", blocks of " + std::to_string(block));
      CancelFlag.store(0);
      orb::test::FakeScanHost host;
      orb::ScanPipelineSetup setup;
      setup.host = &host;
      setup.lineBytes = kLineBytes;
      setup.height = height;
      setup.widthPx = kLineBytes;
      setup.linesPerBlock = block;
      setup.reader = std::make_unique<CountingReader>(kLineBytes, height);
      const orb::FilterTarget target{IK_GREY, kLineBytes};
      const orb::FilterSettings fs;
      setup.toneChain = orb::BuildFilterChain(orb::ChainPurpose::ScanTone,
                                              {orb::FilterKind::NoiseRemoval, orb::FilterKind::Sharpen}, fs, target,
                                              late({2, 3}, {1, 2}));
      setup.bilevelChain = orb::BuildFilterChain(orb::ChainPurpose::ScanBilevel,
                                                 {orb::FilterKind::Threshold, orb::FilterKind::Despeckle}, fs, target,
                                                 late({4, 5}, {4, 8}));
      ASSERT_EQ(setup.toneChain.Delay(), 5);
      ASSERT_EQ(setup.bilevelChain.Delay(), 9);
      std::vector<std::vector<uint8_t>> copy, output;
      setup.workingCopy = std::make_unique<KeepingSink>(&copy);
      setup.output = std::make_unique<KeepingSink>(&output);

      orb::ScanPipeline pipeline(std::move(setup));
      pipeline.Start();
      const auto end = std::chrono::steady_clock::now() + orbtest::kHangLimit;
      while (!pipeline.ThreadsDone() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(pipeline.ThreadsDone());
      pipeline.Join();
      EXPECT_EQ(pipeline.Result().end, orb::ScanEnd::Complete);
      ASSERT_EQ(copy.size(), static_cast<size_t>(height));
      ASSERT_EQ(output.size(), static_cast<size_t>(height));
      EXPECT_EQ(host.display.lines, height);
      for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> want = CountingReader::Line(y, kLineBytes);
        for (auto& v : want) v = static_cast<uint8_t>(v + 1 + 2);
        ASSERT_EQ(copy[static_cast<size_t>(y)], want) << "working copy, line " << y;
        for (auto& v : want) v = static_cast<uint8_t>(v + 4 + 8);
        ASSERT_EQ(output[static_cast<size_t>(y)], want) << "output, line " << y;
      }
    }
  }
}

}  // namespace
