#include "platform/linux/sni/sni_menu.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>

namespace orlune::platform::linux {

namespace {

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

// Hosts read a single underscore as a mnemonic marker; the texts are shown as they are.
std::string escape_mnemonics(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

}  // namespace

SniMenu::~SniMenu() {
  for (auto& [item, id] : items) g_signal_handlers_disconnect_by_data(item, this);
  if (server) g_object_unref(server);
  for (auto& [item, id] : items) g_object_unref(item);
  if (root) g_object_unref(root);
}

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
                                         std::function<void(std::string_view)> on_activate) {
  auto menu = std::make_unique<SniMenu>();
  menu->on_activate = std::move(on_activate);
  menu->root = dbusmenu_menuitem_new();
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
    menu->items.emplace_back(item, entry.id);
  }
  // The server connects to the session bus on its own and exports once connected.
  menu->server = dbusmenu_server_new(object_path);
  dbusmenu_server_set_root(menu->server, menu->root);
  return menu;
}

}  // namespace orlune::platform::linux
