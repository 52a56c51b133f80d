/*
 * Checks how accelerator texts become a modifier mask plus an X keysym, which texts are refused,
 * and that hotkey_id() gives equal combinations one id and different ones different ids. The id
 * test builds its hotkeys with parse_accelerator(), so a parser fault can show up there too.
 */
#include "shell/accelerator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orlune::shell {
namespace {

constexpr std::uint32_t kCtrl = kModControl, kAlt = kModAlt, kShift = kModShift, kSuper = kModSuper;

// The expected hotkey lists the modifiers first, then the keysym.
struct Good {
  const char* text;
  Hotkey expected;
};

TEST(ParseAccelerator, AcceptsModifiersAndOneKey) {
  // Letters are expected as lower-case keysyms, so "R" gives 0x72. Function keys count up from F1
  // at 0xffbe: F24 is 23 further, 0xffd5. CmdOrCtrl stands for Super here, not Ctrl.
  const std::vector<Good> cases{
      {"F9", {0, 0xffc6}},
      {"F1", {0, 0xffbe}},
      {"F24", {0, 0xffd5}},
      {"Ctrl+Alt+R", {kCtrl | kAlt, 0x72}},
      {"ctrl+shift+space", {kCtrl | kShift, 0x20}},
      {"  Ctrl +  Shift + X ", {kCtrl | kShift, 0x78}},
      {"CONTROL+OPTION+s", {kCtrl | kAlt, 0x73}},
      {"Cmd+A", {kSuper, 0x61}},
      {"Super+Z", {kSuper, 0x7a}},
      {"Command+1", {kSuper, 0x31}},
      {"CmdOrCtrl+0", {kSuper, 0x30}},
      {"CommandOrControl+9", {kSuper, 0x39}},
      {"Shift+KeyQ", {kShift, 0x71}},
      {"Alt+Digit7", {kAlt, 0x37}},
      {"Enter", {0, 0xff0d}},
      {"Tab", {0, 0xff09}},
      {"Escape", {0, 0xff1b}},
      {"Backspace", {0, 0xff08}},
      {"Delete", {0, 0xffff}},
      {"Insert", {0, 0xff63}},
      {"Home", {0, 0xff50}},
      {"End", {0, 0xff57}},
      {"PageUp", {0, 0xff55}},
      {"PageDown", {0, 0xff56}},
      {"Up", {0, 0xff52}},
      {"ArrowDown", {0, 0xff54}},
      {"Ctrl+Left", {kCtrl, 0xff51}},
      {"ArrowRight", {0, 0xff53}},
      {"Ctrl+Minus", {kCtrl, 0x2d}},
      {"Ctrl+/", {kCtrl, 0x2f}},
      {"Numpad5", {0, 0xffb5}},
      {"Ctrl+Ctrl+F2", {kCtrl, 0xffbf}},  // a repeated modifier is still one modifier
      {"R+Ctrl", {kCtrl, 0x72}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // ASSERT ends the test, since a failed parse has no value to compare; a wrong value lets the
    // other cases run on.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseAccelerator, RejectsWhatIsNotOneKeyWithModifiers) {
  // Covers missing keys, two keys, empty parts around "+", unknown names, and numbers just outside
  // the range (F0, F25) or with a leading zero (F09).
  for (const char* text :
       {"", "   ", "Ctrl", "Ctrl+Shift", "F9+F8", "A+B", "Ctrl+Foo", "Ctrl+", "+F9", "Ctrl++R",
        "F0", "F25", "F09", "Key", "KeyAB", "Digit10", "Hyper+F9", "Ctrl+Alt+É", "F9 F8"}) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << "\"" << text << "\" parsed";
    EXPECT_FALSE(parsed.error().empty()) << text;
  }
}

TEST(HotkeyId, EqualCombinationsShareAnIdAndDifferentOnesDoNot) {
  // Case, spacing, order and aliases differ between the texts, yet must not change the id.
  EXPECT_EQ(hotkey_id(*parse_accelerator("Ctrl+Alt+S")),
            hotkey_id(*parse_accelerator(" option + control + s")));
  EXPECT_EQ(hotkey_id(*parse_accelerator("Cmd+K")), hotkey_id(*parse_accelerator("Super+k")));

  // Every modifier set with a spread of keys: no two combinations may collide.
  std::set<std::uint32_t> ids;
  int combinations = 0;
  for (std::uint32_t mods = 0; mods < 16; ++mods) {
    for (const char* key :
         {"A", "Z", "0", "9", "F1", "F9", "F24", "Space", "Delete", "Up", "Numpad0", "\\"}) {
      auto hotkey = parse_accelerator(key);
      ASSERT_TRUE(hotkey) << key;
      // The mask is set directly, from 0 to 15, instead of being spelled out in the text. With 12
      // keys that makes 192 combinations.
      hotkey->modifiers = mods;
      ids.insert(hotkey_id(*hotkey));
      ++combinations;
    }
  }
  // The set drops duplicates, so a single collision leaves fewer than 192 ids.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(combinations));
}

}  // namespace
}  // namespace orlune::shell
