/*
 * Keeps the tray icons in a map by identifier and passes each request on to the matching SniItem
 * or its menu. An unknown identifier comes back as an error, and nothing is changed.
 */
#include "platform/linux/sni/sni_tray_host.h"

#include <string>
#include <utility>

#include "platform/linux/sni/sni_item.h"
#include "platform/linux/sni/sni_menu.h"

namespace orlune::platform::linux {

namespace {
std::string no_such_icon(std::string_view id) {
  std::string text = "no tray icon ";
  return text.append(id);
}
}  // namespace

SniTrayHost::SniTrayHost(std::function<void()> on_menu_opening)
    : on_menu_opening_(std::move(on_menu_opening)) {}
// Defined here because destroying the map needs the complete SniItem, which the header only
// declares.
SniTrayHost::~SniTrayHost() = default;

Status SniTrayHost::create(shell::TrayIconSpec spec) {
  if (icons_.contains(spec.id)) return std::unexpected("tray icon " + spec.id + " already exists");
  // Copied first, since the export takes the whole spec by move.
  auto id = spec.id;
  // Each icon gets its own copy of the callback. If the export fails, the map is left untouched
  // and the same identifier can be tried again.
  auto item = sni_item_export(std::move(spec), on_menu_opening_);
  if (!item) return std::unexpected(std::move(item.error()));
  icons_.emplace(std::move(id), std::move(*item));
  return {};
}

Status SniTrayHost::set_icon(std::string_view id, const shell::RgbaImage& image) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::unexpected(no_such_icon(id));
  return sni_item_set_icon(*it->second, image);
}

Status SniTrayHost::set_tooltip(std::string_view id, std::string_view tooltip) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::unexpected(no_such_icon(id));
  sni_item_set_tooltip(*it->second, tooltip);
  return {};
}

Status SniTrayHost::set_menu_item_visible(std::string_view id, std::string_view item_id,
                                          bool visible) {
  auto it = icons_.find(id);
  // An icon without a menu is reported in the same words as an unknown icon.
  if (it == icons_.end() || !it->second->menu) return std::unexpected(no_such_icon(id));
  return sni_menu_set_visible(*it->second->menu, item_id, visible);
}

}  // namespace orlune::platform::linux
