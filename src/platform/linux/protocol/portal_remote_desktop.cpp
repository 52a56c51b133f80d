/*
 * Walks a RemoteDesktop session through its calls in the order the portal demands, each using the
 * session handle that CreateSession returned. The first required step that fails ends the walk
 * with its message, and later calls are not made.
 */
#include "platform/linux/protocol/portal_remote_desktop.h"

#include "platform/linux/protocol/portal_shortcuts.h"

namespace orlune::platform::linux::protocol {

Result<RemoteSession> open_remote_session(RemoteDesktopBus& bus,
                                          const std::optional<std::string>& restore_token,
                                          bool with_clipboard) {
  auto created = bus.create_session("orlune_rd_create", "orlune_paste");
  // Each step can fail twice over: the call itself, with the bus's message, or the desktop's
  // answer, with a non-zero code.
  if (!created) return std::unexpected(created.error());
  if (created->code != 0)
    return std::unexpected(response_error("RemoteDesktop CreateSession", created->code));
  if (created->session_handle.empty())
    return std::unexpected(
        std::string("the portal's RemoteDesktop CreateSession answered without a session"));
  const std::string session = created->session_handle;

  auto selected = bus.select_devices(session, "orlune_rd_select", kDeviceKeyboard,
                                     kPersistUntilRevoked, restore_token);
  if (!selected) return std::unexpected(selected.error());
  if (selected->code != 0)
    return std::unexpected(response_error("RemoteDesktop SelectDevices", selected->code));

  // The paste still works without the clipboard: Start then reports it not enabled.
  if (with_clipboard) (void)bus.request_clipboard(session);

  auto started = bus.start(session, "orlune_rd_start");
  if (!started) return std::unexpected(started.error());
  if (started->code != 0)
    return std::unexpected(response_error("RemoteDesktop Start", started->code));
  // A session without the keyboard still counts as opened; the caller checks the flag. Devices are
  // bits: 3 includes the keyboard bit 1, 2 does not.
  return RemoteSession{.session_handle = session,
                       .restore_token = started->restore_token,
                       .keyboard = (started->devices & kDeviceKeyboard) != 0,
                       .clipboard = with_clipboard && started->clipboard_enabled};
}

}  // namespace orlune::platform::linux::protocol
