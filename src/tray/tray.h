#pragma once

#include <string_view>

#include "shell/app_handle.h"
#include "shell/result.h"
#include "tray/status_icon.h"

namespace orlune::tray {

inline constexpr std::string_view kTrayId = "orlune-tray";

// Builds the tray icon, idle, with its "Show window" / "Quit" menu. Called once at setup;
// the icon then lives as long as the process.
Status create(const AppHandle& app);

// Queues the icon and tooltip of `status` to the UI thread (runs at once when already
// there). Callable from any thread; every failure is ignored.
void set_status(const AppHandle& app, TrayStatus status);

}  // namespace orlune::tray
