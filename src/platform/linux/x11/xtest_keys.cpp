#include "platform/linux/x11/xtest_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// Xlib's Status macro would shadow the project's Status type below.
#undef Status

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/c_handle.h"

namespace orlune::platform::linux {

namespace {

using DisplayPtr = CHandle<Display, XCloseDisplay>;

struct KeyForV {
  KeyCode keycode = 0;
  bool needs_shift = false;
};

// The key that types "v" in the active keyboard group: its unshifted level first, then the
// shifted one. A layout without a "v" (Cyrillic, Greek...) falls back to the key that has it
// in any group; applications match Control shortcuts on that key across groups.
KeyForV key_for_v(Display* display) {
  XkbStateRec state{};
  const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  int min_keycode = 0, max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  for (unsigned level = 0; level < 2; ++level)
    for (int keycode = min_keycode; keycode <= max_keycode; ++keycode)
      if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), static_cast<unsigned>(group),
                             level) == XK_v)
        return {static_cast<KeyCode>(keycode), level == 1};
  return {XKeysymToKeycode(display, XK_v), false};
}

Status post(Display* display, KeyCode keycode, bool press, const char* what) {
  if (keycode == 0) return std::unexpected(std::string("no key for ") + what);
  if (!XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime))
    return std::unexpected(std::string("cannot post ") + what);
  XFlush(display);
  return {};
}

using XcbConnection = CHandle<xcb_connection_t, xcb_disconnect>;

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
XcbReply<Reply> own(Reply* reply) {
  return XcbReply<Reply>(reply, &std::free);
}

// The window's WM_CLASS, when it has one: two NUL-terminated strings, instance then class.
std::optional<shell::FocusedWindow> wm_class(xcb_connection_t* c, xcb_window_t window) {
  auto reply = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  if (!reply || reply->format != 8 || xcb_get_property_value_length(reply.get()) <= 0)
    return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const std::string both(data,
                         static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  const auto end = both.find('\0');
  shell::FocusedWindow out;
  out.instance = both.substr(0, end);
  if (end != std::string::npos)
    out.app_class = both.substr(end + 1, both.find('\0', end + 1) - end - 1);
  return out;
}

// The focused window's WM_CLASS. The focus may sit on a child of the client's window (the
// class is on an ancestor) or, under a window manager, on its frame (the class is on a
// descendant). Asked on an xcb connection of its own, where a window that went away meanwhile
// is an error reply, not Xlib's fatal error handler.
shell::FocusedWindow focused_class() {
  XcbConnection c(xcb_connect(nullptr, nullptr));
  if (!c || xcb_connection_has_error(c.get())) return {};
  auto focus = own(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return {};
  for (xcb_window_t w = focus->focus; w != XCB_NONE;) {
    if (auto found = wm_class(c.get(), w)) return *found;
    auto tree = own(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), nullptr));
    if (!tree || tree->parent == tree->root) break;
    w = tree->parent;
  }
  // Breadth first below the focus, a few levels: a frame holds the client near the top.
  std::vector<xcb_window_t> level{focus->focus};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (xcb_window_t w : level) {
      auto tree = own(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), nullptr));
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (auto found = wm_class(c.get(), children[i])) return *found;
        next.push_back(children[i]);
      }
    }
    level = std::move(next);
  }
  return {};
}

// Key codes of the modifier keys (Shift, Control, Alt, Super, and the rest of the eight
// modifier rows) that are down right now, as the server sees them.
std::vector<KeyCode> modifier_keys_down(Display* display) {
  std::vector<KeyCode> down;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return down;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (int i = 0; i < 8 * map->max_keypermod; ++i) {
    const KeyCode code = map->modifiermap[i];
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0 &&
        std::find(down.begin(), down.end(), code) == down.end())
      down.push_back(code);
  }
  XFreeModifiermap(map);
  return down;
}

class XTestSynthesizer final : public shell::KeySynthesizer {
 public:
  explicit XTestSynthesizer(DisplayPtr display)
      : display_(std::move(display)),
        control_(XKeysymToKeycode(display_.get(), XK_Control_L)),
        shift_(XKeysymToKeycode(display_.get(), XK_Shift_L)),
        insert_(XKeysymToKeycode(display_.get(), XK_Insert)),
        v_(key_for_v(display_.get())) {}

  shell::FocusedWindow focused_window() override { return focused_class(); }

  // The server knows which keys are down, the hotkey's modifiers among them.
  Status let_go_of_modifiers(std::uint32_t, std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto down = modifier_keys_down(display_.get());
    while (!down.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      down = modifier_keys_down(display_.get());
    }
    Status released;
    for (KeyCode code : down)
      if (auto up = post(display_.get(), code, false, "a held modifier"); !up && released)
        released = up;
    return released;
  }

  Status press(shell::PasteModifier modifier) override { return post_modifier(modifier, true); }
  Status release(shell::PasteModifier modifier) override { return post_modifier(modifier, false); }
  Status click(shell::PasteKey key) override {
    if (key == shell::PasteKey::Insert) {
      auto pressed = post(display_.get(), insert_, true, "Insert");
      auto released = post(display_.get(), insert_, false, "Insert");
      return pressed ? released : pressed;
    }
    if (v_.needs_shift) (void)post(display_.get(), shift_, true, "Shift");
    auto pressed = post(display_.get(), v_.keycode, true, "v");
    auto released = post(display_.get(), v_.keycode, false, "v");
    if (v_.needs_shift) (void)post(display_.get(), shift_, false, "Shift");
    return pressed ? released : pressed;
  }

 private:
  Status post_modifier(shell::PasteModifier modifier, bool press) {
    return modifier == shell::PasteModifier::Control
               ? post(display_.get(), control_, press, "Control")
               : post(display_.get(), shift_, press, "Shift");
  }

  DisplayPtr display_;
  KeyCode control_;
  KeyCode shift_;
  KeyCode insert_;
  KeyForV v_;
};

}  // namespace

Result<std::unique_ptr<shell::KeySynthesizer>> XTestKeySynthesizerFactory::create() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display)
    return std::unexpected("cannot open X display " + std::string(XDisplayName(nullptr)));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    return std::unexpected("the X display " + std::string(DisplayString(display.get())) +
                           " has no XTEST extension for synthetic key events");
  return std::make_unique<XTestSynthesizer>(std::move(display));
}

}  // namespace orlune::platform::linux
