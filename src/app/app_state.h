#pragma once

#include <atomic>
#include <functional>

#include "audio/audio_cmd.h"
#include "base/ref.h"
#include "shell/services.h"

namespace orlune {

// Shared by the commands, the hotkey listener and the dictation run. Needs no lock: the
// sender is safe from any thread and only the audio worker writes the flag.
struct AppState {
  audio::AudioChannel::Sender audio_tx;
  Ref<std::atomic<bool>> recording;
  // Called as a recording starts, to have a connection to the service open by the time it
  // ends (api::keep_connection_warm_in_background in the program); empty where no service
  // is reached.
  std::function<void(const shell::Services&, Ref<std::atomic<bool>>)> warm_up = {};
};

}  // namespace orlune
