#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "platform/linux/portal/portal_connection.h"
#include "platform/linux/protocol/portal_remote_desktop.h"

namespace orlune::platform::linux {

// The one RemoteDesktop session of the process, shared by the paste keystroke and the clipboard
// so that one consent covers both. It starts at the first use by either: the portal grants the
// clipboard only to a session that asked for it before Start. It asks for the clipboard when
// `with_clipboard` and the desktop has the Clipboard portal. The desktop's answer, consent or
// refusal, holds for the process; a granted consent is remembered across launches through the
// restore token kept in `token_file`.
class PortalRemoteSession {
 public:
  PortalRemoteSession(std::filesystem::path token_file, bool with_clipboard);
  ~PortalRemoteSession();
  PortalRemoteSession(const PortalRemoteSession&) = delete;
  PortalRemoteSession& operator=(const PortalRemoteSession&) = delete;

  // The session, started on the first call; every later call gives the same answer.
  Result<protocol::RemoteSession> open();

  // Both valid once open() has succeeded.
  PortalConnection& connection();
  protocol::RemoteDesktopBus& bus();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orlune::platform::linux
