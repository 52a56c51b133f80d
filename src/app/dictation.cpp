#include "app/dictation.h"

#include <memory>
#include <thread>
#include <utility>

#include "api/client.h"
#include "app/dictation_io.h"
#include "app/kept_recordings.h"
#include "app/paste.h"
#include "app/sounds.h"
#include "app/status.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "shell/accelerator.h"

namespace orlune::app {

namespace {
// Lets the clipboard owner change settle before the focused application asks for it.
constexpr std::chrono::milliseconds kPasteDelay{150};
// How long a slow paste target may take to read the text before the earlier clipboard
// contents come back; one that has not read it by then keeps it on the clipboard.
constexpr std::chrono::milliseconds kRestoreLimit{5000};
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

  const auto preferences = settings::load_preferences(app);
  const bool pasting = current.autoPaste && !response->text.empty();
  // The earlier contents come back only after a paste; a clipboard that cannot keep them
  // takes the text alone.
  std::unique_ptr<shell::ClipboardLoan> loan;
  Status copied;
  if (pasting && preferences.restoreClipboard) {
    auto lent = app.clipboard->lend_text(response->text);
    if (lent)
      loan = std::move(*lent);
    else
      copied = app.clipboard->set_text(response->text);
  } else {
    copied = app.clipboard->set_text(response->text);
  }
  // Pasting after a failed write would type whatever the clipboard held before, perhaps a
  // password, into the user's field: the text is left to the page instead.
  if (!copied) {
    emit_status(app, DictationState::Error, "Clipboard error: " + copied.error());
    return response;
  }

  std::string message;
  if (pasting) {
    io.pause(kPasteDelay);
    // The user may still hold the record hotkey's modifiers, which the paste must not carry.
    const auto hotkey = shell::parse_accelerator(current.hotkey);
    const bool typed =
        paste(app, preferences.pasteMethod, hotkey ? hotkey->modifiers : 0).has_value();
    if (typed && loan) loan->paste_sent(kRestoreLimit);
    // A paste the desktop withheld is no paste: the text is on the clipboard only.
    message = typed || !app.keys->failure_is_refusal() ? "Pasted: " : "Copied: ";
  } else {
    message = "Copied: ";
  }
  message += preview(response->text);
  emit_status(app, DictationState::Idle, message);
  return response;
}

}  // namespace orlune::app
