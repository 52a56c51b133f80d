#pragma once

#include <string_view>

#include "app/app_handle.h"

namespace orlune::app {

// The start and cancel steps shared by the page's commands and the hotkeys; the stop step is
// the dictation run (finish_recording).

// The recording's status once the chosen microphone was missing and the default one records.
inline constexpr std::string_view kFallbackMessage =
    "Chosen microphone not found: recording from the system default… press the hotkey to stop";

// Asks the audio worker to start recording from the chosen microphone and reports "listening" at
// once (the worker sets the recording flag once the microphone is open). Nothing while a recording
// runs.
void start_recording(const AppHandle& app);

// Drops the running recording unencoded and reports it. Nothing while no recording runs.
void cancel_recording(const AppHandle& app);

bool is_recording(const AppHandle& app);

}  // namespace orlune::app
