#include "platform/linux/sound/canberra_sounds.h"

#include <canberra.h>

#include <system_error>
#include <thread>
#include <utility>

#include "base/c_handle.h"
#include "base/channel.h"

namespace orlune::platform::linux {

namespace {

using ContextPtr = CHandle<ca_context, ca_context_destroy>;

struct ThemeSound {
  const char* id;           // the sound theme's event id
  const char* description;  // what the sound means, for accessibility and mixers
};

// Ids whose fallbacks ("device-added") the freedesktop theme every desktop ships has.
ThemeSound theme_sound(shell::SoundEvent event) {
  switch (event) {
    case shell::SoundEvent::RecordStart:
      return {"device-added-audio", "Recording started"};
    case shell::SoundEvent::RecordStop:
      return {"device-removed-audio", "Recording stopped"};
    case shell::SoundEvent::Error:
      break;
  }
  return {"dialog-error", "Dictation failed"};
}

ContextPtr open_context() {
  ca_context* raw = nullptr;
  if (ca_context_create(&raw) != CA_SUCCESS) return ContextPtr();
  ContextPtr context(raw);
  ca_context_change_props(context.get(), CA_PROP_APPLICATION_NAME, "Orlune", CA_PROP_APPLICATION_ID,
                          "app.orlune.desktop", CA_PROP_APPLICATION_ICON_NAME, "app.orlune.desktop",
                          nullptr);
  return context;
}

// Plays each queued sound in turn until the last sender is gone. ca_context_play only starts
// the sound; the first call connects to the sound server, which is why none of it runs on the
// caller's thread.
void play_queued(Channel<shell::SoundEvent>::Receiver queue) {
  ContextPtr context;
  while (auto event = queue.recv()) {
    if (!context) context = open_context();
    if (!context) continue;  // no sound server now; a later sound tries again
    const ThemeSound sound = theme_sound(*event);
    ca_context_play(context.get(), 0, CA_PROP_EVENT_ID, sound.id, CA_PROP_EVENT_DESCRIPTION,
                    sound.description, nullptr);
  }
}

class CanberraSounds final : public shell::EventSounds {
 public:
  explicit CanberraSounds(Channel<shell::SoundEvent>::Sender queue) : queue_(std::move(queue)) {}
  void play(shell::SoundEvent event) override { (void)queue_.send(event); }

 private:
  Channel<shell::SoundEvent>::Sender queue_;
};

// Without a thread nothing plays, and nothing else changes.
class NoSounds final : public shell::EventSounds {
 public:
  void play(shell::SoundEvent) override {}
};

}  // namespace

std::shared_ptr<shell::EventSounds> make_canberra_sounds() {
  auto [sender, receiver] = Channel<shell::SoundEvent>::make();
  try {
    std::thread([queue = std::move(receiver)]() mutable {
      play_queued(std::move(queue));
    }).detach();
  } catch (const std::system_error&) {
    return std::make_shared<NoSounds>();
  }
  return std::make_shared<CanberraSounds>(std::move(sender));
}

}  // namespace orlune::platform::linux
