/*
 * Turns hotkey text such as "Ctrl+Shift+V" into modifier bits and one X keysym, and packs such a
 * pair into a single id. The parser splits at each plus sign, trims and upper-cases the piece,
 * then tries it as a modifier and after that as a key. Names are compared in upper case
 * throughout, so the tables must hold upper-case names. Errors quote the text as the user wrote
 * it.
 */
#include "shell/accelerator.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace orlune::shell {

namespace {

// X keysym values (X11/keysymdef.h); letters use their lower-case keysym, which sits at the
// unshifted level of the key in every Latin layout.
constexpr std::uint32_t kKeyA = 0x61;
constexpr std::uint32_t kKey0 = 0x30;
// The keysyms for F1 to F24 are consecutive, as are those of the keypad digits, so key_for can add
// an offset to the first.
constexpr std::uint32_t kKeyF1 = 0xffbe;
constexpr std::uint32_t kKeyKp0 = 0xffb0;

struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};

// Several names may share a keysym, as ENTER and RETURN do. The plus key has no entry: its sign is
// the separator, so "Ctrl++" fails with an empty name.
constexpr std::array kNamedKeys{
    NamedKey{"SPACE", 0x20},         NamedKey{"ENTER", 0xff0d},
    NamedKey{"RETURN", 0xff0d},      NamedKey{"TAB", 0xff09},
    NamedKey{"ESCAPE", 0xff1b},      NamedKey{"ESC", 0xff1b},
    NamedKey{"BACKSPACE", 0xff08},   NamedKey{"DELETE", 0xffff},
    NamedKey{"DEL", 0xffff},         NamedKey{"INSERT", 0xff63},
    NamedKey{"HOME", 0xff50},        NamedKey{"END", 0xff57},
    NamedKey{"PAGEUP", 0xff55},      NamedKey{"PAGEDOWN", 0xff56},
    NamedKey{"UP", 0xff52},          NamedKey{"ARROWUP", 0xff52},
    NamedKey{"DOWN", 0xff54},        NamedKey{"ARROWDOWN", 0xff54},
    NamedKey{"LEFT", 0xff51},        NamedKey{"ARROWLEFT", 0xff51},
    NamedKey{"RIGHT", 0xff53},       NamedKey{"ARROWRIGHT", 0xff53},
    NamedKey{"PRINTSCREEN", 0xff61}, NamedKey{"PAUSE", 0xff13},
    NamedKey{"MINUS", 0x2d},         NamedKey{"-", 0x2d},
    NamedKey{"EQUAL", 0x3d},         NamedKey{"=", 0x3d},
    NamedKey{"COMMA", 0x2c},         NamedKey{",", 0x2c},
    NamedKey{"PERIOD", 0x2e},        NamedKey{".", 0x2e},
    NamedKey{"SLASH", 0x2f},         NamedKey{"/", 0x2f},
    NamedKey{"SEMICOLON", 0x3b},     NamedKey{";", 0x3b},
    NamedKey{"QUOTE", 0x27},         NamedKey{"'", 0x27},
    NamedKey{"BACKQUOTE", 0x60},     NamedKey{"`", 0x60},
    NamedKey{"BRACKETLEFT", 0x5b},   NamedKey{"[", 0x5b},
    NamedKey{"BRACKETRIGHT", 0x5d},  NamedKey{"]", 0x5d},
    NamedKey{"BACKSLASH", 0x5c},     NamedKey{"\\", 0x5c},
};

struct NamedModifier {
  std::string_view name;
  std::uint32_t modifier;
};

// Aliases share a bit, and the parser ORs them in, so "Ctrl+Control+A" equals "Ctrl+A".
constexpr std::array kModifiers{
    NamedModifier{"CTRL", kModControl},
    NamedModifier{"CONTROL", kModControl},
    NamedModifier{"ALT", kModAlt},
    NamedModifier{"OPTION", kModAlt},
    NamedModifier{"SHIFT", kModShift},
    NamedModifier{"CMD", kModSuper},
    NamedModifier{"COMMAND", kModSuper},
    NamedModifier{"SUPER", kModSuper},
    NamedModifier{"CMDORCTRL", kModSuper},
    NamedModifier{"CMDORCONTROL", kModSuper},
    NamedModifier{"COMMANDORCTRL", kModSuper},
    NamedModifier{"COMMANDORCONTROL", kModSuper},
};

