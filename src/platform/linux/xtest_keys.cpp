#include "platform/linux/xtest_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's Status macro would shadow the project's Status type below.
#undef Status

#include <memory>
#include <string>

namespace orlune::linux_shell {

namespace {

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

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

Result<shell::KeySynthesizer> create_synthesizer() {
  Display* opened = XOpenDisplay(nullptr);
  if (!opened)
    return std::unexpected("cannot open X display " + std::string(XDisplayName(nullptr)));
  // Owned from here on and shared by the event functions; the last one closes it.
  std::shared_ptr<Display> display(opened, CloseDisplay{});
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    return std::unexpected("the X display " + std::string(DisplayString(display.get())) +
                           " has no XTEST extension for synthetic key events");

  const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(display.get(), XK_Shift_L);
  const KeyForV v = key_for_v(display.get());

  return shell::KeySynthesizer{
      .press_control = [display, control] { return post(display.get(), control, true, "Control"); },
      .click_v = [display, v, shift]() -> Status {
        if (v.needs_shift) (void)post(display.get(), shift, true, "Shift");
        auto pressed = post(display.get(), v.keycode, true, "v");
        auto released = post(display.get(), v.keycode, false, "v");
        if (v.needs_shift) (void)post(display.get(), shift, false, "Shift");
        return pressed ? released : pressed;
      },
      .release_control = [display,
                          control] { return post(display.get(), control, false, "Control"); },
  };
}

}  // namespace

shell::KeySynthesis xtest_key_synthesis() {
  return {.create = create_synthesizer};
}

}  // namespace orlune::linux_shell
