/*
 * Tests the path from a page's message to its answer: JSON text is parsed into a call, checked,
 * run, and answered with a line of script for the page to execute. BridgeFixture drives the whole
 * path through handle_page_message and collects the reply scripts under a mutex. Calls of kind
 * "invoke" reach `dispatch` on a command thread, one at a time in arrival order, while "plugin"
 * calls reach named operations that are subject to permissions. Replies can come from another
 * thread, so a test sends its calls, waits for the scripts, and only then looks at side effects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "page/bridge.h"
#include "page/manifest.h"
#include "page/page_bridge.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/printers.h"

namespace orlune::page {
namespace {

using app::AppHandle;
using app::dispatch_command;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(BridgeTexts, ArgumentAndNotFoundErrors) {
  // The reason is a full sentence of its own set inside the outer text, which is why the command
  // name appears twice.
  EXPECT_EQ(invalid_args("token", "set_token", missing_key_reason("set_token", "token")),
            "invalid args `token` for command `set_token`: command set_token missing required "
            "key token");
  EXPECT_EQ(invalid_args("path", "api_get", "type must be string, but is null"),
            "invalid args `path` for command `api_get`: type must be string, but is null");
  EXPECT_EQ(command_not_found("Is_Recording"), "Command Is_Recording not found");
}

TEST(PageCalls, ParsesOnlyWellFormedCalls) {
  EXPECT_EQ(parse_page_call(R"({"id":7,"kind":"invoke","name":"api_get","args":{"path":"/v1"}})"),
            (PageCall{.id = 7,
                      .kind = PageCall::Kind::Invoke,
                      .name = "api_get",
                      .args = {{"path", "/v1"}},
                      .repeated_arg = std::nullopt}));
  // Null `args` parses to an empty object, so operations need not handle null.
  EXPECT_EQ(parse_page_call(R"({"id":1,"kind":"plugin","name":"app.version","args":null})"),
            (PageCall{.id = 1,
                      .kind = PageCall::Kind::Plugin,
                      .name = "app.version",
                      .args = json::object(),
                      .repeated_arg = std::nullopt}));

  // The id must be a number, the kind one of the two known words, and the name a string; a missing
  // key is refused like a wrong type.
  for (const char* bad :
       {"", "not json", "[]", R"({"kind":"invoke","name":"x"})",
        R"({"id":"1","kind":"invoke","name":"x"})", R"({"id":1,"kind":"other","name":"x"})",
        R"({"id":1,"kind":"invoke"})", R"({"id":1,"kind":"invoke","name":5})"})
    EXPECT_FALSE(parse_page_call(bad)) << bad;
}

// Replies and events are run as script in the page: no text may break out of its literal.
TEST(PageCalls, ScriptsEmbedAnyTextSafely) {
  // Each part tries another way out of the literal: a closing quote, U+2028, which older script
  // engines took as a line end, a closing script tag, and 0xff, which is never valid UTF-8.
  std::string hostile = "\");alert(1);//\u2028</script>\xff";
  std::string script = reply_script(json(3), CommandResult(std::unexpected(hostile)));
  EXPECT_TRUE(script.starts_with("window.__ORLUNE__.__reply(3, false, \"")) << script;
  EXPECT_TRUE(script.ends_with("\");")) << script;
  // The value is one JSON string literal that reads back as the text (bad UTF-8 replaced).
  const std::string prefix = "window.__ORLUNE__.__reply(3, false, ";
  // Cuts the prefix and the last two characters, the closing parenthesis and semicolon, so that
  // the literal keeps both its quotes.
  std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  EXPECT_EQ(json::parse(literal).get<std::string>(),
            std::string("\");alert(1);//\u2028</script>\ufffd"));
  // The loop variable is unsigned because bytes from 0x80 up would be negative in a signed char
  // and pass the comparison.
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << script;  // ASCII only: no raw U+2028

  EXPECT_EQ(reply_script(json(4), CommandResult(ReplyValue(true))),
            "window.__ORLUNE__.__reply(4, true, true);");
  // An ordered_json keeps "state" before "message"; plain json sorts its keys and would swap them.
  EXPECT_EQ(
      event_script("status", nlohmann::ordered_json::parse(R"({"state":"idle","message":"x"})")),
      R"(window.__ORLUNE__.__event("status", {"state":"idle","message":"x"});)");
}

// A bridge over the fake shell whose deliveries are collected for the test to wait on.
using AppDispatch =
    std::function<std::optional<CommandResult>(const AppHandle&, std::string_view, const json&)>;

// Members are built in the order they are declared, so `fake`, `app` and `listeners` must stay
// above `bridge`, which is built from them.
struct BridgeFixture {
  test::FakeShell fake;
  AppHandle app = fake.handle();
  std::shared_ptr<EventListeners> listeners = std::make_shared<EventListeners>();
  PageBridge bridge;
  std::mutex mutex;
  std::condition_variable delivered;
  std::vector<std::string> scripts;

  // A test can pass its own dispatcher in place of the real command table. The closure copies both
  // the handle and the dispatcher, so it does not depend on the constructor's parameter after
  // construction.
  explicit BridgeFixture(AppDispatch dispatch = dispatch_command)
      : bridge{
            .main = app.main,
            .dispatch = [app = app, dispatch](
                            std::string_view name,
                            const json& args) { return dispatch(app, name, args); },
            .operations = builtin_operations(app_manifest(), listeners, app),
            .permissions = app_manifest().permissions,
            .window = "main",
            .commands = *start_command_thread(),
        } {}

  // A json object cannot hold the same key twice, so a test that needs such a message writes the
  // text itself and uses send_text.
  void send(const json& message) { send_text(message.dump()); }
  void send_text(std::string_view message) {
    // The callback may run on the calling thread or on the command thread, hence the lock around
    // `scripts`.
    handle_page_message(bridge, message, [this](std::string script) {
      std::lock_guard lock(mutex);
      scripts.push_back(std::move(script));
      delivered.notify_all();
    });
  }

  // The scripts delivered once `enough` holds of them (or the wait gave up).
  template <typename Enough>
  std::vector<std::string> wait_until(Enough enough) {
    // The predicate runs with the mutex held and is checked before the first wait, so replies that
    // came earlier are not missed. After the time limit the result is a copy of whatever arrived,
    // so callers check its size before they index it.
    std::unique_lock lock(mutex);
    delivered.wait_for(lock, test::kHangLimit, [&] { return enough(scripts); });
    return scripts;
  }
  // Can return more than `count` scripts if further replies are already in.
  std::vector<std::string> wait_for(std::size_t count) {
    return wait_until([count](const auto& so_far) { return so_far.size() >= count; });
  }
};

json call(int id, const char* kind, const char* name, json args = json::object()) {
  return {{"id", id}, {"kind", kind}, {"name", name}, {"args", std::move(args)}};
}

TEST(PageBridge, CommandsRunOneAtATimeInArrivalOrderOffTheCallingThread) {
  std::mutex mutex;
  std::vector<std::string> order;
  int running = 0, overlap = 0;
  auto caller = std::this_thread::get_id();
  bool off_thread = true;
  // This dispatcher detects parallel calls: `running` goes up on entry and down at the end, so a
  // call that starts before the previous one has finished finds it above 1 and adds to `overlap`.
  BridgeFixture f(
      [&](const AppHandle&, std::string_view name, const json&) -> std::optional<CommandResult> {
        {
          // The lock ends with this block, before the sleep. Held any longer, it would itself keep
          // the calls apart and hide an overlap.
          std::lock_guard lock(mutex);
          if (++running > 1) ++overlap;
          if (std::this_thread::get_id() == caller) off_thread = false;
        }
        // Gives the "fast" call 50 ms to overtake the first one if calls did not wait for each
        // other.
        if (name == "slow") std::this_thread::sleep_for(50ms);
        std::lock_guard lock(mutex);
        order.emplace_back(name);
        --running;
        return CommandResult(ReplyValue(std::string(name)));
      });
  f.send(call(1, "invoke", "slow"));
  f.send(call(2, "invoke", "fast"));
  f.send(call(3, "invoke", "slow"));
  auto scripts = f.wait_for(3);
  ASSERT_EQ(scripts.size(), 3u);
  // With three replies in, the dispatcher has returned from all three calls, so its records can be
  // read without the lock.
  EXPECT_EQ(order, (std::vector<std::string>{"slow", "fast", "slow"}));
  EXPECT_EQ(overlap, 0);
  EXPECT_TRUE(off_thread);
  EXPECT_EQ(scripts[0], R"(window.__ORLUNE__.__reply(1, true, "slow");)");
  EXPECT_EQ(scripts[1], R"(window.__ORLUNE__.__reply(2, true, "fast");)");
}

// Runs against the real command table. Names are matched with their case, and an unknown one still
// gets an error reply, so the page is not left waiting.
TEST(PageBridge, CommandTableAnswers) {
  BridgeFixture f;
  f.app.state->recording->store(true);
  f.send(call(1, "invoke", "is_recording"));
  f.send(call(2, "invoke", "IS_RECORDING"));
  f.send(call(3, "invoke", "app.version"));  // shell operations are not commands
  auto scripts = f.wait_for(3);
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], "window.__ORLUNE__.__reply(1, true, true);");
  EXPECT_EQ(scripts[1],
            R"(window.__ORLUNE__.__reply(2, false, "Command IS_RECORDING not found");)");
  EXPECT_EQ(scripts[2], R"(window.__ORLUNE__.__reply(3, false, "Command app.version not found");)");
}

// Three refusals are told apart here. An operation may not be allowed on the window at all, an
// allowed one may still refuse its argument, as open_url does with a file address, and a granted
// one without a provider answers that it is not available.
TEST(PageBridge, ShellOperationsAreCheckedAndAnswered) {
  BridgeFixture f;
  f.send(call(1, "plugin", "app.version"));
  f.send(call(2, "plugin", "process.exit"));
  f.send(call(3, "plugin", "opener.open_url", {{"url", "https://example.com/pay"}}));
  f.send(call(4, "plugin", "opener.open_url", {{"url", "file:///etc/passwd"}}));
  f.send(call(5, "plugin", "opener.open_path", {{"path", "/tmp"}}));
  f.send(call(6, "plugin", "updater.check"));  // granted, provided by the updater when present
  f.send(call(7, "plugin", "process.restart"));
  auto scripts = f.wait_for(7);
  ASSERT_EQ(scripts.size(), 7u);
  // ORLUNE_VERSION is a string literal, which the compiler joins with its two neighbours.
  EXPECT_EQ(scripts[0], "window.__ORLUNE__.__reply(1, true, \"" ORLUNE_VERSION "\");");
  EXPECT_EQ(scripts[1],
            R"(window.__ORLUNE__.__reply(2, false, "process.exit not allowed on window `main`");)");
  // An operation with nothing to return answers null.
  EXPECT_EQ(scripts[2], "window.__ORLUNE__.__reply(3, true, null);");
  EXPECT_TRUE(
      scripts[3].starts_with("window.__ORLUNE__.__reply(4, false, \"opener.open_url not allowed"));
  EXPECT_TRUE(
      scripts[4].starts_with("window.__ORLUNE__.__reply(5, false, \"opener.open_path not allowed"));
  EXPECT_EQ(scripts[5],
            R"(window.__ORLUNE__.__reply(6, false, "updater.check is not available");)");
  std::lock_guard lock(f.fake.mutex);
  // The refused calls must also have had no effect: only the https address was opened, and no exit
  // was requested.
  EXPECT_EQ(f.fake.opened_urls, std::vector<std::string>{"https://example.com/pay"});
  EXPECT_EQ(f.fake.restarts, 1);
  EXPECT_FALSE(f.fake.exit_status);
}

// Ids count up from 1, and listening twice to one event gives two separate listeners that have to
// be removed one by one.
TEST(PageBridge, EventListenersFollowListenAndUnlisten) {
  BridgeFixture f;
  f.send(call(1, "plugin", "event.listen", {{"event", "status"}}));
  f.send(call(2, "plugin", "event.listen", {{"event", "status"}}));
  f.send(call(3, "plugin", "event.listen", json::object()));
  auto scripts = f.wait_for(3);
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], "window.__ORLUNE__.__reply(1, true, 1);");
  EXPECT_EQ(scripts[1], "window.__ORLUNE__.__reply(2, true, 2);");
  EXPECT_EQ(scripts[2],
            "window.__ORLUNE__.__reply(3, false, \"invalid args `event` for command "
            "`event.listen`: command event.listen missing required key event\");");
  EXPECT_EQ(f.listeners->by_event.at("status"), (std::set<std::int64_t>{1, 2}));

  f.send(call(4, "plugin", "event.unlisten", {{"event", "status"}, {"id", 1}}));
  f.send(call(5, "plugin", "event.unlisten", {{"event", "status"}, {"id", 2}}));
  // The id is text here and is not converted to a number, so the call fails on its type.
  f.send(call(6, "plugin", "event.unlisten", {{"event", "status"}, {"id", "2"}}));
  scripts = f.wait_for(6);
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_EQ(scripts[4], "window.__ORLUNE__.__reply(5, true, null);");
  EXPECT_TRUE(scripts[5].starts_with("window.__ORLUNE__.__reply(6, false, \"invalid args `id`"));
  // Removing the last id removes the event's whole entry, not just the id from its set.
  EXPECT_FALSE(f.listeners->by_event.contains("status"));
}

// The well-formed call sent last is a sentinel. Every answer is posted to the main thread, which
// the fake runs at once: an answer to a malformed message would be delivered while that message
// is handled, or from the command thread, which runs calls one at a time in arrival order (see
// above). Either way it would be delivered before the sentinel's reply.
TEST(PageBridge, MalformedMessagesGetNoAnswer) {
  BridgeFixture f;
  f.send(json("just a string"));
  f.send(json{{"kind", "invoke"}, {"name", "is_recording"}});
  f.send(call(9, "invoke", "is_recording"));
  const std::string sentinel_reply = "window.__ORLUNE__.__reply(9, true, false);";
  // Waits for the sentinel itself and not for one script, since an unwanted answer would already
  // satisfy a count of one. Its value is false because this fixture never sets the recording flag.
  auto scripts = f.wait_until([&](const auto& so_far) {
    return std::ranges::find(so_far, sentinel_reply) != so_far.end();
  });
  EXPECT_EQ(scripts, std::vector<std::string>{sentinel_reply});
}

TEST(PageBridge, AnArgumentGivenTwiceIsRefusedBeforeAnythingRuns) {
  BridgeFixture f;
  // A parsed object would keep one of the two values and save settings the page never meant.
  const std::string settings =
      R"({"hotkey":"F9","cancelHotkey":"F8","language":"auto","autoPaste":true,)"
      R"("apiBaseUrl":"https://a.example","initialPrompt":"","hotkey":"F2"})";
  // Here the repeated field lies inside the argument, so the error names `settings` as the
  // argument and `hotkey` as the field.
  f.send_text(R"({"id":1,"kind":"invoke","name":"set_settings","args":{"settings":)" + settings +
              "}}");
  // Here the argument itself is repeated, so both places in the error name `url`.
  f.send_text(R"({"id":2,"kind":"plugin","name":"opener.open_url","args":{"url":"https://a/",)"
              R"("url":"https://b/"}})");
  auto scripts = f.wait_for(2);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0],
            "window.__ORLUNE__.__reply(1, false, \"invalid args `settings` for command "
            "`set_settings`: duplicate field `hotkey`\");");
  EXPECT_EQ(scripts[1],
            "window.__ORLUNE__.__reply(2, false, \"invalid args `url` for command "
            "`opener.open_url`: duplicate field `url`\");");
  // Opening the settings store would have added it to the registry, so its absence shows that the
  // command did not get that far.
  EXPECT_FALSE(f.fake.stores->stores.contains("settings.json")) << "the settings were touched";
  EXPECT_TRUE(f.fake.opened_urls.empty());
}

}  // namespace
}  // namespace orlune::page
