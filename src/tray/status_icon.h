#pragma once

#include <cstdint>
#include <string_view>

#include "shell/tray_host.h"
#include "tray/dictation_state.h"

namespace orlune::tray {

using TrayStatus = DictationState;

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr std::uint32_t kIconSize = 32;

std::string_view tooltip(TrayStatus status);
Rgb colour(TrayStatus status);

// A 32x32 filled disc in the status colour on a transparent ground, without anti-aliasing.
// Drawn afresh on every call.
shell::RgbaImage make_icon(TrayStatus status);

}  // namespace orlune::tray
