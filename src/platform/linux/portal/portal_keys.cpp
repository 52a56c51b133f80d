#include "platform/linux/portal/portal_keys.h"

#include <gtk/gtk.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"
#include "platform/linux/portal/portal_connection.h"
#include "platform/linux/protocol/portal_remote_desktop.h"

namespace orlune::platform::linux {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
// XKB key codes are evdev codes plus 8.
constexpr guint kXkbOffset = 8;

GVariant* options_with_token(const std::string& handle_token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token",
                        g_variant_new_string(handle_token.c_str()));
  return g_variant_builder_end(&options);
}

std::string text_entry(GVariant* results, const char* key) {
  if (!results) return {};
  GVariantPtr value(g_variant_lookup_value(results, key, nullptr));
  if (!value || !(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                  g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return {};
  return g_variant_get_string(value.get(), nullptr);
}

Result<protocol::RemoteDesktopAnswer> answer_of(Result<PortalReply> reply) {
  if (!reply) return std::unexpected(reply.error());
  protocol::RemoteDesktopAnswer out{.code = reply->code};
  GVariant* results = reply->results.get();
  out.session_handle = text_entry(results, "session_handle");
  if (results) {
    guint32 devices = 0;
    if (g_variant_lookup(results, "devices", "u", &devices)) out.devices = devices;
    if (auto token = text_entry(results, "restore_token"); !token.empty())
      out.restore_token = token;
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
    if (restore_token)
      g_variant_builder_add(&options, "{sv}", "restore_token",
                            g_variant_new_string(restore_token->c_str()));
    return answer_of(connection_.request(
        kInterface, "SelectDevices",
        g_variant_new("(o@a{sv})", session_handle.c_str(), g_variant_builder_end(&options)),
        handle_token));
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
    return connection_.call(
        kInterface, "NotifyKeyboardKeycode",
        g_variant_new("(o@a{sv}iu)", session_handle.c_str(), g_variant_builder_end(&options),
                      keycode, pressed ? 1u : 0u));
  }

 private:
  PortalConnection& connection_;
};

// The evdev code of the key that types "v" in the keymap the compositor gave GTK: the
// unshifted level first. A layout without a "v" keeps the QWERTY position, where
// applications look for Control shortcuts across layouts.
std::int32_t evdev_key_for_v() {
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  std::int32_t out = protocol::kEvdevV;
  if (keymap && gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_v, &keys, &count)) {
    const GdkKeymapKey* best = nullptr;
    for (gint i = 0; i < count; ++i)
      if (keys[i].keycode > kXkbOffset && (!best || keys[i].level < best->level ||
                                           (keys[i].level == best->level && keys[i].group == 0)))
        best = &keys[i];
    if (best) out = static_cast<std::int32_t>(best->keycode - kXkbOffset);
    g_free(keys);
  }
  return out;
}

}  // namespace

struct PortalKeySynthesizerFactory::State {
  State(Ref<shell::MainThread> m, std::filesystem::path file)
      : main(std::move(m)), token_file(std::move(file)) {}
  Ref<shell::MainThread> main;
  std::filesystem::path token_file;
  std::mutex mutex;  // guards everything below; one paste at a time
  std::shared_ptr<PortalConnection> connection;
  std::optional<Result<protocol::RemoteKeyboard>> keyboard;  // the desktop's one answer

  Result<protocol::RemoteKeyboard> open() {
    auto shared = PortalConnection::shared();
    if (!shared) return std::unexpected(shared.error());
    connection = *shared;
    if (auto known = connection->check_interface(kInterface, "RemoteDesktop"); !known)
      return std::unexpected(known.error());
    std::optional<std::string> saved;
    if (auto text = read_file(token_file); text && !text->empty()) saved = *text;
    PortalRemoteDesktopBus bus(*connection);
    auto opened = protocol::open_remote_keyboard(bus, saved);
    // A token the desktop no longer honours is dropped with the refusal: the next launch asks.
    if (opened && opened->restore_token && opened->restore_token != saved)
      (void)replace_file(token_file, *opened->restore_token);
    return opened;
  }
};

namespace {

class PortalSynthesizer final : public shell::KeySynthesizer {
 public:
  PortalSynthesizer(std::shared_ptr<PortalKeySynthesizerFactory::State> state, std::string session,
                    std::int32_t v)
      : state_(std::move(state)), session_(std::move(session)), v_(v) {}
  Status press_control() override { return key(protocol::kEvdevLeftControl, true); }
  Status click_v() override {
    auto pressed = key(v_, true);
    auto released = key(v_, false);
    return pressed ? released : pressed;
  }
  Status release_control() override { return key(protocol::kEvdevLeftControl, false); }

 private:
  Status key(std::int32_t code, bool pressed) {
    PortalRemoteDesktopBus bus(*state_->connection);
    return bus.notify_keycode(session_, code, pressed);
  }
  std::shared_ptr<PortalKeySynthesizerFactory::State> state_;
  std::string session_;
  std::int32_t v_;
};

}  // namespace

PortalKeySynthesizerFactory::PortalKeySynthesizerFactory(Ref<shell::MainThread> main,
                                                         std::filesystem::path token_file)
    : state_(std::make_shared<State>(std::move(main), std::move(token_file))) {}

PortalKeySynthesizerFactory::~PortalKeySynthesizerFactory() = default;

Result<std::unique_ptr<shell::KeySynthesizer>> PortalKeySynthesizerFactory::create() {
  std::lock_guard lock(state_->mutex);
  if (!state_->keyboard) state_->keyboard = state_->open();
  if (!*state_->keyboard) return std::unexpected(state_->keyboard->error());
  // The keymap belongs to GTK's connection, read on its thread.
  auto v = shell::run_on_main_and_wait(*state_->main, [] { return evdev_key_for_v(); });
  return std::make_unique<PortalSynthesizer>(state_, (*state_->keyboard)->session_handle, v);
}

}  // namespace orlune::platform::linux
