#pragma once
// Reading a StatusNotifierItem back the way a desktop's tray host does, with a test watcher
// standing in for the desktop's org.kde.StatusNotifierWatcher. Header-only: only the tests
// that link the Linux shell (and so GIO) include it.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/main_loop.h"
#include "tray/status_icon.h"

namespace orlune::test {

// The status icon's pixels as a tray host reads them from IconPixmap: A, R, G, B per pixel.
inline std::vector<std::uint8_t> argb_of(tray::TrayStatus status) {
  const auto rgba = tray::make_icon(status).rgba;
  std::vector<std::uint8_t> argb;
  for (std::size_t p = 0; p < rgba.size(); p += 4)
    argb.insert(argb.end(), {rgba[p + 3], rgba[p], rgba[p + 1], rgba[p + 2]});
  return argb;
}

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// A connection of its own to the test's session bus.
inline GDBusConnection* new_bus_connection() {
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

// Calls a method and waits for the reply, keeping the main context running meanwhile: an
// item exported by this same thread could not answer a blocking call.
inline Reply try_call(GDBusConnection* connection, const std::string& dest, const char* path,
                      const char* interface, const char* method, GVariant* args) {
  struct Pending {
    bool done = false;
    Reply reply;
  };
  auto pending = std::make_shared<Pending>();
  // The bus gives up after the hang limit too: a busy peer is slow, not broken.
  constexpr int kCallLimitMs = static_cast<int>(kHangLimit.count());
  g_dbus_connection_call(
      connection, dest.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallLimitMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Pending>> owner(
            static_cast<std::shared_ptr<Pending>*>(data));
        auto& p = **owner;
        GError* error = nullptr;
        p.reply.value.reset(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error) {
          p.reply.error = error->message;
          g_error_free(error);
        }
        p.done = true;
      },
      new std::shared_ptr<Pending>(pending));
  if (!pump_until([&] { return pending->done; })) return {nullptr, "no reply"};
  return std::move(pending->reply);
}

inline VariantPtr call(GDBusConnection* connection, const std::string& dest, const char* path,
                       const char* interface, const char* method, GVariant* args) {
  auto reply = try_call(connection, dest, path, interface, method, args);
  EXPECT_EQ(reply.error, "") << method;
  return std::move(reply.value);
}

// Owns org.kde.StatusNotifierWatcher on a connection of its own, so that it can come and go
// like a restarting desktop shell, and records every item that registers.
struct TestWatcher {
  struct Registration {
    std::string service;
    std::string sender;
  };

