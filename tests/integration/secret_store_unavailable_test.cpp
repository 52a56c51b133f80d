// services: bare-bus
// Token storage when there is no usable Secret Service: no session bus, a bus without any
// provider, and a keyring that stays locked. Reads find nothing, writes fail with a message
// that says what is missing, and the token never lands in a plain file.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/linux/secret/secret_store.h"
#include "settings/settings.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/files.h"

extern char** environ;

namespace orlune {
namespace {

constexpr std::string_view kUnavailable = "The system keyring is unavailable";

using app::AppHandle;
using test::read_file;

bool any_file_contains(const std::filesystem::path& root, std::string_view needle) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && read_file(it->path()).find(needle) != std::string::npos)
      return true;
  }
  return false;
}

void expect_unavailable(const AppHandle& app, std::string_view token, const char* where) {
  EXPECT_EQ(settings::load_token(app), std::nullopt) << where;
  auto saved = settings::save_token(app, token);
  ASSERT_FALSE(saved.has_value()) << where;
  EXPECT_TRUE(saved.error().starts_with(kUnavailable)) << where << ": " << saved.error();
  EXPECT_NE(saved.error().find("GNOME Keyring"), std::string::npos) << saved.error();
  auto cleared = settings::clear_token(app);
  ASSERT_FALSE(cleared.has_value()) << where;
  EXPECT_TRUE(cleared.error().starts_with(kUnavailable)) << where << ": " << cleared.error();
}

struct Unavailable : ::testing::Test {
  test::FakeShell shell;
  AppHandle app = [this] {
    auto h = shell.handle();
    h.credentials = make_ref<platform::linux::SecretCredentialStore>();
    return h;
  }();
};

TEST_F(Unavailable, NoBusAndNoProviderRefuseToStoreAndLeaveNoPlainCopy) {
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  expect_unavailable(app, "token-without-bus-7f3a", "no session bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

  expect_unavailable(app, "token-without-keyring-7f3a", "no provider");

  const char* test_root = std::getenv("ORLUNE_TEST_ROOT");
  ASSERT_NE(test_root, nullptr);
  for (const std::filesystem::path& root : {std::filesystem::path(test_root), shell.data_dir})
    EXPECT_FALSE(any_file_contains(root, "-7f3a")) << root;
  EXPECT_FALSE(std::filesystem::exists(shell.data_dir / "secure.json"));
}

// gnome-keyring-daemon started by this test, stopped by it, by pid.
struct Keyring {
  pid_t pid = -1;

  Keyring() = default;
  Keyring(Keyring&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  Keyring& operator=(Keyring&&) = delete;

  static Keyring start(bool unlock) {
    int in[2];
    if (::pipe(in) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground",
                                     "--components=secrets"};
    if (unlock) args.emplace_back("--unlock");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Keyring keyring;
    if (::posix_spawnp(&keyring.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      keyring.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (unlock) (void)!::write(in[1], "test-password", 13);
    ::close(in[1]);
    return keyring;
  }

  bool wait_for_name() const {
    return test::eventually([] {
      return std::system(
                 "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                 "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                 "string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'") == 0;
    });
  }

  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    secret_service_disconnect();  // the cached connection belongs to the stopped daemon
  }
  ~Keyring() { stop(); }
};

TEST_F(Unavailable, LockedKeyringReadsNothingAndRefusesChanges) {
  {
    auto keyring = Keyring::start(/*unlock=*/true);
    ASSERT_TRUE(keyring.wait_for_name());
    ASSERT_TRUE(settings::save_token(app, "kept-while-unlocked").has_value());
    ASSERT_EQ(settings::load_token(app), "kept-while-unlocked");
  }
  // Started again without the password: the login collection exists but stays locked, and
  // nothing on this bus can show an unlock prompt.
  auto keyring = Keyring::start(/*unlock=*/false);
  ASSERT_TRUE(keyring.wait_for_name());
  expect_unavailable(app, "token-while-locked", "locked keyring");
}

}  // namespace
}  // namespace orlune
