/*
 * Sends the page's commands by name through dispatch_command_with and checks the reply text, the
 * events the shell received, and what reached the audio worker, the credential store or the
 * service. In the fixture the test itself holds the receiving end of the audio channel, so nothing
 * sets the recording flag unless a test does. The last two tests run the real worker over a
 * scripted capture instead. There the flag changes on another thread, so they wait for it before
 * taking the next step.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/recording.h"
#include "audio/worker.h"
#include "settings/preferences.h"
#include "settings/settings.h"
#include "support/eventually.h"
#include "support/fake_capture.h"
#include "support/fake_shell.h"
#include "support/files.h"
#include "support/update_fixtures.h"

namespace orlune::app {
namespace {

using nlohmann::json;
using Events = std::vector<std::pair<std::string, std::string>>;

// The build's service origin, the default of apiBaseUrl.
const std::string kDefaultOrigin = settings::Settings::defaults().apiBaseUrl;

// Flattens the two layers of a reply into one string to compare. An empty optional means no
// command has that name, an inner error becomes "error: " plus its text, and a value is dumped as
// compact JSON, so a command without a result reads "null".
std::string reply_text(const std::optional<page::CommandResult>& reply) {
  if (!reply) return "<not found>";
  if (!*reply) return "error: " + (*reply).error();
  return (*reply)->dump();
}

std::string status_event(std::string_view state, std::string_view message) {
  // ordered_json keeps state before message. Plain json sorts its keys and would put message
  // first, and the comparison with the text of the event would fail.
  nlohmann::ordered_json payload{{"state", state}, {"message", message}};
  return payload.dump();
}

struct ServiceCall {
  std::string method;
  std::string path;
  // nullopt means the request carried no body, which differs from a body holding JSON null.
  std::optional<json> body;
  friend bool operator==(const ServiceCall&, const ServiceCall&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ServiceCall. Failed comparisons then show the calls instead of raw bytes.
void PrintTo(const ServiceCall& call, std::ostream* os) {
  *os << "{" << call.method << " " << call.path << ", body "
      << (call.body ? call.body->dump() : "none") << "}";
}

// The commands with a recording fake of the service and a channel to the audio worker that
// the test reads itself.
class Commands : public ::testing::Test {
 protected:
  // The order of these members matters, as they are initialized from top to bottom. make_state
  // reads recording and assigns worker_rx, so both must exist before state, and app needs shell
  // and state.
  test::FakeShell shell;
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  audio::AudioChannel::Receiver worker_rx;
  std::shared_ptr<AppState> state = make_state();
  AppHandle app = shell.handle(state);
  std::vector<ServiceCall> service_calls;
  // Returned for every service request until a test replaces it, with either a value or an error.
  Result<json> service_answer = json::object();
  CommandIo io;
  int warm_ups = 0;  // connection warm-ups asked for, each with the shared recording flag

  std::shared_ptr<AppState> make_state() {
    auto [tx, rx] = audio::AudioChannel::make();
    worker_rx = std::move(rx);
    return std::make_shared<AppState>(AppState{
        std::move(tx), recording, [this](const shell::Services&, Ref<std::atomic<bool>> flag) {
          // Compares the pointers, not the values: a copy of the flag holding the same value would
          // not be counted.
          if (flag.shared() == recording) ++warm_ups;
        }});
  }

  Commands() {
    io.dictation.transcribe = [](const auto&...) -> Result<api::TranscribeResponse> {
      return std::unexpected("no service in this test");
    };
    // Returns at once, so the waits of a dictation cost the tests no time.
    io.dictation.pause = [](std::chrono::milliseconds) {};
    io.authed_request = [this](const AppHandle&, std::string_view method, std::string_view path,
                               const std::optional<json>& body) -> Result<json> {
      // The call is noted before the answer is returned, so requests that fail are recorded too.
      // The views are copied into strings because the list is read after the call has ended.
      service_calls.push_back({std::string(method), std::string(path), body});
      return service_answer;
    };
  }

  std::string run(std::string_view name, const json& args = json::object()) {
    return reply_text(dispatch_command_with(app, name, args, io));
  }

  // What reached the audio worker, by name; ends the channel, so call it last.
  std::vector<std::string> sent_to_worker() {
    state->audio_tx = {};  // the only sender: the worker's queue ends after what was sent
    std::vector<std::string> sent;
    while (auto cmd = worker_rx.recv()) {
      // Whatever is neither Start nor Stop is named "cancel", so a new kind of message needs its
      // own branch here.
      sent.push_back(std::holds_alternative<audio::Start>(*cmd)  ? "start"
                     : std::holds_alternative<audio::Stop>(*cmd) ? "stop"
                                                                 : "cancel");
    }
    return sent;
  }
};

TEST_F(Commands, StartRecordingQueuesStartAndReportsListening) {
  EXPECT_EQ(run("start_recording"), "null");
  EXPECT_EQ(run("start_recording"), "null");  // before the worker has set the flag
  // The count builds two equal entries, one for each start.
  Events listening(2, {"status", status_event("listening", "Recording… press the hotkey to stop")});
  EXPECT_EQ(shell.events, listening);
  EXPECT_EQ(sent_to_worker(), (std::vector<std::string>{"start", "start"}));
  // One warm-up for each start that was queued. The tests below expect none when the start is
  // ignored or cannot be sent.
  EXPECT_EQ(warm_ups, 2);
}

TEST_F(Commands, StartRecordingWhileRecordingDoesNothing) {
  // The test sets the flag in the worker's place. From here on a start counts as a repeat: it
  // still replies null, but sends no status and queues nothing.
  recording->store(true);
  EXPECT_EQ(run("start_recording"), "null");
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(sent_to_worker().empty());
  EXPECT_EQ(warm_ups, 0);
}

TEST_F(Commands, StartRecordingWithoutAWorkerReportsItAndStillRepliesNull) {
  // Assigning an empty receiver drops the real one, which makes the command's send fail.
  worker_rx = {};  // the worker has ended
  EXPECT_EQ(run("start_recording"), "null");
  // Listening goes out before the send is known to have failed, and the error follows it, so the
  // newest status is the true one.
  EXPECT_EQ(shell.events,
            (Events{{"status", status_event("listening", "Recording… press the hotkey to stop")},
                    {"status", status_event("error", "Audio worker unavailable")}}));
  EXPECT_EQ(warm_ups, 0);
}

// The command reports listening itself, while the error comes from the callback it packed into
// Start. Since listening is sent before the worker can take the message, the failure cannot be
// overwritten by it.
TEST_F(Commands, AMicrophoneThatCannotOpenIsTheLastWordAfterListening) {
  EXPECT_EQ(run("start_recording"), "null");
  auto cmd = worker_rx.recv();
  ASSERT_TRUE(cmd && std::holds_alternative<audio::Start>(*cmd));
  auto& start = std::get<audio::Start>(*cmd);
  ASSERT_TRUE(start.failed);
  start.failed("no default input device");  // what the worker does when opening fails
  EXPECT_EQ(
      shell.events,
      (Events{{"status", status_event("listening", "Recording… press the hotkey to stop")},
              {"status", status_event("error", "Microphone error: no default input device")}}));
}

TEST_F(Commands, CancelRecordingOnlyActsDuringARecording) {
  EXPECT_EQ(run("cancel_recording"), "null");
  // The flag is still false, so this cancel sends no status. The single "cancel" found at the end
  // shows that it queued nothing either.
  EXPECT_TRUE(shell.events.empty());

  recording->store(true);
  EXPECT_EQ(run("cancel_recording"), "null");
  EXPECT_EQ(shell.events, (Events{{"status", status_event("idle", "Đã hủy ghi âm")}}));
  EXPECT_EQ(sent_to_worker(), std::vector<std::string>{"cancel"});
}

TEST_F(Commands, CancelRecordingIgnoresAClosedChannel) {
  // Unlike a start, a cancel that cannot be sent reports no error: the idle status goes out just
  // the same.
  worker_rx = {};
  recording->store(true);
  EXPECT_EQ(run("cancel_recording"), "null");
  EXPECT_EQ(shell.events, (Events{{"status", status_event("idle", "Đã hủy ghi âm")}}));
}

TEST_F(Commands, IsRecordingReadsTheFlag) {
  EXPECT_EQ(run("is_recording"), "false");
  recording->store(true);
  EXPECT_EQ(run("is_recording"), "true");
}

TEST_F(Commands, GetStatusAnswersTheNewestStatusSent) {
  // Without the flag the cancel would send no status, and there would be nothing new to read back.
  recording->store(true);
  EXPECT_EQ(run("cancel_recording"), "null");
  EXPECT_EQ(run("get_status"), status_event("idle", "Đã hủy ghi âm"));
}

TEST_F(Commands, StopAndTranscribeWithoutARecordingIsAnError) {
  // Refused on the flag alone, before a stop is queued.
  EXPECT_EQ(run("stop_and_transcribe"), "error: not recording");
  EXPECT_TRUE(sent_to_worker().empty());
}

TEST_F(Commands, SettingsRoundTripInDeclaredOrder) {
  // Replies are compared as text, so this pins the order of the members as well as their values.
  // The origin is spliced in because it is taken from the defaults at run time.
  const std::string defaults = R"({"hotkey":"F9","cancelHotkey":"F8","language":"auto",)"
                               R"("autoPaste":true,"apiBaseUrl":")" +
                               kDefaultOrigin + R"(","initialPrompt":""})";
  EXPECT_EQ(run("get_settings"), defaults);

  // Given in another order and with an unknown member. The reply below is back in declared order
  // and has dropped foo, so a record is rebuilt from its known members rather than stored as it
  // came.
  json changed = {{"initialPrompt", "Xin chào"},
                  {"apiBaseUrl", "https://x.test"},
                  {"autoPaste", false},
                  {"language", "vi"},
                  {"cancelHotkey", "F7"},
                  {"hotkey", "Ctrl+Alt+R"},
                  {"foo", "ignored"}};
  EXPECT_EQ(run("set_settings", {{"settings", changed}}), "null");
  EXPECT_EQ(run("get_settings"),
            R"({"hotkey":"Ctrl+Alt+R","cancelHotkey":"F7","language":"vi","autoPaste":false,)"
            R"("apiBaseUrl":"https://x.test","initialPrompt":"Xin chào"})");
}

TEST_F(Commands, IncompleteSettingsAreRejectedAndNothingIsStored) {
  // Everything but initialPrompt. The missing member is not filled in from the stored settings or
  // the defaults; the whole record is refused.
  json partial = {{"hotkey", "F1"},
                  {"cancelHotkey", "F2"},
                  {"language", "en"},
                  {"autoPaste", false},
                  {"apiBaseUrl", "https://x.test"}};
  auto before = run("get_settings");
  EXPECT_EQ(run("set_settings", {{"settings", partial}}),
            "error: invalid args `settings` for command `set_settings`: "
            "missing field `initialPrompt`");
  // Now the member is present but has the wrong type, which takes the other error path.
  partial["initialPrompt"] = 1;
  EXPECT_EQ(run("set_settings", {{"settings", partial}}),
            "error: invalid args `settings` for command `set_settings`: "
            "invalid type for field `initialPrompt`: expected a string, got number");
  EXPECT_EQ(run("get_settings"), before);
  // Reading the settings back is not proof enough, as a file holding the defaults would read the
  // same. The file must not exist at all.
  EXPECT_FALSE(std::filesystem::exists(shell.data_dir / "settings.json"));
}

// A whole preferences record, the other members at their defaults.
json with_autostart(json autostart) {
  // autostart is taken as json rather than bool so that a test can also put a value of the wrong
  // type there.
  json record = settings::preferences_to_json(settings::Preferences{});
  record["autostart"] = std::move(autostart);
  return record;
}
constexpr const char* kAutostartOff =
    R"({"autostart":false,"microphone":"","recordingMode":"toggle","pasteMethod":"auto",)"
    R"("restoreClipboard":false,"sounds":true,"history":true})";
constexpr const char* kAutostartOn =
    R"({"autostart":true,"microphone":"","recordingMode":"toggle","pasteMethod":"auto",)"
    R"("restoreClipboard":false,"sounds":true,"history":true})";

// The autostart preference writes and removes the session's autostart entry, which starts
// the program hidden from where it runs, and is stored only once the entry followed it.
TEST_F(Commands, AutostartPreferenceWritesAndRemovesTheSessionEntry) {
  test::TempDir config;
  // Points the entry at a temporary folder, so the test leaves the autostart entries of the user
  // running it alone.
  state->config_home = config.path;
  // The space and the accented letters are deliberate: the path must arrive in the entry unchanged
  // and inside quotes, or it would be split at the space.
  state->executable = "/home/an/Ứng dụng/orlune/bin/orlune";
  const auto entry = config.path / "autostart/app.orlune.desktop";
  EXPECT_EQ(run("get_preferences"), kAutostartOff);

  EXPECT_EQ(run("set_preferences", {{"preferences", with_autostart(true)}}), "null");
  EXPECT_EQ(run("get_preferences"), kAutostartOn);
  const std::string text = test::read_file(entry);
  // The line breaks at both ends pin the whole line, so nothing may stand before Exec or after
  // --hidden.
  EXPECT_NE(text.find("\nExec=\"/home/an/Ứng dụng/orlune/bin/orlune\" --hidden\n"),
            std::string::npos)
      << text;
  // Read from the file itself, which shows that the preference was stored and not just kept in
  // memory.
  EXPECT_EQ(json::parse(test::read_file(shell.data_dir / "settings.json"))["autostart"], true);

  EXPECT_EQ(run("set_preferences", {{"preferences", with_autostart(false)}}), "null");
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(run("get_preferences"), kAutostartOff);
  // Switching off what is already off succeeds, so a missing entry is not an error.
  EXPECT_EQ(run("set_preferences", {{"preferences", with_autostart(false)}}), "null");
}

TEST_F(Commands, RefusedPreferencesChangeNothing) {
  test::TempDir config;
  state->config_home = config.path;
  const auto entry = config.path / "autostart/app.orlune.desktop";
  const std::pair<json, std::string> cases[] = {
      {json::object(),
       "error: invalid args `preferences` for command `set_preferences`: missing field "
       "`autostart`"},
      {with_autostart("on"),
       "error: invalid args `preferences` for command `set_preferences`: invalid type for "
       "field `autostart`: expected a boolean, got string"},
      {[] {
         // One member is wrong and the rest are valid, so the refusal has to come from
         // pasteMethod.
         json record = with_autostart(false);
         record["pasteMethod"] = "ctrl+v";
         return record;
       }(),
       "error: invalid args `preferences` for command `set_preferences`: invalid value for "
       "field `pasteMethod`: expected one of \"auto\", \"ctrl-v\", \"ctrl-shift-v\", "
       "\"shift-insert\", got \"ctrl+v\""},
      // Without the program's own path there is nothing to start: the entry is not written.
      {with_autostart(true), "error: the program's own path is unknown"},
  };
  // Both files are checked after each row. In the last row the record itself is valid and writing
  // the entry fails, which shows that the preferences are not saved ahead of the entry.
  for (const auto& [preferences, error] : cases) {
    EXPECT_EQ(run("set_preferences", {{"preferences", preferences}}), error);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(std::filesystem::exists(shell.data_dir / "settings.json"));
  }
}

// The sound server's inputs as the page lists them; the one who watches gets each new list.
struct ListedInputs final : shell::InputSources {
  // What list() answers, a list or an error. A test can change it between two commands.
  Result<std::vector<shell::InputSource>> now = std::vector<shell::InputSource>{};
  std::function<void(std::vector<shell::InputSource>)> changed;
  int watches = 0;
  Result<std::vector<shell::InputSource>> list() override { return now; }
  void watch(std::function<void(std::vector<shell::InputSource>)> on_change) override {
    // Just the first watcher is kept. Later calls raise the count but leave the callback in place.
    if (watches++ == 0) changed = std::move(on_change);
  }
};

TEST_F(Commands, ListMicrophonesAnswersAndThenFollowsHotPlugging) {
  // No source of inputs has been set on the state yet, and that gives an error reply rather than
  // an empty list.
  EXPECT_EQ(run("list_microphones"), "error: the sound server's inputs cannot be listed");
  auto inputs = std::make_shared<ListedInputs>();
  state->microphones = inputs;
  inputs->now = std::vector<shell::InputSource>{{"alsa_input.pci", "Built-in Audio"},
                                                {"bluez_input.headset", "Tai nghe"}};
  EXPECT_EQ(run("list_microphones"), R"([{"name":"alsa_input.pci","description":"Built-in Audio"},)"
                                     R"({"name":"bluez_input.headset","description":"Tai nghe"}])");
  // Listing also registered the watcher. Without it, the call to changed further down would throw
  // on an empty function.
  ASSERT_TRUE(inputs->changed);
  EXPECT_TRUE(shell.events.empty()) << "nothing changed yet";

  // The test plays the sound server here. The event carries the complete new list, not the
  // difference, in the same form as the reply to list_microphones.
  inputs->changed({{"alsa_input.pci", "Built-in Audio"}});  // the headset unplugged
  EXPECT_EQ(
      shell.events,
      (Events{{"microphones", R"([{"name":"alsa_input.pci","description":"Built-in Audio"}])"}}));

  inputs->now = std::unexpected(std::string("Connection refused"));
  EXPECT_EQ(run("list_microphones"), "error: Connection refused");
}

TEST_F(Commands, TokenCommandsGoThroughTheCredentialStore) {
  EXPECT_EQ(run("get_token"), "null");
  EXPECT_EQ(run("set_token", {{"token", "tok 1"}}), "null");
  EXPECT_EQ(shell.credentials.at("session_token"), "tok 1");
  // The reply is a JSON string, hence the quotes, while the store holds the bare text.
  EXPECT_EQ(run("get_token"), R"("tok 1")");
  EXPECT_EQ(run("clear_token"), "null");
  EXPECT_EQ(run("get_token"), "null");
  EXPECT_EQ(run("clear_token"), "null");  // nothing stored is fine too
}

TEST_F(Commands, StorageFailuresAreTheReplyText) {
  // While this is set, storing and clearing a token fail and pass the text on as the reply.
  shell.credential_error = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  EXPECT_EQ(run("set_token", {{"token", "t"}}),
            "error: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(run("clear_token"), "error: Cannot autolaunch D-Bus without X11 $DISPLAY");
  // Reading differs from writing: a store that fails looks the same to the page as one without a
  // token.
  EXPECT_EQ(run("get_token"), "null");

  // The settings file cannot be written where a folder stands in its way.
  std::filesystem::create_directories(shell.data_dir / "settings.json");
  // Sends back the settings just read, which are valid, so the write is the one step left to fail.
  // Its message depends on the system, so just the prefix is compared.
  auto reply = run("set_settings", {{"settings", json::parse(run("get_settings"))}});
  EXPECT_TRUE(reply.starts_with("error: ")) << reply;
}

TEST_F(Commands, OpenLoginOpensTheSignInPageOfTheConfiguredService) {
  EXPECT_EQ(run("open_login"), "null");
  auto settings = json::parse(run("get_settings"));
  settings["apiBaseUrl"] = "https://staging.orlune.test//";
  ASSERT_EQ(run("set_settings", {{"settings", settings}}), "null");
  EXPECT_EQ(run("open_login"), "null");
  EXPECT_EQ(shell.opened_urls,
            (std::vector<std::string>{kDefaultOrigin + "/auth/google/start",
                                      "https://staging.orlune.test/auth/google/start"}));

  shell.opener_error = "Operation not supported";
  EXPECT_EQ(run("open_login"), "error: Operation not supported");
}

TEST_F(Commands, ServiceRequestsPassPathAndBodyThrough) {
  // The answer reaches the page with its numbers unchanged, 50000 as an integer and 0.5 as a
  // fraction. The keys come back sorted because this is plain json, unlike the replies built in
  // declared order.
  service_answer = json::parse(R"({"status":"paid","amountVnd":50000,"ratio":0.5})");
  // The space in "p 1" is not escaped by the command. The recorded call below shows the path
  // exactly as given.
  EXPECT_EQ(run("api_get", {{"path", "/v1/billing/payment/p 1"}}),
            R"({"amountVnd":50000,"ratio":0.5,"status":"paid"})");
  EXPECT_EQ(run("api_post", {{"path", "/v1/billing/topup"}, {"body", {{"amountVnd", 50000}}}}),
            R"({"amountVnd":50000,"ratio":0.5,"status":"paid"})");
  const std::string answer = R"({"amountVnd":50000,"ratio":0.5,"status":"paid"})";
  EXPECT_EQ(run("api_post", {{"path", "/v1/a"}, {"body", nullptr}}), answer);
  EXPECT_EQ(run("api_post", {{"path", "/v1/b"}}), answer);

  EXPECT_EQ(service_calls, (std::vector<ServiceCall>{
                               {"GET", "/v1/billing/payment/p 1", std::nullopt},
                               {"POST", "/v1/billing/topup", json({{"amountVnd", 50000}})},
                               {"POST", "/v1/a", std::nullopt},  // null body
                               {"POST", "/v1/b", std::nullopt},  // absent body
                           }));

  service_answer = std::unexpected("HTTP 401: unauthorized");
  EXPECT_EQ(run("api_get", {{"path", "/v1/account"}}), "error: HTTP 401: unauthorized");
  EXPECT_EQ(run("api_post", {{"path", "/v1/account"}, {"body", {}}}),
            "error: HTTP 401: unauthorized");
}

TEST_F(Commands, ArgumentsThatCannotBeTakenStopTheCommand) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // The reader's plain description, without its internal error tag.
  const std::string not_a_string = "type must be string, but is ";
  // Keys are matched by exact case, so "Path" counts as missing. A missing key and a value of the
  // wrong type give different texts, and arguments that are null as a whole read like an empty
  // object.
  const Case cases[] = {
      {"api_get", json::object(),
       "invalid args `path` for command `api_get`: command api_get missing required key path"},
      {"api_get",
       {{"Path", "/v1/account"}},
       "invalid args `path` for command `api_get`: command api_get missing required key path"},
      {"api_get",
       {{"path", nullptr}},
       "invalid args `path` for command `api_get`: " + not_a_string + "null"},
      {"api_post",
       {{"body", {{"a", 1}}}},
       "invalid args `path` for command `api_post`: command api_post missing required key path"},
      {"api_post",
       {{"path", 7}, {"body", nullptr}},
       "invalid args `path` for command `api_post`: " + not_a_string + "number"},
      {"set_token", json::object(),
       "invalid args `token` for command `set_token`: command set_token missing required key "
       "token"},
      {"set_token",
       {{"token", {"a"}}},
       "invalid args `token` for command `set_token`: " + not_a_string + "array"},
      {"set_settings", json::object(),
       "invalid args `settings` for command `set_settings`: command set_settings missing "
       "required key settings"},
      {"set_settings", nullptr,
       "invalid args `settings` for command `set_settings`: command set_settings missing "
       "required key settings"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command, c.args), "error: " + c.error) << c.args;
  // A refused command must have no effect, so neither the service nor the credential store may
  // have seen any of these rows.
  EXPECT_TRUE(service_calls.empty());
  EXPECT_TRUE(shell.credentials.empty());
}

TEST_F(Commands, NamesAreMatchedExactly) {
  // Nothing is trimmed, folded to lower case or converted: a space at the end or camel case is
  // enough to make the name unknown.
  for (const char* name : {"Start_Recording", "START_RECORDING", "start_recording ", "",
                           "startRecording", "plugin:opener|open_url"})
    EXPECT_EQ(run(name), "<not found>") << name;
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(sent_to_worker().empty());
}

TEST_F(Commands, AThrowingServiceStillGetsOneErrorReply) {
  // The exception must be caught inside the dispatch. Its message becomes an ordinary error reply
  // instead of leaving the page without an answer.
  io.authed_request = [](auto&&...) -> Result<json> { throw std::runtime_error("boom"); };
  EXPECT_EQ(run("api_get", {{"path", "/v1/account"}}), "error: boom");
}

// A chosen microphone that is missing: the dictation records from the default one and says so
// once, as a recording status, not as an error.
TEST(StartRecording, ChosenMicrophoneMissingFallsBackToTheDefaultAndSaysSoOnce) {
  test::FakeShell shell;
  auto capture = std::make_shared<test::FakeCapture>();
  // The one input that exists. A name outside this list counts as unplugged.
  capture->sources = {"usb-mic"};
  auto recording = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = audio::AudioChannel::make();
  ASSERT_TRUE(
      audio::spawn_audio_worker(std::move(rx), recording, test::fake_capture_host(capture)));
  auto app = shell.handle(std::make_shared<AppState>(AppState{std::move(tx), recording}));
  CommandIo io;
  io.dictation.transcribe = [](const auto&...) -> Result<api::TranscribeResponse> {
    return std::unexpected("offline");
  };
  const std::string listening = status_event("listening", "Recording… press the hotkey to stop");
  const std::string fell_back = status_event("listening", kFallbackMessage);

  struct Case {
    const char* microphone;
    // The name the capture was asked to open, where an empty one stands for the default input.
    std::string opened;
    Events statuses;
  };
  const Case cases[] = {
      {"usb-mic", "usb-mic", {{"status", listening}}},
      {"usb-mic-unplugged", "", {{"status", listening}, {"status", fell_back}}},
  };
  for (const auto& c : cases) {
    settings::Preferences chosen;
    chosen.microphone = c.microphone;
    // The microphone is read from the stored preferences when a recording starts, so it must be
    // saved before the command is sent.
    ASSERT_TRUE(settings::save_preferences(app, chosen));
    {
      // The worker's thread writes to both records, so each is cleared under its own lock.
      // Clearing also removes the idle status left by the cancel of the round before.
      std::lock_guard lock(shell.mutex);
      shell.events.clear();
    }
    {
      std::lock_guard lock(capture->mutex);
      capture->opened.clear();
    }
    ASSERT_EQ(reply_text(dispatch_command_with(app, "start_recording", json::object(), io)),
              "null");
    // The worker sets the flag on its own thread. Cancelling before that would be ignored, and the
    // recording would run on into the next row.
    ASSERT_TRUE(test::eventually([&] { return recording->load(); }));
    auto events = [&] {  // the worker's thread reports too
      std::lock_guard lock(shell.mutex);
      return shell.events;
    };
    // The flag can be up before the fallback status has arrived, so this waits for the expected
    // number. The exact comparison after it also catches a status too many.
    ASSERT_TRUE(test::eventually([&] { return events().size() >= c.statuses.size(); }));
    EXPECT_EQ(events(), c.statuses) << c.microphone;
    {
      std::lock_guard lock(capture->mutex);
      // Exactly one entry is expected: the default is opened once, and the missing microphone does
      // not appear as an attempt.
      EXPECT_EQ(capture->opened, std::vector<std::string>{c.opened}) << c.microphone;
    }
    ASSERT_EQ(reply_text(dispatch_command_with(app, "cancel_recording", json::object(), io)),
              "null");
  }
}

// stop_and_transcribe through the real audio worker, with a scripted microphone.
TEST(StopAndTranscribe, RepliesWithTheTranscriptionInDeclaredOrder) {
  test::FakeShell shell;
  auto capture = std::make_shared<test::FakeCapture>();
  // One channel of 16-bit samples at 16000 a second, the form the upload size below is worked out
  // for.
  capture->config = shell::SupportedStreamConfig{1, 16000, shell::SampleFormat::I16};
  auto recording = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = audio::AudioChannel::make();
  ASSERT_TRUE(
      audio::spawn_audio_worker(std::move(rx), recording, test::fake_capture_host(capture)));
  auto app = shell.handle(std::make_shared<AppState>(AppState{std::move(tx), recording}));
  shell.credentials["session_token"] = "tok";

  std::size_t uploaded_bytes = 0;
  std::string uploaded_with;
  CommandIo io;
  io.dictation.pause = [](std::chrono::milliseconds) {};
  io.dictation.transcribe = [&](std::string_view base, std::string_view token, std::string_view,
                                std::string_view,
                                const ByteChunks& wav) -> Result<api::TranscribeResponse> {
    // Kept for the checks after the command has returned. The address and the token arrive as
    // views, so they are joined into a string of their own.
    uploaded_bytes = wav.size();
    uploaded_with = std::string(base) + " " + std::string(token);
    api::TranscribeResponse response;
    response.text = "xin chào";
    response.seconds = 2;
    response.chargedVnd = 100;
    response.account.userId = "u1";
    return response;
  };

  ASSERT_EQ(reply_text(dispatch_command_with(app, "start_recording", json::object(), io)), "null");
  ASSERT_TRUE(test::eventually([&] { return recording->load(); }));
  // 1600 samples at 16000 a second make a tenth of a second of sound.
  std::vector<std::int16_t> samples(1600, 1000);
  ASSERT_TRUE(capture->deliver(std::span<const std::int16_t>(samples)));

  auto reply = dispatch_command_with(app, "stop_and_transcribe", json::object(), io);
  ASSERT_TRUE(reply && *reply) << reply_text(reply);
  // A WAV header of 44 bytes and two bytes a sample: 44 + 2 * 1600 = 3244. A changed rate, channel
  // count or sample width would alter the sum.
  EXPECT_EQ(uploaded_bytes, 44u + 2 * samples.size());
  EXPECT_EQ(uploaded_with, kDefaultOrigin + " tok");
  auto text = (*reply)->dump();
  // The numbers set as 2 and 100 are written as 2.0 and 100.0, since these members are floating
  // point. The comparison stops where the account begins.
  EXPECT_TRUE(
      text.starts_with(R"({"text":"xin chào","seconds":2.0,"chargedVnd":100.0,"account":{)"))
      << text;
  // Checked without waiting, so the flag must already be down when the reply arrives. A new start
  // could otherwise be taken for a repeat.
  EXPECT_FALSE(recording->load());
  EXPECT_EQ(shell.clipboard, "xin chào");

  // The recording is gone now.
  EXPECT_EQ(reply_text(dispatch_command_with(app, "stop_and_transcribe", json::object(), io)),
            "error: not recording");

  // The service's error is the reply.
  ASSERT_EQ(reply_text(dispatch_command_with(app, "start_recording", json::object(), io)), "null");
  // The same worker has to take a second recording after the first has ended.
  ASSERT_TRUE(test::eventually([&] { return recording->load(); }));
  // No samples are delivered in this round, yet the reply is this function's error, so a recording
  // without sound still goes to the service.
  io.dictation.transcribe = [](const auto&...) -> Result<api::TranscribeResponse> {
    return std::unexpected("HTTP 402: insufficient balance");
  };
  EXPECT_EQ(reply_text(dispatch_command_with(app, "stop_and_transcribe", json::object(), io)),
            "error: HTTP 402: insufficient balance");
}

}  // namespace
}  // namespace orlune::app
