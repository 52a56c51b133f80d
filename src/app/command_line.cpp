#include "app/command_line.h"

#include <string>
#include <string_view>

namespace orlune::app {

namespace {

struct ActionOption {
  std::string_view name;
  HotkeyAction action;
};

constexpr ActionOption kActionOptions[] = {
    {"--toggle-recording", HotkeyAction::Record},
    {"--cancel-recording", HotkeyAction::Cancel},
    {"--show-window", HotkeyAction::Show},
};

// A path as one word of a command line the desktop splits the shell's way (GLib's
// g_shell_parse_argv, the launchers' Exec): quoted only when it has to be.
std::string shell_word(const std::string& path) {
  if (path.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
      std::string::npos)
    return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

constexpr CommandLineOption kOptions[] = {
    {"toggle-recording",
     "Start a recording, or stop it and transcribe it; with Orlune not running, start it hidden "
     "and record"},
    {"cancel-recording", "Throw the running recording away"},
    {"show-window", "Show the main window"},
    {"hidden", "Start in the tray without showing the window"},
    {"remove-desktop-integration",
     "Remove the menu entry, icons and link handler this bundle wrote into the user's data "
     "folder, and end"},
    {"version", "Print the version and end"},
    // WebKitWebDriver's launch in test builds.
    {"automation", "", false},
};

// The options that only switch something on.
struct FlagOption {
  std::string_view name;
  bool CommandLine::*flag;
};

constexpr FlagOption kFlagOptions[] = {
    {"version", &CommandLine::version},
    {"hidden", &CommandLine::hidden},
    {"remove-desktop-integration", &CommandLine::remove_integration},
    {"automation", &CommandLine::automation},
};

}  // namespace

std::string_view action_option(HotkeyAction action) {
  for (const auto& option : kActionOptions)
    if (option.action == action) return option.name;
  return {};
}

std::string hotkey_command(const std::string& program, HotkeyAction action) {
  return shell_word(program) + " " + std::string(action_option(action));
}

std::span<const CommandLineOption> command_line_options() {
  return kOptions;
}

std::string_view command_line_summary() {
  return "Dictation: a hotkey records the microphone, and the text lands on the clipboard and\n"
         "in the focused field. While Orlune runs, a launch with --toggle-recording,\n"
         "--cancel-recording or --show-window hands the request to the running instance, so\n"
         "the desktop's own keyboard settings can bind them.";
}

Result<CommandLine> read_command_line(const std::function<bool(std::string_view name)>& given) {
  CommandLine parsed;
  for (const auto& option : kFlagOptions)
    if (given(option.name)) parsed.*(option.flag) = true;
  for (const auto& option : kActionOptions) {
    if (!given(option.name.substr(2))) continue;
    if (parsed.action)
      return std::unexpected(std::string(action_option(*parsed.action)) + " and " +
                             std::string(option.name) + " cannot be used together");
    parsed.action = option.action;
  }
  return parsed;
}

std::string command_line_version(std::string_view version) {
  return "orlune " + std::string(version) + "\n";
}

FirstStart first_start(const CommandLine& command_line) {
  const FirstStart unhidden = command_line.hidden ? FirstStart::Hidden : FirstStart::Shown;
  if (!command_line.action) return unhidden;
  switch (*command_line.action) {
    case HotkeyAction::Record:
      return FirstStart::Hidden;
    case HotkeyAction::Cancel:
      return FirstStart::None;
    case HotkeyAction::Show:
      return FirstStart::Shown;
    case HotkeyAction::EndHold:  // no option asks for it
      break;
  }
  return unhidden;
}

}  // namespace orlune::app
