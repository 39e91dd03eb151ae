// How often a long operation on the frame's thread lets the toolkit run.
//
// Long operations call the message pump between every few lines, far more often than a
// person can press a key or a screen can show a change. One turn of the toolkit (its
// events, idle handlers, menu updates, layout) costs far more than a row of pixels, so the
// pump lets it run only when a turn is due: some tens of milliseconds after the last one,
// or at once when input is waiting (a key, a click, an expose), so Esc still stops the work
// at once. The operations keep calling the pump as before; this decides alone.
#pragma once

#include <chrono>

namespace orb {

class PumpCadence {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest the toolkit waits while nothing asks for it: about 30 repaints a second.
  static constexpr Clock::duration kTurnEvery = std::chrono::milliseconds(30);
  // How often the cheaper question "is input waiting?" is asked between turns.
  static constexpr Clock::duration kInputEvery = std::chrono::milliseconds(2);

  // True when the toolkit should run now. `inputWaiting` is asked only when a turn is not
  // already due by time, and then at most every kInputEvery.
  template <typename InputWaiting>
  bool Due(Clock::time_point now, InputWaiting&& inputWaiting) {
    if (!ran_ || now - lastTurn_ >= kTurnEvery) return true;
    if (now - lastAsked_ < kInputEvery) return false;
    lastAsked_ = now;
    return inputWaiting();
  }
  // A turn ended at `now`: the next one by time is kTurnEvery later, whatever it cost.
  void Ran(Clock::time_point now) {
    ran_ = true;
    lastTurn_ = lastAsked_ = now;
  }

 private:
  bool ran_ = false;
  Clock::time_point lastTurn_{};
  Clock::time_point lastAsked_{};
};

}  // namespace orb
