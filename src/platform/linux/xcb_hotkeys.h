#pragma once

#include "shell/hotkeys.h"

namespace orlune::linux_shell {

// Global hotkeys as passive key grabs on the X root window, on a connection of their own.
// Each service is a separate X client; its grabs last as long as the service.
shell::HotkeyServices xcb_hotkey_services();

}  // namespace orlune::linux_shell
