/*
 * Checks how global hotkeys turn into recording commands, window calls and statuses. The first
 * tests call the decision functions with tables of keys, modes and flags. The InitGlobalHotkeys
 * tests start the real registration and listener on a fake hotkey service, push events or requests
 * at them, and wait for the effects, which come from other threads. Listener plays the audio
 * worker at the end of the command channel, and HotkeyRig adds the fake service to it. The last
 * tests cover the report the page gets and the shortcuts added to the desktop.
 */
#include "app/hotkeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/commands.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "shell/accelerator.h"
#include "support/eventually.h"
#include "support/fake_hotkeys.h"
#include "support/fake_shell.h"

namespace orlune::app {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using Statuses = std::vector<std::pair<std::string, std::string>>;

// Reduces each status event to its state and message, in the order sent, so whole sequences can be
// compared. A payload without either field throws and fails the test.
Statuses statuses_of(test::FakeShell& shell) {
  Statuses out;
  for (const auto& [name, payload] : shell.events_named("status")) {
    auto json = nlohmann::json::parse(payload);
    out.emplace_back(json.at("state"), json.at("message"));
  }
  return out;
}

// Whatever is neither Start nor Stop is logged as "Cancel", so another kind of command would
// appear under that name.
const char* command_name(const audio::AudioCmd& cmd) {
  if (std::holds_alternative<audio::Start>(cmd)) return "Start";
  if (std::holds_alternative<audio::Stop>(cmd)) return "Stop";
  return "Cancel";
}

// A shell and an audio worker stand-in that records every command and answers Stops with an
// error, so a run started by a press returns.
struct Listener {
  // Held by shared_ptr because a detached worker may outlive the Listener and still write here.
  // The mutex guards the list between the worker and the test's thread.
  struct Log {
    std::mutex mutex;
    std::vector<std::string> commands;
  };

  explicit Listener(bool recording, bool worker_alive = true)
      : state(start(recording, worker_alive)), app(shell.handle(state)) {}

