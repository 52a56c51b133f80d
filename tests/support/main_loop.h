#pragma once
// Waiting in a test that owns GLib objects (a GTK window, a clipboard, D-Bus objects): they
// answer only while the default main context runs, so the test keeps it running meanwhile.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "support/eventually.h"

namespace orlune::test {

// Runs the default main context until `done` holds; false once `limit` has passed without it.
// `done` is looked at again after each event the context dispatches (which may be what it
// waits for) and otherwise every poll interval.
template <typename Done>
bool pump_until(Done&& done, std::chrono::milliseconds limit = kHangLimit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    const auto next_look = std::min(Clock::now() + kPollInterval, deadline);
    while (!g_main_context_iteration(nullptr, FALSE) && Clock::now() < next_look)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs the default main context for a while, for events that may or may not come.
inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// Runs `work` on another thread while this one keeps the main context going, and returns its
// result: a command that asks the test's own window or clipboard something would otherwise
// wait for ever.
template <typename Work>
auto off_main(Work&& work) {
  auto result = std::async(std::launch::async, std::forward<Work>(work));
  if (!pump_until(
          [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
    ADD_FAILURE() << "the work off the main thread did not finish";
  return result.get();
}

}  // namespace orlune::test
