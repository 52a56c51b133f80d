// services: xvfb bus keyring fake-service
// Launches racing at start-up, each with a sign-in link, on a loaded machine: one becomes the
// running instance, every other hands its link over and ends, and every link reaches the one
// that runs (its test hooks note each link its listeners were given, and each it started with).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/program.h"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;

// Busy processes on every core while the launches race, so that the launches' steps
// interleave the way they do on a loaded desktop.
class Load {
 public:
  Load() {
    for (long i = 0; i < ::sysconf(_SC_NPROCESSORS_ONLN); ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The links the running instance noted: those it started with and those handed over to it.
std::set<std::string> links_received(const Program& app) {
  std::set<std::string> links;
  for (const auto& note : app.hooks().notes())
    for (std::string_view prefix : {"deep-link launch ", "deep-link later "})
      if (note.starts_with(prefix)) links.insert(note.substr(prefix.size()));
  return links;
}

TEST(DeepLinkRace, EveryLinkOfLaunchesRacingAtStartUpReachesTheOneThatRuns) {
  constexpr int kRounds = 2;
  constexpr int kLaunches = 10;
  const fs::path data_home = harness_env("XDG_DATA_HOME");
  fs::create_directories(data_home / "app.orlune.desktop");
  write_file(data_home / "app.orlune.desktop" / "settings.json",
             nlohmann::json{{"apiBaseUrl", harness_env("ORLUNE_TEST_API_URL") + "/"}}.dump());

  int handed_over = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::set<std::string> sent;
    std::vector<std::unique_ptr<Program>> launches;
    {
      Load load;
      for (int i = 0; i < kLaunches; ++i) {
        const std::string link =
            "orlune://auth?token=race-" + std::to_string(round) + "-" + std::to_string(i);
        sent.insert(link);
        launches.push_back(std::make_unique<Program>(Launch{
            .name = "round" + std::to_string(round) + "-" + std::to_string(i), .args = {link}}));
      }
      // All but one hand over and end; the one left runs on.
      auto running = [&] {
        int count = 0;
        for (auto& launch : launches) count += launch->running() ? 1 : 0;
        return count;
      };
      ASSERT_TRUE(eventually([&] { return running() == 1; }))
          << running() << " launches still running";
    }

    Program* app = nullptr;
    for (auto& launch : launches) {
      if (launch->running()) {
        app = launch.get();
        continue;
      }
      EXPECT_EQ(launch->exit_status(), 0) << launch->err();
      EXPECT_FALSE(launch->hooks().first("started")) << "a launch that ended had started";
      ++handed_over;
    }
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->hooks().first("started")) << app->hooks().log();
    EXPECT_TRUE(eventually([&] { return links_received(*app) == sent; })) << app->hooks().log();
    EXPECT_FALSE(app->hooks().first("deep-link dropped")) << app->hooks().log();
    // The running instance ends with the round (its Program does that), freeing the name.
    launches.clear();
  }
  std::cout << kRounds * kLaunches << " racing launches: " << handed_over
            << " handed their link over\n";
}

}  // namespace
}  // namespace orlune::test
