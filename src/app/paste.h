#pragma once

#include <cstdint>
#include <string_view>

#include "app/app_handle.h"
#include "shell/desktop.h"

namespace orlune::app {

// The keys one paste sends: the modifiers, pressed in this order and released in reverse,
// around a click of `key`.
struct PasteChord {
  bool control = false;
  bool shift = false;
  shell::PasteKey key = shell::PasteKey::V;
  friend bool operator==(const PasteChord&, const PasteChord&) = default;
};

// Whether the window is one of the common terminals, which take Control+V as a key of their
// own and paste with Control+Shift+V.
bool is_terminal(const shell::FocusedWindow& window);

// The keys of a paste method (the preference `pasteMethod`): "ctrl-v", "ctrl-shift-v",
// "shift-insert", or "auto", which picks Control+Shift+V for a terminal and Control+V for
// anything else. An unknown method is taken as "auto".
PasteChord paste_chord(std::string_view method, const shell::FocusedWindow& focused);

// Types the paste shortcut of `method` into whatever has the keyboard focus, with a new
// synthesiser each time, once no modifier the user holds (those of the hotkey,
// `hotkey_modifiers`, in particular) can join it. Failures also go to standard error, as one
// line.
Status paste(const AppHandle& app, std::string_view method = "auto",
             std::uint32_t hotkey_modifiers = 0);

}  // namespace orlune::app
