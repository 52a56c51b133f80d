#pragma once

#include <atomic>

#include "app/sign_in.h"
#include "audio/audio_cmd.h"
#include "base/ref.h"

namespace orlune {

// Shared by the commands, the hotkey listener, the dictation run and the deep links. Needs no
// lock of its own: the sender is safe from any thread, only the audio worker writes the flag,
// and the sign-in gate locks itself.
struct AppState {
  audio::AudioChannel::Sender audio_tx;
  Ref<std::atomic<bool>> recording;
  Ref<SignInGate> sign_in = make_ref<SignInGate>();
};

}  // namespace orlune
