#include "app/recording.h"

#include "app/status.h"

namespace orlune {

bool is_recording(const AppHandle& app) {
  return app.state->recording->load();
}

void start_recording(const AppHandle& app) {
  if (is_recording(app)) return;
  if (app.state->audio_tx.send(audio::Start{})) {
    emit_status(app, DictationState::Listening, "Recording… press the hotkey to stop");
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

}  // namespace orlune
