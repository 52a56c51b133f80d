#pragma once

#include <atomic>

#include "audio/audio_cmd.h"
#include "base/ref.h"

namespace orlune {

// Shared by the commands, the hotkey listener and the dictation run. Needs no lock: the
// sender is safe from any thread and only the audio worker writes the flag.
struct AppState {
  audio::AudioChannel::Sender audio_tx;
  Ref<std::atomic<bool>> recording;
};

}  // namespace orlune
