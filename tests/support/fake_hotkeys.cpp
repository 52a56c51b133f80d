#include "support/fake_hotkeys.h"

#include <utility>

#include "shell/accelerator.h"

namespace orlune::test {

void FakeHotkeys::push(Result<shell::HotkeyEvent> event) {
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(event));
  }
  queued.notify_all();
}

shell::HotkeyServices fake_hotkey_services(std::shared_ptr<FakeHotkeys> fake) {
  return {.create = [fake]() -> Result<shell::HotkeyService> {
    std::lock_guard lock(fake->mutex);
    if (fake->create_error) return std::unexpected(*fake->create_error);
    return shell::HotkeyService{
        .register_hotkey = [fake](const shell::Hotkey& hotkey) -> Status {
          std::lock_guard inner(fake->mutex);
          fake->registered.push_back(hotkey);
          if (auto it = fake->refusals.find(shell::hotkey_id(hotkey)); it != fake->refusals.end())
            return std::unexpected(it->second);
          return {};
        },
        .receive = [fake]() -> Result<shell::HotkeyEvent> {
          std::unique_lock inner(fake->mutex);
          fake->queued.wait(inner, [&] { return !fake->queue.empty(); });
          auto next = std::move(fake->queue.front());
          fake->queue.pop_front();
          ++fake->receives;
          return next;
        },
    };
  }};
}

}  // namespace orlune::test
