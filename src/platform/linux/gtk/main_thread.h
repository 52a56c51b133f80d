#pragma once

#include "shell/main_thread.h"

namespace orlune::platform::linux {

// The default GLib main context, owned by the thread that runs the GTK loop.
class GlibMainThread final : public shell::MainThread {
 public:
  bool is_current() override;
  // Always queued, also from the UI thread itself (g_main_context_invoke would run it at once
  // there), so posted work keeps its order.
  void post(std::function<void()> work) override;
  void post_at(BootClock::time_point deadline, std::function<void()> work) override;
};

}  // namespace orlune::platform::linux
