#include "platform/linux/portal/portal_keys.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

namespace orlune::platform::linux {

namespace {

// XKB key codes are evdev codes plus 8.
constexpr guint kXkbOffset = 8;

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

class PortalSynthesizer final : public shell::KeySynthesizer {
 public:
  PortalSynthesizer(Ref<PortalRemoteSession> remote, std::string session, std::int32_t v)
      : remote_(std::move(remote)), session_(std::move(session)), v_(v) {}
  Status press_control() override { return key(protocol::kEvdevLeftControl, true); }
  Status click_v() override {
    auto pressed = key(v_, true);
    auto released = key(v_, false);
    return pressed ? released : pressed;
  }
  Status release_control() override { return key(protocol::kEvdevLeftControl, false); }

 private:
  Status key(std::int32_t code, bool pressed) {
    return remote_->bus().notify_keycode(session_, code, pressed);
  }
  Ref<PortalRemoteSession> remote_;
  std::string session_;
  std::int32_t v_;
};

}  // namespace

PortalKeySynthesizerFactory::PortalKeySynthesizerFactory(Ref<shell::MainThread> main,
                                                         Ref<PortalRemoteSession> remote)
    : main_(std::move(main)), remote_(std::move(remote)) {}

Result<std::unique_ptr<shell::KeySynthesizer>> PortalKeySynthesizerFactory::create() {
  auto session = remote_->open();
  if (!session) return std::unexpected(session.error());
  if (!session->keyboard) return std::unexpected(std::string(protocol::kNoKeyboard));
  // The keymap belongs to GTK's connection, read on its thread.
  auto v = shell::run_on_main_and_wait(*main_, [] { return evdev_key_for_v(); });
  return std::make_unique<PortalSynthesizer>(remote_, session->session_handle, v);
}

}  // namespace orlune::platform::linux
