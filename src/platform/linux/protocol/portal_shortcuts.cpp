/*
 * Turns hotkeys into the key names the desktop understands, and runs the create-then-bind exchange
 * for them. bind() names each hotkey, opens a session if it has none, asks for the shortcuts and
 * remembers the ids the desktop confirmed. decode() then matches incoming signals against that
 * session handle and those ids, so it yields nothing until a bind has succeeded. Both trigger
 * forms share key_name() and differ in how they write modifiers.
 */
#include "platform/linux/protocol/portal_shortcuts.h"

#include <algorithm>
#include <array>

#include "shell/accelerator.h"

namespace orlune::platform::linux::protocol {

namespace {

struct KeyName {
  std::uint32_t keysym;
  std::string_view name;
};

// XKB keysym names of the keys an accelerator can name beside letters, digits, F-keys and
// the keypad digits.
constexpr std::array kKeyNames{
    KeyName{0x20, "space"},     KeyName{0xff0d, "Return"},    KeyName{0xff09, "Tab"},
    KeyName{0xff1b, "Escape"},  KeyName{0xff08, "BackSpace"}, KeyName{0xffff, "Delete"},
    KeyName{0xff63, "Insert"},  KeyName{0xff50, "Home"},      KeyName{0xff57, "End"},
    KeyName{0xff55, "Page_Up"}, KeyName{0xff56, "Page_Down"}, KeyName{0xff52, "Up"},
    KeyName{0xff54, "Down"},    KeyName{0xff51, "Left"},      KeyName{0xff53, "Right"},
    KeyName{0xff61, "Print"},   KeyName{0xff13, "Pause"},     KeyName{0x2d, "minus"},
    KeyName{0x3d, "equal"},     KeyName{0x2c, "comma"},       KeyName{0x2e, "period"},
    KeyName{0x2f, "slash"},     KeyName{0x3b, "semicolon"},   KeyName{0x27, "apostrophe"},
    KeyName{0x60, "grave"},     KeyName{0x5b, "bracketleft"}, KeyName{0x5d, "bracketright"},
    KeyName{0x5c, "backslash"},
};

// Both ranges are contiguous, so a name's number comes from the distance to the first key.
constexpr std::uint32_t kKeyF1 = 0xffbe, kKeyF24 = 0xffd5, kKeyKp0 = 0xffb0, kKeyKp9 = 0xffb9;

// Letters match in lower case only: the keysym of "A" (0x41) has no name here and gives nothing.
std::optional<std::string> key_name(std::uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return std::string(1, static_cast<char>(keysym));
  if (keysym >= '0' && keysym <= '9') return std::string(1, static_cast<char>(keysym));
  // 0xffbe gives F1; 0xffd5 is 23 further and gives F24.
  if (keysym >= kKeyF1 && keysym <= kKeyF24) return "F" + std::to_string(keysym - kKeyF1 + 1);
  if (keysym >= kKeyKp0 && keysym <= kKeyKp9) return "KP_" + std::to_string(keysym - kKeyKp0);
  for (const auto& key : kKeyNames)
    if (key.keysym == keysym) return std::string(key.name);
  return std::nullopt;
}

}  // namespace

// Fails only for a key without a name. A hotkey without modifiers gives the bare key name, such as
// "F9".
Result<std::string> portal_trigger(const shell::Hotkey& hotkey) {
  auto key = key_name(hotkey.keysym);
  if (!key) return std::unexpected("no portal name for keysym " + std::to_string(hotkey.keysym));
  std::string out;
  // The portal documentation's order; a backend reads any order, people read this one.
  if (hotkey.modifiers & shell::kModControl) out += "CTRL+";
  if (hotkey.modifiers & shell::kModAlt) out += "ALT+";
  if (hotkey.modifiers & shell::kModShift) out += "SHIFT+";
  if (hotkey.modifiers & shell::kModSuper) out += "LOGO+";
  return out + *key;
}

Result<std::string> gtk_accelerator(const shell::Hotkey& hotkey) {
  auto key = key_name(hotkey.keysym);
  if (!key) return std::unexpected("no key name for keysym " + std::to_string(hotkey.keysym));
  std::string out;
  if (hotkey.modifiers & shell::kModControl) out += "<Control>";
  if (hotkey.modifiers & shell::kModAlt) out += "<Alt>";
  if (hotkey.modifiers & shell::kModShift) out += "<Shift>";
  if (hotkey.modifiers & shell::kModSuper) out += "<Super>";
  return out + *key;
}

std::string portal_object_path(std::string_view kind, std::string_view unique_name,
                               std::string_view token) {
  // With kind "request", name ":1.42" and token "orlune_1", the path ends in
  // request/1_42/orlune_1.
  std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  std::ranges::replace(sender, '.', '_');
  return "/org/freedesktop/portal/desktop/" + std::string(kind) + "/" + sender + "/" +
         std::string(token);
}

// Meant for non-zero codes: 0 would also be worded as a failure.
std::string response_error(std::string_view call, std::uint32_t code) {
  if (code == 1) return "the desktop refused " + std::string(call) + " (cancelled by the user)";
  return "the portal's " + std::string(call) + " failed (response " + std::to_string(code) + ")";
}

std::vector<Status> ShortcutsSession::bind(ShortcutsBus& bus,
                                           std::span<const shell::NamedHotkey> hotkeys) {
  // Each result starts as success and is overwritten on failure, so a hotkey that passes all steps
  // needs no further write.
  std::vector<Status> out(hotkeys.size());
  std::vector<Shortcut> shortcuts;
  std::vector<std::size_t> index;  // shortcuts[i] is hotkeys[index[i]]
  for (std::size_t i = 0; i < hotkeys.size(); ++i) {
    auto trigger = portal_trigger(hotkeys[i].hotkey);
    if (!trigger) {
      out[i] = std::unexpected(trigger.error());
      continue;
    }
    shortcuts.push_back(
        {std::string(hotkeys[i].name), std::string(hotkeys[i].description), std::move(*trigger)});
    // If the second of three hotkeys has no name, index is {0, 2} and shortcuts[1] stands for
    // hotkeys[2].
    index.push_back(i);
  }
  // Touches only hotkeys that were sent to the desktop; one without a portal name keeps its own,
  // more exact message.
  auto fail_all = [&](const std::string& message) {
    for (auto i : index) out[i] = std::unexpected(message);
    return out;
  };
  if (shortcuts.empty()) return out;

  // The counter gives each request of this object its own token: a first bind uses orlune_1 to
  // create and orlune_2 to bind, a second bind uses orlune_3.
  auto token = [this] { return "orlune_" + std::to_string(++requests_); };
  if (session_handle_.empty()) {
    auto created = bus.create_session(CreateSessionCall{
        .handle_token = token(),
        .session_handle_token = std::string(kShortcutsSessionToken),
        .shortcuts = shortcuts,
    });
    if (!created) return fail_all(created.error());
    if (created->code != 0) return fail_all(response_error("CreateSession", created->code));
    if (created->session_handle.empty())
      return fail_all("the portal's CreateSession answered without a session");
    // Kept before binding, so when BindShortcuts fails a later bind() reuses this session instead
    // of creating another.
    session_handle_ = created->session_handle;
  }

  auto bound = bus.bind_shortcuts(BindShortcutsCall{
      .session_handle = session_handle_, .shortcuts = shortcuts, .handle_token = token()});
  if (!bound) return fail_all(bound.error());
  // GNOME 48 answers 2 even when the user added the shortcuts in its dialog, but then carries
  // them in the results: what was bound counts, whatever the code.
  const bool carries_bindings = bound->code == 2 && !bound->bound_ids.empty();
  // Code 2 with ids goes on, code 2 without ids fails, and code 1 fails even if ids came along.
  if (bound->code != 0 && !carries_bindings)
    return fail_all(response_error("BindShortcuts", bound->code));
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const auto& id = shortcuts[i].id;
    // The desktop may bind part of the list; a missing id fails that one hotkey and leaves the
    // others bound.
    if (std::ranges::find(bound->bound_ids, id) == bound->bound_ids.end()) {
      out[index[i]] = std::unexpected(std::string("the desktop did not bind the shortcut"));
      continue;
    }
    bound_.push_back({id, shell::hotkey_id(hotkeys[index[i]].hotkey)});
  }
  return out;
}

// The test for an empty handle matters before a session exists: a signal with an empty handle
// would otherwise compare equal.
std::optional<shell::HotkeyEvent> ShortcutsSession::decode(const ShortcutSignal& signal) const {
  // Portal 1.16 may hand over another session's signals (a stale session of an earlier run).
  if (session_handle_.empty() || signal.session_handle != session_handle_) return std::nullopt;
  for (const auto& b : bound_)
    if (b.id == signal.shortcut_id) return shell::HotkeyEvent{b.hotkey_id, signal.activated};
  return std::nullopt;
}

}  // namespace orlune::platform::linux::protocol
