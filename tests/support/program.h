#pragma once
// One launch of the program under test (the build's own orlune, with its test hooks) in the
// harness's desktop session. Each launch gets a folder of its own for its hooks and its
// standard error; a launch still running when the test ends is terminated.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/hooks.h"

namespace orlune::test {

// The executable under test.
std::filesystem::path program_path();

// Whether the process has WebKit's library mapped: the program loads it with its first page.
bool maps_webkit(pid_t pid);

// Every member is optional: name only those a launch needs.
struct Launch {
  std::string name = {};                        // its folder under the run's; made up when empty
  std::vector<std::string> args = {};           // after the program name
  std::map<std::string, std::string> env = {};  // set on top of the test's own environment
  std::string page_script = {};                 // runs once after the page's own scripts
  std::filesystem::path executable = {};        // program_path() when empty
  // Files written into its hook folder before it starts (orlune-ca.pem, …).
  std::map<std::string, std::string> hook_files = {};
};

class Program {
 public:
  explicit Program(Launch launch = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  const HookFolder& hooks() const { return hooks_; }
  // Its standard error so far.
  std::string err() const;

  // The exit status once it has ended (128 + the signal number when a signal ended it);
  // returns at once.
  std::optional<int> exit_status();
  bool running() { return !exit_status(); }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kHangLimit);

  // Its main window once it is on screen; "" after the hang limit.
  std::string wait_for_window();

 private:
  HookFolder hooks_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace orlune::test
