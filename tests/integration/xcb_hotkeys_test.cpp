// services: xvfb
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/x11/xcb_hotkeys.h"
#include "shell/accelerator.h"
#include "support/eventually.h"
#include "support/printers.h"
#include "support/xkeys.h"

namespace orlune::platform::linux {
namespace {

using namespace std::chrono_literals;
using test::KeyHolder;
using test::lock_modifiers;

shell::Hotkey parsed(const char* text) {
  return *shell::parse_accelerator(text);
}
std::uint32_t id_of(const char* text) {
  return shell::hotkey_id(parsed(text));
}

test::Keyboard& keyboard() {
  static test::Keyboard keyboard;
  return keyboard;
}
void press(const std::string& keys) {
  keyboard().press(keys);
}
void hold(const char* key, std::chrono::milliseconds time) {
  keyboard().hold(key, time);
}

// Drains a service on a thread of its own so a test can wait with a time limit. The thread
// stays blocked in receive when the test ends, holding the service; the process ends it.
class EventPump {
 public:
  explicit EventPump(std::shared_ptr<shell::HotkeyService> service)
      : state_(std::make_shared<State>()) {
    std::thread([service = std::move(service), state = state_] {
      while (true) {
        auto event = service->receive();
        if (!event) return;
        std::lock_guard lock(state->mutex);
        state->events.push_back(*event);
        state->ready.notify_all();
      }
    }).detach();
  }

  std::optional<shell::HotkeyEvent> next() {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, test::kHangLimit, [&] { return !state_->events.empty(); }))
      return std::nullopt;
    auto event = state_->events.front();
    state_->events.pop_front();
    return event;
  }

  void expect_click(std::uint32_t id, const std::string& what) {
    ASSERT_EQ(next(), (shell::HotkeyEvent{id, true})) << what << ": the press";
    EXPECT_EQ(next(), (shell::HotkeyEvent{id, false})) << what << ": the release";
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<shell::HotkeyEvent> events;
  };
  std::shared_ptr<State> state_;
};

// Every test uses keys of its own: a pump keeps its service, and so its grabs, to the end.
std::shared_ptr<shell::HotkeyService> make_service() {
  auto service = XcbHotkeyServiceFactory().create();
  EXPECT_TRUE(service) << service.error();
  return std::move(*service);
}

TEST(XcbHotkeys, DeliversPressThenReleaseWhateverTheLocks) {
  auto service = make_service();
  ASSERT_TRUE(service->register_hotkey(parsed("F12")));
  ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Alt+S")));
  EventPump pump(service);

  struct Locks {
    const char* keys;  // toggled before the press and again after it
    std::uint16_t expected_state;
  };
  for (auto locks :
       {Locks{"", 0}, Locks{"Num_Lock", XCB_MOD_MASK_2}, Locks{"Caps_Lock", XCB_MOD_MASK_LOCK},
        Locks{"Num_Lock Caps_Lock", XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK}}) {
    std::string keys = locks.keys;
    if (!keys.empty()) press(keys);
    ASSERT_EQ(lock_modifiers(), locks.expected_state) << keys;
    press("F12");
    pump.expect_click(id_of("F12"), "F12 with locks: " + keys);
    press("ctrl+alt+s");
    pump.expect_click(id_of("Ctrl+Alt+S"), "Ctrl+Alt+S with locks: " + keys);
    if (!keys.empty()) press(keys);
  }
  ASSERT_EQ(lock_modifiers(), 0);
}

TEST(XcbHotkeys, OnlyTheRegisteredCombinationFires) {
  auto service = make_service();
  ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Shift+Space")));
  ASSERT_TRUE(service->register_hotkey(parsed("F7")));
  EventPump pump(service);

  // Neither a missing nor an extra modifier matches; the next event must be the real one.
  press("ctrl+space shift+space ctrl+shift+alt+space alt+F7 space");
  press("ctrl+shift+space");
  pump.expect_click(id_of("Ctrl+Shift+Space"), "Ctrl+Shift+Space");
  press("F7");
  pump.expect_click(id_of("F7"), "F7");
}

TEST(XcbHotkeys, AHeldKeyIsOnePressAndOneRelease) {
  auto service = make_service();
  ASSERT_TRUE(service->register_hotkey(parsed("F6")));
  ASSERT_TRUE(service->register_hotkey(parsed("F5")));
  EventPump pump(service);

  // Held well past the server's auto-repeat delay.
  hold("F6", 1500ms);
  press("F5");
  pump.expect_click(id_of("F6"), "held F6");
  pump.expect_click(id_of("F5"), "F5 right after");
}

TEST(XcbHotkeys, AKeyGrabbedByAnotherClientFailsAndOthersStillWork) {
  constexpr xcb_keysym_t kF9 = 0xffc6;
  KeyHolder holder;
  ASSERT_TRUE(holder.grab(kF9, 0));

  auto service = make_service();
  auto taken = service->register_hotkey(parsed("F9"));
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("already taken"), std::string::npos) << taken.error();
  ASSERT_TRUE(service->register_hotkey(parsed("F8")));
  EventPump pump(service);
  press("F9 F8");
  pump.expect_click(id_of("F8"), "F8");

  // The failed registration kept none of the lock variants the holder left free: a third
  // program can still take them.
  KeyHolder third;
  EXPECT_TRUE(third.grab(kF9, XCB_MOD_MASK_2));
  EXPECT_TRUE(third.grab(kF9, XCB_MOD_MASK_LOCK));
  third.ungrab_all();

  // Once the holder lets go, the key can be registered.
  holder.ungrab_all();
  ASSERT_TRUE(service->register_hotkey(parsed("F9")));
  press("F9");
  pump.expect_click(id_of("F9"), "F9 after the other program let go");
}

TEST(XcbHotkeys, WithoutADisplayCreationFails) {
  std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  auto service = XcbHotkeyServiceFactory().create();
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(service);
  EXPECT_NE(service.error().find("cannot open X display"), std::string::npos) << service.error();
}

}  // namespace
}  // namespace orlune::platform::linux
