// services: bus
// The tray icon as a StatusNotifierItem on a private session bus, read back the way a
// desktop's tray host reads it, with a test watcher standing in for the desktop's.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/status.h"
#include "platform/linux/gtk/main_thread.h"
#include "platform/linux/sni/sni_tray_host.h"
#include "support/fake_shell.h"
#include "support/sni_watcher.h"
#include "tray/tray.h"

namespace orlune::app {
namespace {

using test::argb_of;
using test::call;
using test::ItemSignals;
using test::ItemView;
using test::pump_for;
using test::pump_until;
using namespace std::chrono_literals;
using test::TestWatcher;

class TraySni : public ::testing::Test {
 protected:
  void SetUp() override {
    // This thread plays the UI thread: it owns the default main context.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    client = test::new_bus_connection();
    ASSERT_NE(client, nullptr);
    app.main = make_ref<platform::linux::GlibMainThread>();
    app.tray = make_ref<platform::linux::SniTrayHost>();
  }

  void TearDown() override {
    app.tray = shell.services().tray;  // drops the host and with it the exported item
    watcher.reset();
    pump_for(50ms);
    if (client) {
      g_dbus_connection_close_sync(client, nullptr, nullptr);
      g_object_unref(client);
    }
    g_main_context_release(nullptr);
  }

  // Creates the tray with a watcher present and waits until the watcher has it.
  ItemView create_registered_tray() {
    watcher = std::make_unique<TestWatcher>();
    EXPECT_TRUE(tray::create(app));
    const auto name = watcher->wait_for_item();
    EXPECT_FALSE(name.empty()) << "the item never registered";
    return {client, name};
  }

