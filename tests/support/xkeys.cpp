/*
 * Turns key names into key codes and plays them to the X server as if typed, or grabs keys as a
 * competing client. Keyboard works through Xlib and XTest, while KeyHolder and lock_modifiers()
 * use xcb connections of their own. Xlib buffers its requests, so typing ends with an XSync that
 * sends them and waits for the server. A display that cannot be opened or a key that is not there
 * is reported as a test failure.
 */
#include "support/xkeys.h"

#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orlune::test {

namespace {

// Empty parts are dropped, so doubled separators do no harm. The parts are views into `text` and
// live no longer than its characters do.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const auto end = text.find(separator);
    if (end != 0) parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// The aliases match in lower case only; other names pass through unchanged and must be spelled as
// X spells them, like "Return".
std::string keysym_name(std::string_view key) {
  if (key == "ctrl") return "Control_L";
  if (key == "alt") return "Alt_L";
  if (key == "shift") return "Shift_L";
  if (key == "super") return "Super_L";
  return std::string(key);
}

// The key that types `key` in the current layout; 0 (and a test failure) when there is none.
KeyCode keycode_of(::Display* display, std::string_view key) {
  const KeySym keysym = XStringToKeysym(keysym_name(key).c_str());
  // Real X key codes start at 8, so 0 is free to mean "none". No Shift is added for a shifted
  // symbol: "A" and "a" give the same key.
  const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (code == 0) ADD_FAILURE() << "no key for \"" << key << "\" on this keyboard";
  return code;
}

}  // namespace

// Defined here, where Xlib is included, so the header needs no more than a forward declaration.
void Keyboard::Closer::operator()(Display* display) const {
  XCloseDisplay(display);
}

Keyboard::Keyboard() : display_(XOpenDisplay(nullptr)) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!display_)
    ADD_FAILURE() << "cannot open the X display";
  else if (!XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor))
    ADD_FAILURE() << "the X server has no XTEST";
}

void Keyboard::press(std::string_view combinations) {
  if (!display_) return;
  for (auto combination : split(combinations, ' ')) {
    std::vector<KeyCode> codes;
    // A key without a code is left out after its failure is recorded; the rest of the combination
    // is still pressed.
    for (auto key : split(combination, '+'))
      if (KeyCode code = keycode_of(display_.get(), key)) codes.push_back(code);
    // Modifiers named first are already down when the last key is pressed. "ctrl+alt+s" presses
    // Control_L, Alt_L, s and releases s, Alt_L, Control_L.
    for (auto code : codes) XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
      XTestFakeKeyEvent(display_.get(), *it, False, CurrentTime);
  }
  XSync(display_.get(), False);
}

void Keyboard::hold(std::string_view key, std::chrono::milliseconds time) {
  if (!display_) return;
  const KeyCode code = keycode_of(display_.get(), key);
  if (!code) return;
  XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
  // Sent before the sleep; otherwise the press could wait in Xlib's buffer and reach the server
  // together with the release.
  XSync(display_.get(), False);
  std::this_thread::sleep_for(time);
  XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
  XSync(display_.get(), False);
}

KeyHolder::KeyHolder() : connection_(xcb_connect(nullptr, nullptr), xcb_disconnect) {
  if (xcb_connection_has_error(connection_.get())) {
    ADD_FAILURE() << "cannot open the X display";
    return;
  }
  // Key grabs are made on the root window of the first screen, so they apply whichever window
  // there has the focus.
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
}

// Grabs the first key code listed for the keysym. The checked request waits for the server's
// verdict, which is an access error if another client holds the same combination.
bool KeyHolder::grab(xcb_keysym_t keysym, std::uint16_t modifiers) {
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(connection_.get()), xcb_key_symbols_free);
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> keycodes(
      xcb_key_symbols_get_keycode(symbols.get(), keysym), std::free);
  if (!keycodes) return false;
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
      xcb_request_check(
          connection_.get(),
          xcb_grab_key_checked(connection_.get(), 1, root_, modifiers, keycodes.get()[0],
                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
      std::free);
  return !error;
}

void KeyHolder::ungrab_all() {
  // Waits until the server has released the grabs, so another client can try for them right after.
  // The result is null on success, which std::free accepts.
  std::free(xcb_request_check(
      connection_.get(),
      xcb_ungrab_key_checked(connection_.get(), XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY)));
}

std::uint16_t lock_modifiers() {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                 xcb_disconnect);
  auto root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
      xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), root), nullptr), std::free);
  const std::uint16_t mask = reply ? reply->mask : 0;
  // The pointer's mask also holds other modifiers and mouse buttons. With Ctrl (4) and NumLock on
  // its usual Mod2 (16) it is 20, and the filter leaves 16.
  return mask & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
}

}  // namespace orlune::test