  // Runs while the members are being initialised and uses worker and log, which must already
  // exist. With worker_alive false the receiver is dropped on return, so later commands find
  // nobody at the other end.
  std::shared_ptr<AppState> start(bool recording, bool worker_alive) {
    auto [tx, rx] = audio::AudioChannel::make();
    auto made = std::make_shared<AppState>(
        AppState{std::move(tx), std::make_shared<std::atomic<bool>>(recording)});
    if (worker_alive) {
      worker = std::thread([rx = std::move(rx), log = log]() mutable {
        // Ends when the channel has closed and every command in it has been taken.
        while (auto cmd = rx.recv()) {
          std::lock_guard lock(log->mutex);
          log->commands.emplace_back(command_name(*cmd));
          // A Stop carries a reply the run waits for; leaving it unanswered would block the run
          // and with it the thread that took the key.
          if (auto* stop = std::get_if<audio::Stop>(&*cmd))
            stop->reply.send(std::unexpected(std::string("not recording")));
        }
      });
    }
    return made;
  }
  // A listener thread started by a test keeps its own handle, and so the channel, open; the
  // worker then waits with it until the process ends.
  ~Listener() {
    // Destroying a thread that is still joinable ends the process, and a join could wait for ever
    // on a channel that is still open, so the worker is let go.
    if (worker.joinable()) worker.detach();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Closes the channel and waits until the worker has seen every command.
  void finish() {
    state->audio_tx = {};  // the only sender
    if (worker.joinable()) worker.join();
  }

  std::vector<std::string> commands() {
    std::lock_guard lock(log->mutex);
    return log->commands;
  }

  // Declaration order is part of how this works: state's initialiser calls start, which fills
  // worker and copies log, and app is then made from shell and state. Moved below state, worker
  // would be initialised again over the running thread.
  test::FakeShell shell;
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::thread worker;
  std::shared_ptr<AppState> state;
  AppHandle app;
};

TEST(HotkeyAction, DecidesFromTheKeyAndTheRecordingFlagAlone) {
  // Ids are small made-up numbers here, as the decision only compares them with the event's id.
  constexpr HotkeyIds kIds{.show = 1, .cancel = 2, .record = 3};
  struct Case {
    std::string name;
    HotkeyIds ids;
    bool recording;
    bool worker_alive;
    shell::HotkeyEvent event;
    std::vector<std::string> commands;
    Statuses statuses;
    std::vector<std::string> windows;
  };
  // One show makes two window calls, in this order; the other tests wait for two calls for the
  // same reason.
  const std::vector<std::string> shown{"show:main", "focus:main"};
  // With the worker gone, a press to record still reports "listening" first, so the status goes
  // out before the command is sent. A cancel in that state reports idle and no error.
  const std::vector<Case> cases{
      {"record while idle",
       kIds,
       false,
       true,
       {3, true},
       {"Start"},
       {{"listening", "Recording… press the hotkey to stop"}},
       {}},
      {"record while idle, worker gone",
       kIds,
       false,
       false,
       {3, true},
       {},
       {{"listening", "Recording… press the hotkey to stop"},
        {"error", "Audio worker unavailable"}},
       {}},
      {"record while recording",
       kIds,
       true,
       true,
       {3, true},
       {"Stop"},
       {{"transcribing", "Transcribing…"}},
       {}},
      {"cancel while idle", kIds, false, true, {2, true}, {}, {}, {}},
      {"cancel while recording",
       kIds,
       true,
       true,
       {2, true},
       {"Cancel"},
       {{"idle", "Đã hủy ghi âm"}},
       {}},
      {"cancel while recording, worker gone",
       kIds,
       true,
       false,
       {2, true},
       {},
       {{"idle", "Đã hủy ghi âm"}},
       {}},
      {"show while idle", kIds, false, true, {1, true}, {}, {}, shown},
      {"show while recording", kIds, true, true, {1, true}, {}, {}, shown},
      {"record released", kIds, true, true, {3, false}, {}, {}, {}},
      {"cancel released", kIds, true, true, {2, false}, {}, {}, {}},
      {"show released", kIds, false, true, {1, false}, {}, {}, {}},
      {"unknown key", kIds, true, true, {99, true}, {}, {}, {}},
      // Shared ids: show is tested first, then cancel, then record.
      {"record set to the show keys",
       {.show = 5, .cancel = 2, .record = 5},
       false,
       true,
       {5, true},
       {},
       {},
       shown},
      {"record set to the cancel keys, idle",
       {.show = 1, .cancel = 7, .record = 7},
       false,
       true,
       {7, true},
       {},
       {},
       {}},
      {"record set to the cancel keys, recording",
       {.show = 1, .cancel = 7, .record = 7},
       true,
       true,
       {7, true},
       {"Cancel"},
       {{"idle", "Đã hủy ghi âm"}},
       {}},
  };
  for (const auto& c : cases) {
    Listener l(c.recording, c.worker_alive);
    // The decision takes place in two steps: the ids and the event give the action or nothing, and
    // running it reads the recording flag. Key 3 always means Record here, which becomes Start
    // when idle and Stop when recording; Cancel does nothing when idle.
    if (auto action = hotkey_action(c.ids, c.event)) run_hotkey_action(l.app, *action);
    l.finish();
    EXPECT_EQ(l.commands(), c.commands) << c.name;
    EXPECT_EQ(statuses_of(l.shell), c.statuses) << c.name;
    EXPECT_EQ(l.shell.window_calls, c.windows) << c.name;
  }
}

// Takes only texts that parse, since the result is dereferenced without a check.
shell::Hotkey hotkey(const char* text) {
  return *shell::parse_accelerator(text);
}

// The record key's events in turn, each with the time it came and the recording flag then.
TEST(RecordKeyAction, PressHoldAndReleaseInEachMode) {
  struct Key {
    bool pressed;
    int at_ms;
    bool recording;
  };
  struct Case {
    const char* name;
    RecordMode mode;
    std::vector<Key> keys;
    std::vector<std::optional<HotkeyAction>> actions;
  };
  // Short names for the table below, which has one expected action per key event; _ means that the
  // event causes nothing.
  constexpr auto R = HotkeyAction::Record, E = HotkeyAction::EndHold;
  const std::nullopt_t _ = std::nullopt;
  // A release after 300 ms ends the recording and one after 120 ms doesn't, so 300 itself counts
  // as held. In the tap case the press at 3000 ms finds a recording and stops it with Record, and
  // its release at 3100 ms then has nothing to end.
  const Case cases[] = {
      {"toggle: the release does nothing",
       RecordMode::Toggle,
       {{true, 0, false}, {false, 900, true}},
       {R, _}},
      {"toggle: a desktop that never reports the release still stops",
       RecordMode::Toggle,
       {{true, 0, false}, {true, 2000, true}},
       {R, R}},
      {"hold: held, then let go", RecordMode::Hold, {{true, 0, false}, {false, 900, true}}, {R, E}},
      {"hold: held exactly as long as a tap may last",
       RecordMode::Hold,
       {{true, 0, false}, {false, 300, true}},
       {R, E}},
      {"hold: a short tap keeps recording until the next press",
       RecordMode::Hold,
       {{true, 0, false}, {false, 120, true}, {true, 3000, true}, {false, 3100, false}},
       {R, _, R, _}},
      {"hold: auto-repeat while held never restarts",
       RecordMode::Hold,
       {{true, 0, false}, {true, 660, true}, {true, 700, true}, {false, 1500, true}},
       {R, _, _, E}},
      {"hold: a press that stops a running recording leaves its release alone",
       RecordMode::Hold,
       {{true, 0, true}, {false, 900, false}},
       {R, _}},
      {"hold: a release without its press", RecordMode::Hold, {{false, 900, true}}, {_}},
  };
  for (const auto& c : cases) {
    // Carries what is known of the held key from one event to the next, so each case needs a fresh
    // one and its events must be passed in order.
    RecordKey key;
    std::vector<std::optional<HotkeyAction>> actions;
    for (const auto& k : c.keys)
      actions.push_back(record_key_action(key, c.mode, k.pressed, k.recording,
                                          1h + std::chrono::milliseconds(k.at_ms)));
    EXPECT_EQ(actions, c.actions) << c.name;
  }
  EXPECT_EQ(record_mode("hold"), RecordMode::Hold);
  EXPECT_EQ(record_mode("toggle"), RecordMode::Toggle);
}

// EndHold stops a recording and never starts one: a microphone that failed to open must not
// be retried by letting go of the key.
TEST(HotkeyAction, EndHoldOnlyStops) {
  // With the flag down, Record would send a Start; EndHold must send nothing at all, which finish
  // makes certain.
  for (bool recording : {true, false}) {
    Listener l(recording);
    run_hotkey_action(l.app, HotkeyAction::EndHold);
    l.finish();
    EXPECT_EQ(l.commands(),
              recording ? std::vector<std::string>{"Stop"} : std::vector<std::string>{})
        << recording;
  }
}

struct HotkeyRig {
  HotkeyRig() : fake(std::make_shared<test::FakeHotkeys>()), listener(false) {
    listener.app.hotkeys = test::fake_hotkey_services(fake);
  }
  // Saves the texts unparsed, so a test can also store ones that name no key. Call it before init,
  // which registers from the stored settings.
  void set_hotkeys(const std::string& record, const std::string& cancel) {
    auto s = settings::Settings::defaults();
    s.hotkey = record;
    s.cancelHotkey = cancel;
    ASSERT_TRUE(settings::save_settings(listener.app, s));
  }
  // Starts the hotkeys and waits until the registration, which runs on a thread of its own,
  // has told the page its answer: its lines are written by then, and that event is its last
  // use of the shell, which the rig destroys when the test ends.
  std::string init() {
    // Collects all that is written to stderr until the answer is in, so a test that expects ""
    // also shows that nothing was reported.
    testing::internal::CaptureStderr();
    init_global_hotkeys(listener.app);
    EXPECT_TRUE(eventually([&] {
      auto events = status_events();
      return !events.empty() && events.back().at("answered") == true;
    }));
    return testing::internal::GetCapturedStderr();
  }
  std::vector<nlohmann::json> status_events() {
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : listener.shell.events_named("hotkey-status"))
      out.push_back(nlohmann::json::parse(payload));
    return out;
  }
  // Copies the list under the fake's lock, as registration fills it from another thread.
  std::vector<shell::Hotkey> registered() {
    std::lock_guard lock(fake->mutex);
    return fake->registered;
  }
  std::vector<std::string> windows() {
    std::lock_guard lock(listener.shell.mutex);
    return listener.shell.window_calls;
  }

