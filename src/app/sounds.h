#pragma once

#include "app/app_handle.h"
#include "shell/sounds.h"

namespace orlune::app {

// Plays the sound of `event` while the preference "sounds" is on. Returns at once.
void play_sound(const AppHandle& app, shell::SoundEvent event);

}  // namespace orlune::app
