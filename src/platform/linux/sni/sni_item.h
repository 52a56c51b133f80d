#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/linux/sni/sni_menu.h"
#include "shell/tray_host.h"

namespace orlune::platform::linux {

inline constexpr const char* kSniItemPath = "/StatusNotifierItem";
inline constexpr const char* kSniMenuPath = "/MenuBar";
inline constexpr const char* kSniWatcherName = "org.kde.StatusNotifierWatcher";

// One tray icon exported as org.kde.StatusNotifierItem on the session bus, under its own
// well-known name, with its menu over dbusmenu. It registers with the desktop's watcher
// whenever one appears; without a watcher it simply waits. UI thread only.
struct SniItem {
  SniItem() = default;
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;
  ~SniItem();

  GDBusConnection* connection = nullptr;  // owned reference
  guint object_id = 0;
  guint name_id = 0;
  guint watcher_id = 0;
  std::string bus_name;
  bool name_owned = false;
  bool watcher_present = false;

  std::string id;
  std::string title;
  std::string tooltip;
  shell::RgbaImage icon;
  bool item_is_menu = false;
  std::function<void(shell::TrayClick)> on_click;
  std::unique_ptr<SniMenu> menu;
};

// Fails only when the session bus cannot be reached or the item cannot be exported on it.
Result<std::unique_ptr<SniItem>> sni_item_export(shell::TrayIconSpec spec,
                                                 std::function<void()> on_menu_opening);

Status sni_item_set_icon(SniItem& item, const shell::RgbaImage& icon);
void sni_item_set_tooltip(SniItem& item, std::string_view tooltip);

// The item's pixmap layout: ARGB32 in network byte order, i.e. bytes A, R, G, B per pixel.
std::vector<std::uint8_t> argb32_network_order(const shell::RgbaImage& image);

}  // namespace orlune::platform::linux
