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
// A loan keeps the earlier text types (read through the portal, or the program's own) and
// offers them again once the paste target has read the text.
class PortalClipboard final : public shell::Clipboard {
 public:
  PortalClipboard(Ref<PortalRemoteSession> remote, Ref<shell::Clipboard> fallback);
  ~PortalClipboard() override;
  Status set_text(std::string_view text) override;
  Result<std::unique_ptr<shell::ClipboardLoan>> lend_text(std::string_view text) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
  // Answers the compositor's transfers, off the portal's thread, and gives loans back.
  std::thread writer_;
};

}  // namespace orlune::platform::linux
