// services: bus
// The tray icon as a StatusNotifierItem on a private session bus, read back the way a
// desktop's tray host reads it, with a test watcher standing in for the desktop's.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/status.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/sni_tray_host.h"
#include "support/fake_shell.h"
#include "tray/tray.h"

namespace orlune {
namespace {

constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Runs the default main context until `done` holds; false after the time limit, so a missing
// reply fails the test instead of hanging it.
bool pump_until(const std::function<bool()>& done, double seconds = 5.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

GDBusConnection* new_bus_connection() {
  GError* error = nullptr;
  auto* connection = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    ADD_FAILURE() << "cannot connect to the test bus: " << error->message;
    g_error_free(error);
  }
  return connection;
}

struct Reply {
  VariantPtr value;
  std::string error;  // empty on success
};

// Calls a method and waits for the reply, keeping the main context running meanwhile: the
// item answers from this same thread, so a blocking call would never get its answer.
Reply try_call(GDBusConnection* connection, const std::string& dest, const char* path,
               const char* interface, const char* method, GVariant* args) {
  struct Pending {
    bool done = false;
    Reply reply;
  } pending;
  g_dbus_connection_call(
      connection, dest.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& p = *static_cast<Pending*>(data);
        GError* error = nullptr;
        p.reply.value.reset(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error) {
          p.reply.error = error->message;
          g_error_free(error);
        }
        p.done = true;
      },
      &pending);
  if (!pump_until([&] { return pending.done; }, 10.0)) return {nullptr, "no reply"};
  return std::move(pending.reply);
}

VariantPtr call(GDBusConnection* connection, const std::string& dest, const char* path,
                const char* interface, const char* method, GVariant* args) {
  auto reply = try_call(connection, dest, path, interface, method, args);
  EXPECT_EQ(reply.error, "") << method;
  return std::move(reply.value);
}

// Stands in for the desktop's org.kde.StatusNotifierWatcher, on its own connection so that
// it can come and go like a restarting desktop shell.
struct TestWatcher {
  struct Registration {
    std::string service;
    std::string sender;
  };

  TestWatcher() {
    connection = new_bus_connection();
    GError* error = nullptr;
    info = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
    static const GDBusInterfaceVTable vtable = {
        .method_call =
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
               gpointer data) {
              auto& self = *static_cast<TestWatcher*>(data);
              if (std::string_view(method) == "RegisterStatusNotifierItem") {
                const gchar* service = nullptr;
                g_variant_get(args, "(&s)", &service);
                self.registrations.push_back({service, sender});
              }
              g_dbus_method_invocation_return_value(invocation, nullptr);
            },
        .get_property = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError**, gpointer) -> GVariant* {
          if (std::string_view(name) == "ProtocolVersion") return g_variant_new_int32(0);
          if (std::string_view(name) == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
          return g_variant_new_strv(nullptr, 0);
        },
        .set_property = nullptr,
        .padding = {},
    };
    object_id = g_dbus_connection_register_object(
        connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, &error);
    EXPECT_NE(object_id, 0u);
    name_id = g_bus_own_name_on_connection(
        connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<TestWatcher*>(data)->owned = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(pump_until([this] { return owned; })) << "the watcher name was not acquired";
  }

  ~TestWatcher() {
    g_bus_unown_name(name_id);
    g_dbus_connection_unregister_object(connection, object_id);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(info);
  }

  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* info = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  bool owned = false;
  std::vector<Registration> registrations;
};

std::vector<std::uint8_t> bytes_of(GVariant* ay) {
  gsize n = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(ay, &n, 1));
  return {data, data + n};
}

// RGBA as the tray host expects it: A, R, G, B per pixel.
std::vector<std::uint8_t> argb_of(tray::TrayStatus status) {
  const auto rgba = tray::make_icon(status).rgba;
  std::vector<std::uint8_t> argb;
  for (std::size_t p = 0; p < rgba.size(); p += 4)
    argb.insert(argb.end(), {rgba[p + 3], rgba[p], rgba[p + 1], rgba[p + 2]});
  return argb;
}

struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

class TraySni : public ::testing::Test {
 protected:
  void SetUp() override {
    // This thread plays the UI thread: it owns the default main context.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    client = new_bus_connection();
    ASSERT_NE(client, nullptr);
    app = shell.handle();
    app.main = linux_shell::glib_main_thread();
    app.tray = linux_shell::sni_tray_host();
  }

