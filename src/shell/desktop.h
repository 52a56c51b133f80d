#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/hotkeys.h"

namespace orlune::shell {

// Opens a URL in the desktop's default handler without waiting for it.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(std::string_view url) = 0;
};

// The CLIPBOARD selection. Callable from any thread; returns once the text is set.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status set_text(std::string_view text) = 0;
};

// One synthesiser per paste; dropping it releases its display connection.
class KeySynthesizer {
 public:
  virtual ~KeySynthesizer() = default;
  virtual Status press_control() = 0;
  virtual Status click_v() = 0;  // the key that types "v" in the current layout
  virtual Status release_control() = 0;
};

class KeySynthesizerFactory {
 public:
  virtual ~KeySynthesizerFactory() = default;
  virtual Result<std::unique_ptr<KeySynthesizer>> create() = 0;
  // True where a failed paste means the desktop withheld the keystroke (a remote-input portal
  // that is missing or was refused): the run then reports the text as copied, not pasted.
  virtual bool failure_is_refusal() const { return false; }
};

// One of the program's commands as a custom shortcut of the desktop's keyboard settings.
struct CustomShortcut {
  std::string_view id;    // stable, names the entry as this program's own ("record")
  std::string_view name;  // what the desktop's settings list shows
  std::string command;    // a command line starting with an absolute path
  Hotkey hotkey;
};

// The desktop's own keyboard settings, where the user binds commands to keys (GNOME's custom
// shortcuts). The program changes them only when the user asks it to.
class DesktopShortcuts {
 public:
  virtual ~DesktopShortcuts() = default;
  // A GNOME session.
  virtual bool gnome() const = 0;
  // The absolute path that starts this program, for commands the desktop runs.
  virtual std::string program() const = 0;
  // Adds the program's entries, or updates those it added before; the user's own stay.
  virtual Status add_custom_shortcuts(std::span<const CustomShortcut> shortcuts) = 0;
  // Removes the entries this program added, and only those.
  virtual Status remove_custom_shortcuts() = 0;
};

}  // namespace orlune::shell
