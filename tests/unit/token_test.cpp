/*
 * Covers the session token, which is kept in the system credential store but may still sit in an
 * older secure.json. Loading asks the credential store first and falls back to the file; saving
 * writes the credential store and then takes the token out of the file; clearing removes both
 * copies. The order of these steps decides what is left after a failure, so the last test breaks
 * them one at a time. The fake shell provides the credentials, an optional error text for them,
 * and the data folder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/kv_store.h"
#include "settings/settings.h"
#include "support/fake_shell.h"
#include "support/files.h"

namespace orlune {
namespace {

using nlohmann::json;
using test::read_file;
using test::write_file;

TEST(Token, LoadPrefersTheCredentialStoreThenTheLegacyFile) {
  struct Case {
    const char* name;
    std::optional<std::string> credential;  // none: no entry
    bool credential_fails;
    std::optional<std::string> legacy_file;  // none: no secure.json
    std::optional<std::string> expected;
  };
  // An empty token counts as none in both places, so an empty credential lets the file's "old"
  // through. A failing credential store is treated the same way: loading returns a token or
  // nothing, without an error. A file that does not parse, or holds a value that is not a string,
  // gives nothing.
  const std::vector<Case> cases = {
      {"credential", "tok", false, R"({"session_token": "old"})", "tok"},
      {"nothing anywhere", std::nullopt, false, std::nullopt, std::nullopt},
      {"legacy only", std::nullopt, false, R"({"session_token": "old"})", "old"},
      {"empty credential falls back", "", false, R"({"session_token": "old"})", "old"},
      {"unreadable credential store", std::nullopt, true, R"({"session_token": "old"})", "old"},
      {"unreadable credential store, no file", std::nullopt, true, std::nullopt, std::nullopt},
      {"empty everywhere", "", false, R"({"session_token": ""})", std::nullopt},
      {"legacy not a string", std::nullopt, false, R"({"session_token": 42})", std::nullopt},
      {"legacy without the key", std::nullopt, false, R"({"other": "x"})", std::nullopt},
      {"legacy invalid", std::nullopt, false, R"({"session_token": "old")", std::nullopt},
  };
  // A new shell for each case, since credentials, error text and files would otherwise carry over.
  for (const auto& c : cases) {
    test::FakeShell shell;
    if (c.credential) shell.credentials["session_token"] = *c.credential;
    if (c.credential_fails) shell.credential_error = "keyring locked";
    if (c.legacy_file) write_file(shell.data_dir / "secure.json", *c.legacy_file);
    EXPECT_EQ(settings::load_token(shell.handle()), c.expected) << c.name;
  }
}

TEST(Token, SaveMovesALegacyTokenIntoTheCredentialStore) {
  test::FakeShell shell;
  const auto legacy = shell.data_dir / "secure.json";
  write_file(legacy, R"({"session_token": "old", "other": 1})");
  auto app = shell.handle();
  ASSERT_EQ(settings::load_token(app), "old");

  ASSERT_TRUE(settings::save_token(app, "new").has_value());
  EXPECT_EQ(shell.credentials["session_token"], "new");
  // Just the token member is taken out; other members of the file belong to someone else and must
  // stay.
  EXPECT_EQ(read_file(legacy), "{\n  \"other\": 1\n}");
  EXPECT_EQ(settings::load_token(app), "new");
}

// The empty string replaces the entry instead of deleting it, so the store tells it apart from a
// missing entry while load_token does not.
TEST(Token, EmptyTokenIsStoredAndReadsAsNone) {
  test::FakeShell shell;
  shell.credentials["session_token"] = "before";
  auto app = shell.handle();
  ASSERT_TRUE(settings::save_token(app, "").has_value());
  EXPECT_EQ(shell.credentials["session_token"], "");
  EXPECT_EQ(settings::load_token(app), std::nullopt);
}

TEST(Token, ClearRemovesEveryCopyAndNeverCreatesTheLegacyFile) {
  {
    test::FakeShell shell;
    auto app = shell.handle();
    EXPECT_EQ(settings::load_token(app), std::nullopt);
    ASSERT_TRUE(settings::clear_token(app).has_value());
    ASSERT_TRUE(settings::save_token(app, "tok").has_value());
    // Loading and clearing may already have opened the legacy store, and this saves the stores in
    // the registry, so an empty one must not turn into a file here.
    ASSERT_TRUE(kv::save_all(*shell.stores).has_value());  // the save at exit
    EXPECT_FALSE(std::filesystem::exists(shell.data_dir / "secure.json"));
  }
  {
    test::FakeShell shell;
    shell.credentials["session_token"] = "tok";
    write_file(shell.data_dir / "secure.json", R"({"session_token": "old"})");
    auto app = shell.handle();
    ASSERT_TRUE(settings::clear_token(app).has_value());
    EXPECT_FALSE(shell.credentials.contains("session_token"));
    // A file that already existed is emptied, not deleted.
    EXPECT_EQ(read_file(shell.data_dir / "secure.json"), "{}");
    EXPECT_EQ(settings::load_token(app), std::nullopt);
  }
}

TEST(Token, FailuresReturnTheStoresErrorText) {
  test::FakeShell shell;
  const auto legacy = shell.data_dir / "secure.json";
  write_file(legacy, R"({"session_token": "old"})");
  shell.credential_error = "The system keyring is unavailable";
  auto app = shell.handle();
  // The credential store comes first, and its error ends the call before the file is changed.
  // Otherwise a failed save could lose the old token as well.
  EXPECT_EQ(settings::save_token(app, "new"), std::unexpected(*shell.credential_error));
  EXPECT_EQ(settings::clear_token(app), std::unexpected(*shell.credential_error));
  EXPECT_EQ(read_file(legacy), R"({"session_token": "old"})");  // untouched on failure

  // The legacy file cannot be rewritten: a folder sits where its temporary file goes.
  shell.credential_error.reset();
  // The inner folder keeps the outer one from being empty, so a plain remove cannot clear it out
  // of the way.
  std::filesystem::create_directories(shell.data_dir / ".secure.json.tmp" / "x");
  auto saved = settings::save_token(app, "new");
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("secure.json: "), std::string::npos) << saved.error();
  // The call reports an error, yet the new token is already stored, because the file is cleaned up
  // after the credential store is written.
  EXPECT_EQ(shell.credentials["session_token"], "new");
}

}  // namespace
}  // namespace orlune
