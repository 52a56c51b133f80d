/*
 * Offers global hotkeys through the GlobalShortcuts portal by joining a protocol session, which
 * decides what to bind and how to read signals, to the shared portal connection. Registration runs
 * on the caller's thread and sends the session's calls through a small bus adapter. Key presses
 * and releases come in on the portal thread, are decoded against the same session and pass through
 * a channel to whoever calls receive(). The state behind this is shared, so a signal being handled
 * keeps it alive even while the service is being destroyed.
 */
#include "platform/linux/portal/portal_hotkeys.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "platform/linux/portal/portal_connection.h"
#include "platform/linux/protocol/portal_shortcuts.h"
#include "shell/accelerator.h"

namespace orlune::platform::linux {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

// Builds the portal's list of (id, options) pairs, such as ("hotkey_7", {description,
// preferred_trigger}). The result is floating, so it has to be handed to a builder or
// g_variant_new, which takes it over.
GVariant* shortcuts_variant(const std::vector<protocol::Shortcut>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : shortcuts) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "description",
                          g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&options, "{sv}", "preferred_trigger",
                          g_variant_new_string(s.preferred_trigger.c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&options));
  }
  return g_variant_builder_end(&list);
}

// A string or object path entry of a results dictionary ("" when absent).
std::string text_entry(GVariant* results, const char* key) {
  if (!results) return {};
  GVariantPtr value(g_variant_lookup_value(results, key, nullptr));
  if (!value) return {};
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value.get(), nullptr);
  return {};
}

// Translates the session's calls into portal requests and their Responses back into plain
// structures. An error means no Response came; a refusal is a normal result with a non-zero code,
// passed on for the session to judge.
class PortalShortcutsBus final : public protocol::ShortcutsBus {
 public:
  explicit PortalShortcutsBus(PortalConnection& connection) : connection_(connection) {}

  Result<protocol::Response> create_session(const protocol::CreateSessionCall& call) override {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(call.handle_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(call.session_handle_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_variant(call.shortcuts));
    // The token goes in twice: in the options, where the portal reads it, and as an argument, from
    // which request() works out the path to listen on. The two must be equal, or the Response is
    // missed and the request times out.
    auto reply = connection_.request(kInterface, "CreateSession",
                                     g_variant_new("(@a{sv})", g_variant_builder_end(&options)),
                                     call.handle_token);
    if (!reply) return std::unexpected(reply.error());
    // The handle is accepted as a string or an object path, and is empty when the results lack it.
    return protocol::Response{.code = reply->code,
                              .session_handle = text_entry(reply->results.get(), "session_handle")};
  }

  Result<protocol::Response> bind_shortcuts(const protocol::BindShortcutsCall& call) override {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(call.handle_token.c_str()));
    auto reply = connection_.request(
        kInterface, "BindShortcuts",
        g_variant_new("(o@a(sa{sv})s@a{sv})", call.session_handle.c_str(),
                      shortcuts_variant(call.shortcuts), "", g_variant_builder_end(&options)),
        call.handle_token);
    if (!reply) return std::unexpected(reply.error());
    // `bound_ids` stays empty when the portal returns no "shortcuts" entry or one of another type;
    // the code still reaches the session.
    protocol::Response out{.code = reply->code};
    if (reply->results) {
      GVariantPtr bound(
          g_variant_lookup_value(reply->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
      if (bound) {
        GVariantIter iter;
        g_variant_iter_init(&iter, bound.get());
        const gchar* id = nullptr;
        GVariant* properties = nullptr;
        // `&s` lends the id from `bound`, while `@a{sv}` hands over a reference, so only the
        // properties are released in the loop.
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
          out.bound_ids.emplace_back(id);
          g_variant_unref(properties);
        }
      }
    }
    return out;
  }

 private:
  // Borrowed: the adapter lives for one register_hotkeys() call, during which the service's state
  // holds the connection.
  PortalConnection& connection_;
};

using HotkeyChannel = Channel<shell::HotkeyEvent>;

// Held strongly by the service and only weakly by the signal handlers, which the connection keeps
// for good.
struct PortalHotkeys {
  std::shared_ptr<PortalConnection> connection;
  std::mutex mutex;  // guards session: bound on the caller's thread, read on the portal's
  protocol::ShortcutsSession session;
  HotkeyChannel::Sender sender;
  HotkeyChannel::Receiver events;

