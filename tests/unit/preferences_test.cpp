#include "settings/preferences.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/fake_shell.h"
#include "support/files.h"

namespace orlune::settings {
namespace {

using nlohmann::json;
using test::read_file;
using test::write_file;

// The defaults with one change: the record grows, and a test names only what it sets.
template <typename Change>
Preferences with(Change change) {
  Preferences preferences;
  change(preferences);
  return preferences;
}

TEST(Preferences, LoadTakesEachMemberOnlyWithItsJsonType) {
  const std::pair<const char*, Preferences> cases[] = {
      {"", Preferences{}},                                         // no file: today's behaviour
      {R"({"hotkey": "F2", "autoPaste": false})", Preferences{}},  // written before the record
      {R"({"autostart": true})", with([](auto& p) { p.autostart = true; })},
      {R"({"autostart": "true"})", Preferences{}},
      {R"({"autostart": 1})", Preferences{}},
      {R"({"autostart": true,)", Preferences{}},  // not JSON
      {R"({"pasteMethod": "shift-insert"})", with([](auto& p) { p.pasteMethod = "shift-insert"; })},
      {R"({"pasteMethod": "ctrl+v"})", Preferences{}},  // none of its values: the default
      {R"({"pasteMethod": 2})", Preferences{}},
      {R"({"restoreClipboard": true})", with([](auto& p) { p.restoreClipboard = true; })},
      {R"({"restoreClipboard": "yes"})", Preferences{}},
  };
  for (const auto& [file, expected] : cases) {
    test::FakeShell shell;
    if (*file) write_file(shell.data_dir / "settings.json", file);
    EXPECT_EQ(load_preferences(shell.handle()), expected) << file;
  }
}

// The two records share settings.json: saving either keeps the other's members.
TEST(Preferences, LiveBesideTheSettingsInOneFile) {
  test::FakeShell shell;
  const auto path = shell.data_dir / "settings.json";
  write_file(path, R"({"hotkey": "F2", "theme": "dark"})");
  ASSERT_TRUE(save_preferences(shell.handle(), with([](auto& p) { p.autostart = true; })));
  auto settings = load_settings(shell.handle());
  EXPECT_EQ(settings.hotkey, "F2");
  settings.language = "vi";
  ASSERT_TRUE(save_settings(shell.handle(), settings));

  auto written = json::parse(read_file(path));
  EXPECT_EQ(written["autostart"], true);
  EXPECT_EQ(written["language"], "vi");
  EXPECT_EQ(written["theme"], "dark");
  shell.stores = kv::make_registry(shell.data_dir);  // as the next start reads it
  EXPECT_EQ(load_preferences(shell.handle()), with([](auto& p) { p.autostart = true; }));
}

TEST(PreferencesJson, EveryMemberRequiredWithItsTypeAndOthersIgnored) {
  const Preferences chosen{
      .autostart = true, .pasteMethod = "ctrl-shift-v", .restoreClipboard = true};
  EXPECT_EQ(preferences_to_json(chosen).dump(),
            R"({"autostart":true,"pasteMethod":"ctrl-shift-v","restoreClipboard":true})");
  auto read = preferences_from_json(json{{"autostart", true},
                                         {"pasteMethod", "ctrl-shift-v"},
                                         {"restoreClipboard", true},
                                         {"future", 1}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, chosen);

  const std::pair<json, const char*> refused[] = {
      {json::object(), "missing field `autostart`"},
      {json{{"autostart", "yes"}},
       "invalid type for field `autostart`: expected a boolean, got string"},
      {json{{"autostart", nullptr}},
       "invalid type for field `autostart`: expected a boolean, got null"},
      {json{{"autostart", true}}, "missing field `pasteMethod`"},
      {json{{"autostart", true}, {"pasteMethod", "auto"}}, "missing field `restoreClipboard`"},
      {json{{"autostart", true}, {"pasteMethod", "Ctrl+V"}, {"restoreClipboard", false}},
       "invalid value for field `pasteMethod`: expected one of \"auto\", \"ctrl-v\", "
       "\"ctrl-shift-v\", \"shift-insert\""},
      {json::array(), "invalid type: expected a preferences object, got array"},
  };
  for (const auto& [value, error] : refused) {
    auto parsed = preferences_from_json(value);
    ASSERT_FALSE(parsed) << value.dump();
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(PreferencesJson, TextRefusesAMemberGivenTwice) {
  auto twice = preferences_from_json_text(R"({"autostart": true, "autostart": false})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `autostart`");
  // Keys repeated inside an ignored member are that member's business.
  auto nested = preferences_from_json_text(
      R"({"x": {"a": 1, "a": 2}, "autostart": false, "pasteMethod": "auto",)"
      R"( "restoreClipboard": false})");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(*nested, Preferences{});
}

}  // namespace
}  // namespace orlune::settings
