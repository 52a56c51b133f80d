/*
 * Links the on-disk store of kept recordings to the tray, the page and the dictation run. An empty
 * recordings folder switches the whole feature off, so each entry point tests it first. Changes go
 * to disk before the folder is listed again, which keeps the tray item and the page's list in step
 * with the files.
 */
#include "app/kept_recordings.h"

#include <system_error>
#include <thread>

#include "app/status.h"
#include "audio/kept_recordings.h"
#include "base/stderr_line.h"
#include "tray/tray.h"

namespace orlune::app {

namespace {

const std::filesystem::path& folder(const AppHandle& app) {
  return app.state->recordings_dir;
}

void announce(const AppHandle& app) {
  const auto kept = audio::list_kept_recordings(folder(app));
  tray::set_retry_item(app, !kept.empty());
  app.events->emit(kKeptRecordingsEvent, audio::kept_recordings_json(kept));
}

}  // namespace

void keep_unfinished_recording(const AppHandle& app, const ByteChunks& wav, std::string_view error,
                               std::optional<std::string_view> kept_id) {
  if (folder(app).empty()) return;
  // A retry that failed again already has its audio on disk, so only the reason is rewritten and
  // no second copy appears.
  if (kept_id) {
    if (auto updated = audio::update_kept_error(folder(app), *kept_id, error); !updated)
      write_stderr_line("kept recording " + std::string(*kept_id) + ": " + updated.error());
  } else if (auto kept = audio::keep_recording(folder(app), wav, error); !kept) {
    write_stderr_line("kept recording: " + kept.error());
    // Nothing was added, so there is no change to announce.
    return;
  }
  announce(app);
}

void forget_kept_recording(const AppHandle& app, std::string_view id) {
  if (folder(app).empty()) return;
  (void)audio::discard_kept_recording(folder(app), id);
  announce(app);
}

nlohmann::ordered_json kept_recordings_list(const AppHandle& app) {
  if (folder(app).empty()) return nlohmann::ordered_json::array();
  return audio::kept_recordings_json(audio::list_kept_recordings(folder(app)));
}

Result<api::TranscribeResponse> retry_kept_recording(const AppHandle& app, std::string_view id,
                                                     const DictationIo& io) {
  if (folder(app).empty()) return std::unexpected("no such kept recording");
  // Reading comes before the status, so an unknown id leaves the current status alone.
  auto wav = audio::read_kept_recording(folder(app), id);
  if (!wav) return std::unexpected(std::move(wav.error()));
  emit_status(app, DictationState::Transcribing, "Transcribing…");
  return transcribe_recording(app, *wav, io, id);
}

void retry_newest_kept_recording(const AppHandle& app) {
  if (folder(app).empty()) return;
  auto kept = audio::list_kept_recordings(folder(app));
  if (kept.empty()) return;
  try {
    // The detached thread outlives this call, so it captures its own app handle and id rather than
    // references.
    std::thread([app, id = kept.front().id] {
      (void)retry_kept_recording(app, id, default_dictation_io());
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot start one; the recording then stays kept.
    write_stderr_line(std::string("kept recording retry: ") + e.what());
  }
}

Status discard_kept_recording(const AppHandle& app, std::string_view id) {
  if (folder(app).empty()) return std::unexpected("no such kept recording");
  auto discarded = audio::discard_kept_recording(folder(app), id);
  if (discarded) announce(app);
  return discarded;
}

void recover_kept_recordings(const AppHandle& app) {
  if (folder(app).empty()) return;
  audio::recover_kept_recordings(folder(app));
  // Only the tray is told here; no event is sent to the page.
  tray::set_retry_item(app, !audio::list_kept_recordings(folder(app)).empty());
}

}  // namespace orlune::app
