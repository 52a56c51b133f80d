// services: none
// A store file saved over and over by a child process that is killed with SIGKILL at random
// moments. After every kill the file must hold one complete saved state, never a torn one.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "shell/kv_store.h"
#include "support/fake_shell.h"
#include "support/files.h"

namespace orlune {
namespace {

using nlohmann::json;

// The n-th saved state, its size rising and falling with n so the file is both grown and
// shrunk in place of the old one.
json state(int n) {
  json items = json::array();
  for (int i = 0; i < n % 300; ++i)
    items.push_back(std::string(static_cast<std::size_t>(i % 37), 'x') + "é\"\n" +
                    std::to_string(n));
  return {
      {"n", n}, {"items", items}, {"tail", std::string(static_cast<std::size_t>(n % 997), 'z')}};
}

// Continues from whatever state the file holds, so the states seen by the parent only grow.
[[noreturn]] void save_forever(const std::filesystem::path& dir) {
  auto registry = kv::make_registry(dir);
  auto store = kv::open(*registry, "settings.json");
  if (!store) _exit(2);
  int n = 1;
  if (auto last = kv::get(**store, "n"); last && last->is_number_integer())
    n = last->get<int>() + 1;
  for (;; ++n) {
    const json next = state(n);
    for (const auto& [key, value] : next.items()) kv::set(**store, key, value);
    if (!kv::save(**store)) _exit(3);
  }
}

TEST(KvCrash, KilledSavesLeaveTheOldFileOrTheNewOne) {
  constexpr int kKills = 200;
  test::FakeShell shell;
  const auto path = shell.data_dir / "settings.json";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 30000);

  int last_n = 0;
  int mid_save = 0;  // kills that left a temporary file: the child was inside a save
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      save_forever(shell.data_dir);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped on its own, status " << status;

    if (std::filesystem::exists(shell.data_dir / ".settings.json.tmp")) ++mid_save;
    auto text = test::read_file_if_present(path);
    if (!text) {
      ASSERT_EQ(last_n, 0) << "the file vanished after kill " << kill;
      continue;
    }
    auto parsed = json::parse(*text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << "kill " << kill << " left: " << text->substr(0, 200);
    ASSERT_TRUE(parsed.contains("n") && parsed["n"].is_number_integer()) << *text;
    const int n = parsed["n"].get<int>();
    ASSERT_EQ(parsed, state(n)) << "kill " << kill << " left a mixed state";
    ASSERT_EQ(*text, kv::file_text(state(n)));
    ASSERT_GE(n, last_n) << "an older state came back after kill " << kill;
    last_n = n;
  }
  EXPECT_GT(last_n, 0) << "no save ever completed";
  std::cout << "survived " << kKills << " kills; " << mid_save << " landed inside a save; "
            << last_n << " states saved\n";
}

}  // namespace
}  // namespace orlune
