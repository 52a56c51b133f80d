#include "app/run.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/setup.h"
#include "app/status.h"
#include "audio/audio_cmd.h"
#include "audio/worker.h"
#include "shell/application.h"
#include "shell/kv_store.h"

namespace orlune {

namespace {

// Minimising hides the window instead: it comes back through the tray, the show hotkey, a
// second launch or a sign-in link. Failures are ignored.
void window_event_rule(const shell::WindowControl& window, shell::WindowEvent event) {
  if (event != shell::WindowEvent::Resized || !window.is_minimized) return;
  auto minimized = window.is_minimized();
  if (!minimized || !*minimized) return;
  if (window.unminimize) (void)window.unminimize();
  if (window.hide) (void)window.hide();
}

void fatal(std::string_view prefix, const std::string& message) {
  std::string line(prefix);
  line += message;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

int run(int argc, char** argv) {
  // 1. The recording flag and the channel to the audio worker.
  auto recording = std::make_shared<std::atomic<bool>>(false);
  auto [audio_tx, audio_rx] = audio::AudioChannel::make();

  // 2. The audio worker, before any window exists; it owns the receiving end.
  if (auto started =
          audio::spawn_audio_worker(std::move(audio_rx), recording, shell::platform_capture_host());
      !started) {
    fatal("error while running Orlune: ", started.error());
    return 1;
  }

  // 3. The shared state.
  auto state = std::make_shared<AppState>(AppState{std::move(audio_tx), recording});

  // 4. The shell: services in registration order, managed state, window-event rule, command
  //    bridge, setup step.
  shell::AppConfig config;
  config.on_second_launch = [](const AppHandle& app, const shell::Launch&) {
    show_main_window(app);
  };
  // The link opener is built into the shell.
  config.save_stores = [](const AppHandle& app) {
    if (app.stores) (void)kv::save_all(*app.stores);
  };
  // The deep-link service is built into the shell and handed to the setup step.
  // [updater] the updater's operations: config.operations["updater.check"] and the others.
  // The process service (restart) is built into the shell.
  config.state = state;
  config.on_window_event = window_event_rule;
  config.dispatch = dispatch_command;
  config.setup = setup_app;

  // 5-6. Build from the manifest (a second launch hands over and ends here), then the loop.
  auto ended = shell::run_application(argc, argv, std::move(config));
  if (!ended) {
    fatal(ended.error().stage == shell::StartupError::Stage::Build ? "error while running Orlune: "
                                                                   : "Failed to setup app: ",
          ended.error().message);
    return 1;
  }
  return *ended;
}

}  // namespace orlune
