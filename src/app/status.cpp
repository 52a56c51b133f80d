#include "app/status.h"

#include "app/sounds.h"
#include "base/text.h"
#include "tray/tray.h"

namespace orlune::app {

nlohmann::ordered_json status_payload(DictationState state, std::string_view message) {
  nlohmann::ordered_json payload;
  payload["state"] = state_name(state);
  // Messages carry error texts from elsewhere; a stray invalid byte must not lose the event.
  payload["message"] = decode_utf8_lossy(message);
  return payload;
}

void emit_status(const AppHandle& app, DictationState state, std::string_view message) {
  app.state->last_status->set(state, std::string(message));
  tray::set_status(app, state);
  app.events->emit("status", status_payload(state, message));
  // Every failure of a dictation passes here, whoever reports it.
  if (state == DictationState::Error) play_sound(app, shell::SoundEvent::Error);
}

nlohmann::ordered_json current_status(const AppHandle& app) {
  auto last = app.state->last_status->get();
  return status_payload(last.state, last.message);
}

bool page_needed(const AppHandle& app) {
  if (app.state->recording->load()) return true;
  auto state = app.state->last_status->get().state;
  if (state == DictationState::Listening || state == DictationState::Transcribing) return true;
  // A sign-in in progress ends with events the page must hear; a held link waits for its answer.
  return app.state->sign_in->expecting_answer() || app.state->sign_in->holding();
}

}  // namespace orlune::app
