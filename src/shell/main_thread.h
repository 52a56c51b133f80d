#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "base/clock.h"

namespace orlune::shell {

// The UI thread's work queue. GTK, the tray objects and the web view are touched only there.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_current() = 0;                      // true on the UI thread
  virtual void post(std::function<void()> work) = 0;  // queued, runs later on the UI thread
  // Queued to run on the UI thread once BootClock reaches `deadline` (time spent suspended
  // counts), or soon when it already has. Callable from any thread. The work keeps what it
  // captured until then: capture what it needs, never something that holds this queue.
  virtual void post_at(BootClock::time_point deadline, std::function<void()> work) = 0;
};

// Runs `work` on the UI thread: at once when already there, otherwise queued.
inline void run_on_main(MainThread& main, std::function<void()> work) {
  if (main.is_current())
    work();
  else
    main.post(std::move(work));
}

// Runs `work` on the UI thread and waits for its result. Never call it from a thread the UI
// thread itself waits on.
template <typename F>
auto run_on_main_and_wait(MainThread& main, F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (main.is_current()) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto done = task->get_future();
  main.post([task] { (*task)(); });
  return done.get();
}

}  // namespace orlune::shell
