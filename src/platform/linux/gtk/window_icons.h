#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orlune::platform::linux {

struct EmbeddedImage {
  std::string_view name;  // file name under icons/
  std::span<const std::uint8_t> png;
};

// The bundle's PNG icons, compiled in; the window shows them.
std::span<const EmbeddedImage> window_icons();

}  // namespace orlune::platform::linux
