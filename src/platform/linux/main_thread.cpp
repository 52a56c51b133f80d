/*
 * Wraps GLib's default main context as a shell::MainThread, whose post moves the work to the heap
 * until destroy deletes it.
 */
#include "platform/linux/main_thread.h"

#include <glib.h>

#include <memory>

namespace orlune::linux_shell {

namespace {
using Work = std::function<void()>;

gboolean run_once(gpointer data) {
  auto* work = static_cast<Work*>(data);
  (*work)();  // callers wrap their own work; nothing throws through GLib
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<Work*>(data); }
}  // namespace

shell::MainThread glib_main_thread() {
  return shell::MainThread{
      .is_current = [] { return g_main_context_is_owner(g_main_context_default()) != 0; },
      .post =
          [](Work work) {
            // A caller that owns the context runs the work at once, before post returns, ahead of
            // work still queued.
            g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_once,
                                       new Work(std::move(work)), destroy);
          },
  };
}

}  // namespace orlune::linux_shell
