// services: xvfb wm bus pulse
// The real program's tray icon, read through a test StatusNotifierWatcher the way a desktop's
// tray host reads it: the status the hotkeys send changes icon and tooltip, a left click and
// "Show window" bring the hidden window back, "Quit" ends the program, also mid-recording.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/dictation_page.h"
#include "support/main_loop.h"
#include "support/program.h"
#include "support/sni_watcher.h"
#include "support/windows.h"
#include "support/xkeys.h"
#include "tray/status_icon.h"

namespace orlune::test {
namespace {

const std::string kIdleTooltip = "Orlune \xE2\x80\x94 idle (press the hotkey to record)";
const std::string kListeningTooltip = "Orlune \xE2\x80\x94 listening\xE2\x80\xA6";

// The test owns the watcher's D-Bus objects, so every wait keeps its main loop running.
class TrayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    client = new_bus_connection();
    ASSERT_NE(client, nullptr);
    watcher = std::make_unique<TestWatcher>();
  }

  void TearDown() override {
    watcher.reset();
    if (client) {
      g_dbus_connection_close_sync(client, nullptr, nullptr);
      g_object_unref(client);
    }
  }

  // The item of `app`, once it has registered with the watcher.
  ItemView item_of(const Program& app) {
    const auto name = watcher->wait_for_item();
    EXPECT_EQ(name, "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1");
    return {client, name};
  }

  static std::string window() {
    std::string id;
    pump_until([&] { return !(id = visible_window("Orlune")).empty(); });
    return id;
  }

  // Minimised windows are unmapped too: hidden means withdrawn, no longer iconic, so that
  // the program has finished turning the minimise into a hide before the test goes on.
  static bool minimise_hides(const std::string& window) {
    minimise(window);
    return pump_until([&] { return is_hidden(window); });
  }

  static bool shown(const std::string& window) {
    return pump_until([&] { return is_viewable(window); });
  }

  GDBusConnection* client = nullptr;
  std::unique_ptr<TestWatcher> watcher;
  Keyboard keyboard;
};

TEST_F(TrayE2e, TheIconAndTooltipFollowTheStatusAsThePageHearsIt) {
  Program app(with_status_probe("status"));
  const auto item = item_of(app);
  ASSERT_FALSE(item.name.empty()) << app.err();
  EXPECT_EQ(item.text("Id"), "orlune-tray");
  EXPECT_EQ(item.icon_argb(), argb_of(tray::TrayStatus::Idle));
  EXPECT_EQ(item.tooltip_title(), kIdleTooltip);
  ASSERT_TRUE(page_ready(app)) << app.hooks().log();
  ItemSignals signals(client, item.name);

  // The record hotkey starts a recording: amber disc, listening tooltip, and the page gets
  // exactly the state and the message.
  keyboard.press("F9");
  ASSERT_TRUE(pump_until([&] {
    return signals.count("NewIcon") >= 1 && signals.count("NewToolTip") >= 1;
  })) << app.err();
  EXPECT_EQ(item.icon_argb(), argb_of(tray::TrayStatus::Listening));
  EXPECT_EQ(item.tooltip_title(), kListeningTooltip);
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();
  EXPECT_EQ(page_status_payloads(app),
            std::vector<std::string>{R"({"state":"listening","message":"Recording)"
                                     "\xE2\x80\xA6"
                                     R"( press the hotkey to stop"})"});

  // The cancel hotkey: back to the idle disc, while the page reads the Vietnamese message.
  keyboard.press("F8");
  ASSERT_TRUE(pump_until(
      [&] { return signals.count("NewIcon") >= 2 && signals.count("NewToolTip") >= 2; }));
  EXPECT_EQ(item.icon_argb(), argb_of(tray::TrayStatus::Idle));
  EXPECT_EQ(item.tooltip_title(), kIdleTooltip);
  ASSERT_TRUE(pump_until([&] { return page_status_payloads(app).size() == 2; }));
  EXPECT_EQ(page_status_payloads(app)[1],
            "{\"state\":\"idle\",\"message\":\"\xC4\x90\xC3\xA3 h\xE1\xBB\xA7y ghi \xC3\xA2m\"}");
}

TEST_F(TrayE2e, LeftClickAndShowWindowBringBackTheHiddenWindow) {
  Program app(with_status_probe("show"));
  const auto item = item_of(app);
  ASSERT_FALSE(item.name.empty()) << app.err();
  const auto id = window();
  ASSERT_FALSE(id.empty());

  // Minimising hides the window; a left click on the icon shows and focuses it.
  ASSERT_TRUE(minimise_hides(id));
  item.activate();
  EXPECT_TRUE(shown(id));
  EXPECT_TRUE(pump_until([&] { return active_window() == id; }))
      << "the window was shown but not focused";

  ASSERT_TRUE(minimise_hides(id));
  item.click_menu("Show window");
  EXPECT_TRUE(shown(id));

  // The desktop's tray restarts: the program registers its item with the new watcher.
  watcher.reset();
  watcher = std::make_unique<TestWatcher>();
  EXPECT_EQ(watcher->wait_for_item(), item.name);
}

TEST_F(TrayE2e, QuitEndsTheProgramWithStatusZeroEvenWhileRecording) {
  Program app(with_status_probe("quit"));
  const auto item = item_of(app);
  ASSERT_FALSE(item.name.empty()) << app.err();
  ASSERT_TRUE(page_ready(app)) << app.hooks().log();

  keyboard.press("F9");
  ASSERT_TRUE(page_sees_recording(app, true)) << app.err();

  item.click_menu("Quit");
  ASSERT_TRUE(pump_until([&] { return app.exit_status().has_value(); }))
      << "still running after Quit";
  EXPECT_EQ(app.exit_status(), 0) << app.err();
}

}  // namespace
}  // namespace orlune::test
