#pragma once

#include "app/app_handle.h"
#include "base/result.h"
#include "shell/deep_links.h"

namespace orlune::app {

// Runs once on the UI thread when the event loop starts, after the main window exists: the
// tray icon, sign-in by deep link, the global hotkeys and the first status. An error ends
// start-up.
Status setup_app(const AppHandle& app, shell::DeepLinkService& links);

}  // namespace orlune::app
