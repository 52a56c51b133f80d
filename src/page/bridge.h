#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::page {

// A command's reply: a JSON value, or an error text the page receives as a JSON string.
// Ordered, so records reach the page with their members in declared order; pass-through values
// (sorted nlohmann::json) convert implicitly and keep their sorted order.
using CommandResult = Result<nlohmann::ordered_json>;

// The shell's argument error: "invalid args `key` for command `name`: reason".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// The reason for a required key that is absent.
std::string missing_key_reason(std::string_view command, std::string_view key);
// The shell's answer to a name no table knows: "Command <name> not found".
std::string command_not_found(std::string_view name);

}  // namespace orlune::page
