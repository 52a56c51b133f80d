#pragma once

#include <chrono>
#include <functional>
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
                                                ByteChunks wav)>
      transcribe;
  std::function<void(std::chrono::milliseconds)> pause;
};

DictationIo default_dictation_io();

Result<api::TranscribeResponse> finish_recording(const AppHandle& app, const AppState& state,
                                                 const DictationIo& io);

}  // namespace orlune::app
