#include "app/dictation.h"

#include <thread>
#include <utility>

#include "api/client.h"
#include "app/dictation_io.h"
#include "app/paste.h"
#include "app/sounds.h"
#include "app/status.h"
#include "settings/settings.h"

namespace orlune::app {

namespace {
// Lets the clipboard owner change settle before the focused application asks for it.
constexpr std::chrono::milliseconds kPasteDelay{150};
}  // namespace

DictationIo default_dictation_io() {
  return DictationIo{
      .transcribe = api::transcribe,
      .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

Result<api::TranscribeResponse> finish_recording(const AppHandle& app, const AppState& state) {
  return finish_recording(app, state, default_dictation_io());
}

Result<api::TranscribeResponse> finish_recording(const AppHandle& app, const AppState& state,
                                                 const DictationIo& io) {
  if (!state.recording->load()) return std::unexpected("not recording");
  emit_status(app, DictationState::Transcribing, "Transcribing…");

  // A second run racing this one also gets here; the worker answers Stops in order, so only
  // the first receives the recording and the other gets the worker's "not recording".
  auto [reply_tx, reply_rx] = audio::WavReplyChannel::make();
  if (!state.audio_tx.send(audio::Stop{std::move(reply_tx)}))
    return std::unexpected("audio worker unavailable");
  auto answer = reply_rx.recv();
  if (!answer) return std::unexpected("audio worker dropped");
  if (!*answer) return std::unexpected(std::move(answer->error()));
  auto wav = std::move(**answer);
  // The capture has ended: the sound cannot end up in the recording.
  play_sound(app, shell::SoundEvent::RecordStop);

  // Read only now, so changes made while recording apply to this run.
  auto current = settings::load_settings(app);
  auto token = settings::load_token(app);
  if (!token || token->empty()) {
    emit_status(app, DictationState::Error, "Sign in first");
    return std::unexpected("not signed in");
  }

  auto response = io.transcribe(current.apiBaseUrl, *token, current.language, current.initialPrompt,
                                std::move(wav));
  if (!response) {
    emit_status(app, DictationState::Error, "Error: " + response.error());
    return std::unexpected(std::move(response.error()));
  }

  // Pasting after a failed write would type whatever the clipboard held before, perhaps a
  // password, into the user's field: the text is left to the page instead.
  if (auto copied = app.clipboard->set_text(response->text); !copied) {
    emit_status(app, DictationState::Error, "Clipboard error: " + copied.error());
    return response;
  }

  std::string message;
  if (current.autoPaste && !response->text.empty()) {
    io.pause(kPasteDelay);
    // A paste the desktop withheld is no paste: the text is on the clipboard only.
    const bool pasted = paste(app).has_value() || !app.keys->failure_is_refusal();
    message = pasted ? "Pasted: " : "Copied: ";
  } else {
    message = "Copied: ";
  }
  message += preview(response->text);
  emit_status(app, DictationState::Idle, message);
  return response;
}

}  // namespace orlune::app
