#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "app/dictation_io.h"
#include "base/result.h"
#include "page/bridge.h"

namespace orlune::app {

// What the commands reach beyond the shell: the transcription run's service and clock, and
// the service's JSON requests. dispatch_command uses the real ones; tests put their own in.
struct CommandIo {
  DictationIo dictation;
  std::function<Result<nlohmann::json>(const AppHandle& app, std::string_view method,
                                       std::string_view path,
                                       const std::optional<nlohmann::json>& body)>
      authed_request;
};

CommandIo default_command_io();

// The inputs to choose from again, [{name, description}], whenever one comes or goes.
inline constexpr std::string_view kMicrophonesEvent = "microphones";

// Runs the page's command `name` (compared exactly) with its JSON object of arguments and
// returns its one reply. Nothing when no command has that name: the shell answers it. Called on
// the command thread, one command at a time.
std::optional<page::CommandResult> dispatch_command(const AppHandle& app, std::string_view name,
                                                    const nlohmann::json& args);
// The same with the given outside reach.
std::optional<page::CommandResult> dispatch_command_with(const AppHandle& app,
                                                         std::string_view name,
                                                         const nlohmann::json& args,
                                                         const CommandIo& io);

}  // namespace orlune::app
