#pragma once

#include <webkit2/webkit2.h>

#include "base/result.h"
#include "platform/linux/gtk/shell_state.h"

namespace orlune::platform::linux {

// The main window's web view: its own web context with the page protocol, the injected
// bridge script and the bridge's message handler. UI thread.
Result<WebKitWebView*> create_web_view(ShellState& shell);

// Opens the page: the embedded files, or the development server in development builds; a
// page made again after its release opens at the address the released one had.
void load_page(ShellState& shell);

// Runs a script in the page, without waiting for it. Nothing when the view is gone.
void evaluate_in_page(ShellState& shell, const std::string& script);

}  // namespace orlune::platform::linux
