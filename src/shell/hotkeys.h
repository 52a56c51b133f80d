#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"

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

// The system-wide hotkey service. Thread-safe; receive blocks. Its registrations last as
// long as the service.
class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  virtual Status register_hotkey(const Hotkey& hotkey) = 0;
  virtual Result<HotkeyEvent> receive() = 0;
};

class HotkeyServices {
 public:
  virtual ~HotkeyServices() = default;
  virtual Result<std::unique_ptr<HotkeyService>> create() = 0;
};

}  // namespace orlune::shell
