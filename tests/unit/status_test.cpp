/*
 * Follows a dictation state from emit_status to its two receivers, the tray icon and the page. The
 * tray gets a coloured disc and a tooltip and must be touched on the UI thread, so a call from
 * elsewhere posts that part; the page gets a JSON event at once. The newest payload is also kept
 * for a page that asks later, and the state decides whether the page is still needed. Wrappers and
 * a queuing main thread take the place of parts of the fake shell to make order and threading
 * visible.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/status.h"
#include "support/fake_shell.h"
#include "tray/tray.h"

namespace orlune::app {
namespace {

using test::FakeShell;

// Samples row 16, column 16. In a 32-pixel-wide image that is byte (16 * 32 + 16) * 4 = 2112, well
// inside the disc, so it carries the status colour and not the transparent background. Alpha is
// left out of the result.
tray::Rgb centre_colour(const shell::RgbaImage& image) {
  const auto* p = &image.rgba[(16 * image.width + 16) * 4];
  return {p[0], p[1], p[2]};
}

TEST(StatusPayload, IsExactlyStateThenMessage) {
  struct Case {
    DictationState state;
    std::string message;
    std::string json;
  };
  // The texts are compared byte for byte, so member order and escaping both count. In the last
  // case the lone byte FF is not valid UTF-8 and must come out as the replacement character, EF BF
  // BD; a strict dump would throw instead.
  const Case cases[] = {
      {DictationState::Idle, "Idle \xE2\x80\x94 press the hotkey to record",
       R"({"state":"idle","message":"Idle )"
       "\xE2\x80\x94"
       R"( press the hotkey to record"})"},
      // Vietnamese stays as UTF-8; quotes, backslashes and control characters are escaped.
      {DictationState::Idle, "\xC4\x90\xC3\xA3 h\xE1\xBB\xA7y ghi \xC3\xA2m",
       "{\"state\":\"idle\",\"message\":\"\xC4\x90\xC3\xA3 h\xE1\xBB\xA7y ghi \xC3\xA2m\"}"},
      {DictationState::Error, "Error: \"bad\"\\\n",
       R"({"state":"error","message":"Error: \"bad\"\\\n"})"},
      {DictationState::Listening, "", R"({"state":"listening","message":""})"},
      {DictationState::Transcribing, "x", R"({"state":"transcribing","message":"x"})"},
      // A broken byte in an error text must not drop the event.
      {DictationState::Error, "Error: \xFF",
       "{\"state\":\"error\",\"message\":\"Error: \xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_payload(c.state, c.message).dump(), c.json);
}

class EmitStatus : public ::testing::Test {
 protected:
  // The icon has to exist before a test body runs: icon() looks it up with at(), which throws if
  // the id is absent.
  void SetUp() override { ASSERT_TRUE(tray::create(app)); }
  const FakeShell::TrayIcon& icon() { return shell.trays.at("orlune-tray"); }

  FakeShell shell;
  // Must stay below `shell`, because members are initialised in declaration order and this one is
  // made from it.
  AppHandle app = shell.handle();
};

TEST_F(EmitStatus, DrivesTheTrayAndTellsThePage) {
  struct Case {
    DictationState state;
    tray::Rgb rgb;
    std::string tooltip;
  };
  // Listening and Transcribing share amber, so without a different colour set in between, the
  // Transcribing case would pass on the icon left by the case before it.
  const tray::Rgb green{60, 180, 75}, amber{235, 180, 40}, red{220, 50, 50};
  const Case cases[] = {
      {DictationState::Listening, amber, "Orlune \xE2\x80\x94 listening\xE2\x80\xA6"},
      {DictationState::Transcribing, amber, "Orlune \xE2\x80\x94 transcribing\xE2\x80\xA6"},
      {DictationState::Error, red, "Orlune \xE2\x80\x94 error"},
      {DictationState::Idle, green, "Orlune \xE2\x80\x94 idle (press the hotkey to record)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(state_name(c.state));
    // So that each case changes the icon.
    emit_status(app, c.rgb == red ? DictationState::Listening : DictationState::Error, "");
    emit_status(app, c.state, "message");
    EXPECT_EQ(centre_colour(icon().spec.icon), c.rgb);
    EXPECT_EQ(icon().spec.tooltip, c.tooltip);
    ASSERT_FALSE(shell.events.empty());
    // The event is compared as dumped text, so it must match the payload's member order too.
    EXPECT_EQ(shell.events.back(), (std::pair<std::string, std::string>{
                                       "status", status_payload(c.state, "message").dump()}));
  }
}

// Records the order in which the tray and the page are asked, then passes each request on.
struct OrderLog {
  std::vector<std::string> order;
};
struct LoggingTray final : shell::TrayHost {
  LoggingTray(Ref<shell::TrayHost> wrapped, OrderLog& order)
      : inner(std::move(wrapped)), log(order) {}
  Status create(shell::TrayIconSpec spec) override { return inner->create(std::move(spec)); }
  Status set_icon(std::string_view id, const shell::RgbaImage& image) override {
    // The request is noted before it is passed on, so the order is kept even if the inner host
    // returns an error.
    log.order.push_back("icon");
    return inner->set_icon(id, image);
  }
  Status set_tooltip(std::string_view id, std::string_view text) override {
    log.order.push_back("tooltip");
    return inner->set_tooltip(id, text);
  }
  Status set_menu_item_visible(std::string_view id, std::string_view item, bool on) override {
    return inner->set_menu_item_visible(id, item, on);
  }
  Ref<shell::TrayHost> inner;
  // Held by reference, so the log must outlive any request made through this wrapper. The same
  // goes for LoggingEvents.
  OrderLog& log;
};
struct LoggingEvents final : shell::Events {
  LoggingEvents(Ref<shell::Events> wrapped, OrderLog& order)
      : inner(std::move(wrapped)), log(order) {}
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    log.order.push_back("event");
    inner->emit(name, std::move(payload));
  }
  Ref<shell::Events> inner;
  OrderLog& log;
};

TEST_F(EmitStatus, AsksTheTrayBeforeTellingThePage) {
  OrderLog log;
  // Each wrapper takes over the host it replaces, so the icon created in SetUp stays reachable
  // behind it and the requests still succeed.
  app.tray = make_ref<LoggingTray>(app.tray, log);
  app.events = make_ref<LoggingEvents>(app.events, log);
  emit_status(app, DictationState::Listening, "Recording\xE2\x80\xA6 press the hotkey to stop");
  EXPECT_EQ(log.order, (std::vector<std::string>{"icon", "tooltip", "event"}));
}

// A UI thread seen from another thread: posted work waits until the test runs it, or never
// runs at all when the loop is gone.
struct QueuingMainThread final : shell::MainThread {
  // Answering false puts every caller off the UI thread, which forces emit_status to post its tray
  // work.
  bool is_current() override { return false; }
  void post(std::function<void()> work) override {
    // Once the loop is gone the work is dropped without an error, so the sender cannot learn that
    // it will not run.
    if (loop_alive) queued.push_back(std::move(work));
  }
  // The due time is ignored: delayed work joins the same queue and runs when the test calls it.
  void post_at(BootClock::time_point, std::function<void()> work) override {
    post(std::move(work));
  }
  bool loop_alive = true;
  std::vector<std::function<void()>> queued;
};

TEST_F(EmitStatus, FromAnotherThreadQueuesTheTrayUpdateToTheUiThread) {
  auto main = std::make_shared<QueuingMainThread>();
  app.main = main;

  emit_status(app, DictationState::Error, "Sign in first");
  // Creating the icon in SetUp leaves this list empty, so an entry here would mean that
  // emit_status set a tooltip directly.
  EXPECT_TRUE(icon().tooltips.empty()) << "the tray was touched off the UI thread";
  // The page's event does not wait for the queue: it is already out while the tray update is still
  // pending.
  ASSERT_EQ(shell.events_named("status").size(), 1u);
  ASSERT_EQ(main->queued.size(), 1u);

  // Plays the part of the UI loop. The icon and the tooltip both change from this single piece of
  // work.
  main->queued.front()();
  EXPECT_EQ(centre_colour(icon().spec.icon), (tray::Rgb{220, 50, 50}));
  EXPECT_EQ(icon().spec.tooltip, "Orlune \xE2\x80\x94 error");
}

// Does not use the fixture, whose SetUp would create the icon. First the tray refuses the update,
// then the update is dropped with the loop; one event must go out each time, which makes the two
// counted at the end.
TEST(EmitStatusWithoutTray, StillTellsThePageWhenTheTrayCannotBeUpdated) {
  FakeShell shell;
  auto no_icon = shell.handle();  // no tray icon was created: setting icon and tooltip fails
  emit_status(no_icon, DictationState::Idle, "Idle");
  EXPECT_TRUE(shell.trays.empty());

  auto no_loop = shell.handle();
  auto gone = std::make_shared<QueuingMainThread>();
  gone->loop_alive = false;
  no_loop.main = gone;
  emit_status(no_loop, DictationState::Listening, "Recording");

  EXPECT_EQ(shell.events_named("status").size(), 2u);
}

// A page that starts late (the window's page is made afresh when shown) reads the newest line,
// whichever thread sent it, and until the first the start-up idle line.
TEST_F(EmitStatus, TheCurrentStatusIsTheNewestSent) {
  EXPECT_EQ(current_status(app).dump(),
            status_payload(DictationState::Idle, kStartIdleMessage).dump());
  emit_status(app, DictationState::Listening, "Recording\xE2\x80\xA6 press the hotkey to stop");
  // Joined before the status is read, so the second emit has fully ended and the result does not
  // depend on timing.
  std::thread([&] {
    emit_status(app, DictationState::Transcribing, "Transcribing\xE2\x80\xA6");
  }).join();
  EXPECT_EQ(current_status(app).dump(),
            "{\"state\":\"transcribing\",\"message\":\"Transcribing\xE2\x80\xA6\"}");
  EXPECT_EQ(current_status(app).dump(), shell.events_named("status").back().second);
}

// Three sources can make the page needed: the worker's recording flag, a dictation state of
// listening or transcribing, and a sign-in that is started or held. An error ends the dictation,
// so it does not count.
TEST_F(EmitStatus, ThePageIsNeededWhileADictationOrASignInIsUnderWay) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool needed;
  };
  // The lambdas reach `app` through the fixture when they are called, not when they are built, so
  // they change the handle that the loop has just replaced. Calling one before that replacement
  // would let its state leak into the next case.
  const Case cases[] = {
      {"idle", [] {}, false},
      {"the audio worker records", [&] { app.state->recording->store(true); }, true},
      {"listening", [&] { emit_status(app, DictationState::Listening, ""); }, true},
      {"transcribing", [&] { emit_status(app, DictationState::Transcribing, ""); }, true},
      {"after an error", [&] { emit_status(app, DictationState::Error, "Error: x"); }, false},
      {"a sign-in awaits its link", [&] { (void)app.state->sign_in->start(); }, true},
      {"a link awaits the user's word", [&] { app.state->sign_in->hold("t"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app = shell.handle();  // a fresh state
    c.arrange();
    EXPECT_EQ(page_needed(app), c.needed);
  }
}

TEST(ShowMainWindow, ShowsThenFocusesOnlyAnExistingWindow) {
  FakeShell shell;
  auto app = shell.handle();
  shell::show_main_window(app.windows);
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"show:main", "focus:main"}));

  // The earlier calls are cleared so that an empty list proves that neither show nor focus was
  // tried without a window.
  shell.window_calls.clear();
  shell.main_window_exists = false;
  shell::show_main_window(app.windows);
  EXPECT_TRUE(shell.window_calls.empty());
}

}  // namespace
}  // namespace orlune::app
