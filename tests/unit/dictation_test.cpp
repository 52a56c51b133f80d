/*
 * Checks the end of a dictation: stopping the recording, uploading the audio, copying the text and
 * perhaps pasting it. finish_recording sends a Stop over the audio channel to a fake worker on its
 * own thread, passes the returned bytes to a recording fake of the service, and then acts on the
 * fake shell. Pauses, keystrokes and clipboard loans go into one list, so the tests can check
 * their order. Every Rig starts with a token stored and the recording flag set, and its channel
 * serves a single call of run().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dictation.h"
#include "app/dictation_io.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "support/fake_shell.h"
#include "support/printers.h"

namespace orlune::app {
namespace {

using Statuses = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<std::uint8_t>;
using Answer = Result<api::TranscribeResponse>;

// Owns copies of what was passed, because the service function receives views that need not
// outlive the call.
struct TranscribeCall {
  std::string base, token, language, prompt;
  Bytes wav;
  friend bool operator==(const TranscribeCall&, const TranscribeCall&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TranscribeCall.
void PrintTo(const TranscribeCall& call, std::ostream* os) {
  *os << "{" << call.base << ", " << call.token << ", " << call.language << ", " << call.prompt
      << ", " << testing::PrintToString(call.wav) << "}";
}

// Every member set, so an answer passed on in part differs from it.
api::TranscribeResponse response_with(std::string text) {
  return {.text = std::move(text),
          .seconds = 3.5,
          .chargedVnd = 120,
          .account = {.userId = "u1",
                      .email = "an@example.com",
                      .name = "An",
                      .avatarUrl = "https://example.com/an.png",
                      .freeRemainingSeconds = 30,
                      .walletBalanceVnd = 9880,
                      .subscription = {.active = true, .renewsAt = "2026-01-01T00:00:00Z"}}};
}

// Stands in for the audio worker: takes commands off the channel on a thread of its own, and
// `on_stop` decides what each Stop gets. Joined once every sender is gone.
class FakeWorker {
 public:
  using OnStop = std::function<void(audio::Stop)>;

  FakeWorker(audio::AudioChannel::Receiver commands, OnStop on_stop)
      : thread_([commands = std::move(commands), on_stop = std::move(on_stop)]() mutable {
          // recv() comes back empty once no sender is left, which ends the thread. Commands other
          // than Stop are taken off the channel and ignored.
          while (auto cmd = commands.recv())
            if (auto* stop = std::get_if<audio::Stop>(&*cmd)) on_stop(std::move(*stop));
        }) {}
  FakeWorker(const FakeWorker&) = delete;
  FakeWorker& operator=(const FakeWorker&) = delete;
  // Blocks until the channel is closed. Whoever owns the worker must first give up the last
  // sender, or this never returns.
  ~FakeWorker() { thread_.join(); }

 private:
  std::thread thread_;
};

// Copies the answer into the callback, so one value can serve any number of Stops.
FakeWorker::OnStop reply(Result<Bytes> answer) {
  return [answer](audio::Stop stop) {
    if (answer)
      stop.reply.send(ByteChunks(*answer));
    else
      stop.reply.send(std::unexpected(answer.error()));
  };
}

// One dictation's surroundings: the fake shell, a signed-in user, a recording in progress and
// a recording fake of the service.
struct Rig {
  // Runs after the members below are built, so app is already usable here. Tests that need a user
  // who is signed out remove the token afterwards.
  Rig() { EXPECT_TRUE(settings::save_token(app, "token-1")); }

  // Called while state is being initialised; it keeps the channel's receiving end in commands and
  // gives the sending end to the new state. The flag starts as true, since finish_recording turns
  // away a run when nothing is being recorded.
  std::shared_ptr<AppState> make_state() {
    auto [tx, rx] = audio::AudioChannel::make();
    commands = std::move(rx);
    return std::make_shared<AppState>(
        AppState{std::move(tx), std::make_shared<std::atomic<bool>>(true)});
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void set_auto_paste(bool on) {
    // Starts from the defaults and saves the whole object, so it replaces settings a test has
    // saved before.
    auto s = settings::Settings::defaults();
    s.autoPaste = on;
    EXPECT_TRUE(settings::save_settings(app, s));
  }

  DictationIo io() {
    return DictationIo{
        .transcribe = [this](std::string_view base, std::string_view token,
                             std::string_view language, std::string_view prompt,
                             const ByteChunks& wav) -> Answer {
          // Two runs may upload at the same time, so the list of calls is guarded.
          std::lock_guard lock(mutex);
          calls.push_back({std::string(base), std::string(token), std::string(language),
                           std::string(prompt), wav.joined()});
          return service_answer;
        },
        .pause =
            [this](std::chrono::milliseconds d) {
              // Recorded with the keystrokes so their order shows.
              std::lock_guard lock(shell.mutex);
              // Only notes the pause and does not sleep, which keeps the tests fast.
              shell.key_events.push_back("pause " + std::to_string(d.count()) + "ms");
              // A snapshot taken between copying and typing; it shows that the text was on the
              // clipboard before the keys went out.
              clipboard_at_pause = shell.clipboard;
            },
    };
  }

  // The whole run against a worker that answers the Stop through `on_stop` (none: no worker
  // at all). The worker has finished when this returns.
  Answer run(FakeWorker::OnStop on_stop) {
    Answer result = std::unexpected(std::string("not run"));
    {
      // The inner scope fixes the order of the ending: the run returns, the sender is dropped, and
      // then the worker's destructor joins its thread. Callers can read what on_stop wrote without
      // a lock.
      std::optional<FakeWorker> worker;
      if (on_stop)
        worker.emplace(std::move(commands), std::move(on_stop));
      else
        commands = {};
      result = finish_recording(app, *state, io());
      state->audio_tx = {};  // the only sender: the worker ends once it has served the run
    }
    return result;
  }

  Statuses statuses() {
    Statuses out;
    // Payloads are parsed, so the order of keys in the JSON does not matter to the tests.
    for (const auto& [name, payload] : shell.events_named("status")) {
      auto json = nlohmann::json::parse(payload);
      out.emplace_back(json.at("state"), json.at("message"));
    }
    return out;
  }

  test::FakeShell shell;
  // Must stay above state: make_state() assigns to it, and it has to be constructed by then.
  audio::AudioChannel::Receiver commands;
  std::shared_ptr<AppState> state = make_state();
  AppHandle app = shell.handle(state);

  std::mutex mutex;
  std::vector<TranscribeCall> calls;
  Answer service_answer = response_with("Xin chào thế giới");
  std::optional<std::string> clipboard_at_pause;
};

const std::pair<std::string, std::string> kTranscribing{"transcribing", "Transcribing…"};

TEST(FinishRecording, UploadsWithTheSettingsOfTheMomentItEndsThenCopiesAndPastes) {
  Rig rig;
  auto before = settings::Settings::defaults();
  before.language = "en";
  before.initialPrompt = "old prompt";
  before.apiBaseUrl = "http://127.0.0.1:1";
  ASSERT_TRUE(settings::save_settings(rig.app, before));

  // Changed while the recording was still running: the run must use these.
  auto storage = rig.app;
  // Runs on the worker's thread when the Stop arrives, after finish_recording has begun. Settings
  // or a token read before the worker's answer would be the old ones, and the upload recorded
  // below would show it.
  auto result = rig.run([app = storage, flag = rig.state->recording](audio::Stop stop) {
    auto after = settings::Settings::defaults();
    after.language = "vi";
    after.initialPrompt = "tên riêng: Orlune";
    after.apiBaseUrl = "http://127.0.0.1:2";
    EXPECT_TRUE(settings::save_settings(app, after));
    EXPECT_TRUE(settings::save_token(app, "token-2"));
    flag->store(false);
    stop.reply.send(Bytes{'R', 'I', 'F', 'F', 1, 2, 3});
  });

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, response_with("Xin chào thế giới"));
  EXPECT_EQ(rig.calls, (std::vector<TranscribeCall>{{"http://127.0.0.1:2", "token-2", "vi",
                                                     "tên riêng: Orlune",
                                                     Bytes{'R', 'I', 'F', 'F', 1, 2, 3}}}));

  EXPECT_EQ(rig.shell.clipboard, "Xin chào thế giới");
  EXPECT_EQ(rig.clipboard_at_pause, "Xin chào thế giới");  // on the clipboard before typing
  // The default hotkey has no modifiers to let go of, hence the 0; the wait of up to 1000 ms
  // belongs to the same step.
  EXPECT_EQ(rig.shell.key_events, (std::vector<std::string>{"pause 150ms", "let go 0 within 1000ms",
                                                            "ctrl-down", "v", "ctrl-up"}));
  EXPECT_EQ(rig.statuses(), (Statuses{kTranscribing, {"idle", "Pasted: Xin chào thế giới"}}));
}

// The paste takes the method from the preferences and the hotkey's modifiers from the
// settings, both read when the run pastes.
TEST(FinishRecording, PastesWithThePreferredKeysAndLetsGoOfTheHotkeysModifiers) {
  Rig rig;
  auto s = settings::Settings::defaults();
  s.hotkey = "Ctrl+Alt+R";
  ASSERT_TRUE(settings::save_settings(rig.app, s));
  ASSERT_TRUE(settings::save_preferences(rig.app, [] {
    settings::Preferences p;
    p.pasteMethod = "shift-insert";
    return p;
  }()));

  ASSERT_TRUE(rig.run(reply(Bytes{1})));
  // The modifiers of Ctrl+Alt+R reach the shell as the two bits combined. They are let go before
  // Shift goes down, since a held Ctrl or Alt would turn the paste into another shortcut.
  EXPECT_EQ(rig.shell.key_events,
            (std::vector<std::string>{
                "pause 150ms",
                "let go " + std::to_string(shell::kModControl | shell::kModAlt) + " within 1000ms",
                "shift-down", "insert", "shift-up"}));
}

// The earlier clipboard contents are kept only for a paste, and handed back only once the
// keys went out; the statuses are those of a run without the preference.
TEST(FinishRecording, GivesTheClipboardBackOnlyAfterAPasteThatWasTyped) {
  const std::vector<std::string> typed{"pause 150ms", "let go 0 within 1000ms", "ctrl-down", "v",
                                       "ctrl-up"};
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    std::vector<std::string> events;
    std::string status;
  };
  std::vector<std::string> lent_and_back{"clipboard lent"};
  lent_and_back.insert(lent_and_back.end(), typed.begin(), typed.end());
  lent_and_back.push_back("clipboard back after a read within 5000ms");
  // The hand-back appears only in the first row. After a refused paste the transcript has to stay
  // on the clipboard, because the user still needs it to paste by hand. A clipboard that cannot
  // lend falls back to a plain copy and still pastes.
  const std::vector<Case> cases{
      {"pasted", nullptr, lent_and_back, "Pasted: Xin chào thế giới"},
      {"paste refused",
       [](Rig& r) {
         r.shell.synth_error = "the desktop refused RemoteDesktop Start";
         r.shell.synth_failure_is_refusal = true;
       },
       {"clipboard lent", "pause 150ms"},
       "Copied: Xin chào thế giới"},
      {"a clipboard that cannot keep its contents",
       [](Rig& r) { r.shell.lend_error = "this clipboard cannot give earlier contents back"; },
       typed, "Pasted: Xin chào thế giới"},
      {"no automatic paste",
       [](Rig& r) { r.set_auto_paste(false); },
       {},
       "Copied: Xin chào thế giới"},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(settings::save_preferences(rig.app, [] {
      settings::Preferences p;
      p.restoreClipboard = true;
      return p;
    }()));
    if (c.arrange) c.arrange(rig);
    // The refused paste writes to stderr; that text is checked in another test, so here it is only
    // kept out of the output.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.run(reply(Bytes{1}))) << c.name;
    (void)testing::internal::GetCapturedStderr();
    // Holds for the "pasted" row too, because the fake notes the hand-back as an event and leaves
    // its clipboard as it is.
    EXPECT_EQ(rig.shell.clipboard, "Xin chào thế giới") << c.name;
    EXPECT_EQ(rig.shell.key_events, c.events) << c.name;
    EXPECT_EQ(rig.statuses(), (Statuses{kTranscribing, {"idle", c.status}})) << c.name;
  }
}

TEST(FinishRecording, CopiesWithoutPauseOrTypingWhenPastingIsOffOrTheTextIsEmpty) {
  struct Case {
    bool auto_paste;
    std::string text;
    std::string message;
  };
  // The second row has pasting on but no text: the empty text still replaces "older text", and
  // nothing is typed. In the third, 45 letters are cut to 40 and an ellipsis in the status, while
  // the clipboard gets all 45.
  for (const auto& c :
       {Case{false, "chỉ chép", "Copied: chỉ chép"}, Case{true, "", "Copied: "},
        Case{false, std::string(45, 'a'), "Copied: " + std::string(40, 'a') + "…"}}) {
    Rig rig;
    rig.set_auto_paste(c.auto_paste);
    rig.shell.clipboard = "older text";
    rig.service_answer = response_with(c.text);

    auto result = rig.run(reply(Bytes{1}));

    ASSERT_TRUE(result) << c.text;
    EXPECT_EQ(rig.shell.clipboard, c.text);
    EXPECT_TRUE(rig.shell.key_events.empty()) << c.text;  // no pause, no keystroke
    EXPECT_EQ(rig.statuses(), (Statuses{kTranscribing, {"idle", c.message}}));
  }
}

TEST(FinishRecording, APasteProblemStillEndsAsPastedButAClipboardProblemPastesNothing) {
  struct Case {
    std::optional<std::string> synth_error;
    // Separates a keystroke the desktop withheld from other typing errors: only a refusal turns
    // the final status into "Copied".
    bool refusal = false;
    std::optional<std::string> clipboard_error;
    std::string stderr_text;
    std::vector<std::string> keys;
    std::optional<std::string> clipboard;
    std::pair<std::string, std::string> status;
  };
  for (const auto& c :
       {Case{"cannot open X display :0",
             false,
             std::nullopt,
             "paste error: cannot open X display :0\n",
             {"pause 150ms"},
             "Xin chào thế giới",
             {"idle", "Pasted: Xin chào thế giới"}},
        // Control+V now would paste what the clipboard held before into the user's field.
        // A desktop that withholds the keystroke (refused portal) never gets a false "Pasted".
        Case{"the desktop has no RemoteDesktop portal",
             true,
             std::nullopt,
             "paste error: the desktop has no RemoteDesktop portal\n",
             {"pause 150ms"},
             "Xin chào thế giới",
             {"idle", "Copied: Xin chào thế giới"}},
        Case{std::nullopt,
             false,
             "clipboard is gone",
             "",
             {},
             std::nullopt,
             {"error", "Clipboard error: clipboard is gone"}}}) {
    Rig rig;
    rig.shell.synth_error = c.synth_error;
    rig.shell.synth_failure_is_refusal = c.refusal;
    rig.shell.clipboard_error = c.clipboard_error;

    testing::internal::CaptureStderr();
    auto result = rig.run(reply(Bytes{1}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);

    // The run succeeds even when the clipboard fails, so the caller still gets the transcript; the
    // trouble shows only in the status.
    ASSERT_TRUE(result);
    EXPECT_EQ(rig.shell.clipboard, c.clipboard);
    EXPECT_EQ(rig.shell.key_events, c.keys);
    EXPECT_EQ(rig.statuses(), (Statuses{kTranscribing, c.status}));
  }
}

TEST(FinishRecording, FailuresReturnTheirTextAndTouchNeitherClipboardNorKeys) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
    // Left null, there is no worker at all, which differs from a worker that takes the Stop and
    // lets its reply go unanswered.
    FakeWorker::OnStop on_stop;
    std::string error;
    Statuses statuses;
    std::size_t uploads;
  };
  // Trouble with the worker returns an error but adds no status after "transcribing", whereas a
  // missing token or a service error also reports one. An empty token counts as signed out and
  // must stop the run before any upload.
  const std::vector<Case> cases{
      {"worker gone", nullptr, nullptr, "audio worker unavailable", {kTranscribing}, 0},
      {"reply dropped", nullptr, [](audio::Stop) {}, "audio worker dropped", {kTranscribing}, 0},
      {"worker error",
       nullptr,
       reply(std::unexpected(std::string("not recording"))),
       "not recording",
       {kTranscribing},
       0},
      {"no token",
       [](Rig& r) { r.shell.credentials.clear(); },
       reply(Bytes{1}),
       "not signed in",
       {kTranscribing, {"error", "Sign in first"}},
       0},
      {"empty token",
       [](Rig& r) { r.shell.credentials["session_token"] = ""; },
       reply(Bytes{1}),
       "not signed in",
       {kTranscribing, {"error", "Sign in first"}},
       0},
      {"service error",
       [](Rig& r) { r.service_answer = std::unexpected(std::string("Số dư không đủ (402)")); },
       reply(Bytes{1}),
       "Số dư không đủ (402)",
       {kTranscribing, {"error", "Error: Số dư không đủ (402)"}},
       1},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.shell.clipboard = "untouched";
    // Has to follow the Rig's constructor, which stores a token that two of the rows take away
    // again.
    if (c.arrange) c.arrange(rig);

    auto result = rig.run(c.on_stop);

    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(rig.statuses(), c.statuses) << c.name;
    EXPECT_EQ(rig.calls.size(), c.uploads) << c.name;
    EXPECT_EQ(rig.shell.clipboard, "untouched") << c.name;
    EXPECT_TRUE(rig.shell.key_events.empty()) << c.name;
  }
}

TEST(FinishRecording, WhenNotRecordingNothingHappensAtAll) {
  Rig rig;
  rig.state->recording->store(false);
  auto result = finish_recording(rig.app, *rig.state, rig.io());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "not recording");
  EXPECT_TRUE(rig.shell.events.empty());
  // Nothing went to the worker: the first command it sees is one sent afterwards.
  ASSERT_TRUE(rig.state->audio_tx.send(audio::Cancel{}));
  auto first = rig.commands.recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<audio::Cancel>(*first));
}

TEST(FinishRecording, OfTwoRunsAtOnceOnlyTheFirstGetsTheRecording) {
  Rig rig;
  // Like the real worker, the first Stop takes the recording and a later one finds none. The
  // first is held back until the second has arrived, so both runs are past their first check.
  std::thread worker([commands = std::move(rig.commands), flag = rig.state->recording]() mutable {
    // Both Stops are taken before either is answered. Answering the first at once could clear the
    // flag before the second run checks it, and that run would then fail without reaching the
    // channel.
    auto first = commands.recv();
    auto second = commands.recv();
    ASSERT_TRUE(first && second);
    flag->store(false);
    std::get<audio::Stop>(*first).reply.send(Bytes{7});
    std::get<audio::Stop>(*second).reply.send(std::unexpected(std::string("not recording")));
  });

  Answer a = std::unexpected(std::string("not run"));
  Answer b = a;
  std::thread run_a([&] { a = finish_recording(rig.app, *rig.state, rig.io()); });
  std::thread run_b([&] { b = finish_recording(rig.app, *rig.state, rig.io()); });
  run_a.join();
  run_b.join();
  worker.join();

  // Either thread may be first, so the test asks only that exactly one succeeded and looks for the
  // error in the other.
  ASSERT_NE(a.has_value(), b.has_value());
  EXPECT_EQ((a ? b : a).error(), "not recording");
  EXPECT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.shell.key_events, (std::vector<std::string>{"pause 150ms", "let go 0 within 1000ms",
                                                            "ctrl-down", "v", "ctrl-up"}));
  // Both runs announce "transcribing" before their Stop is answered; the one that finds no
  // recording adds nothing more, so the winner's status stands last.
  EXPECT_EQ(rig.statuses(),
            (Statuses{kTranscribing, kTranscribing, {"idle", "Pasted: Xin chào thế giới"}}));
}

}  // namespace
}  // namespace orlune::app
