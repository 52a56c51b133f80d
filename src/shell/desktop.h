#pragma once

#include <chrono>
#include <cstdint>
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

// The clipboard lent to one paste: what it held before comes back once the paste has read it.
class ClipboardLoan {
 public:
  virtual ~ClipboardLoan() = default;
  // The paste's keys have gone out: the next read of the text is the paste target's (reads
  // before, a clipboard manager's, do not count), after which the earlier contents return,
  // unless another program set the clipboard meanwhile. When nothing reads the text within
  // `limit`, it stays. Returns at once.
  virtual void paste_sent(std::chrono::milliseconds limit) = 0;
};

// The CLIPBOARD selection. Callable from any thread; returns once the text is set.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status set_text(std::string_view text) = 0;
  // Sets `text` as set_text does, having first kept every text type the clipboard offered.
  // A clipboard that cannot keep them fails without setting anything.
  virtual Result<std::unique_ptr<ClipboardLoan>> lend_text(std::string_view) {
    return std::unexpected(std::string("this clipboard cannot give earlier contents back"));
  }
};

// The keys a paste sends: modifiers held around one key.
enum class PasteModifier { Control, Shift };
enum class PasteKey {
  V,  // the key that types "v" in the current layout
  Insert,
};

// What the desktop tells of the window that has the keyboard focus.
struct FocusedWindow {
  std::string instance;   // X11: WM_CLASS's first string ("xterm"); empty elsewhere
  std::string app_class;  // X11: WM_CLASS's second string ("XTerm")
  bool terminal = false;  // the accessibility tree says the focused object is a terminal
};

// One synthesiser per paste; dropping it releases its display connection.
class KeySynthesizer {
 public:
  virtual ~KeySynthesizer() = default;
  // Empty when the desktop does not say.
  virtual FocusedWindow focused_window() = 0;
  // Makes sure no modifier key the user still holds joins the paste (Alt with Control+V is
  // another shortcut): waits up to `limit` for the user to let go, then releases the ones still
  // down. `hotkey_modifiers` (HotkeyModifier bits) are released regardless where the desktop
  // cannot tell which keys are down.
  virtual Status let_go_of_modifiers(std::uint32_t hotkey_modifiers,
                                     std::chrono::milliseconds limit) = 0;
  virtual Status press(PasteModifier modifier) = 0;
  virtual Status click(PasteKey key) = 0;
  virtual Status release(PasteModifier modifier) = 0;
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
