#include "platform/linux/x11/xtest_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's Status macro would shadow the project's Status type below.
#undef Status

#include <memory>
#include <string>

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

class XTestSynthesizer final : public shell::KeySynthesizer {
 public:
  explicit XTestSynthesizer(DisplayPtr display)
      : display_(std::move(display)),
        control_(XKeysymToKeycode(display_.get(), XK_Control_L)),
        shift_(XKeysymToKeycode(display_.get(), XK_Shift_L)),
        v_(key_for_v(display_.get())) {}

  Status press_control() override { return post(display_.get(), control_, true, "Control"); }
  Status click_v() override {
    if (v_.needs_shift) (void)post(display_.get(), shift_, true, "Shift");
    auto pressed = post(display_.get(), v_.keycode, true, "v");
    auto released = post(display_.get(), v_.keycode, false, "v");
    if (v_.needs_shift) (void)post(display_.get(), shift_, false, "Shift");
    return pressed ? released : pressed;
  }
  Status release_control() override { return post(display_.get(), control_, false, "Control"); }

 private:
  DisplayPtr display_;
  KeyCode control_;
  KeyCode shift_;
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
