#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace orlune::shell {

// The UI thread's work queue. GTK, the tray objects and the web view are touched only there.
struct MainThread {
  std::function<bool()> is_current;                    // true on the UI thread
  std::function<void(std::function<void()>)> post;     // queued, runs later on the UI thread
};

// Runs `work` on the UI thread: at once when already there, otherwise queued.
inline void run_on_main(const MainThread& main, std::function<void()> work) {
  if (main.is_current && main.is_current()) {
    work();
  } else if (main.post) {
    main.post(std::move(work));
  }
}

// Runs `work` on the UI thread and waits for its result. Never call it from a thread the UI
// thread itself waits on.
template <typename F>
auto run_on_main_and_wait(const MainThread& main, F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (main.is_current && main.is_current()) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto done = task->get_future();
  main.post([task] { (*task)(); });
  return done.get();
}

}  // namespace orlune::shell
