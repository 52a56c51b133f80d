#pragma once

// The RemoteDesktop desktop portal as the paste keystroke uses it, without the bus: a session
// with the keyboard device alone, started once and kept, its consent remembered through the
// restore token.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace orlune::platform::linux::protocol {

inline constexpr std::uint32_t kDeviceKeyboard = 1;
// Remembered until the user revokes it: later launches do not ask again.
inline constexpr std::uint32_t kPersistUntilRevoked = 2;

// Evdev key codes, what NotifyKeyboardKeycode takes.
inline constexpr std::int32_t kEvdevLeftControl = 29;
inline constexpr std::int32_t kEvdevV = 47;  // "v" on a QWERTY keyboard

struct RemoteDesktopAnswer {
  std::uint32_t code = 2;  // as a Request's Response: 0 success, 1 cancelled, 2 other
  std::string session_handle = {};
  std::uint32_t devices = 0;  // Start's granted device types
  std::optional<std::string> restore_token = {};
};

class RemoteDesktopBus {
 public:
  virtual ~RemoteDesktopBus() = default;
  virtual Result<RemoteDesktopAnswer> create_session(const std::string& handle_token,
                                                     const std::string& session_token) = 0;
  virtual Result<RemoteDesktopAnswer> select_devices(
      const std::string& session_handle, const std::string& handle_token, std::uint32_t types,
      std::uint32_t persist_mode, const std::optional<std::string>& restore_token) = 0;
  virtual Result<RemoteDesktopAnswer> start(const std::string& session_handle,
                                            const std::string& handle_token) = 0;
  virtual Status notify_keycode(const std::string& session_handle, std::int32_t keycode,
                                bool pressed) = 0;
};

struct RemoteKeyboard {
  std::string session_handle = {};
  std::optional<std::string> restore_token = {};  // to keep for the next launch, when given
  friend bool operator==(const RemoteKeyboard&, const RemoteKeyboard&) = default;
};

// CreateSession, SelectDevices (keyboard, persisted, with the saved token when there is one)
// and Start. Fails with what the desktop refused or lacks.
Result<RemoteKeyboard> open_remote_keyboard(RemoteDesktopBus& bus,
                                            const std::optional<std::string>& restore_token);

}  // namespace orlune::platform::linux::protocol
