/*
 * Checks how preferences are read and written at two levels of strictness. Loading from
 * settings.json goes member by member and keeps the default for a value that is missing, mistyped
 * or unknown, so an older file still loads. Parsing a complete record from JSON refuses it
 * instead, with an error that names the member at fault. The file also holds the settings record,
 * so a save has to merge into it and not replace it.
 */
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
Preferences changed(Change change) {
  Preferences preferences;
  change(preferences);
  return preferences;
}

TEST(Preferences, LoadTakesEachMemberOnlyWithItsJsonType) {
  // Members are judged separately, so one bad value does not affect the others, but text that is
  // not JSON gives up all of them: the row cut off after autostart keeps the default although its
  // value could be read. Matching is exact, so Hold is as unknown as push.
  const std::pair<const char*, Preferences> cases[] = {
      {"", Preferences{}},                                         // no file: today's behaviour
      {R"({"hotkey": "F2", "autoPaste": false})", Preferences{}},  // written before the record
      {R"({"autostart": true})", changed([](auto& p) { p.autostart = true; })},
      {R"({"autostart": "true"})", Preferences{}},
      {R"({"autostart": 1})", Preferences{}},
      {R"({"autostart": true,)", Preferences{}},  // not JSON
      {R"({"microphone": "usb-mic", "recordingMode": "hold", "sounds": false})",
       changed([](auto& p) {
         p.microphone = "usb-mic";
         p.recordingMode = "hold";
         p.sounds = false;
       })},
      // A value this version does not know keeps the default rather than one nothing reads.
      {R"({"recordingMode": "push"})", Preferences{}},
      {R"({"recordingMode": "Hold", "microphone": 3, "sounds": "no"})", Preferences{}},
      {R"({"pasteMethod": "shift-insert"})",
       changed([](auto& p) { p.pasteMethod = "shift-insert"; })},
      {R"({"pasteMethod": "ctrl+v"})", Preferences{}},
      {R"({"pasteMethod": 2})", Preferences{}},
      {R"({"restoreClipboard": true})", changed([](auto& p) { p.restoreClipboard = true; })},
      {R"({"restoreClipboard": "yes"})", Preferences{}},
      // Files from before the history preference keep the history on.
      {R"({"sounds": false})", changed([](auto& p) { p.sounds = false; })},
      {R"({"history": false})", changed([](auto& p) { p.history = false; })},
      {R"({"history": 0})", Preferences{}},
  };
  for (const auto& [file, expected] : cases) {
    test::FakeShell shell;
    // An empty row writes no file at all, which tests a missing file and not an empty one. A fresh
    // shell for each row keeps a store loaded earlier from answering for the next file.
    if (*file) write_file(shell.data_dir / "settings.json", file);
    EXPECT_EQ(load_preferences(shell.handle()), expected) << file;
  }
}

// The two records share settings.json: saving either keeps the other's members.
TEST(Preferences, LiveBesideTheSettingsInOneFile) {
  test::FakeShell shell;
  const auto path = shell.data_dir / "settings.json";
  write_file(path, R"({"hotkey": "F2", "theme": "dark"})");
  ASSERT_TRUE(save_preferences(shell.handle(), changed([](auto& p) { p.autostart = true; })));
  // The settings are loaded after the preferences were saved and are then saved through the same
  // shell. This second save is the one that could drop autostart, while the first could drop
  // hotkey and theme.
  auto settings = load_settings(shell.handle());
  EXPECT_EQ(settings.hotkey, "F2");
  settings.language = "vi";
  ASSERT_TRUE(save_settings(shell.handle(), settings));

  auto written = json::parse(read_file(path));
  EXPECT_EQ(written["autostart"], true);
  EXPECT_EQ(written["language"], "vi");
  EXPECT_EQ(written["theme"], "dark");
  // Replacing the registry lets go of the stores already in memory, so the last load has to read
  // what was written to disk.
  shell.stores = kv::make_registry(shell.data_dir);  // as the next start reads it
  EXPECT_EQ(load_preferences(shell.handle()), changed([](auto& p) { p.autostart = true; }));
}

