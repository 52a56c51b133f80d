// services:
// The UI thread's queue on the real GLib loop: timed work waits for its deadline on the boot
// clock (the timer the loop watches counts on the same clock as BootClock).
#include "platform/linux/gtk/main_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "support/main_loop.h"

namespace orlune::platform::linux {
namespace {

using namespace std::chrono_literals;
using test::pump_until;

TEST(GlibMainThread, TimedWorkRunsOnTheLoopOnceTheBootClockReachesItsDeadline) {
  GlibMainThread main;
  const auto deadline = BootClock::now() + 300ms;
  std::optional<BootClock::time_point> ran_at;
  bool on_ui_thread = false;
  std::thread([&] {
    main.post_at(deadline, [&] {
      ran_at = BootClock::now();
      on_ui_thread = main.is_current();
    });
  }).join();

  ASSERT_TRUE(pump_until([&] { return ran_at.has_value(); })) << "the timed work never ran";
  EXPECT_GE(*ran_at, deadline);
  EXPECT_TRUE(on_ui_thread);
}

TEST(GlibMainThread, TimedWorkWhoseDeadlineHasPassedIsQueuedBehindEarlierWork) {
  GlibMainThread main;
  std::vector<int> order;
  main.post([&] { order.push_back(1); });
  main.post_at(BootClock::now() - 1s, [&] { order.push_back(2); });
  main.post_at(BootClock::time_point{}, [&] { order.push_back(3); });  // a zero deadline too
  EXPECT_TRUE(order.empty()) << "posted work ran on the caller";

  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace orlune::platform::linux
