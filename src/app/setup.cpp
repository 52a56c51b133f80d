#include "app/setup.h"

namespace orlune {

Status setup_app(const AppHandle& app, const shell::Launch& launch) {
  (void)app;
  (void)launch;
  // 1. The tray icon; its error ends start-up.
  //    [tray] if (auto made = tray::create(app); !made) return made;
  // 2-4. Deep links: register the URL schemes ("deep-link register_all failed: ..." on
  //    failure), listen to "deep-link://new-url", hand the launch URLs to handle_deep_link.
  //    [deep links]
  // 5. The global hotkeys and their listener thread; never fails.
  //    [hotkeys] init_global_hotkeys(app);
  // 6. The first status, sent once.
  //    [status] emit_status(app, "idle", "Idle — press the hotkey to record");
  return {};
}

}  // namespace orlune
