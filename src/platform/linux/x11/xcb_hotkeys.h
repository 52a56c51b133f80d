#pragma once

#include "shell/hotkeys.h"

namespace orlune::platform::linux {

// Global hotkeys as passive key grabs on the X root window, on a connection of their own.
// Each service is a separate X client; its grabs last as long as the service.
class XcbHotkeyServiceFactory final : public shell::HotkeyServiceFactory {
 public:
  Result<std::unique_ptr<shell::HotkeyService>> create() override;
};

}  // namespace orlune::platform::linux
