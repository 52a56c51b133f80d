#include "app/dictation.h"

#include <thread>
#include <utility>

#include "api/client.h"
#include "app/dictation_io.h"
#include "app/kept_recordings.h"
#include "app/paste.h"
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
  auto spooled = std::make_shared<std::string>();
  if (!state.audio_tx.send(audio::Stop{std::move(reply_tx), spooled}))
    return std::unexpected("audio worker unavailable");
  auto answer = reply_rx.recv();
  if (!answer) return std::unexpected("audio worker dropped");
  if (!*answer) return std::unexpected(std::move(answer->error()));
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
