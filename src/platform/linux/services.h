#pragma once

#include <filesystem>

#include "platform/linux/gtk/shell_state.h"

namespace orlune::platform::linux {

// The desktop's services on this Linux session, wired to the running shell.
shell::Services make_services(const ShellPtr& shell);

// The application data folder: $XDG_DATA_HOME/<identifier>.
std::filesystem::path data_dir_for(const page::Manifest& manifest);

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path user_config_dir();

// The user's state folder: $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path user_state_dir();

}  // namespace orlune::platform::linux
