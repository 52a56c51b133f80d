#pragma once

#include <memory>

#include "shell/sounds.h"

namespace orlune::platform::linux {

// The session's sound theme through libcanberra, by the sound theme's standard event ids
// (each with its description). The sounds play on a thread of
// their own, which also makes the connection to the sound server on first use.
std::shared_ptr<shell::EventSounds> make_canberra_sounds();

}  // namespace orlune::platform::linux
