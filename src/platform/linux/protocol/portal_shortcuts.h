#pragma once

// The GlobalShortcuts desktop portal as the program speaks it, without the bus: what each call
// carries, how its answer and the shortcut signals turn into hotkey results and events. The
// D-Bus layer (platform/linux) only moves these values on and off the wire.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/hotkeys.h"

namespace orlune::platform::linux::protocol {

// The session handle token names the desktop's shortcut group (KDE calls the component after
// it), so it stays the same across launches: the desktop then keeps the user's bindings.
inline constexpr std::string_view kShortcutsSessionToken = "orlune";

// The portal's trigger form: "CTRL+ALT+s", "F9", "LOGO+space" (XKB
// modifier names, then the XKB keysym name).
Result<std::string> portal_trigger(const shell::Hotkey& hotkey);

// GTK's accelerator form, which GNOME's keyboard settings store: "<Control><Alt>s", "F9".
// The same XKB keysym names as the portal's triggers.
Result<std::string> gtk_accelerator(const shell::Hotkey& hotkey);

// A Request or Session object path: /org/freedesktop/portal/desktop/<kind>/<sender>/<token>,
// the sender being the caller's unique bus name without ':' and with '.' as '_'.
std::string portal_object_path(std::string_view kind, std::string_view unique_name,
                               std::string_view token);

struct Shortcut {
  std::string id = {};
  std::string description = {};
  std::string preferred_trigger = {};
};

struct CreateSessionCall {
  std::string handle_token = {};
  std::string session_handle_token = {};
  // KDE 5.27 binds what CreateSession's options carry and ignores BindShortcuts' own list.
  std::vector<Shortcut> shortcuts = {};
};

struct BindShortcutsCall {
  std::string session_handle = {};
  std::vector<Shortcut> shortcuts = {};
  std::string handle_token = {};
};

// A Request's Response signal: 0 success, 1 cancelled by the user, 2 other failure.
struct Response {
  std::uint32_t code = 2;
  std::string session_handle = {};          // CreateSession's results
  std::vector<std::string> bound_ids = {};  // BindShortcuts' results
};

// Activated and Deactivated, as they come off the bus.
struct ShortcutSignal {
  bool activated = true;
  std::string session_handle = {};
  std::string shortcut_id = {};
};

// The calls the session makes; each returns once its Request answered (or failed on the
// bus, with the bus's message).
class ShortcutsBus {
 public:
  virtual ~ShortcutsBus() = default;
  virtual Result<Response> create_session(const CreateSessionCall& call) = 0;
  virtual Result<Response> bind_shortcuts(const BindShortcutsCall& call) = 0;
};

// One shortcut session: binds the program's hotkeys and turns the session's own signals into
// hotkey events with the ids shell::hotkey_id gives.
class ShortcutsSession {
 public:
  // One result per hotkey, in order. A failure of the session as a whole fails every one.
  std::vector<Status> bind(ShortcutsBus& bus, std::span<const shell::NamedHotkey> hotkeys);

  // The event for a signal, or nothing for another session's signal or an unknown id.
  std::optional<shell::HotkeyEvent> decode(const ShortcutSignal& signal) const;

  const std::string& session_handle() const { return session_handle_; }

 private:
  struct Bound {
    std::string id;
    std::uint32_t hotkey_id;
  };
  std::string session_handle_ = {};
  std::vector<Bound> bound_ = {};
  unsigned requests_ = 0;
};

// The message for a Response code other than success.
std::string response_error(std::string_view call, std::uint32_t code);

}  // namespace orlune::platform::linux::protocol
