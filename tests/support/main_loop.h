#pragma once
// Waiting in a test that owns GLib objects (a GTK window, a clipboard, D-Bus objects): they
// answer only while the default main context runs, so the test keeps it running meanwhile.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "support/eventually.h"

namespace orlune::test {

// Runs the default main context until `next_look`, or only until it has dispatched an event
// (which may be what the caller waits for).
inline void run_main_context_until(PollClock::time_point next_look) {
  while (!g_main_context_iteration(nullptr, FALSE) && PollClock::now() < next_look)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Runs the default main context until `done` holds; false once `limit` has passed without it.
template <typename Done>
bool pump_until(Done&& done, std::chrono::milliseconds limit = kHangLimit) {
  return eventually(std::forward<Done>(done), limit, run_main_context_until);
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
