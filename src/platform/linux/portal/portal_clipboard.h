#pragma once

#include <memory>
#include <thread>

#include "base/ref.h"
#include "platform/linux/portal/portal_remote_session.h"
#include "shell/desktop.h"

namespace orlune::platform::linux {

// The clipboard through the Clipboard portal, inside the RemoteDesktop session the paste uses:
// for compositors without a data-control protocol (GNOME), where a toolkit's clipboard reaches
// other programs only from the focused window. The program serves the text until another
// client takes the selection. Where the portal cannot set the clipboard (no Clipboard portal,
// a refused consent), `fallback` is asked instead; when both fail, so does the write.
class PortalClipboard final : public shell::Clipboard {
 public:
  PortalClipboard(Ref<PortalRemoteSession> remote, Ref<shell::Clipboard> fallback);
  ~PortalClipboard() override;
  Status set_text(std::string_view text) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread writer_;  // answers the compositor's transfers, off the portal's thread
};

}  // namespace orlune::platform::linux
