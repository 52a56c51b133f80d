#pragma once

#include <cstdint>

namespace orlune::shell {

// The moments of a dictation the user hears.
enum class SoundEvent : std::uint8_t { RecordStart, RecordStop, Error };

// Short sounds from the desktop's sound theme. play returns at once and never waits on the
// sound server. A sound that cannot play is simply not heard.
class EventSounds {
 public:
  virtual ~EventSounds() = default;
  virtual void play(SoundEvent event) = 0;
};

}  // namespace orlune::shell
