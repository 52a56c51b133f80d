// services: xvfb bare-bus
// The record hotkey in both recording modes, from the desktop's real key events to the audio
// worker: key grabs on the X server (XTest holding keys, with the server's auto-repeat), and
// the GlobalShortcuts portal's Activated/Deactivated (tests/support/fake_portal.py).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/hotkeys.h"
#include "audio/worker.h"
#include "platform/linux/portal/portal_hotkeys.h"
#include "platform/linux/x11/xcb_hotkeys.h"
#include "settings/preferences.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/fake_capture.h"
#include "support/fake_portal.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/xkeys.h"

namespace orlune::app {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// What the user does with the record key in one step.
struct Step {
  enum Kind { Tap, Hold } kind;
  std::chrono::milliseconds held = 0ms;  // for Hold
};

// The dictation states a step leads to, and whether a recording runs afterwards. Each row
// starts where the one before it left off, so a press that did more than it should shows in
// the next row too.
struct Row {
  const char* name;
  const char* mode;
  Step step;
  std::vector<std::string> states;
  bool recording_after;
};

const std::vector<std::string> kStarts{"listening"};
const std::vector<std::string> kStops{"transcribing", "error"};  // signed out: "Sign in first"
const std::vector<std::string> kStartsAndStops{"listening", "transcribing", "error"};

const Row kRows[] = {
    // Short of the auto-repeat delay: in toggle mode every press acts, repeats included, since
    // a desktop that never reports the release must not lose presses.
    {"toggle: held past the tap time, still recording",
     "toggle",
     {Step::Hold, 600ms},
     kStarts,
     true},
    {"toggle: the next tap stops", "toggle", {Step::Tap}, kStops, false},
    {"hold: held, let go", "hold", {Step::Hold, 900ms}, kStartsAndStops, false},
    // Past the server's auto-repeat delay (660 ms): the repeats restart nothing.
    {"hold: held with auto-repeat", "hold", {Step::Hold, 1500ms}, kStartsAndStops, false},
    {"hold: a short tap keeps recording", "hold", {Step::Tap}, kStarts, true},
    {"hold: and the next tap stops", "hold", {Step::Tap}, kStops, false},
};

// The program's hotkey controller with the given hotkey service, on an audio worker with a
// scripted microphone.
struct Rig {
  test::FakeShell shell;
  std::shared_ptr<test::FakeCapture> capture = std::make_shared<test::FakeCapture>();
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  AppHandle app = shell.handle(make_state());

  std::shared_ptr<AppState> make_state() {
    auto [tx, rx] = audio::AudioChannel::make();
    EXPECT_TRUE(
        audio::spawn_audio_worker(std::move(rx), recording, test::fake_capture_host(capture)));
    return std::make_shared<AppState>(AppState{std::move(tx), recording});
  }

  bool start(Ref<shell::HotkeyServiceFactory> hotkeys) {
    app.hotkeys = std::move(hotkeys);
    init_global_hotkeys(app);
    return eventually([&] {
      auto report = app.state->hotkey_status->read();
      return report.answered && report.hotkeys[0].standing == HotkeyStanding::Bound;
    });
  }

  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : shell.events_named("status"))
      out.push_back(nlohmann::json::parse(payload).at("state"));
    return out;
  }

  void run_rows(const std::function<void(const Step&)>& act) {
    for (const auto& row : kRows) {
      settings::Preferences preferences;
      preferences.recordingMode = row.mode;
      ASSERT_TRUE(settings::save_preferences(app, preferences));
      {
        std::lock_guard lock(shell.mutex);
        shell.events.clear();
      }
      act(row.step);
      EXPECT_TRUE(eventually([&] { return states().size() >= row.states.size(); })) << row.name;
      EXPECT_TRUE(eventually([&] { return recording->load() == row.recording_after; })) << row.name;
      EXPECT_EQ(states(), row.states) << row.name;
    }
  }
};

TEST(HoldToTalk, KeyGrabsOnX11) {
  Rig rig;
  ASSERT_TRUE(rig.start(make_ref<platform::linux::XcbHotkeyServiceFactory>()));
  test::Keyboard keyboard;
  rig.run_rows([&](const Step& step) {
    if (step.kind == Step::Tap)
      keyboard.press("F9");
    else
      keyboard.hold("F9", step.held);
  });
}

TEST(HoldToTalk, ThePortalsActivatedAndDeactivated) {
  test::FakePortal portal((test::test_root() / "portal-calls.log").string());
  ASSERT_TRUE(portal.ready());
  Rig rig;
  ASSERT_TRUE(rig.start(make_ref<platform::linux::PortalHotkeyServiceFactory>()));
  // The portal's clock, as a desktop stamps its signals; each step an hour after the last.
  std::uint64_t now = 0;
  auto signal = [&](const char* method, std::uint64_t at) {
    auto called = test::fake_portal_call(method, "record " + std::to_string(at));
    ASSERT_EQ(called.status, 0) << called.out;
  };
  rig.run_rows([&](const Step& step) {
    now += 3'600'000;
    signal("Press", now);
    if (step.kind == Step::Tap) return signal("Release", now + 80);
    // A desktop that repeats its activation while the key is down.
    if (step.held > 660ms) signal("Press", now + 660);
    signal("Release", now + static_cast<std::uint64_t>(step.held.count()));
  });
}

}  // namespace
}  // namespace orlune::app
