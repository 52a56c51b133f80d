/*
 * Connects a test thread with the threads that use the hotkey service. push() feeds the queue
 * receive() sleeps on, and answer() releases callers held in register_hotkey(); both change the
 * state under the shared mutex and then notify.
 */
#include "support/fake_hotkeys.h"

#include <utility>

#include "shell/accelerator.h"

namespace orlune::test {

void FakeHotkeys::push(Result<shell::HotkeyEvent> event) {
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(event));
  }
  // Notified after the lock is released, so a woken thread need not wait for it again.
  queued.notify_all();
}

void FakeHotkeys::answer() {
  {
    std::lock_guard lock(mutex);
    holding_answer = false;
  }
  answered.notify_all();
}

namespace {

class FakeHotkeyService final : public shell::HotkeyService {
 public:
  explicit FakeHotkeyService(std::shared_ptr<FakeHotkeys> fake) : fake_(std::move(fake)) {}
  Status register_hotkey(const shell::Hotkey& hotkey) override {
    std::unique_lock lock(fake_->mutex);
    // Waiting gives up the mutex, so push(), answer() and receive() still work meanwhile.
    fake_->answered.wait(lock, [&] { return !fake_->holding_answer; });
    // Recorded before the refusal is looked up, so refused attempts are listed too, but not while
    // the answer is still held back.
    fake_->registered.push_back(hotkey);
    if (auto it = fake_->refusals.find(shell::hotkey_id(hotkey)); it != fake_->refusals.end())
      return std::unexpected(it->second);
    return {};
  }
  Result<shell::HotkeyEvent> receive() override {
    std::unique_lock lock(fake_->mutex);
    // The predicate is checked first, so an event pushed before this call is not missed.
    fake_->queued.wait(lock, [&] { return !fake_->queue.empty(); });
    auto next = std::move(fake_->queue.front());
    fake_->queue.pop_front();
    ++fake_->receives;
    return next;
  }
  shell::ShortcutRoute route() override {
    std::lock_guard lock(fake_->mutex);
    return fake_->route;
  }

 private:
  std::shared_ptr<FakeHotkeys> fake_;
};

class FakeHotkeyServiceFactory final : public shell::HotkeyServiceFactory {
 public:
  explicit FakeHotkeyServiceFactory(std::shared_ptr<FakeHotkeys> fake) : fake_(std::move(fake)) {}
  Result<std::unique_ptr<shell::HotkeyService>> create() override {
    std::lock_guard lock(fake_->mutex);
    if (fake_->create_error) return std::unexpected(*fake_->create_error);
    return std::make_unique<FakeHotkeyService>(fake_);
  }

 private:
  std::shared_ptr<FakeHotkeys> fake_;
};

}  // namespace

Ref<shell::HotkeyServiceFactory> fake_hotkey_services(std::shared_ptr<FakeHotkeys> fake) {
  return make_ref<FakeHotkeyServiceFactory>(std::move(fake));
}

}  // namespace orlune::test
