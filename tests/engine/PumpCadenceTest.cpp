// When long work lets the toolkit run: by time, or at once when input waits.
#include "engine/PumpCadence.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using orb::PumpCadence;
using std::chrono::milliseconds;

const PumpCadence::Clock::time_point t0{std::chrono::hours(1)};

struct Asked {
  bool answer = false;
  int times = 0;
  bool operator()() {
    ++times;
    return answer;
  }
};

TEST(PumpCadence, TheFirstCallRunsTheToolkitWithoutAskingForInput) {
  PumpCadence c;
  Asked input;
  EXPECT_TRUE(c.Due(t0, [&] { return input(); }));
  EXPECT_EQ(input.times, 0);
}

TEST(PumpCadence, WithNoInputTheToolkitRunsOnceAFewTensOfMillisecondsAfterTheLastTurn) {
  // (time after the last turn's end, due)
  const struct {
    int ms;
    bool due;
  } cases[] = {{0, false}, {1, false}, {29, false}, {30, true}, {31, true}, {500, true}};
  for (const auto& k : cases) {
    PumpCadence c;
    c.Ran(t0);
    Asked input;
    EXPECT_EQ(c.Due(t0 + milliseconds(k.ms), [&] { return input(); }), k.due) << k.ms << " ms";
  }
}

TEST(PumpCadence, WaitingInputRunsTheToolkitAtOnceAndIsAskedAtMostEveryTwoMilliseconds) {
  PumpCadence c;
  c.Ran(t0);
  Asked input;
  auto ask = [&] { return input(); };
  // Many calls in the same millisecond (a row each) ask the toolkit nothing.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(c.Due(t0 + milliseconds(1), ask));
  EXPECT_EQ(input.times, 0);
  EXPECT_FALSE(c.Due(t0 + milliseconds(2), ask));
  EXPECT_EQ(input.times, 1);
  EXPECT_FALSE(c.Due(t0 + milliseconds(3), ask));
  EXPECT_EQ(input.times, 1);
  input.answer = true;  // a key is pressed
  EXPECT_TRUE(c.Due(t0 + milliseconds(4), ask));
  EXPECT_EQ(input.times, 2);
}

TEST(PumpCadence, TheNextTurnCountsFromTheEndOfTheLastHoweverLongItTook) {
  PumpCadence c;
  c.Ran(t0);
  Asked input;
  auto ask = [&] { return input(); };
  ASSERT_TRUE(c.Due(t0 + milliseconds(40), ask));
  c.Ran(t0 + milliseconds(140));  // a repaint took 100 ms
  EXPECT_FALSE(c.Due(t0 + milliseconds(160), ask));
  EXPECT_TRUE(c.Due(t0 + milliseconds(170), ask));
}

}  // namespace
