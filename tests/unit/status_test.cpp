#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/status.h"
#include "support/fake_shell.h"
#include "tray/tray.h"

namespace orlune {
namespace {

using test::FakeShell;

tray::Rgb centre_colour(const shell::RgbaImage& image) {
  const auto* p = &image.rgba[(16 * image.width + 16) * 4];
  return {p[0], p[1], p[2]};
}

TEST(StatusPayload, IsExactlyStateThenMessage) {
  struct Case {
    StatusEvent event;
    std::string json;
  };
  const Case cases[] = {
      {{"idle", "Idle \xE2\x80\x94 press the hotkey to record"},
       R"({"state":"idle","message":"Idle )"
       "\xE2\x80\x94"
       R"( press the hotkey to record"})"},
      // Vietnamese stays as UTF-8; quotes, backslashes and control characters are escaped.
      {{"idle", "\xC4\x90\xC3\xA3 h\xE1\xBB\xA7y ghi \xC3\xA2m"},
       "{\"state\":\"idle\",\"message\":\"\xC4\x90\xC3\xA3 h\xE1\xBB\xA7y ghi \xC3\xA2m\"}"},
      {{"error", "Error: \"bad\"\\\n"}, R"({"state":"error","message":"Error: \"bad\"\\\n"})"},
      {{"Weird ", ""}, R"({"state":"Weird ","message":""})"},
      // A broken byte in an error text must not drop the event.
      {{"error", "Error: \xFF"}, "{\"state\":\"error\",\"message\":\"Error: \xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_payload(c.event), c.json);
}

class EmitStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    app = shell.handle();
    ASSERT_TRUE(tray::create(app));
  }
  const FakeShell::TrayIcon& icon() { return shell.trays.at("orlune-tray"); }

  FakeShell shell;
  AppHandle app;
};

TEST_F(EmitStatus, DrivesTheTrayAndPassesTheStateTextThrough) {
  struct Case {
    std::string state;
    tray::Rgb rgb;
    std::string tooltip;
  };
  const tray::Rgb green{60, 180, 75}, amber{235, 180, 40}, red{220, 50, 50};
  const std::string idle = "Orlune \xE2\x80\x94 idle (press the hotkey to record)";
  const Case cases[] = {
      {"listening", amber, "Orlune \xE2\x80\x94 listening\xE2\x80\xA6"},
      {"transcribing", amber, "Orlune \xE2\x80\x94 transcribing\xE2\x80\xA6"},
      {"error", red, "Orlune \xE2\x80\x94 error"},
      {"idle", green, idle},
      // Near misses of a state name fall back to idle on the tray only.
      {"Error", green, idle},
      {"listening ", green, idle},
      {"TRANSCRIBING", green, idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    emit_status(app, c.rgb == red ? "listening" : "error", "");  // so that each case changes it
    emit_status(app, c.state, "message for " + c.state);
    EXPECT_EQ(centre_colour(icon().spec.icon), c.rgb);
    EXPECT_EQ(icon().spec.tooltip, c.tooltip);
    ASSERT_FALSE(shell.events.empty());
    EXPECT_EQ(shell.events.back(),
              (std::pair<std::string, std::string>{
                  "status", status_payload({c.state, "message for " + c.state})}));
  }
}

TEST_F(EmitStatus, AsksTheTrayBeforeTellingThePage) {
  std::vector<std::string> order;
  auto set_icon = app.tray.set_icon;
  auto set_tooltip = app.tray.set_tooltip;
  auto emit = app.events.emit;
  app.tray.set_icon = [&](std::string_view id, const shell::RgbaImage& image) {
    order.push_back("icon");
    return set_icon(id, image);
  };
  app.tray.set_tooltip = [&](std::string_view id, std::string_view text) {
    order.push_back("tooltip");
    return set_tooltip(id, text);
  };
  app.events.emit = [&](std::string_view name, std::string payload) {
    order.push_back("event");
    emit(name, std::move(payload));
  };
  emit_status(app, "listening", "Recording\xE2\x80\xA6 press the hotkey to stop");
  EXPECT_EQ(order, (std::vector<std::string>{"icon", "tooltip", "event"}));
}

TEST_F(EmitStatus, FromAnotherThreadQueuesTheTrayUpdateToTheUiThread) {
  std::vector<std::function<void()>> queued;
  app.main.is_current = [] { return false; };
  app.main.post = [&](std::function<void()> work) { queued.push_back(std::move(work)); };

  emit_status(app, "error", "Sign in first");
  EXPECT_TRUE(icon().tooltips.empty()) << "the tray was touched off the UI thread";
  ASSERT_EQ(shell.events_named("status").size(), 1u);
  ASSERT_EQ(queued.size(), 1u);

  queued.front()();
  EXPECT_EQ(centre_colour(icon().spec.icon), (tray::Rgb{220, 50, 50}));
  EXPECT_EQ(icon().spec.tooltip, "Orlune \xE2\x80\x94 error");
}

TEST(EmitStatusWithoutTray, StillTellsThePageWhenTheTrayCannotBeUpdated) {
  FakeShell shell;
  auto no_icon = shell.handle();  // no tray icon was created: setting icon and tooltip fails
  emit_status(no_icon, "idle", "Idle");
  EXPECT_TRUE(shell.trays.empty());

  auto no_loop = shell.handle();
  no_loop.main.is_current = [] { return false; };
  no_loop.main.post = [](std::function<void()>) { throw std::runtime_error("loop gone"); };
  emit_status(no_loop, "listening", "Recording");

  EXPECT_EQ(shell.events_named("status").size(), 2u);
}

TEST(ShowMainWindow, ShowsThenFocusesOnlyAnExistingWindow) {
  FakeShell shell;
  auto app = shell.handle();
  show_main_window(app);
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"show:main", "focus:main"}));

  shell.window_calls.clear();
  shell.main_window_exists = false;
  show_main_window(app);
  EXPECT_TRUE(shell.window_calls.empty());
}

TEST(ShowMainWindow, AFailedShowDoesNotStopTheFocus) {
  FakeShell shell;
  auto app = shell.handle();
  app.windows.show = [](std::string_view) { throw std::runtime_error("unmapped"); };
  show_main_window(app);
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"focus:main"}));
}

}  // namespace
}  // namespace orlune
