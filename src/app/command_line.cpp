#include "app/command_line.h"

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

}  // namespace

std::string_view action_option(HotkeyAction action) {
  for (const auto& option : kActionOptions)
    if (option.action == action) return option.name;
  return {};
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
    const bool help = name == "-h" || name == "--help";
    const bool automation = name == "--automation";
    if (!action && !help && !automation) return std::unexpected("unknown option " + name);
    if (name.size() != arg.size()) return std::unexpected("option " + name + " takes no value");
    parsed.help |= help;
    parsed.automation |= automation;
    if (!action) continue;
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
         "  -h, --help          print this help and end\n";
}

FirstStart first_start(const CommandLine& command_line) {
  if (!command_line.action) return FirstStart::Shown;
  switch (*command_line.action) {
    case HotkeyAction::Record:
      return FirstStart::Hidden;
    case HotkeyAction::Cancel:
      return FirstStart::None;
    case HotkeyAction::Show:
      return FirstStart::Shown;
  }
  return FirstStart::Shown;
}

}  // namespace orlune::app
