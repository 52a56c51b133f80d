#include "platform/linux/portal/portal_keys.h"

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <utility>

#include "platform/linux/atspi/atspi_focus.h"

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

// Evdev codes of the keys the paste sends beyond Control and "v".
constexpr std::int32_t kEvdevLeftShift = 42;
constexpr std::int32_t kEvdevInsert = 110;

// Both hands' keys of each hotkey modifier.
constexpr std::pair<std::uint32_t, std::int32_t> kModifierKeys[] = {
    {shell::kModControl, 29}, {shell::kModControl, 97}, {shell::kModShift, 42},
    {shell::kModShift, 54},   {shell::kModAlt, 56},     {shell::kModAlt, 100},
    {shell::kModSuper, 125},  {shell::kModSuper, 126},
};

// The portal tells nothing of the focus; the accessibility bus may.
constexpr std::chrono::milliseconds kFocusLimit{300};

class PortalSynthesizer final : public shell::KeySynthesizer {
 public:
  PortalSynthesizer(Ref<PortalRemoteSession> remote, std::string session, std::int32_t v)
      : remote_(std::move(remote)), session_(std::move(session)), v_(v) {}

  shell::FocusedWindow focused_window() override {
    shell::FocusedWindow focused;
    focused.terminal = atspi_focus_is_terminal(kFocusLimit);
    return focused;
  }

  // No portal reports which keys are down: the hotkey's modifiers are released in the
  // sequence itself, which a user who has let go of them does not notice.
  Status let_go_of_modifiers(std::uint32_t hotkey_modifiers, std::chrono::milliseconds) override {
    Status released;
    for (const auto& [modifier, code] : kModifierKeys)
      if ((hotkey_modifiers & modifier) != 0)
        if (auto up = key(code, false); !up && released) released = up;
    return released;
  }

  Status press(shell::PasteModifier modifier) override { return key(code_of(modifier), true); }
  Status release(shell::PasteModifier modifier) override { return key(code_of(modifier), false); }
  Status click(shell::PasteKey which) override {
    const std::int32_t code = which == shell::PasteKey::Insert ? kEvdevInsert : v_;
    auto pressed = key(code, true);
    auto released = key(code, false);
    return pressed ? released : pressed;
  }

 private:
  static std::int32_t code_of(shell::PasteModifier modifier) {
    return modifier == shell::PasteModifier::Control ? protocol::kEvdevLeftControl
                                                     : kEvdevLeftShift;
  }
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
