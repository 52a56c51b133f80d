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

}  // namespace orlune::platform::linux
