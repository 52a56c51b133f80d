/*
 * Runs command lines through popen, gathering their standard output and turning the wait status
 * into one number.
 */
#include "support/command.h"

#include <sys/wait.h>

#include <cstdio>

namespace orlune::test {

CommandResult run_command(const std::string& command_line) {
  CommandResult result;
  FILE* pipe = ::popen(command_line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
  const int raw = ::pclose(pipe);
  // Exit code 3 stays 3, and an end by signal 9 gives 137; a failed pclose leaves -1.
  if (raw != -1) result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

std::string command_output(const std::string& command_line) {
  std::string out = run_command(command_line).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A quote inside closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace orlune::test
