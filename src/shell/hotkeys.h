#pragma once

#include <cstdint>
#include <functional>

#include "shell/result.h"

namespace orlune::shell {

enum HotkeyModifier : std::uint32_t {
  kModControl = 1u << 0,
  kModOption = 1u << 1,  // Alt on Linux
  kModShift = 1u << 2,
  kModCommand = 1u << 3,  // Super on Linux
};

// A combination: modifiers and one main key, named by its X keysym value (plain numbers,
// so portable code needs no X header).
struct Hotkey {
  std::uint32_t modifiers = 0;
  std::uint32_t keysym = 0;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

struct HotkeyEvent {
  std::uint32_t id = 0;
  bool pressed = false;
};

// The system-wide hotkey service. Thread-safe; receive blocks.
struct HotkeyService {
  std::function<Status(const Hotkey&)> register_hotkey;
  std::function<Result<HotkeyEvent>()> receive;
};

struct HotkeyServices {
  std::function<Result<HotkeyService>()> create;
};

}  // namespace orlune::shell
