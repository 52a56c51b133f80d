#pragma once

#include <filesystem>

#include "platform/linux/shell_state.h"

namespace orlune::linux_shell {

// The desktop's services on this Linux session, wired to the running shell.
shell::Services make_services(const ShellPtr& shell);

// The application data folder: $XDG_DATA_HOME/<identifier>.
std::filesystem::path data_dir_for(const shell::Manifest& manifest);

}  // namespace orlune::linux_shell
