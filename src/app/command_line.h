#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "base/result.h"

namespace orlune::app {

// The program's command line. A launch while Orlune runs hands its arguments to the running
// instance (the single-instance service), so a desktop's own keyboard shortcut can run what
// the global hotkeys do where the desktop offers us no hotkeys.
struct CommandLine {
  // --toggle-recording, --cancel-recording or --show-window: at most one per launch.
  std::optional<HotkeyAction> action;
  bool version = false;  // --version
  // --hidden: start without the window (the autostart entry's launch); tray and hotkeys live.
  bool hidden = false;
  // --remove-desktop-integration: remove what a bundle wrote into the user's menu, and end.
  bool remove_integration = false;
  // --automation: WebKitWebDriver's launch in test builds; other builds ignore it, and the
  // help does not list it.
  bool automation = false;
};

// One option of the command line, for the desktop shell's option parser: its long name without
// the dashes, its one-line description for --help, and whether --help lists it; and what it
// asks for, a request or one of CommandLine's switches. -h and --help are the parser's own.
struct CommandLineOption {
  std::string_view name;
  std::string_view description;
  bool listed = true;
  std::optional<HotkeyAction> action = std::nullopt;
  bool CommandLine::*flag = nullptr;
};
std::span<const CommandLineOption> command_line_options();

// What --help prints between its usage line and the options.
std::string_view command_line_summary();

// The operands --help's usage line names after the options.
inline constexpr std::string_view kCommandLineOperands = "[orlune://LINK]";

// The command line from the options the parser found (`given` answers for each name of
// command_line_options()); two different requests at once fail with a one-line message.
Result<CommandLine> read_command_line(const std::function<bool(std::string_view name)>& given);

// The option that asks for `action` ("--toggle-recording" for Record).
std::string action_option(HotkeyAction action);

// The command line a desktop's own shortcut runs for `action`: `program` (an absolute path,
// quoted when the desktop's shell-style split would cut it) and the action's option.
std::string hotkey_command(const std::string& program, HotkeyAction action);

// What --version prints: "orlune 0.1.11".
std::string command_line_version(std::string_view version);

// What a launch that finds no running instance does: start with the window shown or hidden,
// or not start at all. --hidden hides a start that would show the window.
enum class FirstStart { Shown, Hidden, None };
FirstStart first_start(const CommandLine& command_line);

}  // namespace orlune::app
