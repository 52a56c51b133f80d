#include "app/dictation.h"

#include <memory>
#include <thread>
#include <utility>

#include "api/client.h"
#include "app/deliver_text.h"
#include "app/dictation_io.h"
#include "app/history.h"
#include "app/kept_recordings.h"
#include "app/sounds.h"
#include "app/status.h"
#include "audio/wav.h"
#include "settings/settings.h"

namespace orlune::app {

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
  auto spooled = std::make_shared<std::string>();
  if (!state.audio_tx.send(audio::Stop{std::move(reply_tx), spooled}))
    return std::unexpected("audio worker unavailable");
  auto answer = reply_rx.recv();
  if (!answer) return std::unexpected("audio worker dropped");
  if (!*answer) return std::unexpected(std::move(answer->error()));
  // The capture has ended: the sound cannot end up in the recording.
  play_sound(app, shell::SoundEvent::RecordStop);
  // Written to disk while captured, the recording is already where a failure keeps it; until
  // the text arrives, a kill leaves it there for the next start.
  if (!spooled->empty()) return transcribe_recording(app, **answer, io, *spooled);
  return transcribe_recording(app, **answer, io, std::nullopt);
}

Result<api::TranscribeResponse> transcribe_recording(const AppHandle& app, const ByteChunks& wav,
                                                     const DictationIo& io,
                                                     std::optional<std::string_view> kept_id) {
  // Read only now, so changes made while recording apply to this run.
  auto current = settings::load_settings(app);
  auto token = settings::load_token(app);
  if (!token || token->empty()) {
    emit_status(app, DictationState::Error, "Sign in first");
    keep_unfinished_recording(app, wav, "not signed in", kept_id);
    return std::unexpected("not signed in");
  }

  auto response =
      io.transcribe(current.apiBaseUrl, *token, current.language, current.initialPrompt, wav);
  if (!response) {
    emit_status(app, DictationState::Error, "Error: " + response.error());
    keep_unfinished_recording(app, wav, response.error(), kept_id);
    return std::unexpected(std::move(response.error()));
  }
  if (kept_id) forget_kept_recording(app, *kept_id);

  deliver_text(app, current, response->text, io);
  // After the paste, so storing the text never delays it.
  remember_transcript(app, response->text, audio::wav_seconds(wav));
  return response;
}

}  // namespace orlune::app
