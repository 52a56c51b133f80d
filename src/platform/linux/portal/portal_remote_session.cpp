/*
 * Packs each portal call into GVariants, sends it over the shared connection and unpacks the reply
 * into a plain answer struct. open() runs State::start() under the mutex: it takes the connection,
 * checks the interfaces, reads the saved token and passes a bus to protocol::open_remote_session,
 * which calls back into that bus for the steps in order. The outcome is stored, so later callers
 * get it without touching the desktop. connection() and bus() dereference what start() set up, so
 * they need a successful open() first.
 */
#include "platform/linux/portal/portal_remote_session.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"

namespace orlune::platform::linux {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kClipboardInterface = "org.freedesktop.portal.Clipboard";

// The builder's result is a floating reference that the enclosing g_variant_new takes over, so
// nobody unreferences it here.
GVariant* options_with_token(const std::string& handle_token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token",
                        g_variant_new_string(handle_token.c_str()));
  return g_variant_builder_end(&options);
}

// An absent key and a value of another type both come back as an empty string, so callers test for
// empty alone.
std::string text_entry(GVariant* results, const char* key) {
  if (!results) return {};
  GVariantPtr value(g_variant_lookup_value(results, key, nullptr));
  if (!value || !(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                  g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return {};
  // The characters belong to `value`; the returned string copies them before `value` is released.
  return g_variant_get_string(value.get(), nullptr);
}

// An error here means that no reply came. A reply with a non-zero code is still a value, and
// open_remote_session judges the code.
Result<protocol::RemoteDesktopAnswer> answer_of(Result<PortalReply> reply) {
  if (!reply) return std::unexpected(reply.error());
  protocol::RemoteDesktopAnswer out{.code = reply->code};
  GVariant* results = reply->results.get();
  out.session_handle = text_entry(results, "session_handle");
  if (results) {
    guint32 devices = 0;
    // A missing or differently typed entry leaves the default, so no "devices" reads as 0: nothing
    // granted.
    if (g_variant_lookup(results, "devices", "u", &devices)) out.devices = devices;
    if (auto token = text_entry(results, "restore_token"); !token.empty())
      out.restore_token = token;
    gboolean clipboard = FALSE;
    if (g_variant_lookup(results, "clipboard_enabled", "b", &clipboard))
      out.clipboard_enabled = clipboard;
  }
  return out;
}

class PortalRemoteDesktopBus final : public protocol::RemoteDesktopBus {
 public:
  explicit PortalRemoteDesktopBus(PortalConnection& connection) : connection_(connection) {}

  Result<protocol::RemoteDesktopAnswer> create_session(const std::string& handle_token,
                                                       const std::string& session_token) override {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(handle_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    // The token goes out twice: in the options, where the portal names its Request object after
    // it, and to request(). The two must be the same.
    return answer_of(connection_.request(kInterface, "CreateSession",
                                         g_variant_new("(@a{sv})", g_variant_builder_end(&options)),
                                         handle_token));
  }

  Result<protocol::RemoteDesktopAnswer> select_devices(
      const std::string& session_handle, const std::string& handle_token, std::uint32_t types,
      std::uint32_t persist_mode, const std::optional<std::string>& restore_token) override {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token",
                          g_variant_new_string(handle_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(types));
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(persist_mode));
    // Without a saved token the entry is left out altogether rather than sent empty.
    if (restore_token)
      g_variant_builder_add(&options, "{sv}", "restore_token",
                            g_variant_new_string(restore_token->c_str()));
    return answer_of(connection_.request(
        kInterface, "SelectDevices",
        g_variant_new("(o@a{sv})", session_handle.c_str(), g_variant_builder_end(&options)),
        handle_token));
  }

  Status request_clipboard(const std::string& session_handle) override {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // RequestClipboard has no Request object and no Response, hence call() and no handle token.
    // Success means that the call was accepted; whether the clipboard was granted comes with
    // Start's results.
    return connection_.call(
        kClipboardInterface, "RequestClipboard",
        g_variant_new("(o@a{sv})", session_handle.c_str(), g_variant_builder_end(&options)));
  }

  Result<protocol::RemoteDesktopAnswer> start(const std::string& session_handle,
                                              const std::string& handle_token) override {
    return answer_of(connection_.request(
        kInterface, "Start",
        g_variant_new("(os@a{sv})", session_handle.c_str(), "", options_with_token(handle_token)),
        handle_token));
  }

  Status notify_keycode(const std::string& session_handle, std::int32_t keycode,
                        bool pressed) override {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The signature fixes the order: session, options, key code as a signed integer, state as an
    // unsigned one. Pressing Control sends 29 and 1, letting go sends 29 and 0.
    return connection_.call(
        kInterface, "NotifyKeyboardKeycode",
        g_variant_new("(o@a{sv}iu)", session_handle.c_str(), g_variant_builder_end(&options),
                      keycode, pressed ? 1u : 0u));
  }

 private:
  // Not owned. State declares `connection` before `bus`, so the bus is destroyed first and the
  // reference holds for its whole life.
  PortalConnection& connection_;
};

}  // namespace

struct PortalRemoteSession::State {
  std::filesystem::path token_file;
  bool with_clipboard = false;
  std::mutex mutex;  // guards what follows
  std::shared_ptr<PortalConnection> connection;
  std::unique_ptr<PortalRemoteDesktopBus> bus;
  std::optional<Result<protocol::RemoteSession>> session;  // the desktop's one answer

  // Runs with the mutex held by open(). A failure before the bus is made leaves `bus` null, and
  // without a shared connection `connection` stays null too.
  Result<protocol::RemoteSession> start() {
    auto shared = PortalConnection::shared();
    if (!shared) return std::unexpected(shared.error());
    connection = *shared;
    if (auto known = connection->check_interface(kInterface, "RemoteDesktop"); !known)
      return std::unexpected(known.error());
    // Unlike RemoteDesktop above, a missing Clipboard interface is no error: the session is then
    // opened for the keyboard alone.
    const bool clipboard =
        with_clipboard && connection->check_interface(kClipboardInterface, "Clipboard");
    std::optional<std::string> saved;
    // An unreadable file and an empty one both count as no token.
    if (auto text = read_file(token_file); text && !text->empty()) saved = *text;
    bus = std::make_unique<PortalRemoteDesktopBus>(*connection);
    auto opened = protocol::open_remote_session(*bus, saved, clipboard);
    // A token the desktop no longer honours is dropped with the refusal: the next launch asks.
    if (opened && opened->restore_token && opened->restore_token != saved)
      (void)replace_file(token_file, *opened->restore_token);
    // Failing to save the token does not fail the session. A token equal to the saved one is not
    // written again.
    return opened;
  }
};

PortalRemoteSession::PortalRemoteSession(std::filesystem::path token_file, bool with_clipboard)
    : state_(std::make_unique<State>()) {
  state_->token_file = std::move(token_file);
  state_->with_clipboard = with_clipboard;
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
PortalRemoteSession::~PortalRemoteSession() = default;

Result<protocol::RemoteSession> PortalRemoteSession::open() {
  std::lock_guard lock(state_->mutex);
  // The outer optional tells "not asked yet" from "asked and failed", so an error is kept too and
  // a refused user is not asked again. Another thread calling meanwhile waits on the lock until
  // the first has its answer.
  if (!state_->session) state_->session = state_->start();
  return *state_->session;
}

// Takes no lock: the pointer is set during the first open() and does not change after it.
PortalConnection& PortalRemoteSession::connection() {
  return *state_->connection;
}

protocol::RemoteDesktopBus& PortalRemoteSession::bus() {
  return *state_->bus;
}

}  // namespace orlune::platform::linux
