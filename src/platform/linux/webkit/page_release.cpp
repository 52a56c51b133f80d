#include "platform/linux/webkit/page_release.h"

#include <jsc/jsc.h>
#include <malloc.h>

#include <string>

#include "base/stderr_line.h"
#include "platform/linux/test_hooks.h"
#include "platform/linux/webkit/automation.h"
#include "platform/linux/webkit/webview.h"

namespace orlune::platform::linux {

namespace {

// The bridge counts the calls still owed a reply (an update download, a transcription started
// from the panel) and the page's own holds (a payment being polled, a sign-in prompt shown).
constexpr const char* kBusyScript = "window.__ORLUNE__.__busy()";

bool hidden(const ShellState& shell) {
  return shell.main_window && !gtk_widget_get_visible(GTK_WIDGET(shell.main_window));
}

guint release_delay_ms() {
  if (auto hooked = hook_page_release_delay()) return static_cast<guint>(hooked->count());
  return static_cast<guint>(std::chrono::milliseconds(kPageReleaseDelay).count());
}

void schedule(ShellState& shell);

void release(ShellState& shell) {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(shell.view));
  shell.page_uri = uri ? uri : "";
  shell.listeners->by_event.clear();
  ++shell.page_number;
  GtkWidget* view = shell.view;
  shell.view = nullptr;
  // The window holds the view's only reference, and the view its web context's: the context
  // ends its web process, and its website data manager the network process.
  gtk_widget_destroy(view);
  // The view's script engine and GTK's buffers leave freed heap behind; give it back.
  malloc_trim(0);
  hook_note("page-released " + hook_timestamp());
}

void on_busy_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A page that cannot answer (gone elsewhere, its web process lost) has nothing to keep.
  bool busy = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (shell.view != GTK_WIDGET(source) || !hidden(shell)) return;
  if (busy || (shell.config.page_needed && shell.config.page_needed()))
    schedule(shell);
  else
    release(shell);
}

gboolean on_release_due(gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  shell.page_release_timer = 0;
  if (!shell.view || !hidden(shell)) return G_SOURCE_REMOVE;
  if (shell.config.page_needed && shell.config.page_needed()) {
    schedule(shell);
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(shell.view), kBusyScript, -1, nullptr,
                                      nullptr, nullptr, &on_busy_answer, &shell);
  return G_SOURCE_REMOVE;
}

void schedule(ShellState& shell) {
  // A driver's session holds the view it was handed.
  if (shell.page_release_timer || !shell.view || automation_requested(shell)) return;
  shell.page_release_timer = g_timeout_add(release_delay_ms(), &on_release_due, &shell);
}

void cancel(ShellState& shell) {
  if (!shell.page_release_timer) return;
  g_source_remove(shell.page_release_timer);
  shell.page_release_timer = 0;
}

void on_unmap(GtkWidget*, gpointer data) {
  schedule(*static_cast<ShellState*>(data));
}

void on_map(GtkWidget*, gpointer data) {
  cancel(*static_cast<ShellState*>(data));
}

}  // namespace

Status restore_page(ShellState& shell) {
  cancel(shell);
  if (shell.view || !shell.main_window) return {};
  // The window's first page is made with the window, shown or later; the others are made again
  // after a release.
  const bool again = shell.page_number > 0;
  if (again) hook_note("page-restoring " + hook_timestamp());
  auto view = create_web_view(shell);
  if (!view) return std::unexpected(view.error());
  ++shell.page_number;
  shell.view = GTK_WIDGET(*view);
  gtk_container_add(GTK_CONTAINER(shell.main_window), shell.view);
  load_page(shell);
  gtk_widget_show(shell.view);
  if (again) {
    hook_note("page-made " + hook_timestamp());
  } else {
    connect_signal(shell.main_window, "unmap", &on_unmap, &shell);
    connect_signal(shell.main_window, "map", &on_map, &shell);
  }
  // A page made for a window that stays hidden counts towards its release like any other; a
  // window being shown stops the count as it maps.
  if (hidden(shell)) schedule(shell);
  return {};
}

void prepare_page(ShellState& shell) {
  if (shell.view || !hidden(shell)) return;
  hook_note("page-preparing " + hook_timestamp());
  if (auto made = restore_page(shell); !made)
    write_stderr_line("error while running Orlune: " + made.error());
}

}  // namespace orlune::platform::linux
