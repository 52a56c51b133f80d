// services: keyring
// The token in a real Secret Service (gnome-keyring on a private bus), read back with
// secret-tool under the attributes other tools would use to find it.
#include <gtest/gtest.h>

#include "platform/linux/secret/secret_store.h"
#include "settings/settings.h"
#include "support/command.h"
#include "support/fake_shell.h"
#include "support/files.h"

namespace orlune {
namespace {

using app::AppHandle;
using test::read_file;
using test::run_command;
using test::write_file;

constexpr const char* kAttributes =
    "xdg:schema app.orlune.desktop application app.orlune.desktop key session_token";

test::CommandResult lookup() {
  return run_command(std::string("secret-tool lookup ") + kAttributes);
}

struct SecretStoreTest : ::testing::Test {
  test::FakeShell shell;
  // shell is declared first, so it already exists when this initializer asks it for a handle.
  AppHandle app = [this] {
    auto h = shell.handle();
    h.credentials = make_ref<platform::linux::SecretCredentialStore>();
    return h;
  }();
  // The keyring outlives the fixture, so a leftover item would break the next test's "nothing
  // stored yet" check. The status is ignored because the test may already have cleared it.
  void TearDown() override { run_command(std::string("secret-tool clear ") + kAttributes); }
};

TEST_F(SecretStoreTest, TokenLivesInTheKeyringUnderTheApplicationsAttributes) {
  EXPECT_EQ(settings::load_token(app), std::nullopt);
  ASSERT_EQ(lookup().status, 1) << "nothing stored yet";

  // Written by another tool, read by the program.
  ASSERT_EQ(
      run_command(std::string("printf %s outside | secret-tool store --label=t ") + kAttributes)
          .status,
      0);
  EXPECT_EQ(settings::load_token(app), "outside");

  const std::string token = "tok.Ab-9_x/+=✓";
  ASSERT_TRUE(settings::save_token(app, token).has_value());
  EXPECT_EQ(lookup().out, token);
  EXPECT_EQ(settings::load_token(app), token);
  // One hit means that saving replaced the item stored above with label "t" instead of adding a
  // second one under the same attributes.
  auto items = run_command(std::string("secret-tool search --all ") + kAttributes + " 2>&1");
  std::size_t count = 0;
  for (std::size_t at = 0; (at = items.out.find("secret = ", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 1u) << items.out;
  EXPECT_NE(items.out.find("label = Orlune session token"), std::string::npos) << items.out;

  ASSERT_TRUE(settings::save_token(app, "").has_value());
  EXPECT_EQ(lookup().out, "");
  EXPECT_EQ(settings::load_token(app), std::nullopt);

  ASSERT_TRUE(settings::clear_token(app).has_value());
  EXPECT_EQ(lookup().status, 1);
  EXPECT_EQ(settings::load_token(app), std::nullopt);
  EXPECT_TRUE(settings::clear_token(app).has_value()) << "clearing nothing succeeds";
}

TEST_F(SecretStoreTest, LegacyFileIsReadThenCleaned) {
  const auto legacy = shell.data_dir / "secure.json";
  write_file(legacy, R"({"session_token": "old", "other": 1})");
  EXPECT_EQ(settings::load_token(app), "old");

  ASSERT_TRUE(settings::save_token(app, "new").has_value());
  EXPECT_EQ(lookup().out, "new");
  // Only session_token leaves the file; the unrelated key survives.
  EXPECT_EQ(read_file(legacy), "{\n  \"other\": 1\n}");

  // An older installation wrote it again; signing out removes both copies.
  shell.stores = kv::make_registry(shell.data_dir);
  // app took its stores from shell.handle() at construction, so the new registry must be assigned
  // here too.
  app.stores = shell.stores;
  write_file(legacy, R"({"session_token": "older"})");
  ASSERT_TRUE(settings::clear_token(app).has_value());
  EXPECT_EQ(lookup().status, 1);
  EXPECT_EQ(read_file(legacy), "{}");
  EXPECT_EQ(settings::load_token(app), std::nullopt);
}

}  // namespace
}  // namespace orlune
