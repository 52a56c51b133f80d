/*
 * Builds the main window from the manifest, reports its state and size changes to the program, and
 * shows or focuses it later. The public functions share ShellState: create_main_window stores the
 * window there, on_destroy clears it, and show_window and focus_window return early once it is
 * null. GTK events go through send_window_event, and the page is made before the window is shown.
 */
#include "platform/linux/gtk/window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkwayland.h>

#include "base/stderr_line.h"
#include "platform/linux/gtk/page_view.h"
#include "platform/linux/gtk/window_icons.h"

namespace orlune::platform::linux {

namespace {

// The caller owns the list and a reference to each pixbuf in it. An icon that fails to decode is
// left out, so the result is null when none decodes.
GList* load_icons() {
  GList* list = nullptr;
  for (const auto& icon : window_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader drops its pixbuf at the unref below, so the list takes a reference of its own.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        list = g_list_append(list, g_object_ref(pixbuf));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return list;
}

// Lives on the stack for a single event: it borrows the window and the manifest's label and owns
// neither.
class GtkWindowControl final : public shell::WindowControl {
 public:
  GtkWindowControl(GtkWindow* window, std::string_view label) : window_(window), label_(label) {}
  std::string_view label() const override { return label_; }
  Result<bool> is_minimized() override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // GDK has a state to ask for only once the window is realized; before that the answer is an
    // error, not false.
    if (!gdk) return std::unexpected("the window is not realized");
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  Status unminimize() override {
    gtk_window_deiconify(window_);
    return {};
  }
  Status hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }

 private:
  GtkWindow* window_;
  std::string_view label_;
};

void send_window_event(ShellState& shell, GtkWindow* window, shell::WindowEvent event) {
  GtkWindowControl control(window, shell.manifest.main_window.label);
  shell.config.on_window_event(control, event);
}

gboolean on_state_changed(GtkWindow* window, GdkEventWindowState* event, gpointer data) {
  // Minimising reports a resize on other desktops; here it is a state change.
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    send_window_event(*static_cast<ShellState*>(data), window, shell::WindowEvent::Resized);
  return FALSE;
}

// GTK sends this for a move as well as a new size, so both arrive as Resized.
gboolean on_configure(GtkWindow* window, GdkEventConfigure*, gpointer data) {
  send_window_event(*static_cast<ShellState*>(data), window, shell::WindowEvent::Resized);
  return FALSE;
}

// With both pointers null, show_window, focus_window and page_view::evaluate do nothing
// afterwards.
void on_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  shell.main_window = nullptr;
  shell.view = nullptr;
}

}  // namespace

Status create_main_window(const ShellPtr& shell, bool shown) {
  const page::WindowConfig& config = shell->manifest.main_window;
  GtkWidget* widget = gtk_application_window_new(shell->app);
  GtkWindow* window = GTK_WINDOW(widget);

  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_width > 0 || config.min_height > 0) {
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    mask |= GDK_HINT_MIN_SIZE;
  }
  // A maximum needs both sides, a minimum only one: 800 by 0 sets the minimum hint, but as a
  // maximum it is dropped, since the 0 would count as a height limit.
  if (config.max_width > 0 && config.max_height > 0) {
    hints.max_width = config.max_width;
    hints.max_height = config.max_height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask)
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focused);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  if (config.on_all_workspaces) gtk_window_stick(window);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);

  if (GList* icons = load_icons()) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  shell->main_window = window;
  // The handlers get a bare pointer, which stays good because ShellState is never freed.
  connect_signal(widget, "window-state-event", &on_state_changed, shell.get());
  connect_signal(widget, "configure-event", &on_configure, shell.get());
  connect_signal(widget, "destroy", &on_destroy, shell.get());

  // A window that starts hidden gets its page when it is first shown, or made ahead: until
  // then the program runs without WebKit.
  if (!(config.visible && shown)) return {};
  if (auto page = page_view::make(*shell); !page) {
    // A window without its page is not kept: destroying it runs on_destroy, which clears view as
    // well.
    shell->main_window = nullptr;
    gtk_widget_destroy(widget);
    return std::unexpected(page.error());
  }
  gtk_window_present(window);
  return {};
}

namespace {

// The page before the window shows: a window without one would show empty.
void make_page(ShellState& shell) {
  if (auto page = page_view::make(shell); !page)
    write_stderr_line("error while running Orlune: " + page.error());
}

}  // namespace

void show_window(ShellState& shell) {
  if (!shell.main_window) return;
  // A failure here is only written to stderr, and the window still shows.
  make_page(shell);
  gtk_widget_show(GTK_WIDGET(shell.main_window));
}

void focus_window(ShellState& shell) {
  if (!shell.main_window) return;
  make_page(shell);
  // A Wayland compositor grants focus only against a token from the user's own input, which a
  // desktop shortcut does not hand over (KWin 5.27 leaves the window minimised and marks it as
  // demanding attention). A window mapped afresh is placed and focused like a new one.
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) &&
      !gtk_window_is_active(shell.main_window)) {
    gtk_widget_hide(GTK_WIDGET(shell.main_window));
    gtk_widget_show(GTK_WIDGET(shell.main_window));
  }
  // Also restores a minimised window, which on X11 happens without the hide and show above.
  gtk_window_present(shell.main_window);
}

}  // namespace orlune::platform::linux
