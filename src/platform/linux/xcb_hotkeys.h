#pragma once

#include "shell/hotkeys.h"

namespace orlune::linux_shell {

// Global hotkeys as passive key grabs on the X root window, on a connection of their own.
// Each service is a separate X client; its grabs last as long as the service.
class XcbHotkeyServices final : public shell::HotkeyServices {
 public:
  Result<std::unique_ptr<shell::HotkeyService>> create() override;
};

}  // namespace orlune::linux_shell
