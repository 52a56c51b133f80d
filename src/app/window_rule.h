#pragma once

#include "shell/windows.h"

namespace orlune::app {

// Minimising hides the window instead: it comes back through the tray, the show hotkey, a
// second launch or a sign-in link. Failures are ignored. UI thread.
void window_event_rule(shell::WindowControl& window, shell::WindowEvent event);

}  // namespace orlune::app
