#pragma once

#include "shell/hotkeys.h"

namespace orlune::platform::linux {

// Global shortcuts through the desktop's GlobalShortcuts portal (Wayland sessions). The
// desktop owns the keys: the program asks for its shortcuts with preferred triggers, the user
// may rebind them, and the desktop signals their activation.
class PortalHotkeyServiceFactory final : public shell::HotkeyServiceFactory {
 public:
  Result<std::unique_ptr<shell::HotkeyService>> create() override;
};

}  // namespace orlune::platform::linux
