#pragma once
// What the local service's tests share: starting orlune-service (ORLUNE_SERVICE_BINARY, which
// the build defines for the tests named service_*) and recordings to send it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "support/files.h"

#ifndef ORLUNE_SERVICE_BINARY
#error "only the tests named service_* are told where orlune-service is (tests/CMakeLists.txt)"
#endif

extern char** environ;

namespace orlune::test {

// A fresh folder under the harness's temporary root (removed with it).
inline std::filesystem::path fresh_dir(const std::string& name) {
  namespace fs = std::filesystem;
  const char* root = std::getenv("ORLUNE_TEST_ROOT");
  fs::path base = root ? fs::path(root) : fs::temp_directory_path();
  static int counter = 0;
  fs::path dir = base / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  fs::create_directories(dir);
  return dir;
}

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the child's stdout
  std::filesystem::path err_file;
};

// Starts the service with `args`; `env`, when given, is its whole environment.
inline std::optional<Spawned> spawn(const std::vector<std::string>& args,
                                    const std::filesystem::path& dir,
                                    const std::optional<std::vector<std::string>>& env = {}) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Spawned child;
  child.err_file = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, child.err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text{ORLUNE_SERVICE_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int rc =
      posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  child.out_fd = pipe_fds[0];
  return child;
}

// Reads the child's stdout up to the first line break, or to its end; gives up after `limit`.
inline std::string read_line(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

// Reads the child's stdout to its end, for at most `limit`; false when time ran out.
inline bool read_all(int fd, std::string& text, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

// A program run to its end.
struct Finished {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline Finished run_service(const std::vector<std::string>& args,
                            const std::optional<std::vector<std::string>>& env = {}) {
  Finished finished;
  auto child = spawn(args, fresh_dir("run"), env);
  if (!child) {
    ADD_FAILURE() << "cannot start " << ORLUNE_SERVICE_BINARY;
    return finished;
  }
  // A command that should end but serves instead must not hang the test.
  if (!read_all(child->out_fd, finished.out, std::chrono::seconds(60))) {
    ADD_FAILURE() << "still running after 60 s: " << testing::PrintToString(args);
    kill(child->pid, SIGKILL);
  }
  close(child->out_fd);
  int status = 0;
  waitpid(child->pid, &status, 0);
  finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  finished.err = read_file(child->err_file);
  return finished;
}

// A running service on a free port with its own data folder; stopped with SIGTERM at the end.
struct RunningService {
  Spawned child;
  std::string url;
  std::string first_line;
  std::string later_output;  // what it printed after the first line, once stopped
  std::filesystem::path data_dir;

  RunningService() = default;
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  ~RunningService() { stop(); }

  // The exit status after SIGTERM.
  int stop() {
    if (child.pid <= 0) return -1;
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    read_all(child.out_fd, later_output, std::chrono::seconds(10));
    close(child.out_fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string stderr_text() const { return read_file(child.err_file); }
};

// Starts the service; fails the test (and returns null) when it does not announce its address.
inline std::unique_ptr<RunningService> start_service() {
  auto service = std::make_unique<RunningService>();
  service->data_dir = fresh_dir("service-data");
  auto child = spawn({"--port", "0", "--data", service->data_dir.string()}, service->data_dir);
  if (!child) {
    ADD_FAILURE() << "cannot start " << ORLUNE_SERVICE_BINARY;
    return nullptr;
  }
  service->child = *child;
  // Loading the speech model takes a few seconds on a busy machine.
  service->first_line = read_line(child->out_fd, std::chrono::seconds(60));
  const std::string prefix = "listening on ";
  if (!service->first_line.starts_with(prefix)) {
    ADD_FAILURE() << "service did not start: \"" << service->first_line << "\" "
                  << service->stderr_text();
    return nullptr;
  }
  service->url = service->first_line.substr(prefix.size());
  return service;
}

// `seconds` of silence as the app's own recorder encodes it.
inline std::vector<std::uint8_t> silent_recording(double seconds, std::uint32_t rate = 48000) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate), 0.0f);
  auto wav = audio::encode_wav_mono16(samples, 1, rate);
  EXPECT_TRUE(wav) << wav.error();
  return wav.value_or(std::vector<std::uint8_t>{});
}

}  // namespace orlune::test
