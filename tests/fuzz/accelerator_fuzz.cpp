// Hotkey texts from the settings file (which the user, or a damaged disk, may have written).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "shell/accelerator.h"

using orlune::fuzz::check;
using orlune::shell::Hotkey;
using orlune::shell::parse_accelerator;

namespace {

// One name per key the parser knows, found through the parser itself, so a key the parser
// accepts but cannot name again shows up as a broken round trip.
std::string key_name(std::uint32_t keysym) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (char c = 'A'; c <= 'Z'; ++c) all.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) all.emplace_back(1, c);
    for (int n = 1; n <= 24; ++n) all.push_back("F" + std::to_string(n));
    for (int n = 0; n <= 9; ++n) all.push_back("Numpad" + std::to_string(n));
    for (const char* name :
         {"Space",     "Enter",       "Tab",          "Escape",      "Backspace", "Delete",
          "Insert",    "Home",        "End",          "PageUp",      "PageDown",  "Up",
          "Down",      "Left",        "Right",        "PrintScreen", "Pause",     "Minus",
          "Equal",     "Comma",       "Period",       "Slash",       "Semicolon", "Quote",
          "Backquote", "BracketLeft", "BracketRight", "Backslash"})
      all.emplace_back(name);
    return all;
  }();
  for (const auto& name : names)
    if (auto key = parse_accelerator(name); key && key->keysym == keysym) return name;
  return "?";
}

std::string print(const Hotkey& hotkey) {
  std::string out;
  if (hotkey.modifiers & orlune::shell::kModControl) out += "Ctrl+";
  if (hotkey.modifiers & orlune::shell::kModAlt) out += "Alt+";
  if (hotkey.modifiers & orlune::shell::kModShift) out += "Shift+";
  if (hotkey.modifiers & orlune::shell::kModSuper) out += "Super+";
  return out + key_name(hotkey.keysym);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = orlune::fuzz::as_text(data, size);
  auto hotkey = parse_accelerator(text);

  // Letter case never matters.
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto lowered = parse_accelerator(lower);
  check(hotkey.has_value() == lowered.has_value(), "letter case does not decide acceptance");
  if (!hotkey) {
    check(!hotkey.error().empty(), "a refusal says why");
    return 0;
  }
  check(*hotkey == *lowered, "letter case does not change the hotkey");

  check(hotkey->keysym != 0 && hotkey->keysym < 0x10000, "a key is a 16-bit keysym");
  check((hotkey->modifiers & ~0xfu) == 0, "only the four known modifiers");
  auto printed = parse_accelerator(print(*hotkey));
  check(printed.has_value(), "a hotkey prints to a text that parses");
  check(*printed == *hotkey, "a hotkey prints back to an equal one");

  // Ids tell combinations apart: the id gives the combination back.
  auto id = orlune::shell::hotkey_id(*hotkey);
  check(id >> 28 == hotkey->modifiers && (id & 0x0fffffffu) == hotkey->keysym,
        "a hotkey id names one combination");
  return 0;
}
