#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.h"
#include "settings/settings.h"

namespace orlune::settings {

// The record as the page receives it: members in declared order ("hotkey", "cancelHotkey",
// "language", "autoPaste", "apiBaseUrl", "initialPrompt"); dump() gives the compact text.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// The page's record: all six members required with their JSON types, other members ignored.
// Errors name the member: "missing field `language`", "invalid type for field `autoPaste`:
// expected a boolean, got string".
Result<Settings> settings_from_json(const nlohmann::json& value);

// The same from JSON text, which also rejects a member given twice ("duplicate field
// `hotkey`"); a parsed nlohmann::json has already dropped all but one of the copies.
Result<Settings> settings_from_json_text(std::string_view text);

}  // namespace orlune::settings
