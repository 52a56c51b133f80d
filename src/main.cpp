// The composition root: the one place that knows both the application and the platform it runs
// on. It builds the audio worker on the desktop's microphone, hands the desktop shell the
// application's callbacks, and runs the event loop.
#include <atomic>
#include <memory>

#include "api/warm_up.h"
#include "app/commands.h"
#include "app/hotkeys.h"
#include "app/setup.h"
#include "app/status.h"
#include "app/window_rule.h"
#include "audio/worker.h"
#include "base/stderr_line.h"
#include "platform/linux/gtk/application.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/pkexec/privileged_runner.h"
#include "platform/linux/portal/portal_clipboard.h"
#include "platform/linux/portal/portal_hotkeys.h"
#include "platform/linux/portal/portal_keys.h"
#include "platform/linux/protocol/session_kind.h"
#include "platform/linux/pulse/pulse_capture.h"
#include "platform/linux/running_executable.h"
#include "platform/linux/services.h"
#include "platform/linux/sound/canberra_sounds.h"
#include "platform/linux/test_hooks.h"
#include "platform/linux/wayland/wayland_clipboard.h"
#include "platform/linux/x11/xcb_hotkeys.h"
#include "platform/linux/x11/xtest_keys.h"
#include "update/updater.h"

namespace {

using namespace orlune;
using namespace orlune::app;

// The updater's "updater.check" and "updater.download_and_install", on the manifest's update
// source, replacing the bundle this program runs from.
page::Operations updater_operations(const shell::Services& services) {
  const page::Manifest& manifest = page::app_manifest();
  api::ClientOptions http;
  // Generous limits: a slow line may take minutes for the archive.
  http.body_limit = std::chrono::minutes(30);
  if (auto ca = platform::linux::hook_ca_file()) http.ca_file = *ca;
  page::UpdaterConfig config = manifest.updater;
  if (auto source = platform::linux::hook_update_source()) {
    // The config only points at text: this one lives as long as the process.
    static const platform::linux::UpdateSource hooked = *source;
    static const std::string_view endpoints[] = {hooked.endpoint};
    config.endpoints = endpoints;
    config.pubkey = hooked.pubkey;
  }
  return update::updater_operations(update::UpdaterSetup{
      .config = config,
      .current_version = std::string(manifest.version),
      // Empty when unknown: the updater then finds no bundle to replace.
      .executable = platform::linux::running_executable().value_or(std::filesystem::path()),
      .fallback_staging = services.data_dir / "update",
      .http = http,
      .events = services.events,
      .privileged = Ref<shell::PrivilegedRunner>(platform::linux::make_pkexec_runner()),
  });
}

// The session decides how keys and the clipboard are reached: X11 grabs and XTest, or the
// desktop portals and the data-control clipboard (or the Clipboard portal) on Wayland, where X11
// grabs see nothing and XTest keystrokes never reach native windows.
platform::linux::SessionServices session_services(Ref<shell::MainThread> main,
                                                  const std::filesystem::path& data_dir) {
  if (platform::linux::protocol::session_kind(platform::linux::display_type_name()) ==
      platform::linux::protocol::SessionKind::X11)
    return {.clipboard = make_ref<platform::linux::GtkClipboard>(main),
            .keys = make_ref<platform::linux::XTestKeySynthesizerFactory>(),
            .hotkeys = make_ref<platform::linux::XcbHotkeyServiceFactory>()};
  // The clipboard: the data-control protocol where the compositor has it; otherwise (GNOME) the
  // Clipboard portal in the RemoteDesktop session the paste uses, and GTK's clipboard where
  // that is refused, which reaches other programs only while the window has the keyboard
  // focus. Without any of them the write fails rather than leave a paste to type what the
  // clipboard held before.
  auto control = platform::linux::WaylandClipboard::connect();
  auto remote = make_ref<platform::linux::PortalRemoteSession>(data_dir / "paste-restore-token",
                                                               /*with_clipboard=*/!control);
  Ref<shell::Clipboard> clipboard =
      control ? Ref<shell::Clipboard>(std::shared_ptr<shell::Clipboard>(std::move(*control)))
              : make_ref<platform::linux::PortalClipboard>(
                    remote, make_ref<platform::linux::GtkClipboard>(
                                main, platform::linux::GtkClipboard::Reach::WhileFocused));
  return {.clipboard = clipboard,
          .keys = make_ref<platform::linux::PortalKeySynthesizerFactory>(main, remote),
          .hotkeys = make_ref<platform::linux::PortalHotkeyServiceFactory>()};
}

platform::linux::AppConfig make_app(const shell::Services& services, Ref<AppState> state) {
  AppHandle app{services, std::move(state)};
  return platform::linux::AppConfig{
      .on_second_launch = [windows = app.windows](
                              const platform::linux::Launch&) { shell::show_main_window(windows); },
      // The command line's requests run on the hotkey listener, in turn with the presses.
      .on_hotkey_request = [app](HotkeyAction action) { request_hotkey_action(app, action); },
      .operations = updater_operations(services),
      .save_stores = [stores = app.stores] { (void)kv::save_all(stores); },
      .on_window_event = window_event_rule,
      .page_needed = [app] { return page_needed(app); },
      .dispatch = [app](std::string_view name,
                        const nlohmann::json& args) { return dispatch_command(app, name, args); },
      .setup = [app](shell::DeepLinkService& links) { return setup_app(app, links); },
  };
}

}  // namespace

// The arguments only reach the desktop shell, which reads them (single instance, the hotkeys'
// requests, launch links).
int main(int argc, char** argv) {
  // The recording flag and the channel to the audio worker, which starts before any window
  // exists and owns the receiving end.
  auto recording = std::make_shared<std::atomic<bool>>(false);
  auto [audio_tx, audio_rx] = audio::AudioChannel::make();
  const auto recordings_dir = platform::linux::user_state_dir() / "orlune" / "recordings";
  if (auto started =
          audio::spawn_audio_worker(std::move(audio_rx), recording,
                                    platform::linux::make_pulse_capture_host(), recordings_dir);
      !started) {
    write_stderr_line("error while running Orlune: " + started.error());
    return 1;
  }
  auto state = make_ref<AppState>(AppState{
      .audio_tx = std::move(audio_tx),
      .recording = recording,
      .warm_up = api::keep_connection_warm_in_background,
      .microphones = platform::linux::make_pulse_input_sources(),
      .sounds = platform::linux::make_canberra_sounds(),
      .executable = platform::linux::running_executable().value_or(std::filesystem::path()),
      .config_home = platform::linux::user_config_dir(),
      .recordings_dir = recordings_dir,
      .history_file = platform::linux::user_state_dir() / "orlune" / "history"});

  // Builds from the manifest (a second launch hands over and ends here), then runs the loop.
  auto ended = platform::linux::run_application(
      argc, argv, session_services,
      [state](const shell::Services& services) { return make_app(services, state); });
  if (!ended) {
    using Stage = platform::linux::StartupError::Stage;
    write_stderr_line((ended.error().stage == Stage::Build ? "error while running Orlune: "
                                                           : "Failed to setup app: ") +
                      ended.error().message);
    return 1;
  }
  return *ended;
}
