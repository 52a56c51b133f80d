#pragma once
// The keyboard as other X clients use it: typing through XTest as a user would, and holding key
// grabs the way another program does.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

struct _XDisplay;  // Xlib's Display

namespace orlune::test {

// Types through XTest on a connection of its own. Every call returns once the X server has
// processed the keys, so whatever they trigger is already on its way.
class Keyboard {
 public:
  Keyboard();

  // Presses and releases each space-separated combination in turn, the keys of a combination
  // joined by "+", as in "F9", "ctrl+alt+s" or "Num_Lock Caps_Lock". Key names are X keysym
  // names; ctrl, alt, shift and super stand for the left-hand modifiers.
  void press(std::string_view combinations);
  // Holds the key down for `time`: longer than the auto-repeat delay, the server repeats it.
  void hold(std::string_view key, std::chrono::milliseconds time);

 private:
  struct Closer {
    void operator()(_XDisplay* display) const;
  };
  std::unique_ptr<_XDisplay, Closer> display_;
};

// Another X client holding keys the naive way: one grab with exactly the given modifiers.
class KeyHolder {
 public:
  KeyHolder();
  // False when the key is not on the keyboard or another client holds the grab already.
  bool grab(xcb_keysym_t keysym, std::uint16_t modifiers = 0);
  void ungrab_all();

 private:
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
  xcb_window_t root_ = 0;
};

// The lock modifiers (CapsLock, NumLock) as the server sees them right now.
std::uint16_t lock_modifiers();

}  // namespace orlune::test
