// A scanner object opened on a simulated scanner, with a test clock installed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/sim/SimAttach.h"
#include "platform/sim/SimScanner.h"
#include "scanner_library/trennic.h"

namespace orb::test {

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// A colour line widened as the interpolated read modes widen it: one pixel (doubling) or two
// (3 for 2) copied, then one halfway to the next, each half taken before adding; past the
// line's last pixel the inserted one repeats it.
inline std::vector<uint8_t> Widen(const std::vector<uint8_t>& line, bool doubling) {
  const int n = static_cast<int>(line.size() / 3);
  std::vector<uint8_t> out;
  for (int i = 0; i < n;) {
    for (int k = 0; k < (doubling ? 1 : 2) && i < n; ++k, ++i)
      out.insert(out.end(), line.begin() + 3 * i, line.begin() + 3 * i + 3);
    const int prev = i - 1;
    for (int c = 0; c < 3; ++c)
      out.push_back(i < n ? uint8_t((line[3 * i + c] >> 1) + (line[3 * prev + c] >> 1)) : line[3 * prev + c]);
  }
  return out;
}

class TrennicFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::SetDefaultClock(&clock_);
    Attach(sim::SimScannerConfig{});
  }
  void TearDown() override {
    trennic_.reset();
    sti_.reset();
    noBus_.reset();
    orb::SetDefaultClock(nullptr);
  }
  // Opens a fresh scanner object on a simulated scanner with `config`, reached over the
  // still-image list (the pass-through manager sees an empty bus).
  void Attach(sim::SimScannerConfig config) {
    trennic_.reset();
    sti_.reset();
    // The old bus goes first: its end puts back the pass-through it replaced, which would
    // otherwise undo the new empty bus.
    noBus_.reset();
    noBus_ = std::make_unique<sim::ScopedPassThrough>(std::make_shared<sim::SimScsiBus>(0));
    sti_ = std::make_unique<sim::ScopedStiScanner>(std::move(config));
    trennic_ = std::make_unique<CTrennic>();
    ASSERT_TRUE(trennic_->Open(info_));
    sim().ClearLog();
  }
  sim::SimScanner& sim() { return sti_->scanner(); }
  CTrennic& t() { return *trennic_; }

  orb::FakeClock clock_;
  DeviceInfoType info_{};
  std::unique_ptr<sim::ScopedPassThrough> noBus_;
  std::unique_ptr<sim::ScopedStiScanner> sti_;
  std::unique_ptr<CTrennic> trennic_;
};

}  // namespace orb::test
