/*
 * Puts a tray icon on the session bus and keeps it registered with the desktop's watcher.
 * sni_item_export checks the image, connects, exports the menu and the item object, then claims a
 * bus name and looks out for the watcher. The name and watcher callbacks set two flags in the
 * SniItem, and a registration goes out only while both are true. Hosts read properties straight
 * from the item's fields, so an update stores the new value first and then emits a signal. GLib
 * holds raw pointers to the item, which must keep its address until its destructor has removed
 * them.
 */
#include "platform/linux/sni/sni_item.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "dbus/sni_interface.h"

namespace orlune::platform::linux {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Takes over `error`: the text is copied before the GError is freed. The caller's pointer is not
// reset, so it must not be used afterwards.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// An empty image gives an empty array that still has the type a(iiay), which is how the tooltip,
// overlay and attention icons say that they have no picture.
GVariant* pixmaps(const shell::RgbaImage& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!image.rgba.empty()) {
    const auto argb = argb32_network_order(image);
    // The format string decides how the variadic arguments are read, hence the exact gint32 casts.
    // `@ay` takes a finished byte array, and that array holds a copy, so `argb` may go at the end
    // of the block.
    g_variant_builder_add(
        &builder, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

GVariant* tooltip_value(const SniItem& item) {
  // The whole status line goes in the title; hosts show the text below it when there is one.
  return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), item.tooltip.c_str(), "");
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GError** error, gpointer data) {
  const auto& item = *static_cast<const SniItem*>(data);
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(item.id.c_str());
  if (property == "Title") return g_variant_new_string(item.title.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "Menu") return g_variant_new_object_path(kSniMenuPath);
  if (property == "ItemIsMenu") return g_variant_new_boolean(item.item_is_menu);
  if (property == "IconPixmap") return pixmaps(item.icon);
  if (property == "ToolTip") return tooltip_value(item);
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return pixmaps({});
  if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
      property == "AttentionIconName" || property == "AttentionMovieName")
    return g_variant_new_string("");
  // GDBus needs the error set whenever a getter returns null.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", name);
  return nullptr;
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto& item = *static_cast<SniItem*>(data);
  // Answer first: the handler may bring up a window and take a while.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Methods without a branch below, ContextMenu among them, end with the empty reply already sent.
  const std::string_view name = method;
  try {
    // Activate is the host's primary (left) click; the middle click arrives as
    // SecondaryActivate. ContextMenu is only sent by hosts that cannot show the exported menu.
    if (name == "Activate" && item.on_click) item.on_click(shell::TrayClick::LeftRelease);
    if (name == "SecondaryActivate" && item.on_click) item.on_click(shell::TrayClick::Other);
  } catch (...) {  // nothing may unwind through GLib
  }
}

const GDBusInterfaceVTable kItemVTable = {
    .method_call = method_call,
    .get_property = get_property,
    .set_property = nullptr,
    .padding = {},
};

// Called when the name is acquired and when a watcher appears, so the order of the two does not
// matter: the first call returns early and the second registers. A watcher that comes back later
// gets a fresh registration the same way.
void register_with_watcher(SniItem& item) {
  if (!item.name_owned || !item.watcher_present) return;
  // No reply is awaited: a watcher that refuses leaves the icon hidden, nothing else to do.
  g_dbus_connection_call(item.connection, kSniWatcherName, "/StatusNotifierWatcher",
                         kSniWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", item.bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto& item = *static_cast<SniItem*>(data);
  item.name_owned = true;
  register_with_watcher(item);
}

// With the flag cleared, a watcher that appears later is not given a name this item does not hold.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<SniItem*>(data)->name_owned = false;
}

// A watcher that restarts vanishes and appears again, and forgets its items in between.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto& item = *static_cast<SniItem*>(data);
  item.watcher_present = true;
  register_with_watcher(item);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<SniItem*>(data)->watcher_present = false;
}

