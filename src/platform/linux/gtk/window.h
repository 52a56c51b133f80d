#pragma once

#include "base/result.h"
#include "platform/linux/gtk/shell_state.h"

namespace orlune::platform::linux {

// Creates the main window from the manifest, with its web view, and adds it to the
// application; `shown` false leaves it hidden even where the manifest shows it. Its window
// events go through the program's window-event rule. UI thread.
Status create_main_window(const ShellPtr& shell, bool shown);

// Show, and focus with raise; a page released while the window was hidden is made again
// first. Nothing when the window is gone.
void show_window(ShellState& shell);
void focus_window(ShellState& shell);

}  // namespace orlune::platform::linux