  TestWatcher() {
    static constexpr const char* kXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";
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
    connection = new_bus_connection();
    if (!connection) return;
    info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    object_id = g_dbus_connection_register_object(
        connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
    EXPECT_NE(object_id, 0u);
    name_id = g_bus_own_name_on_connection(
        connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<TestWatcher*>(data)->owned = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(pump_until([this] { return owned; })) << "the watcher name was not acquired";
  }

  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  ~TestWatcher() {
    if (!connection) return;
    g_bus_unown_name(name_id);
    g_dbus_connection_unregister_object(connection, object_id);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(info);
  }

  // The bus name of the first item that registered, once one has (empty after the limit).
  std::string wait_for_item() {
    if (!pump_until([this] { return !registrations.empty(); })) return {};
    return registrations.front().service;
  }

  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* info = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  bool owned = false;
  std::vector<Registration> registrations;
};

// What a tray host reads of an item.
struct ItemView {
  GDBusConnection* client;
  std::string name;  // the item's bus name

  VariantPtr properties() const {
    return call(client, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  }

  static VariantPtr property(GVariant* all, const char* key) {
    if (!all) return nullptr;
    VariantPtr dict(g_variant_get_child_value(all, 0));
    return VariantPtr(g_variant_lookup_value(dict.get(), key, nullptr));
  }

  std::string text(const char* key) const {
    auto value = property(properties().get(), key);
    return value ? std::string(g_variant_get_string(value.get(), nullptr)) : "<missing>";
  }

  // The icon's ARGB bytes, when it is the one 32x32 pixmap it should be.
  std::vector<std::uint8_t> icon_argb() const {
    auto pixmaps = property(properties().get(), "IconPixmap");
    if (!pixmaps) return {};
    EXPECT_EQ(g_variant_n_children(pixmaps.get()), 1u);
    if (g_variant_n_children(pixmaps.get()) != 1) return {};
    gint32 width = 0, height = 0;
    VariantPtr data;
    {
      VariantPtr entry(g_variant_get_child_value(pixmaps.get(), 0));
      GVariant* bytes = nullptr;
      g_variant_get(entry.get(), "(ii@ay)", &width, &height, &bytes);
      data.reset(bytes);
    }
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    gsize n = 0;
    const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data.get(), &n, 1));
    return {p, p + n};
  }

  // ToolTip is (icon name, pixmaps, title, text); the status line is its title.
  std::string tooltip_title() const {
    auto tip = property(properties().get(), "ToolTip");
    if (!tip) return "<missing>";
    const gchar* title = nullptr;
    g_variant_get_child(tip.get(), 2, "&s", &title);
    return title;
  }

  void activate() const {
    call(client, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
         g_variant_new("(ii)", 10, 10));
  }

  // The menu's top-level items as (id, label), read with GetLayout once the menu is exported.
  std::vector<std::pair<gint32, std::string>> menu_items() const {
    const std::string menu = text("Menu");
    VariantPtr layout;
    pump_until([&] {
      layout = try_call(client, name, menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))
                   .value;
      return layout != nullptr;
    });
    std::vector<std::pair<gint32, std::string>> items;
    if (!layout) return items;
    // (u (i a{sv} av)): revision, then the root with its children.
    VariantPtr root(g_variant_get_child_value(layout.get(), 1));
    VariantPtr children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      VariantPtr boxed(g_variant_get_child_value(children.get(), i));
      VariantPtr child(g_variant_get_variant(boxed.get()));
      gint32 id = 0;
      g_variant_get_child(child.get(), 0, "i", &id);
      VariantPtr props(g_variant_get_child_value(child.get(), 1));
      // Hidden items are left out, as a host leaves them out of the menu it shows.
      gboolean visible = TRUE;
      if (g_variant_lookup(props.get(), "visible", "b", &visible) && !visible) continue;
      const gchar* label = nullptr;
      g_variant_lookup(props.get(), "label", "&s", &label);
      items.emplace_back(id, label ? label : "<no label>");
    }
    return items;
  }

  // What a host sends when the user picks the item labelled `label`.
  void click_menu(std::string_view label) const {
    for (const auto& [id, text] : menu_items()) {
      if (text != label) continue;
      call(client, name, this->text("Menu").c_str(), "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
      return;
    }
    ADD_FAILURE() << "no menu item labelled " << label;
  }
};

// Counts the item's signals by name, as long as it lives. Runs with the default context.
struct ItemSignals {
  ItemSignals(GDBusConnection* connection, const std::string& item_name) : client(connection) {
    id = g_dbus_connection_signal_subscribe(
        client, item_name.c_str(), "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
           GVariant*, gpointer data) { ++static_cast<ItemSignals*>(data)->counts[signal]; },
        this, nullptr);
    // A round trip to the bus makes sure the match rule is in place before anything is sent.
    call(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
         nullptr);
  }
  ItemSignals(const ItemSignals&) = delete;
  ItemSignals& operator=(const ItemSignals&) = delete;
  ~ItemSignals() { g_dbus_connection_signal_unsubscribe(client, id); }

  int count(const std::string& signal) { return counts[signal]; }

  GDBusConnection* client;
  guint id = 0;
  std::map<std::string, int> counts;
};

}  // namespace orlune::test
