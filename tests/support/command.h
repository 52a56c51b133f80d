#pragma once
// Runs a shell command line the way a user at a terminal would, for the desktop tools the tests
// drive or read the program with (xdotool, xprop, secret-tool, pactl, gdbus ...).

#include <string>

namespace orlune::test {

struct CommandResult {
  int status = -1;  // the exit status; 128 + the signal number when a signal ended it
  std::string out;  // standard output as written
};

CommandResult run_command(const std::string& command_line);

// Standard output without its trailing line breaks; "" when the command could not start.
std::string command_output(const std::string& command_line);

// `text` quoted for a POSIX shell, as one word.
std::string shell_quoted(const std::string& text);

}  // namespace orlune::test
