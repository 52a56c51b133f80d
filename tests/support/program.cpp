/*
 * Starts the program with posix_spawn and follows it to its end. The constructor fills the hook
 * folder, builds environment and arguments, then spawns. Waiting and the destructor go through
 * exit_status, which reaps the child and keeps the result in status_. A pid_ of -1 stands for a
 * launch that never started.
 */
#include "support/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>

#include "support/files.h"
#include "support/harness.h"
#include "support/windows.h"

extern char** environ;

namespace orlune::test {

namespace {

constexpr std::string_view kWindowTitle = "Orlune";
constexpr std::chrono::seconds kStopLimit{10};

std::string folder_name(const Launch& launch) {
  static int launches = 0;
  // Named launches count too: an unnamed one that comes second is launch-2.
  ++launches;
  return launch.name.empty() ? "launch-" + std::to_string(launches) : launch.name;
}

// The test's environment with the launch's variables and its hook folder on top.
std::vector<std::string> environment(const Launch& launch, const HookFolder& hooks) {
  auto overrides = launch.env;
  overrides.insert_or_assign("ORLUNE_TEST_ROOT", hooks.dir().string());
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view var(*e);
    // An inherited variable that the launch also sets is skipped, so the launch's value is the one
    // passed for that name.
    if (!overrides.contains(std::string(var.substr(0, var.find('='))))) vars.emplace_back(var);
  }
  for (const auto& [name, value] : overrides) vars.push_back(name + "=" + value);
  return vars;
}

// The pointers borrow from `strings`, which must stay unchanged until the spawn; the closing null
// ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool maps_webkit(pid_t pid) {
  return read_file("/proc/" + std::to_string(pid) + "/maps").find("libwebkit2gtk") !=
         std::string::npos;
}

std::filesystem::path program_path() {
  return ORLUNE_PROGRAM;
}

Program::Program(Launch launch)
    : hooks_(test_root() / folder_name(launch)), stderr_path_(hooks_.dir() / "stderr") {
  if (!launch.page_script.empty()) hooks_.inject(launch.page_script);
  for (const auto& [name, content] : launch.hook_files)
    std::ofstream(hooks_.dir() / name, std::ios::binary) << content;
  auto vars = environment(launch, hooks_);
  std::vector<std::string> args{
      (launch.executable.empty() ? program_path() : launch.executable).string()};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  auto envp = pointers(vars);
  auto argv = pointers(args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
  }
}

Program::~Program() {
  if (pid_ <= 0 || exit_status()) return;
  // The program has up to ten seconds to act on SIGTERM; after SIGKILL the wait has no limit and
  // reaps the child.
  kill(pid_, SIGTERM);
  if (wait_exit(kStopLimit)) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string Program::err() const {
  return read_file(stderr_path_);
}

std::optional<int> Program::exit_status() {
  // A child can be reaped once, so a known status is answered from status_ without asking waitpid
  // again.
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  // While the program runs, waitpid returns 0 and status_ stays empty. Death by SIGKILL, signal 9,
  // gives 137.
  if (waitpid(pid_, &raw, WNOHANG) == pid_)
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  eventually([this] { return exit_status().has_value(); }, limit);
  return status_;
}

std::string Program::wait_for_window() {
  std::string id;
  eventually([&] { return !(id = visible_window(kWindowTitle)).empty(); });
  return id;
}

}  // namespace orlune::test
