/*
 * Holds the table of command-line options and turns what the option parser found into a
 * CommandLine record. The same table feeds the parser's list, the reading of a launch, the
 * conflict message and the command a desktop shortcut runs, so these agree on each option's name.
 * An entry carries either a request or a pointer to one of CommandLine's switches. first_start
 * then maps the finished record to what a launch with no running instance does.
 */
#include "app/command_line.h"

#include <string>
#include <string_view>

namespace orlune::app {

namespace {

// A path as one word of a command line the desktop splits the shell's way (GLib's
// g_shell_parse_argv, the launchers' Exec): quoted only when it has to be.
std::string shell_word(const std::string& path) {
  if (path.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
      std::string::npos)
    return path;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the path closes the string, adds an
  // escaped quote and opens a new string: it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The order matters to read_command_line, which names two conflicting requests in table order.
// EndHold has no entry, as no launch asks for it.
constexpr CommandLineOption kOptions[] = {
    {.name = "toggle-recording",
     .description = "Start a recording, or stop it and transcribe it; with Orlune not running, "
                    "start it hidden and record",
     .action = HotkeyAction::Record},
    {.name = "cancel-recording",
     .description = "Throw the running recording away",
     .action = HotkeyAction::Cancel},
    {.name = "show-window", .description = "Show the main window", .action = HotkeyAction::Show},
    {.name = "hidden",
     .description = "Start in the tray without showing the window",
     .flag = &CommandLine::hidden},
    {.name = "remove-desktop-integration",
     .description = "Remove the menu entry, icons and link handler this bundle wrote into the "
                    "user's data folder, and end",
     .flag = &CommandLine::remove_integration},
    {.name = "version", .description = "Print the version and end", .flag = &CommandLine::version},
    // WebKitWebDriver's launch in test builds.
    {.name = "automation", .description = "", .listed = false, .flag = &CommandLine::automation},
};

}  // namespace

// An empty optional never equals an action, so the switches are passed over. An action without an
// entry, EndHold, gives an empty string.
std::string action_option(HotkeyAction action) {
  for (const auto& option : kOptions)
    if (option.action == action) return "--" + std::string(option.name);
  return {};
}

std::string hotkey_command(const std::string& program, HotkeyAction action) {
  return shell_word(program) + " " + action_option(action);
}

std::span<const CommandLineOption> command_line_options() {
  return kOptions;
}

// The option names are written out by hand here, so renaming one in the table means changing this
// text too.
std::string_view command_line_summary() {
  return "Dictation: a hotkey records the microphone, and the text lands on the clipboard and\n"
         "in the focused field. While Orlune runs, a launch with --toggle-recording,\n"
         "--cancel-recording or --show-window hands the request to the running instance, so\n"
         "the desktop's own keyboard settings can bind them.";
}

// Walks the table and not the arguments, so --show-window given before --cancel-recording still
// fails with "--cancel-recording and --show-window cannot be used together". An option given twice
// counts once, since the parser only answers yes or no for a name.
Result<CommandLine> read_command_line(const std::function<bool(std::string_view name)>& given) {
  CommandLine parsed;
  for (const auto& option : kOptions) {
    if (!given(option.name)) continue;
    // The member pointer selects the switch to set in this record, so a new switch needs a field
    // and a table entry but no code here.
    if (option.flag) parsed.*(option.flag) = true;
    if (!option.action) continue;
    if (parsed.action)
      return std::unexpected(action_option(*parsed.action) + " and " +
                             action_option(*option.action) + " cannot be used together");
    parsed.action = option.action;
  }
  return parsed;
}

std::string command_line_version(std::string_view version) {
  return "orlune " + std::string(version) + "\n";
}

// A request outweighs --hidden: Record starts hidden with or without it, and --hidden with
// --show-window still shows the window. Cancel starts nothing, because a program that was not
// running has no recording to throw away.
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