  void on_signal(bool activated, GVariant* parameters) {
    const gchar* session_handle = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;  // ms, the portal's clock
    // The handle and id point into `parameters` and are valid only during this signal. The null
    // last argument skips the options dictionary.
    g_variant_get(parameters, "(&o&st@a{sv})", &session_handle, &id, &timestamp, nullptr);
    std::optional<shell::HotkeyEvent> event;
    {
      std::lock_guard lock(mutex);
      event = session.decode({activated, session_handle, id});
    }
    // A signal the session does not turn into an event is dropped here.
    if (!event) return;
    event->time_ms = timestamp;
    sender.send(*event);
  }
};

class PortalHotkeyService final : public shell::HotkeyService {
 public:
  explicit PortalHotkeyService(std::shared_ptr<PortalHotkeys> self) : self_(std::move(self)) {}

  // Registers a list of one, with a name made from the id: id 7 becomes "hotkey_7", used for both
  // text fields. front() relies on the session returning a status for that entry.
  Status register_hotkey(const shell::Hotkey& hotkey) override {
    const std::string name = "hotkey_" + std::to_string(shell::hotkey_id(hotkey));
    const shell::NamedHotkey named{hotkey, name, name};
    return register_hotkeys({&named, 1}).front();
  }

  std::vector<Status> register_hotkeys(std::span<const shell::NamedHotkey> hotkeys) override {
    // Callers match statuses to hotkeys by position, so without the portal each entry gets the
    // same error: three hotkeys give three failures.
    if (auto known = self_->connection->check_interface(kInterface, "GlobalShortcuts"); !known)
      return std::vector<Status>(hotkeys.size(), std::unexpected(known.error()));
    PortalShortcutsBus bus(*self_->connection);
    std::lock_guard lock(self_->mutex);
    return self_->session.bind(bus, hotkeys);
  }

  Result<shell::HotkeyEvent> receive() override {
    if (auto event = self_->events.recv()) return *event;
    return std::unexpected(std::string("the portal's shortcut signals stopped"));
  }

  // Asks the portal anew on each call, so it costs a round trip on the bus and blocks for it.
  shell::ShortcutRoute route() override {
    if (!self_->connection->check_interface(kInterface, "GlobalShortcuts"))
      return shell::ShortcutRoute::None;
    return shell::ShortcutRoute::Portal;
  }

 private:
  std::shared_ptr<PortalHotkeys> self_;
};

}  // namespace

// The connection and both channel ends are in place before subscribing, because a handler may run
// on the portal thread as soon as it is installed.
Result<std::unique_ptr<shell::HotkeyService>> PortalHotkeyServiceFactory::create() {
  auto connection = PortalConnection::shared();
  if (!connection) return std::unexpected(connection.error());
  auto self = std::make_shared<PortalHotkeys>();
  self->connection = *connection;
  auto [tx, rx] = HotkeyChannel::make();
  self->sender = std::move(tx);
  self->events = std::move(rx);
  // The handlers hold the state weakly: signals after the service is gone are dropped.
  std::weak_ptr<PortalHotkeys> weak = self;
  // Both signals carry the same parameters, so one handler serves them and the flag tells a press
  // (true) from a release (false).
  for (auto [member, activated] : {std::pair{"Activated", true}, std::pair{"Deactivated", false}})
    self->connection->subscribe(kInterface, member, [weak, activated](GVariant* parameters) {
      if (auto alive = weak.lock()) alive->on_signal(activated, parameters);
    });
  return std::make_unique<PortalHotkeyService>(std::move(self));
}

}  // namespace orlune::platform::linux
