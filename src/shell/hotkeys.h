#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orlune::shell {

enum HotkeyModifier : std::uint32_t {
  kModControl = 1u << 0,
  kModAlt = 1u << 1,  // Alt on Linux
  kModShift = 1u << 2,
  kModSuper = 1u << 3,  // Super on Linux
};

// A combination: modifiers and one main key, named by its X keysym value (plain numbers,
// so portable code needs no X header).
struct Hotkey {
  std::uint32_t modifiers = 0;
  std::uint32_t keysym = 0;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// A hotkey with the stable name and the description a desktop shows in its shortcut settings.
struct NamedHotkey {
  Hotkey hotkey;
  std::string_view name;
  std::string_view description;
};

struct HotkeyEvent {
  std::uint32_t id = 0;
  bool pressed = false;
  // When the desktop saw the key, in milliseconds on its own clock (the X server's time, the
  // portal's timestamp); 0 when it does not say. Only differences between a key's events mean
  // anything: how long it was held, measured where the user held it, not where we read it.
  std::uint64_t time_ms = 0;
  // The same key event, whenever it happened.
  friend bool operator==(const HotkeyEvent& a, const HotkeyEvent& b) {
    return a.id == b.id && a.pressed == b.pressed;
  }
};

// How the desktop takes global shortcuts from a program: grabs of keys on the display (X11),
// the GlobalShortcuts portal, or not at all (its own keyboard settings can still run the
// program's commands).
enum class ShortcutRoute { KeyGrabs, Portal, None };

// The system-wide hotkey service. Thread-safe; receive blocks. Its registrations last as
// long as the service.
class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  virtual Status register_hotkey(const Hotkey& hotkey) = 0;
  // One result per hotkey, in order. Desktops that take the whole set at once (the portal's
  // shortcut sessions) override this; key grabs take them one by one.
  virtual std::vector<Status> register_hotkeys(std::span<const NamedHotkey> hotkeys) {
    std::vector<Status> out;
    for (const auto& named : hotkeys) out.push_back(register_hotkey(named.hotkey));
    return out;
  }
  virtual Result<HotkeyEvent> receive() = 0;
  // May ask the desktop, and so wait on it: never called on the UI thread.
  virtual ShortcutRoute route() = 0;
};

class HotkeyServiceFactory {
 public:
  virtual ~HotkeyServiceFactory() = default;
  virtual Result<std::unique_ptr<HotkeyService>> create() = 0;
};

}  // namespace orlune::shell
