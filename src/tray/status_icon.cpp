/*
 * Turns a dictation status into a tooltip, a colour and an icon drawn in that colour, each
 * computed from the status alone with no shared state.
 */
#include "tray/status_icon.h"

#include <cmath>

namespace orlune::tray {

std::string_view tooltip(TrayStatus status) {
  switch (status) {
    case TrayStatus::Listening:
      return "Orlune \u2014 listening\u2026";
    case TrayStatus::Transcribing:
      return "Orlune \u2014 transcribing\u2026";
    case TrayStatus::Error:
      return "Orlune \u2014 error";
    case TrayStatus::Idle:
      break;
  }
  return "Orlune \u2014 idle (press the hotkey to record)";
}

Rgb colour(TrayStatus status) {
  switch (status) {
    case TrayStatus::Listening:
    case TrayStatus::Transcribing:
      return {235, 180, 40};
    case TrayStatus::Error:
      return {220, 50, 50};
    case TrayStatus::Idle:
      break;
  }
  // Idle breaks out of the switch, so a value outside the enumerators gets the idle green too.
  return {60, 180, 75};
}

shell::RgbaImage make_icon(TrayStatus status) {
  // Single-precision distances decide the border pixels: 740 pixels end up opaque.
  constexpr float kCentre = 15.5F;
  constexpr float kRadius = 15.5F;
  const Rgb rgb = colour(status);
  shell::RgbaImage image{kIconSize, kIconSize,
                         std::vector<std::uint8_t>(kIconSize * kIconSize * 4)};
  // The buffer starts as zeros, so a pixel the loop skips keeps alpha 0 and stays transparent.
  auto* pixel = image.rgba.data();
  for (std::uint32_t i = 0; i < kIconSize; ++i) {
    const float dy = static_cast<float>(i) - kCentre;
    for (std::uint32_t j = 0; j < kIconSize; ++j, pixel += 4) {
      const float dx = static_cast<float>(j) - kCentre;
      // In row 0 the nearest pixels have dx 0.5 and dy 15.5, a distance of about 15.508, so the
      // outermost rows and columns stay empty.
      if (std::sqrt(dx * dx + dy * dy) <= kRadius) {
        pixel[0] = rgb.r;
        pixel[1] = rgb.g;
        pixel[2] = rgb.b;
        pixel[3] = 255;
      }
    }
  }
  return image;
}

}  // namespace orlune::tray
