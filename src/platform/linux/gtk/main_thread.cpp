#include "platform/linux/gtk/main_thread.h"

#include <glib.h>

#include <memory>

namespace orlune::platform::linux {

namespace {
using Work = std::function<void()>;

gboolean run_once(gpointer data) {
  auto* work = static_cast<Work*>(data);
  (*work)();  // callers wrap their own work; nothing throws through GLib
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<Work*>(data);
}
}  // namespace

bool GlibMainThread::is_current() {
  return g_main_context_is_owner(g_main_context_default()) != 0;
}

void GlibMainThread::post(Work work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new Work(std::move(work)), destroy);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace orlune::platform::linux