  void TearDown() override {
    if (signal_id) g_dbus_connection_signal_unsubscribe(client, signal_id);
    app = {};  // drops the host and with it the exported item
    watcher.reset();
    pump_until([] { return false; }, 0.05);
    if (client) {
      g_dbus_connection_close_sync(client, nullptr, nullptr);
      g_object_unref(client);
    }
    g_main_context_release(nullptr);
  }

  // Creates the tray and waits until the watcher has it.
  std::string create_registered_tray() {
    watcher = std::make_unique<TestWatcher>();
    EXPECT_TRUE(tray::create(app));
    EXPECT_TRUE(pump_until([this] { return !watcher->registrations.empty(); }))
        << "the item never registered";
    if (watcher->registrations.empty()) return {};
    item_name = watcher->registrations.front().service;
    return item_name;
  }

  VariantPtr properties() {
    return call(client, item_name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  }

  static VariantPtr property(GVariant* all, const char* name) {
    VariantPtr dict(g_variant_get_child_value(all, 0));
    return VariantPtr(g_variant_lookup_value(dict.get(), name, nullptr));
  }

  static std::vector<IconPixmap> pixmaps_of(GVariant* value) {
    std::vector<IconPixmap> out;
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
      VariantPtr entry(g_variant_get_child_value(value, i));
      IconPixmap pixmap;
      VariantPtr width(g_variant_get_child_value(entry.get(), 0));
      VariantPtr height(g_variant_get_child_value(entry.get(), 1));
      VariantPtr data(g_variant_get_child_value(entry.get(), 2));
      pixmap.width = g_variant_get_int32(width.get());
      pixmap.height = g_variant_get_int32(height.get());
      pixmap.argb = bytes_of(data.get());
      out.push_back(std::move(pixmap));
    }
    return out;
  }

  // The icon as a host sees it: one 32x32 pixmap.
  std::vector<std::uint8_t> icon_bytes() {
    auto all = properties();
    if (!all) return {};
    auto pixmaps = pixmaps_of(property(all.get(), "IconPixmap").get());
    EXPECT_EQ(pixmaps.size(), 1u);
    if (pixmaps.size() != 1) return {};
    EXPECT_EQ(pixmaps[0].width, 32);
    EXPECT_EQ(pixmaps[0].height, 32);
    return pixmaps[0].argb;
  }

  // ToolTip is (icon name, pixmaps, title, text); the status line is the title.
  std::string tooltip_title() {
    auto all = properties();
    if (!all) return {};
    auto tip = property(all.get(), "ToolTip");
    const gchar* title = nullptr;
    g_variant_get_child(tip.get(), 2, "&s", &title);
    return title;
  }

  void watch_item_signals() {
    signal_id = g_dbus_connection_signal_subscribe(
        client, item_name.c_str(), "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
           GVariant*,
           gpointer data) { ++(*static_cast<std::map<std::string, int>*>(data))[signal]; },
        &signals, nullptr);
    // A round trip makes sure the bus has the match rule before anything is emitted.
    properties();
  }

  test::FakeShell shell;
  AppHandle app;
  std::unique_ptr<TestWatcher> watcher;
  GDBusConnection* client = nullptr;
  std::string item_name;
  guint signal_id = 0;
  std::map<std::string, int> signals;
};