  std::shared_ptr<test::FakeHotkeys> fake;
  // The listener's handle refers to services built from fake, which is why fake is made first.
  Listener listener;
};

TEST(InitGlobalHotkeys, RegistersRecordThenShowThenCancelFromTheSettings) {
  HotkeyRig s;
  // Case and spaces in a setting don't matter: " alt + x " must register as Alt+X. The show keys
  // are not set here and come out as Ctrl+Alt+S.
  s.set_hotkeys("Ctrl+Shift+R", " alt + x ");
  EXPECT_EQ(s.init(), "");
  EXPECT_EQ(s.registered(), (std::vector<shell::Hotkey>{hotkey("Ctrl+Shift+R"),
                                                        hotkey("Ctrl+Alt+S"), hotkey("Alt+X")}));
}

TEST(InitGlobalHotkeys, AnUnparsableSettingSilentlyFallsBackToF9OrF8) {
  // Nothing, a missing key, an unknown modifier, two keys and modifiers alone. The same text is
  // used for both settings, yet each falls back to its own key.
  for (const char* text : {"", "Ctrl+", "Hyper+Q", "F9+F8", "Ctrl+Shift"}) {
    HotkeyRig s;
    s.set_hotkeys(text, text);
    EXPECT_EQ(s.init(), "") << text;
    EXPECT_EQ(s.registered(),
              (std::vector<shell::Hotkey>{hotkey("F9"), hotkey("Ctrl+Alt+S"), hotkey("F8")}))
        << text;
  }
}

TEST(InitGlobalHotkeys, ReportsEachFailedRegistrationAndStillListens) {
  HotkeyRig s;
  // The record setting doesn't parse, so F9 is what is tried and refused below, while the message
  // quotes the text as the user saved it.
  s.set_hotkeys("Ctrl+Nope", "F8");
  // The fake looks refusals up by hotkey id, so each is entered under the key that is really
  // registered.
  s.fake->refusals[shell::hotkey_id(hotkey("F9"))] = "taken by another program";
  s.fake->refusals[shell::hotkey_id(hotkey("Ctrl+Alt+S"))] = "no such key";
  s.fake->refusals[shell::hotkey_id(hotkey("F8"))] = "busy";

  EXPECT_EQ(s.init(),
            "failed to register record hotkey Ctrl+Nope: taken by another program\n"
            "failed to register show hotkey: no such key\n"
            "failed to register cancel hotkey F8: busy\n");

  // The refusals only make registering fail; an event pushed into the fake still reaches the
  // listener, which must be running for the window calls to appear.
  s.fake->push(shell::HotkeyEvent{shell::hotkey_id(hotkey("Ctrl+Alt+S")), true});
  EXPECT_TRUE(eventually([&] { return s.windows().size() == 2; }));
}

TEST(InitGlobalHotkeys, WithoutAServiceNothingIsRegisteredButTheCommandLineIsStillHeard) {
  HotkeyRig s;
  // Makes creating the service itself fail, so there is one error for all keys and no registration
  // is tried.
  s.fake->create_error = "cannot open X display :0";
  EXPECT_EQ(s.init(), "hotkey manager error: cannot open X display :0\n");
  EXPECT_TRUE(s.registered().empty());

  request_hotkey_action(s.listener.app, HotkeyAction::Record);
  // Requests are handled in order, so once the window calls are there the Record before them has
  // run too, and its status can be checked without another wait.
  request_hotkey_action(s.listener.app, HotkeyAction::Show);
  ASSERT_TRUE(eventually([&] { return s.windows().size() == 2; }));
  // The audio stand-in logs the Start on its own thread.
  ASSERT_TRUE(eventually([&] { return !s.listener.commands().empty(); }));
  EXPECT_EQ(s.listener.commands(), (std::vector<std::string>{"Start"}));
  EXPECT_EQ(statuses_of(s.listener.shell),
            (Statuses{{"listening", "Recording… press the hotkey to stop"}}));
}

TEST(InitGlobalHotkeys, RequestsWaitTheirTurnBehindARunningDictation) {
  // The worker holds the first Stop's answer back: the dictation it belongs to is still
  // running when the cancel is requested.
  HotkeyRig s;
  auto [tx, rx] = audio::AudioChannel::make();
  s.listener.state->audio_tx = std::move(tx);
  s.listener.state->recording->store(true);
  EXPECT_EQ(s.init(), "");
  const auto record = shell::hotkey_id(hotkey("F9"));

  s.fake->push(shell::HotkeyEvent{record, true});
  auto stop = rx.recv();
  ASSERT_TRUE(stop && std::holds_alternative<audio::Stop>(*stop));
  request_hotkey_action(s.listener.app, HotkeyAction::Cancel);
  // Gives a cancel that wrongly overtakes the run time to show itself as an extra status. On a
  // slow machine this can only miss the mistake, not report a false one.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(statuses_of(s.listener.shell), (Statuses{{"transcribing", "Transcribing…"}}));

  // The dictation ends (the worker has dropped the flag with the Stop); only then does the
  // cancel run, and it finds nothing to cancel.
  s.listener.state->recording->store(false);
  std::get<audio::Stop>(*stop).reply.send(std::unexpected(std::string("not recording")));
  // A second request marks the end of the cancel: it is handled after it, so if the next command
  // received is this Start, the cancel sent none.
  request_hotkey_action(s.listener.app, HotkeyAction::Record);
  auto start = rx.recv();
  ASSERT_TRUE(start);
  EXPECT_TRUE(std::holds_alternative<audio::Start>(*start));
  // The "listening" status precedes the Start just received, so it is already there. No "idle"
  // stands between the two, and the "not recording" answer added no error either.
  EXPECT_EQ(statuses_of(s.listener.shell),
            (Statuses{{"transcribing", "Transcribing…"},
                      {"listening", "Recording… press the hotkey to stop"}}));
}

TEST(InitGlobalHotkeys, TheListenerSurvivesFailedReceivesAndIgnoresReleases) {
  HotkeyRig s;
  s.set_hotkeys("F9", "F8");
  EXPECT_EQ(s.init(), "");
  const auto show = shell::hotkey_id(hotkey("Ctrl+Alt+S"));
  const auto record = shell::hotkey_id(hotkey("F9"));

  // Two failures in a row, to show that the listener goes on receiving after each and doesn't just
  // get over the first.
  s.fake->push(std::unexpected(std::string("connection hiccup")));
  s.fake->push(std::unexpected(std::string("connection hiccup")));
  s.fake->push(shell::HotkeyEvent{show, false});
  s.fake->push(shell::HotkeyEvent{record, false});
  // Events are taken in order, so when this press has moved the window, both failures and both
  // releases are behind it.
  s.fake->push(shell::HotkeyEvent{show, true});
  // Each wait covers the last thing an event does, so nothing still runs when the test ends.
  ASSERT_TRUE(eventually([&] { return s.windows().size() == 2; }));
  EXPECT_EQ(s.windows(), (std::vector<std::string>{"show:main", "focus:main"}));
  EXPECT_TRUE(s.listener.commands().empty());  // the record release started nothing

  s.fake->push(shell::HotkeyEvent{record, true});
  ASSERT_TRUE(eventually([&] { return !statuses_of(s.listener.shell).empty(); }));
  ASSERT_TRUE(eventually([&] { return !s.listener.commands().empty(); }));
  // Only now can a Start from the record release above have shown itself as well.
  EXPECT_EQ(s.listener.commands(), (std::vector<std::string>{"Start"}));
}

// Hold to talk through the listener: the mode is read from the preferences as the key comes,
// and the release of a held key stops the recording its press started.
TEST(InitGlobalHotkeys, HoldModeStopsOnTheReleaseOfAHeldKey) {
  HotkeyRig s;
  settings::Preferences hold;
  hold.recordingMode = "hold";
  ASSERT_TRUE(settings::save_preferences(s.listener.app, hold));
  EXPECT_EQ(s.init(), "");
  const auto record = shell::hotkey_id(hotkey("F9"));

  // Timed by the desktop: however late this thread reads them, the key was held 400 ms.
  s.fake->push(shell::HotkeyEvent{record, true, 5000});
  ASSERT_TRUE(eventually([&] { return !s.listener.commands().empty(); }));
  s.listener.state->recording->store(true);  // the microphone opened, as the worker says
  s.fake->push(shell::HotkeyEvent{record, false, 5400});
  ASSERT_TRUE(eventually([&] { return s.listener.commands().size() == 2; }));
  EXPECT_EQ(s.listener.commands(), (std::vector<std::string>{"Start", "Stop"}));
  ASSERT_TRUE(eventually([&] { return statuses_of(s.listener.shell).size() == 2; }));
  EXPECT_EQ(statuses_of(s.listener.shell).back(),
            (std::pair<std::string, std::string>{"transcribing", "Transcribing…"}));
}

// Dumping and parsing again turns the reply into a plain nlohmann::json, so it compares with an
// event's parsed payload whatever the order of the keys. An error becomes an object with one
// "error" field.
nlohmann::json command(const AppHandle& app, std::string_view name) {
  auto reply = dispatch_command(app, name, nlohmann::json::object());
  if (!reply) return "no such command";
  if (!*reply) return {{"error", reply->error()}};
  return nlohmann::json::parse(reply->value().dump());
}

TEST(InitGlobalHotkeys, StartUpGoesOnWhileTheDesktopAsksAndThePageHearsTheAnswer) {
  HotkeyRig s;
  s.set_hotkeys("F9", "Ctrl+Shift+X");
  s.fake->route = shell::ShortcutRoute::Portal;
  // Has to be set before the start, or the registration would be answered at once and the pending
  // state could not be seen.
  s.fake->holding_answer = true;  // the desktop's dialog is open
  s.fake->refusals[shell::hotkey_id(hotkey("Ctrl+Shift+X"))] = "the user left it out";
  testing::internal::CaptureStderr();
  // Run on another thread so that a start-up that blocks shows as a timeout and not as a test that
  // hangs.
  auto started = std::async(std::launch::async, [&] { init_global_hotkeys(s.listener.app); });
  const bool returned = started.wait_for(test::kHangLimit) == std::future_status::ready;
  // The future from std::async waits for its thread when destroyed. Without this answer the failed
  // check below would return from the test and hang there.
  if (!returned) s.fake->answer();  // lets a registration on the caller's thread end
  ASSERT_TRUE(returned) << "start-up waited for the desktop's answer";

  // The route is known as soon as the service is made; the hotkeys wait for the answer.
  ASSERT_TRUE(eventually([&] { return s.status_events().size() == 1; }));
  const auto pending = command(s.listener.app, "hotkey_status");
  // The event and the command must tell the same, so a page that opens late and asks knows as much
  // as one that was listening.
  EXPECT_EQ(s.status_events().back(), pending);
  EXPECT_EQ(pending["answered"], false);
  EXPECT_EQ(pending["route"], "portal");
  // Until the desktop answers all three are pending, even the one that will be refused, and none
  // has an error yet.
  for (const auto& hotkey : pending["hotkeys"]) {
    EXPECT_EQ(hotkey["state"], "pending") << hotkey;
    EXPECT_EQ(hotkey["error"], nullptr) << hotkey;
  }
  // Meanwhile the listener already takes the command line's requests.
  request_hotkey_action(s.listener.app, HotkeyAction::Show);
  EXPECT_TRUE(eventually([&] { return s.windows().size() == 2; }));

  s.fake->answer();
  ASSERT_TRUE(eventually([&] { return s.status_events().size() == 2; }));
  // Read only after the second event, as the failure's line is written before that event is sent.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to register cancel hotkey Ctrl+Shift+X: the user left it out\n");
  const auto answered = command(s.listener.app, "hotkey_status");
  EXPECT_EQ(s.status_events().back(), answered);
  EXPECT_EQ(answered["answered"], true);
  // The report lists record, cancel, show, while registration goes record, show, cancel; arrays
  // compare by position, so the order is checked too. One refused key leaves the other two bound.
  EXPECT_EQ(answered["hotkeys"], nlohmann::json::parse(R"([
    {"name": "record", "accelerator": "F9", "state": "bound", "error": null},
    {"name": "cancel", "accelerator": "Ctrl+Shift+X", "state": "failed",
     "error": "the user left it out"},
    {"name": "show", "accelerator": "Ctrl+Alt+S", "state": "bound", "error": null}
  ])"));

  // The presses reach the listener once the registration is done.
  s.fake->push(shell::HotkeyEvent{shell::hotkey_id(hotkey("Ctrl+Alt+S")), true});
  // Two calls came from the request made while the dialog was open and two come from this key
  // press.
  EXPECT_TRUE(eventually([&] { return s.windows().size() == 4; }));
}

TEST(InitGlobalHotkeys, WithoutAServiceEveryHotkeyFailsWithItsErrorAndTheRouteIsNone) {
  HotkeyRig s;
  s.fake->create_error = "cannot open X display :0";
  // The text it returns is checked in another test; here init only has to wait for the answer and
  // keep the error line out of the test's output.
  s.init();
  const auto status = command(s.listener.app, "hotkey_status");
  EXPECT_EQ(status["route"], "none");
  ASSERT_EQ(status["hotkeys"].size(), 3u);
  // None was tried, so each takes over the error of the service that could not be created.
  for (const auto& hotkey : status["hotkeys"]) {
    EXPECT_EQ(hotkey["state"], "failed") << hotkey;
    EXPECT_EQ(hotkey["error"], "cannot open X display :0") << hotkey;
  }
  EXPECT_EQ(s.status_events().back(), status);
}

TEST(HotkeyReportJson, SaysHowTheDesktopTakesShortcutsAndWhatToBindWhereItTakesNone) {
  struct Case {
    std::string name;
    std::optional<shell::ShortcutRoute> route;
    bool gnome;
    std::string program;
    // A null pointer stands for JSON null, the route's value while it isn't known yet.
    const char* route_name;
    bool gnome_asks;
    bool gnome_custom;
    std::vector<std::string> commands;
  };
  // The two GNOME flags need both the desktop and a route: Portal sets one, None sets the other,
  // and an unknown route sets neither. Commands to bind are listed only for None, and a program
  // path with a space comes out in single quotes while a plain one stays bare.
  const std::vector<Case> cases{
      {"not known yet", std::nullopt, true, "/usr/bin/orlune", nullptr, false, false, {}},
      {"X11",
       shell::ShortcutRoute::KeyGrabs,
       true,
       "/usr/bin/orlune",
       "keyGrabs",
       false,
       false,
       {}},
      {"GNOME 48's portal",
       shell::ShortcutRoute::Portal,
       true,
       "/usr/bin/orlune",
       "portal",
       true,
       false,
       {}},
      {"Plasma's portal",
       shell::ShortcutRoute::Portal,
       false,
       "/usr/bin/orlune",
       "portal",
       false,
       false,
       {}},
      {"GNOME before 48",
       shell::ShortcutRoute::None,
       true,
       "/usr/bin/orlune",
       "none",
       false,
       true,
       {"/usr/bin/orlune --toggle-recording", "/usr/bin/orlune --cancel-recording",
        "/usr/bin/orlune --show-window"}},
      {"Sway, a bundle under a folder with a space",
       shell::ShortcutRoute::None,
       false,
       "/home/an/My Apps/orlune",
       "none",
       false,
       false,
       {"'/home/an/My Apps/orlune' --toggle-recording",
        "'/home/an/My Apps/orlune' --cancel-recording", "'/home/an/My Apps/orlune' --show-window"}},
  };
  for (const auto& c : cases) {
    const auto json = nlohmann::json::parse(
        hotkey_report_json(HotkeyReport{.route = c.route}, c.gnome, c.program).dump());
    EXPECT_EQ(json["route"], c.route_name ? nlohmann::json(c.route_name) : nlohmann::json())
        << c.name;
    EXPECT_EQ(json["gnome"], c.gnome) << c.name;
    EXPECT_EQ(json["gnomeAsks"], c.gnome_asks) << c.name;
    EXPECT_EQ(json["gnomeCustomShortcuts"], c.gnome_custom) << c.name;
    // An empty optional differs from None, so hold to talk is expected to be reported as possible
    // while the route is still unknown; only None rules it out.
    EXPECT_EQ(json["holdToTalk"], c.route != shell::ShortcutRoute::None) << c.name;
    std::vector<std::string> commands;
    for (const auto& command : json["commands"]) commands.push_back(command["command"]);
    EXPECT_EQ(commands, c.commands) << c.name;
    if (!c.commands.empty()) {
      // The order is fixed by position: the first command is the one that toggles the recording.
      EXPECT_EQ(json["commands"][0]["name"], "record") << c.name;
    }
  }
}

TEST(DesktopShortcuts, AddBindsTheThreeCommandsToTheSettingsHotkeysAndRemoveTakesThemAway) {
  test::FakeShell shell;
  auto app = shell.handle();
  auto s = settings::Settings::defaults();
  s.hotkey = "Ctrl+Shift+R";
  s.cancelHotkey = "not a key";  // falls back to F8, as the hotkeys do
  ASSERT_TRUE(settings::save_settings(app, s));
  // The desktop splits the command the shell's way: a bundle unpacked in a folder with a space
  // must still start.
  shell.program = "/home/lan/My Apps/orlune";
  const std::string program = "'/home/lan/My Apps/orlune'";

  // A command that succeeds with nothing to return gives JSON null, which compares equal to
  // nullptr.
  EXPECT_EQ(command(app, "add_desktop_shortcuts"), nullptr);
  // Worked out from the shell's own constants, so the expected rows hold whatever bits the
  // modifiers use.
  const auto ctrl_shift = std::to_string(shell::kModControl | shell::kModShift);
  const auto ctrl_alt = std::to_string(shell::kModControl | shell::kModAlt);
  // Each row is name, title, command, key and modifiers. Ctrl+Shift+R gives 114, the code of the
  // small r, with Shift only in the modifiers; the unreadable cancel setting gives F8's 65477 with
  // no modifiers.
  EXPECT_EQ(shell.custom_shortcuts,
            (std::vector<std::string>{
                "record|Orlune: Ghi âm / Dừng|" + program + " --toggle-recording|114|" + ctrl_shift,
                "cancel|Orlune: Huỷ ghi âm|" + program + " --cancel-recording|65477|0",
                "show|Orlune: Hiện cửa sổ|" + program + " --show-window|115|" + ctrl_alt}));

  EXPECT_EQ(command(app, "remove_desktop_shortcuts"), nullptr);
  EXPECT_TRUE(shell.custom_shortcuts.empty());

  // Makes the desktop's side fail for both commands, which must hand the message to the page
  // unchanged.
  shell.custom_shortcuts_error = "GNOME's custom shortcut settings are not installed";
  for (const char* name : {"add_desktop_shortcuts", "remove_desktop_shortcuts"})
    EXPECT_EQ(command(app, name),
              (nlohmann::json{{"error", "GNOME's custom shortcut settings are not installed"}}))
        << name;
}

}  // namespace
}  // namespace orlune::app