// The signal goes to every listener and carries no value; a host has to read the property again to
// get the new one.
void emit_item_signal(const SniItem& item, const char* signal) {
  g_dbus_connection_emit_signal(item.connection, nullptr, kSniItemPath, kItemInterface, signal,
                                nullptr, nullptr);
}

}  // namespace

// Moves alpha to the front of each pixel: the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
// The result is as long as the input, and an incomplete last pixel would stay zero.
std::vector<std::uint8_t> argb32_network_order(const shell::RgbaImage& image) {
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t p = 0; p + 3 < image.rgba.size(); p += 4) {
    argb[p] = image.rgba[p + 3];
    argb[p + 1] = image.rgba[p];
    argb[p + 2] = image.rgba[p + 1];
    argb[p + 3] = image.rgba[p + 2];
  }
  return argb;
}

SniItem::~SniItem() {
  // GLib calls none of the callbacks below once they are removed, so `this` may go.
  if (watcher_id) g_bus_unwatch_name(watcher_id);
  if (name_id) g_bus_unown_name(name_id);
  if (object_id) g_dbus_connection_unregister_object(connection, object_id);
  menu.reset();
  // Comes last, since unregistering the object above still needs the connection.
  if (connection) g_object_unref(connection);
}

Result<std::unique_ptr<SniItem>> sni_item_export(shell::TrayIconSpec spec,
                                                 std::function<void()> on_menu_opening) {
  // Widening to size_t before multiplying keeps the product from wrapping at 32 bits. A 22 x 22
  // icon needs 22 * 22 * 4 = 1936 bytes.
  if (spec.icon.rgba.size() != std::size_t{spec.icon.width} * spec.icon.height * 4)
    return std::unexpected(std::string("tray icon image has the wrong size"));

  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection)
    return std::unexpected("cannot reach the session bus for the tray icon: " + error_text(error));

  auto item = std::make_unique<SniItem>();
  // From here the item owns the reference, so a failed return below releases it through the
  // destructor.
  item->connection = connection;
  item->id = std::move(spec.id);
  // The fallback reads item->id because spec.id has already been moved from.
  item->title = spec.title.empty() ? item->id : std::move(spec.title);
  item->tooltip = std::move(spec.tooltip);
  item->icon = std::move(spec.icon);
  item->item_is_menu = spec.menu_on_left_click;
  item->on_click = std::move(spec.on_click);
  item->menu =
      sni_menu_export(kSniMenuPath, spec.menu, std::move(spec.on_menu), std::move(on_menu_opening));

  item->object_id = g_dbus_connection_register_object(
      connection, kSniItemPath,
      const_cast<GDBusInterfaceInfo*>(&org_kde_status_notifier_item_interface), &kItemVTable,
      item.get(), nullptr, &error);
  if (item->object_id == 0)
    return std::unexpected("cannot export the tray icon: " + error_text(error));

  // Gives each icon of the process a name of its own: in process 4242 the first ends in -4242-1
  // and the second in -4242-2.
  static std::atomic<unsigned> counter{0};
  item->bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  item->name_id = g_bus_own_name_on_connection(connection, item->bus_name.c_str(),
                                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                               on_name_acquired, on_name_lost, item.get(), nullptr);
  // A watcher that is already running is reported through on_watcher_appeared too, so start-up
  // needs no separate check.
  item->watcher_id =
      g_bus_watch_name_on_connection(connection, kSniWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, item.get(), nullptr);
  return item;
}

Status sni_item_set_icon(SniItem& item, const shell::RgbaImage& icon) {
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return std::unexpected(std::string("tray icon image has the wrong size"));
  item.icon = icon;
  emit_item_signal(item, "NewIcon");
  return {};
}

void sni_item_set_tooltip(SniItem& item, std::string_view tooltip) {
  item.tooltip = tooltip;
  emit_item_signal(item, "NewToolTip");
}

}  // namespace orlune::platform::linux
