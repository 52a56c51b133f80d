#pragma once
// Waiting for something the test cannot be told about directly: poll until it holds. A wait
// ends as soon as its event has happened; the limit only bounds a hang, so it is generous
// enough that a loaded machine never reaches it.

#include <chrono>
#include <thread>

namespace orlune::test {

inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(60);
// How often a condition is looked at again. Many conditions ask another program (xdotool,
// xprop, gdbus): looking more often would load the machine the program under test runs on.
inline constexpr std::chrono::milliseconds kPollInterval{100};

// Polls `done` until it holds; false once `limit` has passed without it.
template <typename Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = kHangLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace orlune::test
