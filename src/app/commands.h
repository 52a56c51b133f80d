#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/bridge.h"

namespace orlune {

// The application's command table. Runs the command `name` (exact, case-sensitive match) and
// returns its reply; nothing when no command has that name, which the shell answers itself.
// Called on the command thread, one command at a time.
std::optional<shell::CommandResult> dispatch_command(const AppHandle& app, std::string_view name,
                                                     const nlohmann::json& args);

}  // namespace orlune
