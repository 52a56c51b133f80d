#include "app/setup.h"

#include "app/deep_link.h"
#include "app/desktop_integration.h"
#include "app/history.h"
#include "app/hotkeys.h"
#include "app/kept_recordings.h"
#include "app/status.h"
#include "base/stderr_line.h"
#include "settings/preferences.h"
#include "tray/tray.h"

namespace orlune::app {

Status setup_app(const AppHandle& app, shell::DeepLinkService& links) {
  // The tray icon; without it start-up ends.
  if (auto tray = tray::create(
          app, [app] { retry_newest_kept_recording(app); }, [app] { paste_last_transcript(app); });
      !tray)
    return tray;
  // Recordings the last run ended on become kept recordings, before the page can ask.
  recover_kept_recordings(app);
  // The tray's paste item follows the stored transcripts.
  recover_transcripts(app);
  // Sign-in by deep link: the scheme's registration, later links, then the launch links.
  wire_deep_links(app, links);
  // The global hotkeys and their listener; problems only reach standard error.
  init_global_hotkeys(app);
  // A program that moved (a bundle unpacked elsewhere, a package replacing a bundle) points its
  // autostart entry at where it runs now; problems only reach standard error.
  if (settings::load_preferences(app).autostart)
    if (auto applied = apply_autostart(true, app.state->config_home, app.state->executable);
        !applied)
      write_stderr_line("autostart entry: " + applied.error());
  // The first status, sent once.
  emit_status(app, DictationState::Idle, kStartIdleMessage);
  return {};
}

}  // namespace orlune::app
