#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.h"
#include "page/manifest.h"

namespace orlune::page {

// Whether the page in window `window` may call the shell operation `operation` with `args`.
// The error is the refusal text the page receives.
Status check_operation(const PermissionSet& permissions, std::string_view window,
                       std::string_view operation, const nlohmann::json& args);

// Glob match where '*' stands for any text, including none. Case-sensitive.
bool matches_pattern(std::string_view pattern, std::string_view text);

}  // namespace orlune::page
