/*
 * Builds a one-level dbusmenu tree from the tray's menu entries and turns the host's signals into
 * two callbacks. sni_menu_export creates a root with one child per entry, connects the handlers
 * and hands the root to a server. Each handler gets the SniMenu as its data pointer, so the struct
 * must stay at one address while the handlers are connected. The `items` list pairs each menu item
 * with its identifier and serves both activation and visibility changes.
 */
#include "platform/linux/sni/sni_menu.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>

namespace orlune::platform::linux {

namespace {

// Finds the identifier by comparing pointers, as the signal brings only the menu item. The search
// stops at the match.
void on_item_activated(DbusmenuMenuitem* item, guint /*timestamp*/, gpointer data) {
  auto* menu = static_cast<SniMenu*>(data);
  try {
    for (const auto& [menu_item, id] : menu->items) {
      if (menu_item == item) {
        if (menu->on_activate) menu->on_activate(id);
        return;
      }
    }
  } catch (...) {  // nothing may unwind through GLib
  }
}

// A host that both asks and sends the event makes this run twice for one showing, so on_opening
// has to bear repeated calls.
void menu_opening(SniMenu& menu) {
  try {
    if (menu.on_opening) menu.on_opening();
  } catch (...) {  // nothing may unwind through GLib
  }
}

// Hosts ask with AboutToShow before they show the menu, or tell it with an "opened" event.
gboolean on_about_to_show(DbusmenuMenuitem*, gpointer data) {
  menu_opening(*static_cast<SniMenu*>(data));
  return FALSE;
}

// Events other than "opened" are ignored here; clicks arrive through on_item_activated.
gboolean on_event(DbusmenuMenuitem*, gchar* name, GVariant*, guint, gpointer data) {
  if (g_strcmp0(name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0)
    menu_opening(*static_cast<SniMenu*>(data));
  return FALSE;
}

// Hosts read a single underscore as a mnemonic marker; the texts are shown as they are.
std::string escape_mnemonics(std::string_view text) {
  // Doubling makes the host draw one plain underscore: "a_b" is sent as "a__b".
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

}  // namespace

// The handlers go first because their data pointer is this struct, and the menu items may outlive
// it if someone else still holds a reference. Then the server and the struct's own references to
// the items and the root are dropped.
SniMenu::~SniMenu() {
  for (auto& [item, id] : items) g_signal_handlers_disconnect_by_data(item, this);
  if (root) g_signal_handlers_disconnect_by_data(root, this);
  if (server) g_object_unref(server);
  for (auto& [item, id] : items) g_object_unref(item);
  if (root) g_object_unref(root);
}

// Changes the first item with this identifier; were two entries to share one, the later would stay
// as it is.
Status sni_menu_set_visible(SniMenu& menu, std::string_view item_id, bool visible) {
  for (const auto& [item, id] : menu.items) {
    if (id != item_id) continue;
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE,
                                        visible ? TRUE : FALSE);
    return {};
  }
  return std::unexpected("no tray menu item " + std::string(item_id));
}

std::unique_ptr<SniMenu> sni_menu_export(const char* object_path,
                                         const std::vector<shell::TrayMenuItem>& items,
                                         std::function<void(std::string_view)> on_activate,
                                         std::function<void()> on_opening) {
  auto menu = std::make_unique<SniMenu>();
  // The callbacks are in place before any signal is connected, so a handler never sees a
  // half-filled struct.
  menu->on_activate = std::move(on_activate);
  menu->on_opening = std::move(on_opening);
  menu->root = dbusmenu_menuitem_new();
  g_signal_connect_data(menu->root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                        reinterpret_cast<GCallback>(on_about_to_show), menu.get(), nullptr,
                        G_CONNECT_DEFAULT);
  g_signal_connect_data(menu->root, DBUSMENU_MENUITEM_SIGNAL_EVENT,
                        reinterpret_cast<GCallback>(on_event), menu.get(), nullptr,
                        G_CONNECT_DEFAULT);
  for (const auto& entry : items) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   escape_mnemonics(entry.text).c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE,
                                        entry.visible ? TRUE : FALSE);
    dbusmenu_menuitem_child_append(menu->root, item);
    g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                          reinterpret_cast<GCallback>(on_item_activated), menu.get(), nullptr,
                          G_CONNECT_DEFAULT);
    // Keeps the reference from dbusmenu_menuitem_new, which the destructor gives back.
    menu->items.emplace_back(item, entry.id);
  }
  // The server connects to the session bus on its own and exports once connected.
  menu->server = dbusmenu_server_new(object_path);
  dbusmenu_server_set_root(menu->server, menu->root);
  return menu;
}

}  // namespace orlune::platform::linux
