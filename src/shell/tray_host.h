#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::shell {

// Straight RGBA, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool visible = true;  // a hidden item keeps its place and shows again when asked
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

enum class TrayClick { LeftRelease, Other };

struct TrayIconSpec {
  std::string id;
  std::string title;  // the application's name, for hosts that list their items
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(std::string_view item_id)> on_menu;  // UI thread
  std::function<void(TrayClick)> on_click;                // UI thread
};

// Tray icons by identifier. UI thread only.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual Status create(TrayIconSpec spec) = 0;
  virtual Status set_icon(std::string_view id, const RgbaImage& image) = 0;  // error: no such icon
  virtual Status set_tooltip(std::string_view id, std::string_view tooltip) = 0;
  // Shows or hides one item of the icon's menu. Error: no such icon or item.
  virtual Status set_menu_item_visible(std::string_view id, std::string_view item_id,
                                       bool visible) = 0;
};

}  // namespace orlune::shell
