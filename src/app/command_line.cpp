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

// The options that only switch something on.
struct FlagOption {
  std::string_view name;
  bool CommandLine::*flag;
};

constexpr FlagOption kFlagOptions[] = {
    {"-h", &CommandLine::help},
    {"--help", &CommandLine::help},
    {"--version", &CommandLine::version},
    {"--hidden", &CommandLine::hidden},
    {"--remove-desktop-integration", &CommandLine::remove_integration},
    {"--automation", &CommandLine::automation},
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

Result<CommandLine> parse_command_line(std::span<const std::string> args) {
  CommandLine parsed;
  for (const std::string& arg : args) {
    // A lone "-" is an operand by custom; everything else that starts with "-" is an option.
    if (!arg.starts_with('-') || arg == "-") continue;
    const std::string name = arg.substr(0, arg.find('='));
    const ActionOption* action = nullptr;
    for (const auto& option : kActionOptions)
      if (option.name == name) action = &option;
    const FlagOption* flag = nullptr;
    for (const auto& option : kFlagOptions)
      if (option.name == name) flag = &option;
    if (!action && !flag) return std::unexpected("unknown option " + name);
    if (name.size() != arg.size()) return std::unexpected("option " + name + " takes no value");
    if (flag) {
      parsed.*(flag->flag) = true;
      continue;
    }
    if (parsed.action && *parsed.action != action->action)
      return std::unexpected(std::string(action_option(*parsed.action)) + " and " + name +
                             " cannot be used together");
    parsed.action = action->action;
  }
  return parsed;
}

std::string command_line_help() {
  return "Usage: orlune [OPTION] [orlune://LINK]\n"
         "\n"
         "Dictation: a hotkey records the microphone, and the text lands on the clipboard and\n"
         "in the focused field. While Orlune runs, a launch with one of these options hands it\n"
         "to the running instance, so the desktop's own keyboard settings can bind them:\n"
         "\n"
         "  --toggle-recording  start a recording, or stop it and transcribe it (as the record\n"
         "                      hotkey); with Orlune not running, start it hidden and record\n"
         "  --cancel-recording  throw the running recording away (as the cancel hotkey)\n"
         "  --show-window       show the main window (as Control+Alt+S)\n"
         "\n"
         "  --hidden            start in the tray without showing the window\n"
         "  --remove-desktop-integration\n"
         "                      remove the menu entry, icons and link handler this bundle\n"
         "                      wrote into the user's data folder, and end\n"
         "  --version           print the version and end\n"
         "  -h, --help          print this help and end\n";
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
