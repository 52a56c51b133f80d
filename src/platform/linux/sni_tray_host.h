#pragma once

#include "shell/tray_host.h"

namespace orlune::linux_shell {

// Tray icons as StatusNotifierItems on the session bus. The icons live as long as the
// returned host (or a copy of it). UI thread only.
shell::TrayHost sni_tray_host();

}  // namespace orlune::linux_shell
