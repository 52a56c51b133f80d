#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "api/records.h"
#include "app/app_handle.h"
#include "app/dictation_io.h"
#include "base/byte_chunks.h"
#include "base/result.h"

namespace orlune::app {

// Sent with the list of kept recordings (kept_recordings_list's form) whenever it changes.
inline constexpr std::string_view kKeptRecordingsEvent = "kept-recordings";

// Keeps the audio of a run that did not become text, or, when it is already on disk as
// `kept_id`, writes its reason; then tells the page and the tray. A recording that cannot be kept
// is reported on standard error: the run's status already told the user it failed.
void keep_unfinished_recording(const AppHandle& app, const ByteChunks& wav, std::string_view error,
                               std::optional<std::string_view> kept_id);

// Removes a kept recording whose retry became text, and tells the page and the tray.
void forget_kept_recording(const AppHandle& app, std::string_view id);

// The kept recordings, newest first, as the page reads them: [{id, keptAt, seconds, error}].
nlohmann::ordered_json kept_recordings_list(const AppHandle& app);

// Sends the kept recording `id` again, as the end of a dictation: "Transcribing…", then the
// same statuses, clipboard and paste as finish_recording. Fails with "no such kept recording"
// before any status when `id` is unknown.
Result<api::TranscribeResponse> retry_kept_recording(const AppHandle& app, std::string_view id,
                                                     const DictationIo& io);

// The tray's retry: the newest kept recording, on a thread of its own, since the UI thread
// that chose the item must not wait for the upload.
void retry_newest_kept_recording(const AppHandle& app);

// Deletes the kept recording `id` ("no such kept recording" when unknown).
Status discard_kept_recording(const AppHandle& app, std::string_view id);

// Run once at start-up: recordings the program ended on become kept recordings (see
// audio::recover_kept_recordings), and the tray learns whether one exists.
void recover_kept_recordings(const AppHandle& app);

}  // namespace orlune::app
