#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::page {

// Readers of one argument of a command or shell operation. Failures are the shell's argument
// error, "invalid args `key` for command `name`: reason", whose reason is the missing-key text
// or the JSON reader's plain description of the mismatch.
Result<std::reference_wrapper<const nlohmann::json>> required_arg(const nlohmann::json& args,
                                                                  std::string_view command,
                                                                  std::string_view key);
Result<std::string> string_arg(const nlohmann::json& args, std::string_view command,
                               std::string_view key);
Result<bool> bool_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::int64_t> integer_arg(const nlohmann::json& args, std::string_view command,
                                 std::string_view key);

}  // namespace orlune::page