// Strips spaces and tabs only; a line break stays in the name and makes it unknown. For " a "
// first and last are both 1, which gives a length of 1.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t";
  auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// Changes ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 text,
// pass through unchanged.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// "F1".."F24", "NUMPAD0".."NUMPAD9", "DIGIT0".."DIGIT9": a prefix and a bounded number.
std::optional<unsigned> numbered(std::string_view name, std::string_view prefix, unsigned low,
                                 unsigned high) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  auto digits = name.substr(prefix.size());
  // Gives each key one spelling: "F01" is refused, while the lone zero of "DIGIT0" passes.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Digits must fill the rest of the name, so "F1x" fails on the end test. A number too large for
  // unsigned fails through ec.
  if (ec != std::errc{} || end != digits.data() + digits.size() || n < low || n > high)
    return std::nullopt;
  return n;
}

// Expects an upper-case name. "K" gives 0x61 + 10 = 0x6b, "F5" gives 0xffbe + 5 - 1 = 0xffc2 and
// "NUMPAD3" gives 0xffb3. A plain "F" is caught by the letter test, and a name that merely starts
// with a prefix falls through to the table.
std::optional<std::uint32_t> key_for(std::string_view name) {
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
    return kKeyA + static_cast<std::uint32_t>(name[0] - 'A');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
    return kKey0 + static_cast<std::uint32_t>(name[0] - '0');
  if (name.size() == 4 && name.starts_with("KEY") && name[3] >= 'A' && name[3] <= 'Z')
    return kKeyA + static_cast<std::uint32_t>(name[3] - 'A');
  if (auto n = numbered(name, "DIGIT", 0, 9)) return kKey0 + *n;
  if (auto n = numbered(name, "F", 1, 24)) return kKeyF1 + *n - 1;
  if (auto n = numbered(name, "NUMPAD", 0, 9)) return kKeyKp0 + *n;
  for (const auto& key : kNamedKeys)
    if (key.name == name) return key.keysym;
  return std::nullopt;
}

std::optional<std::uint32_t> modifier_for(std::string_view name) {
  for (const auto& m : kModifiers)
    if (m.name == name) return m.modifier;
  return std::nullopt;
}

std::string quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

}  // namespace

// Modifiers and the key may come in any order, so "A+Ctrl" equals "Ctrl+A".
Result<Hotkey> parse_accelerator(std::string_view text) {
  if (trim(text).empty()) return std::unexpected("empty hotkey");
  Hotkey hotkey;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    auto plus = text.find('+', start);
    // Without a further plus the count is npos, which takes the rest of the text. After a trailing
    // plus start equals the size, which substr accepts, and the empty piece is reported below.
    auto raw = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (raw.empty()) return std::unexpected("empty name in hotkey " + quoted(text));
    auto name = upper(raw);
    if (auto modifier = modifier_for(name)) {
      hotkey.modifiers |= *modifier;
    } else if (auto keysym = key_for(name)) {
      // Any second key is refused, even the same one again, as in "A+A".
      if (have_key) return std::unexpected("more than one key in hotkey " + quoted(text));
      hotkey.keysym = *keysym;
      have_key = true;
    } else {
      return std::unexpected("unknown key " + quoted(raw) + " in hotkey " + quoted(text));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Catches text made of modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return std::unexpected("no key in hotkey " + quoted(text));
  return hotkey;
}

// With no modifiers the id is the keysym itself, 0xffc6 for F9; a modifier value of 1 makes it
// 0x1000ffc6.
std::uint32_t hotkey_id(const Hotkey& hotkey) {
  // Four modifier bits above the keysym. Every key the parser knows has a keysym below 2^16,
  // so distinct combinations get distinct ids.
  return ((hotkey.modifiers & 0xfu) << 28) | (hotkey.keysym & 0x0fffffffu);
}

}  // namespace orlune::shell
