/*
 * Checks the JSON form of the settings record in both directions. Writing must give compact text
 * with the members in a fixed order; reading must accept members in another order, skip unknown
 * ones, and refuse the whole text when a known field is absent, repeated or of the wrong type. The
 * refusal cases are made by altering one valid text, so each differs from a good record in a
 * single place.
 */
#include "settings/settings_json.h"

#include <gtest/gtest.h>

#include <vector>

namespace orlune {
namespace {

using settings::Settings;

// The duplicate-field cases splice text in right after the opening brace, at offset 1, so this
// literal must keep `{` as its first character and have no space before it.
constexpr const char* kFull =
    R"({"hotkey":"F9","cancelHotkey":"F8","language":"auto","autoPaste":true,)"
    R"("apiBaseUrl":"https://api.example","initialPrompt":""})";

TEST(SettingsJson, ResultIsCompactInDeclaredOrder) {
  const Settings s{"Ctrl+Alt+R", "F8", "vi", false, "https://api.example", "chào \"bạn\""};
  EXPECT_EQ(settings::settings_to_json(s).dump(),
            R"({"hotkey":"Ctrl+Alt+R","cancelHotkey":"F8","language":"vi","autoPaste":false,)"
            R"("apiBaseUrl":"https://api.example","initialPrompt":"chào \"bạn\""})");
}

TEST(SettingsJson, ReadsTheWholeRecordAndIgnoresOtherMembers) {
  const Settings expected{"F9", "F8", "auto", true, "https://api.example", ""};
  EXPECT_EQ(settings::settings_from_json_text(kFull), expected);

  // Other members are skipped whatever they hold, repeated keys inside them included.
  const char* extra =
      R"({"foo":{"a":1,"a":2},"foo":[1],"initialPrompt":"p","apiBaseUrl":"u","autoPaste":false,)"
      R"("language":"","cancelHotkey":"","hotkey":""})";
  // The known members arrive in reverse order and among foreign ones, so the reader has to match
  // by name, not by position. Empty strings are taken as values, not as missing fields.
  EXPECT_EQ(settings::settings_from_json_text(extra), (Settings{"", "", "", false, "u", "p"}));

  // A raw newline must be escaped on writing and a four-byte UTF-8 character must survive, or the
  // record read back would differ.
  const Settings odd{"", "x\ny", "vi", false, "", "😀"};
  EXPECT_EQ(settings::settings_from_json_text(settings::settings_to_json(odd).dump()), odd);
  EXPECT_EQ(settings::settings_from_json(nlohmann::json::parse(kFull)), expected);
}

TEST(SettingsJson, RejectsTheWholeArgumentNamingTheField) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Works on a parsed copy, so the dumped text has its members sorted by name; that does no harm
  // because the reader accepts them in whatever order.
  auto without = [](std::string_view member) {
    auto value = nlohmann::json::parse(kFull);
    value.erase(std::string(member));
    return value.dump();
  };
  auto replaced = [](std::string_view member, const char* json_value) {
    auto value = nlohmann::json::parse(kFull);
    value[std::string(member)] = nlohmann::json::parse(json_value);
    return value.dump();
  };
  // A parsed JSON object holds one value per key, so the duplicates are built as text: dropping
  // the brace of kFull gives `{"hotkey":"F9","hotkey":"F9",...`.
  const std::vector<Case> cases = {
      {without("initialPrompt"), "missing field `initialPrompt`"},
      {without("autoPaste"), "missing field `autoPaste`"},
      {R"({"hotkey":"F9",)" + std::string(kFull + 1), "duplicate field `hotkey`"},
      {std::string(kFull).insert(1, R"("autoPaste":true,)"), "duplicate field `autoPaste`"},
      {replaced("autoPaste", R"("true")"),
       "invalid type for field `autoPaste`: expected a boolean, got string"},
      {replaced("language", "5"),
       "invalid type for field `language`: expected a string, got number"},
      {replaced("hotkey", "null"), "invalid type for field `hotkey`: expected a string, got null"},
      {replaced("apiBaseUrl", "[]"),
       "invalid type for field `apiBaseUrl`: expected a string, got array"},
      {"[]", "invalid type: expected a settings object, got array"},
      {"null", "invalid type: expected a settings object, got null"},
  };
  for (const auto& c : cases) {
    auto read = settings::settings_from_json_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }

  // Text that ends early fails in the parser, whose message is longer and not fixed here, so a
  // fragment of it is matched.
  auto broken = settings::settings_from_json_text(R"({"hotkey":)");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace orlune
