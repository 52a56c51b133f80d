#pragma once

#include "platform/linux/shell_state.h"

namespace orlune::linux_shell {

// Ends the event loop; run_application then returns `status`. UI thread.
void quit_application(ShellState& shell, int status);

// Saves the stores and replaces the process with a fresh start of the same program file.
// Returns only when that failed. UI thread.
void restart_application(ShellState& shell);

}  // namespace orlune::linux_shell
