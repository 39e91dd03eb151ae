// Short time slices for a thread that must answer at once.
//
// The scheduler runs a woken thread on a busy processor only when the running thread's slice
// ends (2.8 ms on eight processors) unless the woken one asked for shorter slices: then it
// takes the processor at once. A scan's read thread is woken hundreds of times a second by
// the scanner's data and must ask for the next block straight away, or the scanner waits;
// beside a compressed scan's coders it otherwise waited behind them for whole slices.
#pragma once

#include <chrono>

namespace orb {

// The shortest slice the scheduler grants.
inline constexpr std::chrono::microseconds kShortestSlice{100};

// Runs the calling thread in slices of `slice`, taken within the 0.1-100 ms the scheduler
// allows. Its share of the processors stays as it was: its nice value and policy are kept,
// and a thread of another policy than the normal one is left alone. True when the
// scheduler took it (Linux 6.12 and later); elsewhere nothing changes.
bool RunInShortSlices(std::chrono::microseconds slice = kShortestSlice);

// The calling thread's slice as the scheduler reports it; zero when it cannot say.
std::chrono::nanoseconds ThreadSlice();

}  // namespace orb
