/*
 * Builds a tray host out of three lambdas that work on one shared map of icons, looked up by
 * identifier.
 */
#include "platform/linux/sni_tray_host.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/sni_item.h"

namespace orlune::linux_shell {

namespace {
using Icons = std::map<std::string, std::unique_ptr<SniItem>, std::less<>>;

std::string no_such_icon(std::string_view id) {
  std::string text = "no tray icon ";
  return text.append(id);
}
}  // namespace

shell::TrayHost sni_tray_host() {
  // Every lambda holds a share of the map, so copies of the host see the same icons, and the icons
  // go when the last lambda does.
  auto icons = std::make_shared<Icons>();
  return shell::TrayHost{
      .create = [icons](shell::TrayIconSpec spec) -> Status {
        if (icons->contains(spec.id))
          return std::unexpected("tray icon " + spec.id + " already exists");
        // The key is copied before the spec is moved into the export.
        auto id = spec.id;
        auto item = sni_item_export(std::move(spec));
        // A failed export returns before the map is touched, so the identifier stays free.
        if (!item) return std::unexpected(std::move(item.error()));
        icons->emplace(std::move(id), std::move(*item));
        return {};
      },
      .set_icon = [icons](std::string_view id, const shell::RgbaImage& image) -> Status {
        auto it = icons->find(id);
        // An unknown identifier is an error; it does not create an icon.
        if (it == icons->end()) return std::unexpected(no_such_icon(id));
        return sni_item_set_icon(*it->second, image);
      },
      .set_tooltip = [icons](std::string_view id, std::string_view tooltip) -> Status {
        auto it = icons->find(id);
        if (it == icons->end()) return std::unexpected(no_such_icon(id));
        sni_item_set_tooltip(*it->second, tooltip);
        return {};
      },
  };
}

}  // namespace orlune::linux_shell
