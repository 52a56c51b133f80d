/*
 * Moves a Preferences record between its struct, the settings store and JSON, with kFields as the
 * one description that loading, saving and parsing all loop over. The two readers share the type
 * and value checks but treat a failure differently: load_preferences leaves the default in place,
 * while preferences_from_json stops with an error. Both check the type, then the permitted values,
 * then assign, because the later steps rely on the JSON type being right.
 */
#include "settings/preferences.h"

#include <algorithm>
#include <span>
#include <string>
#include <variant>

#include "base/json_reader.h"
#include "settings/stores.h"

namespace orlune::settings {

namespace {

using Member = std::variant<bool Preferences::*, std::string Preferences::*>;

// Ties a JSON name to a pointer to the struct member it fills. The name and the list are views
// into constants with static storage, so an entry owns nothing.
struct Field {
  std::string_view name;
  Member member;
  std::span<const std::string_view> allowed = {};  // a string member's only values; empty: any
};

constexpr std::string_view kRecordingModes[] = {"toggle", "hold"};
constexpr std::string_view kPasteMethods[] = {"auto", "ctrl-v", "ctrl-shift-v", "shift-insert"};

// The record's members in the order the page receives them.
constexpr Field kFields[] = {
    {"autostart", &Preferences::autostart},
    {"microphone", &Preferences::microphone},
    {"recordingMode", &Preferences::recordingMode, kRecordingModes},
    {"pasteMethod", &Preferences::pasteMethod, kPasteMethods},
    {"restoreClipboard", &Preferences::restoreClipboard},
    {"sounds", &Preferences::sounds},
    {"history", &Preferences::history},
};

// Needs a value that already passed has_type: get_ref throws on a JSON value that isn't a string.
// Boolean fields don't get that far, since their list is empty and the first test answers.
bool allowed(const Field& field, const nlohmann::json& value) {
  return field.allowed.empty() ||
         std::ranges::find(field.allowed, value.get_ref<const std::string&>()) !=
             field.allowed.end();
}

// The list for an error message: recordingMode gives "toggle", "hold" with the quotes included. An
// empty out marks the first value, which gets no leading comma.
std::string allowed_values(const Field& field) {
  std::string out;
  for (std::string_view value : field.allowed)
    out += (out.empty() ? "\"" : ", \"") + std::string(value) + "\"";
  return out;
}

// The JSON type a member takes, in the wording of the errors.
std::string_view expected_type(const Member& member) {
  return std::holds_alternative<bool Preferences::*>(member) ? "a boolean" : "a string";
}

bool has_type(const Member& member, const nlohmann::json& value) {
  return std::holds_alternative<bool Preferences::*>(member) ? value.is_boolean()
                                                             : value.is_string();
}

// The member pointer's type picks the conversion, bool or string. get_to throws when the JSON type
// doesn't fit, so has_type has to come first.
void assign(Preferences& preferences, const Member& member, const nlohmann::json& value) {
  std::visit([&](auto pointer) { value.get_to(preferences.*pointer); }, member);
}

template <typename Json>
Json to_json(const Preferences& preferences, const Member& member) {
  return std::visit([&](auto pointer) { return Json(preferences.*pointer); }, member);
}

}  // namespace

// Each member is judged alone: a stored pasteMethod of "ctrl-x" leaves "auto" in place while the
// others still load.
Preferences load_preferences(const shell::Services& app) {
  Preferences preferences;
  auto store = open_store(app, kSettingsFile);
  if (!store) return preferences;
  for (const Field& field : kFields)
    if (auto value = kv::get(**store, field.name);
        value && has_type(field.member, *value) && allowed(field, *value))
      assign(preferences, field.member, *value);
  return preferences;
}

Status save_preferences(const shell::Services& app, const Preferences& preferences) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return std::unexpected(store.error());
  for (const Field& field : kFields)
    kv::set(**store, field.name, to_json<nlohmann::json>(preferences, field.member));
  return kv::save(**store);
}

nlohmann::ordered_json preferences_to_json(const Preferences& preferences) {
  // ordered_json keeps insertion order, where plain json would sort the members by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Field& field : kFields)
    out[std::string(field.name)] = to_json<nlohmann::ordered_json>(preferences, field.member);
  return out;
}

Result<Preferences> preferences_from_json(const nlohmann::json& value) {
  if (!value.is_object())
    return std::unexpected(std::string("invalid type: expected a preferences object, got ") +
                           value.type_name());
  // Starts from the defaults, but none can slip into a result: each table member is either
  // overwritten or ends the call with an error.
  Preferences preferences;
  // In the table's order, so the first problem reported is the first member's.
  for (const Field& field : kFields) {
    auto it = value.find(field.name);
    if (it == value.end())
      return std::unexpected("missing field `" + std::string(field.name) + "`");
    if (!has_type(field.member, *it))
      return std::unexpected("invalid type for field `" + std::string(field.name) + "`: expected " +
                             std::string(expected_type(field.member)) + ", got " + it->type_name());
    if (!allowed(field, *it))
      return std::unexpected("invalid value for field `" + std::string(field.name) +
                             "`: expected one of " + allowed_values(field) + ", got " + it->dump());
    assign(preferences, field.member, *it);
  }
  return preferences;
}

// Repeats are looked for before the members are checked, so a doubled field is reported ahead of a
// missing one. A repeated name outside the table passes.
Result<Preferences> preferences_from_json_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Nested values belong to ignored members and may repeat their own keys freely.
  for (const auto& path : parsed->repeated)
    for (const Field& field : kFields)
      if (field.name == path) return std::unexpected("duplicate field `" + path + "`");
  return preferences_from_json(parsed->value);
}

}  // namespace orlune::settings