  test::FakeShell shell;
  AppHandle app = shell.handle();
  std::unique_ptr<TestWatcher> watcher;
  GDBusConnection* client = nullptr;
};

TEST_F(TraySni, RegistersAndPublishesTheIdleItem) {
  const auto item = create_registered_tray();
  ASSERT_FALSE(item.name.empty());
  EXPECT_EQ(item.name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item.name;
  EXPECT_EQ(watcher->registrations.size(), 1u);

  EXPECT_EQ(item.text("Id"), "orlune-tray");
  EXPECT_EQ(item.text("Title"), "Orlune");
  EXPECT_EQ(item.text("Category"), "ApplicationStatus");
  EXPECT_EQ(item.text("Status"), "Active");
  EXPECT_EQ(item.text("Menu"), "/MenuBar");
  auto is_menu = ItemView::property(item.properties().get(), "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get())) << "a left click would open the menu";

  const auto argb = item.icon_argb();
  EXPECT_EQ(argb, argb_of(tray::TrayStatus::Idle));
  // Centre pixel: opaque green, alpha first.
  const std::size_t centre = (16 * 32 + 16) * 4;
  ASSERT_EQ(argb.size(), 4096u);
  EXPECT_EQ((std::vector<std::uint8_t>(argb.begin() + centre, argb.begin() + centre + 4)),
            (std::vector<std::uint8_t>{255, 60, 180, 75}));
  EXPECT_EQ(argb[0], 0) << "the corner is transparent";
  EXPECT_EQ(item.tooltip_title(), "Orlune \xE2\x80\x94 idle (press the hotkey to record)");

  // One icon per identifier.
  EXPECT_FALSE(tray::create(app));
}

TEST_F(TraySni, StatusChangesReachTheHostWithSignals) {
  const auto item = create_registered_tray();
  ASSERT_FALSE(item.name.empty());
  ItemSignals signals(client, item.name);

  emit_status(app, DictationState::Error, "Sign in first");
  ASSERT_TRUE(pump_until([&] {
    return signals.count("NewIcon") == 1 && signals.count("NewToolTip") == 1;
  })) << "NewIcon "
      << signals.count("NewIcon") << ", NewToolTip " << signals.count("NewToolTip");
  EXPECT_EQ(item.icon_argb(), argb_of(tray::TrayStatus::Error));
  EXPECT_EQ(item.tooltip_title(), "Orlune \xE2\x80\x94 error");
  EXPECT_EQ(shell.events_named("status").size(), 1u);

  // From another thread the update is queued to this (UI) thread and lands when it runs.
  std::thread([this] {
    emit_status(app, DictationState::Transcribing, "Transcribing\xE2\x80\xA6");
  }).join();
  ASSERT_TRUE(pump_until(
      [&] { return signals.count("NewIcon") == 2 && signals.count("NewToolTip") == 2; }));
  EXPECT_EQ(item.icon_argb(), argb_of(tray::TrayStatus::Transcribing));
  EXPECT_EQ(item.tooltip_title(), "Orlune \xE2\x80\x94 transcribing\xE2\x80\xA6");
}

TEST_F(TraySni, ActivateIsALeftClickThatShowsTheWindow) {
  const auto item = create_registered_tray();
  ASSERT_FALSE(item.name.empty());
  call(client, item.name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
       g_variant_new("(ii)", 10, 10));
  EXPECT_TRUE(shell.window_calls.empty()) << "a middle click must not show the window";

  item.activate();
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"show:main", "focus:main"}));
}

TEST_F(TraySni, MenuHasShowAndQuitAndActsOnClicks) {
  const auto item = create_registered_tray();
  ASSERT_FALSE(item.name.empty());
  const auto items = item.menu_items();
  ASSERT_EQ(items.size(), 2u) << "no dbusmenu, or not the two items";
  EXPECT_EQ(items[0].second, "Show window");
  EXPECT_EQ(items[1].second, "Quit");

  item.click_menu("Show window");
  ASSERT_TRUE(pump_until([&] { return !shell.window_calls.empty(); }));
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"show:main", "focus:main"}));
  EXPECT_FALSE(shell.exit_status);

  // The retry item shows while a kept recording exists.
  ASSERT_TRUE(app.tray->set_menu_item_visible(tray::kTrayId, tray::kRetryLastItem, true));
  ASSERT_TRUE(pump_until([&] { return item.menu_items().size() == 3; }));
  EXPECT_EQ(item.menu_items()[1].second, "Thử lại bản ghi cuối");
  // And the paste item while a recent transcript is stored.
  ASSERT_TRUE(app.tray->set_menu_item_visible(tray::kTrayId, tray::kPasteLastItem, true));
  ASSERT_TRUE(pump_until([&] { return item.menu_items().size() == 4; }));
  EXPECT_EQ(item.menu_items()[2].second, "Dán lại lần cuối");

  item.click_menu("Quit");
  ASSERT_TRUE(pump_until([&] { return shell.exit_status.has_value(); }));
  EXPECT_EQ(shell.exit_status, 0);
}

TEST_F(TraySni, RegistersWheneverAWatcherAppears) {
  // No watcher yet: the desktop has no tray, which is not a failure.
  ASSERT_TRUE(tray::create(app));
  pump_for(200ms);

  watcher = std::make_unique<TestWatcher>();
  const auto name = watcher->wait_for_item();
  ASSERT_FALSE(name.empty()) << "no registration with a watcher that appeared later";

  // The desktop's shell restarts: the new watcher knows nothing and must be told again.
  watcher.reset();
  watcher = std::make_unique<TestWatcher>();
  EXPECT_EQ(watcher->wait_for_item(), name) << "no registration after the watcher restarted";
  EXPECT_EQ(watcher->registrations.size(), 1u);
}

TEST(TraySniWithoutBus, CreateFailsWithoutASessionBus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no bus connection yet
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlune-bus", 1);
        test::FakeShell shell;
        auto app = shell.handle();
        app.tray = make_ref<platform::linux::SniTrayHost>();
        auto created = tray::create(app);
        std::cerr << (created ? std::string("created") : created.error()) << std::endl;
        std::_Exit(created ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "session bus");
}

}  // namespace
}  // namespace orlune::app
