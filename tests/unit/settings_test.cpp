/*
 * Runs loading and saving of settings.json against a fake shell with its own data folder. Loading
 * starts from the defaults and takes over the keys whose JSON type fits, so a damaged file never
 * makes it fail in these cases. Saving goes through a store registry that also keeps the values in
 * memory, merges the six keys into what the file held, and reports write errors. Because memory
 * can hide what is on disk, the tests either read the file directly or swap in a new registry
 * before loading again.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/kv_store.h"
#include "support/fake_shell.h"
#include "support/files.h"

namespace orlune {
namespace {

using nlohmann::json;
using settings::Settings;
using test::read_file;
using test::write_file;

// Builds an expected value as the defaults plus one edit. The callable must take its argument by
// reference, since its return value is ignored.
Settings with(auto change) {
  auto s = Settings::defaults();
  change(s);
  return s;
}

TEST(Settings, DefaultsWithoutAFile) {
  test::FakeShell shell;
  const std::string origin = Settings::defaults().apiBaseUrl;
  const Settings expected{"F9", "F8", "auto", true, origin, ""};
  EXPECT_EQ(Settings::defaults(), expected);
  EXPECT_EQ(settings::load_settings(shell.handle()), expected);
  // The build's service origin (the debug build keeps the product's).
  EXPECT_TRUE(origin.starts_with("https://"));
  EXPECT_FALSE(origin.ends_with("/"));
}

// A key of the wrong type falls back alone and does not spoil its neighbours. In the first case
// the empty hotkey is kept as a real value, while the string for autoPaste and the number for
// language leave those two at their defaults.
TEST(Settings, LoadTakesEachKeyOnlyWithItsJsonType) {
  struct Case {
    const char* name;
    const char* file;
    Settings expected;
  };
  const std::vector<Case> cases = {
      {"mixed types", R"({"hotkey": "", "autoPaste": "false", "language": 5})",
       with([](Settings& s) { s.hotkey = ""; })},
      {"all six",
       R"({"hotkey": "Ctrl+F1", "cancelHotkey": "", "language": "vi", "autoPaste": false,
           "apiBaseUrl": "http://127.0.0.1:9", "initialPrompt": "Xin chào", "x": 1})",
       Settings{"Ctrl+F1", "", "vi", false, "http://127.0.0.1:9", "Xin chào"}},
      {"other JSON types ignored",
       R"({"hotkey": null, "cancelHotkey": ["F7"], "language": {"v": "vi"},
           "autoPaste": 0, "apiBaseUrl": true, "initialPrompt": 1.5})",
       Settings::defaults()},
      {"string true is not a boolean", R"({"autoPaste": "true"})", Settings::defaults()},
      {"invalid JSON", R"({"hotkey": "F1",)", Settings::defaults()},
      {"not an object", R"(["hotkey", "F1"])", Settings::defaults()},
  };
  for (const auto& c : cases) {
    test::FakeShell shell;
    write_file(shell.data_dir / "settings.json", c.file);
    EXPECT_EQ(settings::load_settings(shell.handle()), c.expected) << c.name;
  }
}

TEST(Settings, LoadWithoutStoresGivesDefaults) {
  test::FakeShell shell;
  auto app = shell.handle();
  app.stores = kv::make_registry({});  // no data folder
  EXPECT_EQ(settings::load_settings(app), Settings::defaults());
  // With nowhere to write, saving must report an error instead of seeming to succeed.
  EXPECT_FALSE(settings::save_settings(app, Settings::defaults()).has_value());
}

TEST(Settings, SaveWritesTheSixKeysAndKeepsUnknownOnes) {
  test::FakeShell shell;
  const auto path = shell.data_dir / "settings.json";
  write_file(path, R"({"hotkey": "old", "theme": {"dark": [1, 2]}})");
  const Settings saved{"F2", "Esc", "vi", false, "https://example.test", "tên \"riêng\"\n"};
  ASSERT_TRUE(settings::save_settings(shell.handle(), saved).has_value());

  // The exact text pins the format: keys sorted by name, two spaces of indent, no newline at the
  // end. The old hotkey is replaced, and the nested theme object, unknown to the settings, comes
  // through whole.
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"apiBaseUrl\": \"https://example.test\",\n"
            "  \"autoPaste\": false,\n"
            "  \"cancelHotkey\": \"Esc\",\n"
            "  \"hotkey\": \"F2\",\n"
            "  \"initialPrompt\": \"tên \\\"riêng\\\"\\n\",\n"
            "  \"language\": \"vi\",\n"
            "  \"theme\": {\n"
            "    \"dark\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  }\n"
            "}");

  // A new registry has nothing in memory yet, so the load below must get its values from the file
  // just written.
  shell.stores = kv::make_registry(shell.data_dir);  // as the next start reads it
  EXPECT_EQ(settings::load_settings(shell.handle()), saved);
}

TEST(Settings, SaveOverAnInvalidFileLeavesExactlyTheSixKeys) {
  test::FakeShell shell;
  const auto path = shell.data_dir / "settings.json";
  // Text that does not parse counts as empty, so the theme member in it is lost on the next save,
  // unlike in the test above.
  write_file(path, "{\"theme\": \"dark\", oops");
  EXPECT_EQ(settings::load_settings(shell.handle()), Settings::defaults());
  ASSERT_TRUE(settings::save_settings(shell.handle(), Settings::defaults()).has_value());

  // Iterating a parsed object yields its keys in sorted order, so the list can be compared without
  // sorting it first.
  auto written = json::parse(read_file(path));
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"apiBaseUrl", "autoPaste", "cancelHotkey", "hotkey",
                                            "initialPrompt", "language"}));
}

TEST(Settings, FailedSaveReturnsTheErrorAndTheChangeStaysInMemory) {
  test::FakeShell shell;
  // A plain file stands where a parent folder is needed, so creating `blocker/app` fails with the
  // system's "Not a directory" text, which holds even for a user whom file permissions would not
  // stop.
  const auto blocker = shell.data_dir / "blocker";
  write_file(blocker, "");
  shell.stores = kv::make_registry(blocker / "app");
  auto app = shell.handle();
  const auto changed = with([](Settings& s) { s.language = "en"; });

  auto saved = settings::save_settings(app, changed);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("Not a directory"), std::string::npos) << saved.error();
  // Nothing reached the disk, so this value can come only from the store in memory.
  EXPECT_EQ(settings::load_settings(app), changed);

  // With the blocker gone the folder can be created, and the later save must write the change that
  // failed before.
  std::filesystem::remove(blocker);
  ASSERT_TRUE(kv::save_all(*shell.stores).has_value());  // the save at exit
  EXPECT_EQ(json::parse(read_file(blocker / "app" / "settings.json"))["language"], "en");
}

}  // namespace
}  // namespace orlune
