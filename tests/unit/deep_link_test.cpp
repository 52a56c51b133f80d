/*
 * Checks how sign-in links are parsed, filtered by scheme and acted on. A link passes from the
 * wired service or a direct handle_deep_link call through param_from_deep_link to the sign-in
 * gate, which either lets the token be stored or holds it for the user to confirm. The fixture
 * swaps the gate's clock for one the test moves by hand and reads the outcome from the fake
 * shell's credentials, events, window calls and timers. Whether open_login ran before the link,
 * and how long before, decides the result, so the order of calls in each test matters.
 */
#include "app/deep_link.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "support/fake_shell.h"

namespace orlune::app {
namespace {

// An expected value of nullopt means the parameter is absent or has no "=", while "" means it is
// present with nothing after the "=". handle_deep_link relies on that difference when a token is
// empty.
struct ParamCase {
  const char* url;
  const char* name;
  std::optional<std::string> expected;
};

TEST(ParamFromDeepLink, FindsAndDecodesTheFirstMatchingPiece) {
  // Bad UTF-8 is replaced per broken sequence, not per link. E1 BB is a valid start cut short, so
  // it becomes one U+FFFD; in ED A0 80 the A0 may not follow ED, so the three bytes are replaced
  // one by one. In "%%41" the first percent sign has no two hex digits after it and stays, then
  // %41 decodes to A. The last row passes a length because a plain literal would end at its NUL.
  const ParamCase cases[] = {
      {"orlune://auth?token=abc%2B1%20x", "token", "abc+1 x"},
      {"orlune://auth?token=a+b", "token", "a+b"},  // a plus sign stays a plus sign
      {"orlune://auth?xtoken=no&token=yes", "token", "yes"},
      {"orlune://auth?token=first&token=second", "token", "first"},
      {"orlune://auth?token=abc#frag&x", "token", "abc#frag"},  // "#" is not special
      {"orlune://auth?Token=abc", "token", std::nullopt},       // case-sensitive
      {"orlune://auth?token", "token", std::nullopt},           // no "="
      {"orlune://auth?tokens=1", "token", std::nullopt},
      {"orlune://auth?token=", "token", ""},
      {"orlune://auth", "token", std::nullopt},
      {"orlune://auth#?token=x", "token", "x"},         // the first "?" wherever it stands
      {"orlune://a?b?token=1", "token", std::nullopt},  // the query is "b?token=1", one piece
      {"orlune://auth?x=1&&token=2", "token", "2"},
      {"orlune://auth?error=access_denied", "error", "access_denied"},
      {"orlune://auth?error=%41", "error", "A"},
      {"orlune://auth?error=50%4", "error", "50%4"},  // one digit at the end stays
      {"orlune://auth?error=%G1x", "error", "%G1x"},  // not hexadecimal stays
      {"orlune://auth?error=%%41", "error", "%A"},
      {"orlune://auth?error=%e1%BB%87", "error", "\xE1\xBB\x87"},  // U+1EC7
      {"orlune://auth?error=%FF", "error", "\xEF\xBF\xBD"},
      {"orlune://auth?error=%E1%BBx", "error", "\xEF\xBF\xBDx"},            // truncated: one U+FFFD
      {"orlune://auth?error=%C0%80", "error", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"orlune://auth?error=%ED%A0%80", "error",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"orlune://auth?error=%F0%9F%98%80", "error", "\xF0\x9F\x98\x80"},
      {"orlune://auth?error=a%00b", "error", std::string("a\0b", 3)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(param_from_deep_link(c.url, c.name), c.expected) << c.url << " " << c.name;
}

class HandleDeepLink : public ::testing::Test {
 protected:
  using Events = std::vector<std::pair<std::string, std::string>>;

  // Declared before app, which is initialised from it; members are built in the order they are
  // declared.
  test::FakeShell shell;
  AppHandle app = shell.handle();
  // Test time starts an hour after the clock's epoch and moves only through pass(), so no test
  // waits in real time.
  BootClock::time_point clock = BootClock::time_point{} + std::chrono::hours(1);
  const std::vector<std::string> shown{"show:main", "focus:main"};
  // Event payloads are JSON text, so "null" here is the serialised null and a string payload
  // carries its own quotes.
  const std::pair<std::string, std::string> ended{"auth-ended", "null"};

  void SetUp() override {
    // The lambda reads the member on each call, so a later change to clock is what the gate sees
    // next.
    app.state->sign_in->now = [this] { return clock; };
  }

  // Time goes by; the UI thread runs what was due meanwhile.
  void pass(BootClock::duration time) {
    // The clock moves before the timers run, so a callback that asks the gate for the time already
    // gets the new one.
    clock += time;
    shell.run_timers_due(clock);
  }

  // What the page's sign-in button does.
  void open_login() {
    auto reply = dispatch_command(app, "open_login", nlohmann::json::object());
    // The outer value tells whether a command of that name exists, the inner one whether it
    // succeeded. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(reply && *reply) << (reply && !*reply ? reply->error() : "no command");
  }
  page::CommandResult command(std::string_view name,
                              nlohmann::json args = nlohmann::json::object()) {
    // Unlike open_login, this hands the command's own failure back to the test, so error texts can
    // be compared. Only an unknown command name fails here.
    auto reply = dispatch_command(app, name, args);
    EXPECT_TRUE(reply) << name;
    return reply ? *reply : std::unexpected("no command");
  }
};

TEST_F(HandleDeepLink, StoresTheTokenThatAnswersASignInAnnouncesItAndShowsTheWindow) {
  open_login();
  // %2B and %20 decode to a plus sign and a space before the token is stored, and the event
  // carries the same decoded text.
  handle_deep_link(app, {"orlune://auth?token=abc%2B1%20x"});
  EXPECT_EQ(shell.credentials.at("session_token"), "abc+1 x");
  EXPECT_EQ(shell.events, (Events{{"auth", R"("abc+1 x")"}, ended}));
  EXPECT_EQ(shell.window_calls, shown);
}

TEST_F(HandleDeepLink, OnlyTheFirstTokenWithinTenMinutesOfOpenLoginIsTakenWithoutAsking) {
  using std::chrono::minutes, std::chrono::seconds;
  struct Case {
    const char* what;
    std::optional<BootClock::duration> login_before;  // none: never started
    // Tokens sent before the one under test; the first of them uses up the open sign-in.
    int earlier_tokens;
    bool taken;
  };
  const Case cases[] = {
      {"at once", seconds(0), 0, true},
      {"after ten minutes exactly", minutes(10), 0, true},
      {"a second later", minutes(10) + seconds(1), 0, false},
      {"with no sign-in started", std::nullopt, 0, false},
      {"after the sign-in was answered", seconds(5), 1, false},
  };
  for (const auto& c : cases) {
    // Each row gets its own shell and gate, because a stored token or an answered sign-in would
    // change the next row's result.
    test::FakeShell fresh;
    AppHandle handle = fresh.handle();
    auto now = BootClock::time_point{} + std::chrono::hours(1);
    handle.state->sign_in->now = [&] { return now; };
    if (c.login_before) {
      // The clock is turned back for open_login and then forward again, so the link always arrives
      // at the one-hour mark. For ten minutes the sign-in starts at 0:50 and the link comes at
      // 1:00. No timers are run here, so the refusal at ten minutes and one second has to come
      // from the gate comparing times, not from the window's timer.
      now -= *c.login_before;
      ASSERT_TRUE(*dispatch_command(handle, "open_login", nlohmann::json::object()));
      now += *c.login_before;
    }
    for (int i = 0; i < c.earlier_tokens; ++i) handle_deep_link(handle, {"orlune://a?token=first"});
    handle_deep_link(handle, {"orlune://auth?token=t"});
    // Compared with "t" because in the last row "first" is already stored; the mere presence of a
    // token would count that row as taken.
    EXPECT_EQ(
        fresh.credentials.contains("session_token") && fresh.credentials.at("session_token") == "t",
        c.taken)
        << c.what;
    EXPECT_EQ(fresh.events_named("auth-confirm").empty(), c.taken) << c.what;
    // A token that is not taken is held, not lost, so holding() is the exact opposite of taken.
    EXPECT_EQ(handle.state->sign_in->holding(), !c.taken) << c.what;
  }
}

TEST_F(HandleDeepLink, AnUnrequestedTokenWaitsForTheUsersWordUnstored) {
  shell.credentials["session_token"] = "mine";
  handle_deep_link(app, {"orlune://auth?token=theirs"});
  EXPECT_EQ(shell.credentials.at("session_token"), "mine");
  EXPECT_EQ(shell.events, (Events{{"auth-confirm", "null"}}));
  EXPECT_EQ(shell.window_calls, shown);
  EXPECT_EQ(command("pending_sign_in"), nlohmann::ordered_json(true));

  // Declined: dropped, nothing stored or announced.
  EXPECT_EQ(command("confirm_sign_in", {{"accept", false}}), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(shell.credentials.at("session_token"), "mine");
  EXPECT_EQ(shell.events, (Events{{"auth-confirm", "null"}, ended}));
  EXPECT_EQ(command("pending_sign_in"), nlohmann::ordered_json(false));
  // Declining drops the held token, so a later yes finds nothing to store and fails instead of
  // reviving it.
  EXPECT_EQ(command("confirm_sign_in", {{"accept", true}}),
            std::unexpected(std::string("no sign-in link awaits confirmation")));

  // Accepted: the newest held token is stored and announced as a sign-in would be.
  handle_deep_link(app, {"orlune://auth?token=older", "orlune://auth?token=newer"});
  // Both links were unrequested, and the second replaced the first in the one place where a token
  // is held; "older" can no longer be accepted.
  EXPECT_EQ(command("confirm_sign_in", {{"accept", true}}), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(shell.credentials.at("session_token"), "newer");
  // Two events from the declined link, one auth-confirm for each of the two new links, then auth
  // and auth-ended.
  EXPECT_EQ(shell.events.size(), 6u);
  EXPECT_EQ(Events(shell.events.end() - 2, shell.events.end()),
            (Events{{"auth", R"("newer")"}, ended}));
  EXPECT_EQ(command("pending_sign_in"), nlohmann::ordered_json(false));
}

TEST_F(HandleDeepLink, ConfirmingFailsWithTheStoresErrorOrABadAnswer) {
  handle_deep_link(app, {"orlune://auth?token=t"});
  // A malformed answer is rejected before the held token is touched. That is why the later call
  // with a proper boolean still gets as far as the credential store.
  EXPECT_EQ(command("confirm_sign_in", {{"accept", "yes"}}),
            std::unexpected(std::string("invalid args `accept` for command `confirm_sign_in`: "
                                        "type must be boolean, but is string")));
  EXPECT_EQ(command("confirm_sign_in"),
            std::unexpected(std::string("invalid args `accept` for command `confirm_sign_in`: "
                                        "command confirm_sign_in missing required key accept")));
  shell.credential_error = "no Secret Service";
  EXPECT_EQ(command("confirm_sign_in", {{"accept", true}}),
            std::unexpected(std::string("no Secret Service")));
  // The rejected answers add no event. The failed store ends the wait without an "auth", so the
  // page stops waiting but is not told of a sign-in.
  EXPECT_EQ(shell.events, (Events{{"auth-confirm", "null"}, ended}));
}

TEST_F(HandleDeepLink, AnErrorIsAnnouncedOnlyWhileASignInAwaitsItsAnswer) {
  handle_deep_link(app, {"orlune://auth?error=access_denied"});
  // With no sign-in open, an error link neither raises an event nor brings the window forward, so
  // a stray link cannot interrupt the user.
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(shell.window_calls.empty());

  open_login();
  handle_deep_link(app, {"orlune://auth?error=access_denied", "orlune://auth?token=t"});
  EXPECT_TRUE(shell.credentials.contains("session_token"));  // an error does not end the wait
  // The links of one call are handled in order, and each ends with its own auth-ended and its own
  // show and focus of the window.
  EXPECT_EQ(shell.events,
            (Events{{"auth-error", R"("access_denied")"}, ended, {"auth", R"("t")"}, ended}));
  EXPECT_EQ(shell.window_calls,
            (std::vector<std::string>{"show:main", "focus:main", "show:main", "focus:main"}));
}

TEST_F(HandleDeepLink, TheWaitEndsWhenTheWindowPassesAndAfterALateLinkIsAnswered) {
  open_login();
  // Stops one second short of the window to show that nothing is announced early; the next second
  // reaches the end exactly.
  pass(kSignInWindow - std::chrono::seconds(1));
  EXPECT_TRUE(shell.events.empty());
  pass(std::chrono::seconds(1));
  EXPECT_EQ(shell.events, Events{ended});

  // Nobody waits for a late error; a late token is held, and declining it ends that wait too.
  handle_deep_link(app, {"orlune://auth?error=access_denied"});
  EXPECT_EQ(shell.events, Events{ended});
  handle_deep_link(app, {"orlune://auth?token=late"});
  EXPECT_EQ(command("confirm_sign_in", {{"accept", false}}), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(shell.events, (Events{ended, {"auth-confirm", "null"}, ended}));
  EXPECT_FALSE(shell.credentials.contains("session_token"));
  // The window's timer is gone once it has run, and the late link that was held and declined
  // leaves none behind.
  EXPECT_TRUE(shell.timers.empty());
}

TEST_F(HandleDeepLink, TheWindowIsCountedOnTheClockThatKeepsGoingInSuspend) {
  // A fresh gate is needed because SetUp has already replaced the clock of the one in app.state.
  SignInGate gate;
  // std::function::target gives a pointer only when the stored callable has exactly this type.
  // Wrapping BootClock::now in a lambda would therefore fail the next assertion, even if it
  // returned the same time.
  auto* clock_read = gate.now.target<decltype(&BootClock::now)>();
  ASSERT_TRUE(clock_read);
  EXPECT_EQ(*clock_read, &BootClock::now);

  open_login();
  ASSERT_EQ(shell.timers.size(), 1u);
  // The deadline is an absolute time on the gate's clock, not a delay, which is what lets
  // run_timers_due compare it with clock.
  EXPECT_EQ(shell.timers[0].first, clock + kSignInWindow);
}

TEST_F(HandleDeepLink, ALaterSignInOutlivesTheWindowOfTheOneItReplaced) {
  open_login();
  pass(std::chrono::minutes(5));
  // The windows run from 0 to 10 minutes and from 5 to 15. The token arrives at 10, when the first
  // is over but the second sign-in is only 5 minutes old, so it is taken without asking.
  open_login();
  pass(std::chrono::minutes(5));  // the first window's end
  EXPECT_TRUE(shell.events.empty());
  handle_deep_link(app, {"orlune://auth?token=t"});
  EXPECT_EQ(shell.credentials.at("session_token"), "t");
  pass(std::chrono::minutes(5));  // answered: its window's end says nothing more
  EXPECT_EQ(shell.events, (Events{{"auth", R"("t")"}, ended}));
}

TEST_F(HandleDeepLink, ABrowserThatCannotBeOpenedLeavesTheWindowAsItWas) {
  // With no sign-in before: none opens, so a token still needs the user's word.
  shell.opener_error = "no browser";
  EXPECT_EQ(command("open_login"), std::unexpected(std::string("no browser")));
  // A failed open_login must leave no timer, or an auth-ended would later arrive for a sign-in
  // that never began.
  EXPECT_TRUE(shell.timers.empty());
  handle_deep_link(app, {"orlune://auth?token=first"});
  EXPECT_EQ(shell.events, (Events{{"auth-confirm", "null"}}));
  EXPECT_FALSE(shell.credentials.contains("session_token"));

  // With one open: it stays open, and its window still ends.
  shell.opener_error.reset();
  open_login();
  shell.opener_error = "no browser";
  pass(std::chrono::minutes(9));
  // The failed second attempt comes at 9 minutes and must not restart the window: auth-ended still
  // arrives at 10, not at 19.
  EXPECT_FALSE(command("open_login"));
  pass(std::chrono::minutes(1));
  EXPECT_EQ(shell.events, (Events{{"auth-confirm", "null"}, ended}));
}

TEST_F(HandleDeepLink, AnEmptyTokenWinsOverAnError) {
  open_login();
  // The token parameter is present though empty, so it is stored as "" and the error is never
  // announced. Testing the token for emptiness instead of absence would change this.
  handle_deep_link(app, {"orlune://auth?token=&error=auth_failed"});
  EXPECT_EQ(shell.credentials.at("session_token"), "");
  EXPECT_EQ(shell.events, (Events{{"auth", R"("")"}, ended}));
}

TEST_F(HandleDeepLink, IgnoresLinksWithoutEitherParameter) {
  open_login();
  // Covers no query at all, names that merely begin with the right ones, and an empty query. The
  // sign-in stays open, as no auth-ended is seen.
  handle_deep_link(app, {"orlune://auth", "orlune://auth?tokens=1&errors=2", "orlune://auth?"});
  EXPECT_TRUE(shell.credentials.empty());
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(shell.window_calls.empty());
}

TEST_F(HandleDeepLink, ATokenThatCannotBeStoredIsNotAnnouncedButEndsTheWait) {
  open_login();
  // Set after open_login so that only storing the token fails.
  shell.credential_error = "no Secret Service";
  handle_deep_link(app, {"orlune://auth?token=abc"});
  EXPECT_EQ(shell.events, Events{ended});
  EXPECT_TRUE(shell.window_calls.empty());
}

TEST_F(HandleDeepLink, PayloadsAreEscapedAsJsonStrings) {
  open_login();
  // The parameter decodes to a quote, a backslash, a newline and U+FFFD for the invalid byte. In
  // the payload the first three are escaped again for JSON, while U+FFFD stays as raw UTF-8.
  handle_deep_link(app, {"orlune://auth?error=%22%5C%0A%FF"});
  // Asserted before indexing, since events[0] on an empty vector would be undefined behaviour.
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0].second, "\"\\\"\\\\\\n\xEF\xBF\xBD\"");
}

TEST(SchemeLinks, KeepsOnlyLinksOnTheApplicationSchemeNormalised) {
  std::vector<std::string> args{"--verbose",
                                "orlune://auth?token=a b",
                                "https://example.com/",
                                "Orlune:x",
                                "orlunex://y",
                                "not a url",
                                ""};
  // Normalising lowers the scheme's case and encodes the space, so "Orlune:x" is kept as
  // "orlune:x". "orlunex" shares only a prefix with the scheme and is dropped.
  EXPECT_EQ(scheme_links(args),
            (std::vector<std::string>{"orlune://auth?token=a%20b", "orlune:x"}));
  EXPECT_EQ(scheme_links({}), std::vector<std::string>{});
}

// A deep-link service whose answers the test sets and whose listener the test calls.
struct ScriptedLinks final : shell::DeepLinkService {
  // Left unset, these two stand for a successful registration and a launch without arguments.
  Status registration;
  Result<std::vector<std::string>> launched;
  std::function<void(const std::vector<std::string>&)> listener;

  // Answers before returning, so whatever wire_deep_links does with the status has happened by the
  // time it returns.
  void register_all(std::function<void(Status)> done) override { done(registration); }
  void listen(std::function<void(const std::vector<std::string>&)> handler) override {
    listener = std::move(handler);
  }
  Result<std::vector<std::string>> launch_arguments() override { return launched; }
};

class WireDeepLinks : public HandleDeepLink {
 protected:
  ScriptedLinks service;
};

// The service hands over launches' arguments as given; only the links on the scheme among
// them count.
TEST_F(WireDeepLinks, HandlesTheLaunchsLinksOnceAndLaterLinksAsTheyArrive) {
  // A launch link answers no sign-in of this process: it waits for the user's word.
  service.launched = std::vector<std::string>{"--automation", "https://example.com/?token=web",
                                              "ORLUNE://auth?token=launch x", "not a url"};
  // The upper-case scheme is recognised, and the space in the token is encoded by normalising and
  // decoded again by the parser, giving "launch x". The web link also has a token parameter but is
  // dropped for its scheme.
  wire_deep_links(app, service);
  EXPECT_FALSE(shell.credentials.contains("session_token"));
  EXPECT_EQ(command("pending_sign_in"), nlohmann::ordered_json(true));
  ASSERT_TRUE(service.listener);

  open_login();
  service.listener({"--show-window", "orlune://auth?error=access_denied", "garbage",
                    "orlune://auth?token=later"});
  service.listener({"https://example.com/?token=web"});
  service.listener({"--show-window"});
  EXPECT_EQ(shell.credentials.at("session_token"), "later");
  // The token held since launch survives both the sign-in opened afterwards and the answer to it.
  // Accepting it now overwrites "later", because the user's word comes last.
  EXPECT_EQ(command("confirm_sign_in", {{"accept", true}}), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(shell.credentials.at("session_token"), "launch x");
  Events expected{{"auth-confirm", "null"},
                  {"auth-error", R"("access_denied")"},
                  ended,
                  {"auth", R"("later")"},
                  ended,
                  {"auth", R"("launch x")"},
                  ended};
  EXPECT_EQ(shell.events, expected);
}

TEST_F(WireDeepLinks, ARegistrationFailureIsReportedAndStartUpGoesOn) {
  service.registration = std::unexpected("xdg-mime: not found");
  service.launched = std::unexpected("no command line");
  ::testing::internal::CaptureStderr();
  wire_deep_links(app, service);
  // The whole output is compared, so the failing launch_arguments must add no line of its own.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "deep-link register_all failed: xdg-mime: not found\n");
  // Listening starts in spite of both failures; links that arrive later can still be handled.
  EXPECT_TRUE(service.listener);
  EXPECT_TRUE(shell.events.empty());
}

}  // namespace
}  // namespace orlune::app
