#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <utility>

#include "app/hotkey_status.h"
#include "app/last_status.h"
#include "app/sign_in.h"
#include "audio/audio_cmd.h"
#include "base/channel.h"
#include "base/ref.h"
#include "shell/capture.h"
#include "shell/services.h"
#include "shell/sounds.h"

namespace orlune::app {

// What a press of one of the three global hotkeys asks for. The command line asks for the same
// (--toggle-recording, --cancel-recording, --show-window), and the hotkey listener runs both.
// EndHold is the record key let go after holding it to talk (hold mode): it stops a recording
// and never starts one. Only a desktop that reports releases asks for it.
enum class HotkeyAction { Show, Cancel, Record, EndHold };

// The hotkey listener's work in arrival order: its hotkeys' presses and the command line's
// requests. Any thread sends; only the listener receives.
struct HotkeyQueue {
  Channel<HotkeyAction>::Sender sender;
  Channel<HotkeyAction>::Receiver receiver;
};

inline Ref<HotkeyQueue> make_hotkey_queue() {
  auto [sender, receiver] = Channel<HotkeyAction>::make();
  return make_ref<HotkeyQueue>(HotkeyQueue{std::move(sender), std::move(receiver)});
}

// Shared by the commands, the hotkey listener, the dictation run and the deep links. Needs no
// lock of its own: the sender is safe from any thread, only the audio worker writes the flag,
// and the sign-in gate, the hotkeys' status and the last status lock themselves.
struct AppState {
  audio::AudioChannel::Sender audio_tx;
  Ref<std::atomic<bool>> recording;
  // Called as a recording starts, to have a connection to the service open by the time it
  // ends (api::keep_connection_warm_in_background in the program); empty where no service
  // is reached.
  std::function<void(const shell::Services&, Ref<std::atomic<bool>>)> warm_up = {};
  // The inputs the user may choose from (list_microphones); empty where none are listed.
  std::shared_ptr<shell::InputSources> microphones = {};
  // The start, stop and error sounds (while the preference is on); empty where none play.
  std::shared_ptr<shell::EventSounds> sounds = {};
  Ref<SignInGate> sign_in = make_ref<SignInGate>();
  Ref<HotkeyQueue> hotkey_queue = make_hotkey_queue();
  Ref<HotkeyStatus> hotkey_status = make_ref<HotkeyStatus>();
  Ref<LastStatus> last_status = make_ref<LastStatus>();
  // The running program's file (empty when unknown) and the user's configuration folder
  // ($XDG_CONFIG_HOME), where the autostart entry goes.
  std::filesystem::path executable = {};
  std::filesystem::path config_home = {};
  // Where recordings that did not become text are kept ($XDG_STATE_HOME/orlune/recordings);
  // empty keeps nothing.
  std::filesystem::path recordings_dir = {};
  // Where the recent transcripts are kept ($XDG_STATE_HOME/orlune/history); empty keeps none.
  std::filesystem::path history_file = {};
};

}  // namespace orlune::app
