// The composition root: the one place that knows both the application and the platform it runs
// on. It builds the audio worker on the desktop's microphone, hands the desktop shell the
// application's callbacks, and runs the event loop.
#include <atomic>
#include <memory>

#include "app/commands.h"
#include "app/setup.h"
#include "app/window_rule.h"
#include "audio/worker.h"
#include "base/stderr_line.h"
#include "platform/linux/application.h"
#include "platform/linux/pulse_capture.h"

namespace {

using namespace orlune;

linux_shell::AppConfig make_app(const shell::Services& services, Ref<AppState> state) {
  AppHandle app{services, std::move(state)};
  return linux_shell::AppConfig{
      .on_second_launch =
          [windows = app.windows](const linux_shell::Launch&) { shell::show_main_window(windows); },
      .operations = {},  // the updater adds its operations here
      .save_stores = [stores = app.stores] { (void)kv::save_all(stores); },
      .on_window_event = window_event_rule,
      .dispatch = [app](std::string_view name,
                        const nlohmann::json& args) { return dispatch_command(app, name, args); },
      .setup = [app](shell::DeepLinkService& links) { return setup_app(app, links); },
  };
}

}  // namespace

// The arguments only reach the desktop shell (single instance, launch links); the program
// itself reads no options.
int main(int argc, char** argv) {
  // The recording flag and the channel to the audio worker, which starts before any window
  // exists and owns the receiving end.
  auto recording = std::make_shared<std::atomic<bool>>(false);
  auto [audio_tx, audio_rx] = audio::AudioChannel::make();
  if (auto started = audio::spawn_audio_worker(std::move(audio_rx), recording,
                                               linux_shell::make_pulse_capture_host());
      !started) {
    write_stderr_line("error while running Orlune: " + started.error());
    return 1;
  }
  auto state = make_ref<AppState>(AppState{std::move(audio_tx), recording});

  // Builds from the manifest (a second launch hands over and ends here), then runs the loop.
  auto ended = linux_shell::run_application(
      argc, argv, [state](const shell::Services& services) { return make_app(services, state); });
  if (!ended) {
    using Stage = linux_shell::StartupError::Stage;
    write_stderr_line((ended.error().stage == Stage::Build ? "error while running Orlune: "
                                                           : "Failed to setup app: ") +
                      ended.error().message);
    return 1;
  }
  return *ended;
}
