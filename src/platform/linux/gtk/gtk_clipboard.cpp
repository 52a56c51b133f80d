#include "platform/linux/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <climits>
#include <string>
#include <utility>

namespace orlune::platform::linux {

namespace {

bool a_window_is_active() {
  GList* windows = gtk_window_list_toplevels();
  bool active = false;
  for (GList* w = windows; w; w = w->next)
    active = active || gtk_window_is_active(GTK_WINDOW(w->data));
  g_list_free(windows);
  return active;
}

Status set_text_here(const std::string& text, GtkClipboard::Reach reach) {
  if (!gdk_display_get_default()) return std::unexpected(std::string("no display"));
  if (reach == GtkClipboard::Reach::WhileFocused && !a_window_is_active())
    return std::unexpected(
        std::string("the desktop lets no program set the clipboard without the keyboard focus"));
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(std::string("text too long for the clipboard"));
  ::GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  if (!clipboard) return std::unexpected(std::string("no clipboard"));
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

}  // namespace

Status GtkClipboard::set_text(std::string_view text) {
  return shell::run_on_main_and_wait(
      *main_, [copy = std::string(text), reach = reach_] { return set_text_here(copy, reach); });
}

}  // namespace orlune::platform::linux