TEST_F(TraySni, RegistersAndPublishesTheIdleItem) {
  const auto name = create_registered_tray();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << name;
  ASSERT_EQ(watcher->registrations.size(), 1u);

  auto all = properties();
  ASSERT_TRUE(all);
  auto text = [&](const char* key) {
    auto value = property(all.get(), key);
    return value ? std::string(g_variant_get_string(value.get(), nullptr)) : "<missing>";
  };
  EXPECT_EQ(text("Id"), "orlune-tray");
  EXPECT_EQ(text("Title"), "Orlune");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Menu"), "/MenuBar");
  auto is_menu = property(all.get(), "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get())) << "a left click would open the menu";

  const auto argb = icon_bytes();
  EXPECT_EQ(argb, argb_of(tray::TrayStatus::Idle));
  // Centre pixel: opaque green, alpha first.
  const std::size_t centre = (16 * 32 + 16) * 4;
  ASSERT_EQ(argb.size(), 4096u);
  EXPECT_EQ((std::vector<std::uint8_t>(argb.begin() + centre, argb.begin() + centre + 4)),
            (std::vector<std::uint8_t>{255, 60, 180, 75}));
  EXPECT_EQ(argb[0], 0) << "the corner is transparent";
  EXPECT_EQ(tooltip_title(), "Orlune \xE2\x80\x94 idle (press the hotkey to record)");

  // One icon per identifier.
  EXPECT_FALSE(tray::create(app));
}

TEST_F(TraySni, StatusChangesReachTheHostWithSignals) {
  ASSERT_FALSE(create_registered_tray().empty());
  watch_item_signals();

  emit_status(app, "error", "Sign in first");
  ASSERT_TRUE(pump_until([&] { return signals["NewIcon"] == 1 && signals["NewToolTip"] == 1; }))
      << "NewIcon " << signals["NewIcon"] << ", NewToolTip " << signals["NewToolTip"];
  EXPECT_EQ(icon_bytes(), argb_of(tray::TrayStatus::Error));
  EXPECT_EQ(tooltip_title(), "Orlune \xE2\x80\x94 error");
  EXPECT_EQ(shell.events_named("status").size(), 1u);

  // From another thread the update is queued to this (UI) thread and lands when it runs.
  std::thread([this] { emit_status(app, "transcribing", "Transcribing\xE2\x80\xA6"); }).join();
  ASSERT_TRUE(pump_until([&] { return signals["NewIcon"] == 2 && signals["NewToolTip"] == 2; }));
  EXPECT_EQ(icon_bytes(), argb_of(tray::TrayStatus::Transcribing));
  EXPECT_EQ(tooltip_title(), "Orlune \xE2\x80\x94 transcribing\xE2\x80\xA6");
}

TEST_F(TraySni, ActivateIsALeftClickThatShowsTheWindow) {
  ASSERT_FALSE(create_registered_tray().empty());
  call(client, item_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
       g_variant_new("(ii)", 10, 10));
  EXPECT_TRUE(shell.window_calls.empty()) << "a middle click must not show the window";

  call(client, item_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
       g_variant_new("(ii)", 10, 10));
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"show:main", "focus:main"}));
}

TEST_F(TraySni, MenuHasShowAndQuitAndActsOnClicks) {
  ASSERT_FALSE(create_registered_tray().empty());
  const auto menu_path = "/MenuBar";
  VariantPtr layout;
  // The menu server connects to the bus on its own; give it the time to export.
  ASSERT_TRUE(pump_until([&] {
    layout = try_call(client, item_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))
                 .value;
    return layout != nullptr;
  })) << "no dbusmenu at "
      << menu_path;

  // (u (i a{sv} av)): revision, then the root with its children.
  VariantPtr root(g_variant_get_child_value(layout.get(), 1));
  VariantPtr children(g_variant_get_child_value(root.get(), 2));
  std::vector<std::pair<gint32, std::string>> items;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    g_variant_get_child(child.get(), 0, "i", &id);
    VariantPtr props(g_variant_get_child_value(child.get(), 1));
    const gchar* label = nullptr;
    g_variant_lookup(props.get(), "label", "&s", &label);
    items.emplace_back(id, label ? label : "<no label>");
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Show window");
  EXPECT_EQ(items[1].second, "Quit");

  auto click = [&](gint32 id) {
    call(client, item_name, menu_path, "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  };
  click(items[0].first);
  ASSERT_TRUE(pump_until([&] { return !shell.window_calls.empty(); }));
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"show:main", "focus:main"}));
  EXPECT_FALSE(shell.exit_status);

  click(items[1].first);
  ASSERT_TRUE(pump_until([&] { return shell.exit_status.has_value(); }));
  EXPECT_EQ(shell.exit_status, 0);
}

TEST_F(TraySni, RegistersWheneverAWatcherAppears) {
  // No watcher yet: the desktop has no tray, which is not a failure.
  ASSERT_TRUE(tray::create(app));
  pump_until([] { return false; }, 0.2);

  watcher = std::make_unique<TestWatcher>();
  ASSERT_TRUE(pump_until([&] { return !watcher->registrations.empty(); }))
      << "no registration with a watcher that appeared later";
  const auto name = watcher->registrations.front().service;

  // The desktop's shell restarts: the new watcher knows nothing and must be told again.
  watcher.reset();
  watcher = std::make_unique<TestWatcher>();
  ASSERT_TRUE(pump_until([&] { return !watcher->registrations.empty(); }))
      << "no registration after the watcher restarted";
  EXPECT_EQ(watcher->registrations.front().service, name);
  EXPECT_EQ(watcher->registrations.size(), 1u);
}

TEST(TraySniWithoutBus, CreateFailsWithoutASessionBus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no bus connection yet
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlune-bus", 1);
        test::FakeShell shell;
        auto app = shell.handle();
        app.tray = linux_shell::sni_tray_host();
        auto created = tray::create(app);
        std::cerr << (created ? std::string("created") : created.error()) << std::endl;
        std::_Exit(created ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "session bus");
}

}  // namespace
}  // namespace orlune
