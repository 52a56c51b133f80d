#pragma once

#include <memory>

#include "base/ref.h"
#include "platform/linux/portal/portal_remote_session.h"
#include "shell/desktop.h"
#include "shell/main_thread.h"

namespace orlune::platform::linux {

// The paste keystroke through the desktop's RemoteDesktop portal (Wayland sessions), keyboard
// device only, in the session it shares with the clipboard; that session starts at the first
// paste or clipboard write and is kept for the process.
class PortalKeySynthesizerFactory final : public shell::KeySynthesizerFactory {
 public:
  PortalKeySynthesizerFactory(Ref<shell::MainThread> main, Ref<PortalRemoteSession> remote);
  Result<std::unique_ptr<shell::KeySynthesizer>> create() override;
  bool failure_is_refusal() const override { return true; }

 private:
  Ref<shell::MainThread> main_;
  Ref<PortalRemoteSession> remote_;
};

}  // namespace orlune::platform::linux
