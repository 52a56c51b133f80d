// services: keyring
// The token in a real Secret Service (gnome-keyring on a private bus), read back with
// secret-tool under the attributes other tools would use to find it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/linux/secret_store.h"
#include "settings/settings.h"
#include "support/fake_shell.h"

namespace orlune {
namespace {

struct Run {
  int status = -1;
  std::string output;
};

Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    result.output.append(buffer.data(), n);
  result.status = ::pclose(pipe);
  return result;
}

constexpr const char* kAttributes =
    "xdg:schema app.orlune.desktop application app.orlune.desktop key session_token";

Run lookup() {
  return run(std::string("secret-tool lookup ") + kAttributes);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SecretStoreTest : ::testing::Test {
  test::FakeShell shell;
  AppHandle app = [this] {
    auto h = shell.handle();
    h.credentials = make_ref<linux_shell::SecretCredentialStore>();
    return h;
  }();
  void TearDown() override { run(std::string("secret-tool clear ") + kAttributes); }
};

TEST_F(SecretStoreTest, TokenLivesInTheKeyringUnderTheApplicationsAttributes) {
  EXPECT_EQ(settings::load_token(app), std::nullopt);
  ASSERT_EQ(lookup().status, 256) << "nothing stored yet";

  // Written by another tool, read by the program.
  ASSERT_EQ(
      run(std::string("printf %s outside | secret-tool store --label=t ") + kAttributes).status, 0);
  EXPECT_EQ(settings::load_token(app), "outside");

  const std::string token = "tok.Ab-9_x/+=✓";
  ASSERT_TRUE(settings::save_token(app, token).has_value());
  EXPECT_EQ(lookup().output, token);
  EXPECT_EQ(settings::load_token(app), token);
  auto items = run(std::string("secret-tool search --all ") + kAttributes + " 2>&1");
  std::size_t count = 0;
  for (std::size_t at = 0; (at = items.output.find("secret = ", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 1u) << items.output;
  EXPECT_NE(items.output.find("label = Orlune session token"), std::string::npos) << items.output;

  ASSERT_TRUE(settings::save_token(app, "").has_value());
  EXPECT_EQ(lookup().output, "");
  EXPECT_EQ(settings::load_token(app), std::nullopt);

  ASSERT_TRUE(settings::clear_token(app).has_value());
  EXPECT_EQ(lookup().status, 256);
  EXPECT_EQ(settings::load_token(app), std::nullopt);
  EXPECT_TRUE(settings::clear_token(app).has_value()) << "clearing nothing succeeds";
}

TEST_F(SecretStoreTest, LegacyFileIsReadThenCleaned) {
  const auto legacy = shell.data_dir / "secure.json";
  std::ofstream(legacy) << R"({"session_token": "old", "other": 1})";
  EXPECT_EQ(settings::load_token(app), "old");

  ASSERT_TRUE(settings::save_token(app, "new").has_value());
  EXPECT_EQ(lookup().output, "new");
  EXPECT_EQ(read_file(legacy), "{\n  \"other\": 1\n}");

  // An older installation wrote it again; signing out removes both copies.
  shell.stores = kv::make_registry(shell.data_dir);
  app.stores = shell.stores;
  std::ofstream(legacy) << R"({"session_token": "older"})";
  ASSERT_TRUE(settings::clear_token(app).has_value());
  EXPECT_EQ(lookup().status, 256);
  EXPECT_EQ(read_file(legacy), "{}");
  EXPECT_EQ(settings::load_token(app), std::nullopt);
}

}  // namespace
}  // namespace orlune
