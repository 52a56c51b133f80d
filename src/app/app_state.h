#pragma once

#include <atomic>
#include <functional>

#include "app/sign_in.h"
#include "audio/audio_cmd.h"
#include "base/ref.h"
#include "shell/services.h"

namespace orlune::app {

// Shared by the commands, the hotkey listener, the dictation run and the deep links. Needs no
// lock of its own: the sender is safe from any thread, only the audio worker writes the flag,
// and the sign-in gate locks itself.
struct AppState {
  audio::AudioChannel::Sender audio_tx;
  Ref<std::atomic<bool>> recording;
  // Called as a recording starts, to have a connection to the service open by the time it
  // ends (api::keep_connection_warm_in_background in the program); empty where no service
  // is reached.
  std::function<void(const shell::Services&, Ref<std::atomic<bool>>)> warm_up = {};
  Ref<SignInGate> sign_in = make_ref<SignInGate>();
};

}  // namespace orlune::app
