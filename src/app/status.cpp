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
  tray::set_status(app, state);
  app.events->emit("status", status_payload(state, message));
  // Every failure of a dictation passes here, whoever reports it.
  if (state == DictationState::Error) play_sound(app, shell::SoundEvent::Error);
}

}  // namespace orlune::app
