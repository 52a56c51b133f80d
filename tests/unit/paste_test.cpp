/*
 * Covers the two halves of pasting into another application: choosing a key chord from the
 * configured method and the focused window, and sending that chord through the shell. The
 * automatic method must agree with is_terminal, while a fixed method ignores the window. The fake
 * shell records key events as text, so the order of presses and releases can be compared exactly.
 */
#include "app/paste.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_shell.h"

namespace orlune::app {
namespace {

using shell::FocusedWindow;

const PasteChord kControlV{.control = true, .shift = false, .key = shell::PasteKey::V};
const PasteChord kControlShiftV{.control = true, .shift = true, .key = shell::PasteKey::V};
const PasteChord kShiftInsert{.control = false, .shift = true, .key = shell::PasteKey::Insert};

TEST(PasteChord, AutomaticSendsControlShiftVOnlyIntoTerminals) {
  const std::pair<FocusedWindow, bool> windows[] = {
      {{"xterm", "XTerm"}, true},
      {{"urxvt", "URxvt"}, true},
      {{"gnome-terminal-server", "Gnome-terminal"}, true},
      {{"kgx", "org.gnome.Console"}, true},
      {{"konsole", "konsole"}, true},
      {{"kitty", "kitty"}, true},
      {{"Alacritty", "Alacritty"}, true},
      {{"foot", "foot"}, true},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, true},
      {{"tilix", "Tilix"}, true},
      {{"terminator", "Terminator"}, true},
      {{"xfce4-terminal", "Xfce4-terminal"}, true},
      {{"ghostty", "com.mitchellh.ghostty"}, true},
      {{"", "", /*terminal=*/true}, true},  // what AT-SPI says on Wayland
      {{"gedit", "Gedit"}, false},
      {{"Navigator", "firefox"}, false},
      {{"xtermish", "Xterminal-notes"}, false},  // names are matched whole
      {{}, false},                               // the desktop does not say
  };
  // Both functions are checked on the same rows, so the automatic chord cannot drift away from the
  // terminal classification.
  for (const auto& [window, terminal] : windows) {
    EXPECT_EQ(is_terminal(window), terminal) << window.instance << " / " << window.app_class;
    EXPECT_EQ(paste_chord("auto", window), terminal ? kControlShiftV : kControlV)
        << window.instance;
  }
}

TEST(PasteChord, FixedMethodsIgnoreTheTargetAndUnknownOnesAreAutomatic) {
  const FocusedWindow xterm{"xterm", "XTerm"};
  const FocusedWindow editor{"gedit", "Gedit"};
  EXPECT_EQ(paste_chord("ctrl-v", xterm), kControlV);
  EXPECT_EQ(paste_chord("ctrl-shift-v", editor), kControlShiftV);
  EXPECT_EQ(paste_chord("shift-insert", xterm), kShiftInsert);
  // With a plus sign this is not a known method name, so the automatic choice applies and xterm
  // gets Control+Shift+V. The empty method below takes the same route and ends at Control+V for
  // the editor.
  EXPECT_EQ(paste_chord("ctrl+v", xterm), kControlShiftV);
  EXPECT_EQ(paste_chord("", editor), kControlV);
}

TEST(Paste, LetsGoOfModifiersFirstAndReleasesInReverseEvenAfterAFailure) {
  test::FakeShell shell;
  auto app = shell.handle();
  shell.focused_window = {"konsole", "konsole"};
  // The third argument holds the modifiers to let go of before typing. It shows up in the first
  // recorded event, as 2 for kModAlt here and as 0 in the second call, which leaves it out.
  ASSERT_TRUE(paste(app, "auto", shell::kModAlt));
  EXPECT_EQ(shell.key_events, (std::vector<std::string>{"let go 2 within 1000ms", "ctrl-down",
                                                        "shift-down", "v", "shift-up", "ctrl-up"}));

  // Every key still goes out, so no modifier stays down; the first failure is reported.
  shell.key_events.clear();
  shell.key_error = "cannot post Shift";
  // Capturing covers just this one call, because the comparison below wants the complete error
  // output, newline included.
  testing::internal::CaptureStderr();
  auto typed = paste(app, "shift-insert");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "paste error: cannot post Shift\n");
  ASSERT_FALSE(typed);
  EXPECT_EQ(shell.key_events, (std::vector<std::string>{"let go 0 within 1000ms", "shift-down",
                                                        "insert", "shift-up"}));
}

}  // namespace
}  // namespace orlune::app
