#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/services.h"
#include "tray/status_icon.h"

namespace orlune::tray {

inline constexpr std::string_view kTrayId = "orlune-tray";

// Builds the tray icon, idle, with its "Show window" / "Quit" menu. Called once at setup;
// the icon then lives as long as the process.
Status create(const shell::Services& services);

// Queues the icon and tooltip of `status` to the UI thread (runs at once when already
// there). Callable from any thread; a failure (no such icon) is ignored, as the tray only
// mirrors what the page already shows.
void set_status(const shell::Services& services, TrayStatus status);

}  // namespace orlune::tray
