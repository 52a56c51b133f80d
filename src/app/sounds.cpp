/*
 * Forwards an event to the sound player, if there is one and preferences allow.
 */
#include "app/sounds.h"

#include "settings/preferences.h"

namespace orlune::app {

void play_sound(const AppHandle& app, shell::SoundEvent event) {
  if (!app.state->sounds || !settings::load_preferences(app).sounds) return;
  app.state->sounds->play(event);
}

}  // namespace orlune::app
