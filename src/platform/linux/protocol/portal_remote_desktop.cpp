#include "platform/linux/protocol/portal_remote_desktop.h"

#include "platform/linux/protocol/portal_shortcuts.h"

namespace orlune::platform::linux::protocol {

Result<RemoteKeyboard> open_remote_keyboard(RemoteDesktopBus& bus,
                                            const std::optional<std::string>& restore_token) {
  auto created = bus.create_session("orlune_rd_create", "orlune_paste");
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

  auto started = bus.start(session, "orlune_rd_start");
  if (!started) return std::unexpected(started.error());
  if (started->code != 0)
    return std::unexpected(response_error("RemoteDesktop Start", started->code));
  if (!(started->devices & kDeviceKeyboard))
    return std::unexpected(std::string("the desktop did not grant keyboard control"));
  return RemoteKeyboard{session, started->restore_token};
}

}  // namespace orlune::platform::linux::protocol