TEST(PreferencesJson, EveryMemberRequiredWithItsTypeAndOthersIgnored) {
  const Preferences chosen{.autostart = true,
                           .microphone = "usb-mic",
                           .recordingMode = "hold",
                           .pasteMethod = "ctrl-shift-v",
                           .restoreClipboard = true,
                           .sounds = true,
                           .history = false};
  // Comparing the text fixes the member order as well as the values. It is the declaration order,
  // with recordingMode before pasteMethod, and not the sorted order a plain nlohmann::json object
  // would give.
  EXPECT_EQ(
      preferences_to_json(chosen).dump(),
      R"({"autostart":true,"microphone":"usb-mic","recordingMode":"hold",)"
      R"("pasteMethod":"ctrl-shift-v","restoreClipboard":true,"sounds":true,"history":false})");
  json page = preferences_to_json(chosen);
  // An unknown member is ignored, whereas a missing one is an error in the table below.
  page["future"] = 1;
  auto read = preferences_from_json(page);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, chosen);

  // Builds a complete default record with one member spoiled. A discarded value is the signal to
  // erase the member, since null has to remain usable as a value: autostart set to null is a type
  // error, not a missing field.
  auto with = [&](const char* member, json value) {
    json out = preferences_to_json(Preferences{});
    if (value.is_discarded())
      out.erase(member);
    else
      out[member] = std::move(value);
    return out;
  };
  // Messages are compared in full. The empty object lacks every member but reports autostart
  // alone, so the first problem found ends the parse.
  const std::pair<json, const char*> refused[] = {
      {json::object(), "missing field `autostart`"},
      {with("sounds", json(json::value_t::discarded)), "missing field `sounds`"},
      {with("history", json(json::value_t::discarded)), "missing field `history`"},
      {with("history", "off"), "invalid type for field `history`: expected a boolean, got string"},
      {with("autostart", "yes"),
       "invalid type for field `autostart`: expected a boolean, got string"},
      {with("autostart", nullptr),
       "invalid type for field `autostart`: expected a boolean, got null"},
      {with("microphone", false),
       "invalid type for field `microphone`: expected a string, got boolean"},
      {with("recordingMode", "push"),
       R"(invalid value for field `recordingMode`: expected one of "toggle", "hold", got "push")"},
      {with("restoreClipboard", json(json::value_t::discarded)),
       "missing field `restoreClipboard`"},
      {with("pasteMethod", "Ctrl+V"),
       R"(invalid value for field `pasteMethod`: expected one of "auto", "ctrl-v", )"
       R"("ctrl-shift-v", "shift-insert", got "Ctrl+V")"},
      {json::array(), "invalid type: expected a preferences object, got array"},
  };
  for (const auto& [value, error] : refused) {
    auto parsed = preferences_from_json(value);
    ASSERT_FALSE(parsed) << value.dump();
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(PreferencesJson, TextRefusesAMemberGivenTwice) {
  // Repeats have to be caught while the text is read, because a parsed JSON object holds one value
  // per key and no longer shows that autostart came twice.
  auto twice = preferences_from_json_text(R"({"autostart": true, "autostart": false})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `autostart`");
  // Keys repeated inside an ignored member are that member's business.
  auto nested = preferences_from_json_text(
      R"({"x": {"a": 1, "a": 2}, "autostart": false, "microphone": "", "recordingMode": "toggle",
          "pasteMethod": "auto", "restoreClipboard": false, "sounds": true,
          "history": true})");
  ASSERT_TRUE(nested) << nested.error();
  // The members given all equal the defaults, so this also shows that x left no trace in the
  // record.
  EXPECT_EQ(*nested, Preferences{});
}

}  // namespace
}  // namespace orlune::settings
