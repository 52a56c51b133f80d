#include "app/recording.h"

#include "app/sounds.h"
#include "app/status.h"
#include "settings/preferences.h"

namespace orlune::app {

bool is_recording(const AppHandle& app) {
  return app.state->recording->load();
}

void start_recording(const AppHandle& app) {
  if (is_recording(app)) return;
  // "listening" goes first: a microphone that fails to open answers from the worker's thread,
  // and its error must be the last word the user sees.
  emit_status(app, DictationState::Listening, "Recording… press the hotkey to stop");
  auto failed = [app](const std::string& error) {
    emit_status(app, DictationState::Error, "Microphone error: " + error);
  };
  // Said once, as the recording goes on: the user learns which microphone hears them.
  auto fell_back = [app] { emit_status(app, DictationState::Listening, kFallbackMessage); };
  auto preferences = settings::load_preferences(app);
  // Only once the microphone captures: the sound server serves the sound's stream and the
  // recording's one after the other, and the recording's must come first.
  auto opened = [app] { play_sound(app, shell::SoundEvent::RecordStart); };
  if (app.state->audio_tx.send(audio::Start{.failed = failed,
                                            .source = preferences.microphone,
                                            .fell_back = fell_back,
                                            .opened = opened})) {
    if (app.state->warm_up) app.state->warm_up(app, app.state->recording);
  } else {
    emit_status(app, DictationState::Error, "Audio worker unavailable");
  }
}

void cancel_recording(const AppHandle& app) {
  if (!is_recording(app)) return;
  (void)app.state->audio_tx.send(audio::Cancel{});
  emit_status(app, DictationState::Idle, "Đã hủy ghi âm");
}

}  // namespace orlune::app
