/*
 * Finds the focused object by asking the accessibility bus over D-Bus and tells whether its role
 * is terminal. The session bus gives the address of the accessibility bus; a Walk then goes from
 * the registry's root through the applications to the first active window, and from there down to
 * the focused object. Its queries share one deadline and one call counter. A failed query reads as
 * no children, a state not set or role 0, so trouble on the way leads to false rather than to an
 * error.
 */
#include "platform/linux/atspi/atspi_focus.h"

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "platform/linux/glib_handles.h"

namespace orlune::platform::linux {

namespace {

// AT-SPI's numbers (atspi-constants.h), stable parts of its D-Bus protocol.
constexpr std::uint32_t kStateActive = 1;
constexpr std::uint32_t kStateFocused = 12;
constexpr std::uint32_t kStateShowing = 25;
constexpr std::uint32_t kRoleTerminal = 60;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// Bounds the walk through a large window (a browser's page).
constexpr int kObjectLimit = 400;

struct Object {
  std::string bus_name;
  std::string path;
};

// Serves one search: the call counter is not reset, so another search needs a new Walk. The bus is
// borrowed and must outlive it.
class Walk {
 public:
  Walk(GDBusConnection* bus, std::chrono::steady_clock::time_point deadline)
      : bus_(bus), deadline_(deadline) {}

  bool focus_is_terminal() {
    for (const Object& app :
         children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
      for (const Object& window : children(app))
        if (has_state(window, kStateActive)) return focused_terminal_below(window);
    return false;
  }

 private:
  GVariantPtr call(const Object& object, const char* method, const GVariantType* reply) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    // An object of the walk costs up to three calls (focused, showing, children), hence 400 * 3 =
    // 1200. Less than a whole millisecond left counts as none, which also keeps a negative timeout
    // from reaching GIO, where -1 means the default one.
    if (left.count() <= 0 || ++calls_ > kObjectLimit * 3) return GVariantPtr();
    return GVariantPtr(g_dbus_connection_call_sync(
        bus_, object.bus_name.c_str(), object.path.c_str(), kAccessible, method, nullptr, reply,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(left.count()), nullptr, nullptr));
  }

  std::deque<Object> children(const Object& object) {
    std::deque<Object> out;
    auto reply = call(object, "GetChildren", G_VARIANT_TYPE("(a(so))"));
    if (!reply) return out;
    // g_variant_get allocates this iterator, so it is freed below. The names it yields point into
    // the reply and are copied into each Object while the reply is alive.
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) out.push_back({name, path});
    g_variant_iter_free(iter);
    return out;
  }

  bool has_state(const Object& object, std::uint32_t state) {
    auto reply = call(object, "GetState", G_VARIANT_TYPE("(au)"));
    if (!reply) return false;
    GVariantPtr words(g_variant_get_child_value(reply.get(), 0));
    gsize count = 0;
    const auto* bits = static_cast<const std::uint32_t*>(
        g_variant_get_fixed_array(words.get(), &count, sizeof(std::uint32_t)));
    // States are bits spread over 32-bit words: state 25 is bit 25 of word 0, and state 40 would
    // be bit 8 of word 1. A reply with too few words counts as not set.
    return state / 32 < count && (bits[state / 32] & (1u << (state % 32))) != 0;
  }

  std::uint32_t role(const Object& object) {
    auto reply = call(object, "GetRole", G_VARIANT_TYPE("(u)"));
    std::uint32_t out = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &out);
    return out;
  }

  // Breadth first through what is on screen, to the focused object.
  bool focused_terminal_below(const Object& window) {
    std::deque<Object> queue{window};
    for (int seen = 0; !queue.empty() && seen < kObjectLimit; ++seen) {
      Object object = std::move(queue.front());
      queue.pop_front();
      // Tested before the showing state, so a focused object counts even if it is not reported as
      // showing. It ends the walk whatever its role.
      if (has_state(object, kStateFocused)) return role(object) == kRoleTerminal;
      // A hidden object is dropped with everything below it, which spares the limit for visible
      // parts. The window itself is exempt.
      if (object.path != window.path && !has_state(object, kStateShowing)) continue;
      for (Object& child : children(object)) queue.push_back(std::move(child));
    }
    return false;
  }

  GDBusConnection* bus_;
  std::chrono::steady_clock::time_point deadline_;
  int calls_ = 0;
};

}  // namespace

bool atspi_focus_is_terminal(std::chrono::milliseconds limit) {
  // Fixed before connecting, so time spent on the connections is taken from the walk.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!session) return false;
  // The accessibility bus is a bus of its own, whose address the session bus hands out.
  GVariantPtr address(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(limit.count()),
      nullptr, nullptr));
  if (!address) return false;
  const gchar* text = nullptr;
  g_variant_get(address.get(), "(&s)", &text);
  GObjectPtr<GDBusConnection> a11y(g_dbus_connection_new_for_address_sync(
      text,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!a11y) return false;
  return Walk(a11y.get(), deadline).focus_is_terminal();
}

}  // namespace orlune::platform::linux
