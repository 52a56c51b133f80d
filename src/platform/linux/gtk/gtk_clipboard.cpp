#include "platform/linux/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <climits>
#include <string>
#include <utility>

namespace orlune::platform::linux {

namespace {

Status set_text_here(const std::string& text) {
  if (!gdk_display_get_default()) return std::unexpected(std::string("no display"));
  if (text.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(std::string("text too long for the clipboard"));
  ::GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  if (!clipboard) return std::unexpected(std::string("no clipboard"));
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

}  // namespace

Status GtkClipboard::set_text(std::string_view text) {
  return shell::run_on_main_and_wait(*main_,
                                     [copy = std::string(text)] { return set_text_here(copy); });
}

}  // namespace orlune::platform::linux
