#pragma once

#include <memory>

#include "shell/capture.h"

namespace orlune::platform::linux {

// The capture layer on the session's PulseAudio server (or PipeWire's pulse server). The
// default input device is the server's default source, recorded in its own sample spec with no
// conversion by the server. One connection is opened on first use and kept between
// recordings, so starting a recording costs a few round trips; a connection that died is
// replaced on the next use.
std::shared_ptr<shell::CaptureHost> make_pulse_capture_host();

// The server's sources for the settings view, on a connection of their own (so listing never
// waits on a recording), and a second one that follows hot-plugging once watched.
std::shared_ptr<shell::InputSources> make_pulse_input_sources();

}  // namespace orlune::platform::linux
