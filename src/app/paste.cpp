#include "app/paste.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

#include "base/stderr_line.h"

namespace orlune::app {

namespace {

// How long a user still holding the hotkey's modifiers is waited for before they are
// released for them.
constexpr std::chrono::milliseconds kModifierReleaseLimit{1000};

// The WM_CLASS names (either string, any letter case) of the common terminals. On Wayland
// the accessibility tree's terminal role says the same.
constexpr std::string_view kTerminalClasses[] = {
    "xterm",
    "uxterm",
    "urxvt",
    "rxvt",
    "gnome-terminal",
    "gnome-terminal-server",
    "kgx",
    "org.gnome.console",
    "konsole",
    "kitty",
    "alacritty",
    "foot",
    "footclient",
    "wezterm",
    "org.wezfurlong.wezterm",
    "tilix",
    "com.gexperts.tilix",
    "terminator",
    "xfce4-terminal",
    "ghostty",
    "com.mitchellh.ghostty",
};

bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool terminal_class(std::string_view name) {
  return !name.empty() && std::ranges::any_of(kTerminalClasses, [&](std::string_view terminal) {
    return same_letters(name, terminal);
  });
}

// The methods that send the same keys whatever the target.
std::optional<PasteChord> fixed_chord(std::string_view method) {
  using enum shell::PasteKey;
  if (method == "ctrl-v") return PasteChord{.control = true, .shift = false, .key = V};
  if (method == "ctrl-shift-v") return PasteChord{.control = true, .shift = true, .key = V};
  if (method == "shift-insert") return PasteChord{.control = false, .shift = true, .key = Insert};
  return std::nullopt;
}

}  // namespace

bool is_terminal(const shell::FocusedWindow& window) {
  return window.terminal || terminal_class(window.instance) || terminal_class(window.app_class);
}

PasteChord paste_chord(std::string_view method, const shell::FocusedWindow& focused) {
  if (auto fixed = fixed_chord(method)) return *fixed;
  return PasteChord{.control = true, .shift = is_terminal(focused), .key = shell::PasteKey::V};
}

Status paste(const AppHandle& app, std::string_view method, std::uint32_t hotkey_modifiers) {
  auto synthesizer = app.keys->create();
  if (!synthesizer) {
    write_stderr_line("paste error: " + synthesizer.error());
    return std::unexpected(synthesizer.error());
  }
  shell::KeySynthesizer& keys = **synthesizer;
  // Only "auto" needs to know the target; asking the desktop costs a round trip or more.
  auto fixed = fixed_chord(method);
  const PasteChord chord = fixed ? *fixed : paste_chord(method, keys.focused_window());
  // A failure here still leaves the paste worth trying: the user may have let go meanwhile.
  (void)keys.let_go_of_modifiers(hotkey_modifiers, kModifierReleaseLimit);

  // Each event is posted even when the one before it failed: a missing release would leave a
  // modifier stuck down.
  Status typed;
  auto note = [&](Status status) {
    if (typed && !status) typed = std::move(status);
  };
  if (chord.control) note(keys.press(shell::PasteModifier::Control));
  if (chord.shift) note(keys.press(shell::PasteModifier::Shift));
  note(keys.click(chord.key));
  if (chord.shift) (void)keys.release(shell::PasteModifier::Shift);
  if (chord.control) (void)keys.release(shell::PasteModifier::Control);
  if (!typed) write_stderr_line("paste error: " + typed.error());
  return typed;
}

}  // namespace orlune::app
