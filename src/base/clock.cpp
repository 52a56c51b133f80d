#include "base/clock.h"

#include <time.h>

namespace orlune {

namespace {
#ifdef CLOCK_BOOTTIME
constexpr clockid_t kBootClock = CLOCK_BOOTTIME;
#else
constexpr clockid_t kBootClock = CLOCK_MONOTONIC;
#endif
}  // namespace

BootClock::time_point BootClock::now() noexcept {
  timespec now{};
  clock_gettime(kBootClock, &now);  // cannot fail for a clock the system defines
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace orlune
