#include "app/commands.h"

namespace orlune {

namespace {

shell::CommandResult is_recording(const AppHandle& app) {
  return shell::CommandResult::value_type(app.state && app.state->recording &&
                                          app.state->recording->load());
}

}  // namespace

std::optional<shell::CommandResult> dispatch_command(const AppHandle& app, std::string_view name,
                                                     const nlohmann::json& /*args*/) {
  if (name == "is_recording") return is_recording(app);
  return std::nullopt;
}

}  // namespace orlune
