#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ref.h"
#include "shell/hotkeys.h"

namespace orlune::test {

// A scripted system-wide hotkey service. Tests queue what receive hands out and read back
// what was registered. receive blocks while the queue is empty, so a listener thread left
// behind by a test simply waits.
struct FakeHotkeys {
  std::mutex mutex;  // guards everything below
  std::condition_variable queued;
  std::optional<std::string> create_error;        // creating the service fails with this
  std::map<std::uint32_t, std::string> refusals;  // hotkey id -> registration error
  std::vector<shell::Hotkey> registered;          // every attempt, in order
  std::deque<Result<shell::HotkeyEvent>> queue;   // what receive returns next
  std::size_t receives = 0;                       // receive calls that returned
  shell::ShortcutRoute route = shell::ShortcutRoute::KeyGrabs;
  // While set, registering waits, as it does for a desktop's dialog; answer() lets it go on.
  bool holding_answer = false;
  std::condition_variable answered;

  void push(Result<shell::HotkeyEvent> event);
  void answer();
};

// Services wired to `fake`; they keep it alive.
Ref<shell::HotkeyServiceFactory> fake_hotkey_services(std::shared_ptr<FakeHotkeys> fake);

}  // namespace orlune::test
