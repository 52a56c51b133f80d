#pragma once

#include <webkit2/webkit2.h>

#include "platform/linux/gtk/shell_state.h"

namespace orlune::platform::linux {

// WebKitWebDriver drives the program's own page in test builds (ORLUNE_TEST_HOOKS): it
// launches the program with the arguments the test asks for ("--automation") and the
// inspector address in WEBKIT_INSPECTOR_SERVER. Every other build, and a test build launched
// without that argument, refuses automation.

// True when this launch asked for automation and automation is compiled in.
bool automation_requested(const ShellState& shell);

// Lets `context` accept the driver's session, which gets the main window's view as its one
// browsing context. Call before the view exists; the view must be created with
// is-controlled-by-automation set.
void allow_automation(WebKitWebContext* context, ShellState& shell);

}  // namespace orlune::platform::linux
