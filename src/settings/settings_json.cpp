/*
 * Converts the settings record to and from the page's JSON. Text goes through parse_json and a
 * check for repeated members, then joins the path for already parsed values, which takes the
 * fields one at a time and stops at the first error. Unlike loading from the store, nothing here
 * falls back to a default: a bad member refuses the whole record.
 */
#include "settings/settings_json.h"

#include "base/json_reader.h"

#include <array>
#include <string>

namespace orlune::settings {

namespace {

// Used only to recognise repeated members. The conversions below spell the names out again, so a
// new field has to be added in each place.
constexpr std::array<std::string_view, 6> kFields = {"hotkey",    "cancelHotkey", "language",
                                                     "autoPaste", "apiBaseUrl",   "initialPrompt"};

bool is_field(std::string_view name) {
  for (auto field : kFields)
    if (field == name) return true;
  return false;
}

// For autoPaste given as 1 the text is "invalid type for field `autoPaste`: expected a boolean,
// got number".
std::string invalid_type(std::string_view field, std::string_view expected,
                         const nlohmann::json& value) {
  std::string text = "invalid type for field `";
  text.append(field).append("`: expected ").append(expected).append(", got ");
  return text.append(value.type_name());
}

// Expects an object: on any other JSON type find returns end(), and the error would wrongly speak
// of a missing field. settings_from_json rules that out beforehand.
Result<std::string> take_text(const nlohmann::json& object, std::string_view field) {
  auto it = object.find(field);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(field) + "`");
  if (!it->is_string()) return std::unexpected(invalid_type(field, "a string", *it));
  return it->get<std::string>();
}

// Takes only a JSON true or false; 1 and "true" are refused, not converted. Testing the type first
// also keeps get from throwing.
Result<bool> take_bool(const nlohmann::json& object, std::string_view field) {
  auto it = object.find(field);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(field) + "`");
  if (!it->is_boolean()) return std::unexpected(invalid_type(field, "a boolean", *it));
  return it->get<bool>();
}

}  // namespace

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["hotkey"] = settings.hotkey;
  out["cancelHotkey"] = settings.cancelHotkey;
  out["language"] = settings.language;
  out["autoPaste"] = settings.autoPaste;
  out["apiBaseUrl"] = settings.apiBaseUrl;
  out["initialPrompt"] = settings.initialPrompt;
  return out;
}

Result<Settings> settings_from_json(const nlohmann::json& value) {
  if (!value.is_object())
    return std::unexpected(std::string("invalid type: expected a settings object, got ") +
                           value.type_name());
  Settings settings;
  // Checked in declared order, so the first problem reported is the first field's.
  auto hotkey = take_text(value, "hotkey");
  if (!hotkey) return std::unexpected(hotkey.error());
  auto cancel = take_text(value, "cancelHotkey");
  if (!cancel) return std::unexpected(cancel.error());
  auto language = take_text(value, "language");
  if (!language) return std::unexpected(language.error());
  auto auto_paste = take_bool(value, "autoPaste");
  if (!auto_paste) return std::unexpected(auto_paste.error());
  auto base = take_text(value, "apiBaseUrl");
  if (!base) return std::unexpected(base.error());
  auto prompt = take_text(value, "initialPrompt");
  if (!prompt) return std::unexpected(prompt.error());
  // Reached only when all six members are good, so the values can be moved out of their results.
  settings.hotkey = std::move(*hotkey);
  settings.cancelHotkey = std::move(*cancel);
  settings.language = std::move(*language);
  settings.autoPaste = *auto_paste;
  settings.apiBaseUrl = std::move(*base);
  settings.initialPrompt = std::move(*prompt);
  return settings;
}

// A repeated field is reported before the rest is checked: {"hotkey":"F9","hotkey":"F8"} fails as
// a duplicate, not for its missing cancelHotkey.
Result<Settings> settings_from_json_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Nested values belong to ignored members and may repeat their own keys freely.
  for (const auto& path : parsed->repeated)
    if (is_field(path)) return std::unexpected("duplicate field `" + path + "`");
  return settings_from_json(parsed->value);
}

}  // namespace orlune::settings
