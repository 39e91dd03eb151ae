#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "engine/EngineHost.h"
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

}  // namespace
