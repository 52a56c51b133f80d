#pragma once
// Waiting for something the test cannot be told about directly: poll until it holds. A wait
// ends as soon as its event has happened; the limit only bounds a hang, so it is generous
// enough that a loaded machine never reaches it. This is the tests' one polling loop: a wait
// that must keep something running meanwhile (a GLib main loop: main_loop.h) passes what to
// do between two looks.

#include <algorithm>
#include <chrono>
#include <thread>

namespace orlune::test {

inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(60);
// How often a condition is looked at again. Many conditions ask another program (xdotool,
// xprop, gdbus): looking more often would load the machine the program under test runs on.
inline constexpr std::chrono::milliseconds kPollInterval{100};

using PollClock = std::chrono::steady_clock;

// The plain wait between two looks: nothing else needs to run.
inline void sleep_until_next_look(PollClock::time_point next_look) {
  std::this_thread::sleep_until(next_look);
}

// For a wait whose end is itself measured (a benchmark): looks again every 200 µs, so the wait
// ends within that of its event.
inline void look_again_soon(PollClock::time_point) {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Polls `done` until it holds; false once `limit` has passed without it. Between two looks,
// `wait_until(next_look)` spends the time; it may return early, when something happened that
// may be what the caller waits for.
template <typename Done, typename Wait = decltype(&sleep_until_next_look)>
bool eventually(Done&& done, std::chrono::milliseconds limit = kHangLimit,
                Wait&& wait_until = sleep_until_next_look) {
  const auto deadline = PollClock::now() + limit;
  while (!done()) {
    const auto now = PollClock::now();
    if (now >= deadline) return false;
    wait_until(std::min(now + kPollInterval, deadline));
  }
  return true;
}

}  // namespace orlune::test
