#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "api/records.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "base/byte_chunks.h"
#include "base/result.h"

namespace orlune::app {

// What a dictation run reaches beyond the shell: the transcription service and the clock.
// finish_recording uses the real ones; tests put their own in.
struct DictationIo {
  std::function<Result<api::TranscribeResponse>(std::string_view base, std::string_view token,
                                                std::string_view language, std::string_view prompt,
                                                const ByteChunks& wav)>
      transcribe;
  std::function<void(std::chrono::milliseconds)> pause;
};

DictationIo default_dictation_io();

Result<api::TranscribeResponse> finish_recording(const AppHandle& app, const AppState& state,
                                                 const DictationIo& io);

// The run from the recording's audio on: the upload, then the clipboard, the paste and the
// statuses. Audio that does not become text is kept for a retry; `kept_id` names the audio
// already on disk (a kept recording being retried, or the file written while capturing),
// which success removes and failure keeps with its reason.
Result<api::TranscribeResponse> transcribe_recording(const AppHandle& app, const ByteChunks& wav,
                                                     const DictationIo& io,
                                                     std::optional<std::string_view> kept_id);

}  // namespace orlune::app
