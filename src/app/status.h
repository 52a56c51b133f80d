#pragma once

#include <string_view>

#include "shell/app_handle.h"

namespace orlune {

// The one way to report dictation state: the tray first, then the event "status" to the page.
// Callable from any thread; never fails.
void emit_status(const AppHandle& app, std::string_view state, std::string_view message);

// Shows the main window, then focuses it; nothing when there is no main window. UI thread.
void show_main_window(const AppHandle& app);

}  // namespace orlune
