#pragma once

#include <chrono>

namespace orlune {

// A steady clock that goes on counting while the machine is suspended: for waits measured
// against the user's own time, where ten minutes with the lid shut are ten minutes gone.
// std::chrono::steady_clock stops during suspend on Linux. On Linux it reads CLOCK_BOOTTIME
// (timerfd takes the same clock); where the system has no such clock, its CLOCK_MONOTONIC,
// which on macOS counts sleep too.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace orlune
