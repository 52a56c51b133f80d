#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/tray_host.h"

namespace orlune::platform::linux {

struct SniItem;

// Tray icons as StatusNotifierItems on the session bus. The icons live as long as the host.
// `on_menu_opening` runs when a host is about to show an icon's menu. UI thread only.
class SniTrayHost final : public shell::TrayHost {
 public:
  explicit SniTrayHost(std::function<void()> on_menu_opening = {});
  ~SniTrayHost() override;
  Status create(shell::TrayIconSpec spec) override;
  Status set_icon(std::string_view id, const shell::RgbaImage& image) override;
  Status set_tooltip(std::string_view id, std::string_view tooltip) override;
  Status set_menu_item_visible(std::string_view id, std::string_view item_id,
                               bool visible) override;

 private:
  std::function<void()> on_menu_opening_;
  std::map<std::string, std::unique_ptr<SniItem>, std::less<>> icons_;
};

}  // namespace orlune::platform::linux
