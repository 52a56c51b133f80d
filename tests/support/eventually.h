#pragma once
// Waiting for something the test cannot be told about directly: poll until it holds. A wait
// ends as soon as its event has happened; the limit only bounds a hang, so it is generous
// enough that a loaded machine never reaches it.

#include <chrono>
#include <thread>

namespace orlune::test {

inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(60);

// Polls `done` until it holds; false once `limit` has passed without it.
template <typename Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = kHangLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace orlune::test
