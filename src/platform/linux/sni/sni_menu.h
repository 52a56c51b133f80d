#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/tray_host.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace orlune::platform::linux {

// A flat menu exported over com.canonical.dbusmenu at `object_path` on the session bus.
// Activated items are reported by their identifier on the UI thread.
struct SniMenu {
  SniMenu() = default;
  SniMenu(const SniMenu&) = delete;
  SniMenu& operator=(const SniMenu&) = delete;
  ~SniMenu();

  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  std::vector<std::pair<DbusmenuMenuitem*, std::string>> items;  // item, identifier
  std::function<void(std::string_view item_id)> on_activate;
  std::function<void()> on_opening;  // the host is about to show the menu
};

// Error: no item with that identifier.
Status sni_menu_set_visible(SniMenu& menu, std::string_view item_id, bool visible);

std::unique_ptr<SniMenu> sni_menu_export(const char* object_path,
                                         const std::vector<shell::TrayMenuItem>& items,
                                         std::function<void(std::string_view)> on_activate,
                                         std::function<void()> on_opening);

}  // namespace orlune::platform::linux
