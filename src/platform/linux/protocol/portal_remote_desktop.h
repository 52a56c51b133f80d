#pragma once

// The RemoteDesktop desktop portal as the paste keystroke and the clipboard use it, without the
// bus: a session with the keyboard device alone, and the clipboard where the program asks for
// it, started once and kept, its consent remembered through the restore token.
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
  bool clipboard_enabled = false;  // Start's answer to RequestClipboard
};

class RemoteDesktopBus {
 public:
  virtual ~RemoteDesktopBus() = default;
  virtual Result<RemoteDesktopAnswer> create_session(const std::string& handle_token,
                                                     const std::string& session_token) = 0;
  virtual Result<RemoteDesktopAnswer> select_devices(
      const std::string& session_handle, const std::string& handle_token, std::uint32_t types,
      std::uint32_t persist_mode, const std::optional<std::string>& restore_token) = 0;
  // org.freedesktop.portal.Clipboard's RequestClipboard: a plain call, valid only before Start.
  virtual Status request_clipboard(const std::string& session_handle) = 0;
  virtual Result<RemoteDesktopAnswer> start(const std::string& session_handle,
                                            const std::string& handle_token) = 0;
  virtual Status notify_keycode(const std::string& session_handle, std::int32_t keycode,
                                bool pressed) = 0;
};

// A started session and what the desktop granted in it.
struct RemoteSession {
  std::string session_handle = {};
  std::optional<std::string> restore_token = {};  // to keep for the next launch, when given
  bool keyboard = false;
  bool clipboard = false;
  friend bool operator==(const RemoteSession&, const RemoteSession&) = default;
};

// CreateSession, SelectDevices (keyboard, persisted, with the saved token when there is one),
// RequestClipboard when `with_clipboard`, and Start. Fails with what the desktop refused or
// lacks; a clipboard request the portal rejects leaves the session without the clipboard.
Result<RemoteSession> open_remote_session(RemoteDesktopBus& bus,
                                          const std::optional<std::string>& restore_token,
                                          bool with_clipboard);

// What the paste and the clipboard say when the started session lacks their part.
inline constexpr const char* kNoKeyboard = "the desktop did not grant keyboard control";
inline constexpr const char* kNoClipboard = "the desktop did not grant clipboard access";

}  // namespace orlune::platform::linux::protocol
