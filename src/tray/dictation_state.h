#pragma once

#include <cstdint>
#include <string_view>

namespace orlune::tray {

// Where a dictation stands. Typed everywhere inside the program; its name is written only
// where it leaves the program (the page's "status" event).
enum class DictationState : std::uint8_t { Idle, Listening, Transcribing, Error };

constexpr std::string_view state_name(DictationState state) {
  switch (state) {
    case DictationState::Listening:
      return "listening";
    case DictationState::Transcribing:
      return "transcribing";
    case DictationState::Error:
      return "error";
    case DictationState::Idle:
      break;
  }
  return "idle";
}

}  // namespace orlune::tray
